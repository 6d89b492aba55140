#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "lib/build_settings.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

namespace tolmi {

// The navigation policy's tables, compared byte for byte.
inline constexpr std::array<std::string_view, 9> public_path_prefixes = {
    "/pricing", "/releases",   "/offer",   "/terms",  "/privacy",
    "/pd-consent", "/ad-consent", "/cookies", "/contact"};
inline constexpr std::array<std::string_view, 4> builtin_trusted_hosts = {
    build_settings::product_domain, "localhost", "127.0.0.1", "zirel.localhost"};
inline constexpr std::array<std::string_view, 2> builtin_trusted_host_suffixes = {
    build_settings::product_domain_suffix, ".localhost"};
inline constexpr std::array<std::string_view, 2> trusted_schemes = {"zirel", "tolmi"};

// The navigation hook of "link-router": true lets the navigation proceed; anything else goes
// to the system opener and the navigation is cancelled.
bool route_navigation(shell::ShellWindow& window, const url::Url& target,
                      const std::optional<std::string>& trusted_host);

// The setup hook: frameless main window, icon, open-URL listener, hot key, start address.
Status setup_shell(shell::App& app, std::optional<std::string> start_address);

// Show, unminimize, keep above, focus, stop keeping above; every error dropped.
void bring_main_window_to_front(shell::App& app);
// The hot key's handler: hides a visible, focused main window, else brings it to the front.
void toggle_main_window(shell::App& app, const shell::HotKey& key, shell::HotKeyState state);
// The application's step of the second-instance callback.
void handle_second_instance(shell::App& app, const std::vector<std::string>& args,
                            const std::string& cwd);
// The listener of "deep-link://new-url".
void handle_open_url(shell::App& app, const std::vector<url::Url>& urls);

// The script that tells a page whether its window is fullscreen.
std::string fullscreen_script(bool fullscreen);
// The window-event listener that tells the page about fullscreen changes after a resize.
void report_fullscreen_state(shell::ShellWindow& window, const shell::WindowEvent& event);

}  // namespace tolmi
