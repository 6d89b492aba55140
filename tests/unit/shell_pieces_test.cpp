// Pure pieces of the window shell: MIME types of served assets, the navigation decision, the
// new-window hand-off and the end of the loop with the last window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backends/headless/headless_backend.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"
#include "shell/mime_types.hpp"
#include "shell/navigation.hpp"

namespace tolmi::shell {
namespace {

struct MimeCase {
  const char* path;
  const char* type;
};

class MimeType : public ::testing::TestWithParam<MimeCase> {};

// The extension is matched without regard to case and taken only from the last path segment.
// "/dir.html/file" has none, nor does a name whose only dot leads it. Unknown or missing
// extensions give application/octet-stream.
TEST_P(MimeType, FollowsTheExtension) {
  EXPECT_EQ(mime_type_for_path(GetParam().path), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MimeType,
    ::testing::Values(MimeCase{"/index.html", "text/html"},
                      MimeCase{"/a/b/app.JS", "text/javascript"},
                      MimeCase{"/m.mjs", "text/javascript"}, MimeCase{"/s.css", "text/css"},
                      MimeCase{"/i.svg", "image/svg+xml"}, MimeCase{"/i.png", "image/png"},
                      MimeCase{"/f.woff2", "font/woff2"}, MimeCase{"/w.wasm", "application/wasm"},
                      MimeCase{"/d.json", "application/json"},
                      MimeCase{"/favicon.ico", "image/vnd.microsoft.icon"},
                      MimeCase{"/README", "application/octet-stream"},
                      MimeCase{"/.hidden", "application/octet-stream"},
                      MimeCase{"/dir.html/file", "application/octet-stream"},
                      MimeCase{"/x.unknown", "application/octet-stream"},
                      MimeCase{"", "application/octet-stream"}));

// The real record on the headless backend, with two plugins whose hooks log what they see.
class Shell : public ::testing::Test {
 protected:
  // Two plugins log each target they are asked about, prefixed with their name. "first" refuses
  // only the path "/no", while "second" always allows. The backend log is cleared after the
  // windows are made, so each test sees only its own backend calls.
  void SetUp() override {
    auto record = record::build_application_record(record::embedded_assets());
    ASSERT_TRUE(record) << record.error().message;
    std::vector<Plugin> plugins;
    plugins.push_back(define_plugin("first", [this](ShellWindow&, const url::Url& target) {
      asked.push_back("first " + target.href());
      return target.pathname() != "/no";
    }));
    plugins.push_back(define_plugin("second", [this](ShellWindow&, const url::Url& target) {
      asked.push_back("second " + target.href());
      return true;
    }));
    app = std::make_unique<App>(std::move(record.value()), backend, std::move(plugins),
                                std::vector<WindowEventListener>{});
    ASSERT_TRUE(app->create_windows());
    backend.log.clear();
  }

  headless::HeadlessBackend backend;
  std::unique_ptr<App> app;
  std::vector<std::string> asked;
};

// Hooks are asked in plugin order with the parsed, lowercased href. After "first" refuses,
// "second" is not asked and the navigation is refused.
TEST_F(Shell, HooksAreAskedInOrderUntilTheFirstFalse) {
  auto& main = *backend.window("main");
  EXPECT_TRUE(decide_navigation(*app, main, "HTTP://A.example/yes"));
  EXPECT_FALSE(decide_navigation(*app, main, "http://a.example/no"));
  EXPECT_EQ(asked,
            (std::vector<std::string>{"first http://a.example/yes", "second http://a.example/yes",
                                      "first http://a.example/no"}));
}

// A target that does not parse as an address is allowed without asking any hook.
TEST_F(Shell, TargetThatDoesNotParseProceedsUnasked) {
  for (const char* target : {"http://a b/", "", "no scheme", "http://[::1/"}) {
    EXPECT_TRUE(decide_navigation(*app, *backend.window("main"), target)) << target;
  }
  EXPECT_TRUE(asked.empty());
}

// A window built directly, though labelled "main", is not one the app holds. It is allowed
// unasked, so the check does not go by label alone.
TEST_F(Shell, WindowNotRegisteredYetProceedsUnasked) {
  headless::HeadlessWindow stranger(backend, *app, "main", "zirel://localhost/index.html");
  EXPECT_TRUE(decide_navigation(*app, stranger, "http://a.example/no"));
  EXPECT_TRUE(asked.empty());
}

// Only http, https, mailto and tel addresses are handed off, as their normalized href, with the
// scheme and host lowercased and a space encoded as %20. Every other scheme, the app's own schemes
// and unparseable text give no result.
TEST_F(Shell, NewWindowGoesToTheDesktopOnlyWithinTheOpenersScope) {
  EXPECT_EQ(new_window_handoff(*app, "HTTPS://Example.org/a b"), "https://example.org/a%20b");
  EXPECT_EQ(new_window_handoff(*app, "http://localhost:3000/x"), "http://localhost:3000/x");
  EXPECT_EQ(new_window_handoff(*app, "mailto:someone@example.org"), "mailto:someone@example.org");
  EXPECT_EQ(new_window_handoff(*app, "tel:+10000"), "tel:+10000");
  for (const char* dropped :
       {"ftp://example.org/", "file:///etc/passwd", "javascript:alert(1)", "about:blank",
        "tolmi://open", "zirel://localhost/index.html", "not a url"}) {
    EXPECT_FALSE(new_window_handoff(*app, dropped)) << dropped;
  }
}

// Removing an unknown label makes no backend call. Removing the last window ends the loop with
// status 0 and removes the window from the app.
TEST_F(Shell, ClosingTheLastWindowEndsTheLoopWithStatusZero) {
  app->remove_window("elsewhere");
  EXPECT_TRUE(backend.log.empty());
  app->remove_window("main");
  EXPECT_EQ(backend.log, std::vector<std::string>{"quit 0"});
  EXPECT_EQ(app->find_window("main"), nullptr);
}

}  // namespace
}  // namespace tolmi::shell
