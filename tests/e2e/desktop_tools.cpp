/*
 * Helpers for end-to-end tests on the private desktop. Most window queries run xprop, xwininfo or
 * xdotool through x_run and parse their text, while icon reading, fullscreen requests and the
 * other client's window use Xlib on a fresh connection to the session's display. RecordingBrowser
 * fakes the default address handler in a test home with a shell script, a desktop entry and
 * mimeapps.list, and launch_again starts the program with that home's XDG directories, so both
 * must be given the same home. Every query runs when called; nothing is cached.
 */
#include "e2e/desktop_tools.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "e2e/shell_fixture.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tolmi::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The text after "= " (atoms) or "# " (window ids) of one xprop line, split at ", ".
std::vector<std::string> xprop_values(const std::vector<std::string>& argv, const char* marker) {
  // For "_NET_WM_STATE(ATOM) = A, B\n" the marker "= " is found, the text after its two characters
  // has its newline trimmed, and it is split at commas with leading spaces dropped, giving {"A",
  // "B"}. Only the first occurrence of the marker counts.
  const auto ran = x_run(argv);
  std::vector<std::string> values;
  const auto at = ran.out.find(marker);
  // A failed run, or output without the marker (such as a property that is not set), gives an
  // empty list.
  if (ran.status != 0 || at == std::string::npos) return values;
  std::string rest = ran.out.substr(at + 2);
  if (!rest.empty() && rest.back() == '\n') rest.pop_back();
  std::istringstream items(rest);
  for (std::string item; std::getline(items, item, ',');) {
    item.erase(0, item.find_first_not_of(' '));
    if (!item.empty()) values.push_back(item);
  }
  return values;
}

std::vector<std::uint64_t> window_ids(const std::vector<std::string>& argv) {
  std::vector<std::uint64_t> ids;
  for (const auto& text : xprop_values(argv, "# ")) {
    // Base 16 accepts the "0x" prefix, so "# 0x1a00003" gives 0x1a00003.
    ids.push_back(std::strtoull(text.c_str(), nullptr, 16));
  }
  return ids;
}

Display* open_test_display() {
  // Null when the session did not start or the connection fails; each caller opens and closes its
  // own connection.
  auto* desktop = DesktopSession::get();
  return desktop ? XOpenDisplay(desktop->display().c_str()) : nullptr;
}

}  // namespace

std::string start_report(const ShellProgram& program) {
  // When the probe gives no reply, the report says "no answer" instead.
  const auto loads = program.probe().value({{"op", "loads"}});
  return program.output() + "\npage loads: " + (loads ? loads->dump() : "no answer") + "\n";
}

int launch_again(const std::string& executable, const fs::path& home,
                 std::vector<std::string> args) {
  // get() is dereferenced unchecked, so this assumes a desktop that has already started.
  auto env = DesktopSession::get()->environment();
  env["HOME"] = home.string();
  // The same home always gives the same directories, so every launch with one home shares them.
  env["XDG_RUNTIME_DIR"] = (home / "runtime").string();
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_CONFIG_HOME"] = (home / "config").string();
  // The executable becomes argv[0]; only the exit status within the 15 s limit is returned.
  args.insert(args.begin(), executable);
  return run_to_end(args, env, std::chrono::seconds(15)).status;
}

RecordingBrowser::RecordingBrowser(const fs::path& home) : record_(home / "opened.txt") {
  const auto applications = home / "data" / "applications";
  fs::create_directories(applications);
  fs::create_directories(home / "config");
  const auto script = home / "record-open.sh";
  // The script appends its first argument as a line to record_, whose path sits inside single
  // quotes.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\n";
  // owner_all replaces the file's permissions with read, write and execute for the owner, so the
  // entry can run it.
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(applications / "tolmi-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
         "x-scheme-handler/mailto;x-scheme-handler/tel;x-scheme-handler/about;\n"
         "NoDisplay=true\n";
  // Found only by a program whose XDG_CONFIG_HOME and XDG_DATA_HOME are home/config and home/data,
  // as launch_again sets them.
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=tolmi-recorder.desktop\n"
         "x-scheme-handler/https=tolmi-recorder.desktop\n"
         "x-scheme-handler/mailto=tolmi-recorder.desktop\n"
         "x-scheme-handler/tel=tolmi-recorder.desktop\n"
         "x-scheme-handler/about=tolmi-recorder.desktop\n";
}

std::vector<std::string> RecordingBrowser::opened() const {
  // With no record file yet, the stream fails and the result is empty.
  std::ifstream file(record_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

bool mapped_loopback_reaches(std::uint16_t port) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  // connect is tried only when the address parsed; true only when the connection is accepted.
  const bool parsed = inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr) == 1;
  const bool reached =
      parsed && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return reached;
}

std::vector<std::string> net_wm_state(std::uint64_t xid) {
  return xprop_values({"xprop", "-id", std::to_string(xid), "_NET_WM_STATE"}, "= ");
}

std::vector<std::string> net_wm_window_type(std::uint64_t xid) {
  return xprop_values({"xprop", "-id", std::to_string(xid), "_NET_WM_WINDOW_TYPE"}, "= ");
}

bool has_net_wm_state(std::uint64_t xid, const std::string& atom) {
  const auto states = net_wm_state(xid);
  return std::find(states.begin(), states.end(), atom) != states.end();
}

std::optional<std::uint64_t> active_window() {
  const auto ids = window_ids({"xprop", "-root", "_NET_ACTIVE_WINDOW"});
  // An active window of 0 means none has focus.
  if (ids.empty() || ids.front() == 0) return std::nullopt;
  return ids.front();
}

std::vector<std::uint64_t> stacking_order() {
  return window_ids({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
}

bool is_viewable(std::uint64_t xid) {
  // The substring test works because the other map states, "IsUnMapped" and "IsUnviewable", do not
  // contain "IsViewable".
  return x_run({"xwininfo", "-id", std::to_string(xid)}).out.find("IsViewable") !=
         std::string::npos;
}

std::string wm_state(std::uint64_t xid) {
  const auto out = x_run({"xprop", "-id", std::to_string(xid), "WM_STATE"}).out;
  constexpr std::string_view marker = "window state: ";
  const auto at = out.find(marker);
  // No marker, from an unset property or a failed run, reads as Withdrawn.
  if (at == std::string::npos) return "Withdrawn";
  const auto from = at + marker.size();
  // "window state: Normal\n" gives "Normal"; without a newline, find gives npos and substr takes
  // the rest.
  return out.substr(from, out.find('\n', from) - from);
}

bool is_in_front(std::uint64_t xid, std::uint64_t other) {
  if (!is_viewable(xid) || has_net_wm_state(xid, "_NET_WM_STATE_HIDDEN")) return false;
  if (active_window() != xid) return false;
  const auto order = stacking_order();
  const auto ours = std::find(order.begin(), order.end(), xid);
  const auto theirs = std::find(order.begin(), order.end(), other);
  // The list runs bottom to top, so the later position is higher; an `other` missing from the list
  // counts as below.
  return ours != order.end() && (theirs == order.end() || ours > theirs);
}

std::vector<WindowIcon> window_icons(std::uint64_t xid) {
  std::vector<WindowIcon> icons;
  Display* display = open_test_display();
  if (!display) return icons;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Asks for up to 1 << 24 items of 32 bits, of type CARDINAL, without deleting the property.
  const int got =
      XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_ICON", False), 0, 1L << 24,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data);
  if (got == Success && data && format == 32) {
    // Format 32 comes as C longs, whatever their width.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    std::size_t at = 0;
    // The data is width, height, then width * height pixels, repeated: for count 258, one 16x16
    // icon of 256 pixels.
    while (at + 2 <= count) {
      WindowIcon icon;
      icon.width = static_cast<std::uint32_t>(values[at]);
      icon.height = static_cast<std::uint32_t>(values[at + 1]);
      // Multiplying as size_t keeps a large width times height from wrapping in 32 bits.
      const std::size_t pixels = std::size_t{icon.width} * icon.height;
      at += 2;
      // A truncated icon ends the parse; complete icons before it are kept.
      if (pixels > count - at) break;
      for (std::size_t i = 0; i < pixels; ++i) {
        icon.argb.push_back(static_cast<std::uint32_t>(values[at + i]));
      }
      at += pixels;
      icons.push_back(std::move(icon));
    }
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return icons;
}

bool request_fullscreen(std::uint64_t xid, bool on) {
  Display* display = open_test_display();
  if (!display) return false;
  // Zeroing leaves data.l[2], the second property, and data.l[4] at zero.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
  event.xclient.data.l[1] =
      static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
  event.xclient.data.l[3] = 2;  // sent on the user's behalf
  // Sending to the root with both substructure masks lets the window manager receive it; nonzero
  // means Xlib accepted the event, not that the window manager acted. XSync flushes it before the
  // connection closes.
  const auto sent = XSendEvent(display, DefaultRootWindow(display), False,
                               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return sent != 0;
}

// Defined here so the header needs no Xlib types; it closes the connection when the owning object
// is destroyed.
struct OtherWindow::Connection {
  Display* display = nullptr;
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

OtherWindow::OtherWindow() : connection_(std::make_unique<Connection>()) {
  Display* display = connection_->display = open_test_display();
  // Without a display the object stays unmapped with xid_ 0, so activate returns false.
  if (!display) return;
  const int screen = DefaultScreen(display);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                          static_cast<unsigned int>(DisplayWidth(display, screen)),
                          static_cast<unsigned int>(DisplayHeight(display, screen)), 0,
                          BlackPixel(display, screen), WhitePixel(display, screen));
  XStoreName(display, window, "other client");
  XWMHints hints{};
  // An input hint of True tells the window manager the window accepts focus, which activate relies
  // on.
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display, window, &hints);
  xid_ = window;
  // A window manager that has only just started may drop a map request; asking again is
  // harmless.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    XMapWindow(display, window);
    XSync(display, False);
    // Each map request gets 500 ms to become viewable, repeated for up to 10 s.
    if (wait_for([&] { return is_viewable(xid_); }, 500ms)) {
      mapped_ = true;
      return;
    }
  }
}

OtherWindow::~OtherWindow() {
  // The connection itself closes after this body, when connection_ is destroyed.
  if (connection_->display && xid_ != 0) {
    XDestroyWindow(connection_->display, xid_);
    XSync(connection_->display, False);
  }
}

bool OtherWindow::activate() const {
  if (!mapped_) return false;
  // xdotool's result is ignored; success is judged by _NET_ACTIVE_WINDOW alone.
  x_run({"xdotool", "windowactivate", xid_text()});
  return wait_for([&] { return active_window() == xid_; });
}

}  // namespace tolmi::e2e
