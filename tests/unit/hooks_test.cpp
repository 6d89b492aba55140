// The shell's own hooks against the headless backend: what they ask of the window shell,
// in which order, and what they do when an operation fails.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/headless/headless_backend.hpp"
#include "lib/build_settings.hpp"
#include "lib/hooks.hpp"
#include "plugins/plugins.hpp"
#include "record/application_record.hpp"

namespace tolmi {
namespace {

using shell::HotKey;
using shell::HotKeyState;
using shell::WindowEvent;
using shell::WindowEventKind;
using Log = std::vector<std::string>;

// Only the kind is set; every other field keeps its default.
WindowEvent event_of(WindowEventKind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

const HotKey ctrl_shift_space{.control = true, .shift = true, .code = "Space"};
// Taken from the build settings, so the route cases follow whatever product domain is built in.
const std::string domain(build_settings::product_domain);

// A running application on the headless backend with the plugins the hooks rely on.
class Shell {
 public:
  // Builds the record from the embedded assets, adds the three plugins the hooks use and no window
  // listeners. with_windows false skips create_windows, so there is no main window. The log is
  // cleared so each test sees only its own calls.
  explicit Shell(bool with_windows = true) {
    auto record = record::build_application_record(record::embedded_assets());
    EXPECT_TRUE(record) << record.error().message;
    std::vector<shell::Plugin> plugins = {plugins::deep_link(), plugins::opener(true),
                                          plugins::global_shortcut()};
    app = std::make_unique<shell::App>(std::move(record.value()), backend, std::move(plugins),
                                       std::vector<shell::WindowEventListener>{});
    EXPECT_TRUE(app->set_up_plugins());
    if (with_windows) {
      EXPECT_TRUE(app->create_windows());
    }
    backend.log.clear();
  }

  // Dereferences without a check, so it may only be called on a Shell built with windows.
  shell::headless::HeadlessWindow& main() { return *backend.window("main"); }

  shell::headless::HeadlessBackend backend;
  std::unique_ptr<shell::App> app;
};

// ---- navigation policy

struct RouteCase {
  std::string target;
  bool proceeds;
  // An extra host the policy also accepts, on any scheme and port, but not for its subdomains or
  // /pricing.
  std::optional<std::string> trusted_host = std::nullopt;
};

class RouteNavigation : public ::testing::TestWithParam<RouteCase> {};

// true means the window goes ahead and nothing is opened; false means the navigation is cancelled
// and its href is handed to the opener exactly once.
TEST_P(RouteNavigation, DecidesAndHandsTheRestToTheOpener) {
  const auto& c = GetParam();
  Shell shell;
  auto target = url::parse(c.target);
  ASSERT_TRUE(target) << c.target;
  EXPECT_EQ(route_navigation(shell.main(), target.value(), c.trusted_host), c.proceeds);
  if (c.proceeds) {
    EXPECT_TRUE(shell.backend.opened.empty());
  } else {
    EXPECT_EQ(shell.backend.opened, std::vector<std::string>{target->href()});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RouteNavigation,
    ::testing::Values(
        RouteCase{"http://localhost:3000/app", true}, RouteCase{"HTTP://LOCALHOST:8080/", true},
        RouteCase{"http://localhost:3000/pricing", false},
        RouteCase{"http://api.localhost/", true}, RouteCase{"http://localhostx/", false},
        RouteCase{"http://localhost./", false}, RouteCase{"http://127.0.0.1:5173/", true},
        RouteCase{"http://127.1/", true}, RouteCase{"http://[::1]/", false},
        RouteCase{"http://[::1]/", true, "[::1]"}, RouteCase{"tolmi:open", true},
        RouteCase{"tolmi://open/pricing", false},
        RouteCase{"zirel://localhost/index.html", true}, RouteCase{"about:blank", false},
        RouteCase{"data:text/html,hi", false}, RouteCase{"blob:https://a.example/1", false},
        RouteCase{"mailto:someone@a.example", false},
        RouteCase{"https://" + domain + "/app", true},
        RouteCase{"https://app." + domain + "/", true},
        RouteCase{"https://" + domain + "./", false},
        RouteCase{"https://" + domain + ".evil/", false},
        RouteCase{"https://evil" + domain + "/", false},
        RouteCase{"ftp://" + domain + "/file", true},
        RouteCase{"https://start.example:9999/any", true, "start.example"},
        RouteCase{"ws://start.example/any", true, "start.example"},
        RouteCase{"https://sub.start.example/", false, "start.example"},
        RouteCase{"https://start.example/pricing", false, "start.example"},
        RouteCase{"https://" + domain + "/pricing-plans", false},
        RouteCase{"https://" + domain + "/offers", false},
        RouteCase{"https://" + domain + "/terms-of-use", false},
        RouteCase{"https://" + domain + "/contacts", false},
        RouteCase{"https://" + domain + "/Pricing", true},
        RouteCase{"https://" + domain + "/en/pricing", true},
        RouteCase{"https://" + domain + "/%70ricing", true},
        RouteCase{"https://" + domain + "/release", true},
        RouteCase{"https://" + domain + "/?next=/pricing", true},
        RouteCase{"https://" + domain + "/#/pricing", true}));

TEST(RouteNavigationOpener, GetsTheSerialisedUrlNotThePagesText) {
  Shell shell;
  // The opener receives the parser's serialised href: scheme and host in lower case, the default
  // port 443 dropped, and "a/.." resolved.
  auto target = url::parse("HTTPS://Other.EXAMPLE:443/a/../b?q#f");
  ASSERT_TRUE(target);
  EXPECT_FALSE(route_navigation(shell.main(), target.value(), std::nullopt));
  EXPECT_EQ(shell.backend.opened, std::vector<std::string>{"https://other.example/b?q#f"});
}

TEST(RouteNavigationOpener, FailingOpenerStillCancels) {
  Shell shell;
  shell.backend.failing.insert("open");
  auto target = url::parse("https://other.example/");
  ASSERT_TRUE(target);
  // The navigation is still cancelled after the opener fails, and the log shows a single attempt.
  EXPECT_FALSE(route_navigation(shell.main(), target.value(), std::nullopt));
  EXPECT_EQ(shell.backend.log, Log{"open https://other.example/"});
}

// ---- window presence

const Log front_steps = {"main.show", "main.unminimize", "main.set_always_on_top true",
                         "main.set_focus", "main.set_always_on_top false"};

// A toggle first asks whether the window is visible and then whether it is focused.
Log with_queries(const Log& after) {
  Log log = {"main.is_visible", "main.is_focused"};
  log.insert(log.end(), after.begin(), after.end());
  return log;
}

// The window is raised to always-on-top around set_focus and then lowered, so it ends shown,
// restored, focused and not on top.
TEST(Presence, BringToFrontRunsTheFiveStepsAndLeavesTheWindowNotOnTop) {
  Shell shell;
  shell.main().visible = false;
  shell.main().minimized = true;
  bring_main_window_to_front(*shell.app);
  EXPECT_EQ(shell.backend.log, front_steps);
  EXPECT_TRUE(shell.main().visible);
  EXPECT_FALSE(shell.main().minimized);
  EXPECT_TRUE(shell.main().focused);
  EXPECT_FALSE(shell.main().always_on_top);
}

// A failing step is still logged and the later steps still run, so the log equals the one for a
// full success.
TEST(Presence, EveryFailingStepIsDroppedAndTheRestRuns) {
  for (const char* step : {"main.show", "main.unminimize", "main.set_always_on_top",
                           "main.set_focus"}) {
    SCOPED_TRACE(step);
    Shell shell;
    shell.backend.failing.insert(step);
    bring_main_window_to_front(*shell.app);
    EXPECT_EQ(shell.backend.log, front_steps);
  }
}

// All four entry points do nothing without a main window; not even a query reaches the backend.
TEST(Presence, NoMainWindowMeansNothingHappens) {
  Shell shell(false);
  bring_main_window_to_front(*shell.app);
  toggle_main_window(*shell.app, ctrl_shift_space, HotKeyState::pressed);
  handle_second_instance(*shell.app, {"/usr/bin/tolmi"}, "/");
  handle_open_url(*shell.app, {});
  EXPECT_TRUE(shell.backend.log.empty());
}

struct ToggleCase {
  const char* name;
  bool visible;
  bool focused;
  const char* failing;  // an operation that reports an error, or nullptr
  Log expected;
};

class Toggle : public ::testing::TestWithParam<ToggleCase> {};

// Only a window that is both visible and focused is hidden. A failed query counts as not hidden
// and brings the window to the front. A failed hide is dropped, with no further steps.
TEST_P(Toggle, HidesOnlyAVisibleFocusedWindow) {
  const auto& c = GetParam();
  Shell shell;
  shell.main().visible = c.visible;
  shell.main().focused = c.focused;
  if (c.failing) shell.backend.failing.insert(c.failing);
  toggle_main_window(*shell.app, ctrl_shift_space, HotKeyState::pressed);
  EXPECT_EQ(shell.backend.log, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    States, Toggle,
    ::testing::Values(ToggleCase{"VisibleFocused", true, true, nullptr, with_queries({"main.hide"})},
                      ToggleCase{"VisibleUnfocused", true, false, nullptr, with_queries(front_steps)},
                      ToggleCase{"Hidden", false, false, nullptr, with_queries(front_steps)},
                      ToggleCase{"VisibleQueryFails", true, true, "main.is_visible",
                                 with_queries(front_steps)},
                      ToggleCase{"FocusQueryFails", true, true, "main.is_focused",
                                 with_queries(front_steps)},
                      ToggleCase{"HideFails", true, true, "main.hide", with_queries({"main.hide"})}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A release of the hot key is ignored; only a press toggles.
TEST(Presence, ReleaseDoesNothing) {
  Shell shell;
  toggle_main_window(*shell.app, ctrl_shift_space, HotKeyState::released);
  EXPECT_TRUE(shell.backend.log.empty());
}

// Neither the arguments nor the working folder change what happens: each call brings the window to
// the front once. The same holds for an empty URL list.
TEST(Presence, SecondInstanceAndOpenUrlBringToFrontOnce) {
  Shell shell;
  handle_second_instance(*shell.app, {"/usr/bin/tolmi", "--url", "https://a.example/"}, "/tmp");
  EXPECT_EQ(shell.backend.log, front_steps);
  shell.backend.log.clear();
  handle_open_url(*shell.app, {});
  EXPECT_EQ(shell.backend.log, front_steps);
}

// ---- fullscreen reporting

TEST(Fullscreen, ScriptIsBuiltFromItsThreePieces) {
  EXPECT_EQ(fullscreen_script(true),
            "document.documentElement.dataset.zirelFullscreen = 'true'; window.dispatchEvent("
            "new CustomEvent('zirel-fullscreen-changed', { detail: true }));");
  // Three fixed pieces of 52, 78 and 5 characters surround two copies of the value: 52 + 4 + 78 +
  // 4 + 5 = 143 for true, and 145 for false.
  EXPECT_EQ(fullscreen_script(true).size(), 52u + 4 + 78 + 4 + 5);
  EXPECT_EQ(fullscreen_script(false).size(), 52u + 5 + 78 + 5 + 5);
}

TEST(Fullscreen, ResizeReportsPageEventThenScript) {
  for (bool state : {true, false}) {
    Shell shell;
    shell.main().fullscreen = state;
    std::vector<std::string> heard;
    shell.app->listen("zirel-fullscreen", [&](const std::string& payload) {
      heard.push_back(payload);
      // The page event is itself delivered as a script, so exactly one script exists when the
      // listener runs; fullscreen_script follows as the second.
      EXPECT_EQ(shell.main().scripts.size(), 1u) << "the page event goes out before the script";
    });
    report_fullscreen_state(shell.main(), event_of(WindowEventKind::resized));
    EXPECT_EQ(heard, std::vector<std::string>{state ? "true" : "false"});
    ASSERT_EQ(shell.main().scripts.size(), 2u);
    EXPECT_NE(shell.main().scripts[0].find("zirel-fullscreen"), std::string::npos);
    EXPECT_EQ(shell.main().scripts[1], fullscreen_script(state));
    // The state is read from the window first, before either report.
    EXPECT_EQ(shell.backend.log.front(), "main.is_fullscreen");
  }
}

TEST(Fullscreen, EveryResizeReportsEvenWhenTheValueRepeats) {
  Shell shell;
  int heard = 0;
  shell.app->listen("zirel-fullscreen", [&](const std::string&) { ++heard; });
  for (int i = 0; i < 3; ++i) {
    report_fullscreen_state(shell.main(), event_of(WindowEventKind::resized));
  }
  // No deduplication: three resizes with the same state give three reports.
  EXPECT_EQ(heard, 3);
}

TEST(Fullscreen, OtherEventsReportNothing) {
  Shell shell;
  for (auto kind : {WindowEventKind::moved, WindowEventKind::close_requested,
                    WindowEventKind::destroyed, WindowEventKind::focus_changed,
                    WindowEventKind::scale_factor_changed, WindowEventKind::drag_drop,
                    WindowEventKind::theme_changed}) {
    // Only resized triggers a report; none of these kinds touches the backend.
    report_fullscreen_state(shell.main(), event_of(kind));
  }
  EXPECT_TRUE(shell.backend.log.empty());
}

TEST(Fullscreen, FailingQuerySuppressesBothReports) {
  Shell shell;
  shell.backend.failing.insert("main.is_fullscreen");
  int heard = 0;
  shell.app->listen("zirel-fullscreen", [&](const std::string&) { ++heard; });
  report_fullscreen_state(shell.main(), event_of(WindowEventKind::resized));
  EXPECT_EQ(heard, 0);
  // With the query failing, neither the event nor the script is sent; only the query is logged.
  EXPECT_EQ(shell.backend.log, Log{"main.is_fullscreen"});
}

// ---- setup hook

TEST(SetupHook, CallsInOrderAndAlwaysSucceeds) {
  Shell shell;
  EXPECT_TRUE(setup_shell(*shell.app, "https://start.example/app"));
  // The order is decorations off, window icon, hot key grab, and then navigation to the start
  // address.
  EXPECT_EQ(shell.backend.log,
            (Log{"main.set_decorations false", "main.set_icon 256x256",
                 "grab_hot_key Ctrl+Shift+Space", "main.navigate https://start.example/app"}));
  EXPECT_FALSE(shell.main().decorations);
  ASSERT_TRUE(shell.main().icon);
  // The 256x256 icon is stored as 4-byte RGBA pixels: 262144 bytes.
  EXPECT_EQ(shell.main().icon->rgba.size(), 256u * 256 * 4);
}

TEST(SetupHook, HotKeyAndOpenUrlListenerWork) {
  Shell shell;
  ASSERT_TRUE(setup_shell(*shell.app, std::nullopt));
  shell.main().visible = true;
  shell.main().focused = true;
  shell.backend.log.clear();
  shell.backend.press_hot_key(ctrl_shift_space, HotKeyState::pressed);
  // After setup, the hot key toggles the window: visible and focused gives the two queries and a
  // hide.
  EXPECT_EQ(shell.backend.log, with_queries({"main.hide"}));
  shell.backend.log.clear();
  (void)shell.app->emit_page_event("deep-link://new-url", R"(["tolmi://open"])");
  EXPECT_NE(std::find(shell.backend.log.begin(), shell.backend.log.end(), "main.show"),
            shell.backend.log.end());
}

struct SetupFailureCase {
  const char* name;
  std::optional<std::string> start_address;
  const char* failing;
  Log expected;
};

class SetupFailures : public ::testing::TestWithParam<SetupFailureCase> {};

// Every failure is dropped and setup still reports success. An address that does not parse skips
// navigation entirely.
TEST_P(SetupFailures, AreDroppedAndTheNextStepRuns) {
  const auto& c = GetParam();
  Shell shell;
  if (c.failing) shell.backend.failing.insert(c.failing);
  EXPECT_TRUE(setup_shell(*shell.app, c.start_address));
  EXPECT_EQ(shell.backend.log, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SetupFailures,
    ::testing::Values(
        SetupFailureCase{"DecorationsFail", std::nullopt, "main.set_decorations",
                         {"main.set_decorations false", "main.set_icon 256x256",
                          "grab_hot_key Ctrl+Shift+Space"}},
        SetupFailureCase{"IconFails", std::nullopt, "main.set_icon",
                         {"main.set_decorations false", "main.set_icon 256x256",
                          "grab_hot_key Ctrl+Shift+Space"}},
        SetupFailureCase{"HotKeyTaken", "https://a.example/", "grab_hot_key",
                         {"main.set_decorations false", "main.set_icon 256x256",
                          "grab_hot_key Ctrl+Shift+Space", "main.navigate https://a.example/"}},
        SetupFailureCase{"AddressDoesNotParse", "not a url", nullptr,
                         {"main.set_decorations false", "main.set_icon 256x256",
                          "grab_hot_key Ctrl+Shift+Space"}},
        SetupFailureCase{"NavigateFails", "https://a.example/", "main.navigate",
                         {"main.set_decorations false", "main.set_icon 256x256",
                          "grab_hot_key Ctrl+Shift+Space", "main.navigate https://a.example/"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SetupHook, HotKeyThatCannotBeGrabbedKeepsNoHandler) {
  Shell shell;
  shell.backend.failing.insert("grab_hot_key");
  ASSERT_TRUE(setup_shell(*shell.app, std::nullopt));
  shell.backend.log.clear();
  shell.backend.press_hot_key(ctrl_shift_space, HotKeyState::pressed);
  // The grab failed, so no handler was kept and a press reaches nothing.
  EXPECT_TRUE(shell.backend.log.empty());
}

TEST(SetupHook, WithoutMainWindowStillRegistersListenerAndHotKey) {
  Shell shell(false);
  EXPECT_TRUE(setup_shell(*shell.app, "https://a.example/"));
  // With no main window, the window steps and navigation are skipped; only the hot key is grabbed.
  EXPECT_EQ(shell.backend.log, Log{"grab_hot_key Ctrl+Shift+Space"});
}

}  // namespace
}  // namespace tolmi
