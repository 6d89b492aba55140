#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/build_settings.hpp"
#include "plugins/instance_claim.hpp"
#include "record/application_record.hpp"

// What the executable hands the window shell's module, which it loads only when this launch
// is the running instance: the engine's libraries come with the module.
namespace tolmi {

struct ShellStart {
  std::vector<std::string> args;
  record::ApplicationRecord record;
  // Nothing when claiming failed: the guard's own set-up asks again and reports it.
  std::shared_ptr<plugins::InstanceClaim> claim;
};

// In the program's library folder; the build tree has it in lib/tolmi too.
inline constexpr std::string_view shell_module_file = "libtolmi-shell.so";
// int tolmi_shell_run(ShellStart*): runs the window shell, gives the exit status.
inline constexpr const char* shell_entry_symbol = "tolmi_shell_run";
// const char* tolmi_shell_interface(): the build the module belongs to. The executable and
// lib/tolmi are replaced one after the other by an update, so a launch between the two can meet a
// module of another build.
inline constexpr const char* shell_interface_symbol = "tolmi_shell_interface";
inline constexpr std::string_view shell_interface = build_settings::version;

using ShellEntry = int (*)(ShellStart*);
using ShellInterface = const char* (*)();

}  // namespace tolmi
