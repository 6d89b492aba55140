/*
 * Drives the process plugin's restart and exit commands on a headless app, some alongside a
 * single-instance guard. Each test gets a fresh temporary folder for the guard's claim. control()
 * installs a relaunch hook that records its arguments and opens a second guarded app on that same
 * folder.
 */
#include "plugins/process.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plugin_fixture.hpp"
#include "plugins/plugins.hpp"
#include "plugins/single_instance.hpp"

namespace fs = std::filesystem;

namespace tolmi::plugins {
namespace {

using Args = std::vector<std::string>;

class ProcessControl : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolmi-process-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  shell::Plugin guard() {
    SingleInstanceOptions options;
    options.folder = folder;
    options.args = Args{"/bin/tolmi"};
    options.cwd = "/";
    return single_instance({}, options);
  }
  shell::Plugin control() {
    ProcessOptions options;
    options.args = Args{"/bin/tolmi", "--url", "https://a.example/"};
    options.relaunch = [this](const Args& args) {
      relaunched.push_back(args);
      // The claim is already given up when the relaunch is arranged.
      testing::PluginApp next({guard()});
      // If the second app has no exit request, the first app's claim was already released when the
      // relaunch ran.
      claim_free_at_relaunch = !next.app->exit_request().has_value();
    };
    return process(options);
  }

  fs::path folder;
  std::vector<Args> relaunched;
  bool claim_free_at_relaunch = false;
};

TEST_F(ProcessControl, RestartGivesUpTheClaimRelaunchesAndEndsTheLoop) {
  auto plugin = control();
  testing::PluginApp running({guard(), plugin});
  ASSERT_TRUE(running.set_up);
  ASSERT_FALSE(running.app->exit_request());
  auto reply = testing::call(*running.app, plugin, "restart", {});
  ASSERT_TRUE(reply);
  EXPECT_EQ(relaunched, (std::vector<Args>{{"/bin/tolmi", "--url", "https://a.example/"}}));
  EXPECT_TRUE(claim_free_at_relaunch);
  // Restart ends the loop with code 0 after exactly one relaunch.
  EXPECT_EQ(running.backend.log, (std::vector<std::string>{"quit 0"}));
}

TEST_F(ProcessControl, RestartTwiceRelaunchesOnce) {
  auto plugin = control();
  testing::PluginApp running({guard(), plugin});
  (void)testing::call(*running.app, plugin, "restart", {});
  (void)testing::call(*running.app, plugin, "restart", {});
  // The second restart must not relaunch again; only the relaunch count is checked, not the
  // replies.
  EXPECT_EQ(relaunched.size(), 1u);
}

TEST_F(ProcessControl, ExitEndsTheLoopWithTheGivenCode) {
  auto plugin = control();
  testing::PluginApp running({plugin});
  shell::Invocation invocation;
  invocation.args = {{"code", 3}};
  ASSERT_TRUE(testing::call(*running.app, plugin, "exit", invocation));
  invocation.args = {{"code", "three"}};
  EXPECT_FALSE(testing::call(*running.app, plugin, "exit", invocation));
  // 1LL << 40 is 1099511627776, outside the 32-bit range, and "three" is not a number. Both calls
  // are rejected and leave the log at the single "quit 3", and exit never relaunches.
  invocation.args = {{"code", 1LL << 40}};
  EXPECT_FALSE(testing::call(*running.app, plugin, "exit", invocation));
  EXPECT_EQ(running.backend.log, (std::vector<std::string>{"quit 3"}));
  EXPECT_TRUE(relaunched.empty());
}

}  // namespace
}  // namespace tolmi::plugins
