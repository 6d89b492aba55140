// The X11 hot-key grab against a real X server: presses made with xdotool, a held key, the
// lock keys, and a combination another client holds already.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/xvfb.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using Clock = std::chrono::steady_clock;

namespace tolmi {
namespace {

// A child process with its standard output read line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::optional<std::string> next_line(Clock::duration limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        auto line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd entry{out_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        close(out_);
        out_ = -1;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// One Xvfb for the whole test program.
class XvfbDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string display = xvfb_.start("640x480x24");
    ASSERT_FALSE(display.empty()) << "Xvfb (Debian package xvfb) did not start";
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
  }
  void TearDown() override { xvfb_.stop(); }

 private:
  testing::Xvfb xvfb_;
};

[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new XvfbDisplay);

void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = testing::run_process(argv[0], argv);
  ASSERT_EQ(result.exit_status, 0) << "xdotool (Debian package xdotool): " << result.err;
}

std::unique_ptr<Child> grab() {
  auto probe = std::make_unique<Child>(std::vector<std::string>{TOLMI_HOT_KEY_PROBE});
  EXPECT_EQ(probe->next_line(), "grabbed");
  return probe;
}

TEST(X11HotKey, EachPressIsReportedOnce) {
  auto probe = grab();
  xdotool({"key", "ctrl+shift+space"});
  EXPECT_EQ(probe->next_line(), "pressed");
  xdotool({"key", "ctrl+shift+space"});
  EXPECT_EQ(probe->next_line(), "pressed");
}

TEST(X11HotKey, HeldKeyGivesOnePress) {
  auto probe = grab();
  xdotool({"keydown", "ctrl+shift+space"});
  EXPECT_EQ(probe->next_line(), "pressed");
  // Held well past the server's auto-repeat delay, so repeats would have come by now.
  xdotool({"sleep", "1.5", "keyup", "space", "keyup", "shift", "keyup", "ctrl"});
  xdotool({"key", "ctrl+shift+space"});
  // The next report is the second, separate press: the hold gave no more.
  EXPECT_EQ(probe->next_line(), "pressed");
  xdotool({"key", "shift+space"});
  xdotool({"key", "ctrl+shift+space"});
  EXPECT_EQ(probe->next_line(), "pressed");
  EXPECT_EQ(probe->next_line(std::chrono::milliseconds(0)), std::nullopt);
}

TEST(X11HotKey, GrabHoldsWithCapsLockAndNumLock) {
  auto probe = grab();
  for (const auto* lock : {"Caps_Lock", "Num_Lock", "Caps_Lock"}) {
    xdotool({"key", lock});
    xdotool({"key", "ctrl+shift+space"});
    EXPECT_EQ(probe->next_line(), "pressed") << "after toggling " << lock;
  }
  xdotool({"key", "Num_Lock"});
}

TEST(X11HotKey, CombinationHeldByAnotherClientFails) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode space = XKeysymToKeycode(other, XK_space);
  XGrabKey(other, space, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  Child probe({TOLMI_HOT_KEY_PROBE});
  const auto line = probe.next_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "error: Ctrl+Shift+Space is already grabbed by another program");
  XCloseDisplay(other);

  // Nothing of the failed attempt stays: once the other client is gone, the grab succeeds.
  auto again = grab();
  xdotool({"key", "ctrl+shift+space"});
  EXPECT_EQ(again->next_line(), "pressed");
}

}  // namespace
}  // namespace tolmi
