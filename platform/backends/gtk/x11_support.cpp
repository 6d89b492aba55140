/*
 * Answers X11-specific questions about GDK windows and screens. Whenever the window or screen
 * belongs to another GDK backend, each function returns a neutral value instead (GDK_CURRENT_TIME,
 * 0 or false). Each window function first checks the instance's GType through is_x11, so windows
 * of other backends never reach an Xlib call.
 */
#include "backends/gtk/x11_support.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string_view>

#include "backends/gtk/gobject_ptr.hpp"

namespace tolmi::shell::gtk {

namespace {

// A null window counts as not X11, so each caller's fallback also covers null.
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

// GDK 3.24 does not report every such state (keep-above under openbox, for one), so the
// property itself is read.
bool x11_window_in_state(GdkWindow* window, const char* state) {
  if (!is_x11(window)) return false;
  GdkDisplay* display = gdk_window_get_display(window);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  // The trap drops an X error raised by the property read instead of reporting it; the outcome is
  // then judged only by read, data and format.
  gdk_x11_display_error_trap_push(display);
  const int read =
      XGetWindowProperty(gdk_x11_display_get_xdisplay(display), gdk_x11_window_get_xid(window),
                         gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE"), 0, 1024,
                         False, XA_ATOM, &type, &format, &count, &left, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  bool found = false;
  // With format 32, Xlib returns the atoms as an array of C long, the same width as Atom, so data
  // can be walked as Atoms; count is how many were read, at most 1024.
  if (read == Success && data && format == 32) {
    const Atom wanted = gdk_x11_get_xatom_by_name_for_display(display, state);
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) found = atoms[i] == wanted;
  }
  if (data) XFree(data);
  return found;
}

bool window_manager_supports(const char* hint) {
  GdkScreen* screen = gdk_screen_get_default();
  // Only an X11 screen can answer, so a Wayland session or a missing default screen gives false.
  if (!screen || !g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(screen),
                                             gdk_x11_screen_get_type())) {
    return false;
  }
  return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string(hint)) != FALSE;
}

bool desktop_prefers_dark() {
  gboolean dark = FALSE;
  GCharPtr theme;
  char* theme_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
               "gtk-theme-name", &theme_name, nullptr);
  theme.reset(theme_name);
  // A missing theme name reads as empty. Names such as "Adwaita-dark", or a variant written
  // "Adwaita:dark", count as dark even when the prefer-dark setting is off.
  const std::string_view name = theme ? theme.get() : "";
  return dark || name.ends_with("-dark") || name.ends_with(":dark");
}

}  // namespace tolmi::shell::gtk
