#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "record/image.hpp"
#include "url/url.hpp"

namespace tolmi::shell {

class App;
class MenuNode;

using Pixels = record::Image;

enum class WindowEventKind : std::uint8_t {
  resized,
  moved,
  close_requested,
  destroyed,
  focus_changed,
  scale_factor_changed,
  drag_drop,
  theme_changed,
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::resized;
  // Filled for the kinds they belong to; zero or false otherwise.
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool focused = false;
  double scale_factor = 1.0;
  bool dark_theme = false;
  std::vector<std::string> dropped_paths;
};

// Geometry in physical pixels of the screen (X11's own unit): logical sizes times the scale.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Rect {
  Point position;
  Size size;
};

struct Monitor {
  std::string name;
  Rect bounds;
  Rect work_area;
  double scale_factor = 1.0;
};

// What the window manager last said of a window, and what the window allows.
struct WindowStates {
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = false;
  bool resizable = false;
  bool closable = false;
  bool enabled = false;
  bool always_on_top = false;
  bool maximizable = false;
  bool minimizable = false;
};

// One window with its web view. Every operation runs on the main thread and reports an error
// instead of failing silently. None waits for the desktop: show, hide, unminimize,
// set_always_on_top and set_focus take effect in the order they were asked, each once the
// desktop has carried out the one before; is_visible answers with what the window was last
// asked, the other queries with what the desktop last said.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;

  [[nodiscard]] virtual const std::string& label() const = 0;
  // Numbers the documents the window's web view has shown; it changes whenever another
  // document replaces the current one (a navigation or reload, not a change of fragment).
  [[nodiscard]] virtual std::uint64_t page_id() const { return 0; }
  // The running application the window belongs to.
  [[nodiscard]] virtual App& app() const = 0;

  virtual Status set_decorations(bool on) = 0;
  virtual Status set_icon(const Pixels& icon) = 0;
  virtual Status navigate(const url::Url& target) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_focused() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  // Runs script in the window's current page; the script's result is not reported.
  virtual Status evaluate_script(std::string_view script) = 0;

  // For the page's window and web-view commands; a backend without them says so.
  virtual Result<Rect> inner_bounds() { return unsupported("inner_bounds"); }
  virtual Result<Rect> outer_bounds() { return unsupported("outer_bounds"); }
  virtual Result<double> scale_factor() { return unsupported("scale_factor"); }
  virtual Result<WindowStates> states() { return unsupported("states"); }
  virtual Result<std::string> title() { return unsupported("title"); }
  virtual Result<bool> dark_theme() { return unsupported("dark_theme"); }
  // The monitor showing most of the window; none when it is on no monitor.
  virtual Result<std::optional<Monitor>> current_monitor() { return unsupported("current_monitor"); }
  virtual Status minimize() { return unsupported("minimize"); }
  virtual Status set_maximized(bool /*on*/) { return unsupported("set_maximized"); }
  // As the window's close button would: listeners hear it, then the window goes.
  virtual Status request_close() { return unsupported("request_close"); }
  // Moves the window with the pointer from the primary-button press under way; `from` is
  // where that press was, in the desktop's logical coordinates, when the caller knows it.
  virtual Status start_dragging(std::optional<Point> /*from*/) {
    return unsupported("start_dragging");
  }
  // The web view inside the window: position relative to the window's client area.
  virtual Result<Rect> webview_bounds() { return unsupported("webview_bounds"); }
  virtual Status toggle_devtools() { return unsupported("toggle_devtools"); }
  // An editing command in the page: "undo", "redo", "cut", "copy", "paste", "select_all".
  virtual Status edit(std::string_view /*command*/) { return unsupported("edit"); }
  // The menu bar above the page; null takes it away. The window follows later changes of
  // the menu and drops the bar once the menu is freed.
  virtual Status set_menu(const std::shared_ptr<MenuNode>& /*menu*/) {
    return unsupported("set_menu");
  }
  [[nodiscard]] virtual std::shared_ptr<MenuNode> menu() const { return nullptr; }
  // A context menu at `at` in the client area (logical pixels), or at the pointer.
  virtual Status popup_menu(const std::shared_ptr<MenuNode>& /*menu*/,
                            std::optional<Point> /*at*/) {
    return unsupported("popup_menu");
  }

 protected:
  static Error unsupported(std::string_view operation) {
    return Error{"this window shell has no " + std::string(operation)};
  }
};

// Checks that pixel data matches its size; every backend's set_icon starts with it.
Status check_pixels(const Pixels& icon);

}  // namespace tolmi::shell
