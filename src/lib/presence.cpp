/*
 * Brings the main window forward or hides it, for the hot key, for a second launch and for opened
 * URLs. Each path looks the main window up by label and does nothing when it is absent.
 */
#include "lib/hooks.hpp"

namespace tolmi {

namespace {

constexpr std::string_view main_label = "main";

// Each step runs whatever the one before reported.
void bring_to_front(shell::ShellWindow& window) {
  (void)window.show();
  (void)window.unminimize();
  (void)window.set_always_on_top(true);
  (void)window.set_focus();
  (void)window.set_always_on_top(false);
}

}  // namespace

void bring_main_window_to_front(shell::App& app) {
  if (auto window = app.find_window(main_label)) bring_to_front(*window);
}

void toggle_main_window(shell::App& app, const shell::HotKey& /*key*/,
                        shell::HotKeyState state) {
  // Only the press acts; ignoring the release keeps one keystroke from toggling twice.
  if (state == shell::HotKeyState::released) return;
  auto window = app.find_window(main_label);
  if (!window) return;
  const auto visible_answer = window->is_visible();
  // An unanswered query counts as false, so a window whose state cannot be read is brought
  // forward, not hidden.
  const bool visible = visible_answer && visible_answer.value();
  const auto focused_answer = window->is_focused();
  const bool focused = focused_answer && focused_answer.value();
  if (visible && focused) {
    (void)window->hide();
    return;
  }
  bring_to_front(*window);
}

void handle_second_instance(shell::App& app, const std::vector<std::string>& /*args*/,
                            const std::string& /*cwd*/) {
  bring_main_window_to_front(app);
}

void handle_open_url(shell::App& app, const std::vector<url::Url>& /*urls*/) {
  bring_main_window_to_front(app);
}

}  // namespace tolmi
