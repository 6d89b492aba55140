#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolmi::e2e {

class ShellProgram;

// A later launch of the program in the session of the one running with `home`, as a user's
// second start or a desktop's deep link makes it; gives its exit status.
int launch_again(const std::string& executable, const std::filesystem::path& home,
                 std::vector<std::string> args = {});

// For a program that did not come up: what it wrote, and the page loads it went through.
[[nodiscard]] std::string start_report(const ShellProgram& program);

// The user's default handler of web, mail and phone addresses in a test home: a desktop entry
// whose program appends each address it is given, as a line, to a file.
class RecordingBrowser {
 public:
  explicit RecordingBrowser(const std::filesystem::path& home);
  [[nodiscard]] std::vector<std::string> opened() const;

 private:
  std::filesystem::path record_;
};

// Whether a TCP connection to ::ffff:127.0.0.1 on port can be made: the loopback address
// written as an IPv4-mapped IPv6 address, a host the program trusts under no built-in rule.
[[nodiscard]] bool mapped_loopback_reaches(std::uint16_t port);
inline constexpr const char* mapped_loopback_written = "[::FFFF:127.0.0.1]";
inline constexpr const char* mapped_loopback_parsed = "[::ffff:7f00:1]";

// What the window manager and the X server say about windows of the test desktop.
[[nodiscard]] std::vector<std::string> net_wm_state(std::uint64_t xid);
[[nodiscard]] bool has_net_wm_state(std::uint64_t xid, const std::string& atom);
// The kinds the window says it is (_NET_WM_WINDOW_TYPE), such as "_NET_WM_WINDOW_TYPE_POPUP_MENU".
[[nodiscard]] std::vector<std::string> net_wm_window_type(std::uint64_t xid);
[[nodiscard]] std::optional<std::uint64_t> active_window();
// The managed windows, bottom to top.
[[nodiscard]] std::vector<std::uint64_t> stacking_order();
[[nodiscard]] bool is_viewable(std::uint64_t xid);
// The ICCCM state the window manager gives the window: "Normal", "Iconic", or "Withdrawn" (also
// when it gives none).
[[nodiscard]] std::string wm_state(std::uint64_t xid);
// The window is mapped, not minimised, focused, and above `other` in the stacking order.
[[nodiscard]] bool is_in_front(std::uint64_t xid, std::uint64_t other);

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> argb;  // rows top to bottom, alpha in the high byte
};
// The images of the window's _NET_WM_ICON property.
[[nodiscard]] std::vector<WindowIcon> window_icons(std::uint64_t xid);

// Asks the window manager for fullscreen on or off, as a pager or a key binding does: the
// _NET_WM_STATE client message on the root window.
bool request_fullscreen(std::uint64_t xid, bool on);

// A top-level window of another X client that covers the whole screen.
class OtherWindow {
 public:
  OtherWindow();
  ~OtherWindow();
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;

  [[nodiscard]] bool mapped() const { return mapped_; }
  [[nodiscard]] std::uint64_t xid() const { return xid_; }
  [[nodiscard]] std::string xid_text() const { return std::to_string(xid_); }
  // Activated through the window manager; true once it holds the focus.
  bool activate() const;

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
  std::uint64_t xid_ = 0;
  bool mapped_ = false;
};

}  // namespace tolmi::e2e
