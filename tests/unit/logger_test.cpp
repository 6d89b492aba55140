/*
 * Tests the logger from line formatting to file handling. format_line fixes the line layout.
 * Opening a logger creates private folders and files, refuses symbolic links and non-regular
 * files, and rotates by starting a new empty file and keeping no older one. Writes are whole
 * lines, even under threads and failed writes. The global functions reach only an installed
 * logger, and the data folder is found from the environment or the user database. LoggerTest gives
 * each test a fresh temporary root and a settings() builder whose clock is fixed, so line_for
 * predicts every line and its length exactly. TearDown uninstalls any global logger before
 * removing the folder.
 */
#include "log/logger.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <latch>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolmi::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// A fixed whole-second instant used as every logger's clock, so time stamps and line lengths are
// known in advance.
const system_clock::time_point fixed_time = sys_days{2024y / 3 / 9} + 7h + 5min + 9s;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits on newlines and drops them. Text that does not end in a newline fails the test, and its
// last partial line is left out.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "text ends inside a line";
  return lines;
}

// Creates or truncates the file, then extends it with zero bytes to `size`.
void make_file(const fs::path& path, std::uint64_t size) {
  { std::ofstream create(path, std::ios::binary); }
  fs::resize_file(path, size);
}

// The exact line a logger with the fixed clock writes for target "t".
std::string line_for(std::string_view message, Level level = Level::info) {
  return format_line(fixed_time, "t", level, message);
}

class LoggerTest : public ::testing::Test {
 protected:
  // mkdtemp gives a unique empty root. The logs folder is not created here, so tests can show the
  // logger creating it.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolmi-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "logs";
    file_ = folder_ / "app.log";
  }
  // The global logger is cleared first, so no later test writes into a folder this test removes.
  // The error_code overload keeps cleanup from throwing.
  void TearDown() override {
    set_global_logger(nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // One file target with stem "app", which the tests expect to appear as folder_/app.log.
  LogSettings settings(std::uint64_t max_size, Level level = Level::info) const {
    LogSettings s;
    s.level = level;
    s.targets = {FileTarget{folder_, "app"}};
    s.max_file_size = max_size;
    s.clock = [] { return fixed_time; };
    return s;
  }

  // On failure the message is recorded and nullptr is returned, so callers stop at their own
  // ASSERT_TRUE.
  std::shared_ptr<Logger> open(const LogSettings& s) {
    auto opened = open_logger(s);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return opened ? *opened : nullptr;
  }

  fs::path root_;
  fs::path folder_;
  fs::path file_;
};

// Points standard output at a file or pipe for the life of the object.
class StdoutRedirect {
 public:
  // Keeps a duplicate of the current standard output for restoring. Flushing before dup2 sends
  // text already buffered to the old destination. The passed descriptor is closed once duplicated,
  // so the object owns it.
  explicit StdoutRedirect(int fd) : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  // Flushes first, so text buffered while redirected reaches the redirect target before standard
  // output is restored.
  ~StdoutRedirect() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  // A copy would restore and close the same saved descriptor twice.
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int saved_;
};

class ScopedEnv {
 public:
  // The old value is copied into a string, because the pointer getenv returns may not survive the
  // setenv that follows. A null value means unset, both for the new value and when restoring.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    set(value);
  }
  ~ScopedEnv() { set(saved_ ? saved_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> saved_;
};

struct FormatCase {
  system_clock::time_point when;
  std::string target;
  Level level;
  std::string message;
  std::string expected;
};

// The 987 ms are dropped, not rounded up. An empty message still keeps the space after the level.
// Newlines and carriage returns in the target or the message are written as backslash escapes, so
// one call always gives exactly one line.
TEST(FormatLine, WritesDateTimeTargetLevelAndMessage) {
  const std::vector<FormatCase> cases = {
      {fixed_time + 987ms, "tolmi", Level::info, "started",
       "[2024-03-09][07:05:09][tolmi][INFO] started\n"},
      {sys_days{1999y / 12 / 31} + 23h + 59min + 59s, "app::record", Level::error, "",
       "[1999-12-31][23:59:59][app::record][ERROR] \n"},
      {sys_days{1970y / 1 / 1}, "x", Level::warn, "w", "[1970-01-01][00:00:00][x][WARN] w\n"},
      {fixed_time, "x", Level::debug, "d", "[2024-03-09][07:05:09][x][DEBUG] d\n"},
      {fixed_time, "x", Level::trace, "t", "[2024-03-09][07:05:09][x][TRACE] t\n"},
      // Before the epoch the seconds round down, not toward zero.
      {sys_days{1970y / 1 / 1} - 500ms, "x", Level::info, "m",
       "[1969-12-31][23:59:59][x][INFO] m\n"},
      {sys_days{2024y / 2 / 29} + 12h, "a\nb", Level::info, "one\ntwo\r\n",
       "[2024-02-29][12:00:00][a\\nb][INFO] one\\ntwo\\r\\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(c.when, c.target, c.level, c.message), c.expected);
  }
}

TEST(FormatLine, IgnoresLocalTimeZone) {
  // If format_line used local time, this zone's offset would change the hour printed below.
  ScopedEnv tz("TZ", "Asia/Kolkata");
  ::tzset();
  EXPECT_EQ(format_line(fixed_time, "x", Level::info, "m"), "[2024-03-09][07:05:09][x][INFO] m\n");
}

// Levels compare by severity, error lowest, so `level <= filter` means at least as severe as the
// filter. The folder is removed before each filter, so each logger starts with an empty file and
// the whole file can be compared.
TEST_F(LoggerTest, LevelFilterPassesItsLevelAndMoreSevere) {
  const std::vector<Level> all = {Level::error, Level::warn, Level::info, Level::debug,
                                  Level::trace};
  for (const Level filter : all) {
    SCOPED_TRACE(std::string(level_name(filter)));
    fs::remove_all(folder_);
    auto logger = open(settings(1'000'000, filter));
    ASSERT_TRUE(logger);
    std::string expected;
    for (const Level level : all) {
      logger->write(level, "t", "m");
      EXPECT_EQ(logger->enabled(level), level <= filter);
      if (level <= filter) expected += line_for("m", level);
    }
    EXPECT_EQ(read_all(file_), expected);
  }
}

TEST_F(LoggerTest, CreatesMissingFoldersAndPrivateFile) {
  folder_ = root_ / "a" / "b" / "logs";
  file_ = folder_ / "app.log";
  // Under a 022 umask, default modes would come out 0755 and 0644, so the 0700 and 0600 checked
  // below show the logger asks for private modes itself. The umask is restored straight after
  // opening, so the test's own files are unaffected.
  const mode_t old_mask = ::umask(022);
  auto logger = open(settings(1000));
  ::umask(old_mask);
  ASSERT_TRUE(logger);
  for (const fs::path& made : {root_ / "a", root_ / "a" / "b", folder_}) {
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::file_size(file_), 0u);
}

TEST_F(LoggerTest, KeepsExistingContentAndAppends) {
  fs::create_directories(folder_);
  std::ofstream(file_, std::ios::binary) << "earlier\n";
  auto logger = open(settings(1000));
  ASSERT_TRUE(logger);
  logger->write(Level::info, "t", "m");
  EXPECT_EQ(read_all(file_), "earlier\n" + line_for("m"));
}

struct OpenCase {
  std::uint64_t existing;
  std::uint64_t max;
  bool rotated;
};

// Opening starts a new file when the existing size is at or past the limit: 99 of 100 is kept and
// 100 of 100 is not. The last two rows pin default_max_file_size at 5242880. A fresh hard link to
// the old file shows how: after a rotation the old bytes survive under the link while app.log is a
// new file with link count 1, which truncation could not give.
TEST_F(LoggerTest, OpenStartsNewFileWhenAtOrPastLimit) {
  const std::vector<OpenCase> cases = {
      {0, 100, false},
      {99, 100, false},
      {100, 100, true},
      {150, 100, true},
      {5'242'879, default_max_file_size, false},
      {5'242'880, default_max_file_size, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.existing) + " of " + std::to_string(c.max));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    make_file(file_, c.existing);
    // The link keeps the old file's bytes, which tells deleting apart from truncating.
    const fs::path old = root_ / "old.log";
    fs::remove(old);
    fs::create_hard_link(file_, old);
    auto logger = open(settings(c.max));
    ASSERT_TRUE(logger);
    EXPECT_EQ(fs::file_size(file_), c.rotated ? 0 : c.existing);
    EXPECT_EQ(fs::file_size(old), c.existing);
    EXPECT_EQ(fs::hard_link_count(file_), c.rotated ? 1u : 2u);
  }
}

// Kept at open because it is under the limit. The first write would pass the limit, so it lands
// alone in a new file.
TEST_F(LoggerTest, RealLimitOneByteShortIsKeptUntilAWritePassesIt) {
  fs::create_directories(folder_);
  make_file(file_, default_max_file_size - 1);
  auto logger = open(settings(default_max_file_size));
  ASSERT_TRUE(logger);
  EXPECT_EQ(fs::file_size(file_), default_max_file_size - 1);
  logger->write(Level::info, "t", "m");
  EXPECT_EQ(read_all(file_), line_for("m"));
}

struct WriteCase {
  std::uint64_t existing;
  bool rotated;
};

// A write starts a new file only when existing + line > limit. With a line of length L and a limit
// of 100, an existing 100 - L ends exactly on 100 and is appended to, while 101 - L rotates first.
TEST_F(LoggerTest, WriteStartsNewFileOnlyWhenItWouldPassLimit) {
  constexpr std::uint64_t max = 100;
  const std::uint64_t length = line_for("m").size();
  const std::vector<WriteCase> cases = {
      {0, false},
      {1, false},
      {max - length - 1, false},
      {max - length, false},  // lands exactly on the limit
      {max - length + 1, true},
      {max - 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.existing));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    make_file(file_, c.existing);
    auto logger = open(settings(max));
    ASSERT_TRUE(logger);
    logger->write(Level::info, "t", "m");
    EXPECT_EQ(fs::file_size(file_), c.rotated ? length : c.existing + length);
    EXPECT_EQ(read_all(file_).substr(c.rotated ? 0 : c.existing), line_for("m"));
  }
}

// The limit is three lines. Writes 1 to 3 fill the file exactly, write 4 rotates, writes 5 and 6
// fill it again, and write 7 rotates, leaving one line. The folder must hold only that one file.
TEST_F(LoggerTest, RotationKeepsNoOlderFile) {
  const std::uint64_t length = line_for("m").size();
  auto logger = open(settings(3 * length));
  ASSERT_TRUE(logger);
  for (int i = 0; i < 7; ++i) logger->write(Level::info, "t", "m");
  EXPECT_EQ(read_all(file_), line_for("m"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// A line longer than the limit is still written whole into an empty file, since starting another
// empty file would not make it fit. The next write passes the limit and rotates.
TEST_F(LoggerTest, LineLongerThanLimitIsWrittenWholeIntoEmptyFile) {
  const std::string big(50, 'x');
  auto logger = open(settings(10));
  ASSERT_TRUE(logger);
  logger->write(Level::info, "t", big);
  EXPECT_EQ(read_all(file_), line_for(big));
  logger->write(Level::info, "t", "next");
  EXPECT_EQ(read_all(file_), line_for("next"));
}

// Each case rebuilds the root and resets folder_ and file_, then breaks one thing. The standard
// output target comes first and could open, yet the whole open must fail: no logger is returned
// with some targets missing.
TEST_F(LoggerTest, SetUpFailuresAreErrors) {
  struct FailCase {
    const char* name;
    std::function<void()> prepare;
    std::string stem = "app";
  };
  const fs::path outside = root_ / "outside";
  const std::vector<FailCase> cases = {
      {"folder under a regular file",
       [&] {
         make_file(root_ / "plain", 0);
         // This changes the fixture's folder_ through the reference capture; the loop resets it
         // for the next case.
         folder_ = root_ / "plain" / "logs";
       }},
      {"folder is a regular file", [&] { make_file(folder_, 0); }},
      {"symlink",
       [&] {
         fs::create_directories(folder_);
         fs::create_symlink(outside, file_);
       }},
      {"file is a folder", [&] { fs::create_directories(file_); }},
      {"file is a FIFO",
       [&] {
         fs::create_directories(folder_);
         ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
       }},
      {"stem with a slash", [] {}, "../app"},
      {"empty stem", [] {}, ""},
  };
  const fs::path original_folder = folder_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    folder_ = original_folder;
    file_ = folder_ / "app.log";
    c.prepare();
    LogSettings s = settings(1000);
    s.targets = {StdoutTarget{}, FileTarget{folder_, c.stem}};
    auto opened = open_logger(s);
    ASSERT_FALSE(opened.has_value());
    EXPECT_FALSE(opened.error().message.empty());
  }
}

// Refused whether or not the link's target exists, and open must neither create a missing target
// nor change an existing one. The error message must name the link.
TEST_F(LoggerTest, SymlinkedFileIsRefusedAndItsTargetLeftAlone) {
  const fs::path outside = root_ / "outside";
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists);
    fs::remove_all(root_);
    fs::create_directories(folder_);
    if (target_exists) std::ofstream(outside) << "keep";
    fs::create_symlink(outside, file_);
    auto opened = open_logger(settings(1));
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().message.find("symbolic link"), std::string::npos);
    EXPECT_EQ(fs::exists(outside), target_exists);
    if (target_exists) {
      EXPECT_EQ(read_all(outside), "keep");
    }
  }
}

// Eight threads each write 400 lines, and every (thread, index) pair is distinct. The number of
// dots, i % 37, varies the line length. `total` is the exact byte count of all 3200 lines. The
// first round has room for them all plus three short lines; the second, with a 2000-byte limit,
// forces many rotations. The latch makes all threads start writing together.
TEST_F(LoggerTest, ConcurrentWritersGiveWholeLinesOnly) {
  constexpr int threads = 8;
  constexpr int per_thread = 400;
  auto target = [](int t) { return "w" + std::to_string(t); };
  auto message = [](int i) {
    return std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '.');
  };
  std::uint64_t total = 0;
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < per_thread; ++i) {
      total += format_line(fixed_time, target(t), Level::info, message(i)).size();
    }
  }
  // The regex below assumes thread numbers have one digit, which holds while there are fewer than
  // ten threads.
  const std::uint64_t length = line_for("m").size();
  // Room for everything plus three short lines, then a limit that forces many rotations.
  for (const std::uint64_t max : {total + 3 * length, std::uint64_t{2'000}}) {
    // Each line must match in full, its dot count must agree with its index, and no pair may
    // appear twice. This rules out split, merged or repeated lines.
    SCOPED_TRACE(max);
    fs::remove_all(folder_);
    auto logger = open(settings(max));
    ASSERT_TRUE(logger);
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < per_thread; ++i) logger->write(Level::info, target(t), message(i));
      });
    }
    for (auto& w : workers) w.join();
    const std::string text = read_all(file_);
    // Rotation keeps the file within the limit even under contention.
    EXPECT_LE(text.size(), max);
    const std::regex whole(R"(\[2024-03-09\]\[07:05:09\]\[w(\d)\]\[INFO\] (\d+)(\.*))");
    std::set<std::pair<int, int>> seen;
    for (const auto& line : lines_of(text)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
      const int i = std::stoi(m[2]);
      EXPECT_EQ(m[3].length(), i % 37) << line;
      EXPECT_TRUE(seen.emplace(std::stoi(m[1]), i).second) << line;
    }
    if (max > total) {
      EXPECT_EQ(seen.size(), std::size_t{threads * per_thread});
      // The size kept under contention is still exact: three lines fit, the fourth rotates.
      for (int i = 0; i < 3; ++i) logger->write(Level::info, "t", "m");
      // 3200 lines plus three more fill the file to exactly `max`. So the size tracked across all
      // the concurrent writes matches the file, and the next line rotates.
      EXPECT_EQ(fs::file_size(file_), max);
      logger->write(Level::info, "t", "m");
      EXPECT_EQ(read_all(file_), line_for("m"));
    }
  }
}

TEST_F(LoggerTest, ConfiguredTargetsAreTheOnlyOnes) {
  const fs::path captured = root_ / "stdout";
  // Opens the logger before redirecting, then writes once while redirected. O_TRUNC empties the
  // capture file on each run, so it holds only that run's output.
  auto run = [&](std::vector<Target> targets) {
    fs::remove_all(folder_);
    LogSettings s = settings(1000);
    s.targets = std::move(targets);
    auto logger = open(s);
    StdoutRedirect redirect(::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (logger) logger->write(Level::info, "t", "m");
  };
  run({FileTarget{folder_, "app"}, StdoutTarget{}});
  EXPECT_EQ(read_all(file_), line_for("m"));
  EXPECT_EQ(read_all(captured), line_for("m"));

  run({StdoutTarget{}});
  // With only the standard output target, no log folder may be created.
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(read_all(captured), line_for("m"));

  run({FileTarget{folder_, "app"}});
  EXPECT_EQ(read_all(file_), line_for("m"));
  EXPECT_EQ(read_all(captured), "");
}

TEST_F(LoggerTest, ClosedStdoutPipeDoesNotEndTheProgram) {
  // The default action makes the test process die if writing to a pipe with no reader raises
  // SIGPIPE. Passing therefore shows the logger writes to standard output without that signal
  // ending the program.
  const auto previous = ::signal(SIGPIPE, SIG_DFL);
  LogSettings s = settings(1000);
  s.targets = {StdoutTarget{}, FileTarget{folder_, "app"}};
  auto logger = open(s);
  ASSERT_TRUE(logger);
  // Closing the read end first makes every write to the pipe fail.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  {
    StdoutRedirect redirect(fds[1]);
    logger->write(Level::info, "t", "one");
    logger->write(Level::info, "t", "two");
  }
  ::signal(SIGPIPE, previous);
  // Both lines still reach the file even though the standard output writes failed.
  EXPECT_EQ(read_all(file_), line_for("one") + line_for("two"));
}

TEST_F(LoggerTest, FailedWriteLeavesWholeLinesAndCorrectSize) {
  const std::uint64_t length = line_for("m").size();
  auto logger = open(settings(10 * length));
  ASSERT_TRUE(logger);
  logger->write(Level::info, "t", "m");
  logger->write(Level::info, "t", "m");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // SIGXFSZ is ignored, so writing past the file-size limit fails with an error instead of killing
  // the process.
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  // The third line fits only partly under the file-size limit.
  rlimit tight = saved;
  // Two and a half lines are allowed, so the third write can store only part of its line. The
  // logger must leave exactly two whole lines and must not count the lost bytes.
  tight.rlim_cur = static_cast<rlim_t>(2 * length + length / 2);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  logger->write(Level::info, "t", "lost");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(read_all(file_), line_for("m") + line_for("m"));
  // Size bookkeeping still matches the file: eight more lines reach the limit exactly.
  for (int i = 0; i < 8; ++i) logger->write(Level::info, "t", "m");
  // 2 + 8 = 10 lines reaches the limit exactly; that holds only if the failed write was not
  // counted. The eleventh then rotates.
  EXPECT_EQ(fs::file_size(file_), 10 * length);
  logger->write(Level::info, "t", "m");
  EXPECT_EQ(fs::file_size(file_), length);
}

// The limit is one line. After the first write the file is full, so the next write must rotate.
// With the folder gone, the new file cannot be made, so that line is dropped and the folder is not
// recreated. Once the folder is back, the following write starts a new file holding only its own
// line.
TEST_F(LoggerTest, RotationThatCannotStartNewFileDropsLineAndRecovers) {
  const std::uint64_t length = line_for("m").size();
  auto logger = open(settings(length));
  ASSERT_TRUE(logger);
  logger->write(Level::info, "t", "m");
  fs::remove_all(folder_);
  logger->write(Level::info, "t", "dropped");
  EXPECT_FALSE(fs::exists(folder_));
  fs::create_directories(folder_);
  logger->write(Level::info, "t", "back");
  EXPECT_EQ(read_all(file_), line_for("back"));
}

// Calls before a logger is installed and after it is removed go nowhere. While it is installed,
// the info filter lets through only error, warn and info.
TEST_F(LoggerTest, GlobalFunctionsReachOnlyAnInstalledLogger) {
  set_global_logger(nullptr);
  info("t", "before");
  error("t", "before");
  auto logger = open(settings(1000));
  ASSERT_TRUE(logger);
  set_global_logger(logger);
  EXPECT_EQ(global_logger(), logger);
  error("t", "e");
  warn("t", "w");
  info("t", "i");
  debug("t", "d");
  trace("t", "r");
  set_global_logger(nullptr);
  info("t", "after");
  EXPECT_EQ(read_all(file_),
            line_for("e", Level::error) + line_for("w", Level::warn) + line_for("i", Level::info));
}

// Values for XDG_DATA_HOME and HOME, where null means unset, and the home the user database would
// report, where nullopt means no entry.
struct FolderCase {
  const char* data_home;
  const char* home;
  std::optional<std::string> database_home;
  std::optional<fs::path> expected;
};

// An absolute XDG_DATA_HOME is used as it is. Otherwise an absolute HOME gets ".local/share"
// appended, and failing that the database home does. Empty or relative values are skipped at each
// step, and with none left there is no folder.
TEST(UserDataFolder, FollowsXdgDataHomeThenHomeThenTheUserDatabase) {
  const std::vector<FolderCase> cases = {
      {"/x/data", "/h", "/db", fs::path("/x/data")},
      {"/x/data", nullptr, std::nullopt, fs::path("/x/data")},
      {nullptr, "/h", "/db", fs::path("/h/.local/share")},
      {"", "/h", std::nullopt, fs::path("/h/.local/share")},
      {"rel/data", "/h", "/db", fs::path("/h/.local/share")},
      {nullptr, nullptr, "/db", fs::path("/db/.local/share")},
      {"", "", "/db", fs::path("/db/.local/share")},
      {"rel", "rel", "/db", fs::path("/db/.local/share")},
      {nullptr, nullptr, std::nullopt, std::nullopt},
      {nullptr, nullptr, "", std::nullopt},
      {"rel", "rel", "db", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.data_home ? c.data_home : "(unset)") + " / " +
                 (c.home ? c.home : "(unset)") + " / " + c.database_home.value_or("(none)"));
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home);
    ScopedEnv home("HOME", c.home);
    auto folder = user_data_folder(c.database_home);
    ASSERT_EQ(folder.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*folder, *c.expected);
    }
  }
}

// Without HOME the user database still knows this user's home.
TEST(UserDataFolder, WithoutEnvironmentAsksTheUserDatabase) {
  ScopedEnv data_home("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  // Uses the real user database for this process's user, to check against the folder returned.
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  auto folder = user_data_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error().message;
  EXPECT_EQ(*folder, fs::path(entry->pw_dir) / ".local" / "share");
}

// Given an identifier and a file stem, the target is the data folder itself, with
// "<identifier>/logs" as subfolders below it and the stem unchanged.
TEST(DefaultLogTarget, IsTheIdentifiersLogsFolderBelowTheDataFolder) {
  ScopedEnv data_home("XDG_DATA_HOME", "/x/data");
  auto target = default_log_target("app.tolmi.desktop", "app");
  ASSERT_TRUE(target.has_value()) << target.error().message;
  EXPECT_EQ(target->folder, fs::path("/x/data"));
  EXPECT_EQ(target->subfolders, fs::path("app.tolmi.desktop/logs"));
  EXPECT_EQ(target->file_stem, "app");
}

// Rejects an empty identifier, "." and "..", a slash, and an embedded NUL, which makes a
// string_view three bytes long; each of these could leave the identifier folder.
TEST(DefaultLogTarget, RejectsIdentifierThatIsNotOnePlainName) {
  ScopedEnv data_home("XDG_DATA_HOME", "/x/data");
  for (const std::string_view id :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("a/b"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(default_log_target(id, "app").has_value()) << id;
  }
}

// The folders below the data folder are entered without following links: a link planted at
// any of them is refused, and nothing is written where it points.
TEST_F(LoggerTest, SubfolderThatIsASymbolicLinkIsRefused) {
  // A link is planted at one level in each round, first the identifier folder and then its logs
  // folder. The folder it points to must stay empty.
  const fs::path data = root_ / "data";
  const fs::path elsewhere = root_ / "elsewhere";
  for (const fs::path& planted :
       {data / "app.tolmi.desktop", data / "app.tolmi.desktop" / "logs"}) {
    SCOPED_TRACE(planted.string());
    fs::remove_all(root_);
    fs::create_directories(planted.parent_path());
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, planted);
    LogSettings s = settings(1000);
    s.targets = {FileTarget{data, "app", "app.tolmi.desktop/logs"}};
    auto opened = open_logger(s);
    ASSERT_FALSE(opened.has_value());
    EXPECT_THAT(opened.error().message, ::testing::HasSubstr("symbolic link"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
  }
}

// The data folder itself is reached through a link. The subfolders are made under the link's
// target, and the logs folder gets mode 0700.
TEST_F(LoggerTest, DataFolderItselfMayBeALinkAndSubfoldersAreMade) {
  const fs::path real = root_ / "real";
  const fs::path data = root_ / "data";
  fs::create_directories(real);
  fs::create_symlink(real, data);
  LogSettings s = settings(1000);
  s.targets = {FileTarget{data, "app", "app.tolmi.desktop/logs"}};
  auto logger = open(s);
  ASSERT_TRUE(logger);
  logger->write(Level::info, "t", "m");
  const fs::path file = real / "app.tolmi.desktop" / "logs" / "app.log";
  EXPECT_EQ(read_all(file), line_for("m"));
  struct stat info {};
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A link swapped in for the log folder while the program runs does not redirect rotation.
TEST_F(LoggerTest, RotationStaysInTheFolderThatWasOpened) {
  // The limit of one line makes the second write rotate after the folder has been swapped. The new
  // file must appear in the renamed folder, not behind the link now at the old path.
  const fs::path data = root_ / "data";
  const fs::path logs = data / "app.tolmi.desktop" / "logs";
  const fs::path elsewhere = root_ / "elsewhere";
  const std::uint64_t length = line_for("m").size();
  LogSettings s = settings(length);
  s.targets = {FileTarget{data, "app", "app.tolmi.desktop/logs"}};
  auto logger = open(s);
  ASSERT_TRUE(logger);
  logger->write(Level::info, "t", "m");
  const fs::path moved = data / "app.tolmi.desktop" / "moved";
  fs::rename(logs, moved);
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, logs);
  logger->write(Level::info, "t", "m");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(read_all(moved / "app.log"), line_for("m"));
}

TEST_F(LoggerTest, SubfoldersMustBePlainRelativeNames) {
  // An absolute path, a ".." step, a lone "..", and a "." step are all refused.
  for (const char* subfolders : {"/abs", "a/../b", "..", "./x"}) {
    SCOPED_TRACE(subfolders);
    LogSettings s = settings(1000);
    s.targets = {FileTarget{folder_, "app", subfolders}};
    EXPECT_FALSE(open_logger(s).has_value());
  }
}

}  // namespace
}  // namespace tolmi::log
