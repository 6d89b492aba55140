/*
 * Builds command access data from two folders of JSON: manifests declare a plugin's commands, its
 * default permission set and extra permissions, and capabilities name permissions and tie them to
 * windows, webviews and execution contexts. Loading parses each file strictly, rejecting unknown
 * members; resolve turns each manifest into per-command allow and deny permissions, expands every
 * capability's references through Expander, and maps each command key to its grants.
 * emit_access_header and emit_access_source write the result as constexpr C++ tables, with
 * SourceWriter pooling repeated lists. Loading precedes resolve, and resolve precedes emitting the
 * source.
 */
#include "permissions.hpp"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/cpp_literal.hpp"
#include "record/json_text.hpp"

namespace tolmi::generator {
namespace {

using nlohmann::json;

// Manifest keys starting with this prefix lose it in command keys, so "core:window" gives the
// group "window".
constexpr std::string_view kCorePrefix = "core:";

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Every error starts with where it arose, usually a file path.
Error fail(std::string_view origin, std::string message) {
  return make_error(std::string(origin) + ": " + std::move(message));
}

// Command names become permission ids with underscores turned into hyphens: "set_title" gives
// "set-title".
std::string hyphenated(std::string text) {
  std::replace(text.begin(), text.end(), '_', '-');
  return text;
}

// Reads the whole file as bytes; an empty file gives empty text, and a stream that fails while
// reading is reported.
Result<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(file.string(), "cannot be opened");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(file.string(), "cannot be read");
  return text.str();
}

// Lists the regular .json files directly inside folder, without recursing, sorted by file name so
// the output does not depend on the order the filesystem lists entries.
Result<std::vector<std::filesystem::path>> json_files(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(folder.string(), "cannot be listed: " + ec.message());
  std::vector<std::filesystem::path> files;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(folder.string(), "cannot be listed: " + ec.message());
    if (it->path().extension() == ".json" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) return fail(folder.string(), "cannot be listed: " + ec.message());
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.filename().string() < b.filename().string();
  });
  return files;
}

Result<json> read_json(const std::filesystem::path& file) {
  auto text = read_text(file);
  if (!text) return text.error();
  auto doc = record::parse_json_text(*text);
  if (!doc) return fail(file.string(), doc.error().message);
  return doc;
}

// Strict schema: any member outside names is an error, so a misspelled key fails instead of being
// ignored.
Status only_members(const json& object, std::initializer_list<std::string_view> names,
                    std::string_view origin, std::string_view what) {
  for (const auto& item : object.items()) {
    if (std::find(names.begin(), names.end(), item.key()) == names.end()) {
      return fail(origin, std::string(what) + " has unknown member " + in_quotes(item.key()));
    }
  }
  return {};
}

// Null when absent, letting callers tell a missing member from one of the wrong type.
const json* member(const json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A missing member and a non-text member give the same error.
Result<std::string> string_member(const json& object, std::string_view name,
                                  std::string_view origin, std::string_view what) {
  const json* value = member(object, name);
  if (value == nullptr || !value->is_string()) {
    return fail(origin, std::string(what) + " needs the text member " + in_quotes(name));
  }
  return value->get_ref<const std::string&>();
}

// An absent list reads as empty; a present one must be an array holding only strings.
Result<std::vector<std::string>> strings_of(const json* value, std::string_view origin,
                                            std::string_view what) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  if (!value->is_array()) return fail(origin, std::string(what) + " is not a list");
  for (const json& item : *value) {
    if (!item.is_string()) return fail(origin, std::string(what) + " holds a non-text entry");
    out.push_back(item.get_ref<const std::string&>());
  }
  return out;
}

// Unlike strings_of, absence stays distinct from an empty list: nullopt means no scope was given,
// while [] is a given but empty scope, which later sets has_allowed_scope or has_denied_scope and
// can make the permission a global-scope one.
Result<std::optional<std::vector<json>>> values_of(const json* value, std::string_view origin,
                                                   std::string_view what) {
  if (value == nullptr) return std::optional<std::vector<json>>{};
  if (!value->is_array()) return fail(origin, std::string(what) + " is not a list");
  return std::optional<std::vector<json>>(std::vector<json>(value->begin(), value->end()));
}

// At this stage a permission may carry commands, scope, both or neither; build_manifest later
// rejects commands combined with scope. Missing allow or deny lists read as empty.
Result<Permission> parse_extra_permission(const json& doc, std::string_view origin) {
  if (!doc.is_object()) return fail(origin, "a permission is not an object");
  if (auto s = only_members(doc, {"identifier", "commands", "scope"}, origin, "a permission"); !s) {
    return s.error();
  }
  auto identifier = string_member(doc, "identifier", origin, "a permission");
  if (!identifier) return identifier.error();
  Permission permission{*identifier, {}, {}, {}, {}};
  // Later messages name the permission by identifier, all under the file origin.
  const std::string what = "permission " + in_quotes(permission.identifier);
  if (const json* commands = member(doc, "commands")) {
    if (!commands->is_object()) return fail(origin, what + ": \"commands\" is not an object");
    if (auto s = only_members(*commands, {"allow", "deny"}, origin, what + " \"commands\""); !s) {
      return s.error();
    }
    auto allow = strings_of(member(*commands, "allow"), origin, what + " \"commands.allow\"");
    if (!allow) return allow.error();
    auto deny = strings_of(member(*commands, "deny"), origin, what + " \"commands.deny\"");
    if (!deny) return deny.error();
    permission.allowed_commands = std::move(*allow);
    permission.denied_commands = std::move(*deny);
  }
  if (const json* scope = member(doc, "scope")) {
    if (!scope->is_object()) return fail(origin, what + ": \"scope\" is not an object");
    if (auto s = only_members(*scope, {"allow", "deny"}, origin, what + " \"scope\""); !s) {
      return s.error();
    }
    auto allow = values_of(member(*scope, "allow"), origin, what + " \"scope.allow\"");
    if (!allow) return allow.error();
    auto deny = values_of(member(*scope, "deny"), origin, what + " \"scope.deny\"");
    if (!deny) return deny.error();
    permission.allowed_scope = std::move(*allow);
    permission.denied_scope = std::move(*deny);
  }
  return permission;
}

// key (non-empty), commands and default are required, permissions optional. The default set always
// gets the identifier "default", and its permissions list may be absent, giving an empty set.
Result<ManifestSource> parse_manifest(const json& doc, std::string_view origin) {
  if (!doc.is_object()) return fail(origin, "a manifest is not an object");
  if (auto s =
          only_members(doc, {"key", "commands", "default", "permissions"}, origin, "the manifest");
      !s) {
    return s.error();
  }
  auto key = string_member(doc, "key", origin, "the manifest");
  if (!key) return key.error();
  if (key->empty()) return fail(origin, "the manifest key is empty");
  ManifestSource manifest{std::string(origin), *key, {}, {}, {}};
  const std::string what = "manifest " + in_quotes(manifest.key);

  const json* commands = member(doc, "commands");
  // The commands member must be present, though an empty list is accepted.
  if (commands == nullptr) return fail(origin, what + " has no \"commands\" list");
  auto names = strings_of(commands, origin, what + " \"commands\"");
  if (!names) return names.error();
  manifest.commands = std::move(*names);

  const json* default_set = member(doc, "default");
  if (default_set == nullptr) return fail(origin, what + " has no default permission set");
  if (!default_set->is_object()) return fail(origin, what + ": \"default\" is not an object");
  if (auto s =
          only_members(*default_set, {"description", "permissions"}, origin, what + " \"default\"");
      !s) {
    return s.error();
  }
  manifest.default_set.identifier = "default";
  if (const json* description = member(*default_set, "description")) {
    if (!description->is_string()) return fail(origin, what + ": the description is not text");
    manifest.default_set.description = description->get_ref<const std::string&>();
  }
  auto entries = strings_of(member(*default_set, "permissions"), origin, what + " default set");
  if (!entries) return entries.error();
  manifest.default_set.permissions = std::move(*entries);

  // Each extra permission is parsed in list order; the first bad one ends parsing with its error.
  if (const json* extras = member(doc, "permissions")) {
    if (!extras->is_array()) return fail(origin, what + ": \"permissions\" is not a list");
    for (const json& extra : *extras) {
      auto permission = parse_extra_permission(extra, origin);
      if (!permission) return permission.error();
      manifest.extra_permissions.push_back(std::move(*permission));
    }
  }
  return manifest;
}

// A local context must not carry a url and gets an empty pattern; a remote one requires url; any
// other type is an error.
Result<ExecutionContext> parse_context(const json& doc, std::string_view origin) {
  if (!doc.is_object()) return fail(origin, "a context is not an object");
  if (auto s = only_members(doc, {"type", "url"}, origin, "a context"); !s) return s.error();
  auto type = string_member(doc, "type", origin, "a context");
  if (!type) return type.error();
  if (*type == "local") {
    if (member(doc, "url") != nullptr) return fail(origin, "a local context takes no \"url\"");
    return ExecutionContext{ContextKind::local, {}};
  }
  if (*type != "remote") return fail(origin, "unknown context type " + in_quotes(*type));
  auto url = string_member(doc, "url", origin, "a remote context");
  if (!url) return url.error();
  return ExecutionContext{ContextKind::remote, *url};
}

// Every member is optional; a capability without contexts holds none, and resolve then grants it
// no commands.
Result<CapabilitySource> parse_capability(const json& doc, std::string_view origin) {
  if (!doc.is_object()) return fail(origin, "a capability is not an object");
  if (auto s = only_members(doc, {"windows", "webviews", "contexts", "permissions"}, origin,
                            "the capability");
      !s) {
    return s.error();
  }
  CapabilitySource capability{std::string(origin), {}, {}, {}, {}};
  auto windows = strings_of(member(doc, "windows"), origin, "\"windows\"");
  if (!windows) return windows.error();
  auto webviews = strings_of(member(doc, "webviews"), origin, "\"webviews\"");
  if (!webviews) return webviews.error();
  auto permissions = strings_of(member(doc, "permissions"), origin, "\"permissions\"");
  if (!permissions) return permissions.error();
  capability.windows = std::move(*windows);
  capability.webviews = std::move(*webviews);
  capability.permissions = std::move(*permissions);
  if (const json* contexts = member(doc, "contexts")) {
    if (!contexts->is_array()) return fail(origin, "\"contexts\" is not a list");
    for (const json& item : *contexts) {
      auto context = parse_context(item, origin);
      if (!context) return context.error();
      capability.contexts.push_back(std::move(*context));
    }
  }
  return capability;
}

// Parses every .json file of folder in file-name order with parse, stopping at the first failure;
// the file path is passed as the origin for messages.
template <class T, class Parse>
Result<std::vector<T>> load_all(const std::filesystem::path& folder, Parse parse) {
  auto files = json_files(folder);
  if (!files) return files.error();
  std::vector<T> out;
  for (const auto& file : *files) {
    auto doc = read_json(file);
    if (!doc) return doc.error();
    auto item = parse(*doc, file.string());
    if (!item) return item.error();
    out.push_back(std::move(*item));
  }
  return out;
}

// Replaces each "${name}" with its variable, taking the name verbatim up to the next '}'; "a${X}b"
// with X = "y.org" gives "ay.orgb". Inserted values are not rescanned, text without "${" comes
// back unchanged, and an unknown name or a "${" without a closing brace fails.
Result<std::string> substitute(const std::string& text, const Variables& variables,
                               std::string_view origin) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find("${", at);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string::npos) {
      return fail(origin, "unterminated \"${\" in " + in_quotes(text));
    }
    const std::string name = text.substr(open + 2, close - open - 2);
    auto it = variables.find(name);
    if (it == variables.end()) return fail(origin, "undefined variable " + in_quotes(name));
    // An empty value would leave a pattern that fails only at start-up.
    if (it->second.empty()) return fail(origin, "variable " + in_quotes(name) + " is empty");
    out.append(text, at, open - at).append(it->second);
    at = close + 1;
  }
  out.append(text, at, std::string::npos);
  return out;
}

// Generates an allow and a deny permission for each declared command, then adds the extra
// permissions, keeping identifiers unique: command "get_info" gives "allow-get-info" allowing it
// and "deny-get-info" denying it.
Result<Manifest> build_manifest(const ManifestSource& source) {
  Manifest manifest{source.key, source.commands, {}, source.default_set, {}};
  const std::string what = "manifest " + in_quotes(source.key);
  // Also serves as the lookup set when checking the commands named by extra permissions.
  std::set<std::string> commands;
  for (const std::string& command : source.commands) {
    if (!commands.insert(command).second) {
      return fail(source.origin, what + " lists the command " + in_quotes(command) + " twice");
    }
  }
  auto add = [&](Permission permission) -> Status {
    const std::string id = permission.identifier;
    // emplace refuses an existing id, which catches an extra permission named like a generated one
    // and two commands that hyphenate alike, such as "a_b" and "a-b", both giving "allow-a-b".
    if (!manifest.permissions.emplace(id, std::move(permission)).second) {
      return fail(source.origin, what + " has the permission " + in_quotes(id) + " twice");
    }
    return {};
  };
  for (const std::string& command : source.commands) {
    const std::string name = hyphenated(command);
    if (auto s = add({"allow-" + name, {command}, {}, {}, {}}); !s) return s.error();
    if (auto s = add({"deny-" + name, {}, {command}, {}, {}}); !s) return s.error();
  }
  for (const Permission& extra : source.extra_permissions) {
    const std::string id = in_quotes(extra.identifier);
    // References split at the last colon and sets share the name space with permissions.
    if (extra.identifier.empty() || extra.identifier.find(':') != std::string::npos ||
        extra.identifier == manifest.default_set->identifier) {
      return fail(source.origin, what + ": " + id + " cannot name a permission");
    }
    // Extra permissions may only allow or deny commands this manifest declares.
    for (const auto* list : {&extra.allowed_commands, &extra.denied_commands}) {
      for (const std::string& command : *list) {
        if (commands.count(command) == 0) {
          return fail(source.origin, what + ": permission " + id + " names the unknown command " +
                                         in_quotes(command));
        }
      }
    }
    // So a permission is either a command permission or a scope-only one, and only the latter
    // feeds the manifest's global scope in resolve.
    const bool names_commands = !extra.allowed_commands.empty() || !extra.denied_commands.empty();
    if (names_commands && (extra.allowed_scope || extra.denied_scope)) {
      return fail(source.origin, what + ": permission " + id +
                                     " names commands and carries scope values; command scopes "
                                     "are not supported");
    }
    if (auto s = add(extra); !s) return s.error();
  }
  return manifest;
}

// Points into the manifests map, which must stay alive and unchanged while these are used.
struct Reached {
  const std::string* manifest_key;
  const Permission* permission;
};

// Expands one reference into the permissions it reaches, in order.
class Expander {
 public:
  // Holds a reference, so the manifests must outlive the expander; stack_ keeps the qualified
  // names of the sets being expanded, to spot cycles.
  explicit Expander(const std::map<std::string, Manifest>& manifests) : manifests_(manifests) {}

  // A reference is "manifest:id" split at the last colon, so "core:window:allow-x" is manifest
  // "core:window" and id "allow-x"; a bare id resolves against own_manifest, which is set only for
  // entries inside a set. A permission is appended directly; a set is expanded depth first with
  // its entries in order, so out can hold the same permission more than once.
  Status expand(std::string_view reference, const std::string* own_manifest,
                std::string_view origin, std::vector<Reached>& out) {
    std::string key;
    std::string id;
    const std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos) {
      if (own_manifest == nullptr) {
        return fail(origin, "permission " + in_quotes(reference) + " does not name its manifest");
      }
      key = *own_manifest;
      id = std::string(reference);
    } else {
      key = std::string(reference.substr(0, colon));
      id = std::string(reference.substr(colon + 1));
    }
    auto manifest = manifests_.find(key);
    if (manifest == manifests_.end()) {
      return fail(origin, "permission " + in_quotes(reference) + " names the unknown manifest " +
                              in_quotes(key));
    }
    if (auto permission = manifest->second.permissions.find(id);
        permission != manifest->second.permissions.end()) {
      out.push_back({&manifest->first, &permission->second});
      return {};
    }
    // Permissions are tried before sets, and the default set before the named ones.
    const PermissionSet* set = nullptr;
    if (manifest->second.default_set && manifest->second.default_set->identifier == id) {
      set = &*manifest->second.default_set;
    } else if (auto found = manifest->second.permission_sets.find(id);
               found != manifest->second.permission_sets.end()) {
      set = &found->second;
    }
    if (set == nullptr) {
      return fail(origin, "permission " + in_quotes(reference) + " names no permission or set of " +
                              "manifest " + in_quotes(key));
    }
    const std::string qualified = key + ":" + id;
    // A set already on the stack means a cycle, such as a default set listing itself; reaching one
    // set twice through separate branches is allowed.
    if (std::find(stack_.begin(), stack_.end(), qualified) != stack_.end()) {
      return fail(origin, "permission set " + in_quotes(qualified) + " contains itself");
    }
    stack_.push_back(qualified);
    for (const std::string& entry : set->permissions) {
      const std::string entry_origin = "manifest " + in_quotes(key) + " set " + in_quotes(id);
      // The stack is popped on failure too, so it stays balanced.
      if (auto s = expand(entry, &manifest->first, entry_origin, out); !s) {
        stack_.pop_back();
        return s;
      }
    }
    stack_.pop_back();
    return {};
  }

 private:
  const std::map<std::string, Manifest>& manifests_;
  std::vector<std::string> stack_;
};

// A literal with its exact length, embedded NULs included.
std::string literal(std::string_view text) { return cpp_string_literal(text) + "sv"; }

// Compact JSON text; invalid UTF-8 in strings is replaced instead of making dump throw.
std::string json_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Pools the emitted arrays so equal lists are written once.
class SourceWriter {
 public:
  // Equal lists share one array: the map key is the list content and the name counts the lists
  // made so far, so the third distinct list becomes kText2. Empty lists emit {} and create no
  // array.
  std::string text_list(const std::vector<std::string>& items) {
    if (items.empty()) return "{}";
    auto [it, added] = text_lists_.emplace(items, "kText" + std::to_string(text_lists_.size()));
    if (added) {
      body_ += "constexpr std::string_view " + it->second + "[] = {";
      for (std::size_t i = 0; i < items.size(); ++i) {
        body_ += (i == 0 ? "" : ", ") + literal(items[i]);
      }
      body_ += "};\n";
    }
    return it->second;
  }

  // Scope values are stored as their JSON texts and pooled like other text lists.
  std::string json_list(const std::vector<json>& values) {
    std::vector<std::string> texts;
    for (const json& value : values) texts.push_back(json_text(value));
    return text_list(texts);
  }

  // Grants are deduplicated by their emitted text, each distinct one taking the next index into
  // kGrants; without a scope id the entry gets false and 0u.
  std::string grant(const ResolvedCommand& command) {
    const std::string windows = text_list(command.windows);
    const std::string webviews = text_list(command.webviews);
    std::string entry = std::string("{ContextKind::") +
                        (command.context.kind == ContextKind::local ? "local" : "remote") + ", " +
                        literal(command.context.url_pattern) + ", " + windows + ", " + webviews +
                        ", " + (command.scope_id ? "true" : "false") + ", " +
                        std::to_string(command.scope_id.value_or(0)) + "u}";
    auto [it, added] = grants_.emplace(entry, grants_.size());
    if (added) grant_entries_.push_back(entry);
    return std::to_string(it->second);
  }

  // A command's grants become a list of indices, and equal index lists share one kGrantListN
  // array.
  std::string grant_list(const std::vector<ResolvedCommand>& commands) {
    if (commands.empty()) return "{}";
    std::vector<std::string> indices;
    for (const ResolvedCommand& command : commands) indices.push_back(grant(command));
    auto [it, added] =
        grant_lists_.emplace(indices, "kGrantList" + std::to_string(grant_lists_.size()));
    if (added) {
      std::string list = "constexpr std::uint32_t " + it->second + "[] = {";
      for (std::size_t i = 0; i < indices.size(); ++i) list += (i == 0 ? "" : ", ") + indices[i];
      grant_list_text_ += list + "};\n";
    }
    return it->second;
  }

  // One row per command key in the map's order; std::string compares as bytes, giving the byte
  // order the header promises.
  std::string command_table(const std::map<std::string, std::vector<ResolvedCommand>>& commands,
                            const std::string& name) {
    if (commands.empty()) return "{}";
    std::string table = "constexpr CommandGrants " + name + "[] = {\n";
    for (const auto& [key, grants] : commands) {
      table += "    {" + literal(key) + ", " + grant_list(grants) + "},\n";
    }
    tables_ += table + "};\n";
    return name;
  }

  std::string permission_set(const PermissionSet& set) {
    return "{" + literal(set.identifier) + ", " + literal(set.description) + ", " +
           text_list(set.permissions) + "}";
  }

  void add(std::string text) { body_ += text; }

  // Called only after both command tables, when every grant is known; kGrants goes into body_,
  // after the text lists its entries name.
  std::string grants_table() {
    if (grant_entries_.empty()) return "{}";
    std::string table = "constexpr Grant kGrants[] = {\n";
    for (const std::string& entry : grant_entries_) table += "    " + entry + ",\n";
    body_ += table + "};\n";
    return "kGrants";
  }

  // Lists first, since the tables refer to them.
  std::string finish() { return body_ + grant_list_text_ + tables_; }

 private:
  // List content to the emitted array name.
  std::map<std::vector<std::string>, std::string> text_lists_;
  // Grant text to its index in kGrants.
  std::map<std::string, std::size_t> grants_;
  // Grant texts in index order.
  std::vector<std::string> grant_entries_;
  std::map<std::vector<std::string>, std::string> grant_lists_;
  // Text lists, per-manifest tables and kGrants, in call order.
  std::string body_;
  // kGrantListN arrays, kept apart so they follow body_.
  std::string grant_list_text_;
  // Command tables, emitted last because they name both text lists and grant lists.
  std::string tables_;
};

}  // namespace

// The key a command is looked up by: "plugin:<group>|<command>", the group being the manifest key
// without "core:". ("core:window", "close") gives "plugin:window|close", ("shell", "open") gives
// "plugin:shell|open".
std::string command_key(const std::string& manifest_key, const std::string& command) {
  const std::string_view key = manifest_key;
  const std::string_view group =
      key.starts_with(kCorePrefix) ? key.substr(kCorePrefix.size()) : key;
  return "plugin:" + std::string(group) + "|" + command;
}

Result<std::vector<ManifestSource>> load_manifests(const std::filesystem::path& folder) {
  return load_all<ManifestSource>(folder, parse_manifest);
}

Result<std::vector<CapabilitySource>> load_capabilities(const std::filesystem::path& folder) {
  return load_all<CapabilitySource>(folder, parse_capability);
}

// Builds every manifest, checks that every default set expands, then for each capability
// substitutes variables into its context URLs, expands its permission references and records one
// grant per context for each command reached. Scope-only permissions merge into their manifest's
// global scope.
Result<ResolvedAccess> resolve(const std::vector<ManifestSource>& manifests,
                               const std::vector<CapabilitySource>& capabilities,
                               const Variables& variables) {
  ResolvedAccess access;
  for (const ManifestSource& source : manifests) {
    auto manifest = build_manifest(source);
    if (!manifest) return manifest.error();
    // Two files with the same manifest key fail here.
    if (!access.manifests.emplace(source.key, std::move(*manifest)).second) {
      return fail(source.origin, "manifest " + in_quotes(source.key) + " is defined twice");
    }
  }

  Expander expander(access.manifests);
  // Every set is checked, also those no capability names.
  for (const auto& [key, manifest] : access.manifests) {
    std::vector<Reached> reached;
    // reached is thrown away: this pass only checks references and cycles. default_set is always
    // present, as parse_manifest sets it.
    if (auto s = expander.expand(key + ":" + manifest.default_set->identifier, nullptr,
                                 "manifest " + in_quotes(key), reached);
        !s) {
      return s.error();
    }
  }

  for (const CapabilitySource& capability : capabilities) {
    std::vector<ExecutionContext> contexts;
    for (const ExecutionContext& context : capability.contexts) {
      // Only URL patterns are substituted; a local context's empty pattern passes through
      // unchanged.
      auto text = substitute(context.url_pattern, variables, capability.origin);
      if (!text) return text.error();
      contexts.push_back({context.kind, std::move(*text)});
    }
    std::vector<Reached> reached;
    for (const std::string& reference : capability.permissions) {
      // own_manifest is null, so every capability reference must name its manifest.
      if (auto s = expander.expand(reference, nullptr, capability.origin, reached); !s) {
        return s.error();
      }
    }
    auto grant = [&](const std::string& manifest_key, const std::vector<std::string>& names,
                     std::map<std::string, std::vector<ResolvedCommand>>& into) {
      // A capability without contexts adds nothing, so no command key gets an empty grant list.
      if (contexts.empty()) return;  // no key without a grant
      for (const std::string& name : names) {
        // Each command gains one grant per context carrying the capability's windows and webviews;
        // a command reached twice gains its grants twice.
        auto& list = into[command_key(manifest_key, name)];
        for (const ExecutionContext& context : contexts) {
          list.push_back({context, capability.windows, capability.webviews, std::nullopt});
        }
      }
    };
    for (const Reached& item : reached) {
      const Permission& permission = *item.permission;
      grant(*item.manifest_key, permission.allowed_commands, access.allowed_commands);
      grant(*item.manifest_key, permission.denied_commands, access.denied_commands);
      // Only scope-only permissions reach the global scope; values accumulate across every
      // capability reaching them, duplicates kept.
      if (permission.allowed_commands.empty() && permission.denied_commands.empty() &&
          (permission.allowed_scope || permission.denied_scope)) {
        // operator[] creates the manifest's entry on first use.
        ResolvedScope& scope = access.global_scopes[*item.manifest_key];
        for (const json& value : permission.allowed_scope.value_or(std::vector<json>{})) {
          scope.allowed.push_back(value);
        }
        for (const json& value : permission.denied_scope.value_or(std::vector<json>{})) {
          scope.denied.push_back(value);
        }
      }
    }
  }
  return access;
}

// Loads both folders, then resolves; the first failure of any step is returned.
Result<ResolvedAccess> resolve_folders(const std::filesystem::path& permissions_folder,
                                       const std::filesystem::path& capabilities_folder,
                                       const Variables& variables) {
  auto manifests = load_manifests(permissions_folder);
  if (!manifests) return manifests.error();
  auto capabilities = load_capabilities(capabilities_folder);
  if (!capabilities) return capabilities.error();
  return resolve(*manifests, *capabilities, variables);
}

// Declares the table types and kAccessData in the given namespace; the field order must match the
// aggregate initializers emit_access_source writes.
std::string emit_access_header(const EmitOptions& options) {
  return "// Generated by the build-time generator; the data is in the matching source file.\n"
         "#pragma once\n"
         "\n"
         "#include <cstdint>\n"
         "#include <span>\n"
         "#include <string_view>\n"
         "\n"
         "namespace " +
         options.name_space +
         " {\n"
         "\n"
         "enum class ContextKind : std::uint8_t { local, remote };\n"
         "\n"
         "// Scope values are JSON texts, one value each.\n"
         "struct Permission {\n"
         "  std::string_view identifier;\n"
         "  std::span<const std::string_view> allowed_commands;\n"
         "  std::span<const std::string_view> denied_commands;\n"
         "  bool has_allowed_scope;\n"
         "  std::span<const std::string_view> allowed_scope;\n"
         "  bool has_denied_scope;\n"
         "  std::span<const std::string_view> denied_scope;\n"
         "};\n"
         "\n"
         "struct PermissionSet {\n"
         "  std::string_view identifier;\n"
         "  std::string_view description;\n"
         "  std::span<const std::string_view> permissions;\n"
         "};\n"
         "\n"
         "struct Manifest {\n"
         "  std::string_view key;\n"
         "  std::span<const Permission> permissions;  // byte order of identifier\n"
         "  const PermissionSet* default_set;  // null when absent\n"
         "  std::span<const PermissionSet> permission_sets;\n"
         "};\n"
         "\n"
         "struct Grant {\n"
         "  ContextKind context;\n"
         "  std::string_view url_pattern;  // empty when local\n"
         "  std::span<const std::string_view> windows;\n"
         "  std::span<const std::string_view> webviews;\n"
         "  bool has_scope_id;\n"
         "  std::uint64_t scope_id;\n"
         "};\n"
         "\n"
         "// Grants are indices into AccessData::grants, in order.\n"
         "struct CommandGrants {\n"
         "  std::string_view key;\n"
         "  std::span<const std::uint32_t> grants;\n"
         "};\n"
         "\n"
         "struct GlobalScope {\n"
         "  std::string_view manifest;\n"
         "  std::span<const std::string_view> allowed;\n"
         "  std::span<const std::string_view> denied;\n"
         "};\n"
         "\n"
         "// Every table is in byte order of its key.\n"
         "struct AccessData {\n"
         "  std::span<const Manifest> manifests;\n"
         "  std::span<const Grant> grants;\n"
         "  std::span<const CommandGrants> allowed_commands;\n"
         "  std::span<const CommandGrants> denied_commands;\n"
         "  std::span<const GlobalScope> global_scopes;\n"
         "};\n"
         "\n"
         "extern const AccessData kAccessData;\n"
         "\n"
         "}  // namespace " +
         options.name_space + "\n";
}

// Emits manifests in key order, each with its permissions table, default set and named sets, then
// global scopes, the allowed and denied command tables and the grants table. The n in
// kPermissionsN, kDefaultSetN and kPermissionSetsN is the manifest's position in key order.
std::string emit_access_source(const ResolvedAccess& access, const EmitOptions& options) {
  SourceWriter writer;
  std::size_t index = 0;
  // Manifest rows are held back and emitted after the per-manifest tables they point to.
  std::vector<std::string> manifest_entries;
  for (const auto& [key, manifest] : access.manifests) {
    const std::string n = std::to_string(index++);
    std::string permissions = "{}";
    if (!manifest.permissions.empty()) {
      std::string table;
      for (const auto& [id, permission] : manifest.permissions) {
        const std::string allowed = writer.text_list(permission.allowed_commands);
        const std::string denied = writer.text_list(permission.denied_commands);
        const std::string allowed_scope =
            permission.allowed_scope ? writer.json_list(*permission.allowed_scope) : "{}";
        const std::string denied_scope =
            permission.denied_scope ? writer.json_list(*permission.denied_scope) : "{}";
        // Field order follows Permission in the header.
        table += "    {" + literal(id) + ", " + allowed + ", " + denied + ", " +
                 (permission.allowed_scope ? "true" : "false") + ", " + allowed_scope + ", " +
                 (permission.denied_scope ? "true" : "false") + ", " + denied_scope + "},\n";
      }
      permissions = "kPermissions" + n;
      // The text lists these rows name were already added to the writer while building them, so
      // they precede this table.
      writer.add("constexpr Permission " + permissions + "[] = {\n" + table + "};\n");
    }
    std::string default_set = "nullptr";
    if (manifest.default_set) {
      const std::string set = writer.permission_set(*manifest.default_set);
      writer.add("constexpr PermissionSet kDefaultSet" + n + " = " + set + ";\n");
      default_set = "&kDefaultSet" + n;
    }
    std::string sets = "{}";
    if (!manifest.permission_sets.empty()) {
      std::string table;
      for (const auto& [id, set] : manifest.permission_sets) {
        table += "    " + writer.permission_set(set) + ",\n";
      }
      sets = "kPermissionSets" + n;
      writer.add("constexpr PermissionSet " + sets + "[] = {\n" + table + "};\n");
    }
    // Absent parts become {} or nullptr, giving empty spans and a null default set.
    manifest_entries.push_back("    {" + literal(key) + ", " + permissions + ", " + default_set +
                               ", " + sets + "},\n");
  }
  std::string manifests = "{}";
  if (!manifest_entries.empty()) {
    std::string table = "constexpr Manifest kManifests[] = {\n";
    for (const std::string& entry : manifest_entries) table += entry;
    writer.add(table + "};\n");
    manifests = "kManifests";
  }

  std::string scopes = "{}";
  if (!access.global_scopes.empty()) {
    std::string table;
    for (const auto& [key, scope] : access.global_scopes) {
      table += "    {" + literal(key) + ", " + writer.json_list(scope.allowed) + ", " +
               writer.json_list(scope.denied) + "},\n";
    }
    writer.add("constexpr GlobalScope kGlobalScopes[] = {\n" + table + "};\n");
    scopes = "kGlobalScopes";
  }

  // Command tables register their grants first, so the grant table comes out complete.
  const std::string allowed = writer.command_table(access.allowed_commands, "kAllowedCommands");
  const std::string denied = writer.command_table(access.denied_commands, "kDeniedCommands");
  // Taken before finish(), which returns only the text gathered so far.
  const std::string grants = writer.grants_table();

  // The aggregate initializer follows AccessData's field order: manifests, grants, allowed,
  // denied, scopes.
  return "// Generated by the build-time generator from config/permissions and "
         "config/capabilities.\n"
         "#include \"" +
         options.header_include +
         "\"\n"
         "\n"
         "#include <cstdint>\n"
         "#include <span>\n"
         "#include <string_view>\n"
         "\n"
         "namespace " +
         options.name_space +
         " {\n"
         "namespace {\n"
         "\n"
         "using namespace std::literals;\n"
         "\n" +
         writer.finish() +
         "\n"
         "}  // namespace\n"
         "\n"
         "constinit const AccessData kAccessData = {" +
         manifests + ", " + grants + ", " + allowed + ", " + denied + ", " + scopes +
         "};\n"
         "\n"
         "}  // namespace " +
         options.name_space + "\n";
}

}  // namespace tolmi::generator
