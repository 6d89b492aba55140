#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/process.hpp"

namespace fs = std::filesystem;

namespace tolmi {
namespace {

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    home = fs::temp_directory_path() /
           ("tolmi-start-up-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(home); }

  [[nodiscard]] fs::path log_file() const {
    return home / "data" / "app.tolmi.desktop" / "logs" / "app.log";
  }
  testing::ProcessResult run_probe(const std::string& mode) {
    return testing::run_process(TOLMI_FATAL_PROBE, {TOLMI_FATAL_PROBE, mode},
                                environment());
  }

  // A home of the test's own, so no running instance of the program takes the launch.
  [[nodiscard]] std::map<std::string, std::string> environment() const {
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_RUNTIME_DIR", (home / "runtime").string()}};
  }

  fs::path home;
};

TEST_F(StartUp, RecordThreadThatCannotStartIsFatal) {
  auto result = run_probe("thread");
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_EQ(result.err.rfind("unable to create thread with 8MiB stack: ", 0), 0u) << result.err;
  EXPECT_FALSE(fs::exists(log_file()));
}

TEST_F(StartUp, RecordThatCannotBeBuiltIsFatal) {
  auto result = run_probe("record");
  EXPECT_EQ(result.exit_status, 101);
  const std::string line = "the generated Zirel `Context` panicked during creation\n";
  ASSERT_GE(result.err.size(), line.size());
  EXPECT_EQ(result.err.substr(result.err.size() - line.size()), line) << result.err;
  EXPECT_FALSE(fs::exists(log_file()));
}

TEST_F(StartUp, LogFolderThatCannotBeCreatedIsFatal) {
  // A plain file where the data folder should be: the log folder cannot be made.
  std::ofstream(home / "data") << "not a folder";
  auto result = testing::run_process(TOLMI_EXECUTABLE, {TOLMI_EXECUTABLE},
                                     environment());
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_EQ(result.err.rfind("error while running Tolmi desktop application: ", 0), 0u)
      << result.err;
}

}  // namespace
}  // namespace tolmi
