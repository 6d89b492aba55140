/*
 * Writes each log record as one formatted line to standard output and to size-capped files. It
 * also keeps a process-wide logger that the free functions error through trace write to.
 * open_logger checks each file target; a FileSink then opens the folder chain one descriptor at a
 * time and the file relative to it, and any failure aborts set-up. Logger::write takes the one
 * mutex, stamps and formats the line, and hands it to every sink in target order. A full file is
 * deleted and begun again, so each target has one file.
 */
#include "log/logger.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"

namespace tolmi::log {
namespace {

std::string describe(int code) { return std::error_code(code, std::generic_category()).message(); }

using Fd = UniqueFd;

struct WriteOutcome {
  std::size_t written = 0;
  int error = 0;
};

// Loops over partial writes and retries on EINTR. A write of zero bytes is reported as EIO so the
// loop cannot spin. On failure, written still counts the bytes that did land.
WriteOutcome write_all(int fd, std::string_view data) noexcept {
  WriteOutcome outcome;
  while (outcome.written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + outcome.written, data.size() - outcome.written);
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      return outcome;
    }
    if (n == 0) {
      outcome.error = EIO;
      return outcome;
    }
    outcome.written += static_cast<std::size_t>(n);
  }
  return outcome;
}

// A reader that closed standard output must not end the program through SIGPIPE.
void write_stdout(std::string_view line) noexcept {
  // SIGPIPE is blocked only in this thread during the write. On EPIPE, the SIGPIPE this write
  // raised is pending and is taken off with a zero-timeout sigtimedwait before the old mask
  // returns. A SIGPIPE that was already pending beforehand is left alone.
  sigset_t pipe_only;
  sigset_t previous;
  sigset_t pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const WriteOutcome outcome = write_all(STDOUT_FILENO, line);
  if (outcome.error == EPIPE && !already_pending) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Walks the path one component at a time, skipping the root and empty parts. An existing directory
// passes, any other existing entry is an error, and a missing one is made with mode 0700. stat
// follows links here, so a linked folder counts as present.
Status create_folders(const std::filesystem::path& folder) {
  std::filesystem::path so_far;
  for (const auto& part : folder) {
    so_far /= part;
    if (part.empty() || part == part.root_directory()) continue;
    struct stat info {};
    if (::stat(so_far.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) continue;
      return make_error("cannot create the log folder " + folder.string() + ": " + so_far.string() +
                        " is not a folder");
    }
    if (errno == ENOENT && ::mkdir(so_far.c_str(), 0700) == 0) continue;
    const int code = errno;
    // Someone else may have made it between the two calls.
    if (code == EEXIST && ::stat(so_far.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return make_error("cannot create the log folder " + folder.string() + ": " + describe(code));
  }
  return {};
}

struct OpenedFile {
  Fd fd;
  std::uint64_t size = 0;
};

Result<OpenedFile> open_regular_file(int folder, const std::string& name,
                                     const std::filesystem::path& path) {
  // O_NONBLOCK keeps a planted FIFO from hanging the open; it is dropped again for a real file.
  const int raw =
      ::openat(folder, name.c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (raw < 0) {
    const int code = errno;
    // O_NOFOLLOW makes openat fail with ELOOP when the last component is a symbolic link.
    if (code == ELOOP) {
      return make_error("cannot open the log file " + path.string() + ": it is a symbolic link");
    }
    return make_error("cannot open the log file " + path.string() + ": " + describe(code));
  }
  // size stays 0 until the checks pass, and is then taken from fstat, since O_APPEND writes land
  // at the end.
  OpenedFile opened{Fd(raw), 0};
  struct stat info {};
  if (::fstat(raw, &info) != 0) {
    return make_error("cannot open the log file " + path.string() + ": " + describe(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return make_error("cannot open the log file " + path.string() + ": not a regular file");
  }
  const int flags = ::fcntl(raw, F_GETFL);
  if (flags >= 0) ::fcntl(raw, F_SETFL, flags & ~O_NONBLOCK);
  opened.size = static_cast<std::uint64_t>(info.st_size);
  return opened;
}

// The log folder, opened from folder down through subfolders; with create, what is missing is
// made. No subfolder is entered through a symbolic link.
Result<Fd> open_log_folder(const std::filesystem::path& folder,
                           const std::filesystem::path& subfolders, bool create) {
  if (create) {
    if (Status made = create_folders(folder); !made) return made.error();
  }
  // Only the top folder is opened by path. Each subfolder is then created and opened relative to
  // the descriptor of its parent.
  Fd current(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current) {
    return make_error("cannot open the log folder " + folder.string() + ": " + describe(errno));
  }
  std::filesystem::path so_far = folder;
  for (const auto& part : subfolders) {
    so_far /= part;
    if (create && ::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
      return make_error("cannot create the log folder " + so_far.string() + ": " + describe(errno));
    }
    Fd next(::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int code = errno;
      struct stat info {};
      // Tells a symbolic link apart from other failures, only to word the message.
      const bool link = ::fstatat(current.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(info.st_mode);
      return make_error("cannot open the log folder " + so_far.string() + ": " +
                        (link ? std::string("it is a symbolic link") : describe(code)));
    }
    current = std::move(next);
  }
  return current;
}

// Rejects absolute paths and any empty, "." or ".." component. For example, "app/logs" passes,
// while "../x", "/x" and "a/" (its trailing empty part) fail.
bool plain_subfolders(const std::filesystem::path& subfolders) {
  if (subfolders.has_root_path()) return false;
  return std::all_of(subfolders.begin(), subfolders.end(),
                     [](const auto& part) { return !part.empty() && part != "." && part != ".."; });
}

// "a\nb" becomes a, backslash, n, b, so a record cannot fake a second line.
std::string escape_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

bool is_plain_name(std::string_view name) {
  // The view of length 2 puts the NUL into the search set; a plain "/\0" literal would stop at the
  // NUL.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool usable_base(const char* value) {
  return value != nullptr && *value != '\0' && std::filesystem::path(value).is_absolute();
}

// Where the user database puts this user's home, as desktop programs look it up without $HOME.
std::optional<std::string> home_in_user_database() {
  // sysconf may give -1, hence the 16384 fallback. On ERANGE the buffer doubles, 16384 to 32768
  // and onwards, until it reaches 1 MiB. Past that, the ERANGE is returned as no home.
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1U << 20U)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::string(found->pw_dir);
  }
}

// One log file with keep-one rotation. Only ever used under the logger's lock.
class FileSink {
 public:
  FileSink(const FileTarget& target, std::uint64_t max_size)
      : folder_(target.folder),
        subfolders_(target.subfolders),
        name_(target.file_stem + ".log"),
        path_(folder_ / subfolders_ / name_),
        max_size_(max_size) {}

  // Opens the folder and the file, making what is missing, and starts a new file when it already
  // holds max_size bytes or more.
  Status open() {
    auto folder = open_log_folder(folder_, subfolders_, true);
    if (!folder) return folder.error();
    folder_fd_ = std::move(folder.value());
    return open_file();
  }

  void write(std::string_view line) {
    // A file lost to a failed rotation is tried again, so logging recovers once it can; the
    // folders are not made again behind the back of whoever removed them.
    if (!fd_ && !reopen()) return;
    // Rotates when the line exceeds the room left. For example, with max 100 and size 90, a
    // 20-byte line gives 20 > 10 and a new file. min keeps the subtraction from wrapping when
    // size_ is over the limit. An empty file takes any line, even an oversized one.
    if (size_ > 0 && line.size() > max_size_ - std::min(size_, max_size_)) {
      // Dropping the line keeps the file within its limit when no new file can be started.
      if (!start_new_file()) return;
    }
    const std::uint64_t before = size_;
    const WriteOutcome outcome = write_all(fd_.get(), line);
    if (outcome.error == 0) {
      size_ += outcome.written;
      return;
    }
    // Cut a partial line off again so the file holds whole lines only.
    if (outcome.written > 0 && ::ftruncate(fd_.get(), static_cast<off_t>(before)) != 0) {
      struct stat info {};
      size_ = ::fstat(fd_.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size)
                                             : before + outcome.written;
    }
  }

 private:
  Status open_file() {
    auto opened = open_regular_file(folder_fd_.get(), name_, path_);
    if (!opened) return opened.error();
    fd_ = std::move(opened->fd);
    size_ = opened->size;
    // A file that is already full when opened is replaced at once.
    if (size_ >= max_size_) return start_new_file();
    return {};
  }

  bool reopen() {
    // Passes create = false, so only existing folders are reopened.
    auto folder = open_log_folder(folder_, subfolders_, false);
    if (!folder) return false;
    folder_fd_ = std::move(folder.value());
    return static_cast<bool>(open_file());
  }

  Status start_new_file() {
    // Only the one file name is deleted, keeping no older copy. A missing file is no error.
    if (::unlinkat(folder_fd_.get(), name_.c_str(), 0) != 0 && errno != ENOENT) {
      return make_error("cannot delete the full log file " + path_.string() + ": " +
                        describe(errno));
    }
    auto fresh = open_regular_file(folder_fd_.get(), name_, path_);
    if (!fresh) {
      // Drops the descriptor so the next write takes the reopen path.
      fd_.reset();
      size_ = 0;
      return fresh.error();
    }
    fd_ = std::move(fresh->fd);
    size_ = fresh->size;
    return {};
  }

  std::filesystem::path folder_;
  std::filesystem::path subfolders_;
  // Every unlinkat and openat resolves name_ against folder_fd_; path_ serves only in messages.
  std::string name_;
  std::filesystem::path path_;
  std::uint64_t max_size_;
  Fd folder_fd_;
  Fd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace

struct Logger::State {
  Clock clock;
  std::mutex mutex;
  std::vector<std::unique_ptr<FileSink>> sinks;  // null stands for standard output
};

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::error:
      return "ERROR";
    case Level::warn:
      return "WARN";
    case Level::info:
      return "INFO";
    case Level::debug:
      return "DEBUG";
    case Level::trace:
      return "TRACE";
  }
  // Reached only for a value outside the enum.
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
  using namespace std::chrono;
  // system_clock counts from the UTC epoch, so flooring to days gives the UTC date. For example,
  // 1970-01-02 03:04:05.7 prints "[1970-01-02][03:04:05][".
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(when - day)};
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02u-%02u][%02d:%02d:%02d][", int{date.year()},
                unsigned{date.month()}, unsigned{date.day()},
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string line = stamp;
  line += escape_line_breaks(target);
  line += "][";
  line += level_name(level);
  line += "] ";
  line += escape_line_breaks(message);
  line += '\n';
  return line;
}

Logger::Logger(Level level, std::unique_ptr<State> state)
    : level_(level), state_(std::move(state)) {}

Logger::~Logger() = default;

void Logger::write(Level level, std::string_view target, std::string_view message) noexcept {
  // The level filter runs before the lock, so a skipped record costs no locking.
  if (!enabled(level)) return;
  try {
    const std::lock_guard lock(state_->mutex);
    // Read under the lock so the order of the lines is the order of their times.
    const auto when = state_->clock ? state_->clock() : std::chrono::system_clock::now();
    const std::string line = format_line(when, target, level, message);
    for (const auto& sink : state_->sinks) {
      if (sink) {
        sink->write(line);
      } else {
        write_stdout(line);
      }
    }
  } catch (...) {
    // Logging never brings the program down; the record is lost.
  }
}

// Any invalid target or failed open returns before a Logger exists. The sinks opened so far are
// then dropped along with state.
Result<std::shared_ptr<Logger>> open_logger(const LogSettings& settings) {
  auto state = std::make_unique<Logger::State>();
  state->clock = settings.clock;
  for (const Target& target : settings.targets) {
    if (std::holds_alternative<StdoutTarget>(target)) {
      state->sinks.push_back(nullptr);
      continue;
    }
    const auto& file = std::get<FileTarget>(target);
    // The stem only has to hold no '/' or NUL; ".log" is appended, so "." cannot name a folder.
    if (file.file_stem.empty() ||
        file.file_stem.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return make_error("the log file stem \"" + escape_line_breaks(file.file_stem) +
                        "\" is not a plain file name");
    }
    if (!plain_subfolders(file.subfolders)) {
      return make_error("the log subfolders \"" + escape_line_breaks(file.subfolders.string()) +
                        "\" are not a relative path of plain names");
    }
    auto sink = std::make_unique<FileSink>(file, settings.max_file_size);
    if (Status opened = sink->open(); !opened) return opened.error();
    state->sinks.push_back(std::move(sink));
  }
  return std::shared_ptr<Logger>(new Logger(settings.level, std::move(state)));
}

Result<std::filesystem::path> user_data_folder(const std::optional<std::string>& database_home) {
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); usable_base(data_home)) {
    return std::filesystem::path(data_home);
  }
  if (const char* home = std::getenv("HOME"); usable_base(home)) {
    return std::filesystem::path(home) / ".local" / "share";
  }
  if (database_home && usable_base(database_home->c_str())) {
    return std::filesystem::path(*database_home) / ".local" / "share";
  }
  return make_error(
      "no log folder: neither XDG_DATA_HOME nor HOME is an absolute path, and the user database "
      "gives no home folder");
}

Result<std::filesystem::path> user_data_folder() {
  // Reads the user database on each call, even when XDG_DATA_HOME or HOME would decide.
  return user_data_folder(home_in_user_database());
}

Result<FileTarget> default_log_target(std::string_view identifier, std::string file_stem) {
  if (!is_plain_name(identifier)) {
    return make_error("the identifier \"" + escape_line_breaks(identifier) +
                      "\" is not a plain folder name");
  }
  auto folder = user_data_folder();
  if (!folder) return folder.error();
  // For example, identifier "app" with stem "main" gives <data folder>/app/logs/main.log.
  return FileTarget{std::move(folder.value()), std::move(file_stem),
                    std::filesystem::path(std::string(identifier)) / "logs"};
}

namespace {

struct GlobalSlot {
  std::mutex mutex;
  std::shared_ptr<Logger> logger;
};

// Never destroyed, so a thread still logging while the process exits finds it intact.
GlobalSlot& global_slot() {
  static auto* slot = new GlobalSlot;
  return *slot;
}

void emit(Level level, std::string_view target, std::string_view message) noexcept {
  try {
    // Even getting the logger can throw from the mutex, so the whole call sits in the try.
    if (const auto logger = global_logger()) logger->write(level, target, message);
  } catch (...) {
  }
}

}  // namespace

void set_global_logger(std::shared_ptr<Logger> logger) {
  GlobalSlot& slot = global_slot();
  // The replaced logger is destroyed at the end of the function, after the slot lock is released.
  std::shared_ptr<Logger> replaced;
  {
    const std::lock_guard lock(slot.mutex);
    replaced = std::exchange(slot.logger, std::move(logger));
  }
}

std::shared_ptr<Logger> global_logger() {
  GlobalSlot& slot = global_slot();
  const std::lock_guard lock(slot.mutex);
  // Returns a copy, so a logger in use stays alive even if another thread replaces it.
  return slot.logger;
}

// Each of these five only chooses a level; with no global logger installed, they write nothing.
void error(std::string_view target, std::string_view message) noexcept {
  emit(Level::error, target, message);
}
void warn(std::string_view target, std::string_view message) noexcept {
  emit(Level::warn, target, message);
}
void info(std::string_view target, std::string_view message) noexcept {
  emit(Level::info, target, message);
}
void debug(std::string_view target, std::string_view message) noexcept {
  emit(Level::debug, target, message);
}
void trace(std::string_view target, std::string_view message) noexcept {
  emit(Level::trace, target, message);
}

}  // namespace tolmi::log
