// The window shell on the GTK backend with the real application record, but with test plugins
// in place of the program's own: their navigation hooks write every target they are asked
// about to $TOLMI_HARNESS_LOG ("<plugin> <url>" a line). The first hook refuses every target
// whose path starts with "/blocked"; the second allows everything.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "backends/gtk/gtk_backend.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"

namespace {

tolmi::shell::Plugin recording_plugin(std::string name, bool refuse_blocked) {
  return tolmi::shell::define_plugin(
      name, [name, refuse_blocked](tolmi::shell::ShellWindow&, const tolmi::url::Url& target) {
        if (const char* log = std::getenv("TOLMI_HARNESS_LOG")) {
          std::ofstream(log, std::ios::app) << name << ' ' << target.href() << '\n';
        }
        return !(refuse_blocked && target.pathname().starts_with("/blocked"));
      });
}

}  // namespace

int main() {
  auto record = tolmi::record::build_application_record(tolmi::record::embedded_assets());
  if (!record) {
    std::fprintf(stderr, "record: %s\n", record.error().message.c_str());
    return 101;
  }
  tolmi::shell::gtk::GtkBackend backend;
  tolmi::shell::Builder builder;
  builder.add_plugin(recording_plugin("guard", true));
  builder.add_plugin(recording_plugin("second", false));
  auto status = std::move(builder).run_window_shell(std::move(record.value()), backend);
  if (!status) {
    std::fprintf(stderr, "run: %s\n", status.error().message.c_str());
    return 101;
  }
  return status.value();
}
