/*
 * Tests the deep-link plugin from three sides. deep_link_from_arguments must pick a link out of a
 * command line. parse_open_url_payload must read the new-URL event's text. The plugin's forwarding
 * path must carry a link from an argument list to open-URL listeners, to page scripts, to
 * current_deep_link and to the get_current command. The DeepLinkHandler fixture records each
 * listener call in heard, so tests can compare the exact sequence of calls. The setup tests check
 * that the plugin's own launch arguments are taken when it starts, and that forwarding without the
 * plugin does nothing.
 */
#include "plugins/deep_link.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "plugin_fixture.hpp"
#include "plugins/plugins.hpp"

namespace tolmi::plugins {
namespace {

using Args = std::vector<std::string>;
const std::vector<std::string> tolmi_scheme = {"tolmi"};
// Element 0 of every argument list. That slot is the program path and is never read as a link,
// even when it parses as one (see the last ArgumentCase).
const std::string exe = "/usr/bin/tolmi";

// One argument list and the link expected from it. nullopt means the list must yield no link.
struct ArgumentCase {
  Args args;
  std::optional<std::string> link;  // as the URL parser serialises it
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
  // Brackets around each argument keep an empty argument visible in the case name: {exe, ""}
  // prints as [/usr/bin/tolmi][].
  std::string joined;
  for (const auto& arg : c.args) joined += "[" + arg + "]";
  *os << testing::case_name(joined);
}

class ArgumentRule : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentRule, TakesExactlyOneLinkOfTheScheme) {
  const auto& c = GetParam();
  const auto link = deep_link_from_arguments(c.args, tolmi_scheme);
  // Presence is compared first, so the href check runs only when both sides hold a link.
  ASSERT_EQ(link.has_value(), c.link.has_value());
  if (link) {
    EXPECT_EQ(link->href(), *c.link);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentRule,
    ::testing::Values(ArgumentCase{{}, std::nullopt}, ArgumentCase{{exe}, std::nullopt},
                      ArgumentCase{{exe, "tolmi://open/item?id=7"}, "tolmi://open/item?id=7"},
                      ArgumentCase{{exe, "TOLMI://Open"}, "tolmi://Open"},
                      ArgumentCase{{exe, "tolmi:x"}, "tolmi:x"},
                      ArgumentCase{{exe, "tolmi://a", "tolmi://b"}, std::nullopt},
                      ArgumentCase{{exe, "tolmi://a", "--url"}, std::nullopt},
                      ArgumentCase{{exe, "--url", "tolmi://a"}, std::nullopt},
                      ArgumentCase{{exe, "https://a.example/"}, std::nullopt},
                      ArgumentCase{{exe, "tolmix://a"}, std::nullopt},
                      ArgumentCase{{exe, "tolmi"}, std::nullopt},
                      ArgumentCase{{exe, ""}, std::nullopt},
                      // The program path is never the link.
                      ArgumentCase{{"tolmi://a"}, std::nullopt}));

// A payload text and the hrefs expected from it. nullopt means parsing must fail.
struct PayloadCase {
  std::string payload;
  std::optional<std::vector<std::string>> urls;
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << testing::case_name(c.payload); }

class OpenUrlPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(OpenUrlPayload, ParsesOnlyAnArrayOfUrlTexts) {
  const auto& c = GetParam();
  const auto parsed = parse_open_url_payload(c.payload);
  ASSERT_EQ(parsed.has_value(), c.urls.has_value()) << c.payload;
  if (!parsed) return;
  std::vector<std::string> hrefs;
  for (const auto& u : parsed.value()) hrefs.push_back(u.href());
  EXPECT_EQ(hrefs, *c.urls);
}

using Urls = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenUrlPayload,
    ::testing::Values(
        PayloadCase{R"(["tolmi://a"])", Urls{"tolmi://a"}},
        PayloadCase{" \t\r\n[\"tolmi://a\"] \n", Urls{"tolmi://a"}}, PayloadCase{"[]", Urls{}},
        PayloadCase{" [ ] ", Urls{}},
        PayloadCase{R"(["tolmi://a", "HTTPS://B.example"])",
                    Urls{"tolmi://a", "https://b.example/"}},
        PayloadCase{R"(["tolmi://a"] x)", std::nullopt},
        PayloadCase{R"(["tolmi://a"][])", std::nullopt},
        PayloadCase{R"(["tolmi://a"],)", std::nullopt},
        PayloadCase{R"(["tolmi://a")", std::nullopt}, PayloadCase{R"("tolmi://a")", std::nullopt},
        PayloadCase{R"({"url": "tolmi://a"})", std::nullopt},
        PayloadCase{R"(["not a url"])", std::nullopt},
        PayloadCase{R"(["tolmi://a", 1])", std::nullopt}, PayloadCase{R"([null])", std::nullopt},
        PayloadCase{R"([["tolmi://a"]])", std::nullopt}, PayloadCase{"", std::nullopt},
        PayloadCase{"null", std::nullopt}, PayloadCase{"[\"tolmi://\xff\"]", std::nullopt},
        PayloadCase{std::string(100000, '['), std::nullopt}));

class DeepLinkHandler : public ::testing::Test {
 protected:
  // Each listener call becomes one entry of heard, so a test can tell one call with two links from
  // two calls with one.
  void listen() {
    add_open_url_listener(*fx.app, [this](const std::vector<url::Url>& urls) {
      std::vector<std::string> hrefs;
      for (const auto& u : urls) hrefs.push_back(u.href());
      heard.push_back(hrefs);
    });
  }

  // Declared before fx because members are built in declaration order and fx is built from plugin.
  // The options hold only the program path, so no link is set at start.
  shell::Plugin plugin = deep_link(DeepLinkOptions{Args{exe}});
  testing::PluginApp fx{{plugin}, true};
  std::vector<std::vector<std::string>> heard;
};

TEST_F(DeepLinkHandler, ForwardsOneLinkToListenersAndPages) {
  listen();
  auto& main = *fx.backend.window("main");
  // Registers the main page for new_url_event so the forward also reaches that page as a script.
  fx.app->page_listeners().add("main", main.page_id(), std::string(new_url_event), {}, 1);
  forward_deep_link_arguments(*fx.app, {exe, "tolmi://open/7"});
  EXPECT_EQ(heard, (std::vector<std::vector<std::string>>{{"tolmi://open/7"}}));
  ASSERT_EQ(main.scripts.size(), 1u);
  // The page must receive the links as a JSON array inside its script.
  EXPECT_NE(main.scripts[0].find(R"(["tolmi://open/7"])"), std::string::npos) << main.scripts[0];
  ASSERT_TRUE(current_deep_link(*fx.app));
  EXPECT_EQ(current_deep_link(*fx.app)->href(), "tolmi://open/7");
}

TEST_F(DeepLinkHandler, OtherArgumentListsEmitNothingAndKeepTheLink) {
  listen();
  forward_deep_link_arguments(*fx.app, {exe, "tolmi://first"});
  // Drops the record of the first link so only the lists below are checked.
  heard.clear();
  for (const Args& args :
       {Args{exe}, Args{exe, "tolmi://a", "x"}, Args{exe, "https://a.example/"}}) {
    forward_deep_link_arguments(*fx.app, args);
  }
  EXPECT_TRUE(heard.empty());
  // The earlier link survives lists that hold no single valid link.
  EXPECT_EQ(current_deep_link(*fx.app)->href(), "tolmi://first");
}

TEST_F(DeepLinkHandler, ListenerMayReadTheCurrentLinkWhileTheEventIsOut) {
  std::optional<std::string> seen;
  add_open_url_listener(
      *fx.app, [&](const std::vector<url::Url>&) { seen = current_deep_link(*fx.app)->href(); });
  forward_deep_link_arguments(*fx.app, {exe, "tolmi://b"});
  EXPECT_EQ(seen, "tolmi://b");
}

TEST_F(DeepLinkHandler, ListenerIgnoresPayloadsThatDoNotParse) {
  listen();
  (void)fx.app->emit_page_event(new_url_event, R"(["tolmi://a"] trailing)");
  (void)fx.app->emit_page_event(new_url_event, R"([42])");
  (void)fx.app->emit_page_event(new_url_event, "[]");
  EXPECT_EQ(heard, (std::vector<std::vector<std::string>>{{}}));
}

TEST_F(DeepLinkHandler, GetCurrentAnswersNullThenTheLink) {
  // Before any link, get_current answers JSON null rather than an empty array.
  auto before = testing::call(*fx.app, plugin, "get_current", {});
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->is_null());
  forward_deep_link_arguments(*fx.app, {exe, "tolmi://c"});
  auto after = testing::call(*fx.app, plugin, "get_current", {});
  ASSERT_TRUE(after);
  // After a forward it answers a one-element array of hrefs.
  EXPECT_EQ(*after, nlohmann::json::array({"tolmi://c"}));
}

TEST(DeepLinkSetUp, TakesTheFirstLaunchsOwnLinkWithoutAnyListener) {
  // These options carry a link, and setting up the plugin alone must store it.
  auto plugin = deep_link(DeepLinkOptions{Args{exe, "tolmi://launch"}});
  testing::PluginApp fx({plugin});
  ASSERT_TRUE(fx.set_up);
  ASSERT_TRUE(current_deep_link(*fx.app));
  EXPECT_EQ(current_deep_link(*fx.app)->href(), "tolmi://launch");
}

TEST(DeepLinkSetUp, ForwardingWithoutThePluginDoesNothing) {
  testing::PluginApp fx({});
  // With no deep-link plugin installed, the call must do nothing and no link appears.
  forward_deep_link_arguments(*fx.app, {exe, "tolmi://a"});
  EXPECT_FALSE(current_deep_link(*fx.app));
}

}  // namespace
}  // namespace tolmi::plugins
