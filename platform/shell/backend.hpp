#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/resources.hpp"
#include "shell/window.hpp"

namespace tolmi::record {
struct WindowDefinition;
}

namespace tolmi::shell {

class App;
class TrayIcon;

// A key combination for the global hot-key service: modifiers and a key, both as the
// desktop names them ("Space" is the W3C UI Events code of the space bar).
struct HotKey {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string code;

  bool operator==(const HotKey&) const = default;
};

// "Ctrl+Shift+Space" and the like, for logs and messages.
std::string describe(const HotKey& key);

enum class HotKeyState : std::uint8_t { pressed, released };

using HotKeyCallback = std::function<void(const HotKey&, HotKeyState)>;

// Names a source of the main loop: a watched descriptor or a timer.
using SourceId = std::uint64_t;

// What a backend offers the backend-neutral core. Thread contract: every call is made on
// the main thread, except post_to_main_thread, which may be called from any thread.
class Backend {
 public:
  virtual ~Backend() = default;

  // Creates a window and its web view from a definition.
  virtual Result<std::shared_ptr<ShellWindow>> create_window(App& app,
                                                             const record::WindowDefinition& def) = 0;
  // Enters the event loop; ready runs once the loop is ready. Returns the exit status.
  virtual int run_loop(App& app, const std::function<void()>& ready) = 0;
  // Ends the event loop with an exit status.
  virtual void quit(int status) = 0;
  // Queues work for the main thread.
  virtual void post_to_main_thread(std::function<void()> work) = 0;

  // Sources of the main loop. Their callbacks run on the main thread, one at a time, and may
  // cancel any source, their own included.
  // Calls ready whenever fd can be read without blocking, or has hung up or failed, until the
  // source is cancelled.
  virtual SourceId watch_readable(int fd, std::function<void()> ready) = 0;
  // Calls work once after delay, unless the source is cancelled first.
  virtual SourceId run_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
  // Ends a source; one that has ended already is ignored.
  virtual void cancel(SourceId source) = 0;

  // The global hot-key service's hold on the desktop; callback runs on the main thread for
  // presses. An error when the combination cannot be grabbed.
  virtual Status grab_hot_key(const HotKey& key, HotKeyCallback callback) = 0;
  virtual Status release_hot_key(const HotKey& key) = 0;

  // Hands a URL or path text to the desktop's default handler for it.
  virtual Status open_with_default_handler(std::string_view text) = 0;

  // The display's monitors, and which of them the desktop calls primary.
  struct Monitors {
    std::vector<Monitor> all;
    std::optional<std::size_t> primary;
  };
  virtual Result<Monitors> monitors() { return Error{"this window shell has no monitors"}; }
  // A tray icon for the desktop's panel, owned by `owner`; it shows once a panel is there.
  virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon(App& /*app*/,
                                                             const DocumentKey& /*owner*/) {
    return Error{"this window shell has no tray"};
  }
  virtual Result<Point> cursor_position() {
    return Error{"this window shell has no cursor position"};
  }
};

}  // namespace tolmi::shell
