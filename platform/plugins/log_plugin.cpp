/*
 * Plugin setup that opens a logger from the given settings, installs it as the global logger, and
 * logs a start line with the product name, version and process id. A logger that fails to open
 * fails setup.
 */
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "plugins/plugins.hpp"
#include "record/application_record.hpp"

namespace tolmi::plugins {

shell::Plugin logging(log::LogSettings settings) {
  shell::Plugin plugin;
  plugin.name = "log";
  plugin.setup = [settings = std::move(settings)](shell::App& app) -> Status {
    auto logger = log::open_logger(settings);
    if (!logger) return logger.error();
    log::set_global_logger(std::move(logger.value()));
    const auto& config = app.record().config;
    log::info(
        app.record().package_info.package_name,
        config.product_name + " " + config.version + " started, pid " + std::to_string(::getpid()));
    return {};
  };
  return plugin;
}

}  // namespace tolmi::plugins
