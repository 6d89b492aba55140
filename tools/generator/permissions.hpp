#pragma once

// Build-time resolution of the permission data in config/permissions/ and config/capabilities/
// into the command access data that the program compiles in.
//
// Manifest file (config/permissions/<any>.json), one per command group:
//   {
//     "key": "core:window",                 manifest key
//     "commands": ["activity_name", ...],   the group's commands, underscores kept
//     "default": {"description": "", "permissions": ["allow-close", "core:path:default", ...]},
//     "permissions": [                      optional: permissions outside the allow-/deny- rule
//       {"identifier": "allow-x",
//        "commands": {"allow": [...], "deny": [...]},   optional
//        "scope": {"allow": [json...], "deny": [json...]}}   optional
//     ]
//   }
// Every command c yields "allow-<c>" (allows c) and "deny-<c>" (denies c), with each "_" of c
// written as "-"; those two are never written in the file.
//
// Capability file (config/capabilities/<any>.json):
//   {
//     "windows": ["main"], "webviews": [],
//     "contexts": [{"type": "local"}, {"type": "remote", "url": "https://${NAME}/*"}, ...],
//     "permissions": ["core:default", "core:window:allow-close", ...]
//   }
// "${NAME}" in a context URL is replaced by the resolver's variable NAME.
//
// References: a bare identifier names a permission or set of the same manifest; "<key>:<id>"
// names one of manifest <key> (split at the last colon). Capabilities use the qualified form.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tolmi::generator {

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // references, in the set's own order
};

// A manifest as written in its file.
struct ManifestSource {
  std::string origin;  // where it was read from, for error texts
  std::string key;
  std::vector<std::string> commands;
  PermissionSet default_set;
  std::vector<Permission> extra_permissions;
};

enum class ContextKind : std::uint8_t { local, remote };

struct ExecutionContext {
  ContextKind kind = ContextKind::local;
  std::string url_pattern;  // empty for local
  friend bool operator==(const ExecutionContext&, const ExecutionContext&) = default;
};

struct CapabilitySource {
  std::string origin;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<ExecutionContext> contexts;  // remote texts before variable substitution
  std::vector<std::string> permissions;
};

// A manifest as the access table holds it.
struct Manifest {
  std::string key;
  std::vector<std::string> commands;              // manifest order; not part of the emitted data
  std::map<std::string, Permission> permissions;  // byte order of identifier
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionSet> permission_sets;  // always empty here
};

struct ResolvedCommand {
  ExecutionContext context;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope_id;
  friend bool operator==(const ResolvedCommand&, const ResolvedCommand&) = default;
};

struct ResolvedScope {
  std::vector<nlohmann::json> allowed;
  std::vector<nlohmann::json> denied;
};

// Grants of a key, in order: capability by capability, for each listed permission that reaches
// the key (sets expanded in their order), one grant per context in the capability's order. A key
// reached twice thus holds its run twice. A permission that names no command but carries scope
// values adds them to its manifest's global scope. Command scopes are not supported: a permission
// that both names commands and carries scope values is refused when loaded.
struct ResolvedAccess {
  std::map<std::string, Manifest> manifests;  // byte order of key
  std::map<std::string, std::vector<ResolvedCommand>> allowed_commands;
  std::map<std::string, std::vector<ResolvedCommand>> denied_commands;
  std::map<std::string, ResolvedScope> global_scopes;
};

// Same alias as the rest of the generator, so both headers can meet in one file.
using Variables = std::map<std::string, std::string, std::less<>>;

// "plugin:" + group + "|" + command; the group is the manifest key without a leading "core:".
std::string command_key(const std::string& manifest_key, const std::string& command);

// Every *.json file of the folder, in byte order of file name.
Result<std::vector<ManifestSource>> load_manifests(const std::filesystem::path& folder);
Result<std::vector<CapabilitySource>> load_capabilities(const std::filesystem::path& folder);

Result<ResolvedAccess> resolve(const std::vector<ManifestSource>& manifests,
                               const std::vector<CapabilitySource>& capabilities,
                               const Variables& variables);

// load_manifests(permissions_folder), load_capabilities(capabilities_folder), then resolve.
Result<ResolvedAccess> resolve_folders(const std::filesystem::path& permissions_folder,
                                       const std::filesystem::path& capabilities_folder,
                                       const Variables& variables);

// Emitted C++. emit_access_header gives a header that does not depend on the data:
//
//   namespace <name_space> {
//   enum class ContextKind : std::uint8_t { local, remote };
//   struct Permission {
//     std::string_view identifier;
//     std::span<const std::string_view> allowed_commands, denied_commands;
//     bool has_allowed_scope; std::span<const std::string_view> allowed_scope;  // JSON texts
//     bool has_denied_scope; std::span<const std::string_view> denied_scope;    // JSON texts
//   };
//   struct PermissionSet { identifier, description; span<const string_view> permissions; };
//   struct Manifest { key; span<const Permission> permissions (byte order);
//                     const PermissionSet* default_set (or null);
//                     span<const PermissionSet> permission_sets; };
//   struct Grant { ContextKind context; string_view url_pattern ("" when local);
//                  span<const string_view> windows, webviews; bool has_scope_id; uint64 scope_id;
//                  };
//   struct CommandGrants { string_view key; span<const std::uint32_t> grants; };  // into grants
//   struct GlobalScope { string_view manifest; span<const string_view> allowed, denied; };
//   struct AccessData { span<const Manifest> manifests; span<const Grant> grants;
//                       span<const CommandGrants> allowed_commands, denied_commands;  // by key
//                       span<const GlobalScope> global_scopes; };                   // by key
//   extern const AccessData kAccessData;
//   }
//
// Each distinct grant is stored once and each command key lists indices into the grant table.
// Scope values are compact JSON texts (one value each), parsed once when the table is built.
// Every string is a literal with its exact length, so any byte survives.
// emit_access_source gives the source file that defines kAccessData; it includes
// header_include.
struct EmitOptions {
  std::string name_space = "tolmi::generated";
  std::string header_include = "generated/access_data.hpp";
};

std::string emit_access_header(const EmitOptions& options);
std::string emit_access_source(const ResolvedAccess& access, const EmitOptions& options);

}  // namespace tolmi::generator
