/*
 * A table of granted command names per group, and two views of it for tests: granted_command_keys
 * expands each name into a key of the form plugin:<group>|<command>, such as plugin:updater|check,
 * which is the form the updater test uses in its invocations. doubled_command_keys singles out six
 * of those keys.
 */
#pragma once

// The command keys the application's capability grants, as the permission data must resolve
// them; shared by the tests of the resolver and of the access table.
#include <set>
#include <string>
#include <vector>

namespace tolmi::testing {

struct GrantedGroup {
  std::string name;  // as in command keys
  std::vector<std::string> commands;
};

// The granted commands, group by group, in the byte order of their keys.
inline const std::vector<GrantedGroup> granted_commands = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "zirel_version"}},
    {"deep-link", {"get_current"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_always_on_top",
      "set_focus",
      "set_icon",
      "show",
      "start_dragging",
      "theme",
      "title",
      "toggle_maximize",
      "unminimize"}},
};

// A function-local static built on first use; every entry is also produced by
// granted_command_keys: all four event commands, plus window's is_fullscreen and is_maximized.
inline const std::set<std::string>& doubled_command_keys() {
  static const std::set<std::string> keys = {
    "plugin:event|emit",     "plugin:event|emit_to",        "plugin:event|listen",
    "plugin:event|unlisten", "plugin:window|is_fullscreen", "plugin:window|is_maximized"};
  return keys;
}

// Keys follow the table group by group and, within a group, in listed order; the updater group
// gives plugin:updater|check, then download, download_and_install and install.
inline std::vector<std::string> granted_command_keys() {
  std::vector<std::string> keys;
  for (const GrantedGroup& group : granted_commands) {
    for (const std::string& command : group.commands) {
      keys.push_back("plugin:" + group.name + "|" + command);
    }
  }
  return keys;
}

}  // namespace tolmi::testing
