#include "backends/gtk/x11_support.hpp"

#include <gdk/gdkx.h>

namespace tolmi::shell::gtk {

namespace {

bool is_x11(GdkWindow* window) {
  return window && g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(window),
                                              gdk_x11_window_get_type());
}

}  // namespace

std::uint32_t x11_server_time(GdkWindow* window) {
  return is_x11(window) ? gdk_x11_get_server_time(window) : GDK_CURRENT_TIME;
}

std::uint64_t x11_window_id(GdkWindow* window) {
  return is_x11(window) ? gdk_x11_window_get_xid(window) : 0;
}

}  // namespace tolmi::shell::gtk
