#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/probe_client.hpp"
#include "plugins/instance_claim.hpp"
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

  // The executable alone in a bin folder of the test's own, with lib/tolmi beside it holding no
  // window shell (unless the test puts one there).
  [[nodiscard]] fs::path program_without_shell() const {
    fs::create_directories(home / "bin");
    fs::create_directories(shell_folder());
    fs::copy_file(TOLMI_EXECUTABLE, home / "bin" / "tolmi");
    return home / "bin" / "tolmi";
  }
  [[nodiscard]] fs::path shell_folder() const { return home / "lib" / "tolmi"; }

  fs::path home;
};

bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  pollfd entry{fd, events, 0};
  return left.count() > 0 && ::poll(&entry, 1, static_cast<int>(left.count())) > 0;
}

// The running instance's part, played by the test: one hand-over taken from the claim's socket
// and acknowledged.
std::optional<plugins::HandOver> take_hand_over(const plugins::InstanceClaim& claim) {
  const auto deadline = std::chrono::steady_clock::now() + e2e::condition_deadline;
  if (!wait_ready(claim.listener.get(), POLLIN, deadline)) return std::nullopt;
  UniqueFd peer(::accept4(claim.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  std::string received;
  std::optional<std::size_t> size;
  while (!size || received.size() < plugins::hand_over_size_bytes + *size) {
    if (!peer.valid() || !wait_ready(peer.get(), POLLIN, deadline)) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::recv(peer.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    received.append(chunk, static_cast<std::size_t>(n));
    if (!size && received.size() >= plugins::hand_over_size_bytes) {
      std::uint32_t length = 0;
      for (std::size_t i = 0; i < plugins::hand_over_size_bytes; ++i) {
        length = (length << 8U) | static_cast<unsigned char>(received[i]);
      }
      size = length;
    }
  }
  auto message =
      plugins::decode_hand_over(std::string_view(received).substr(plugins::hand_over_size_bytes));
  if (!message) return std::nullopt;
  (void)::send(peer.get(), &plugins::hand_over_ack, 1, MSG_NOSIGNAL);
  return message.value();
}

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

// A second launch needs no window shell: it hands over and ends before loading one.
TEST_F(StartUp, SecondLaunchHandsOverWithoutLoadingTheWindowShell) {
  const auto program = program_without_shell();
  plugins::SingleInstanceOptions options;
  options.folder = home / "runtime";
  auto claim = plugins::claim_single_instance(TOLMI_IDENTIFIER, options);
  ASSERT_TRUE(claim) << claim.error().message;
  ASSERT_TRUE(claim.value());

  std::optional<plugins::HandOver> received;
  std::thread instance([&] { received = take_hand_over(*claim.value()); });
  auto result =
      testing::run_process(program, {program, "tolmi://open/x", "two words"}, environment());
  instance.join();
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  ASSERT_TRUE(received) << "no hand-over reached the running instance";
  EXPECT_EQ(received->args, (std::vector<std::string>{program, "tolmi://open/x", "two words"}));
  EXPECT_EQ(received->cwd, fs::current_path());
  EXPECT_FALSE(fs::exists(log_file()));
}

struct BrokenShellCase {
  std::string name;
  // What lib/tolmi holds in place of the window shell; nothing when empty.
  std::string module_from;
  std::string module_text;
  // What the error says after the path of the module.
  std::string reason;
};

class BrokenShell : public StartUp, public ::testing::WithParamInterface<BrokenShellCase> {};

// The running instance without its window shell ends as it does without the web engine's
// module: with a message that names the file, and status 101.
TEST_P(BrokenShell, IsFatalAndSaysWhichFile) {
  const auto& c = GetParam();
  const auto program = program_without_shell();
  const auto module = shell_folder() / "libtolmi-shell.so";
  if (!c.module_from.empty()) fs::copy_file(c.module_from, module);
  if (!c.module_text.empty()) std::ofstream(module) << c.module_text;

  auto result = testing::run_process(program, {program}, environment());
  EXPECT_EQ(result.exit_status, 101);
  const std::string expected_start = "error while running Tolmi desktop application: ";
  EXPECT_EQ(result.err.rfind(expected_start, 0), 0U) << result.err;
  if (c.module_from.empty() && c.module_text.empty()) {
    EXPECT_EQ(result.err, expected_start + "the window shell libtolmi-shell.so is missing from " +
                              shell_folder().string() + "\n");
  } else {
    EXPECT_NE(result.err.find(module.string() + c.reason), std::string::npos) << result.err;
  }
  EXPECT_FALSE(fs::exists(log_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenShell,
    ::testing::Values(BrokenShellCase{"Missing", "", "", ""},
                      BrokenShellCase{"NotASharedObject", "", "not a module\n", ": "},
                      BrokenShellCase{"OfAnotherBuild", TOLMI_FOREIGN_SHELL, "",
                                      " belongs to another build (0.0.0-another-build)"}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace tolmi
