// How the window shell asks the plugins' navigation hooks, in the test harness (the real shell
// on GTK with two recording plugins: "guard" refuses paths under /blocked, "second" allows
// everything; both log what they are asked).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/http_fixture.hpp"
#include "e2e/shell_fixture.hpp"

namespace tolmi::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string start_url = "zirel://localhost/index.html";

class NavigationHooks : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    site = std::make_unique<HttpFixture>(std::map<std::string, HttpFixture::Page>{
        {"/allowed.html", {"text/html", "<!doctype html><title>allowed</title>"}},
        {"/blocked/page.html", {"text/html", "<!doctype html><title>blocked</title>"}},
        {"/frame.html",
         {"text/html", "<!doctype html><script>parent.postMessage('framed', '*')</script>"}}});
    ASSERT_NE(site->port(), 0);
    log_path = home() / "hooks.log";
    program = std::make_unique<ShellProgram>(
        TOLMI_HARNESS, home(), std::vector<std::string>{},
        std::map<std::string, std::string>{{"TOLMI_HARNESS_LOG", log_path.string()}});
    ASSERT_TRUE(program->wait_ready()) << program->output();
  }
  void TearDown() override {
    program.reset();
    site.reset();
    DesktopTest::TearDown();
  }

  [[nodiscard]] std::vector<std::string> asked() const {
    std::ifstream file(log_path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  [[nodiscard]] bool was_asked(const std::string& line) const {
    const auto lines = asked();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  void go(const std::string& address) const {
    ASSERT_TRUE(program->eval("location.href = " + json(address).dump() + "; return true"));
  }

  std::unique_ptr<HttpFixture> site;
  std::filesystem::path log_path;
  std::unique_ptr<ShellProgram> program;
};

TEST_F(NavigationHooks, HookAnsweringFalseCancelsAndThePageStays) {
  ASSERT_TRUE(program->eval("window.marker = 'kept'; return true"));
  const auto blocked = site->origin() + "/blocked/page.html";
  go(blocked);
  ASSERT_TRUE(wait_for([&] { return program->saw_load("failed", blocked); }));
  EXPECT_TRUE(was_asked("guard " + blocked));
  EXPECT_EQ(program->url(), start_url);
  EXPECT_EQ(program->eval("return window.marker"), json("kept"));
  // Asked in order until the first false: the second plugin never heard of it.
  EXPECT_FALSE(was_asked("second " + blocked));
}

TEST_F(NavigationHooks, HooksThatAllAnswerTrueLetTheNavigationThrough) {
  const auto allowed = site->origin() + "/allowed.html";
  go(allowed);
  ASSERT_TRUE(wait_for([&] { return program->url() == allowed; }))
      << program->probe().request({{"op", "loads"}}).dump() << " " << asked().size();
  EXPECT_EQ(program->eval("return document.title"), json("allowed"));
  EXPECT_TRUE(was_asked("guard " + allowed));
  EXPECT_TRUE(was_asked("second " + allowed));
}

TEST_F(NavigationHooks, TargetThatDoesNotParseProceedsUnasked) {
  // The engine takes this address as it stands; the shell's URL parser does not.
  ASSERT_TRUE(program->probe().value({{"op", "load_uri"}, {"uri", "http://a b/"}}));
  // A navigation that does parse, after it: once it has been asked about, so was any before.
  const auto allowed = site->origin() + "/allowed.html";
  ASSERT_TRUE(program->probe().value({{"op", "navigate"}, {"url", allowed}}));
  ASSERT_TRUE(wait_for([&] { return was_asked("guard " + allowed); }));
  for (const auto& line : asked()) EXPECT_EQ(line.find("a b"), std::string::npos) << line;
}

TEST_F(NavigationHooks, SubframeNavigationsDoNotReachTheHooks) {
  ASSERT_TRUE(program->eval(
      "window.frameSaid = []; addEventListener('message', (e) => frameSaid.push(e.data));"
      "const f = document.createElement('iframe'); f.src = " +
      json(site->origin() + "/frame.html").dump() + "; document.body.appendChild(f); return true"));
  ASSERT_TRUE(
      wait_for([&] { return program->eval("return frameSaid") == json::array({"framed"}); }));
  for (const auto& line : asked()) EXPECT_EQ(line.find("frame.html"), std::string::npos) << line;
  EXPECT_EQ(program->url(), start_url);
}

}  // namespace
}  // namespace tolmi::e2e
