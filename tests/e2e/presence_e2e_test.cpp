// The main window's presence on a real desktop (Xvfb with openbox): Ctrl+Shift+Space pressed with
// xdotool, and second launches of the program. Looked at as the window manager sees it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

  // A later launch of the program in the running one's session.
  int launch(std::vector<std::string> args = {}) {
    auto env = DesktopSession::get()->environment();
    env["HOME"] = home().string();
    env["XDG_RUNTIME_DIR"] = (home() / "runtime").string();
    env["XDG_DATA_HOME"] = (home() / "data").string();
    env["XDG_CONFIG_HOME"] = (home() / "config").string();
    args.insert(args.begin(), program_path);
    return run_to_end(args, env, 15s).status;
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

}  // namespace
}  // namespace tolmi::e2e
