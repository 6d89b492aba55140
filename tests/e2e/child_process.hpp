#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolmi::e2e {

// A child process the test owns: started with the test's environment plus `env`, its output
// in files, ended (TERM, then KILL) when the object goes.
class ChildProcess {
 public:
  struct Options {
    std::map<std::string, std::string> env;
    std::vector<std::string> unset;
    std::string output_path;  // stdout and stderr; /dev/null when empty
    int pass_fd = -1;         // a descriptor the child keeps open (e.g. -displayfd)
  };

  ChildProcess() = default;
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const Options& options);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] bool running();
  // The exit status once the child has exited by itself within the limit; -1 for a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // TERM, then KILL after grace; gives the exit status (-1 for a signal).
  // The grace is long: an orderly end waits for the engine's helpers, slow on a busy machine.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(30000));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end and gives what it wrote to standard output, and its status.
struct Ran {
  int status = -1;
  std::string out;
};
Ran run_to_end(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

}  // namespace tolmi::e2e
