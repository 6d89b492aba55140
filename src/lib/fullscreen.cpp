/*
 * Tells the page in a window whether that window is fullscreen, both as a page event and as a
 * script that sets a data attribute and dispatches a custom event.
 */
#include "lib/hooks.hpp"

namespace tolmi {

std::string fullscreen_script(bool fullscreen) {
  const std::string_view state = fullscreen ? "true" : "false";
  std::string script = "document.documentElement.dataset.zirelFullscreen = '";
  script += state;
  script += "'; window.dispatchEvent(new CustomEvent('zirel-fullscreen-changed', { detail: ";
  script += state;
  script += " }));";
  return script;
}

void report_fullscreen_state(shell::ShellWindow& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::resized) return;
  const auto fullscreen = window.is_fullscreen();
  // A failed fullscreen query sends nothing; only a successful answer, true or false, is reported.
  if (!fullscreen) return;
  auto& app = window.app();
  (void)app.emit_page_event("zirel-fullscreen", fullscreen.value() ? "true" : "false");
  if (auto target = app.find_window(window.label())) {
    (void)target->evaluate_script(fullscreen_script(fullscreen.value()));
  }
}

}  // namespace tolmi
