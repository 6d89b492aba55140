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

}  // namespace tolmi::shell::gtk
