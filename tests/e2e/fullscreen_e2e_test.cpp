// Fullscreen reports in the real program's page when the window manager puts the main window
// into fullscreen and out of it (the request a pager or a key binding makes), and none for a
// move or a change of focus.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/desktop_tools.hpp"
#include "e2e/shell_fixture.hpp"

namespace tolmi::e2e {
namespace {

using nlohmann::json;

class FullscreenReports : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    program = std::make_unique<ShellProgram>(TOLMI_EXECUTABLE, home());
    ASSERT_TRUE(program->wait_ready()) << start_report(*program);
    // Both ways a page hears of it, in one log in the order they arrive: the page event
    // through the event API, and the DOM event with the data attribute as it stands then.
    const auto listening = program->eval(R"(
        window.log = [];
        delete document.documentElement.dataset.zirelFullscreen;
        addEventListener('zirel-fullscreen-changed', (e) =>
            log.push(['changed', e.detail, document.documentElement.dataset.zirelFullscreen]));
        const handler = __bridge.transformCallback((e) => log.push(['event', e.payload]));
        await __bridge.invoke('plugin:event|listen',
                              { event: 'zirel-fullscreen', target: { kind: 'Any' }, handler });
        return true;)");
    ASSERT_EQ(listening, json(true));
  }
  void TearDown() override {
    program.reset();
    DesktopTest::TearDown();
  }

  [[nodiscard]] json log() const { return program->eval("return window.log").value_or(json()); }
  void clear_log() const { ASSERT_TRUE(program->eval("window.log = []; return true")); }
  [[nodiscard]] json attribute() const {
    return program->eval("return document.documentElement.dataset.zirelFullscreen ?? null")
        .value_or(json("no answer"));
  }
  [[nodiscard]] std::size_t window_events(const std::string& kind) const {
    const auto events = program->probe().value({{"op", "events"}});
    std::size_t count = 0;
    for (const auto& event : events.value_or(json::array())) count += event["kind"] == kind;
    return count;
  }

  // Every report is the page event and then the DOM event, with one value throughout; the
  // last one carries `state`.
  static void expect_reports_ending_with(const json& log, bool state) {
    ASSERT_TRUE(log.is_array() && !log.empty() && log.size() % 2 == 0) << log.dump();
    for (std::size_t i = 0; i < log.size(); i += 2) {
      const auto value = log[i][1];
      EXPECT_EQ(log[i], json::array({"event", value})) << log.dump();
      EXPECT_EQ(log[i + 1], json::array({"changed", value, value.dump()})) << log.dump();
    }
    EXPECT_EQ(log.back()[1], json(state)) << log.dump();
  }

  std::unique_ptr<ShellProgram> program;
};

TEST_F(FullscreenReports, EnteringAndLeavingFullscreenReachThePage) {
  ASSERT_TRUE(request_fullscreen(program->xid(), true));
  ASSERT_TRUE(wait_for([&] { return attribute() == json("true"); })) << log().dump();
  EXPECT_TRUE(has_net_wm_state(program->xid(), "_NET_WM_STATE_FULLSCREEN"));
  expect_reports_ending_with(log(), true);

  clear_log();
  ASSERT_TRUE(request_fullscreen(program->xid(), false));
  ASSERT_TRUE(wait_for([&] { return attribute() == json("false"); })) << log().dump();
  EXPECT_FALSE(has_net_wm_state(program->xid(), "_NET_WM_STATE_FULLSCREEN"));
  expect_reports_ending_with(log(), false);
}

TEST_F(FullscreenReports, MoveAndFocusChangesReportNothing) {
  const auto resizes = window_events("resized");
  const auto moves = window_events("moved");
  x_run({"xdotool", "windowmove", program->xid_text(), "200", "150"});
  ASSERT_TRUE(wait_for([&] { return window_events("moved") > moves; }));

  OtherWindow other;
  ASSERT_TRUE(other.mapped());
  x_run({"xdotool", "windowactivate", program->xid_text()});
  ASSERT_TRUE(wait_for([&] { return active_window() == program->xid(); }));
  const auto focus_changes = window_events("focus_changed");
  ASSERT_TRUE(other.activate());
  x_run({"xdotool", "windowactivate", program->xid_text()});
  // Out and back in.
  ASSERT_TRUE(wait_for([&] { return window_events("focus_changed") >= focus_changes + 2; }))
      << window_events("focus_changed") - focus_changes;

  // The program's listeners run in the same turn in which the probe records an event, and
  // scripts reach the page in the order they were sent: a report would be in the log by now.
  EXPECT_EQ(log(), json::array());
  EXPECT_EQ(attribute(), json(nullptr));
  EXPECT_EQ(window_events("resized"), resizes);

  // The same listeners hear a plain resize, which reports that the window is not fullscreen.
  x_run({"xdotool", "windowsize", program->xid_text(), "1000", "700"});
  ASSERT_TRUE(wait_for([&] { return attribute() == json("false"); })) << log().dump();
  expect_reports_ending_with(log(), false);
}

}  // namespace
}  // namespace tolmi::e2e
