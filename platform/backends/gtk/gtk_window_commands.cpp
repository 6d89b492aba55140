// The window's answers to the page's window and web-view commands. Sizes and positions are
// physical pixels: GTK's logical ones times the window's scale.
#include <gtk/gtk.h>

#include "backends/gtk/gtk_backend.hpp"
#include "backends/gtk/gtk_window.hpp"
#include "backends/gtk/x11_support.hpp"

namespace tolmi::shell::gtk {

namespace {

// Sizes of zero or below become 0 instead of wrapping to a huge unsigned value, so width 800 at
// scale 2 gives 1600 and width -1 gives 0.
std::uint32_t extent(int v, int scale) { return v <= 0 ? 0u : static_cast<std::uint32_t>(v * scale); }

// Every coordinate and size is multiplied by the same integer scale, so (10, 20, 300, 200) at
// scale 2 becomes origin (20, 40) and size 600 by 400; the origin keeps its sign.
Rect scaled(int x, int y, int width, int height, int scale) {
  return Rect{Point{x * scale, y * scale}, Size{extent(width, scale), extent(height, scale)}};
}

}  // namespace

// The name is the model, else the manufacturer, else empty, and both rectangles use the monitor's
// own scale factor rather than any window's.
Monitor monitor_of(GdkMonitor* monitor) {
  Monitor m;
  const char* model = gdk_monitor_get_model(monitor);
  const char* maker = gdk_monitor_get_manufacturer(monitor);
  m.name = model ? model : (maker ? maker : "");
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);
  m.bounds = scaled(r.x, r.y, r.width, r.height, scale);
  gdk_monitor_get_workarea(monitor, &r);
  m.work_area = scaled(r.x, r.y, r.width, r.height, scale);
  m.scale_factor = static_cast<double>(scale);
  return m;
}

// The client area's origin on the root window and its size, without the window manager's frame; it
// fails until the window has a GdkWindow on the display.
Result<Rect> GtkShellWindow::inner_bounds() {
  if (auto open = check_open(); !open) return open.error();
  auto* gdk_window = gtk_widget_get_window(as<GtkWidget>(window_));
  if (!gdk_window) return make_error("window " + label_ + " is not on the display yet");
  int x = 0, y = 0;
  gdk_window_get_origin(gdk_window, &x, &y);
  return scaled(x, y, gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window),
                gdk_window_get_scale_factor(gdk_window));
}

Result<Rect> GtkShellWindow::outer_bounds() {
  if (auto open = check_open(); !open) return open.error();
  auto* gdk_window = gtk_widget_get_window(as<GtkWidget>(window_));
  if (!gdk_window) return make_error("window " + label_ + " is not on the display yet");
  GdkRectangle frame{};
  // The frame extents take in the window manager's decorations, so this rectangle encloses the one
  // from inner_bounds.
  gdk_window_get_frame_extents(gdk_window, &frame);
  return scaled(frame.x, frame.y, frame.width, frame.height,
                gdk_window_get_scale_factor(gdk_window));
}

Result<double> GtkShellWindow::scale_factor() {
  if (auto open = check_open(); !open) return open.error();
  // GTK's scale is an integer, so the result is always a whole number such as 1.0 or 2.0.
  return static_cast<double>(gtk_widget_get_scale_factor(as<GtkWidget>(window_)));
}

Result<WindowStates> GtkShellWindow::states() {
  if (auto open = check_open(); !open) return open.error();
  // The GDK state is read once and gives the minimized, maximized and fullscreen bits below.
  const auto state = window_state();
  WindowStates s;
  s.visible = gtk_widget_get_visible(as<GtkWidget>(window_)) != FALSE;
  s.focused = gtk_window_is_active(window_) != FALSE;
  s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.decorated = gtk_window_get_decorated(window_) != FALSE;
  s.resizable = gtk_window_get_resizable(window_) != FALSE;
  s.closable = gtk_window_get_deletable(window_) != FALSE;
  s.enabled = gtk_widget_get_sensitive(as<GtkWidget>(window_)) != FALSE;
  // Either source is enough: GDK's cached state, or the _NET_WM_STATE the window manager currently
  // has on the display.
  s.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0 || in_state("_NET_WM_STATE_ABOVE");
  // A window that cannot be resized is reported as not maximizable, the same rule set_maximized
  // enforces before maximising.
  s.maximizable = maximizable_ && s.resizable;
  s.minimizable = minimizable_;
  return s;
}

Result<std::string> GtkShellWindow::title() {
  if (auto open = check_open(); !open) return open.error();
  const char* text = gtk_window_get_title(window_);
  return std::string(text ? text : "");
}

Result<bool> GtkShellWindow::dark_theme() {
  if (auto open = check_open(); !open) return open.error();
  return desktop_prefers_dark();
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() {
  if (auto open = check_open(); !open) return open.error();
  auto* gdk_window = gtk_widget_get_window(as<GtkWidget>(window_));
  // A window not yet on the display, or one on no monitor, yields an empty optional rather than an
  // error, unlike the bounds queries.
  if (!gdk_window) return std::optional<Monitor>{};
  auto* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (!monitor) return std::optional<Monitor>{};
  return std::optional<Monitor>(monitor_of(monitor));
}

Status GtkShellWindow::minimize() {
  if (auto open = check_open(); !open) return open;
  if (!minimizable_) return make_error("window " + label_ + " cannot be minimised");
  gtk_window_iconify(window_);
  // Flushing sends the request to the server now instead of at the main loop's next flush.
  gdk_display_flush(gdk_display_get_default());
  return {};
}

Status GtkShellWindow::set_maximized(bool on) {
  if (auto open = check_open(); !open) return open;
  if (on) {
    if (!maximizable_ || !gtk_window_get_resizable(window_))
      return make_error("window " + label_ + " cannot be maximised");
    gtk_window_maximize(window_);
  } else {
    gtk_window_unmaximize(window_);
  }
  gdk_display_flush(gdk_display_get_default());
  return {};
}

Status GtkShellWindow::request_close() {
  if (auto open = check_open(); !open) return open;
  // This behaves like the window's close button, so the close-request handling still decides what
  // happens next.
  gtk_window_close(window_);
  return {};
}

Status GtkShellWindow::start_dragging(std::optional<Point> from) {
  if (auto open = check_open(); !open) return open;
  auto* gdk_window = gtk_widget_get_window(as<GtkWidget>(window_));
  auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
  auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer) return make_error("there is no pointer to drag the window with");
  int x = 0, y = 0;
  GdkModifierType mask{};
  // The pointer position is taken on the root window, in root coordinates, together with the
  // button mask checked next.
  gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &x, &y, &mask);
  // A move begun with no button held would follow the pointer until the next click.
  if ((mask & GDK_BUTTON1_MASK) == 0) return make_error("the primary button is not held");
  // From the press, so the window moves by all the distance the pointer has gone since.
  if (from) {
    x = from->x;
    y = from->y;
  }
  // Button 1 matches the primary button required above; the current event time is GDK_CURRENT_TIME
  // when no event is being handled.
  gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
  return {};
}

Result<Rect> GtkShellWindow::webview_bounds() {
  if (auto open = check_open(); !open) return open.error();
  GtkAllocation a{};
  gtk_widget_get_allocation(as<GtkWidget>(view_), &a);
  // Both the allocation and the scale come from the web view widget, not from the window.
  return scaled(a.x, a.y, a.width, a.height, gtk_widget_get_scale_factor(as<GtkWidget>(view_)));
}

Status GtkShellWindow::toggle_devtools() {
  if (auto open = check_open(); !open) return open;
#if TOLMI_DEVTOOLS
  auto* inspector = webkit_web_view_get_inspector(view_);
  // Open is what the inspector says: the user may have closed it.
  if (webkit_web_inspector_get_web_view(inspector)) {
    webkit_web_inspector_close(inspector);
  } else {
    // Developer extras must be on before the inspector can show; they stay on after it closes.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), TRUE);
    webkit_web_inspector_show(inspector);
  }
  return {};
#else
  // Builds without TOLMI_DEVTOOLS always answer with this error once the window is known to be
  // open.
  return make_error("the inspector is not part of this build");
#endif
}

}  // namespace tolmi::shell::gtk
