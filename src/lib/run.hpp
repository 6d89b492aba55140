#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "lib/start.hpp"
#include "log/logger.hpp"
#include "plugins/instance_claim.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace tolmi {

// The argument after the first "--url" (compared byte for byte) that has one, unchanged.
std::optional<std::string> find_start_address(const std::vector<std::string>& args);
// The start address's host as the URL parser serialises it, when it parses and has one.
std::optional<std::string> trusted_host_of(const std::optional<std::string>& start_address);

// The log settings of the program: app.log in the log folder, then standard output, Info.
Result<log::LogSettings> program_log_settings();

// What run starts the program with. The window shell's module gives the real backend and the
// claim its executable took; tests give the headless backend, or a record builder or stack size
// that fails.
struct Launch {
  std::vector<std::string> args;
  shell::Backend* backend = nullptr;
  RecordBuilder build_record = record::build_application_record;
  std::size_t stack_size = record_thread_stack_size;
  std::function<Result<log::LogSettings>()> log_settings = program_log_settings;
  // The single-instance claim taken before the window shell was loaded; without one the guard
  // asks when it is set up.
  std::shared_ptr<plugins::InstanceClaim> claim;
};

// The builder with the nine plugins, the window-event listener and the setup hook.
shell::Builder configure_shell(std::optional<std::string> start_address,
                               std::optional<std::string> trusted_host,
                               Result<log::LogSettings> log_settings,
                               std::shared_ptr<plugins::InstanceClaim> claim = nullptr);

// Start-up: returns the exit status (the loop's, 0 for a second launch, 101 when start-up
// fails, having written the reason to standard error).
int run(Launch launch);
// Start-up from a record already built: the window shell with its plugins, run.
int run_shell(Launch launch, record::ApplicationRecord record);

}  // namespace tolmi
