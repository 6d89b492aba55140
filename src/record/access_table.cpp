/*
 * Turns the generated access data into a CommandAccessTable and answers whether a command may run
 * for a given window, web view and page origin. Building converts the manifests, compiles each
 * grant's URL and label patterns and parses scope values as JSON. It stops at the first malformed
 * or duplicate entry with a message naming it. Checking applies denials before grants, and
 * GuardedAccessTable does it under a mutex, returning copies so that callers hold nothing that
 * points into the table.
 */
#include "record/access_table.hpp"

#include <span>

#include "generated/access_data.hpp"

namespace tolmi::record {

namespace {

// A command key with this prefix goes to a plugin; any other key is an application command.
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::vector<std::string> texts(std::span<const std::string_view> items) {
  return {items.begin(), items.end()};
}

Result<std::vector<nlohmann::json>> json_values(std::span<const std::string_view> items) {
  std::vector<nlohmann::json> values;
  values.reserve(items.size());
  for (const std::string_view item : items) {
    // Parsing with exceptions off yields a discarded value for invalid text, and the first such
    // value fails the whole list.
    nlohmann::json value = nlohmann::json::parse(item, nullptr, false);
    if (value.is_discarded()) return make_error("scope value " + quoted(item) + ": not JSON");
    values.push_back(std::move(value));
  }
  return values;
}

Result<std::optional<std::vector<nlohmann::json>>> optional_json_values(
    bool present, std::span<const std::string_view> items) {
  // An absent scope stays nullopt, which differs from a present scope with no values.
  if (!present) return std::optional<std::vector<nlohmann::json>>{};
  auto values = json_values(items);
  if (!values) return values.error();
  return std::optional<std::vector<nlohmann::json>>(std::move(*values));
}

PermissionSet permission_set(const generated::PermissionSet& set) {
  return {std::string(set.identifier), std::string(set.description), texts(set.permissions)};
}

Result<Permission> permission(const generated::Permission& source) {
  auto allowed = optional_json_values(source.has_allowed_scope, source.allowed_scope);
  if (!allowed) return allowed.error();
  auto denied = optional_json_values(source.has_denied_scope, source.denied_scope);
  if (!denied) return denied.error();
  // Only the identifier, the command lists and the scopes come from the generated data; the other
  // fields are left empty.
  return Permission{std::string(source.identifier),
                    std::nullopt,
                    texts(source.allowed_commands),
                    texts(source.denied_commands),
                    std::move(*allowed),
                    std::move(*denied),
                    std::nullopt,
                    std::nullopt};
}

Result<PermissionManifest> manifest(const generated::Manifest& source) {
  PermissionManifest out;
  for (const generated::Permission& item : source.permissions) {
    auto built = permission(item);
    if (!built) {
      return make_error("permission " + quoted(item.identifier) + ": " + built.error().message);
    }
    // emplace reports an existing key through second, so a repeated identifier fails instead of
    // overwriting the first.
    if (!out.permissions.emplace(std::string(item.identifier), std::move(*built)).second) {
      return make_error("permission " + quoted(item.identifier) + " stands twice");
    }
  }
  // The default set is optional and is copied only when given.
  if (source.default_set != nullptr) {
    out.default_permission_set = permission_set(*source.default_set);
  }
  for (const generated::PermissionSet& set : source.permission_sets) {
    if (!out.permission_sets.emplace(std::string(set.identifier), permission_set(set)).second) {
      return make_error("permission set " + quoted(set.identifier) + " stands twice");
    }
  }
  return out;
}

Result<std::vector<url::LabelGlob>> label_globs(std::span<const std::string_view> patterns,
                                                std::string_view what) {
  std::vector<url::LabelGlob> globs;
  globs.reserve(patterns.size());
  for (const std::string_view text : patterns) {
    // The first pattern that does not compile fails the list; the message names the kind of
    // pattern and its text.
    auto glob = url::LabelGlob::compile(text);
    if (!glob) {
      return make_error(std::string(what) + " " + quoted(text) + ": " + glob.error().message);
    }
    globs.push_back(std::move(*glob));
  }
  return globs;
}

Result<ResolvedCommand> resolved_command(const generated::Grant& grant) {
  // A grant is local unless it is marked remote; only a remote grant compiles a URL pattern and
  // keeps its source text.
  ExecutionContext context = LocalContext{};
  if (grant.context == generated::ContextKind::remote) {
    auto pattern = url::compile_context_pattern(grant.url_pattern);
    if (!pattern) {
      return make_error("URL pattern " + quoted(grant.url_pattern) + ": " +
                        pattern.error().message);
    }
    context = RemoteContext{std::move(*pattern), std::string(grant.url_pattern)};
  }
  auto windows = label_globs(grant.windows, "window pattern");
  if (!windows) return windows.error();
  auto webviews = label_globs(grant.webviews, "web-view pattern");
  if (!webviews) return webviews.error();
  std::optional<std::uint64_t> scope_id;
  // scope_id is read only when has_scope_id is set.
  if (grant.has_scope_id) scope_id = grant.scope_id;
  return ResolvedCommand{std::move(context), std::move(*windows), std::move(*webviews), scope_id};
}

// A grant shared by many keys is compiled once; each key's list holds copies, which share the
// compiled URL pattern.
Result<CommandGrants> command_grants(std::span<const generated::CommandGrants> commands,
                                     std::span<const generated::Grant> grants) {
  // compiled mirrors grants by index and is filled on first use: if two commands list grant 3, it
  // is compiled once and copied into both lists.
  std::vector<std::optional<ResolvedCommand>> compiled(grants.size());
  CommandGrants out;
  for (const generated::CommandGrants& command : commands) {
    std::vector<ResolvedCommand> resolved;
    resolved.reserve(command.grants.size());
    for (const std::uint32_t index : command.grants) {
      // An index at or past grants.size() fails the build with the command's key.
      if (index >= grants.size()) {
        return make_error("command " + quoted(command.key) + " names a grant that does not exist");
      }
      if (!compiled[index]) {
        auto built = resolved_command(grants[index]);
        if (!built) return built.error();
        compiled[index] = std::move(*built);
      }
      resolved.push_back(*compiled[index]);
    }
    if (!out.emplace(std::string(command.key), std::move(resolved)).second) {
      return make_error("command " + quoted(command.key) + " stands twice");
    }
  }
  return out;
}

bool context_matches(const ExecutionContext& context, const PageOrigin& origin) {
  if (std::holds_alternative<LocalContext>(context)) {
    // A local context accepts only local pages. Otherwise the context is taken to be remote and
    // needs a remote page whose URL passes its pattern.
    return std::holds_alternative<LocalPage>(origin);
  }
  const auto* page = std::get_if<RemotePage>(&origin);
  return page != nullptr && std::get<RemoteContext>(context).pattern.test(page->url);
}

bool any_matches(const std::vector<url::LabelGlob>& patterns, std::string_view label) {
  for (const url::LabelGlob& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

}  // namespace

Result<CommandAccessTable> build_command_access_table(const generated::AccessData& data) {
  CommandAccessTable table;
  for (const generated::Manifest& source : data.manifests) {
    auto built = manifest(source);
    if (!built) return make_error("manifest " + quoted(source.key) + ": " + built.error().message);
    // Manifests are keyed by source.key; a repeated key fails the build.
    if (!table.permission_manifests.emplace(std::string(source.key), std::move(*built)).second) {
      return make_error("manifest " + quoted(source.key) + " stands twice");
    }
  }

  // The allowed and denied lists use the same grants array but separate caches, so a grant listed
  // in both is compiled twice.
  auto allowed = command_grants(data.allowed_commands, data.grants);
  if (!allowed) return allowed.error();
  auto denied = command_grants(data.denied_commands, data.grants);
  if (!denied) return denied.error();

  for (const generated::GlobalScope& source : data.global_scopes) {
    auto allowed_values = json_values(source.allowed);
    if (!allowed_values) return allowed_values.error();
    auto denied_values = json_values(source.denied);
    if (!denied_values) return denied_values.error();
    if (!table.global_scopes
             .emplace(std::string(source.manifest),
                      ResolvedScope{std::move(*allowed_values), std::move(*denied_values)})
             .second) {
      return make_error("global scope " + quoted(source.manifest) + " stands twice");
    }
  }

  // The command maps are stored only after every manifest, grant and global scope has succeeded.
  // check_application_commands is set to false, which lets application commands from local pages
  // skip the checks.
  table.allowed_commands = std::move(*allowed);
  table.denied_commands = std::move(*denied);
  table.check_application_commands = false;
  return table;
}

Result<CommandAccessTable> build_command_access_table() {
  return build_command_access_table(::tolmi::generated::kAccessData);
}

Error command_not_allowed(std::string_view command_key) {
  return make_error("Command " + std::string(command_key) + " not allowed by ACL");
}

Error application_command_not_found(std::string_view command_key) {
  return make_error("command " + std::string(command_key) + " not found");
}

Result<CommandAccess> check_command_access(const CommandAccessTable& table,
                                           std::string_view command_key,
                                           std::string_view window_label,
                                           std::string_view webview_label,
                                           const PageOrigin& origin) {
  // For example, "plugin:fs|read" is a plugin command and "open_file" is an application one.
  const bool application = !command_key.starts_with(kPluginPrefix);
  const CommandHandler handler = application ? CommandHandler::application : CommandHandler::plugin;
  // While check_application_commands is false, an application command from a local page is allowed
  // with an empty matched list.
  if (application && !table.check_application_commands &&
      std::holds_alternative<LocalPage>(origin)) {
    return CommandAccess{handler, {}};
  }

  // Denials ignore labels: any denied grant whose context matches the origin refuses the command,
  // even if an allowed grant would match too.
  if (auto denied = table.denied_commands.find(command_key);
      denied != table.denied_commands.end()) {
    for (const ResolvedCommand& command : denied->second) {
      if (context_matches(command.context, origin)) return command_not_allowed(command_key);
    }
  }

  const auto allowed = table.allowed_commands.find(command_key);
  // A command with no allowed entry is refused with the same message as a denied one.
  if (allowed == table.allowed_commands.end()) return command_not_allowed(command_key);

  CommandAccess access{handler, {}};
  for (const ResolvedCommand& command : allowed->second) {
    // The labels first: they are cheaper to test than a URL pattern.
    const bool labels = any_matches(command.webview_patterns, webview_label) ||
                        any_matches(command.window_patterns, window_label);
    // A grant matches when the web-view or window label fits one of its patterns and its context
    // fits the origin. matched holds pointers into the table, which stay valid only while the
    // table is unchanged.
    if (labels && context_matches(command.context, origin)) access.matched.push_back(&command);
  }
  if (access.matched.empty()) return command_not_allowed(command_key);
  return access;
}

std::optional<std::string> manifest_key_of(const CommandAccessTable& table,
                                           std::string_view command_key) {
  // For example, "plugin:fs|read" gives "fs" if that manifest exists, else "core:fs" if that one
  // does. "plugin:|read", a key without "|" and "plugin:core:fs|read" give nothing.
  if (!command_key.starts_with(kPluginPrefix)) return std::nullopt;
  const std::string_view rest = command_key.substr(kPluginPrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0) return std::nullopt;
  const std::string_view group = rest.substr(0, bar);
  // A group is never written with the prefix it drops.
  if (group.starts_with(kCorePrefix)) return std::nullopt;
  if (table.permission_manifests.contains(group)) return std::string(group);
  std::string core_key = std::string(kCorePrefix) + std::string(group);
  if (table.permission_manifests.contains(core_key)) return core_key;
  return std::nullopt;
}

const ResolvedScope* find_global_scope(const CommandAccessTable& table,
                                       std::string_view manifest_key) {
  const auto it = table.global_scopes.find(manifest_key);
  return it == table.global_scopes.end() ? nullptr : &it->second;
}

Result<CheckedCommand> GuardedAccessTable::check(std::string_view command_key,
                                                 std::string_view window_label,
                                                 std::string_view webview_label,
                                                 const PageOrigin& origin) const {
  // The lock covers both the check and the copies below, so the returned CheckedCommand holds no
  // pointer into table_.
  const std::lock_guard lock(mutex_);
  auto access = check_command_access(table_, command_key, window_label, webview_label, origin);
  if (!access) return access.error();
  CheckedCommand checked;
  checked.handler = access->handler;
  checked.matched.reserve(access->matched.size());
  for (const ResolvedCommand* command : access->matched) {
    checked.matched.push_back(*command);
    if (!command->scope_id) continue;
    // A scope id with no entry in command_scopes is skipped.
    if (const auto scope = table_.command_scopes.find(*command->scope_id);
        scope != table_.command_scopes.end()) {
      checked.command_scopes.push_back(scope->second);
    }
  }
  // The global scope comes from the manifest named by the key's group, if there is one.
  if (const auto manifest_key = manifest_key_of(table_, command_key)) {
    if (const ResolvedScope* scope = find_global_scope(table_, *manifest_key)) {
      checked.global_scope = *scope;
    }
  }
  return checked;
}

std::optional<ResolvedScope> GuardedAccessTable::global_scope(std::string_view manifest_key) const {
  const std::lock_guard lock(mutex_);
  // The scope is returned as a copy, made while the lock is held.
  if (const ResolvedScope* scope = find_global_scope(table_, manifest_key)) return *scope;
  return std::nullopt;
}

}  // namespace tolmi::record
