/*
 * Tests the opener plugin in three layers. First, check_url_scope matches parsed URLs against
 * lists of {"url": glob} entries, with separate allowed and denied lists. Second, the open_url and
 * reveal_item_in_dir commands are called through a PluginApp fixture whose headless backend
 * records every address it is asked to open. Third, the plugin's optional page script and
 * open_externally, which skips the scope, are checked. A command reaches the backend only after
 * its arguments are read and, for open_url, after the scope check, so every refused call must
 * leave backend.opened empty.
 */
#include "plugins/opener.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugin_fixture.hpp"
#include "plugins/plugins.hpp"

namespace fs = std::filesystem;

namespace tolmi::plugins {
namespace {

// Wraps each glob in an object with a "url" key, the shape the scope check reads; any other shape
// grants nothing, as the deny test shows.
std::vector<nlohmann::json> scope(std::initializer_list<const char*> globs) {
  std::vector<nlohmann::json> values;
  for (const char* glob : globs) values.push_back({{"url", glob}});
  return values;
}

// The allowed list the commands fixture passes with each open_url call, covering four schemes and
// nothing else.
const auto default_urls = scope({"mailto:*", "tel:*", "http://*", "https://*"});

struct ScopeCase {
  std::string url;
  bool allowed;
};

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << testing::case_name(c.url); }

class OpenerScope : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(OpenerScope, AllowsOnlyTheDefaultUrlSchemes) {
  const auto& c = GetParam();
  auto target = url::parse(c.url);
  ASSERT_TRUE(target) << c.url;
  EXPECT_EQ(static_cast<bool>(check_url_scope(target.value(), default_urls, {})), c.allowed)
      << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenerScope,
    ::testing::Values(ScopeCase{"https://a.example/x?y#z", true},
                      ScopeCase{"HTTP://A.example", true},
                      ScopeCase{"mailto:someone@a.example", true}, ScopeCase{"tel:+4912345", true},
                      ScopeCase{"javascript:alert(1)", false},
                      ScopeCase{"file:///etc/passwd", false}, ScopeCase{"data:text/html,hi", false},
                      ScopeCase{"ftp://a.example/", false}, ScopeCase{"tolmi://open", false},
                      ScopeCase{"httpx://a.example/", false},
                      ScopeCase{"http:/a.example", true}));  // parses to http://a.example/

// A match in the denied list refuses even when the allowed list matches. An empty allowed list
// refuses everything. A bare string entry, or an entry whose url is a number, allows nothing.
TEST(OpenerScope, DeniedValuesWinAndAnEmptyScopeRefusesAll) {
  auto target = url::parse("https://bad.example/");
  ASSERT_TRUE(target);
  EXPECT_FALSE(check_url_scope(target.value(), default_urls, scope({"https://bad.example/*"})));
  EXPECT_FALSE(check_url_scope(target.value(), {}, {}));
  EXPECT_FALSE(check_url_scope(target.value(),
                               {nlohmann::json("https://*"), nlohmann::json{{"url", 3}}}, {}));
}

class OpenerCommands : public ::testing::Test {
 protected:
  // Passes default_urls as the invocation's allowed scope; reveal passes no scope at all, so
  // reveal must work without one.
  Result<nlohmann::json> open_url(nlohmann::json args) {
    shell::Invocation invocation;
    invocation.args = std::move(args);
    invocation.allowed_scope = default_urls;
    return testing::call(*fx.app, plugin, "open_url", invocation);
  }
  Result<nlohmann::json> reveal(nlohmann::json args) {
    shell::Invocation invocation;
    invocation.args = std::move(args);
    return testing::call(*fx.app, plugin, "reveal_item_in_dir", invocation);
  }

  // opener(true) includes the link-click page script; the command handlers are the same either
  // way.
  shell::Plugin plugin = opener(true);
  testing::PluginApp fx{{plugin}};
};

TEST_F(OpenerCommands, OpenUrlHandsTheSerialisedUrlToTheDefaultHandler) {
  auto reply = open_url({{"url", "HTTPS://A.example/page"}});
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_TRUE(reply->is_null());
  EXPECT_EQ(fx.backend.opened, (std::vector<std::string>{"https://a.example/page"}));
}

// Both texts parse as URLs but fall outside the scope; the error has to name the scope, and
// nothing is opened.
TEST_F(OpenerCommands, OpenUrlRefusesWhatTheScopeDoesNotAllow) {
  for (const char* text : {"javascript:alert(1)", "file:///etc/passwd"}) {
    auto reply = open_url({{"url", text}});
    ASSERT_FALSE(reply) << text;
    EXPECT_NE(reply.error().message.find("scope"), std::string::npos) << reply.error().message;
  }
  EXPECT_TRUE(fx.backend.opened.empty());
}

// Rejects a missing url, a url that is not a string, and a string that does not parse.
TEST_F(OpenerCommands, OpenUrlRejectsBadArguments) {
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"url", 5}},
                           nlohmann::json{{"url", "not a url"}}}) {
    EXPECT_FALSE(open_url(args)) << args.dump();
  }
  EXPECT_TRUE(fx.backend.opened.empty());
}

// Marking "open" as failing in the headless backend makes its error come back to the caller word
// for word.
TEST_F(OpenerCommands, OpenUrlReportsTheDefaultHandlersFailure) {
  fx.backend.failing.insert("open");
  auto reply = open_url({{"url", "https://a.example/"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "open failed");
}

TEST_F(OpenerCommands, RevealShowsTheFolderThatHoldsAnExistingItem) {
  // The folder name contains a space and a '%' so that the file URL shows percent encoding: a
  // space becomes %20 and '%' becomes %25.
  const fs::path folder = fs::temp_directory_path() / "tolmi opener 100%";
  fs::create_directories(folder);
  std::ofstream(folder / "file.txt") << "x";
  auto file = reveal({{"path", (folder / "file.txt").string()}});
  // A trailing slash still names the folder itself, so its parent, the temp folder, is opened.
  auto dir = reveal({{"path", folder.string() + "/"}});
  // The folder is removed before anything is asserted, so a failing assertion leaves nothing
  // behind.
  fs::remove_all(folder);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(dir) << dir.error().message;
  const auto expected = "file://" + fs::temp_directory_path().string();
  EXPECT_EQ(fx.backend.opened,
            (std::vector<std::string>{expected + "/tolmi%20opener%20100%25", expected}));
}

// A path that does not exist, an empty path and a missing path argument are all refused, and
// nothing is opened.
TEST_F(OpenerCommands, RevealFailsForAMissingPath) {
  for (const auto& args : {nlohmann::json{{"path", "/no/such/item"}}, nlohmann::json{{"path", ""}},
                           nlohmann::json::object()}) {
    EXPECT_FALSE(reveal(args)) << args.dump();
  }
  EXPECT_TRUE(fx.backend.opened.empty());
}

// The script has to call the opener's open_url command through the plugin prefix; without the flag
// there is no script at all.
TEST(OpenerPlugin, CarriesTheLinkClickScriptOnlyWhenAsked) {
  const auto with = opener(true);
  ASSERT_EQ(with.page_scripts.size(), 1u);
  EXPECT_NE(with.page_scripts[0].find("plugin:opener|open_url"), std::string::npos);
  EXPECT_TRUE(opener(false).page_scripts.empty());
}

// A file URL, which the default scope would refuse, is opened because open_externally applies no
// scope.
TEST(OpenerPlugin, OpenExternallyNeedsNoScope) {
  testing::PluginApp fx({opener(false)});
  ASSERT_TRUE(open_externally(*fx.app, "file:///tmp/x"));
  EXPECT_EQ(fx.backend.opened, (std::vector<std::string>{"file:///tmp/x"}));
}

}  // namespace
}  // namespace tolmi::plugins
