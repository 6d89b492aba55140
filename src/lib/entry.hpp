#pragma once

#include <string>
#include <vector>

#include "lib/start.hpp"

namespace tolmi {

// The executable's start-up: the record, then whether this launch is the running instance.
// A second launch hands its arguments over and ends with 0 before the window shell, and the
// engine with it, is loaded; the running instance loads the shell and runs it.
int start_program(std::vector<std::string> args,
                  RecordBuilder build_record = record::build_application_record);

}  // namespace tolmi
