#pragma once

// X11 facts the backend needs, kept apart because Xlib's headers define macros (Status, None,
// ...) that collide with ordinary names.

#include <gdk/gdk.h>

#include <cstdint>

namespace tolmi::shell::gtk {

// The X server's current time for window, or GDK_CURRENT_TIME off X11.
std::uint32_t x11_server_time(GdkWindow* window);
// The X window id of window, or 0 off X11.
std::uint64_t x11_window_id(GdkWindow* window);
// Whether the window manager has put window in the extended window-manager state `state`
// ("_NET_WM_STATE_ABOVE", ...), as the window's property says now. Off X11: false.
bool x11_window_in_state(GdkWindow* window, const char* state);
// Whether the window manager acts on the extended window-manager hint `hint`
// ("_NET_WM_STATE_ABOVE", ...). Off X11 or without a window manager: false.
bool window_manager_supports(const char* hint);

// Whether the desktop's theme is a dark one, as GTK's settings say.
bool desktop_prefers_dark();

}  // namespace tolmi::shell::gtk
