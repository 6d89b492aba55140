/*
 * Starts the program: builds the application record, takes the single-instance claim, and only in
 * the running instance loads the shell module and calls its entry point. The module is used only
 * when its interface function reports the same build text as this executable. The arguments,
 * record and claim reach it in one ShellStart, which stays on this stack until the entry returns.
 */
#include "lib/entry.hpp"

#include <dlfcn.h>

#include <memory>
#include <optional>
#include <utility>

#include "lib/shell_module.hpp"
#include "plugins/instance_claim.hpp"
#include "shell/program_file.hpp"

namespace tolmi {

namespace {

struct LoadedShell {
  ShellEntry run;
};

Result<LoadedShell> load_shell_module() {
  auto file = shell::find_program_library_file(shell_module_file, "the window shell");
  if (!file) return file.error();
  const auto path = file->string();
  // RTLD_NOW resolves every symbol at load time, so a module that lacks a library fails here with
  // dlerror's text rather than on a later call.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return make_error("cannot load the window shell " + path + ": " + (why ? why : "unknown"));
  }
  // NOLINTNEXTLINE: how a loaded symbol becomes a function
  const auto interface_of =
      reinterpret_cast<ShellInterface>(::dlsym(module, shell_interface_symbol));
  const char* interface = interface_of ? interface_of() : nullptr;
  // The comparison is by content, since shell_interface is a string_view. A module without the
  // interface symbol is refused in the same way and shown as unknown.
  if (interface == nullptr || interface != shell_interface) {
    return make_error("the window shell " + path + " belongs to another build (" +
                      (interface ? interface : "unknown") + ") than this program (" +
                      std::string(shell_interface) + ")");
  }
  void* entry = ::dlsym(module, shell_entry_symbol);
  if (entry == nullptr) return make_error("the window shell " + path + " has no entry point");
  return LoadedShell{reinterpret_cast<ShellEntry>(entry)};  // NOLINT: as above
}

}  // namespace

int start_program(std::vector<std::string> args, RecordBuilder build_record) {
  auto record = build_record_for_start(std::move(build_record), record_thread_stack_size);
  if (!record) return fatal_status;

  std::shared_ptr<plugins::InstanceClaim> claim;
  // A failed claim leaves claim null and the launch goes on; the shell's guard asks again when it
  // is set up.
  if (auto asked = plugins::claim_single_instance(record->config.identifier, {})) {
    // A second launch: handed over, nothing else is set up.
    if (!asked.value()) return 0;
    claim = std::make_shared<plugins::InstanceClaim>(std::move(*asked.value()));
  }

  auto shell = load_shell_module();
  if (!shell) return fail_running(shell.error());
  ShellStart start{std::move(args), std::move(*record), std::move(claim)};
  return shell->run(&start);
}

}  // namespace tolmi
