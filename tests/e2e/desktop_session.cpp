/*
 * Starts a private X display, a D-Bus session bus and a window manager once per process, and hands
 * them to tests through a lazily built single instance that is destroyed at exit. start keeps a
 * fixed order: Xvfb first, whose display number comes back over a pipe, then dbus-daemon, whose
 * address comes back over a second pipe, then openbox with an environment built from both, polled
 * with xprop until it claims the root window. get remembers a failed start and its reason, so
 * later callers get null and the same reason without another try.
 */
#include "e2e/desktop_session.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "e2e/probe_client.hpp"

namespace tolmi::e2e {

namespace {

using namespace std::chrono_literals;

// A line the child writes to fd within the limit.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  // Reads one byte at a time so nothing after the newline is taken, and polls in 50 ms slices so
  // the deadline is checked even while the child is silent; on timeout or end of file it returns
  // what it has, possibly empty.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c = 0;
    // Zero bytes (every writer closed, such as a child that exited) or an error ends the read
    // early.
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

std::unique_ptr<DesktopSession>& instance() {
  static std::unique_ptr<DesktopSession> session;
  return session;
}

}  // namespace

DesktopSession* DesktopSession::get(std::string* why) {
  static std::string failure;
  static bool tried = false;
  // tried makes start run at most once per process, success or not.
  if (!tried) {
    tried = true;
    std::unique_ptr<DesktopSession> session(new DesktopSession);
    // On failure the half-built session is destroyed here, so its destructor stops the pieces and
    // removes the scratch directory.
    if (session->start(failure)) instance() = std::move(session);
    // Stopped at exit, after every test, so no display outlives the program.
    std::atexit([] { instance().reset(); });
  }
  // failure is only assigned when start fails, so after a success why receives an empty string.
  if (why) *why = failure;
  return instance().get();
}

DesktopSession::~DesktopSession() {
  bus_.stop();
  window_manager_.stop();
  xvfb_.stop();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(scratch_, ignored);
}

DesktopSession::StoppedWindowManager::StoppedWindowManager(pid_t pid) : pid_(pid) {
  // The pid_ > 0 guard matters because kill with 0 or a negative pid signals a whole process
  // group.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

DesktopSession::StoppedWindowManager::~StoppedWindowManager() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::map<std::string, std::string> DesktopSession::environment() const {
  return {{"DISPLAY", display_},
          {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
          {"GDK_BACKEND", "x11"},
          {"NO_AT_BRIDGE", "1"}};
}

bool DesktopSession::start(std::string& why) {
  // The directory carries the pid, so two test programs running at once keep separate logs and
  // homes.
  scratch_ =
      (std::filesystem::temp_directory_path() / ("tolmi-desktop-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(scratch_);

  int pipe_fds[2];
  std::string number;
  // Servers starting at the same moment can pick the same free display number, and the one
  // that loses the display's lock exits at once: that one tries again.
  for (int attempt = 1; attempt <= 5 && number.empty(); ++attempt) {
    // The comma expression stores the reason and then returns false.
    if (pipe(pipe_fds) != 0) return why = "pipe failed", false;
    ChildProcess::Options x_options;
    // Xvfb gets the pipe's write end, and its number goes to -displayfd, where Xvfb writes the
    // display number and a newline.
    x_options.pass_fd = pipe_fds[1];
    x_options.output_path = scratch_ + "/xvfb-" + std::to_string(attempt) + ".log";
    xvfb_ = ChildProcess("Xvfb",
                         {"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0",
                          "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                         x_options);
    // Closing the parent's copy of the write end lets read_line see end of file once Xvfb's copy
    // closes.
    close(pipe_fds[1]);
    number = read_line(pipe_fds[0], condition_deadline);
    close(pipe_fds[0]);
    // An Xvfb that is alive but silent will not be helped by another try; only one that exited is
    // retried.
    if (number.empty() && xvfb_.running()) break;
  }
  if (number.empty()) return why = "Xvfb (Debian package xvfb) did not start", false;
  // A reply of "0" gives ":0".
  display_ = ":" + number;

  if (pipe(pipe_fds) != 0) return why = "pipe failed", false;
  ChildProcess::Options bus_options;
  bus_options.pass_fd = pipe_fds[1];
  bus_options.output_path = scratch_ + "/dbus.log";
  bus_ = ChildProcess("dbus-daemon",
                      {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                       "--print-address=" + std::to_string(pipe_fds[1])},
                      bus_options);
  close(pipe_fds[1]);
  // --print-address writes the bus address and a newline to that fd.
  bus_address_ = read_line(pipe_fds[0], 10s);
  close(pipe_fds[0]);
  if (bus_address_.empty()) return why = "dbus-daemon (Debian package dbus) did not start", false;

  ChildProcess::Options wm_options;
  // Besides DISPLAY and the bus, HOME and XDG_CONFIG_HOME point into the scratch directory instead
  // of the user's home.
  wm_options.env = environment();
  wm_options.env["HOME"] = scratch_;
  wm_options.env["XDG_CONFIG_HOME"] = scratch_ + "/config";
  wm_options.output_path = scratch_ + "/openbox.log";
  window_manager_ = ChildProcess("openbox", {"openbox", "--sm-disable"}, wm_options);
  // The window manager is up once it has claimed the root window's supporting-WM property.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto ran =
        run_to_end({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {{"DISPLAY", display_}});
    if (ran.status == 0 && ran.out.find("window id") != std::string::npos) return true;
    // Once openbox has exited, waiting longer cannot succeed.
    if (!window_manager_.running()) break;
    std::this_thread::sleep_for(20ms);
  }
  why = "openbox (Debian package openbox) did not take the display";
  return false;
}

}  // namespace tolmi::e2e
