#include "backends/gtk/gtk_window.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "backends/gtk/gtk_backend.hpp"
#include "backends/gtk/scripts.hpp"
#include "backends/gtk/web_extension/guard_protocol.hpp"
#include "backends/gtk/x11_support.hpp"
#include "shell/app.hpp"
#include "shell/menu.hpp"
#include "shell/navigation.hpp"
#include "shell/page_bridge.hpp"

namespace tolmi::shell::gtk {

namespace {

constexpr const char* message_handler = "bridge";
constexpr const char* relay_world = "bridge-relay";

// How long the window operations' queue waits for the window manager to carry out one request
// before it sends the next anyway, and how often it looks. It waits only for what the window
// manager says it supports, so none is held up without one.
constexpr auto step_wait = std::chrono::milliseconds(5000);
constexpr guint step_poll_ms = 10;

GtkShellWindow& self(gpointer data) { return *static_cast<GtkShellWindow*>(data); }

// Every signal handler below hands over to the window and keeps exceptions out of GTK.
template <class F>
auto guarded(F&& f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    using R = decltype(f());
    if constexpr (!std::is_void_v<R>) return R{};
  }
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  guarded([&] { self(data).on_load_changed(event); });
}

gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  return guarded([&] { return self(data).on_load_failed(uri, error); }) ? TRUE : FALSE;
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  return guarded([&] { return self(data).on_decide_policy(decision, type); }) ? TRUE : FALSE;
}

GtkWidget* create_web_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  guarded([&] { self(data).on_new_window(action); });
  return nullptr;
}

gboolean bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        gpointer data) {
  guarded([&] { self(data).on_bridge_message(value, reply); });
  return TRUE;
}

gboolean configure_event(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  guarded([&] { self(data).on_configure(*event); });
  return FALSE;
}

gboolean window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  guarded([&] { self(data).on_window_state(*event); });
  return FALSE;
}

gboolean focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  guarded([&] { self(data).on_focus(true); });
  return FALSE;
}

gboolean focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  guarded([&] { self(data).on_focus(false); });
  return FALSE;
}

void scale_factor_changed(GtkWindow*, GParamSpec*, gpointer data) {
  guarded([&] { self(data).on_scale_factor(); });
}

void theme_changed(GtkSettings*, GParamSpec*, gpointer data) {
  guarded([&] { self(data).on_theme(); });
}

gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  guarded([&] { self(data).on_close_request(); });
  return FALSE;
}

void destroyed(GtkWidget*, gpointer data) {
  guarded([&] { self(data).on_destroyed(); });
}

void drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint,
                        guint, gpointer data) {
  guarded([&] { self(data).on_drop(selection); });
}

bool mapped(const GtkShellWindow& w) {
  return gtk_widget_get_mapped(as<GtkWidget>(w.gtk_window()));
}

gboolean map_event(GtkWidget*, GdkEvent*, gpointer data) {
  guarded([&] { self(data).on_mapped(); });
  return FALSE;
}

gboolean poll_step(gpointer data) {
  return guarded([&] { return self(data).on_step_poll(); }) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

std::string normalized_address(std::string_view uri) {
  auto parsed = url::parse(uri);
  return parsed ? parsed->href() : std::string(uri);
}

std::string start_address(const record::WebviewUrl& url) {
  if (const auto* app_path = std::get_if<record::AppPath>(&url)) {
    std::string_view path = app_path->path;
    while (path.starts_with('/')) path.remove_prefix(1);
    return "zirel://localhost/" + std::string(path);
  }
  return std::get<record::WebUrl>(url).href;
}

GdkRGBA rgba(const record::Color& c) {
  return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
}

std::uint32_t non_negative(std::int32_t v) { return v < 0 ? 0u : static_cast<std::uint32_t>(v); }

WindowEvent event_of(WindowEventKind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

WindowEvent size_event(std::int32_t width, std::int32_t height) {
  auto event = event_of(WindowEventKind::resized);
  event.width = non_negative(width);
  event.height = non_negative(height);
  return event;
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkBackend& backend, App& app, const record::WindowDefinition& def)
    : backend_(backend),
      app_(app),
      label_(def.label),
      drag_drop_enabled_(def.drag_drop_enabled),
      maximizable_(def.maximizable),
      minimizable_(def.minimizable) {}

Result<std::shared_ptr<GtkShellWindow>> GtkShellWindow::create(
    GtkBackend& backend, App& app, WebKitWebContext* context, const record::WindowDefinition& def) {
  std::shared_ptr<GtkShellWindow> window(new GtkShellWindow(backend, app, def));
  if (auto status = window->build(context, def); !status) return status.error();
  return window;
}

Status GtkShellWindow::build(WebKitWebContext* context, const record::WindowDefinition& def) {
  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  connect_signal(content_.get(), "script-message-with-reply-received::bridge", bridge_message,
                 this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_.get(), message_handler, relay_world)) {
    return make_error("cannot register the command bridge's message handler");
  }
  const auto add_script = [&](std::string_view source, WebKitUserContentInjectedFrames frames,
                              const char* world) {
    const std::string text(source);
    auto* script = world ? webkit_user_script_new_for_world(
                               text.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               world, nullptr, nullptr)
                         : webkit_user_script_new(text.c_str(), frames,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                  nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  };
  add_script(bridge_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
  add_script(relay_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, relay_world);
  add_script(drag_regions_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, relay_world);
  // Plugins' scripts act for the page as a whole (the opener's link clicks), so the top
  // document alone runs them: a subframe's calls would be refused anyway.
  for (const auto& script : app_.page_scripts()) {
    add_script(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
  }

  window_ = as<GtkWindow>(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, def.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(def.width), static_cast<gint>(def.height));
  GdkGeometry geometry{};
  int hints = 0;
  if (def.min_width || def.min_height) {
    geometry.min_width = static_cast<gint>(def.min_width.value_or(0));
    geometry.min_height = static_cast<gint>(def.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (def.max_width || def.max_height) {
    geometry.max_width = static_cast<gint>(def.max_width.value_or(G_MAXINT16));
    geometry.max_height = static_cast<gint>(def.max_height.value_or(G_MAXINT16));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) {
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  gtk_window_set_resizable(window_, def.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window_, def.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(window_, def.closable ? TRUE : FALSE);
  gtk_window_set_keep_above(window_, def.always_on_top ? TRUE : FALSE);
  gtk_window_set_keep_below(window_, def.always_on_bottom ? TRUE : FALSE);
  gtk_window_set_skip_taskbar_hint(window_, def.skip_taskbar ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window_, def.focus ? TRUE : FALSE);
  gtk_window_set_accept_focus(window_, def.focusable ? TRUE : FALSE);
  if (def.visible_on_all_workspaces) gtk_window_stick(window_);
  if (def.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (def.x && def.y)
    gtk_window_move(window_, static_cast<gint>(*def.x), static_cast<gint>(*def.y));
  if (def.maximized) gtk_window_maximize(window_);
  if (def.fullscreen) gtk_window_fullscreen(window_);
  if (def.parent) {
    if (auto parent = std::dynamic_pointer_cast<GtkShellWindow>(app_.find_window(*def.parent))) {
      if (parent->window_) gtk_window_set_transient_for(window_, parent->window_);
    }
  }
  if (def.transparent) {
    auto* screen = gtk_widget_get_screen(as<GtkWidget>(window_));
    if (auto* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(as<GtkWidget>(window_), visual);
    }
    gtk_widget_set_app_paintable(as<GtkWidget>(window_), TRUE);
  }

  view_ = as<WebKitWebView>(g_object_new(webkit_web_view_get_type(), "web-context", context,
                                         "user-content-manager", content_.get(), "is-ephemeral",
                                         def.incognito ? TRUE : FALSE, nullptr));
  auto* settings = webkit_web_view_get_settings(view_);
#if TOLMI_DEVTOOLS
  webkit_settings_set_enable_developer_extras(settings,
                                              def.devtools.value_or(false) ? TRUE : FALSE);
#else
  // No inspector in a build without it, whatever the window asks for.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_enable_javascript(settings, def.javascript_disabled ? FALSE : TRUE);
  if (def.user_agent) webkit_settings_set_user_agent(settings, def.user_agent->c_str());
  if (def.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else if (def.background_color) {
    const auto color = rgba(*def.background_color);
    webkit_web_view_set_background_color(view_, &color);
  }
  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(as<GtkContainer>(window_), box_);
  gtk_box_pack_end(as<GtkBox>(box_), as<GtkWidget>(view_), TRUE, TRUE, 0);
  gtk_widget_show(box_);

  connect_signal(view_, "load-changed", load_changed, this);
  connect_signal(view_, "load-failed", load_failed, this);
  connect_signal(view_, "decide-policy", decide_policy, this);
  connect_signal(view_, "create", create_web_view, this);
  if (drag_drop_enabled_) {
    connect_signal(as<GtkWidget>(view_), "drag-data-received", drag_data_received, this);
  }
  auto* widget = as<GtkWidget>(window_);
  connect_signal(widget, "configure-event", configure_event, this);
  connect_signal(widget, "window-state-event", window_state_event, this);
  connect_signal(widget, "focus-in-event", focus_in, this);
  connect_signal(widget, "focus-out-event", focus_out, this);
  connect_signal(window_, "notify::scale-factor", scale_factor_changed, this);
  connect_signal(widget, "delete-event", delete_event, this);
  connect_signal(widget, "map-event", map_event, this);
  connect_signal(widget, "destroy", destroyed, this);
  auto* gtk_settings = gtk_settings_get_default();
  theme_handlers_[0] = connect_signal(gtk_settings, "notify::gtk-application-prefer-dark-theme",
                                      theme_changed, this);
  theme_handlers_[1] = connect_signal(gtk_settings, "notify::gtk-theme-name", theme_changed, this);

  start_uri_ = start_address(def.url);
  webkit_web_view_load_uri(view_, start_uri_.c_str());
  gtk_widget_show(as<GtkWidget>(view_));
  if (def.visible) gtk_widget_show(widget);
  return {};
}

GtkShellWindow::~GtkShellWindow() {
  if (step_timer_ != 0) g_source_remove(step_timer_);
  auto* gtk_settings = gtk_settings_get_default();
  for (auto id : theme_handlers_) {
    if (id != 0 && gtk_settings) g_signal_handler_disconnect(gtk_settings, id);
  }
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(as<GtkWidget>(window_));
  }
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (menu_listener_ != 0) unlisten_menu_changes(menu_listener_);
  if (accel_) g_object_unref(accel_);
}

void GtkShellWindow::close() {
  if (window_) gtk_widget_destroy(as<GtkWidget>(window_));
}

Status GtkShellWindow::check_open() const {
  if (!window_ || !view_) return make_error("window " + label_ + " is closed");
  return {};
}

void GtkShellWindow::observe(std::string_view what, std::string_view uri) {
  if (backend_.page_observer) backend_.page_observer(*this, what, uri);
}

void GtkShellWindow::emit(const WindowEvent& event) {
  // Keep this window alive through listeners that close windows.
  const auto keep = shared_from_this();
  if (backend_.window_event_observer) backend_.window_event_observer(*this, event);
  app_.dispatch_window_event(*this, event);
}

bool GtkShellWindow::in_state(const char* state) const {
  return window_ && x11_window_in_state(gtk_widget_get_window(as<GtkWidget>(window_)), state);
}

GdkWindowState GtkShellWindow::window_state() const {
  if (!window_) return GdkWindowState{};
  auto* gdk_window = gtk_widget_get_window(as<GtkWidget>(window_));
  return gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState{};
}

// A desktop acts on window requests in order only once it has carried out the one before (the
// window manager lowers a window that stops being kept above beneath the window it still thinks
// focused), yet no caller may wait for it: a callback in the middle of bring-to-front would let
// others run inside it, and a window manager that does not answer would hold the program up. So
// each operation queues its request and returns; the queue sends the next request once the
// window manager has answered the one before, or once step_wait has passed.
void GtkShellWindow::queue_step(std::string_view operation, Step step) {
  if (backend_.operation_observer) backend_.operation_observer(*this, operation);
  steps_.push_back(std::move(step));
  if (!waiting_for_) send_steps();
}

void GtkShellWindow::send_steps() {
  while (window_ && !steps_.empty()) {
    const Step step = std::move(steps_.front());
    steps_.pop_front();
    auto done = step(*this);
    gdk_display_flush(gdk_display_get_default());
    if (done && !done()) {
      waiting_for_ = std::move(done);
      step_deadline_ = std::chrono::steady_clock::now() + step_wait;
      step_timer_ = g_timeout_add(step_poll_ms, poll_step, this);
      return;
    }
  }
  steps_.clear();
}

bool GtkShellWindow::on_step_poll() {
  if (window_ && !waiting_for_() && std::chrono::steady_clock::now() < step_deadline_) return true;
  step_timer_ = 0;
  waiting_for_ = nullptr;
  send_steps();
  return false;
}

// ---- operations

Status GtkShellWindow::set_decorations(bool on) {
  if (auto open = check_open(); !open) return open;
  gtk_window_set_decorated(window_, on ? TRUE : FALSE);
  gdk_display_flush(gdk_display_get_default());
  return {};
}

Status GtkShellWindow::set_icon(const Pixels& icon) {
  if (auto open = check_open(); !open) return open;
  if (auto valid = check_pixels(icon); !valid) return valid;
  if (icon.width > 4096 || icon.height > 4096) return make_error("icon larger than 4096x4096");
  auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
  g_bytes_unref(bytes);
  if (!pixbuf) return make_error("the icon could not be made into an image");
  gtk_window_set_icon(window_, pixbuf.get());
  gdk_display_flush(gdk_display_get_default());
  return {};
}

Status GtkShellWindow::navigate(const url::Url& target) {
  if (auto open = check_open(); !open) return open;
  // The shell's own navigations are surely the top frame's, so the hooks decide before the
  // engine sees one: a refused one leaves the page under way (the start page) alone.
  auto href = target.href();
  if (!decide_navigation(app_, *this, href)) return {};
  approved_ = href;
  webkit_web_view_load_uri(view_, href.c_str());
  return {};
}

std::uint64_t GtkShellWindow::engine_page_id() const {
  return view_ ? webkit_web_view_get_page_id(view_) : 0;
}

bool GtkShellWindow::decide_before_request(std::string_view uri) {
  if (loading_error_view_ && *loading_error_view_ == normalized_address(uri)) return true;
  return decide_now(uri);
}

bool GtkShellWindow::decide_now(std::string_view uri) {
  auto href = normalized_address(uri);
  const auto approved = std::exchange(approved_, std::nullopt);
  const bool go = (approved && *approved == href) || decide_navigation(app_, *this, uri);
  if (!go) last_refused_ = href;
  remember(std::move(href), go);
  return go;
}

const GtkShellWindow::Decision* GtkShellWindow::decided(std::string_view uri) const {
  const auto href = normalized_address(uri);
  for (auto it = decisions_.rbegin(); it != decisions_.rend(); ++it) {
    if (it->href == href) return &*it;
  }
  return nullptr;
}

void GtkShellWindow::remember(std::string href, bool go) {
  constexpr std::size_t kept = 64;
  decisions_.push_back(Decision{std::move(href), go});
  if (decisions_.size() > kept) decisions_.pop_front();
}

void GtkShellWindow::show_load_error(const std::string& address) {
  if (!view_) return;
  loading_error_view_ = normalized_address(address);
  const auto page = load_error_page(address);
  webkit_web_view_load_alternate_html(view_, page.c_str(), address.c_str(), nullptr);
}

void GtkShellWindow::restore_page(const std::string& previous) {
  if (!view_) return;
  auto* history = webkit_web_view_get_back_forward_list(view_);
  auto* back = history ? webkit_back_forward_list_get_back_item(history) : nullptr;
  const char* back_uri = back ? webkit_back_forward_list_item_get_uri(back) : nullptr;
  if (!previous.empty() && back_uri && previous == back_uri) {
    webkit_web_view_go_back(view_);
    return;
  }
  const auto& address = previous.empty() ? start_uri_ : previous;
  approved_ = normalized_address(address);
  webkit_web_view_load_uri(view_, address.c_str());
}

Status GtkShellWindow::show() {
  if (auto open = check_open(); !open) return open;
  queue_step("show", [](GtkShellWindow& w) -> StepDone {
    // GTK calls a window mapped as soon as it asks; it is on the display once the server's map
    // notice has come back.
    const bool was_shown = gtk_widget_get_visible(as<GtkWidget>(w.window_)) && mapped(w);
    const auto before = w.map_events_;
    gtk_widget_show(as<GtkWidget>(w.window_));
    if (was_shown) return {};
    return [&w, before] { return w.map_events_ != before; };
  });
  return {};
}

Status GtkShellWindow::hide() {
  if (auto open = check_open(); !open) return open;
  queue_step("hide", [](GtkShellWindow& w) -> StepDone {
    gtk_widget_hide(as<GtkWidget>(w.window_));
    return {};
  });
  return {};
}

Status GtkShellWindow::unminimize() {
  if (auto open = check_open(); !open) return open;
  queue_step("unminimize", [](GtkShellWindow& w) -> StepDone {
    gtk_window_deiconify(w.window_);
    if (!mapped(w) || !window_manager_supports("_NET_WM_STATE_HIDDEN")) return {};
    return [&w] { return !w.in_state("_NET_WM_STATE_HIDDEN"); };
  });
  return {};
}

Status GtkShellWindow::set_always_on_top(bool on) {
  if (auto open = check_open(); !open) return open;
  queue_step(on ? "set_always_on_top true" : "set_always_on_top false",
             [on](GtkShellWindow& w) -> StepDone {
               gtk_window_set_keep_above(w.window_, on ? TRUE : FALSE);
               if (!mapped(w) || !window_manager_supports("_NET_WM_STATE_ABOVE")) return {};
               return [&w, on] { return w.in_state("_NET_WM_STATE_ABOVE") == on; };
             });
  return {};
}

Status GtkShellWindow::set_focus() {
  if (auto open = check_open(); !open) return open;
  queue_step("set_focus", [](GtkShellWindow& w) -> StepDone {
    // A real timestamp: window managers may refuse focus requests stamped "now" as stolen.
    // Asking for it waits for the X server alone, never for the window manager.
    gtk_window_present_with_time(w.window_,
                                 x11_server_time(gtk_widget_get_window(as<GtkWidget>(w.window_))));
    if (!window_manager_supports("_NET_ACTIVE_WINDOW")) return {};
    return [&w] { return gtk_window_is_active(w.window_) != FALSE; };
  });
  return {};
}

// Whether the window is shown is the program's own to say: what it last asked for. Whether it
// has the focus is what the window manager last said; neither waits for anyone.
Result<bool> GtkShellWindow::is_visible() {
  if (auto open = check_open(); !open) return open.error();
  return gtk_widget_get_visible(as<GtkWidget>(window_)) != FALSE;
}

Result<bool> GtkShellWindow::is_focused() {
  if (auto open = check_open(); !open) return open.error();
  return gtk_window_is_active(window_) != FALSE;
}

Result<bool> GtkShellWindow::is_fullscreen() {
  if (auto open = check_open(); !open) return open.error();
  return (window_state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Status GtkShellWindow::evaluate_script(std::string_view script) {
  if (auto open = check_open(); !open) return open;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

// ---- signals

void GtkShellWindow::on_load_changed(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      hooks_asked_ = false;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      ++page_id_;
      const char* uri = webkit_web_view_get_uri(view_);
      auto previous = std::exchange(committed_uri_, uri ? uri : "");
      error_view_ = loading_error_view_.has_value();
      loading_error_view_.reset();
      app_.page_replaced(label_, page_id_);
      observe("committed", committed_uri_);
      // A document with no request of its own (about:blank) reaches no earlier check: the
      // hooks decide now, and a refused one gives the page back.
      if (!error_view_ && committed_uri_.starts_with("about:") && !decided(committed_uri_) &&
          !ask_hooks(committed_uri_)) {
        restore_page(previous);
      }
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      first_load_finished_ = true;
      observe("finished", committed_uri_);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

// The hooks decide before the request, from the web process (decide_before_request). The
// engine's own navigation decision does not say which frame navigates, so what it offers
// where the main frame is known (its main resource's response, its failed load) is only the
// last line, for a load that the web process did not ask about.
bool GtkShellWindow::on_decide_policy(WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    on_new_window(webkit_navigation_policy_decision_get_navigation_action(
        as<WebKitNavigationPolicyDecision>(decision)));
    webkit_policy_decision_ignore(decision);
    return true;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
  auto* response_decision = as<WebKitResponsePolicyDecision>(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return false;
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
  if (loading_error_view_ || ask_hooks(uri ? uri : "")) return false;
  webkit_policy_decision_ignore(decision);
  return true;
}

bool GtkShellWindow::ask_hooks(std::string_view uri) {
  hooks_asked_ = true;
  if (const auto* earlier = decided(uri)) return earlier->go;
  return decide_now(uri);
}

// Links with a target come as a policy decision, window.open as a request for a view; both
// end here, and neither opens a window.
void GtkShellWindow::on_new_window(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  observe("new-window", uri ? uri : "");
  if (auto handoff = new_window_handoff(app_, uri ? uri : "")) {
    (void)backend_.open_with_default_handler(*handoff);
  }
}

bool GtkShellWindow::on_load_failed(const char* uri, GError* error) {
  // The address as the engine requested it: the signal's copy has its escapes decoded.
  auto* resource = webkit_web_view_get_main_resource(view_);
  const char* requested = resource ? webkit_web_resource_get_uri(resource) : nullptr;
  std::string address = requested ? requested : (uri ? uri : "");
  // The web process sent a refused request to the program's scheme; the page asked for the
  // address the hooks refused.
  if (address == refused_navigation_address && last_refused_) address = *last_refused_;
  const auto* decision = decided(address);
  const bool refused = decision && !decision->go;
  // A load given up for another one: that one is under way.
  const bool abandoned =
      !refused && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                   g_error_matches(error, WEBKIT_POLICY_ERROR,
                                   WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
  if (!abandoned && !decision && !hooks_asked_) {
    // A load that never got a response (no such host, a scheme the engine cannot show) still
    // reaches the hooks, which may hand it to the desktop; the page stays either way.
    (void)ask_hooks(address);
  }
  observe("failed", address);
  // Handled: the current page stays instead of the engine's error page; where there is none
  // (nothing shown yet, or the view of an earlier failure), the view of this failure.
  const bool was_error_view = loading_error_view_.has_value();
  loading_error_view_.reset();
  if (!abandoned && !was_error_view && (committed_uri_.empty() || error_view_)) {
    show_load_error(address);
  }
  return true;
}

// The relay's envelope is an object of its own world: {url, top, message}. The page's text is
// converted once, to UTF-8, and read where it lies.
void GtkShellWindow::on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  Envelope envelope;
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> message(nullptr, g_bytes_unref);
  if (jsc_value_is_object(value)) {
    const auto field = [value](const char* name) {
      return GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(value, name));
    };
    const auto url = field("url");
    if (jsc_value_is_string(url.get()))
      envelope.url = GCharPtr(jsc_value_to_string(url.get())).get();
    const auto top = field("top");
    envelope.top = jsc_value_is_boolean(top.get()) && jsc_value_to_boolean(top.get());
    const auto text = field("message");
    if (jsc_value_is_string(text.get())) {
      message.reset(jsc_value_to_string_as_bytes(text.get()));
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(message.get(), &size));
      if (data) envelope.message = std::string_view(data, size);
    }
  }
  struct Pending {
    WebKitScriptMessageReply* reply;
    GObjectPtr<JSCContext> context;
    ~Pending() { webkit_script_message_reply_unref(reply); }
  };
  const std::shared_ptr<Pending> pending(
      new Pending{webkit_script_message_reply_ref(reply),
                  GObjectPtr<JSCContext>::retain(jsc_value_get_context(value))});
  MessageSource source{label_, label_, page_id_};
  app_.bridge().receive(app_, source, envelope, [pending](std::string reply_json) {
    // The engine reads the reply where it lies and frees it with the bytes.
    auto* owned = new std::string(std::move(reply_json));
    auto* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
        owned);
    auto answer =
        GObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(pending->context.get(), bytes));
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(pending->reply, answer.get());
  });
}

void GtkShellWindow::on_configure(const GdkEventConfigure& event) {
  const bool resized = !configured_ || event.width != width_ || event.height != height_;
  const bool moved = !configured_ || event.x != x_ || event.y != y_;
  configured_ = true;
  x_ = event.x;
  y_ = event.y;
  width_ = event.width;
  height_ = event.height;
  if (resized) emit(size_event(width_, height_));
  if (moved) {
    auto move = event_of(WindowEventKind::moved);
    move.x = x_;
    move.y = y_;
    emit(move);
  }
}

void GtkShellWindow::on_window_state(const GdkEventWindowState& event) {
  // The desktop may report the new state after the new size; a resize event follows every
  // change of fullscreen or maximized, so listeners always read the final state.
  constexpr int size_states = GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_MAXIMIZED;
  if ((event.changed_mask & size_states) != 0 && configured_) emit(size_event(width_, height_));
}

void GtkShellWindow::on_mapped() { ++map_events_; }

void GtkShellWindow::on_focus(bool focused) {
  auto event = event_of(WindowEventKind::focus_changed);
  event.focused = focused;
  emit(event);
}

void GtkShellWindow::on_scale_factor() {
  if (!window_) return;
  auto event = event_of(WindowEventKind::scale_factor_changed);
  event.scale_factor = static_cast<double>(gtk_widget_get_scale_factor(as<GtkWidget>(window_)));
  emit(event);
}

void GtkShellWindow::on_theme() {
  auto event = event_of(WindowEventKind::theme_changed);
  event.dark_theme = desktop_prefers_dark();
  emit(event);
}

void GtkShellWindow::on_close_request() { emit(event_of(WindowEventKind::close_requested)); }

void GtkShellWindow::on_destroyed() {
  window_ = nullptr;
  view_ = nullptr;
  box_ = nullptr;
  menu_bar_ = nullptr;
  emit(event_of(WindowEventKind::destroyed));
  // Out of the destroy signal before the application lets go of this window.
  backend_.post_to_main_thread([&app = app_, label = label_, alive = app_.lifetime()] {
    if (!alive.expired()) app.remove_window(label);
  });
}

void GtkShellWindow::on_drop(GtkSelectionData* data) {
  auto event = event_of(WindowEventKind::drag_drop);
  if (char** uris = gtk_selection_data_get_uris(data)) {
    for (char** uri = uris; *uri; ++uri) {
      if (char* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        event.dropped_paths.emplace_back(take_text(path));
      }
    }
    g_strfreev(uris);
  }
  emit(event);
}

}  // namespace tolmi::shell::gtk
