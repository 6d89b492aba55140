// The page's window, web-view and app commands in the real program, checked the way the desktop
// sees the window (xwininfo, xprop, xdotool), and the frameless window's drag regions driven
// with the real pointer.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/desktop_tools.hpp"
#include "e2e/http_fixture.hpp"
#include "e2e/shell_fixture.hpp"

namespace tolmi::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string granted_page = "http://localhost:3000/app.html";

// A screen position in pixels. The defaulted == lets wait_for conditions and EXPECT_EQ compare two
// origins directly.
struct Origin {
  int x = 0;
  int y = 0;
  bool operator==(const Origin&) const = default;
};
// gtest picks up this PrintTo overload, so failure messages print an Origin as "(x, y)" rather
// than as raw bytes.
void PrintTo(const Origin& o, std::ostream* out) { *out << "(" << o.x << ", " << o.y << ")"; }

// The client area's position on the screen, as xwininfo reports it.
std::optional<Origin> window_origin(std::uint64_t xid) {
  const auto ran = x_run({"xwininfo", "-id", std::to_string(xid)});
  // A nonzero status, such as a window that is already gone, gives nullopt. Callers that
  // dereference the result assume the window exists.
  if (ran.status != 0) return std::nullopt;
  Origin origin;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) {
    // The prefix "  Absolute upper-left X:" is 24 characters, so substr(24) leaves only the
    // number, and stoi skips the spaces before it. For example, "  Absolute upper-left X:  200"
    // gives 200. If a line is missing, that coordinate stays 0.
    if (line.find("  Absolute upper-left X:") == 0) origin.x = std::stoi(line.substr(24));
    if (line.find("  Absolute upper-left Y:") == 0) origin.y = std::stoi(line.substr(24));
  }
  return origin;
}

class WindowCommands : public DesktopTest {
 protected:
  // The program is reset before the server it loads from, and the desktop's own teardown runs
  // last.
  void TearDown() override {
    program.reset();
    app.reset();
    DesktopTest::TearDown();
  }

  // The web application's page on the development server, a granted origin.
  void open_granted_page(const std::string& body = "") {
    // The granted origin is fixed at localhost:3000, so the server must own exactly that port. If
    // the port was taken, port() differs and the assertion below stops the test instead of loading
    // a page that has no grants.
    app = std::make_unique<HttpFixture>(
        std::map<std::string, HttpFixture::Page>{
            {"/app.html", {"text/html", "<!doctype html><title>app</title>" + body}}},
        3000);
    ASSERT_EQ(app->port(), 3000) << "port 3000 stayed taken";
    start({"--url", granted_page});
    // Confirms that the window really shows the granted page and not some other address.
    ASSERT_EQ(program->url(), granted_page);
  }
  void start(std::vector<std::string> args = {}) {
    // Every copy gets the same home(), so a program restarted within one test sees the data the
    // earlier copy left there.
    program = std::make_unique<ShellProgram>(TOLMI_EXECUTABLE, home(), std::move(args));
    ASSERT_TRUE(program->wait_ready()) << start_report(*program);
  }

  // What a page call settles with: "resolved: <json>" or "rejected: <text>".
  [[nodiscard]] std::string settle(const std::string& key, const json& args = json::object()) const {
    // json(key).dump() turns the key into a quoted, escaped JavaScript string literal. Both
    // outcomes of invoke become text, so a rejection is a result to compare rather than a failed
    // evaluation. For example, settle("plugin:window|minimize") gives "resolved: null".
    const auto result = program->eval("try { return 'resolved: ' + JSON.stringify(await "
                                      "window.__bridge.invoke(" +
                                      json(key).dump() + ", " + args.dump() +
                                      ")); } catch (e) { return 'rejected: ' + e; }");
    // A failed evaluation or a non-string result gives "no answer", which matches none of the
    // texts the tests expect.
    return result && result->is_string() ? result->get<std::string>() : "no answer";
  }
  [[nodiscard]] json value(const std::string& key, const json& args = json::object()) const {
    const auto text = settle(key, args);
    // A rejection records a non-fatal failure that names the key, and the caller gets a null json.
    EXPECT_EQ(text.rfind("resolved: ", 0), 0u) << key << ": " << text;
    // substr(10) drops the 10 characters of "resolved: " and parses the rest as JSON.
    return text.rfind("resolved: ", 0) == 0 ? json::parse(text.substr(10)) : json();
  }
  [[nodiscard]] bool in_state(const std::string& atom) const {
    // Reads the window manager's _NET_WM_STATE on the program's X window, independent of what the
    // program reports about itself.
    return has_net_wm_state(program->xid(), atom);
  }

  std::unique_ptr<HttpFixture> app;
  std::unique_ptr<ShellProgram> program;
};

TEST_F(WindowCommands, GeometryMatchesWhatTheDesktopSees) {
  open_granted_page();
  if (HasFatalFailure()) return;
  const auto geometry = window_geometry(program->xid());
  const auto origin = window_origin(program->xid());
  // Both views of the window come from X tools and are then compared with what the page's commands
  // answer.
  ASSERT_TRUE(geometry && origin);
  EXPECT_EQ(value("plugin:window|inner_size"),
            (json{{"width", geometry->width}, {"height", geometry->height}}));
  EXPECT_EQ(value("plugin:window|inner_position"), (json{{"x", origin->x}, {"y", origin->y}}));
  // Frameless: the frame is the client area.
  EXPECT_EQ(value("plugin:window|outer_size"), value("plugin:window|inner_size"));
  EXPECT_EQ(value("plugin:window|outer_position"), value("plugin:window|inner_position"));
  // The test display is expected to run at scale 1.0, so logical and physical pixels are the same.
  EXPECT_EQ(value("plugin:window|scale_factor"), json(1.0));
  EXPECT_EQ(value("plugin:webview|webview_position"), (json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(value("plugin:webview|webview_size"), value("plugin:window|inner_size"));
}

TEST_F(WindowCommands, MonitorsAndCursorAreTheDisplays) {
  open_granted_page();
  if (HasFatalFailure()) return;
  // The single screen that the expectations below assume: 1920 x 1080 at (0, 0).
  const json screen{{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"width", 1920}, {"height", 1080}}}};
  const auto monitors = value("plugin:window|available_monitors");
  ASSERT_EQ(monitors.size(), 1u) << monitors.dump();
  EXPECT_EQ(monitors[0]["position"], screen["position"]);
  EXPECT_EQ(monitors[0]["size"], screen["size"]);
  EXPECT_TRUE(monitors[0]["workArea"].is_object());
  EXPECT_EQ(monitors[0]["scaleFactor"], json(1.0));
  EXPECT_EQ(value("plugin:window|current_monitor"), monitors[0]);
  // (1919, 1079) is the last pixel inside the screen, and x = 1920 is one past its right edge, so
  // that point has no monitor and gives null.
  EXPECT_EQ(value("plugin:window|monitor_from_point", {{"x", 1919}, {"y", 1079}}), monitors[0]);
  EXPECT_EQ(value("plugin:window|monitor_from_point", {{"x", 1920}, {"y", 0}}), json(nullptr));
  const auto primary = value("plugin:window|primary_monitor");
  // A primary monitor may go unreported; when it is reported, it must be the only monitor.
  EXPECT_TRUE(primary.is_null() || primary == monitors[0]) << primary.dump();

  // Without --window the move is in absolute screen coordinates, which is what cursor_position
  // must report back.
  x_run({"xdotool", "mousemove", "345", "267"});
  EXPECT_EQ(value("plugin:window|cursor_position"), (json{{"x", 345}, {"y", 267}}));
}

TEST_F(WindowCommands, StatesAndFacts) {
  open_granted_page();
  if (HasFatalFailure()) return;
  const std::map<std::string, json> expected{
      {"is_visible", true},      {"is_decorated", false},   {"is_resizable", true},
      {"is_closable", true},     {"is_enabled", true},      {"is_maximizable", true},
      {"is_minimizable", true},  {"is_minimized", false},   {"is_maximized", false},
      {"is_fullscreen", false},  {"is_always_on_top", false}, {"title", "Tolmi"},
      {"activity_name", nullptr}, {"scene_identifier", nullptr}};
  // The map iterates in key order, and each failure names the command it came from.
  for (const auto& [command, answer] : expected) {
    EXPECT_EQ(value("plugin:window|" + command), answer) << command;
  }
  EXPECT_EQ(value("plugin:window|get_all_windows"), json::array({"main"}));
  const auto theme = value("plugin:window|theme");
  EXPECT_TRUE(theme == "light" || theme == "dark") << theme;
  EXPECT_EQ(value("plugin:webview|get_all_webviews"),
            json::array({{{"label", "main"}, {"windowLabel", "main"}}}));
}

TEST_F(WindowCommands, AppFactsComeFromTheRecordAndTheBuild) {
  open_granted_page();
  if (HasFatalFailure()) return;
  EXPECT_EQ(value("plugin:app|name"), json("Tolmi"));
  EXPECT_EQ(value("plugin:app|version"), json("1.0.1"));
  EXPECT_EQ(value("plugin:app|identifier"), json("app.tolmi.desktop"));
  EXPECT_EQ(value("plugin:app|zirel_version"), json("1.0.1"));
  // Started straight from TOLMI_EXECUTABLE rather than from an installed prefix, this copy reports
  // "build".
  EXPECT_EQ(value("plugin:app|bundle_type"), json("build"));
  EXPECT_EQ(value("plugin:app|supports_multiple_windows"), json(true));
  // Rejections are compared as exact texts, so any change to their wording must be made here too.
  EXPECT_EQ(settle("plugin:app|register_listener", {{"event", "resumed"}, {"handler", 1}}),
            "rejected: event: there is no application event \"resumed\"; a Linux desktop has no "
            "application-level events");
  EXPECT_EQ(settle("plugin:webview|internal_toggle_devtools"),
            "rejected: the inspector is not part of this build");
}

TEST_F(WindowCommands, ActionsChangeWhatTheWindowManagerSees) {
  open_granted_page();
  if (HasFatalFailure()) return;
  // Window manager changes are asynchronous, so each state is polled. The X state is checked
  // first, then the program's own answer once it has caught up.
  EXPECT_EQ(settle("plugin:window|toggle_maximize"), "resolved: null");
  EXPECT_TRUE(wait_for([&] { return in_state("_NET_WM_STATE_MAXIMIZED_VERT"); }));
  EXPECT_TRUE(wait_for([&] { return value("plugin:window|is_maximized") == json(true); }));
  // The internal variant is the one that restores here, so both entry points of the toggle get
  // exercised.
  EXPECT_EQ(settle("plugin:window|internal_toggle_maximize"), "resolved: null");
  EXPECT_TRUE(wait_for([&] { return !in_state("_NET_WM_STATE_MAXIMIZED_VERT"); }));

  EXPECT_EQ(settle("plugin:window|set_always_on_top", {{"alwaysOnTop", true}}), "resolved: null");
  EXPECT_TRUE(wait_for([&] { return in_state("_NET_WM_STATE_ABOVE"); }));
  EXPECT_EQ(value("plugin:window|is_always_on_top"), json(true));
  EXPECT_EQ(settle("plugin:window|set_always_on_top", {{"alwaysOnTop", false}}), "resolved: null");
  EXPECT_TRUE(wait_for([&] { return !in_state("_NET_WM_STATE_ABOVE"); }));

  EXPECT_EQ(settle("plugin:window|minimize"), "resolved: null");
  EXPECT_TRUE(wait_for([&] { return in_state("_NET_WM_STATE_HIDDEN"); }));
  EXPECT_TRUE(wait_for([&] { return value("plugin:window|is_minimized") == json(true); }));
  // After the window is restored, show and set_focus must make it the active X window, and
  // is_focused must then agree.
  EXPECT_EQ(settle("plugin:window|unminimize"), "resolved: null");
  EXPECT_TRUE(wait_for([&] { return !in_state("_NET_WM_STATE_HIDDEN"); }));
  EXPECT_EQ(settle("plugin:window|show"), "resolved: null");
  EXPECT_EQ(settle("plugin:window|set_focus"), "resolved: null");
  EXPECT_TRUE(wait_for([&] { return active_window() == program->xid(); }));
  EXPECT_TRUE(wait_for([&] { return value("plugin:window|is_focused") == json(true); }));
}

TEST_F(WindowCommands, SetIconTakesAnImageOfThePageOrImageBytes) {
  open_granted_page();
  if (HasFatalFailure()) return;
  // A 2 x 3 image of the page's own, then a 1 x 1 PNG sent as bytes.
  const auto made = value("plugin:image|new", {{"width", 2}, {"height", 3},
                                               {"rgba", std::string(32, 'A')}});
  // image|new answers with an unsigned number, a handle that set_icon accepts in place of image
  // data.
  ASSERT_TRUE(made.is_number_unsigned()) << made.dump();
  EXPECT_EQ(settle("plugin:window|set_icon", {{"image", made}}), "resolved: null");
  // xprop prints each size held in _NET_WM_ICON as "Icon (w x h)". That line is enough to tell
  // which icon was set.
  const auto icon_size = [&] {
    return x_run({"xprop", "-id", program->xid_text(), "_NET_WM_ICON"}).out;
  };
  EXPECT_TRUE(wait_for([&] { return icon_size().find("Icon (2 x 3)") != std::string::npos; }))
      << icon_size().substr(0, 200);
  const std::string png_1x1 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
  EXPECT_EQ(settle("plugin:window|set_icon", {{"image", png_1x1}}), "resolved: null");
  EXPECT_TRUE(wait_for([&] { return icon_size().find("Icon (1 x 1)") != std::string::npos; }))
      << icon_size().substr(0, 200);
  // A number that the page never got from image|new is rejected. Only the "image: " prefix is
  // compared, leaving the rest of the message free.
  EXPECT_EQ(settle("plugin:window|set_icon", {{"image", 999999}}).rfind("rejected: image: ", 0),
            0u);
  // A text that is not usable as an image is rejected under the same prefix.
  EXPECT_EQ(settle("plugin:window|set_icon", {{"image", "bm90IGFuIGltYWdl"}}).rfind(
                "rejected: image: ", 0),
            0u);
  EXPECT_EQ(settle("plugin:window|set_icon"), "rejected: image: missing");
}

// One bad call. name becomes the test's suffix, key is the command, args is JSON text parsed
// inside the test, and answer is the exact rejection text expected.
struct BadCall {
  const char* name;
  const char* key;
  const char* args;
  const char* answer;
};
// Only the name is printed, so failure output stays short.
void PrintTo(const BadCall& row, std::ostream* out) { *out << row.name; }

class WindowCommandErrors : public WindowCommands, public ::testing::WithParamInterface<BadCall> {};

TEST_P(WindowCommandErrors, GetAClearErrorAndChangeNothing) {
  open_granted_page();
  if (HasFatalFailure()) return;
  EXPECT_EQ(settle(GetParam().key, json::parse(GetParam().args)), GetParam().answer);
  // After a rejected call, the window must still be visible and not on top, and the program must
  // still be running: the bad call changed nothing.
  EXPECT_EQ(value("plugin:window|is_visible"), json(true));
  EXPECT_EQ(value("plugin:window|is_always_on_top"), json(false));
  EXPECT_TRUE(program->running());
}

// The point cases fail on x before y is looked at. 1e300 is a valid JSON number but lies far
// outside any pixel range.
INSTANTIATE_TEST_SUITE_P(
    Calls, WindowCommandErrors,
    ::testing::Values(
        BadCall{"UnknownLabel", "plugin:window|minimize", R"({"label": "other"})",
                "rejected: label: there is no window \"other\""},
        BadCall{"LabelNotAText", "plugin:window|title", R"({"label": 5})",
                "rejected: label: expected a text"},
        BadCall{"MissingFlag", "plugin:window|set_always_on_top", "{}",
                "rejected: alwaysOnTop: expected true or false"},
        BadCall{"FlagNotABoolean", "plugin:window|set_always_on_top", R"({"alwaysOnTop": "yes"})",
                "rejected: alwaysOnTop: expected true or false"},
        BadCall{"PointNotNumbers", "plugin:window|monitor_from_point", R"({"x": "1", "y": 2})",
                "rejected: x: expected a number"},
        BadCall{"PointOutOfRange", "plugin:window|monitor_from_point", R"({"x": 1e300, "y": 2})",
                "rejected: x: out of range"},
        BadCall{"DragWithNoButtonHeld", "plugin:window|start_dragging", "{}",
                "rejected: the primary button is not held"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(WindowCommands, PageOfAnOriginThatIsNotGrantedIsRefused) {
  // 127.0.0.1 stays in the window (a trusted host) but has no grants.
  app = std::make_unique<HttpFixture>(
      std::map<std::string, HttpFixture::Page>{{"/app.html", {"text/html", "<title>x</title>"}}});
  // Without a fixed port the server takes any free one. Port 0 means it could not start.
  ASSERT_NE(app->port(), 0);
  start({"--url", app->origin() + "/app.html"});
  if (HasFatalFailure()) return;
  // close is among the refused commands, so the running check below also shows that a refused
  // close does nothing.
  for (const char* key : {"plugin:window|close", "plugin:window|is_visible",
                          "plugin:window|start_dragging", "plugin:app|version",
                          "plugin:webview|get_all_webviews"}) {
    EXPECT_EQ(settle(key), std::string("rejected: Command ") + key + " not allowed by ACL");
  }
  EXPECT_TRUE(program->running());
}

TEST_F(WindowCommands, CloseEndsTheProgramWithZeroAndThePageDataStays) {
  open_granted_page();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program->eval("localStorage.setItem('kept', 'yes'); return true"));
  // The window goes with the page in it, so the page's own promise may never be seen.
  // The program may end before it has answered the evaluation that closes its window.
  (void)program->eval("window.__bridge.invoke('plugin:window|close'); return true");
  // Exit status 0 within 30 seconds is what counts as a clean close.
  EXPECT_EQ(program->wait_exit(30s), 0);
  // The old ShellProgram is released before start() builds a new one in the same home, so the
  // localStorage written above must still be there.
  program.reset();
  start({"--url", granted_page});
  if (HasFatalFailure()) return;
  EXPECT_EQ(program->eval("return localStorage.getItem('kept')"), json("yes"));
}

// The start page marks its body as a drag region and its content as none.
class DragRegions : public WindowCommands {
 protected:
  void SetUp() override {
    WindowCommands::SetUp();
    if (HasFatalFailure()) return;
    // No --url, so the program shows its built-in start page.
    start();
    if (HasFatalFailure()) return;
    // Openbox places the window; move it clear of the screen's edges, whose resistance would
    // hold it back.
    x_run({"xdotool", "windowmove", program->xid_text(), "200", "100"});
    // The move is only asserted once xwininfo reports it, because the window manager applies it
    // asynchronously.
    ASSERT_TRUE(wait_for([&] { return window_origin(program->xid()) == Origin{200, 100}; }));
  }

  // Presses at (x, y) in the window, drags until the window follows (or dx, dy without it),
  // and releases at (x + dx, y + dy) from where the press was on the screen.
  void drag(int x, int y, int dx, int dy, bool window_follows) {
    // Assumes xwininfo can still read the window. The later targets are screen coordinates derived
    // from this origin.
    const auto start_origin = *window_origin(program->xid());
    // Coordinates given with --window are relative to the window, so (x, y) is a point inside the
    // page. Button 1 then goes down there.
    x_run({"xdotool", "mousemove", "--window", program->xid_text(), std::to_string(x),
           std::to_string(y), "mousedown", "1"});
    // For example, origin (200, 100), a press at (60, 60) and a drag of (150, 90) give a target of
    // (410, 250).
    const int to_x = start_origin.x + x + dx;
    const int to_y = start_origin.y + y + dy;
    if (window_follows) {
      // Small steps until the window manager has taken the move over.
      EXPECT_TRUE(wait_for([&] {
        // Each poll nudges the pointer 2 right and 1 down until the window starts following. The
        // later absolute move makes these nudges irrelevant to where the window ends up.
        x_run({"xdotool", "mousemove_relative", "--", "2", "1"});
        return window_origin(program->xid()) != start_origin;
      }));
      x_run({"xdotool", "mousemove", std::to_string(to_x), std::to_string(to_y)});
      EXPECT_TRUE(wait_for([&] {
        // The window keeps the pointer's offset inside it, so it should land exactly dx and dy
        // from where it started.
        return window_origin(program->xid()) == Origin{start_origin.x + dx, start_origin.y + dy};
      })) << testing::PrintToString(*window_origin(program->xid()));
    } else {
      // Ten steps using integer division. With dx = 150 the pointer passes 15, 30, …, 150, so the
      // last step reaches the full distance without waiting for the window.
      for (int step = 1; step <= 10; ++step) {
        x_run({"xdotool", "mousemove", std::to_string(start_origin.x + x + dx * step / 10),
               std::to_string(start_origin.y + y + dy * step / 10)});
      }
    }
    // The button is released in both branches, so a failed drag never leaves it held for the next
    // action.
    x_run({"xdotool", "mouseup", "1"});
  }
};

TEST_F(DragRegions, DraggingTheBodyMovesTheWindowByTheDistanceDragged) {
  drag(60, 60, 150, 90, true);
  // 200 + 150 = 350 and 100 + 90 = 190.
  EXPECT_EQ(window_origin(program->xid()), (Origin{350, 190}));
}

TEST_F(DragRegions, DraggingTheRetryButtonLeavesTheWindowAndTheButtonStillWorks) {
  // The offline view, as its timer shows it.
  ASSERT_TRUE(program->eval("document.getElementById('loading-view').style.display = 'none';"
                            "document.getElementById('offline-view').style.display = 'block';"
                            "return true"));
  // The centre of the retry button in page coordinates, rounded to whole pixels. The web view sits
  // at (0, 0) in the window, so these double as window coordinates for xdotool.
  const auto box = program->eval(
      "const r = document.getElementById('retry-btn').getBoundingClientRect();"
      "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]");
  ASSERT_TRUE(box && box->is_array());
  const int bx = (*box)[0].get<int>();
  const int by = (*box)[1].get<int>();
  drag(bx, by, 150, 90, false);
  // A drag that starts on the button must not move the window.
  EXPECT_EQ(window_origin(program->xid()), (Origin{200, 100}));
  x_run({"xdotool", "mousemove", "--window", program->xid_text(), std::to_string(bx),
         std::to_string(by), "click", "1"});
  // The click must still reach the button: its handler swaps the offline view back to the loading
  // view.
  EXPECT_TRUE(wait_for([&] {
    return program->eval("return getComputedStyle(document.getElementById('loading-view'))"
                         ".display") == json("block");
  }));
}

TEST_F(DragRegions, DoubleClickOnTheBodyTogglesMaximise) {
  // Two clicks 80 ms apart at (60, 60), a point on the body, which the start page marks as a drag
  // region.
  x_run({"xdotool", "mousemove", "--window", program->xid_text(), "60", "60", "click",
         "--repeat", "2", "--delay", "80", "1"});
  EXPECT_TRUE(wait_for([&] { return in_state("_NET_WM_STATE_MAXIMIZED_VERT"); }));
  // Elsewhere, so these two clicks are a double-click of their own and not clicks 3 and 4.
  x_run({"xdotool", "mousemove", "--window", program->xid_text(), "400", "300", "click",
         "--repeat", "2", "--delay", "80", "1"});
  EXPECT_TRUE(wait_for([&] { return !in_state("_NET_WM_STATE_MAXIMIZED_VERT"); }));
}

TEST_F(DragRegions, TextOutsideADragRegionStaysSelectable) {
  // A page that marks nothing gets nothing: a drag over its text selects it.
  ASSERT_TRUE(program->eval(
      "document.head.querySelectorAll('style').forEach((s) => s.remove());"
      "document.body.innerHTML = '<p id=t style=\"font-size: 40px; margin: 0\">select me please</p>';"
      "return true"));
  // A horizontal drag along the text. The window must stay where it is and the text must become
  // selected.
  drag(5, 20, 300, 0, false);
  EXPECT_EQ(window_origin(program->xid()), (Origin{200, 100}));
  EXPECT_TRUE(wait_for([&] {
    const auto selected = program->eval("return String(getSelection())");
    return selected && selected->is_string() && !selected->get<std::string>().empty();
  }));
}

}  // namespace
}  // namespace tolmi::e2e
