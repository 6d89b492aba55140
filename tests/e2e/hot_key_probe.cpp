// The GTK backend's X11 hot-key grab on its own: grabs Ctrl+Shift+Space and prints "grabbed"
// or "error: ..." and then one line "pressed" per press the grab reports.

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "backends/gtk/desktop_services.hpp"

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::puts("error: no display");
    return 1;
  }
  const tolmi::shell::HotKey key{.control = true, .shift = true, .code = "Space"};
  auto status = tolmi::shell::gtk::grab_x11_hot_key(key, [](tolmi::shell::HotKeyState state) {
    if (state != tolmi::shell::HotKeyState::pressed) return;
    std::puts("pressed");
    std::fflush(stdout);
  });
  if (!status) {
    std::printf("error: %s\n", status.error().message.c_str());
    return 1;
  }
  std::puts("grabbed");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
