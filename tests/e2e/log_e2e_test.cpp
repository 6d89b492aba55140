// The log of the real program on its own desktop: what a run writes to app.log, in the line format
// of the logging facility, with addresses cut down to their origin; rotation while it runs; and
// where the log goes when the environment names no home folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/desktop_tools.hpp"
#include "e2e/shell_fixture.hpp"

namespace tolmi::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string program_path = TOLMI_EXECUTABLE;
constexpr std::uint64_t max_log_size = 5'242'880;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message"
const std::regex record_line(
    R"(\[(\d{4})-(\d{2})-(\d{2})\]\[(\d{2}):(\d{2}):(\d{2})\]\[([^\]]+)\]\[(ERROR|WARN|INFO)\] (.*))");

bool has_record(const std::vector<std::string>& lines, const std::string& target,
                const std::string& level, const std::string& message_start) {
  for (const auto& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, record_line) && m[7] == target && m[8] == level &&
        m[9].str().rfind(message_start, 0) == 0) {
      return true;
    }
  }
  return false;
}

class ProgramLog : public DesktopTest {
 protected:
  [[nodiscard]] fs::path log_file() const {
    return home() / "data" / "app.tolmi.desktop" / "logs" / "app.log";
  }
  // What a page call settles with, as the page sees it.
  std::string settle(const std::string& call) const {
    const auto result = program->eval("try { return 'resolved: ' + JSON.stringify(await " + call +
                                      "); } catch (e) { return 'rejected: ' + e; }");
    return result && result->is_string() ? result->get<std::string>() : "no answer";
  }

  std::unique_ptr<ShellProgram> program;
};

TEST_F(ProgramLog, ARealRunLeavesAUsefulLog) {
  const RecordingBrowser browser(home());
  program = std::make_unique<ShellProgram>(program_path, home());
  ASSERT_TRUE(program->wait_ready()) << start_report(*program);
  const auto pid = program->pid();

  EXPECT_EQ(settle("__bridge.invoke('plugin:app|exit', { secret: 'hunter2' })"),
            "rejected: Command plugin:app|exit not allowed by ACL");
  EXPECT_EQ(settle("__bridge.invoke('plugin:opener|open_url',"
                   " { url: 'https://example.org/private/path?token=abc' })"),
            "resolved: null");
  ASSERT_TRUE(wait_for([&] { return browser.opened().size() == 1; }));
  EXPECT_EQ(launch_again(program_path, home(), {"tolmi://open/item?id=3"}), 0);
  EXPECT_TRUE(wait_for([&] {
    return has_record(lines_of(read_all(log_file())), "deep-link", "INFO", "deep link received");
  }));
  EXPECT_EQ(program->stop(), 0);

  const std::string text = read_all(log_file());
  const auto lines = lines_of(text);
  ASSERT_GE(lines.size(), 2u) << text;
  for (const auto& line : lines) {
    EXPECT_TRUE(std::regex_match(line, record_line)) << line;
  }
  EXPECT_EQ(lines.front().substr(22),
            "[tolmi][INFO] Tolmi 1.0.1 started, pid " + std::to_string(pid));
  EXPECT_EQ(lines.back().substr(22), "[tolmi][INFO] exiting with status 0");
  // The start page's forward to the sign-in address, which the test desktop cannot reach.
  EXPECT_TRUE(has_record(lines, "webview", "INFO",
                         std::string("could not load https://") + TOLMI_PRODUCT_DOMAIN + ": "))
      << text;
  EXPECT_TRUE(has_record(lines, "bridge", "INFO",
                         "refused page command plugin:app|exit from zirel://localhost"))
      << text;
  EXPECT_TRUE(
      has_record(lines, "opener", "INFO", "handed https://example.org to the default handler"))
      << text;
  EXPECT_TRUE(has_record(lines, "single-instance", "INFO",
                         "hand-over from a second launch, with 2 arguments"))
      << text;
  EXPECT_TRUE(has_record(lines, "deep-link", "INFO", "deep link received: tolmi://open")) << text;
  // Arguments, paths and queries stay out of the log.
  for (const char* secret : {"hunter2", "/private", "token=abc", "item?id=3"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// The log is started anew when a write would pass its limit while the program runs, not only
// when it is opened at start-up.
TEST_F(ProgramLog, RotatesWhileTheProgramRuns) {
  fs::create_directories(log_file().parent_path());
  {
    std::ofstream earlier(log_file(), std::ios::binary);
    const std::string filler = "earlier run\n";
    for (std::uint64_t size = 0; size + filler.size() <= max_log_size - 4096;
         size += filler.size()) {
      earlier << filler;
    }
  }
  program = std::make_unique<ShellProgram>(program_path, home());
  ASSERT_TRUE(program->wait_ready()) << start_report(*program);
  ASSERT_EQ(read_all(log_file()).rfind("earlier run\n", 0), 0u) << "rotated at start-up already";

  // Each refusal adds a record; together they pass the limit.
  ASSERT_TRUE(program->eval(R"(
      for (let i = 0; i < 100; ++i) {
        try { await __bridge.invoke('plugin:app|exit_' + i, {}); } catch (_) {}
      }
      return true;)"));
  ASSERT_TRUE(wait_for([&] {
    const auto lines = lines_of(read_all(log_file()));
    return has_record(lines, "bridge", "INFO", "refused page command plugin:app|exit_99 ");
  }));
  const std::string text = read_all(log_file());
  EXPECT_LT(text.size(), max_log_size);
  EXPECT_EQ(text.find("earlier run"), std::string::npos);
  for (const auto& line : lines_of(text)) {
    EXPECT_TRUE(std::regex_match(line, record_line)) << line;
  }
  // Only one log file: the full one was deleted, not kept beside the new one.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(log_file().parent_path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(program->running());
}

// Without a usable HOME or XDG_DATA_HOME the home folder comes from the user database, here a
// copy of it in a mount namespace of the program's own that gives this user a home in the test
// folder, so no real home is touched.
class WithoutHome : public ProgramLog, public ::testing::WithParamInterface<const char*> {};

TEST_P(WithoutHome, LogGoesBelowTheHomeFolderOfTheUserDatabase) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the program a user database of its own";
  const fs::path database_home = home() / "database-home";
  fs::create_directories(database_home);
  const fs::path passwd = home() / "passwd";
  {
    std::ifstream system_passwd("/etc/passwd");
    std::ofstream copy(passwd);
    const std::string uid = ":" + std::to_string(::getuid()) + ":";
    for (std::string line; std::getline(system_passwd, line);) {
      std::vector<std::string> fields;
      std::stringstream parts(line);
      for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
      if (fields.size() == 7 && fields[2] == std::to_string(::getuid())) {
        fields[5] = database_home.string();
        line.clear();
        for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ":" : "") + fields[i];
      }
      copy << line << '\n';
    }
  }
  const std::string how = GetParam();
  std::map<std::string, std::string> env;
  std::vector<std::string> unset;
  if (how == std::string("unset")) {
    unset = {"HOME", "XDG_DATA_HOME"};
  } else {
    env = {{"HOME", "relative/home"}, {"XDG_DATA_HOME", "relative/data"}};
  }
  program = std::make_unique<ShellProgram>(
      "unshare", home(),
      std::vector<std::string>{"--mount", "--propagation", "private", "sh", "-c",
                               // Relative folders, where anything takes them, land in the test's.
                               R"(mount --bind "$1" /etc/passwd && cd "$3" && exec "$2")", "sh",
                               passwd.string(), program_path, home().string()},
      env, unset);
  ASSERT_TRUE(program->wait_ready()) << start_report(*program);
  const fs::path log =
      database_home / ".local" / "share" / "app.tolmi.desktop" / "logs" / "app.log";
  EXPECT_TRUE(wait_for([&] {
    return has_record(lines_of(read_all(log)), "tolmi", "INFO", "Tolmi 1.0.1 started");
  })) << program->output();
  EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(Environments, WithoutHome, ::testing::Values("unset", "relative"),
                         [](const auto& test) { return std::string(test.param); });

}  // namespace
}  // namespace tolmi::e2e
