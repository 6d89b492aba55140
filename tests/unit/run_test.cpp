/*
 * Checks the program's start-up path. find_start_address and trusted_host_of read the command
 * line, configure_shell sets the plugin order, and Builder::run_window_shell does the run. Plugins
 * are set up in the order they were added, and the first failing setup ends the run with "failed
 * to setup plugin `name`: reason". The setup hook runs only after every plugin and the main
 * window. The headless backend's log records backend calls, so an empty log proves no window was
 * made and no loop was started.
 */
#include "lib/run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <optional>
#include <string>
#include <vector>

#include "backends/headless/headless_backend.hpp"
#include "record/application_record.hpp"

namespace tolmi {
namespace {

// One command line with the start address expected from it and the host expected to be trusted for
// that address.
struct CommandLineCase {
  std::vector<std::string> args;
  std::optional<std::string> start_address;
  std::optional<std::string> trusted_host;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// The trusted host is derived from the found start address, so no address means no trusted host.
TEST_P(CommandLine, GivesStartAddressAndTrustedHost) {
  const auto& c = GetParam();
  const auto start = find_start_address(c.args);
  EXPECT_EQ(start, c.start_address);
  EXPECT_EQ(trusted_host_of(start), c.trusted_host);
}

const std::string exe = "/usr/bin/tolmi";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        CommandLineCase{{}, std::nullopt, std::nullopt},
        CommandLineCase{{exe}, std::nullopt, std::nullopt},
        CommandLineCase{{exe, "--url", "https://App.Example.COM:8443/x?y#z"},
                        "https://App.Example.COM:8443/x?y#z", "app.example.com"},
        CommandLineCase{{exe, "--url"}, std::nullopt, std::nullopt},
        CommandLineCase{{exe, "--url", "word", "--url", "https://a.example/"}, "word",
                        std::nullopt},
        CommandLineCase{{exe, "--url", "--url"}, "--url", std::nullopt},
        CommandLineCase{{exe, "--URL", "https://a.example/"}, std::nullopt, std::nullopt},
        CommandLineCase{{exe, "--url=https://a.example/"}, std::nullopt, std::nullopt},
        CommandLineCase{{exe, "--url ", "https://a.example/"}, std::nullopt, std::nullopt},
        CommandLineCase{{exe, "--url", ""}, "", std::nullopt},
        CommandLineCase{{exe, "--url", "-x"}, "-x", std::nullopt},
        CommandLineCase{{exe, "--url", "mailto:someone@a.example"}, "mailto:someone@a.example",
                        std::nullopt},
        CommandLineCase{{exe, "--url", "http://127.1/"}, "http://127.1/", "127.0.0.1"},
        CommandLineCase{{exe, "--url", "file:///tmp/x"}, "file:///tmp/x", std::nullopt},
        CommandLineCase{{exe, "other", "--url", "http://[::1]:3000/"}, "http://[::1]:3000/",
                        "[::1]"},
        // The program path is never taken for the option.
        CommandLineCase{{"--url", "https://a.example/"}, std::nullopt, std::nullopt}));

// Successful log settings with default values, so configure_shell can be called without touching a
// real log folder.
Result<log::LogSettings> no_log() { return log::LogSettings{}; }

// Nine plugins in a fixed order, with "log" last; the next test relies on that to show a log
// failure is the last setup.
TEST(ConfigureShell, RegistersTheNinePluginsInOrder) {
  auto builder = configure_shell(std::nullopt, std::nullopt, no_log());
  const std::vector<std::string> expected = {
      "single-instance", "deep-link", "os",          "process", "updater",
      "opener",          "global-shortcut", "link-router", "log"};
  EXPECT_EQ(builder.plugin_names(), expected);
}

TEST(ConfigureShell, AnUnusableLogFolderFailsTheLastSetUp) {
  // A runtime folder of the test's own: the single-instance guard must not meet a running
  // instance of the program, or a test running beside this one.
  const auto runtime = std::filesystem::temp_directory_path() /
                       ("tolmi-run-test-" + std::to_string(::getpid()));
  // The folder is made with owner-only permissions before its path becomes XDG_RUNTIME_DIR.
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // An error in place of log settings makes the "log" plugin's setup fail with that message.
  auto builder = configure_shell(std::nullopt, std::nullopt, make_error("no home folder"));
  auto record = record::build_application_record(record::embedded_assets());
  ASSERT_TRUE(record) << record.error().message;
  shell::headless::HeadlessBackend backend;
  auto status = std::move(builder).run_window_shell(std::move(record.value()), backend);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "failed to setup plugin `log`: no home folder");
  EXPECT_TRUE(backend.log.empty()) << "no window may exist after a failed set-up";
  // The folder is removed only when both ASSERTs above pass, since a failed ASSERT returns early.
  std::filesystem::remove_all(runtime);
}

// Each setup appends the plugin's name to calls and returns the given status. calls is captured by
// reference, so it must outlive the run; the fixture member does.
shell::Plugin recording_plugin(std::string name, std::vector<std::string>& calls,
                               Status result = {}) {
  shell::Plugin plugin;
  plugin.name = name;
  plugin.setup = [name, &calls, result](shell::App&) {
    calls.push_back(name);
    return result;
  };
  return plugin;
}

class BuilderTest : public ::testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT because gtest's ASSERT cannot return from a function that
  // returns a value.
  record::ApplicationRecord make_record() {
    auto record = record::build_application_record(record::embedded_assets());
    EXPECT_TRUE(record) << record.error().message;
    return std::move(record.value());
  }
  shell::headless::HeadlessBackend backend;
  std::vector<std::string> calls;
};

// Plugin "b" fails, so "c" is never set up, the hook never runs and the backend sees no call.
TEST_F(BuilderTest, FirstFailingSetUpStopsTheRest) {
  shell::Builder builder;
  builder.add_plugin(recording_plugin("a", calls))
      .add_plugin(recording_plugin("b", calls, make_error("broken")))
      .add_plugin(recording_plugin("c", calls));
  bool hook_ran = false;
  builder.set_setup_hook([&](shell::App&) {
    hook_ran = true;
    return Status{};
  });
  auto status = std::move(builder).run_window_shell(make_record(), backend);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "failed to setup plugin `b`: broken");
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(hook_ran);
  EXPECT_TRUE(backend.log.empty());
}

// Adding a name twice keeps only the later plugin, placed after the ones added in between: a, b, a
// gives b, a.
TEST_F(BuilderTest, SameNameReplacesAndMovesToTheEnd) {
  shell::Builder builder;
  builder.add_plugin(recording_plugin("a", calls))
      .add_plugin(recording_plugin("b", calls))
      .add_plugin(recording_plugin("a", calls));
  EXPECT_EQ(builder.plugin_names(), (std::vector<std::string>{"b", "a"}));
}

// By the time the hook runs the main window exists and no other does. The run then returns 0, with
// "run_loop" as the first backend log entry, and the main window opens the record's index page.
TEST_F(BuilderTest, SetupHookRunsOnceAfterPluginsAndTheMainWindow) {
  shell::Builder builder;
  builder.add_plugin(recording_plugin("a", calls));
  int hook_calls = 0;
  builder.set_setup_hook([&](shell::App& app) {
    ++hook_calls;
    calls.push_back("hook");
    EXPECT_NE(app.find_window("main"), nullptr);
    EXPECT_EQ(app.find_window("other"), nullptr);
    return Status{};
  });
  auto status = std::move(builder).run_window_shell(make_record(), backend);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status.value(), 0);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "hook"}));
  EXPECT_EQ(backend.log.front(), "run_loop");
  ASSERT_NE(backend.window("main"), nullptr);
  EXPECT_EQ(backend.window("main")->url, "zirel://localhost/index.html");
}

// A plugin that asks to exit with status 0 during setup ends the run at once with that status. No
// later plugin is set up and the backend gets no call.
TEST_F(BuilderTest, ExitRequestedBySetUpEndsBeforeLaterPluginsAndWindows) {
  shell::Builder builder;
  shell::Plugin guard;
  guard.name = "single-instance";
  guard.setup = [](shell::App& app) {
    app.request_exit(0);
    return Status{};
  };
  builder.add_plugin(std::move(guard)).add_plugin(recording_plugin("later", calls));
  auto status = std::move(builder).run_window_shell(make_record(), backend);
  ASSERT_TRUE(status);
  EXPECT_EQ(status.value(), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(backend.log.empty());
}

// Naming "create_window" in the backend's failing set makes window creation fail, and the run
// reports it as an error.
TEST_F(BuilderTest, WindowThatCannotBeCreatedIsAnError) {
  backend.failing.insert("create_window");
  auto status = shell::Builder{}.run_window_shell(make_record(), backend);
  EXPECT_FALSE(status);
}

}  // namespace
}  // namespace tolmi
