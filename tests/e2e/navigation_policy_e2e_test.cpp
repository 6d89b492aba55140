// Where "link-router" sends the real program's top-level navigations: addresses it does not keep
// in the window reach the user's default handler (a recording desktop entry) as the URL parser
// serialises them, and the window keeps its page.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/desktop_tools.hpp"
#include "e2e/http_fixture.hpp"
#include "e2e/shell_fixture.hpp"

namespace tolmi::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The address of the program's own start page; the public-start and offline tests expect the
// window to end on it rather than on the address that was sent away.
const std::string start_url = "zirel://localhost/index.html";

// The text with every "{name}" in it replaced by its value.
std::string with_values(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const auto token = "{" + name + "}";
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

// Each test gets a recording default handler in its home and a second site reached through the
// IPv4-mapped IPv6 loopback. Each test builds the application site and the program itself, because
// the application page depends on the second site's port.
class NavigationPolicy : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A fatal failure in the desktop setup leaves nothing to build on, so the rest of the setup is
    // skipped.
    if (HasFatalFailure()) return;
    // This is made before any test starts the program, so openings are recorded from the first
    // navigation on.
    browser = std::make_unique<RecordingBrowser>(home());
    // Another site, reached through an address that names no trusted host.
    other = std::make_unique<HttpFixture>(std::map<std::string, HttpFixture::Page>{
        {"/page.html", {"text/html", "<!doctype html><title>other</title>"}}});
    // A port of 0 means the fixture could not serve.
    ASSERT_NE(other->port(), 0);
    ASSERT_TRUE(mapped_loopback_reaches(other->port())) << "IPv4-mapped IPv6 loopback unusable";
  }
  // The program goes first, so it stops while the sites it may still be loading are up.
  void TearDown() override {
    program.reset();
    app.reset();
    other.reset();
    DesktopTest::TearDown();
  }

  // An ASSERT here only leaves this helper. The failure is still recorded, and the start report
  // explains it.
  void start(std::vector<std::string> args = {}) {
    program = std::make_unique<ShellProgram>(TOLMI_EXECUTABLE, home(), std::move(args));
    ASSERT_TRUE(program->wait_ready()) << start_report(*program);
  }
  // This is the lower-case host with the application site's port. It needs app to be set first.
  [[nodiscard]] std::string app_host() const { return "localhost:" + std::to_string(app->port()); }
  // This is the other site's host as a page or the stored setting writes it. The default handler
  // receives it in the parser's serialised form, other_host_parsed, so expectations use that form.
  [[nodiscard]] std::string other_host() const {
    return mapped_loopback_written + (":" + std::to_string(other->port()));
  }
  [[nodiscard]] std::string other_host_parsed() const {
    return mapped_loopback_parsed + (":" + std::to_string(other->port()));
  }
  // This waits until something has been opened, then asks for exactly one opening equal to
  // address. A second opening or a different one makes it false.
  [[nodiscard]] bool opened(const std::string& address) const {
    return wait_for([&] { return !browser->opened().empty(); }) &&
           browser->opened() == std::vector<std::string>{address};
  }

  std::unique_ptr<RecordingBrowser> browser;
  std::unique_ptr<HttpFixture> app;
  std::unique_ptr<HttpFixture> other;
  std::unique_ptr<ShellProgram> program;
};

// This is one row of the link table; {other}, {refused} and {app} are filled in by with_values.
struct Link {
  const char* name;
  const char* href;      // as the page writes it
  const char* expected;  // what the default handler receives
};
// gtest shows the row by its name instead of dumping its bytes.
void PrintTo(const Link& row, std::ostream* out) { *out << row.name; }

class LinkInAPage : public NavigationPolicy, public ::testing::WithParamInterface<Link> {};

TEST_P(LinkInAPage, GoesToTheDefaultHandlerAndTheWindowKeepsItsPage) {
  // 127.0.0.2 on the other site's port: nothing listens there, so the load fails unanswered.
  const auto port = std::to_string(other->port());
  const auto href =
      with_values(GetParam().href, {{"other", other_host()}, {"refused", "127.2:" + port}});
  // The web application's page: one link over the whole window, clicked as a user does.
  app = std::make_unique<HttpFixture>(std::map<std::string, HttpFixture::Page>{
      {"/app.html",
       {"text/html", "<!doctype html><title>app</title><a href='" + href +
                         "' style='position: fixed; inset: 0; display: block'>elsewhere</a>"}}});
  ASSERT_NE(app->port(), 0);
  const auto page = "http://" + app_host() + "/app.html";
  // start records a fatal failure if the program is not ready, and the next assertion then fails
  // on the page address.
  start({"--url", page});
  ASSERT_EQ(program->url(), page);
  // The marker lives only in this document's script globals. Finding it later proves the window
  // neither reloaded nor left the page.
  ASSERT_TRUE(program->eval("window.marker = 'kept'; return true"));
  // The link is fixed over the whole window, so a click at 640,400 lands on it.
  x_run({"xdotool", "mousemove", "--window", program->xid_text(), "640", "400", "click", "1"});
  EXPECT_TRUE(opened(with_values(
      GetParam().expected,
      {{"app", app_host()}, {"other", other_host_parsed()}, {"refused", "127.0.0.2:" + port}})))
      << testing::PrintToString(browser->opened());
  EXPECT_EQ(program->url(), page);
  EXPECT_EQ(program->eval("return window.marker"), json("kept"));
}

// The third row resolves a relative path against the application page, so even the same host's
// public path goes to the handler.
INSTANTIATE_TEST_SUITE_P(Targets, LinkInAPage,
                         ::testing::Values(Link{"SiteThatAnswers",
                                                "HTTP://{other}/x/../page.html?q=1#top",
                                                "http://{other}/page.html?q=1#top"},
                                           Link{"SiteThatRefuses", "http://{refused}/a/./b?x=%41",
                                                "http://{refused}/a/b?x=%41"},
                                           Link{"PublicPathOfTheSameHost", "/pricing?plan=team",
                                                "http://{app}/pricing?plan=team"}),
                         [](const auto& test) { return std::string(test.param.name); });

// The hooks decide before the request: a one-time link to a refused site is never used up.
TEST_F(NavigationPolicy, RefusedSiteGetsNoRequestFromTheWindow) {
  app = std::make_unique<HttpFixture>(std::map<std::string, HttpFixture::Page>{
      {"/app.html", {"text/html", "<!doctype html><title>app</title>"}}});
  ASSERT_NE(app->port(), 0);
  start({"--url", "http://" + app_host() + "/app.html"});
  // A one-time token: any request the window made would show in the other site's record.
  const auto target = "http://" + other_host_parsed() + "/page.html?token=once";
  // json(...).dump() quotes the address as a script string literal.
  ASSERT_TRUE(program->eval("location.href = " + json(target).dump() + "; return true"));
  ASSERT_TRUE(opened(target)) << testing::PrintToString(browser->opened());
  // The other site saw no request at all, so the decision came before any load began.
  EXPECT_EQ(other->requested(), std::vector<std::string>{});
}

struct PublicStart {
  const char* name;
  const char* written;   // after "--url"
  const char* expected;  // what the default handler receives
};
void PrintTo(const PublicStart& row, std::ostream* out) { *out << row.name; }

class PublicStartAddress : public NavigationPolicy,
                           public ::testing::WithParamInterface<PublicStart> {};

TEST_P(PublicStartAddress, GoesToTheDefaultHandlerAndTheStartPageStays) {
  app = std::make_unique<HttpFixture>(std::map<std::string, HttpFixture::Page>{
      {"/pricing/team", {"text/html", "<!doctype html><title>pricing</title>"}}});
  ASSERT_NE(app->port(), 0);
  const auto port = std::to_string(app->port());
  // The host is written "LocalHost" but is expected as "localhost". The parser lowers the host,
  // while the mailto row, which has no host, passes through unchanged.
  start({"--url", with_values(GetParam().written, {{"app", "LocalHost:" + port}})});
  EXPECT_TRUE(opened(with_values(GetParam().expected, {{"app", "localhost:" + port}})))
      << testing::PrintToString(browser->opened());
  // The window stays on its start page, and the loading view's element shows it is the start
  // document.
  EXPECT_EQ(program->url(), start_url);
  EXPECT_EQ(program->eval("return document.getElementById('loading-view') !== null"), json(true));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, PublicStartAddress,
    ::testing::Values(PublicStart{"PublicPath", "HTTP://{app}/pricing/team?seats=5#annual",
                                  "http://{app}/pricing/team?seats=5#annual"},
                      PublicStart{"NoHostAndAnUntrustedScheme", "mailto:Team@Tolmi.Example",
                                  "mailto:Team@Tolmi.Example"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(NavigationPolicy, StoredServerAddressOnAnUntrustedHostEndsInTheOfflineViewAt8s) {
  start();
  // The scheme is upper case and the path is "/Workspace". The handler gets the scheme lowered but
  // the path's case kept.
  const auto stored = "HTTP://" + other_host() + "/Workspace?from=desktop";
  // window.before marks the old document; it is gone after the reload.
  ASSERT_TRUE(program->eval("localStorage.setItem('tolmi_server_url', " + json(stored).dump() +
                            "); window.before = true; location.reload(); return true"));
  // The start page anew, reading the stored address; seen from its first moments on.
  ASSERT_TRUE(wait_for([&] {
    // This is true only on the reloaded start page while its offline view is still hidden. On the
    // first such look, it installs one observer and sets shownAt to -1 as a sign of that. The
    // observer stamps performance.now(), which is measured from the new document's start, when the
    // view is first displayed.
    return program->eval(R"(
        const offline = document.getElementById('offline-view');
        if (window.before || !offline) return false;
        if (!window.shownAt) {
          window.shownAt = -1;
          new MutationObserver(() => {
            if (getComputedStyle(offline).display !== 'none' && window.shownAt < 0)
              window.shownAt = performance.now();
          }).observe(offline, { attributes: true });
        }
        return getComputedStyle(offline).display === 'none';)") == json(true);
  }));
  EXPECT_TRUE(opened("http://" + other_host_parsed() + "/Workspace?from=desktop"))
      << testing::PrintToString(browser->opened());
  ASSERT_TRUE(
      wait_for([&] { return program->eval("return window.shownAt > 0") == json(true); }, 20s));
  const auto shown_at = program->eval("return window.shownAt");
  ASSERT_TRUE(shown_at && shown_at->is_number());
  // The offline view may not appear before 8 s after the page began.
  EXPECT_GE(shown_at->get<double>(), 8000.0);
  // Late timers under load are expected; a timer started again (at 8 s or later) is not.
  EXPECT_LT(shown_at->get<double>(), 16000.0);
  EXPECT_EQ(program->eval("return getComputedStyle(document.getElementById('loading-view'))"
                          ".display"),
            json("none"));
  EXPECT_EQ(program->url(), start_url);
}

}  // namespace
}  // namespace tolmi::e2e
