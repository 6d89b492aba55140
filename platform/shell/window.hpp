#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "record/image.hpp"
#include "url/url.hpp"

namespace tolmi::shell {

class App;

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

// One window with its web view. Every operation runs on the main thread and takes effect
// before it returns; each reports an error instead of failing silently.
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
};

// Checks that pixel data matches its size; every backend's set_icon starts with it.
Status check_pixels(const Pixels& icon);

}  // namespace tolmi::shell
