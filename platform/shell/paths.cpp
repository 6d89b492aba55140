/*
 * Implements the text-only POSIX path rules and the lookup of named folders. segments_of splits on
 * '/' and drops empty segments, and collapse applies "." and ".."; normalize, join and resolve all
 * end in collapse. Resolver answers folder names from a FolderSources, trying an environment
 * variable first, then the user database home, then XDG fallbacks under home. It reads
 * user-dirs.dirs for the user folders. Most answers pass through clean, which makes them
 * normalized absolute paths. process_folder_sources fills those sources from the running process.
 */
#include "shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "log/logger.hpp"
#include "shell/program_file.hpp"

namespace tolmi::shell {

namespace {

std::vector<std::string_view> segments_of(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t at = 0;
  // at may reach size so the last segment is taken; "/a//b/" gives a and b, the empty pieces
  // skipped.
  while (at <= path.size()) {
    const auto end = std::min(path.find('/', at), path.size());
    if (end > at) segments.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return segments;
}

// The segments with "." and ".." applied; ".." that climbs above the start is kept only when
// the path is relative.
std::string collapse(std::string_view path, bool absolute) {
  std::vector<std::string_view> kept;
  for (const auto segment : segments_of(path)) {
    if (segment == ".") continue;
    if (segment == "..") {
      // A ".." cannot cancel a kept "..", so relative "../.." stays as it is, while in an absolute
      // path a ".." at the root is dropped.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(segment);
      }
      continue;
    }
    kept.push_back(segment);
  }
  std::string text;
  for (const auto segment : kept) {
    if (!text.empty()) text += '/';
    text += segment;
  }
  return text;
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool is_absolute_env(const std::optional<std::string>& value) {
  return value && !value->empty() && value->front() == '/';
}

struct UserFolder {
  std::string_view name;
  // The key is matched as a line prefix, after leading blanks.
  std::string_view key;  // as user-dirs.dirs spells it
};

constexpr std::array<UserFolder, 8> user_folders = {{
    {"desktop", "XDG_DESKTOP_DIR"},
    {"documents", "XDG_DOCUMENTS_DIR"},
    {"downloads", "XDG_DOWNLOAD_DIR"},
    {"music", "XDG_MUSIC_DIR"},
    {"pictures", "XDG_PICTURES_DIR"},
    {"public", "XDG_PUBLICSHARE_DIR"},
    {"templates", "XDG_TEMPLATES_DIR"},
    {"videos", "XDG_VIDEOS_DIR"},
}};

// One line of user-dirs.dirs: KEY="$HOME/rest" or KEY="/absolute", backslash escapes inside.
std::optional<std::string> user_dirs_value(std::string_view line, std::string_view key,
                                           const std::string& home) {
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      closed = true;
      break;
    }
    // A backslash makes the next character literal, and a backslash just before the line's end is
    // kept as itself.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  if (!closed) return std::nullopt;
  // With home "/home/u", "$HOME/Downloads" gives "/home/u/Downloads", while "$HOMEx" is refused.
  if (value.starts_with("$HOME")) {
    const auto rest = std::string_view(value).substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    // A folder set to the home folder itself is switched off.
    if (rest.find_first_not_of('/') == std::string_view::npos) return std::nullopt;
    return home + std::string(rest);
  }
  // Values that are neither under $HOME nor absolute are refused.
  if (value.empty() || value.front() != '/') return std::nullopt;
  return value;
}

class Resolver {
 public:
  explicit Resolver(const FolderSources& sources) : sources_(sources) {}

  Result<std::string> home() const {
    if (auto home = env("HOME"); is_absolute_env(home)) return clean(*home);
    if (is_absolute_env(sources_.user_database_home)) return clean(*sources_.user_database_home);
    return make_error("the home folder is not known: HOME is not an absolute path");
  }

  // An XDG base folder: the variable when it holds an absolute path, else home + fallback.
  Result<std::string> base(std::string_view variable, std::string_view fallback) const {
    if (auto value = env(variable); is_absolute_env(value)) return clean(*value);
    auto home_folder = home();
    if (!home_folder) return home_folder;
    return clean(*home_folder + "/" + std::string(fallback));
  }

  Result<std::string> user_folder(const UserFolder& folder) const {
    auto home_folder = home();
    if (!home_folder) return home_folder;
    auto config = base("XDG_CONFIG_HOME", ".config");
    if (!config) return config;
    // A missing or unreadable file yields no lines, and so the error below.
    std::ifstream file(*config + "/user-dirs.dirs");
    std::optional<std::string> found;
    std::string line;
    while (file && std::getline(file, line)) {
      // Every line is scanned and the last matching line wins.
      if (auto value = user_dirs_value(line, folder.key, *home_folder)) found = std::move(value);
    }
    if (!found) {
      return make_error("the desktop defines no " + std::string(folder.name) +
                        " folder (no " + std::string(folder.key) + " in user-dirs.dirs)");
    }
    return clean(*found);
  }

  Result<std::string> own(Result<std::string> parent) const {
    if (!parent) return parent;
    // Errors from the parent lookup pass through, and identifier is appended as a single segment.
    return clean(*parent + "/" + sources_.identifier);
  }

  Result<std::string> resolve(std::string_view name) const {
    if (name == "home") return home();
    if (name == "data") return base("XDG_DATA_HOME", ".local/share");
    if (name == "config") return base("XDG_CONFIG_HOME", ".config");
    if (name == "cache") return base("XDG_CACHE_HOME", ".cache");
    if (name == "state") return base("XDG_STATE_HOME", ".local/state");
    if (name == "runtime") {
      if (auto value = env("XDG_RUNTIME_DIR"); is_absolute_env(value)) return clean(*value);
      return make_error("the desktop defines no runtime folder (XDG_RUNTIME_DIR is not set)");
    }
    if (name == "temp") {
      if (auto value = env("TMPDIR"); is_absolute_env(value)) return clean(*value);
      // temp is never an error; "/tmp" is returned as given.
      return std::string("/tmp");
    }
    if (name == "executable") {
      if (!is_absolute_env(sources_.executable)) {
        return make_error("the executable's folder is not known");
      }
      // Not passed through clean: the dirname of an absolute path is already absolute.
      return path_dirname(*sources_.executable);
    }
    // appData and appLocalData answer the same folder.
    if (name == "appData" || name == "appLocalData") return own(resolve("data"));
    if (name == "appConfig") return own(resolve("config"));
    if (name == "appCache") return own(resolve("cache"));
    if (name == "appLog") {
      if (!is_absolute_env(sources_.log_folder)) return make_error("the log folder is not known");
      return clean(*sources_.log_folder);
    }
    for (const auto& folder : user_folders) {
      // Any name not matched above is tried against the user folders before being called unknown.
      if (folder.name == name) return user_folder(folder);
    }
    return make_error("directory: unknown folder \"" + std::string(name) + "\"");
  }

 private:
  std::optional<std::string> env(std::string_view name) const {
    // A missing env function reads as every variable being unset.
    return sources_.env ? sources_.env(name) : std::nullopt;
  }
  // Resolving a lone absolute path against "/" normalizes it and drops a trailing separator:
  // "/home/u//x/" gives "/home/u/x".
  static std::string clean(const std::string& absolute) { return resolve_paths({absolute}, "/"); }

  // A reference, so the Resolver must not outlive its sources; resolve_folder keeps it to one
  // call.
  const FolderSources& sources_;
};

}  // namespace

std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  // Examples: "a/../.." gives "..", "/../a/" gives "/a/", "/" gives "/", and "./" gives "./".
  auto text = collapse(path, absolute);
  if (text.empty() && !absolute) text = ".";
  // The separator is added back only when something remains, so "/" does not become "//".
  if (!text.empty() && path.back() == '/') text += '/';
  return absolute ? "/" + text : text;
}

std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    // Empty parts are skipped, so join_paths({"", "a"}) gives "a".
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // The walk stops after the first absolute part it meets: {"/a", "b", "/c", "d"} gives "/c/d"
  // whatever cwd is.
  for (auto part = parts.rbegin(); part != parts.rend() && !absolute; ++part) {
    if (part->empty()) continue;
    resolved = resolved.empty() ? *part : *part + "/" + resolved;
    absolute = part->front() == '/';
  }
  // cwd is prefixed only when no part was absolute, and the result is collapsed as absolute either
  // way.
  if (!absolute) resolved = std::string(cwd) + (resolved.empty() ? "" : "/" + resolved);
  return "/" + collapse(resolved, true);
}

std::string path_dirname(std::string_view path) {
  if (path.empty()) return ".";
  if (path.find_first_not_of('/') == std::string_view::npos) return "/";
  path = without_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // "/a/b/" leaves "/a/" before the final strip, giving "/a"; "a/b" gives "a", and "/a" gives "/".
  path = without_trailing_slashes(path.substr(0, slash + 1));
  return path == "/" || path.empty() ? "/" : std::string(path);
}

std::string path_basename(std::string_view path, std::string_view suffix) {
  path = without_trailing_slashes(path);
  if (path == "/") return "";
  // When there is no slash, rfind's npos plus one wraps to 0, so the whole text is the name.
  auto name = path.substr(path.rfind('/') + 1);
  // The suffix is cut only from a longer name, so basename("/a/.txt", ".txt") stays ".txt".
  if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix)) {
    name.remove_suffix(suffix.size());
  }
  return std::string(name);
}

std::string path_extname(std::string_view path) {
  const auto name = path_basename(path);
  const auto dot = name.rfind('.');
  // ".bashrc" and "." give "", "a.tar.gz" gives ".gz", and "a." gives ".".
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  return name.substr(dot);
}

bool path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

const std::vector<std::string_view>& folder_names() {
  // Built once, on the first call; the order is base folders, user folders, then the rest.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all = {"data", "config", "cache", "state", "runtime"};
    for (const auto& folder : user_folders) all.push_back(folder.name);
    for (const std::string_view more : {"home", "temp", "executable", "appData", "appLocalData",
                                        "appConfig", "appCache", "appLog"}) {
      all.push_back(more);
    }
    return all;
  }();
  return names;
}

Result<std::string> resolve_folder(std::string_view name, const FolderSources& sources) {
  return Resolver(sources).resolve(name);
}

FolderSources process_folder_sources(std::string identifier) {
  FolderSources sources;
  sources.env = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  passwd entry{};
  passwd* found = nullptr;
  // A failed lookup, including a buffer too small for the entry, leaves user_database_home unset,
  // so home then depends on HOME alone.
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    sources.user_database_home = found->pw_dir;
  }
  if (auto executable = running_executable()) sources.executable = executable->string();
  if (auto target = log::default_log_target(identifier, "app")) {
    sources.log_folder = (target->folder / target->subfolders).string();
  }
  // identifier is moved only after the log target lookup has used it.
  sources.identifier = std::move(identifier);
  return sources;
}

}  // namespace tolmi::shell
