/*
 * Gives the page "exit" and "restart" commands. Set-up stores a ProcessState holding the command
 * line to run again and the relaunch function that runs it. restart_program gives up the
 * single-instance claim, calls that relaunch and ends the event loop. The default relaunch only
 * records the program and arguments in a static and registers an exit handler, so the process
 * replaces itself after the loop has ended and the application is gone.
 */
#include "plugins/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "plugins/command_line.hpp"
#include "plugins/plugins.hpp"
#include "shell/program_file.hpp"
#include "plugins/single_instance.hpp"

namespace tolmi::plugins {

namespace {

struct ProcessState {
  std::vector<std::string> args;
  Relaunch relaunch;
  // Set by the first restart, so that later restarts return early and cannot relaunch twice.
  bool restarting = false;
};

struct PendingRelaunch {
  std::string program;
  std::vector<std::string> args;
};

PendingRelaunch& pending_relaunch() {
  static PendingRelaunch pending;
  return pending;
}

// Runs from exit(), after the event loop has ended and the application is gone.
void exec_pending_relaunch() {
  auto& [program, args] = pending_relaunch();
  // No arguments recorded means no relaunch was arranged, so the exit goes on as usual.
  if (args.empty()) return;
  // execv drops unflushed stdio buffers, so output still buffered would be lost without this.
  std::fflush(nullptr);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers go into the static strings, which stay alive until the exec.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The program's file, which an update may have replaced; /proc/self/exe would still be
  // the old one.
  if (!program.empty()) ::execv(program.c_str(), argv.data());
  ::execv("/proc/self/exe", argv.data());
  // Reached only when both execv calls have returned, that is, failed.
  const std::string report = std::string("restart failed: ") + std::strerror(errno) + "\n";
  (void)!::write(STDERR_FILENO, report.data(), report.size());
  ::_exit(1);
}

void restart(shell::App& app, const shell::Invocation& /*invocation*/,
             const shell::CommandReply& reply) {
  // The page gets its answer before the event loop is ended.
  reply(nlohmann::json(nullptr));
  restart_program(app);
}

void exit_program(shell::App& app, const shell::Invocation& invocation,
                  const shell::CommandReply& reply) {
  int code = 0;
  if (const auto found = invocation.args.find("code"); found != invocation.args.end()) {
    // Refuses values an int cannot hold: 4294967296 is a JSON integer but is rejected rather than
    // truncated; 2.5 fails the integer test.
    if (!found->is_number_integer() || *found < INT32_MIN || *found > INT32_MAX) {
      return reply(make_error("invalid args `code` for command `exit`: an integer is required"));
    }
    code = found->get<int>();
  }
  reply(nlohmann::json(nullptr));
  app.backend().quit(code);
}

}  // namespace

void relaunch_at_exit(const std::string& program, const std::vector<std::string>& args) {
  static std::once_flag registered;
  pending_relaunch() = PendingRelaunch{program, args};
  // The handler is registered once; later calls only overwrite the pending program and arguments,
  // so the last call wins.
  std::call_once(registered, [] { std::atexit(exec_pending_relaunch); });
}

void restart_program(shell::App& app) {
  auto* state = app.state<ProcessState>();
  if (state == nullptr || state->restarting) return;
  state->restarting = true;
  // The new process must find no running instance, or it would hand over to this one.
  release_single_instance(app);
  state->relaunch(state->args);
  app.backend().quit(0);
}

shell::Plugin process(ProcessOptions options) {
  shell::Plugin plugin;
  plugin.name = "process";
  plugin.setup = [options = std::move(options)](shell::App& app) -> Status {
    auto state = std::make_shared<ProcessState>();
    if (options.args) {
      state->args = *options.args;
    } else {
      auto own = own_command_line();
      if (!own) return own.error();
      state->args = std::move(own.value());
    }
    if (options.relaunch) {
      state->relaunch = options.relaunch;
    } else {
      auto own = shell::running_executable();
      // An empty program makes exec_pending_relaunch go straight to /proc/self/exe.
      auto program = own ? own->string() : std::string();
      state->relaunch = [program = std::move(program)](const std::vector<std::string>& args) {
        relaunch_at_exit(program, args);
      };
    }
    app.manage(std::move(state));
    return {};
  };
  plugin.commands["exit"] = exit_program;
  plugin.commands["restart"] = restart;
  return plugin;
}

shell::Plugin process() { return process(ProcessOptions{}); }

}  // namespace tolmi::plugins
