#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace tolmi::log {

// Ordered from most to least severe: a filter at some level passes that level and all before it.
enum class Level { error, warn, info, debug, trace };

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
[[nodiscard]] std::string_view level_name(Level level) noexcept;

// A file stem + ".log" inside folder, or inside the subfolders below it. The folder and its
// missing parents are created along its path as given, links and all: it is the user's. Each of
// the subfolders is created when missing and, like the file, opened without following a
// symbolic link, so a planted link cannot send the log elsewhere.
struct FileTarget {
  std::filesystem::path folder;
  std::string file_stem;
  std::filesystem::path subfolders = {};  // relative, plain names only; may be empty
};

struct StdoutTarget {};

using Target = std::variant<FileTarget, StdoutTarget>;

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::uint64_t default_max_file_size = 5'242'880;

struct LogSettings {
  Level level = Level::info;
  // The only targets written to, in this order.
  std::vector<Target> targets;
  std::uint64_t max_file_size = default_max_file_size;
  // Empty means the system clock.
  Clock clock;
};

// One record as one line: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", time in UTC.
// Line breaks inside target or message are written as "\n" and "\r" so a record stays one line.
[[nodiscard]] std::string format_line(std::chrono::system_clock::time_point when,
                                      std::string_view target, Level level,
                                      std::string_view message);

// Thread-safe: one lock covers formatting, writing and rotation, so lines never interleave.
// Write failures after set-up are swallowed; a record that cannot be written is lost.
class Logger {
 public:
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  [[nodiscard]] bool enabled(Level level) const noexcept { return level <= level_; }
  void write(Level level, std::string_view target, std::string_view message) noexcept;

 private:
  friend Result<std::shared_ptr<Logger>> open_logger(const LogSettings& settings);
  struct State;
  Logger(Level level, std::unique_ptr<State> state);

  Level level_;
  std::unique_ptr<State> state_;
};

// Creates the log folders and opens (or rotates) the log files; an error names what failed.
[[nodiscard]] Result<std::shared_ptr<Logger>> open_logger(const LogSettings& settings);

// The user's data folder: $XDG_DATA_HOME, else $HOME/.local/share, else .local/share in the
// home folder that the user database gives; only an absolute path counts. An error when none
// is one.
[[nodiscard]] Result<std::filesystem::path> user_data_folder();
// The same with the user database's home folder given (nothing: the user has no entry).
[[nodiscard]] Result<std::filesystem::path> user_data_folder(
    const std::optional<std::string>& database_home);

// file_stem.log in "<identifier>/logs" below the user's data folder; an error when there is no
// data folder or the identifier is not one plain name.
[[nodiscard]] Result<FileTarget> default_log_target(std::string_view identifier,
                                                    std::string file_stem);

// The process-wide sink; null uninstalls. Until one is installed, the functions below do nothing.
void set_global_logger(std::shared_ptr<Logger> logger);
[[nodiscard]] std::shared_ptr<Logger> global_logger();

void error(std::string_view target, std::string_view message) noexcept;
void warn(std::string_view target, std::string_view message) noexcept;
void info(std::string_view target, std::string_view message) noexcept;
void debug(std::string_view target, std::string_view message) noexcept;
void trace(std::string_view target, std::string_view message) noexcept;

}  // namespace tolmi::log
