#include <string>
#include <utility>
#include <vector>

#include "backends/gtk/gtk_backend.hpp"
#include "lib/run.hpp"

// entry_point: nothing but run.
int main(int argc, char** argv) {
  tolmi::shell::gtk::GtkBackend backend;
  tolmi::Launch launch;
  launch.args.assign(argv, argv + argc);
  launch.backend = &backend;
  return tolmi::run(std::move(launch));
}
