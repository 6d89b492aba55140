#include <memory>
#include <utility>

#include "plugins/plugins.hpp"

namespace tolmi::plugins {

shell::Plugin logging(log::LogSettings settings) {
  shell::Plugin plugin;
  plugin.name = "log";
  plugin.setup = [settings = std::move(settings)](shell::App&) -> Status {
    auto logger = log::open_logger(settings);
    if (!logger) return logger.error();
    log::set_global_logger(std::move(logger.value()));
    return {};
  };
  return plugin;
}

}  // namespace tolmi::plugins
