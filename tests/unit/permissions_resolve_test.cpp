/*
 * Resolves the real permission and capability folders, and small temporary ones, into a
 * ResolvedAccess, then pins down what comes out. RealConfig runs resolve_folders once per test,
 * and its tests check manifest order and counts, the derived allow/deny permissions, which command
 * keys are granted, the repeated grant runs and the one global scope. TempConfig writes small JSON
 * configurations into a throwaway folder, both for the success cases and for the table of rejected
 * inputs. expect_emitted_source_reproduces compiles the emitted header and source against a dumper
 * program and runs it. It then requires the printed JSON to equal model_as_json of the same model.
 */
#include <gtest/gtest.h>

#include "support/granted_commands.hpp"
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "generator/permissions.hpp"

namespace tolmi::generator {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The real configuration folder, taken from the TOLMI_CONFIG_DIR macro; the fixture reads its
// permissions and capabilities subfolders.
const fs::path kConfig = TOLMI_CONFIG_DIR;
const std::string kDomain = "product.test";

class RealConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    auto resolved = resolve_folders(kConfig / "permissions", kConfig / "capabilities",
                                    {{"TOLMI_PRODUCT_DOMAIN", kDomain}});
    // A fatal failure in SetUp stops the test body from running, so no test ever works on an empty
    // access_.
    ASSERT_TRUE(resolved) << resolved.error().message;
    access_ = std::move(*resolved);
  }

  // Counts the granted keys that start with the manifest's key prefix, such as "plugin:window|"
  // for "core:window"; each starts_with result adds 0 or 1. The trailing '|' keeps one group's
  // prefix from matching a longer group name.
  std::size_t granted_in_group(const std::string& manifest_key) const {
    const std::string prefix = command_key(manifest_key, "");
    std::size_t count = 0;
    for (const auto& entry : access_.allowed_commands) count += entry.first.starts_with(prefix);
    return count;
  }

  ResolvedAccess access_;
};

// The row order is the expected iteration order of manifests, which is byte order: "core" sorts
// before "core:app" because it is a prefix of it, and "deep-link" sorts after every "core" key.
TEST_F(RealConfig, ManifestsStandInByteOrderWithTheirCounts) {
  struct Row {
    std::string key;
    std::size_t commands, permissions, default_entries, granted;
  };
  // Each command yields two permissions, so core:window 79 gives 158, and opener 3 gives 7 with
  // the extra allow-default-urls. The granted count can exceed the default entries (core:window 28
  // vs 37) or fall below them (log 1 vs 0), so the two columns are checked separately.
  const std::vector<Row> rows = {
      {"core", 0, 0, 9, 0},
      {"core:app", 16, 32, 8, 8},
      {"core:event", 4, 8, 4, 4},
      {"core:image", 5, 10, 5, 5},
      {"core:menu", 22, 44, 22, 22},
      {"core:path", 8, 16, 8, 8},
      {"core:resources", 1, 2, 1, 1},
      {"core:tray", 12, 24, 12, 12},
      {"core:webview", 18, 36, 4, 4},
      {"core:window", 79, 158, 28, 37},
      {"deep-link", 4, 8, 1, 1},
      {"global-shortcut", 5, 10, 0, 0},
      {"log", 1, 2, 1, 0},
      {"opener", 3, 7, 3, 2},
      {"os", 8, 16, 7, 7},
      {"process", 2, 4, 2, 1},
      {"updater", 4, 8, 4, 4},
  };
  std::vector<std::string> keys;
  for (const auto& entry : access_.manifests) keys.push_back(entry.first);
  std::vector<std::string> expected_keys;
  for (const Row& row : rows) expected_keys.push_back(row.key);
  // A fatal assertion here keeps the at() lookups below from throwing on a missing manifest.
  ASSERT_EQ(keys, expected_keys);

  std::size_t permissions = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    const Manifest& manifest = access_.manifests.at(row.key);
    EXPECT_EQ(manifest.commands.size(), row.commands);
    EXPECT_EQ(manifest.permissions.size(), row.permissions);
    ASSERT_TRUE(manifest.default_set.has_value());
    EXPECT_EQ(manifest.default_set->identifier, "default");
    // Every default set is named "default" with an empty description, and no manifest defines
    // further named sets.
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->permissions.size(), row.default_entries);
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_EQ(granted_in_group(row.key), row.granted);
    permissions += manifest.permissions.size();
  }
  // The sum of the permissions column: 32+8+10+44+16+2+24+36+158+8+10+2+7+16+4+8 = 385.
  EXPECT_EQ(permissions, 385u);
}

// Expects each manifest's permission identifiers in this order: opener's allow-default-urls first,
// then allow- for every command in listing order, then deny- for every command, with '_' replaced
// by '-' (toggle_maximize gives allow-toggle-maximize).
TEST_F(RealConfig, PermissionsAreAllowsThenDeniesInCommandOrder) {
  for (const auto& [key, manifest] : access_.manifests) {
    SCOPED_TRACE(key);
    std::vector<std::string> expected = key == "opener"
                                            ? std::vector<std::string>{"allow-default-urls"}
                                            : std::vector<std::string>{};
    for (const char* kind : {"allow-", "deny-"}) {
      for (std::string command : manifest.commands) {
        std::replace(command.begin(), command.end(), '_', '-');
        expected.push_back(kind + command);
      }
    }
    std::vector<std::string> identifiers;
    for (const auto& entry : manifest.permissions) identifiers.push_back(entry.first);
    EXPECT_EQ(identifiers, expected);

    for (std::size_t i = 0; i < manifest.commands.size(); ++i) {
      const std::string& command = manifest.commands[i];
      // Skips any leading extra identifiers. For opener, expected holds 1 + 2*3 = 7 entries, so at
      // = 7 - 6 + i = 1 + i, and the matching deny sits 3 entries further on; for every other
      // manifest at = i.
      const std::size_t at = expected.size() - 2 * manifest.commands.size() + i;
      const Permission& allow = manifest.permissions.at(expected[at]);
      const Permission& deny = manifest.permissions.at(expected[at + manifest.commands.size()]);
      // A derived permission names exactly its own command on one side, nothing on the other, and
      // carries no scope.
      EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{command});
      EXPECT_TRUE(allow.denied_commands.empty());
      EXPECT_TRUE(deny.allowed_commands.empty());
      EXPECT_EQ(deny.denied_commands, std::vector<std::string>{command});
      for (const Permission* p : {&allow, &deny}) {
        EXPECT_FALSE(p->allowed_scope.has_value()) << p->identifier;
        EXPECT_FALSE(p->denied_scope.has_value()) << p->identifier;
      }
    }
  }
}

// The granted keys, in map order, must equal the list from granted_commands.hpp; 116 is the sum of
// the granted column in the manifest table.
TEST_F(RealConfig, GrantedKeysAreExactlyThoseOfTheGroups) {
  const std::vector<std::string> expected = tolmi::testing::granted_command_keys();
  std::vector<std::string> keys;
  for (const auto& entry : access_.allowed_commands) keys.push_back(entry.first);
  // A fatal size check, so the indexed lookups below stay in range.
  ASSERT_EQ(keys.size(), 116u);
  EXPECT_EQ(keys, expected);

  // 1-based positions of the plugin groups' keys in the table.
  EXPECT_EQ(keys[8], "plugin:deep-link|get_current");
  EXPECT_EQ(keys[40], "plugin:opener|open_url");
  EXPECT_EQ(keys[48], "plugin:os|version");
  EXPECT_EQ(keys[57], "plugin:process|restart");
  EXPECT_EQ(keys[71], "plugin:updater|check");
  EXPECT_EQ(keys[74], "plugin:updater|install");
}

// Each granted key must hold the three-context run for window "main", either once or twice in a
// row. The keys that hold it twice must be exactly the doubled set from granted_commands.hpp.
TEST_F(RealConfig, EveryKeyHoldsTheCapabilityRunForMainOnceOrTwice) {
  // The three contexts are local, the localhost:3000 remote and the product domain with kDomain
  // substituted; none names webviews or a scope id.
  const std::vector<ResolvedCommand> run = {
      {{ContextKind::local, ""}, {"main"}, {}, std::nullopt},
      {{ContextKind::remote, "http://localhost:3000/*"}, {"main"}, {}, std::nullopt},
      {{ContextKind::remote, "https://" + kDomain + "/*"}, {"main"}, {}, std::nullopt},
  };
  std::set<std::string> doubled;
  std::size_t single = 0;
  std::size_t grants = 0;
  for (const auto& [key, commands] : access_.allowed_commands) {
    SCOPED_TRACE(key);
    std::vector<ResolvedCommand> expected = run;
    // Only a key with exactly 6 grants is treated as doubled, and any other size must equal the
    // run once. A key with 3 grants in another order, or with 4 grants, therefore fails.
    if (commands.size() == 2 * run.size()) {
      doubled.insert(key);
      expected.insert(expected.end(), run.begin(), run.end());
    } else {
      ++single;
    }
    EXPECT_EQ(commands, expected);
    grants += commands.size();
  }
  // 110 single keys hold 3 grants each (330) and 6 doubled keys hold 6 each (36), which makes 366
  // grants over 110 + 6 = 116 keys.
  EXPECT_EQ(single, 110u);
  EXPECT_EQ(grants, 366u);
  EXPECT_EQ(doubled, tolmi::testing::doubled_command_keys());
  // The real capabilities deny no command.
  EXPECT_TRUE(access_.denied_commands.empty());
}

// "plugin:core:window|close" is never a key because the "core:" part is dropped. "window|close"
// lacks the "plugin:" prefix. "plugin:opener|default_urls" is absent because allow-default-urls
// names no command.
TEST_F(RealConfig, GrantsFollowTheEdgeCases) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plugin:window|close", true},
      {"plugin:app|version", true},
      {"plugin:app|zirel_version", true},
      {"plugin:event|listen", true},
      {"plugin:deep-link|get_current", true},
      {"plugin:opener|open_url", true},
      {"plugin:resources|close", true},
      {"plugin:os|version", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|destroy", false},
      {"plugin:window|hide", false},
      {"plugin:window|set_decorations", false},
      {"plugin:window|maximize", false},
      {"plugin:process|exit", false},
      {"plugin:app|exit", false},
      {"plugin:os|hostname", false},
      {"plugin:app|app_hide", false},
      {"plugin:opener|open_path", false},
      {"plugin:deep-link|register", false},
      {"plugin:log|log", false},
      {"plugin:webview|print", false},
      {"plugin:event|emit-to", false},
      {"plugin:core:window|close", false},
      {"plugin:opener|default_urls", false},
      {"window|close", false},
  };
  for (const auto& [key, granted] : cases) {
    EXPECT_EQ(access_.allowed_commands.count(key), granted ? 1u : 0u) << key;
  }
  // Whole groups without any grant: global-shortcut and log match the zero granted rows, and the
  // "core" manifest has no commands.
  for (const auto& entry : access_.allowed_commands) {
    EXPECT_FALSE(entry.first.starts_with("plugin:global-shortcut|")) << entry.first;
    EXPECT_FALSE(entry.first.starts_with("plugin:log|")) << entry.first;
    EXPECT_FALSE(entry.first.starts_with("plugin:core|")) << entry.first;
  }
}

// opener's allow-default-urls carries only an allow scope with four URL patterns, and those
// patterns become opener's global scope, the only one in the model, with nothing denied.
TEST_F(RealConfig, DefaultUrlsOnlyCarriesTheOpenerGlobalScope) {
  const std::vector<json> urls = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  const Permission& permission =
      access_.manifests.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(permission.allowed_commands.empty());
  EXPECT_TRUE(permission.denied_commands.empty());
  EXPECT_EQ(permission.allowed_scope, urls);
  EXPECT_FALSE(permission.denied_scope.has_value());

  // A fatal size check, so at("opener") addresses the single scope.
  ASSERT_EQ(access_.global_scopes.size(), 1u);
  const ResolvedScope& scope = access_.global_scopes.at("opener");
  EXPECT_EQ(scope.allowed, urls);
  EXPECT_TRUE(scope.denied.empty());
}

// Only a whole "core:" segment is dropped: "core:window" becomes "plugin:window|…", while "corex"
// keeps its full name.
TEST(CommandKey, DropsOnlyTheCorePrefix) {
  EXPECT_EQ(command_key("core:window", "toggle_maximize"), "plugin:window|toggle_maximize");
  EXPECT_EQ(command_key("deep-link", "get_current"), "plugin:deep-link|get_current");
  EXPECT_EQ(command_key("corex", "a"), "plugin:corex|a");
}

// A small configuration written to a temporary folder.
class TempConfig {
 public:
  // mkdtemp fills in the trailing XXXXXX in the buffer and creates the folder; root_ is set only
  // when that succeeds. Errors from create_directories go into ec and are not checked, so a caller
  // that needs the folder checks root() for emptiness.
  TempConfig() {
    std::string pattern = (fs::temp_directory_path() / "tolmi-permissions-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    std::error_code ec;
    fs::create_directories(permissions(), ec);
    fs::create_directories(capabilities(), ec);
  }
  // Removes the whole tree only if a root was made. The error_code overload keeps remove_all from
  // throwing out of a destructor.
  ~TempConfig() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  // Copying is deleted so that exactly one object owns, and later removes, the folder.
  TempConfig(const TempConfig&) = delete;
  TempConfig& operator=(const TempConfig&) = delete;

  fs::path root() const { return root_; }
  fs::path permissions() const { return root_ / "permissions"; }
  fs::path capabilities() const { return root_ / "capabilities"; }

  // Binary mode writes the bytes unchanged, including the NULs and newlines in the odd-byte test.
  // The temporary stream flushes and closes at the end of the statement, before anything reads the
  // file.
  static void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

 private:
  fs::path root_;
};

// Two commands, but the default set lists only allow-do-it, so "other" is never granted.
constexpr const char* kDemoManifest = R"({
  "key": "core:demo", "commands": ["do_it", "other"],
  "default": {"description": "", "permissions": ["allow-do-it"]}})";
// Two contexts, so every granted command gets two grants; ${HOST} is filled from the variable map
// given to resolve_folders.
constexpr const char* kDemoCapability = R"({
  "windows": ["main"],
  "contexts": [{"type": "local"}, {"type": "remote", "url": "https://${HOST}/*"}],
  "permissions": ["core:demo:default"]})";

TEST(Resolve, SmallConfigGrantsItsDefaultSet) {
  TempConfig config;
  TempConfig::write(config.permissions() / "demo.json", kDemoManifest);
  TempConfig::write(config.capabilities() / "main.json", kDemoCapability);
  auto access = resolve_folders(config.permissions(), config.capabilities(), {{"HOST", "h.test"}});
  ASSERT_TRUE(access) << access.error().message;
  ASSERT_EQ(access->allowed_commands.size(), 1u);
  const auto& grants = access->allowed_commands.at("plugin:demo|do_it");
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_EQ(grants[1].context, (ExecutionContext{ContextKind::remote, "https://h.test/*"}));
}

// One rejected configuration: manifest files keyed by file name, one capability file, and a
// fragment the error message must contain.
struct BadCase {
  std::string name;
  std::map<std::string, std::string> manifests;  // file name → text
  std::string capability;
  std::string expected;  // part of the error text
};

// GoogleTest calls this overload to print a parameter in failure output, so a case shows up by its
// name instead of as raw bytes.
void PrintTo(const BadCase& bad, std::ostream* out) { *out << bad.name; }

class ResolveRejects : public ::testing::TestWithParam<BadCase> {};

// Writes the case's files, requires resolve_folders to fail, and checks only that the message
// contains the expected fragment, so the message may carry more detail.
TEST_P(ResolveRejects, WithAClearMessage) {
  const BadCase& bad = GetParam();
  TempConfig config;
  for (const auto& [file, text] : bad.manifests)
    TempConfig::write(config.permissions() / file, text);
  TempConfig::write(config.capabilities() / "main.json", bad.capability);
  // Every case binds HOST, so only UndefinedVariable, whose URL uses ${X}, fails on a missing
  // variable.
  auto access = resolve_folders(config.permissions(), config.capabilities(), {{"HOST", "h.test"}});
  ASSERT_FALSE(access);
  EXPECT_NE(access.error().message.find(bad.expected), std::string::npos) << access.error().message;
}

// SetContainsItself loops a:default → b:default → a:default. ExtraClashesWithDerived declares an
// allow-do-it that the command do_it also derives. The last argument names each instance after
// BadCase::name, which must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    BadConfigs, ResolveRejects,
    ::testing::Values(
        BadCase{"UnknownPermissionInSet",
                {{"demo.json", R"({"key": "core:demo", "commands": ["do_it"],
                   "default": {"permissions": ["allow-nope"]}})"}},
                kDemoCapability,
                "\"allow-nope\" names no permission or set of manifest \"core:demo\""},
        BadCase{"UnknownPermissionInCapability",
                {{"demo.json", kDemoManifest}},
                R"({"windows": ["main"], "contexts": [{"type": "local"}],
                   "permissions": ["core:demo:allow-undo"]})",
                "\"core:demo:allow-undo\" names no permission"},
        BadCase{"UnknownManifest",
                {{"demo.json", kDemoManifest}},
                R"({"windows": ["main"], "contexts": [{"type": "local"}],
                   "permissions": ["nope:default"]})",
                "unknown manifest \"nope\""},
        BadCase{"DuplicateCommand",
                {{"demo.json", R"({"key": "core:demo", "commands": ["do_it", "do_it"],
                   "default": {"permissions": []}})"}},
                kDemoCapability,
                "lists the command \"do_it\" twice"},
        BadCase{"MissingDefaultSet",
                {{"demo.json", R"({"key": "core:demo", "commands": ["do_it"]})"}},
                kDemoCapability,
                "has no default permission set"},
        BadCase{"ManifestTwice",
                {{"a.json", kDemoManifest}, {"b.json", kDemoManifest}},
                kDemoCapability,
                "\"core:demo\" is defined twice"},
        BadCase{"ExtraClashesWithDerived",
                {{"demo.json", R"({"key": "core:demo", "commands": ["do_it"],
                   "default": {"permissions": []},
                   "permissions": [{"identifier": "allow-do-it"}]})"}},
                kDemoCapability,
                "has the permission \"allow-do-it\" twice"},
        BadCase{"SetContainsItself",
                {{"a.json", R"({"key": "a", "commands": [],
                   "default": {"permissions": ["b:default"]}})"},
                 {"b.json", R"({"key": "b", "commands": [],
                   "default": {"permissions": ["a:default"]}})"}},
                kDemoCapability,
                "contains itself"},
        BadCase{"BareReferenceInCapability",
                {{"demo.json", kDemoManifest}},
                R"({"windows": ["main"], "contexts": [{"type": "local"}],
                   "permissions": ["allow-do-it"]})",
                "does not name its manifest"},
        BadCase{"UndefinedVariable",
                {{"demo.json", kDemoManifest}},
                R"({"windows": ["main"], "contexts": [{"type": "remote", "url": "https://${X}/"}],
                   "permissions": []})",
                "undefined variable \"X\""},
        BadCase{"MisspelledMember",
                {{"demo.json", R"({"key": "core:demo", "comands": [],
                   "default": {"permissions": []}})"}},
                kDemoCapability,
                "unknown member \"comands\""},
        BadCase{"NotJson", {{"demo.json", "{\"key\": "}}, kDemoCapability, "not valid JSON"}),
    [](const auto& param_info) { return param_info.param.name; });

// The emitted source is compiled with the project's warnings and run; what it prints must be
// the resolved model.
json texts(const std::vector<std::string>& items) { return json(items); }

// An absent scope becomes null, not an empty array, which matches the dumper's values(has_scope,
// …). This keeps "no scope" and "empty scope" distinct in the comparison.
json optional_values(const std::optional<std::vector<json>>& values) {
  return values ? json(*values) : json(nullptr);
}

// Builds, from the in-memory model, the same nested arrays that the dumper prints from the
// generated data. Fields are compared by position within each array, so a field added on one side
// must be added in the same slot on the other. Top-level members are compared by name.
json model_as_json(const ResolvedAccess& access) {
  json out = {{"manifests", json::array()},
              {"allowed", json::array()},
              {"denied", json::array()},
              {"scopes", json::array()}};
  for (const auto& [key, manifest] : access.manifests) {
    json permissions = json::array();
    for (const auto& [id, p] : manifest.permissions) {
      permissions.push_back({id, texts(p.allowed_commands), texts(p.denied_commands),
                             optional_values(p.allowed_scope), optional_values(p.denied_scope)});
    }
    json set = nullptr;
    if (manifest.default_set) {
      set = {manifest.default_set->identifier, manifest.default_set->description,
             texts(manifest.default_set->permissions)};
    }
    // Named permission sets are compared only by count, not by content.
    out["manifests"].push_back({key, permissions, set, manifest.permission_sets.size()});
  }
  // Each grant becomes [is local, url pattern, windows, webviews, scope id or null], the same
  // order the dumper's commands() uses.
  auto add_commands = [&](const char* name,
                          const std::map<std::string, std::vector<ResolvedCommand>>& table) {
    for (const auto& [key, grants] : table) {
      json list = json::array();
      for (const ResolvedCommand& g : grants) {
        list.push_back({g.context.kind == ContextKind::local, g.context.url_pattern,
                        texts(g.windows), texts(g.webviews),
                        g.scope_id ? json(*g.scope_id) : json(nullptr)});
      }
      out[name].push_back({key, list});
    }
  };
  add_commands("allowed", access.allowed_commands);
  add_commands("denied", access.denied_commands);
  // Global scopes always produce both lists, even when empty, since the dumper passes true to
  // values() for both.
  for (const auto& [key, scope] : access.global_scopes) {
    out["scopes"].push_back({key, scope.allowed, scope.denied});
  }
  return out;
}

// Compiled against the emitted header and source, this program walks kAccessData and prints the
// same shape as model_as_json. Grants are looked up by index in one shared grants array, and scope
// values, stored as JSON text, are parsed back.
constexpr const char* kDumper =
    R"cpp(#include <iostream>
#include <nlohmann/json.hpp>
#include "generated/access_data.hpp"

          namespace g = tolmi::generated;
          using nlohmann::json;

          json texts(std::span<const std::string_view> items) {
            json out = json::array();
            for (std::string_view item : items) out.push_back(std::string(item));
            return out;
          }

          json values(bool present, std::span<const std::string_view> items) {
            if (!present) return nullptr;
            json out = json::array();
            for (std::string_view item : items) out.push_back(json::parse(item));
            return out;
          }

          json commands(std::span<const g::CommandGrants> table) {
            json out = json::array();
            for (const g::CommandGrants& entry : table) {
              json list = json::array();
              for (std::uint32_t index : entry.grants) {
                const g::Grant& grant = g::kAccessData.grants[index];
                list.push_back({grant.context == g::ContextKind::local,
                                std::string(grant.url_pattern), texts(grant.windows),
                                texts(grant.webviews),
                                grant.has_scope_id ? json(grant.scope_id) : json(nullptr)});
              }
              out.push_back({std::string(entry.key), list});
            }
            return out;
          }

          int main() {
            json out = {{"manifests", json::array()}, {"scopes", json::array()}};
            for (const g::Manifest& manifest : g::kAccessData.manifests) {
              json permissions = json::array();
              for (const g::Permission& p : manifest.permissions) {
                permissions.push_back({std::string(p.identifier), texts(p.allowed_commands),
                                       texts(p.denied_commands),
                                       values(p.has_allowed_scope, p.allowed_scope),
                                       values(p.has_denied_scope, p.denied_scope)});
              }
              json set = nullptr;
              if (manifest.default_set != nullptr) {
                set = {std::string(manifest.default_set->identifier),
                       std::string(manifest.default_set->description),
                       texts(manifest.default_set->permissions)};
              }
              out["manifests"].push_back(
                  {std::string(manifest.key), permissions, set, manifest.permission_sets.size()});
            }
            out["allowed"] = commands(g::kAccessData.allowed_commands);
            out["denied"] = commands(g::kAccessData.denied_commands);
            for (const g::GlobalScope& scope : g::kAccessData.global_scopes) {
              out["scopes"].push_back({std::string(scope.manifest), values(true, scope.allowed),
                                       values(true, scope.denied)});
            }
            std::cout << out.dump();
          }
    )cpp";

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the emitted header and source beside the dumper, builds and runs them, and compares the
// printed model with the resolved one.
void expect_emitted_source_reproduces(const ResolvedAccess& access) {
  TempConfig dir;
  ASSERT_FALSE(dir.root().empty());
  fs::create_directories(dir.root() / "generated");
  // The header goes under generated/ so that #include "generated/access_data.hpp" resolves through
  // -I root in both source files.
  TempConfig::write(dir.root() / "generated" / "access_data.hpp", emit_access_header({}));
  TempConfig::write(dir.root() / "access_data.cpp", emit_access_source(access, {}));
  TempConfig::write(dir.root() / "dump.cpp", kDumper);
  // Single quotes keep the temporary path as one shell word.
  const std::string root = "'" + dir.root().string() + "'";
  // With -Werror, any shadowing, conversion or old-style-cast warning in the emitted code fails
  // the build. Compiler errors go to build.log, which is printed when the build fails.
  const std::string build = std::string("'") + TOLMI_CXX_COMPILER +
                            "' -std=c++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion "
                            "-Wsign-conversion -Wold-style-cast -Werror -I " +
                            root + " " + root + "/access_data.cpp " + root + "/dump.cpp -o " +
                            root + "/dump 2> " + root + "/build.log";
  // std::system returns a wait status; WIFEXITED and WEXITSTATUS from sys/wait.h check for a
  // normal exit with code 0.
  const int built = std::system(build.c_str());
  ASSERT_TRUE(WIFEXITED(built) && WEXITSTATUS(built) == 0) << read_all(dir.root() / "build.log");
  const std::string run = root + "/dump > " + root + "/out.json";
  const int ran = std::system(run.c_str());
  ASSERT_TRUE(WIFEXITED(ran) && WEXITSTATUS(ran) == 0);
  // Parsing without exceptions yields a discarded value on malformed output, which the next line
  // rejects.
  const json printed = json::parse(read_all(dir.root() / "out.json"), nullptr, false);
  ASSERT_FALSE(printed.is_discarded());
  EXPECT_EQ(printed, model_as_json(access));
}

// Round-trips the whole real configuration through the emitted source.
TEST_F(RealConfig, EmittedSourceCompilesAndHoldsTheModel) {
  expect_emitted_source_reproduces(access_);
}

// The manifest key holds a quote and a backslash, commands hold a NUL, a control byte and
// non-ASCII text, the description holds a newline, and a scope-only permission carries a control
// byte. Each must reach the compiled program byte for byte.
TEST(Emit, AnyByteOfATextSurvives) {
  TempConfig config;
  TempConfig::write(config.permissions() / "odd.json", R"({
    "key": "odd\"\\key", "commands": ["nul\u0000x", "ctl\u00017", "quote\"back\\slash", "é"],
    "default": {"description": "line\nbreak", "permissions": ["allow-nul\u0000x"]},
    "permissions": [{"identifier": "scoped", "scope": {"deny": [{"u": "\u0002\"é"}]}}]})");
  TempConfig::write(config.capabilities() / "main.json", R"({
    "windows": ["m?i*"], "webviews": ["w\\v"],
    "contexts": [{"type": "remote", "url": "https://a\"b/*"}],
    "permissions": ["odd\"\\key:default", "odd\"\\key:deny-quote\"back\\slash",
                    "odd\"\\key:scoped"]})");
  auto access = resolve_folders(config.permissions(), config.capabilities(), {});
  ASSERT_TRUE(access) << access.error().message;
  // The default set grants the NUL command, the explicit deny adds one denied key, and the
  // scope-only permission becomes the global scope. These checks ensure that every table compared
  // below is non-empty.
  ASSERT_EQ(access->allowed_commands.size(), 1u);
  ASSERT_EQ(access->denied_commands.size(), 1u);
  ASSERT_EQ(access->global_scopes.size(), 1u);
  expect_emitted_source_reproduces(*access);
}

}  // namespace
}  // namespace tolmi::generator
