// The navigation policy decides before the window's request leaves: an address that goes to the
// default handler gets no request from the window, whatever starts the navigation, and each
// redirect hop is decided before it is followed. A top-level load that fails with no page left
// to keep shows an error view instead of a blank window.
#include <gtest/gtest.h>

#include <chrono>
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

const std::string no_page = "<!doctype html><title>other</title>";

class BeforeRequest : public DesktopTest {
 protected:
  // The recording browser is built on the test's home directory, so it must come after the base
  // setup and is skipped once that setup has failed fatally.
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    browser = std::make_unique<RecordingBrowser>(home());
  }
  // Destroys the shell program before the two servers it may still be loading from, and runs the
  // base teardown last, the reverse of the order the tests build them in.
  void TearDown() override {
    program.reset();
    app.reset();
    other.reset();
    DesktopTest::TearDown();
  }

  // The other site: a host that no rule trusts.
  void serve_other(std::map<std::string, HttpFixture::Page> pages) {
    other = std::make_unique<HttpFixture>(std::move(pages));
    // An ASSERT here only returns from this helper, which is why every caller checks
    // HasFatalFailure right after calling it.
    ASSERT_NE(other->port(), 0);
    ASSERT_TRUE(mapped_loopback_reaches(other->port())) << "IPv4-mapped IPv6 loopback unusable";
  }
  // The origin as a page writes it into its markup; the tests put this form into pages and
  // scripts.
  [[nodiscard]] std::string other_written() const {
    return std::string("http://") + mapped_loopback_written + ":" + std::to_string(other->port());
  }
  // The same origin as it reads after URL parsing, which is the form the default handler receives,
  // so every expectation on handed addresses uses this one.
  [[nodiscard]] std::string other_parsed() const {
    return std::string("http://") + mapped_loopback_parsed + ":" + std::to_string(other->port());
  }
  // The application is served on localhost, the trusted host, while the other site uses the mapped
  // loopback address.
  [[nodiscard]] std::string app_origin() const {
    return "http://localhost:" + std::to_string(app->port());
  }

  // The web application's page, on a trusted host, open in the window.
  void open_app(std::map<std::string, HttpFixture::Page> pages) {
    // Starts the shell on the application's page, waits until it is ready and checks it landed
    // there. It then sets window.marker, so expect_page_kept can tell that the same document
    // survived and was not replaced or reloaded.
    app = std::make_unique<HttpFixture>(std::move(pages));
    ASSERT_NE(app->port(), 0);
    page = app_origin() + "/app.html";
    program = std::make_unique<ShellProgram>(TOLMI_EXECUTABLE, home(),
                                             std::vector<std::string>{"--url", page});
    ASSERT_TRUE(program->wait_ready()) << start_report(*program);
    ASSERT_EQ(program->url(), page);
    ASSERT_TRUE(program->eval("window.marker = 'kept'; return true"));
  }

  // Waits until at least one address has been handed over, then requires exactly one that matches,
  // so a second hand-off or a different address fails.
  [[nodiscard]] bool opened(const std::string& address) const {
    return wait_for([&] { return !browser->opened().empty(); }) &&
           browser->opened() == std::vector<std::string>{address};
  }
  // Clicks at 640,400 in window coordinates; the pages stretch their link or button over the whole
  // viewport with the cover style, so the click lands on it whatever the layout.
  void click_middle() const {
    x_run({"xdotool", "mousemove", "--window", program->xid_text(), "640", "400", "click", "1"});
  }
  void expect_page_kept() const {
    // A reload of the same address would pass this URL check but reset window.marker, so both
    // checks are needed.
    EXPECT_EQ(program->url(), page);
    EXPECT_EQ(program->eval("return window.marker"), json("kept"));
  }

  // Created in SetUp for every test; app, other and program are created only by the tests that
  // need them, and page is set by open_app.
  std::unique_ptr<RecordingBrowser> browser;
  std::unique_ptr<HttpFixture> app;
  std::unique_ptr<HttpFixture> other;
  std::unique_ptr<ShellProgram> program;
  std::string page;
};

// How a user on a trusted page sends the window to the other site: a click in the middle of
// the window.
struct Start {
  const char* name;
  // The page's body; {other} is the other site's origin as the page writes it.
  const char* body;
  const char* handed;  // path and query the default handler receives
};
// Lets gtest print a row by its name instead of its raw bytes.
void PrintTo(const Start& row, std::ostream* out) { *out << row.name; }

// Inline style that makes the link or button fill the viewport, so click_middle hits it.
const char* const cover = "position: fixed; inset: 0; width: 100%; height: 100%; display: block";

class PageStartedNavigation : public BeforeRequest, public ::testing::WithParamInterface<Start> {};

TEST_P(PageStartedNavigation, SendsNoRequestToTheOtherSite) {
  serve_other({{"/target", {"text/html", no_page}}});
  if (HasFatalFailure()) return;
  std::string body = GetParam().body;
  // The search resumes at the position of the replacement. The inserted text has no placeholder in
  // it, so the loop ends; 7 is the length of both "{other}" and "{cover}".
  for (auto at = body.find("{other}"); at != std::string::npos; at = body.find("{other}", at)) {
    body.replace(at, 7, other_written());
  }
  for (auto at = body.find("{cover}"); at != std::string::npos; at = body.find("{cover}", at)) {
    body.replace(at, 7, cover);
  }
  open_app({{"/app.html", {"text/html", "<!doctype html><title>app</title>" + body}}});
  if (HasFatalFailure()) return;
  click_middle();
  // For the POST row the hidden field is not part of the handed address; the handler gets only the
  // form's action path, "/target".
  EXPECT_TRUE(opened(other_parsed() + GetParam().handed))
      << testing::PrintToString(browser->opened());
  // An empty request log on the other site shows the decision was made before any request went
  // out.
  EXPECT_EQ(other->requested(), std::vector<std::string>{});
  expect_page_kept();
}

// The name generator turns each row's name into the test name, for example
// PageStartedNavigation/LinkClick.
INSTANTIATE_TEST_SUITE_P(
    Ways, PageStartedNavigation,
    ::testing::Values(
        Start{"LinkClick", "<a href='{other}/target?via=link' style='{cover}'>go</a>",
              "/target?via=link"},
        Start{"GetForm",
              "<form action='{other}/target' method='get'><input type='hidden' name='q' "
              "value='x'><button style='{cover}'>send</button></form>",
              "/target?q=x"},
        Start{"PostForm",
              "<form action='{other}/target' method='post'><input type='hidden' name='secret' "
              "value='s3'><button style='{cover}'>send</button></form>",
              "/target"}),
    [](const auto& test) { return std::string(test.param.name); });

// A trusted page's scripts send the window to the other site.
struct Script {
  const char* name;
  // Each body takes its address from document.body.dataset.to rather than carrying it in the
  // script text.
  const char* body;  // reads the address from the page's body
};
void PrintTo(const Script& row, std::ostream* out) { *out << row.name; }

class ScriptedNavigation : public BeforeRequest, public ::testing::WithParamInterface<Script> {};

TEST_P(ScriptedNavigation, SendsNoRequestToTheOtherSite) {
  serve_other({{"/target", {"text/html", no_page}}});
  if (HasFatalFailure()) return;
  open_app({{"/app.html", {"text/html", "<!doctype html><title>app</title><body></body>"}}});
  if (HasFatalFailure()) return;
  const auto target = other_written() + "/target?via=script";
  // json(target).dump() yields a quoted, escaped string literal, so the address reaches the script
  // intact.
  ASSERT_TRUE(program->eval("document.body.dataset.to = " + json(target).dump() + "; " +
                            GetParam().body + "; return true"));
  EXPECT_TRUE(opened(other_parsed() + "/target?via=script"))
      << testing::PrintToString(browser->opened());
  EXPECT_EQ(other->requested(), std::vector<std::string>{});
  expect_page_kept();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptedNavigation,
    ::testing::Values(Script{"LocationAssignment", "location.href = document.body.dataset.to"},
                      Script{"LocationReplace", "location.replace(document.body.dataset.to)"},
                      Script{"MetaRefresh",
                             "const m = document.createElement('meta'); m.httpEquiv = 'refresh';"
                             "m.content = '0;url=' + document.body.dataset.to;"
                             "document.head.appendChild(m)"}),
    [](const auto& test) { return std::string(test.param.name); });

// Because the first hop already goes to another site, its address is handed over before any
// request: neither the hop nor the trusted landing page is fetched.
TEST_F(BeforeRequest, RedirectFromTheOtherSiteToATrustedPageHandsOverTheFirstAddress) {
  // The trusted landing page is the application's own; the hop never gets the request.
  open_app({{"/app.html", {"text/html", "<!doctype html><title>app</title>"}},
            {"/landed", {"text/html", "<!doctype html><title>landed</title>"}}});
  if (HasFatalFailure()) return;
  // Served as a redirect with an empty body, pointing at the application's /landed page.
  serve_other({{"/hop", {"text/html", "", app_origin() + "/landed"}}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program->eval("location.href = " + json(other_written() + "/hop").dump() +
                            "; return true"));
  EXPECT_TRUE(opened(other_parsed() + "/hop")) << testing::PrintToString(browser->opened());
  EXPECT_EQ(other->requested(), std::vector<std::string>{});
  expect_page_kept();
  // The application must never be asked for /landed, since the redirect that leads there is never
  // followed.
  for (const auto& path : app->requested()) EXPECT_NE(path, "/landed");
}

// The trusted hop is fetched, and its redirect is decided before it is followed, so the handler
// gets the landing address with its query while the other site is never asked.
TEST_F(BeforeRequest, RedirectFromATrustedPageToTheOtherSiteHandsOverTheHop) {
  serve_other({{"/landed", {"text/html", no_page}}});
  if (HasFatalFailure()) return;
  open_app({{"/app.html", {"text/html", "<!doctype html><title>app</title>"}},
            {"/hop", {"text/html", "", other_written() + "/landed?from=hop"}}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program->eval("location.href = '/hop'; return true"));
  EXPECT_TRUE(opened(other_parsed() + "/landed?from=hop"))
      << testing::PrintToString(browser->opened());
  EXPECT_EQ(other->requested(), std::vector<std::string>{});
  // The hop does appear in the application's log, which shows the decision was made at the
  // redirect and not at the first navigation.
  EXPECT_TRUE(wait_for([&] {
    const auto asked = app->requested();
    return std::find(asked.begin(), asked.end(), "/hop") != asked.end();
  }));
  expect_page_kept();
}

TEST_F(BeforeRequest, SiteThatNeverAnswersIsHandedOverWithoutWaitingForIt) {
  serve_other({{"/slow", {"text/html", "", "", 302, true}}});
  if (HasFatalFailure()) return;
  open_app({{"/app.html",
             {"text/html", "<!doctype html><title>app</title><a href='" + other_written() +
                               "/slow' style='" + cover + "'>slow</a>"}}});
  if (HasFatalFailure()) return;
  // Timed from just before the click, so the figure covers the whole hand-off.
  const auto clicked = std::chrono::steady_clock::now();
  click_middle();
  EXPECT_TRUE(opened(other_parsed() + "/slow")) << testing::PrintToString(browser->opened());
  // The figure for the record; the proof is that the site was never asked at all.
  RecordProperty("handed_over_after_ms",
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - clicked)
                                    .count()));
  EXPECT_EQ(other->requested(), std::vector<std::string>{});
  expect_page_kept();
}

// Subframe loads are not handed over: the frame is fetched from the other site, while the handler
// gets nothing and the top-level address is unchanged.
TEST_F(BeforeRequest, FrameFromTheOtherSiteLoadsInsideThePage) {
  serve_other({{"/frame.html",
                {"text/html", "<!doctype html><script>parent.postMessage('framed', '*')</script>"}}});
  if (HasFatalFailure()) return;
  open_app({{"/app.html", {"text/html", "<!doctype html><title>app</title>"}}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program->eval(
      "window.frameSaid = []; addEventListener('message', (e) => frameSaid.push(e.data));"
      "const f = document.createElement('iframe'); f.src = " +
      json(other_written() + "/frame.html").dump() +
      "; document.body.appendChild(f); return true"));
  // The frame's postMessage arrives only after its script has run, which proves the frame really
  // loaded.
  ASSERT_TRUE(
      wait_for([&] { return program->eval("return frameSaid") == json::array({"framed"}); }));
  EXPECT_EQ(other->requested(), std::vector<std::string>{"/frame.html"});
  EXPECT_EQ(browser->opened(), std::vector<std::string>{});
  EXPECT_EQ(program->url(), page);
}

// about:blank goes to the handler, and the window ends up back on the application's page with its
// title restored.
TEST_F(BeforeRequest, AboutBlankIsHandedOverAndThePageComesBack) {
  open_app({{"/app.html", {"text/html", "<!doctype html><title>app</title><p>app</p>"}}});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(program->eval("location.href = 'about:blank'; return true"));
  EXPECT_TRUE(opened("about:blank")) << testing::PrintToString(browser->opened());
  EXPECT_TRUE(wait_for([&] {
    return program->url() == page && program->eval("return document.title") == json("app");
  })) << program->url();
}

TEST_F(BeforeRequest, UnreachableStartAddressShowsTheErrorViewAndRetryLoadsIt) {
  // A port that was free a moment ago: nothing answers there until the test serves it.
  std::uint16_t port = 0;
  {
    HttpFixture probe({});
    port = probe.port();
  }
  ASSERT_NE(port, 0);
  const auto address = "http://127.0.0.1:" + std::to_string(port) + "/app?x=<b>";
  // The parsed form percent-encodes < and >, and the error view shows the address in this form.
  const auto parsed = "http://127.0.0.1:" + std::to_string(port) + "/app?x=%3Cb%3E";
  program = std::make_unique<ShellProgram>(TOLMI_EXECUTABLE, home(),
                                           std::vector<std::string>{"--url", address});
  ASSERT_TRUE(program->wait_ready()) << start_report(*program);
  ASSERT_TRUE(wait_for([&] {
    return program->eval("const a = document.getElementById('failed-address');"
                         "return a ? a.textContent : null") == json(parsed);
  })) << program->url();
  EXPECT_EQ(program->eval("return getComputedStyle(document.getElementById('retry-btn')).display"),
            json("inline-flex"));
  // No b element exists, so the address was shown as text and not inserted as markup.
  EXPECT_EQ(program->eval("return document.querySelector('b')"), json(nullptr));

  // A failed retry keeps the error view.
  const auto click_retry = [&] {
    // Finds the center of the retry button and clicks there with xdotool, so the retry is a real
    // click; the ASSERT inside returns only from the lambda.
    const auto box = program->eval(
        "const r = document.getElementById('retry-btn').getBoundingClientRect();"
        "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]");
    ASSERT_TRUE(box && box->is_array());
    x_run({"xdotool", "mousemove", "--window", program->xid_text(),
           std::to_string((*box)[0].get<int>()), std::to_string((*box)[1].get<int>()), "click",
           "1"});
  };
  // Once the retry has run, the missing marker shows a new document was loaded, and the retry
  // button present again shows it is still the error view.
  ASSERT_TRUE(program->eval("window.before = true; return true"));
  click_retry();
  ASSERT_TRUE(wait_for([&] {
    return program->eval("return !window.before && !!document.getElementById('retry-btn')") ==
           json(true);
  }));

  HttpFixture site({{"/app", {"text/html", "<!doctype html><title>served</title>"}}}, port);
  // Fails if the server could not get the same port back, since the retry goes to the original
  // address.
  ASSERT_EQ(site.port(), port);
  click_retry();
  EXPECT_TRUE(wait_for([&] { return program->eval("return document.title") == json("served"); }))
      << program->url();
  // After a successful retry the window reports the address in its parsed, percent-encoded form.
  EXPECT_EQ(program->url(), parsed);
}

}  // namespace
}  // namespace tolmi::e2e
