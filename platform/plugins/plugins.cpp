#include "plugins/plugins.hpp"

namespace tolmi::plugins {

// The updater has a task of its own; until then it is a plugin without behaviour.
shell::Plugin updater() {
  shell::Plugin plugin;
  plugin.name = "updater";
  plugin.setup = [](shell::App&) { return Status{}; };
  return plugin;
}

}  // namespace tolmi::plugins
