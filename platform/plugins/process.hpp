#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tolmi::plugins {

using Relaunch = std::function<void(const std::vector<std::string>& args)>;

struct ProcessOptions {
  // The command line a restart runs again; by default the process's own.
  std::optional<std::vector<std::string>> args;
  // Starts the program anew once the event loop has ended; by default the process replaces
  // itself, when it exits, with the program file it was started from (as it is then, so a
  // restart after an update runs the new version).
  Relaunch relaunch;
};

shell::Plugin process(ProcessOptions options);

// What "restart" does: gives up the single-instance claim, arranges the relaunch and ends the
// event loop with status 0. Main thread.
void restart_program(shell::App& app);

// The default relaunch: at exit the process execs program with args, or /proc/self/exe when
// program cannot be run.
void relaunch_at_exit(const std::string& program, const std::vector<std::string>& args);

}  // namespace tolmi::plugins
