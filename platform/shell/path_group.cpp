/*
 * Offers the path rules and the named-folder lookup as the "path" group's page commands. Each
 * handler reads its arguments from the invocation, returns an argument error unchanged, and wraps
 * the text or boolean result in JSON. replying turns each handler into a group handler. resolve
 * reads the process's working directory, and resolve_directory builds the process's folder sources
 * on every call.
 */
#include <filesystem>
#include <string>
#include <system_error>

#include "record/application_record.hpp"
#include "shell/app.hpp"
#include "shell/builtin_groups.hpp"
#include "shell/command_args.hpp"
#include "shell/paths.hpp"

namespace tolmi::shell {

namespace {

using nlohmann::json;

Result<json> resolve_directory(App& app, const Invocation& call) {
  auto name = text_arg(call, "directory");
  if (!name) return name.error();
  std::optional<std::string> relative;
  // path is optional; without it the folder itself is answered.
  if (has_arg(call, "path")) {
    auto path = path_arg(call, "path");
    if (!path) return path.error();
    // The path must be relative, since it is joined under the folder, for example config plus
    // "app/settings.json".
    if (path_is_absolute(*path)) return make_error("path: expected a relative path");
    relative = std::move(path.value());
  }
  // The sources are gathered anew on each call, from the environment, the user database, the
  // executable and the log target.
  auto folder = resolve_folder(*name, process_folder_sources(app.record().config.identifier));
  if (!folder) return folder.error();
  if (!relative) return json(*folder);
  return json(join_paths({*folder, *relative}));
}

Result<json> resolve(App&, const Invocation& call) {
  auto paths = path_list_arg(call, "paths");
  if (!paths) return paths.error();
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  // resolve needs the working directory even when a part is absolute, because it is read before
  // the parts are examined.
  if (error) return make_error("the working directory is not known: " + error.message());
  return json(resolve_paths(*paths, cwd.string()));
}

Result<json> join(App&, const Invocation& call) {
  auto paths = path_list_arg(call, "paths");
  if (!paths) return paths.error();
  return json(join_paths(*paths));
}

// Turns any text-to-text path rule into a handler that takes the single "path" argument.
template <std::string (*Rule)(std::string_view)>
Result<json> on_path(App&, const Invocation& call) {
  auto path = path_arg(call, "path");
  if (!path) return path.error();
  return json(Rule(*path));
}

std::string dirname_of(std::string_view path) { return path_dirname(path); }
std::string extname_of(std::string_view path) { return path_extname(path); }

Result<json> basename(App&, const Invocation& call) {
  auto path = path_arg(call, "path");
  if (!path) return path.error();
  std::string suffix;
  // Without "ext", the suffix stays empty and path_basename cuts nothing.
  if (has_arg(call, "ext")) {
    auto ext = text_arg(call, "ext");
    if (!ext) return ext.error();
    suffix = std::move(ext.value());
  }
  return json(path_basename(*path, suffix));
}

Result<json> is_absolute(App&, const Invocation& call) {
  auto path = path_arg(call, "path");
  if (!path) return path.error();
  return json(path_is_absolute(*path));
}

}  // namespace

CommandGroup path_command_group() {
  CommandGroup group;
  group.name = "path";
  group.handlers["resolve_directory"] = replying(resolve_directory);
  group.handlers["resolve"] = replying(resolve);
  group.handlers["normalize"] = replying(on_path<normalize_path>);
  group.handlers["join"] = replying(join);
  group.handlers["dirname"] = replying(on_path<dirname_of>);
  group.handlers["extname"] = replying(on_path<extname_of>);
  group.handlers["basename"] = replying(basename);
  group.handlers["is_absolute"] = replying(is_absolute);
  return group;
}

}  // namespace tolmi::shell
