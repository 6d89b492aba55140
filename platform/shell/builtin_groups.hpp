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
// new, from_bytes, from_path, rgba and size; and close, which frees any resource.
[[nodiscard]] CommandGroup image_command_group();
[[nodiscard]] CommandGroup resources_command_group();
// resolve_directory, resolve, normalize, join, dirname, extname, basename and is_absolute.
[[nodiscard]] CommandGroup path_command_group();

// The menu group; its items' activations reach the page that made them as "menu-event".
[[nodiscard]] CommandGroup menu_command_group();
class MenuNode;
// What a backend calls when the user activates an item: a check item turns over, a standard
// item does its work, and the owning document hears it.
void activate_menu_item(App& app, MenuNode& item);

// The tray group; clicks on its icons reach the page that made them as "tray-event".
[[nodiscard]] CommandGroup tray_command_group();

// A handler that replies with what command gives back.
[[nodiscard]] CommandHandler replying(Result<nlohmann::json> (*command)(App&, const Invocation&));

}  // namespace tolmi::shell
