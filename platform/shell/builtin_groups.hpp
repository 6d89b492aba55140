#pragma once

#include <vector>

#include "shell/commands.hpp"

namespace tolmi::shell {

// The shell's own command groups, by the names command keys use: app, event, image, menu,
// path, resources, tray, webview and window. A command of these groups without a handler
// fails its call as not supported.
[[nodiscard]] std::vector<CommandGroup> builtin_command_groups();

// The event group alone: listen, unlisten, emit and emit_to.
[[nodiscard]] CommandGroup event_command_group();

}  // namespace tolmi::shell
