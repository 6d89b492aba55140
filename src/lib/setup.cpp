/*
 * Sets up the main window and the app-wide listeners once the shell is ready: no decorations, the
 * embedded icon, the open-URL listener, the Ctrl+Shift+Space hot key and navigation to the start
 * address.
 */
#include "lib/hooks.hpp"
#include "plugins/deep_link.hpp"
#include "plugins/global_shortcut.hpp"
#include "record/generated.hpp"
#include "record/png.hpp"

namespace tolmi {

namespace {

constexpr std::string_view main_label = "main";

const shell::HotKey toggle_key{.control = true, .shift = true, .code = "Space"};

}  // namespace

Status setup_shell(shell::App& app, std::optional<std::string> start_address) {
  // Without a main window the listener and hot key are still registered; only the window changes
  // are skipped.
  if (auto window = app.find_window(main_label)) {
    (void)window->set_decorations(false);
    // Decoded here, once per process; the pixels go to the window and are not kept.
    if (auto icon = record::decode_png(record::generated::window_icon_png())) {
      (void)window->set_icon(icon.value());
    }
  }
  plugins::add_open_url_listener(
      app, [&app](const std::vector<url::Url>& urls) { handle_open_url(app, urls); });
  (void)plugins::register_hot_key(
      app, toggle_key,
      [&app](const shell::HotKey& key, shell::HotKeyState state) {
        toggle_main_window(app, key, state);
      });
  if (start_address) {
    if (auto window = app.find_window(main_label)) {
      if (auto target = url::parse(*start_address)) (void)window->navigate(target.value());
    }
  }
  // Every failure above is dropped, an unparseable start address included, so the hook always
  // reports success.
  return {};
}

}  // namespace tolmi
