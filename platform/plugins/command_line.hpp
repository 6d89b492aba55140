#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace tolmi::plugins {

// The process's own argument list as the kernel keeps it, program path first. Plugins read
// it themselves because their factories take no arguments.
Result<std::vector<std::string>> own_command_line();

// The current working directory, or an error when it has been removed.
Result<std::string> own_working_directory();

}  // namespace tolmi::plugins
