// The program's desktop integration on its own Xvfb desktop: second launches and deep links,
// the global hot key pressed with xdotool, the system opener with a recording default handler,
// and restart. Looked at through the test probe and as a user would.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/shell_fixture.hpp"

// Last: Xlib's macros (None, Status, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tolmi::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string program_path = TOLMI_EXECUTABLE;

class DesktopIntegration : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    install_recording_browser();
  }
  void TearDown() override {
    program.reset();
    DesktopTest::TearDown();
  }

  void start(std::vector<std::string> args = {}) {
    program = std::make_unique<ShellProgram>(program_path, home(), std::move(args));
    ASSERT_TRUE(program->wait_ready()) << program->output();
  }

  // A later launch of the program in the same session as the running one.
  int launch(std::vector<std::string> args) {
    auto env = DesktopSession::get()->environment();
    env["HOME"] = home().string();
    env["XDG_RUNTIME_DIR"] = (home() / "runtime").string();
    env["XDG_DATA_HOME"] = (home() / "data").string();
    args.insert(args.begin(), program_path);
    return run_to_end(args, env, 15s).status;
  }

  // The default handler of web, mail and phone addresses writes each address it gets to a file.
  void install_recording_browser() {
    const auto applications = home() / "data" / "applications";
    fs::create_directories(applications);
    fs::create_directories(home() / "config");
    const auto script = home() / "record-open.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string()
                          << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(applications / "tolmi-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
           "x-scheme-handler/mailto;x-scheme-handler/tel;\nNoDisplay=true\n";
    std::ofstream(home() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=tolmi-recorder.desktop\n"
           "x-scheme-handler/https=tolmi-recorder.desktop\n"
           "x-scheme-handler/mailto=tolmi-recorder.desktop\n"
           "x-scheme-handler/tel=tolmi-recorder.desktop\n";
  }
  [[nodiscard]] fs::path opened_file() const { return home() / "opened.txt"; }
  [[nodiscard]] std::vector<std::string> opened() const {
    std::ifstream file(opened_file());
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  std::string settle(const std::string& call) const { return program->probe().settle(call); }
  void listen_in_page() const { EXPECT_TRUE(program->probe().listen("deep-link://new-url")); }
  [[nodiscard]] json page_links() const { return program->probe().heard(); }

  std::optional<bool> window_query(const std::string& name) const {
    auto value = program->probe().value({{"op", "window"}, {"name", name}});
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
  }

  std::unique_ptr<ShellProgram> program;
};

TEST_F(DesktopIntegration, SecondLaunchWithOneLinkReachesThePageAndExitsZero) {
  start();
  listen_in_page();
  EXPECT_EQ(launch({"tolmi://open/item?id=7"}), 0);
  EXPECT_TRUE(wait_for([&] {
    return page_links() == json::array({json::array({"tolmi://open/item?id=7"})});
  })) << page_links().dump();
  EXPECT_TRUE(program->running());
}

TEST_F(DesktopIntegration, SecondLaunchWithTwoArgumentsEmitsNothing) {
  start();
  listen_in_page();
  EXPECT_EQ(launch({"tolmi://first", "extra"}), 0);
  EXPECT_EQ(launch({"https://a.example/"}), 0);
  // Hand-overs are handled in turn, so once this one is heard the others were handled too.
  EXPECT_EQ(launch({"tolmi://marker"}), 0);
  ASSERT_TRUE(wait_for([&] { return !page_links().empty(); })) << page_links().dump();
  EXPECT_EQ(page_links(), json::array({json::array({"tolmi://marker"})}));
}

TEST_F(DesktopIntegration, FirstLaunchsOwnLinkIsTheCurrentLink) {
  start({"tolmi://launched/1"});
  EXPECT_EQ(settle("window.__bridge.invoke('plugin:deep-link|get_current')"),
            R"(resolved: ["tolmi://launched/1"])");
}

TEST_F(DesktopIntegration, HotKeyHeldDownHidesTheWindowAndTheNextPressShowsIt) {
  start();
  ASSERT_TRUE(program->probe().value({{"op", "window"}, {"name", "set_focus"}}));
  ASSERT_TRUE(wait_for([&] { return window_query("is_focused") == true; }));
  x_run({"xdotool", "keydown", "ctrl+shift+space"});
  // Held past the server's auto-repeat delay: repeats would hide and show it again.
  x_run({"xdotool", "sleep", "1.5", "keyup", "space", "keyup", "shift", "keyup", "ctrl"});
  ASSERT_TRUE(wait_for([&] { return window_query("is_visible") == false; }));
  // The release changed nothing, and the next press brings the window back.
  x_run({"xdotool", "key", "ctrl+shift+space"});
  EXPECT_TRUE(wait_for([&] { return window_query("is_visible") == true; }));
}

TEST_F(DesktopIntegration, HotKeyTakenByAnotherClientStillLetsStartUpComplete) {
  const auto display = DesktopSession::get()->display();
  Display* other = XOpenDisplay(display.c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_space), ControlMask | ShiftMask,
           DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  start();
  ASSERT_TRUE(program->probe().value({{"op", "window"}, {"name", "set_focus"}}));
  ASSERT_TRUE(wait_for([&] { return window_query("is_focused") == true; }));
  x_run({"xdotool", "key", "ctrl+shift+space"});
  // A grabbed key goes to one client only: the press reached the other one.
  const bool other_got_it = wait_for([&] {
    while (XPending(other) > 0) {
      XEvent event;
      XNextEvent(other, &event);
      if (event.type == KeyPress) return true;
    }
    return false;
  });
  EXPECT_TRUE(other_got_it);
  EXPECT_EQ(window_query("is_visible"), true);
  XCloseDisplay(other);
}

TEST_F(DesktopIntegration, BlankTargetLinkGoesToTheDefaultHandler) {
  start();
  const auto clicked = program->eval(
      "const a = document.createElement('a'); a.href = 'https://a.example/page?x=1';"
      "a.target = '_blank'; a.textContent = 'out'; document.body.appendChild(a); a.click();"
      "return true;");
  ASSERT_TRUE(clicked);
  EXPECT_TRUE(wait_for([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://a.example/page?x=1"}));
  EXPECT_EQ(program->url(), "zirel://localhost/index.html");
}

TEST_F(DesktopIntegration, OpenUrlRefusesJavascriptAndFileUrls) {
  start();
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd"}) {
    const auto answer = settle(
        std::string("window.__bridge.invoke('plugin:opener|open_url', {url: '") + url + "'})");
    EXPECT_EQ(answer.rfind("rejected: ", 0), 0u) << answer;
    EXPECT_NE(answer.find("scope"), std::string::npos) << answer;
  }
  EXPECT_EQ(settle("window.__bridge.invoke('plugin:opener|open_url', {url: 'mailto:a@b.example'})"),
            "resolved: null");
  ASSERT_TRUE(wait_for([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), (std::vector<std::string>{"mailto:a@b.example"}));
}

TEST_F(DesktopIntegration, RestartComesBackAsExactlyOneNewInstance) {
  start();
  // The same process, running the program anew: a fresh page with the shell's bridge.
  ASSERT_TRUE(program->restart_from_page(30s)) << program->output();
  listen_in_page();
  EXPECT_EQ(launch({"tolmi://after-restart"}), 0);
  EXPECT_TRUE(wait_for([&] {
    return page_links() == json::array({json::array({"tolmi://after-restart"})});
  })) << page_links().dump();
}

}  // namespace
}  // namespace tolmi::e2e
