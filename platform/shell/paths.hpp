#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolmi::shell {

// POSIX paths as text, changed by rule alone: nothing here looks at the file system.

// "." and ".." segments resolved, repeated separators made one, a trailing separator kept;
// ".." above the root stays at the root, above a relative start it is kept. "" gives ".".
[[nodiscard]] std::string normalize_path(std::string_view path);
// The non-empty parts joined with "/" and normalized; "." when every part is empty.
[[nodiscard]] std::string join_paths(const std::vector<std::string>& parts);
// From the last part back to the first absolute one, then against cwd: an absolute, normalized
// path without a trailing separator.
[[nodiscard]] std::string resolve_paths(const std::vector<std::string>& parts,
                                        std::string_view cwd);
// All but the last segment, without trailing separators: "/a/b/" gives "/a", "a" gives ".",
// "/" gives "/".
[[nodiscard]] std::string path_dirname(std::string_view path);
// The last segment, trailing separators left out; suffix is cut off when the segment ends
// with it and is longer. "/" and "" give "".
[[nodiscard]] std::string path_basename(std::string_view path, std::string_view suffix = {});
// From the last "." of the last segment on; "" when it has none, or only a leading one.
[[nodiscard]] std::string path_extname(std::string_view path);
[[nodiscard]] bool path_is_absolute(std::string_view path);

// What the named folders are found from: environment variables and the facts the process
// knows of itself.
struct FolderSources {
  std::function<std::optional<std::string>(std::string_view name)> env;
  // The home folder from the user database, for when HOME is unset or not absolute.
  std::optional<std::string> user_database_home;
  // The executable's own path.
  std::optional<std::string> executable;
  // The folder the program writes app.log to.
  std::optional<std::string> log_folder;
  std::string identifier;  // "app.tolmi.desktop"
};

// The names resolve_folder knows, in the order pages see them documented.
[[nodiscard]] const std::vector<std::string_view>& folder_names();

// A named folder: "data", "config", "cache", "state", "runtime" (the XDG base folders);
// "desktop", "documents", "downloads", "music", "pictures", "public", "templates", "videos"
// (the user folders of user-dirs.dirs); "home"; "temp"; "executable" (the executable's folder);
// "appData", "appLocalData", "appConfig", "appCache", "appLog" (the application's own). An
// error for a folder the desktop does not define.
Result<std::string> resolve_folder(std::string_view name, const FolderSources& sources);

// The sources of the running process: its environment, user database entry, executable and
// log folder.
FolderSources process_folder_sources(std::string identifier);

}  // namespace tolmi::shell
