// The main window's presence on a real desktop (Xvfb with openbox): Ctrl+Shift+Space pressed with
// xdotool, and second launches of the program. Looked at as the window manager sees it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "e2e/desktop_tools.hpp"
#include "e2e/shell_fixture.hpp"

namespace tolmi::e2e {
namespace {

using namespace std::chrono_literals;

const std::string program_path = TOLMI_EXECUTABLE;

class WindowPresence : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    program = std::make_unique<ShellProgram>(program_path, home());
    ASSERT_TRUE(program->wait_ready()) << start_report(*program);
    ASSERT_TRUE(other.mapped());
  }
  void TearDown() override {
    program.reset();
    DesktopTest::TearDown();
  }

  [[nodiscard]] std::uint64_t xid() const { return program->xid(); }
  [[nodiscard]] bool in_front() const { return is_in_front(xid(), other.xid()); }
  // Hidden, not minimised: the window manager no longer manages it as a window of the desktop.
  [[nodiscard]] bool hidden() const {
    return !is_viewable(xid()) && wm_state(xid()) == "Withdrawn" && active_window() != xid();
  }

  // Kept above other windows only while it is brought to the front, which may still be under
  // way when it is seen in front.
  [[nodiscard]] bool not_left_on_top() const {
    return wait_for([&] { return !has_net_wm_state(xid(), "_NET_WM_STATE_ABOVE") && in_front(); });
  }

  void focus_main_window() {
    x_run({"xdotool", "windowactivate", program->xid_text()});
    ASSERT_TRUE(wait_for([&] { return in_front(); }));
  }
  static void press_hot_key() { x_run({"xdotool", "keydown", "ctrl+shift+space"}); }
  static void release_hot_key() {
    x_run({"xdotool", "keyup", "space", "keyup", "shift", "keyup", "ctrl"});
  }
  static void tap_hot_key() {
    press_hot_key();
    release_hot_key();
  }

  int launch(std::vector<std::string> args = {}) {
    return launch_again(program_path, home(), std::move(args));
  }

  // Puts the main window into a state from which it is to be brought to the front.
  void reach(const std::string& state) {
    if (state == "Hidden") {
      focus_main_window();
      tap_hot_key();
      ASSERT_TRUE(wait_for([&] { return hidden(); }));
    } else if (state == "Minimised") {
      focus_main_window();
      x_run({"xdotool", "windowminimize", program->xid_text()});
      ASSERT_TRUE(
          wait_for([&] { return wm_state(xid()) == "Iconic" && active_window() != xid(); }));
    } else if (state == "BehindAnotherWindow") {
      ASSERT_TRUE(other.activate());
      ASSERT_TRUE(wait_for([&] { return !in_front() && is_viewable(xid()); }));
    } else {
      FAIL() << "no such state: " << state;
    }
  }

  // The window operations the program has begun, in order, as the probe saw them.
  [[nodiscard]] std::vector<std::string> operations() const {
    std::vector<std::string> names;
    const auto seen = program->probe().value({{"op", "operations"}});
    if (seen) {
      for (const auto& entry : *seen) names.push_back(entry["operation"].get<std::string>());
    }
    return names;
  }

  // Above another client's window that covers the screen, so a raise can be seen.
  OtherWindow other;
  std::unique_ptr<ShellProgram> program;
};

TEST_F(WindowPresence, HotKeyHidesAVisibleFocusedWindow) {
  focus_main_window();
  tap_hot_key();
  EXPECT_TRUE(wait_for([&] { return hidden(); }));
  EXPECT_TRUE(program->running());
}

// Each press only: a release that acted would turn the next press's outcome around.
TEST_F(WindowPresence, HotKeyReleaseDoesNothing) {
  focus_main_window();
  press_hot_key();
  ASSERT_TRUE(wait_for([&] { return hidden(); }));
  release_hot_key();
  press_hot_key();
  EXPECT_TRUE(wait_for([&] { return in_front(); }));
  release_hot_key();
  press_hot_key();
  EXPECT_TRUE(wait_for([&] { return hidden(); }));
  release_hot_key();
}

class PresenceFrom : public WindowPresence, public ::testing::WithParamInterface<std::string> {};

TEST_P(PresenceFrom, HotKeyShowsRestoresRaisesAndFocusesTheWindow) {
  reach(GetParam());
  if (HasFatalFailure()) return;
  tap_hot_key();
  EXPECT_TRUE(wait_for([&] { return in_front(); }));
  EXPECT_TRUE(not_left_on_top()) << testing::PrintToString(net_wm_state(xid()));
}

TEST_P(PresenceFrom, SecondLaunchBringsTheWindowToTheFront) {
  reach(GetParam());
  if (HasFatalFailure()) return;
  EXPECT_EQ(launch(), 0);
  EXPECT_TRUE(wait_for([&] { return in_front(); }));
  EXPECT_TRUE(not_left_on_top()) << testing::PrintToString(net_wm_state(xid()));
  EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(States, PresenceFrom,
                         ::testing::Values("Hidden", "Minimised", "BehindAnotherWindow"),
                         [](const auto& test) { return test.param; });

TEST_F(WindowPresence, SecondLaunchWithADeepLinkBringsTheWindowToTheFront) {
  reach("BehindAnotherWindow");
  EXPECT_EQ(launch({"tolmi://open/item?id=3"}), 0);
  EXPECT_TRUE(wait_for([&] { return in_front(); }));
  EXPECT_TRUE(not_left_on_top()) << testing::PrintToString(net_wm_state(xid()));
}

// Each bring-to-front runs its steps whole, one after the other, when the window manager does
// not answer: nothing waits for it, so nothing else can run in the middle of one. Once it
// answers again, the window is in front and not left on top.
TEST_F(WindowPresence, BringToFrontRunsWholeWhileTheWindowManagerDoesNotAnswer) {
  reach("BehindAnotherWindow");
  if (HasFatalFailure()) return;
  const auto before = operations().size();
  const std::vector<std::string> steps = {"show", "unminimize", "set_always_on_top true",
                                          "set_focus", "set_always_on_top false"};
  {
    const auto stopped = DesktopSession::get()->stop_window_manager();
    EXPECT_EQ(launch(), 0);
    EXPECT_EQ(launch(), 0);
    tap_hot_key();
    ASSERT_TRUE(wait_for([&] { return operations().size() >= before + 3 * steps.size(); }));
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), steps.begin(), steps.end());
    const auto seen = operations();
    EXPECT_EQ(
        std::vector<std::string>(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end()),
        expected);
    // Still the program's own: its page answers.
    EXPECT_EQ(program->eval("return 6 * 7"), nlohmann::json(42));
  }
  EXPECT_TRUE(wait_for([&] { return in_front(); }));
  EXPECT_TRUE(not_left_on_top()) << testing::PrintToString(net_wm_state(xid()));
}

// Peers that connect to the running instance, send part of a message and go quiet, replaced as
// soon as the program lets one go, hold up no second launch.
TEST_F(WindowPresence, QuietConnectionsHoldUpNoSecondLaunch) {
  reach("BehindAnotherWindow");
  if (HasFatalFailure()) return;
  const auto socket_path = home() / "runtime" / "app.tolmi.desktop.sock";
  std::atomic<bool> stop{false};
  std::atomic<int> replaced{0};
  std::thread quiet([&] {
    std::vector<UniqueFd> peers;
    const auto connect_one = [&] {
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address),  // NOLINT: the socket API
                    sizeof address) == 0) {
        (void)!::write(fd.get(), "\0\0", 2);  // half a length, never the rest
      }
      return fd;
    };
    for (int i = 0; i < 10; ++i) peers.push_back(connect_one());
    while (!stop) {
      std::vector<pollfd> fds;
      for (const auto& peer : peers) fds.push_back(pollfd{peer.get(), POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (std::size_t i = 0; i < peers.size(); ++i) {
        if (fds[i].revents == 0) continue;
        peers[i] = connect_one();
        ++replaced;
      }
    }
  });
  EXPECT_EQ(launch(), 0);
  EXPECT_TRUE(wait_for([&] { return in_front(); }))
      << replaced << " quiet peers were let go and replaced meanwhile";
  stop = true;
  quiet.join();
  EXPECT_TRUE(program->running());
}

}  // namespace
}  // namespace tolmi::e2e
