#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolmi::shell {

class App;
class ShellWindow;

// The shell's answer to one top-level navigation of window's page to target, as the
// backend's engine writes the address: true lets it proceed. A target that does not parse,
// and a window whose page the application has not registered yet, proceed without asking;
// otherwise the plugins' navigation hooks decide, in order, until the first false.
bool decide_navigation(App& app, ShellWindow& window, std::string_view target);

// A page's request for a new window opens none: its address, as the URL parser serialises
// it, goes to the desktop when the opener's global scope allows it. Nothing otherwise.
std::optional<std::string> new_window_handoff(const App& app, std::string_view target);

}  // namespace tolmi::shell
