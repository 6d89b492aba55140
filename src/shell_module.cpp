// The window shell, loaded by the executable once it knows it is the running instance.
#include "lib/shell_module.hpp"

#include <utility>

#include "backends/gtk/gtk_backend.hpp"
#include "lib/run.hpp"

extern "C" {

__attribute__((visibility("default"))) const char* tolmi_shell_interface() {
  return tolmi::shell_interface.data();
}

__attribute__((visibility("default"))) int tolmi_shell_run(tolmi::ShellStart* start) {
  tolmi::shell::gtk::GtkBackend backend;
  tolmi::Launch launch;
  launch.args = std::move(start->args);
  launch.backend = &backend;
  launch.claim = std::move(start->claim);
  return tolmi::run_shell(std::move(launch), std::move(start->record));
}
}
