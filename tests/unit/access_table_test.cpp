/*
 * Checks the command access table built from the compiled-in access data: which command keys it
 * grants, how each key's resolved commands split into a local, a dev-server and a product context
 * for the window "main", and how check_command_access answers for page origins, window labels and
 * web-view labels. The AccessTable fixture builds that table once per suite, and each TEST_F only
 * reads it through check and expect_refused. The plain TEST cases build small tables of their own,
 * with grant() or FixtureData, to reach denials, web-view patterns, checked application commands
 * and bad data. The last cases wrap the table in GuardedAccessTable, also from several threads.
 */
#include "record/access_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/granted_commands.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "generated/access_data.hpp"
#include "record/application_record.hpp"

namespace tolmi::record {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::literals;

const std::string kDomain = TOLMI_PRODUCT_DOMAIN;
// The two remote patterns each granted command carries after its local context, in this order;
// kProductPattern gives no port, so an explicit port 443 is expected to match it.
const std::string kDevPattern = "http://localhost:3000/*";
const std::string kProductPattern = "https://" + kDomain + "/*";

using tolmi::testing::granted_command_keys;
using Group = tolmi::testing::GrantedGroup;

// Keys whose capability is resolved twice, so they hold six resolved commands instead of three.
const std::set<std::string>& kDoubled = tolmi::testing::doubled_command_keys();

std::vector<std::string> granted_keys() { return granted_command_keys(); }

// A URL that does not parse records a failed expectation and falls back to a default Url, so the
// origin lists still build.
PageOrigin remote(const std::string& text) {
  auto parsed = url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return RemotePage{parsed ? *parsed : url::Url{}};
}

// Text for failure messages: the URL of a remote page, or "local" for a local one.
std::string describe(const PageOrigin& origin) {
  if (const auto* page = std::get_if<RemotePage>(&origin)) return page->url.href();
  return "local";
}

class AccessTable : public ::testing::Test {
 protected:
  // Built once for the whole suite because no test changes it; a failed build stops the setup with
  // the build's error message.
  static void SetUpTestSuite() {
    auto built = build_command_access_table();
    ASSERT_TRUE(built) << built.error().message;
    table_ = new CommandAccessTable(std::move(*built));
  }
  static void TearDownTestSuite() {
    delete table_;
    table_ = nullptr;
  }

  // Window and web-view labels default to "main", the one window label the compiled-in grants
  // name.
  static Result<CommandAccess> check(std::string_view key, const PageOrigin& origin,
                                     std::string_view window = "main",
                                     std::string_view webview = "main") {
    return check_command_access(*table_, key, window, webview, origin);
  }

  // A refusal must carry exactly the ACL message naming the key, not just any error.
  static void expect_refused(std::string_view key, const PageOrigin& origin,
                             std::string_view window = "main") {
    const auto answer = check(key, origin, window);
    ASSERT_FALSE(answer) << key << " from " << describe(origin) << " in " << window;
    EXPECT_EQ(answer.error().message, "Command " + std::string(key) + " not allowed by ACL");
  }

  // Origins every granted key must accept: the local page and URLs inside the dev-server or
  // product pattern, including a missing path, an empty query and fragment, and an explicit port
  // 443 on the product domain.
  static std::vector<PageOrigin> allowed_origins() {
    return {LocalPage{},
            remote("http://localhost:3000/"),
            remote("http://localhost:3000"),
            remote("http://localhost:3000/deep/path/page.html?query=1&b=2#fragment"),
            remote("http://localhost:3000/?#"),
            remote("https://" + kDomain + "/"),
            remote("https://" + kDomain + "/app/sign-in?next=%2Fhome#top"),
            remote("https://" + kDomain + ":443/app")};
  }

  // Each origin differs from an allowed one in a single part: port, host written as an IP address,
  // scheme, subdomain, non-default port, a suffix or prefix glued to the domain, or a scheme no
  // pattern names.
  static std::vector<PageOrigin> refused_origins() {
    return {remote("http://localhost:3001/"),
            remote("http://127.0.0.1:3000/"),
            remote("https://localhost:3000/"),
            remote("http://" + kDomain + "/"),
            remote("https://app." + kDomain + "/"),
            remote("https://" + kDomain + ":8443/"),
            remote("https://" + kDomain + ".evil.example/"),
            remote("https://x" + kDomain + "/"),
            remote("https://other.example/"),
            remote("zirel://localhost/index.html"),
            remote("file:///index.html")};
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite.
  static CommandAccessTable* table_;
};

CommandAccessTable* AccessTable::table_ = nullptr;

TEST_F(AccessTable, HoldsExactlyTheGrantedKeysInByteOrder) {
  // allowed_commands iterates in key order, so equality with granted_keys() checks both the set of
  // keys and their byte order.
  std::vector<std::string> keys;
  for (const auto& entry : table_->allowed_commands) keys.push_back(entry.first);
  EXPECT_EQ(keys, granted_keys());
  ASSERT_EQ(keys.size(), 116u);
  // Positions the Parts name, counted from 1.
  EXPECT_EQ(keys[8], "plugin:deep-link|get_current");
  EXPECT_EQ(keys[40], "plugin:opener|open_url");
  EXPECT_EQ(keys[57], "plugin:process|restart");
  EXPECT_EQ(keys[71], "plugin:updater|check");
}

// Each run of a capability adds three resolved commands in a fixed order, picked here by i % 3:
// local, dev-server pattern, product pattern, each for window "main" with no web-view pattern and
// no scope id. For a doubled key, index 4 gives position 1, the dev-server pattern of the second
// run.
TEST_F(AccessTable, EveryKeyHoldsTheCapabilityRunOnceOrTwice) {
  std::size_t total = 0;
  for (const auto& [key, commands] : table_->allowed_commands) {
    SCOPED_TRACE(key);
    const std::size_t runs = kDoubled.contains(key) ? 2 : 1;
    ASSERT_EQ(commands.size(), 3 * runs);
    total += commands.size();
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const ResolvedCommand& command = commands[i];
      const std::size_t position = i % 3;
      if (position == 0) {
        EXPECT_TRUE(std::holds_alternative<LocalContext>(command.context));
      } else {
        const auto* context = std::get_if<RemoteContext>(&command.context);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->text, position == 1 ? kDevPattern : kProductPattern);
      }
      ASSERT_EQ(command.window_patterns.size(), 1u);
      EXPECT_EQ(command.window_patterns[0].pattern(), "main");
      EXPECT_TRUE(command.webview_patterns.empty());
      EXPECT_FALSE(command.scope_id.has_value());
    }
  }
  // 116 keys times 3 is 348, so 366 means 18 more commands, three for each of six doubled keys.
  EXPECT_EQ(total, 366u);
  EXPECT_TRUE(table_->denied_commands.empty());
  EXPECT_TRUE(table_->command_scopes.empty());
  EXPECT_FALSE(table_->check_application_commands);
}

// The pattern texts give only scheme, host, port and path; search and hash are expected to default
// to "*", and the product pattern's port stays empty.
TEST_F(AccessTable, RemoteContextsHoldCompiledPatternsWithTheDefaults) {
  const auto& commands = table_->allowed_commands.at("plugin:window|close");
  const auto& dev = std::get<RemoteContext>(commands[1].context).pattern;
  EXPECT_EQ(dev.protocol(), "http");
  EXPECT_EQ(dev.hostname(), "localhost");
  EXPECT_EQ(dev.port(), "3000");
  EXPECT_EQ(dev.pathname(), "/*");
  EXPECT_EQ(dev.search(), "*");
  EXPECT_EQ(dev.hash(), "*");
  const auto& product = std::get<RemoteContext>(commands[2].context).pattern;
  EXPECT_EQ(product.protocol(), "https");
  EXPECT_EQ(product.hostname(), kDomain);
  EXPECT_EQ(product.port(), "");
}

TEST_F(AccessTable, EveryGrantedKeyIsAllowedFromEachContextInMain) {
  for (const std::string& key : granted_keys()) {
    for (const PageOrigin& origin : allowed_origins()) {
      const auto answer = check(key, origin);
      ASSERT_TRUE(answer) << key << " from " << describe(origin);
      EXPECT_EQ(answer->handler, CommandHandler::plugin);
      // One match per run: the one context that fits the page.
      EXPECT_EQ(answer->matched.size(), kDoubled.contains(key) ? 2u : 1u) << key;
      // Whether a matched command is local must follow the origin: a local page matches only local
      // contexts, a remote page only remote ones.
      for (const ResolvedCommand* command : answer->matched) {
        EXPECT_EQ(std::holds_alternative<LocalContext>(command->context),
                  std::holds_alternative<LocalPage>(origin));
      }
    }
  }
}

TEST_F(AccessTable, EveryGrantedKeyIsRefusedJustOutsideThePatterns) {
  // Each granted key against each origin just outside its patterns must get the ACL refusal.
  for (const std::string& key : granted_keys()) {
    for (const PageOrigin& origin : refused_origins()) expect_refused(key, origin);
  }
}

TEST_F(AccessTable, GrantedKeysAreRefusedForAnyOtherWindow) {
  // Window labels are compared exactly: changed case, prefixes, padding, the empty label, a glob
  // character, and "main" followed by a NUL byte (five bytes through the sv literal) all fail.
  const std::vector<std::string_view> labels = {"other", "Main", "MAIN", "main2",   "mai",
                                                " main", "",     "*",    "main\0"sv};
  for (const std::string& key : {"plugin:window|close"s, "plugin:event|listen"s}) {
    for (const std::string_view label : labels) {
      expect_refused(key, LocalPage{}, label);
      expect_refused(key, remote("https://" + kDomain + "/"), label);
      expect_refused(key, remote("http://localhost:3000/"), label);
    }
  }
}

TEST_F(AccessTable, TheWebViewLabelAloneGrantsNothing) {
  // No resolved command names a web-view pattern, so only the window label decides.
  EXPECT_TRUE(check("plugin:window|close", LocalPage{}, "main", "anything"));
  // With the labels swapped, the web-view label "main" cannot make up for the window label
  // "other".
  const auto answer = check("plugin:window|close", LocalPage{}, "other", "main");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Command plugin:window|close not allowed by ACL");
}

TEST_F(AccessTable, CommandsWithoutAGrantAreRefusedFromEveryContext) {
  // Commands of granted plugins that no grant names; they must be refused even from the origins
  // the granted keys accept.
  const std::vector<Group> not_granted = {
      {"window",
       {"destroy", "create", "hide", "set_decorations", "maximize", "unmaximize",
        "set_always_on_bottom", "start_resize_dragging"}},
      {"process", {"exit"}},
      {"os", {"hostname"}},
      {"app", {"app_hide", "app_show", "exit", "set_app_theme"}},
      {"log", {"log"}},
      {"global-shortcut",
       {"is_registered", "register", "register_all", "unregister", "unregister_all"}},
      {"opener", {"open_path", "default_urls", "allow_default_urls"}},
      {"deep-link", {"register", "unregister", "is_registered"}},
      {"webview", {"create_webview_window", "webview_close", "print", "set_webview_position"}}};
  std::vector<std::string> keys;
  for (const Group& group : not_granted) {
    for (const std::string& command : group.commands) {
      keys.push_back("plugin:" + group.name + "|" + command);
    }
  }
  std::vector<PageOrigin> origins = allowed_origins();
  for (const PageOrigin& origin : refused_origins()) origins.push_back(origin);
  for (const std::string& key : keys) {
    for (const PageOrigin& origin : origins) expect_refused(key, origin);
  }
}

TEST_F(AccessTable, KeysAreComparedByteForByte) {
  // Near misses of granted keys: hyphens for underscores, the "core:" prefix the manifests use,
  // changed case, extra or missing pieces, a trailing space or NUL byte (length 20 keeps the NUL
  // after the 19 characters), and other separators.
  const std::vector<std::string> keys = {"plugin:window|toggle-maximize",
                                         "plugin:event|emit-to",
                                         "plugin:path|resolve-directory",
                                         "plugin:deep-link|get-current",
                                         "plugin:core:window|close",
                                         "plugin:core:event|listen",
                                         "plugin:core:image|new",
                                         "plugin:core:path|join",
                                         "plugin:core:menu|new",
                                         "plugin:core:tray|new",
                                         "plugin:core:resources|close",
                                         "plugin:core:webview|webview_size",
                                         "plugin:core|default",
                                         "plugin:window|Close",
                                         "plugin:Window|close",
                                         "plugin:window|close ",
                                         "plugin:window|close|close",
                                         "plugin:window|",
                                         "plugin:window",
                                         "plugin:|close",
                                         "plugin:",
                                         std::string("plugin:window|close\0", 20),
                                         "plugin:window:close",
                                         "plugin:window/close"};
  for (const std::string& key : keys) {
    expect_refused(key, LocalPage{});
    expect_refused(key, remote("https://" + kDomain + "/"));
  }
}

TEST_F(AccessTable, DoubledKeysAnswerAsASingleRunWould) {
  std::vector<PageOrigin> origins = allowed_origins();
  for (const PageOrigin& origin : refused_origins()) origins.push_back(origin);
  // For each doubled key, the second run's three commands must mirror the first run's context
  // kind, pattern text and window pattern, and each check must answer as it does for
  // plugin:window|close, a key resolved once.
  for (const std::string& key : kDoubled) {
    const auto& commands = table_->allowed_commands.at(key);
    ASSERT_EQ(commands.size(), 6u) << key;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(commands[i].context.index(), commands[i + 3].context.index());
      if (const auto* first = std::get_if<RemoteContext>(&commands[i].context)) {
        EXPECT_EQ(first->text, std::get<RemoteContext>(commands[i + 3].context).text);
      }
      EXPECT_EQ(commands[i].window_patterns[0].pattern(),
                commands[i + 3].window_patterns[0].pattern());
    }
    for (const PageOrigin& origin : origins) {
      for (const std::string_view window : {"main"sv, "other"sv}) {
        EXPECT_EQ(check(key, origin, window).has_value(),
                  check("plugin:window|close", origin, window).has_value())
            << key << " from " << describe(origin) << " in " << window;
      }
    }
  }
}

TEST_F(AccessTable, ApplicationCommandsSkipTheTableOnlyFromALocalPage) {
  // With check_application_commands false, a key without the exact "plugin:" prefix goes to the
  // application handler from a local page with no matched commands, even in window "other", and is
  // refused from any remote page; changed case or a leading space makes a key an application key.
  for (const std::string& key : {"greet"s, ""s, "window|close"s, "plugin"s, "Plugin:window|close"s,
                                 " plugin:window|close"s, "PLUGIN:window|close"s}) {
    const auto local = check(key, LocalPage{}, "other", "other");
    ASSERT_TRUE(local) << key;
    EXPECT_EQ(local->handler, CommandHandler::application);
    EXPECT_TRUE(local->matched.empty());
    expect_refused(key, remote("http://localhost:3000/"));
    expect_refused(key, remote("https://" + kDomain + "/"));
    expect_refused(key, remote("https://other.example/"));
  }
  // The not-found message for application commands starts with lower-case "command", unlike the
  // ACL refusal.
  EXPECT_EQ(application_command_not_found("greet").message, "command greet not found");
}

TEST_F(AccessTable, ManifestsStandInOrderWithTheirCounts) {
  struct Row {
    std::string key;
    std::size_t permissions;
    std::size_t default_entries;
  };
  // Manifests iterate in key order, so the rows must follow that order; their permission counts
  // add up to 385 across the 17 manifests.
  const std::vector<Row> rows = {{"core", 0, 9},
                                 {"core:app", 32, 8},
                                 {"core:event", 8, 4},
                                 {"core:image", 10, 5},
                                 {"core:menu", 44, 22},
                                 {"core:path", 16, 8},
                                 {"core:resources", 2, 1},
                                 {"core:tray", 24, 12},
                                 {"core:webview", 36, 4},
                                 {"core:window", 158, 28},
                                 {"deep-link", 8, 1},
                                 {"global-shortcut", 10, 0},
                                 {"log", 2, 1},
                                 {"opener", 7, 3},
                                 {"os", 16, 7},
                                 {"process", 4, 2},
                                 {"updater", 8, 4}};
  ASSERT_EQ(table_->permission_manifests.size(), rows.size());
  std::size_t permissions = 0;
  auto row = rows.begin();
  for (const auto& [key, manifest] : table_->permission_manifests) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key, row->key);
    EXPECT_EQ(manifest.permissions.size(), row->permissions);
    ASSERT_TRUE(manifest.default_permission_set.has_value());
    EXPECT_EQ(manifest.default_permission_set->identifier, "default");
    EXPECT_EQ(manifest.default_permission_set->description, "");
    EXPECT_EQ(manifest.default_permission_set->permissions.size(), row->default_entries);
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.extra.has_value());
    permissions += manifest.permissions.size();
    ++row;
  }
  EXPECT_EQ(permissions, 385u);
}

TEST_F(AccessTable, PermissionsFollowTheAllowDenyRule) {
  // Each permission names exactly one command, allowed or denied by its id prefix, and its id is
  // that prefix plus the command with underscores turned into hyphens, so the allowed command
  // open_url gives allow-open-url. In each manifest no allow- permission may follow a deny- one in
  // iteration order. The opener's allow-default-urls is skipped because it carries scope values
  // instead of commands.
  for (const auto& [key, manifest] : table_->permission_manifests) {
    bool seen_deny = false;
    for (const auto& [id, permission] : manifest.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_EQ(permission.identifier, id);
      EXPECT_FALSE(permission.description || permission.platforms || permission.version);
      if (key == "opener" && id == "allow-default-urls") continue;
      EXPECT_FALSE(permission.allowed_scope || permission.denied_scope);
      const bool deny = id.starts_with("deny-");
      EXPECT_FALSE(!deny && seen_deny) << "an allow- permission after a deny- one";
      seen_deny = seen_deny || deny;
      const auto& named = deny ? permission.denied_commands : permission.allowed_commands;
      const auto& other = deny ? permission.allowed_commands : permission.denied_commands;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      std::string hyphenated = named[0];
      std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
      EXPECT_EQ(id, (deny ? "deny-" : "allow-") + hyphenated);
    }
  }
}

TEST_F(AccessTable, DefaultSetsKeepTheirOwnOrder) {
  const auto entries = [](const std::string& key) {
    return table_->permission_manifests.at(key).default_permission_set->permissions;
  };
  // Default set entries keep the order the data gives, not sorted order: core lists its path set
  // before event and window.
  EXPECT_EQ(entries("core"),
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(entries("updater"),
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install",
                                      "allow-download-and-install"}));
  EXPECT_EQ(entries("opener"),
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
  EXPECT_EQ(entries("core:event"), (std::vector<std::string>{"allow-listen", "allow-unlisten",
                                                             "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(entries("core:menu").front(), "allow-new");
  EXPECT_EQ(entries("core:window").back(), "allow-internal-toggle-maximize");
  EXPECT_TRUE(entries("global-shortcut").empty());
}

// The four URL scope values the opener grants, in the order the data gives them.
const std::vector<json> kOpenerScope = {
    {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};

TEST_F(AccessTable, TheOpenerGlobalScopeHoldsItsFourValuesInOrder) {
  // Only the opener has a global scope; a manifest without one gives nullptr.
  ASSERT_EQ(table_->global_scopes.size(), 1u);
  const ResolvedScope* scope = find_global_scope(*table_, "opener");
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->allowed, kOpenerScope);
  EXPECT_TRUE(scope->denied.empty());
  EXPECT_EQ(find_global_scope(*table_, "core:window"), nullptr);
}

TEST_F(AccessTable, DefaultUrlsCarriesOnlyScopeValues) {
  // The permission behind the opener's global scope: no commands, and allowed values equal to that
  // scope.
  const Permission& permission =
      table_->permission_manifests.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(permission.allowed_commands.empty());
  EXPECT_TRUE(permission.denied_commands.empty());
  ASSERT_TRUE(permission.allowed_scope.has_value());
  EXPECT_EQ(*permission.allowed_scope, kOpenerScope);
  EXPECT_FALSE(permission.denied_scope.has_value());
}

TEST_F(AccessTable, CommandKeysNameTheirManifest) {
  // The cases expect "plugin:NAME|command" to map to "core:NAME" when such a manifest exists and
  // to NAME otherwise, as with deep-link; an explicit core: prefix, an unknown name, a missing
  // piece or a key without "plugin:" gives nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"plugin:window|close", "core:window"},
      {"plugin:resources|close", "core:resources"},
      {"plugin:opener|open_url", "opener"},
      {"plugin:deep-link|get_current", "deep-link"},
      {"plugin:core:window|close", std::nullopt},
      {"plugin:nothing|close", std::nullopt},
      {"plugin:window", std::nullopt},
      {"plugin:|close", std::nullopt},
      {"window|close", std::nullopt},
      {"greet", std::nullopt}};
  for (const auto& [key, manifest] : cases)
    EXPECT_EQ(manifest_key_of(*table_, key), manifest) << key;
}

TEST_F(AccessTable, ApplicationRecordCarriesTheTable) {
  // The application record built from the embedded assets must hold the same table: 17 manifests,
  // 116 keys and the opener scope.
  auto record = build_application_record(embedded_assets());
  ASSERT_TRUE(record) << record.error().message;
  const CommandAccessTable& table = record->access_table;
  EXPECT_EQ(table.permission_manifests.size(), 17u);
  EXPECT_EQ(table.allowed_commands.size(), 116u);
  ASSERT_NE(find_global_scope(table, "opener"), nullptr);
  EXPECT_TRUE(check_command_access(table, "plugin:window|close", "main", "main",
                                   remote("https://" + kDomain + "/app")));
  EXPECT_FALSE(check_command_access(table, "plugin:window|destroy", "main", "main", LocalPage{}));
}

// Small tables of the test's own, for the steps the compiled-in data never takes.
ResolvedCommand grant(std::optional<std::string> pattern, std::string window = "main") {
  // Starts as a local grant with no web-view pattern and no scope id; a pattern text that fails to
  // compile records a failure and leaves the grant local.
  ResolvedCommand command{LocalContext{}, {}, {}, std::nullopt};
  if (pattern) {
    auto compiled = url::compile_context_pattern(*pattern);
    EXPECT_TRUE(compiled) << *pattern;
    if (compiled) command.context = RemoteContext{*compiled, *pattern};
  }
  auto glob = url::LabelGlob::compile(window);
  EXPECT_TRUE(glob) << window;
  if (glob) command.window_patterns.push_back(*glob);
  return command;
}

TEST(AccessCheck, ADenialRefusesByContextAloneBeforeAnyGrant) {
  const std::string key = "plugin:window|close";
  const PageOrigin local = LocalPage{};
  const PageOrigin site = remote("https://site.example/page");
  const PageOrigin other = remote("https://other.example/");
  const struct {
    const char* name;
    std::vector<ResolvedCommand> denied;
    bool local_allowed, site_allowed, other_allowed;
  } cases[] = {
      {"no denial", {}, true, true, true},
      {"local denied", {grant(std::nullopt)}, false, true, true},
      {"site denied", {grant("https://site.example")}, true, false, true},
      // Window patterns play no part in a denial.
      {"denied for another window", {grant(std::nullopt, "elsewhere")}, false, true, true},
      {"denial that matches nothing", {grant("https://nowhere.example")}, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh table per case, so one case's denial never reaches the next.
    CommandAccessTable table;
    table.allowed_commands[key] = {grant(std::nullopt), grant("https://*.example")};
    if (!c.denied.empty()) table.denied_commands[key] = c.denied;
    EXPECT_EQ(check_command_access(table, key, "main", "main", local).has_value(), c.local_allowed);
    EXPECT_EQ(check_command_access(table, key, "main", "main", site).has_value(), c.site_allowed);
    EXPECT_EQ(check_command_access(table, key, "main", "main", other).has_value(), c.other_allowed);
    const auto refused = check_command_access(table, key, "main", "main", site);
    if (!refused) {
      EXPECT_EQ(refused.error().message, "Command " + key + " not allowed by ACL");
    }
  }
}

TEST(AccessCheck, AWebViewPatternOrAWindowPatternIsEnough) {
  // Either the window label matching "win-*" or the web-view label matching "view-?" allows the
  // command; "?" takes exactly one character, so "view-12" fails, "*" may take none, so "win-"
  // passes, and matching is case-sensitive.
  const std::string key = "plugin:webview|webview_size";
  ResolvedCommand command = grant(std::nullopt, "win-*");
  auto webview = url::LabelGlob::compile("view-?");
  ASSERT_TRUE(webview);
  command.webview_patterns.push_back(*webview);
  CommandAccessTable table;
  table.allowed_commands[key] = {command};
  const struct {
    std::string_view window, webview;
    bool allowed;
  } cases[] = {{"win-a", "x", true},    {"x", "view-1", true}, {"win-", "view-1", true},
               {"x", "view-12", false}, {"x", "x", false},     {"wIn-a", "View-1", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(check_command_access(table, key, c.window, c.webview, LocalPage{}).has_value(),
              c.allowed)
        << c.window << " / " << c.webview;
  }
}

TEST(AccessCheck, CheckedApplicationCommandsGoThroughTheTable) {
  // With check_application_commands set, an application key needs a grant like a plugin key:
  // "greet" has one and goes to the application handler with its match, "other" has none and is
  // refused.
  CommandAccessTable table;
  table.check_application_commands = true;
  table.allowed_commands["greet"] = {grant(std::nullopt)};
  const auto granted = check_command_access(table, "greet", "main", "main", LocalPage{});
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->handler, CommandHandler::application);
  EXPECT_EQ(granted->matched.size(), 1u);
  const auto refused = check_command_access(table, "other", "main", "main", LocalPage{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Command other not allowed by ACL");
}

// Compiled-in data of the test's own, to see a bad text stop the build.
struct FixtureData {
  // Each field is a text or array the returned AccessData points into, so a case can spoil one
  // field before data() is called, and the fixture must stay alive while that data is used.
  std::string_view window = "main";
  std::string_view url_pattern = "https://site.example/*";
  std::string_view scope_value = R"({"url":"https://*"})";
  generated::Grant grants[2] = {};
  // Positions in grants: the command's grant list names grants[0] and grants[1].
  std::uint32_t indices[2] = {0, 1};
  generated::CommandGrants commands[1] = {};
  generated::GlobalScope scopes[1] = {};

  // Fills the arrays from the fields as they are at call time, so spoiled fields take effect: one
  // command plugin:g|c with a local and a remote grant for window "main", and one global scope
  // "g".
  generated::AccessData data() {
    grants[0] = {generated::ContextKind::local, "", {&window, 1}, {}, false, 0};
    grants[1] = {generated::ContextKind::remote, url_pattern, {&window, 1}, {}, false, 0};
    commands[0] = {"plugin:g|c", indices};
    scopes[0] = {"g", {&scope_value, 1}, {}};
    return {{}, grants, commands, {}, scopes};
  }
};

TEST(AccessTableBuild, ABadTextStopsTheBuildAndIsNamed) {
  {
    // The unspoiled fixture must build and allow plugin:g|c from a page inside its pattern.
    FixtureData fixture;
    auto built = build_command_access_table(fixture.data());
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_TRUE(check_command_access(*built, "plugin:g|c", "main", "main",
                                     remote("https://site.example/x")));
    EXPECT_EQ(built->global_scopes.at("g").allowed, (std::vector<json>{{{"url", "https://*"}}}));
  }
  // Each case spoils one field and expects the build to fail with a message naming it; an index of
  // 7 into two grants fails with the command key in the message.
  const struct {
    const char* name;
    void (*spoil)(FixtureData&);
    const char* message;
  } cases[] = {
      {"URL pattern", [](FixtureData& f) { f.url_pattern = "https://site.example/(unclosed"; },
       "URL pattern \"https://site.example/(unclosed\""},
      {"no protocol", [](FixtureData& f) { f.url_pattern = "site.example"; },
       "URL pattern \"site.example\""},
      {"window pattern", [](FixtureData& f) { f.window = "ma[in"; }, "window pattern \"ma[in\""},
      {"scope value", [](FixtureData& f) { f.scope_value = "{\"url\":"; }, "scope value"},
      {"grant index", [](FixtureData& f) { f.indices[1] = 7; }, "plugin:g|c"},
  };
  for (const auto& c : cases) {
    FixtureData fixture;
    c.spoil(fixture);
    auto built = build_command_access_table(fixture.data());
    ASSERT_FALSE(built) << c.name;
    EXPECT_THAT(built.error().message, HasSubstr(c.message)) << c.name;
  }
}

TEST_F(AccessTable, GuardedTableCopiesOutWhatTheCommandNeeds) {
  // Answers from GuardedAccessTable hold copies: matched holds ResolvedCommand values rather than
  // pointers into the table, and open_url also carries the opener's global scope, while window
  // close gets none.
  auto built = build_command_access_table();
  ASSERT_TRUE(built);
  const GuardedAccessTable guarded(std::move(*built));

  const auto open_url =
      guarded.check("plugin:opener|open_url", "main", "main", remote("https://" + kDomain + "/"));
  ASSERT_TRUE(open_url) << open_url.error().message;
  EXPECT_EQ(open_url->handler, CommandHandler::plugin);
  ASSERT_EQ(open_url->matched.size(), 1u);
  EXPECT_EQ(std::get<RemoteContext>(open_url->matched[0].context).text, kProductPattern);
  ASSERT_TRUE(open_url->global_scope.has_value());
  EXPECT_EQ(open_url->global_scope->allowed, kOpenerScope);
  EXPECT_TRUE(open_url->command_scopes.empty());

  const auto close = guarded.check("plugin:window|close", "main", "main", LocalPage{});
  ASSERT_TRUE(close);
  EXPECT_FALSE(close->global_scope.has_value());

  // A refusal keeps the same ACL message that check_command_access gives.
  const auto refused = guarded.check("plugin:os|hostname", "main", "main", LocalPage{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Command plugin:os|hostname not allowed by ACL");

  const auto application = guarded.check("greet", "main", "main", LocalPage{});
  ASSERT_TRUE(application);
  EXPECT_EQ(application->handler, CommandHandler::application);

  ASSERT_TRUE(guarded.global_scope("opener").has_value());
  EXPECT_EQ(guarded.global_scope("opener")->allowed, kOpenerScope);
  EXPECT_FALSE(guarded.global_scope("core:window").has_value());
}

TEST_F(AccessTable, GuardedChecksFromManyThreadsAgree) {
  // Four threads each run 200 rounds of one check that must allow and one that must refuse; each
  // wrong answer is counted atomically.
  auto built = build_command_access_table();
  ASSERT_TRUE(built);
  const GuardedAccessTable guarded(std::move(*built));
  const PageOrigin product = remote("https://" + kDomain + "/app");
  const PageOrigin outsider = remote("https://other.example/");
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (!guarded.check("plugin:window|close", "main", "main", product)) ++wrong;
        if (guarded.check("plugin:window|close", "main", "main", outsider)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tolmi::record
