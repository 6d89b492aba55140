#pragma once

// What the web processes' navigation guard and the program share.
namespace tolmi::shell::gtk {

// The file the engine loads into every web process.
inline constexpr const char* web_extension_file = "tolmi-web-extension.so";

// Where the guard sends a refused top-document request: the program's own scheme, which
// fails it without a byte leaving the machine, so the load fails and the page stays.
inline constexpr const char* refused_navigation_address = "zirel://localhost/.refused-navigation";

}  // namespace tolmi::shell::gtk
