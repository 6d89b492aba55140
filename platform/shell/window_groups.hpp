#pragma once

#include "shell/commands.hpp"

namespace tolmi::shell {

// The page's commands for windows ("window"), for the web views in them ("webview") and for
// the application as a whole ("app"). A window command acts on the calling window, or on the
// window its "label" argument names.
[[nodiscard]] CommandGroup window_command_group();
[[nodiscard]] CommandGroup webview_command_group();
[[nodiscard]] CommandGroup app_command_group();

// How this copy of the program was installed: "deb", "user" or "build"; empty when it cannot
// be told. The installers leave the answer in lib/tolmi/install-kind beside the executable's
// bin folder; a copy in the build tree is "build".
[[nodiscard]] std::string bundle_type();

}  // namespace tolmi::shell
