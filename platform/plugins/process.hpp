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
  // itself with /proc/self/exe when it exits.
  Relaunch relaunch;
};

shell::Plugin process(ProcessOptions options);

// What "restart" does: gives up the single-instance claim, arranges the relaunch and ends the
// event loop with status 0. Main thread.
void restart_program(shell::App& app);

// The default relaunch: at exit the process execs /proc/self/exe with args.
void relaunch_at_exit(const std::vector<std::string>& args);

}  // namespace tolmi::plugins
