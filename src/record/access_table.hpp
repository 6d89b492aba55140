#pragma once

// The command access table: which page commands run, for which window and which page origin.
// Built once from the compiled-in access data; read-only afterwards.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "url/label_glob.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace tolmi::generated {
struct AccessData;
}

namespace tolmi::record {

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;  // command names, underscores kept
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Bare identifiers of the same manifest, or "<manifest key>:<set>" of another one.
  std::vector<std::string> permissions;
};

struct PermissionManifest {
  std::optional<PermissionSet> default_permission_set;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  // Carried for completeness; the access check never reads it.
  std::optional<nlohmann::json> extra;
};

// The embedded start page, served by the shell itself.
struct LocalContext {};

struct RemoteContext {
  url::UrlPattern pattern;
  std::string text;  // what the pattern was compiled from
};

using ExecutionContext = std::variant<LocalContext, RemoteContext>;

// One grant of one command key.
struct ResolvedCommand {
  ExecutionContext context;
  std::vector<url::LabelGlob> window_patterns;
  std::vector<url::LabelGlob> webview_patterns;
  std::optional<std::uint64_t> scope_id;  // into CommandAccessTable::command_scopes
};

struct ResolvedScope {
  std::vector<nlohmann::json> allowed;
  std::vector<nlohmann::json> denied;
};

using CommandGrants = std::map<std::string, std::vector<ResolvedCommand>, std::less<>>;

// Every map is ordered by key in byte order and searched by key.
struct CommandAccessTable {
  std::map<std::string, PermissionManifest, std::less<>> permission_manifests;
  CommandGrants allowed_commands;
  CommandGrants denied_commands;
  std::map<std::uint64_t, ResolvedScope> command_scopes;
  std::map<std::string, ResolvedScope, std::less<>> global_scopes;  // by manifest key
  // False: application commands from a local page skip the table.
  bool check_application_commands = false;
};

// Builds the table from compiled-in data, compiling every window, web-view and URL pattern. An
// error names the pattern or scope text that did not parse and the parser's message.
Result<CommandAccessTable> build_command_access_table(const generated::AccessData& data);
// From the data generated out of config/permissions and config/capabilities.
Result<CommandAccessTable> build_command_access_table();

struct LocalPage {};
struct RemotePage {
  url::Url url;
};
// Where the calling document came from.
using PageOrigin = std::variant<LocalPage, RemotePage>;

// Who takes an allowed call.
enum class CommandHandler : std::uint8_t {
  plugin,       // a "plugin:" key: the command group's handler
  application,  // any other key: the application's own handler
};

struct CommandAccess {
  CommandHandler handler = CommandHandler::plugin;
  // The key's resolved commands that matched; empty for an application command that skipped
  // the table. They point into the table.
  std::vector<const ResolvedCommand*> matched;
};

// The refusal text a page sees: "Command <key> not allowed by ACL".
[[nodiscard]] Error command_not_allowed(std::string_view command_key);

// Decides whether the page may call command_key. Keys are compared byte for byte. A refusal is
// command_not_allowed(command_key).
[[nodiscard]] Result<CommandAccess> check_command_access(const CommandAccessTable& table,
                                                         std::string_view command_key,
                                                         std::string_view window_label,
                                                         std::string_view webview_label,
                                                         const PageOrigin& origin);

// The program defines no application command, so its handler fails every call with this.
[[nodiscard]] Error application_command_not_found(std::string_view command_key);

// The manifest key whose group a "plugin:<group>|<name>" key names: "<group>" when such a
// manifest exists, else "core:<group>" when that one does; nothing otherwise.
[[nodiscard]] std::optional<std::string> manifest_key_of(const CommandAccessTable& table,
                                                         std::string_view command_key);

[[nodiscard]] const ResolvedScope* find_global_scope(const CommandAccessTable& table,
                                                     std::string_view manifest_key);

// What an allowed command runs with, copied out of the table.
struct CheckedCommand {
  CommandHandler handler = CommandHandler::plugin;
  std::vector<ResolvedCommand> matched;
  std::vector<ResolvedScope> command_scopes;  // of the matched scope ids, in their order
  std::optional<ResolvedScope> global_scope;  // of the key's command group
};

// The table as the command bridge holds it: one lock, held for the length of one check, so
// checks never overlap and the command itself runs after the lock is released. Every member
// may be called from any thread.
class GuardedAccessTable {
 public:
  explicit GuardedAccessTable(CommandAccessTable table) : table_(std::move(table)) {}

  GuardedAccessTable(const GuardedAccessTable&) = delete;
  GuardedAccessTable& operator=(const GuardedAccessTable&) = delete;

  [[nodiscard]] Result<CheckedCommand> check(std::string_view command_key,
                                             std::string_view window_label,
                                             std::string_view webview_label,
                                             const PageOrigin& origin) const;

  [[nodiscard]] std::optional<ResolvedScope> global_scope(std::string_view manifest_key) const;

 private:
  mutable std::mutex mutex_;
  CommandAccessTable table_;
};

}  // namespace tolmi::record
