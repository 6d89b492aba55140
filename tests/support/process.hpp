#pragma once

#include <map>
#include <string>
#include <vector>

namespace tolmi::testing {

struct ProcessResult {
  int exit_status = -1;  // -1 when killed by a signal or not started
  std::string out;
  std::string err;
};

// Runs program with args (args[0] is the program path as the child sees it), the current
// environment with `env` laid over it, and a deadline; captures both output streams.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env = {},
                          int timeout_seconds = 30);

}  // namespace tolmi::testing
