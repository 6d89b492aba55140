#include "backends/gtk/gtk_backend.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "backends/gtk/desktop_services.hpp"
#include "backends/gtk/gtk_window.hpp"
#include "backends/gtk/navigation_guard.hpp"
#include "backends/gtk/web_context.hpp"
#include "log/logger.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"
#include "shell/log_address.hpp"

#if TOLMI_TEST_PROBE
#include "backends/gtk/probe.hpp"
#else
namespace tolmi::shell::gtk {
class TestProbe {};
}  // namespace tolmi::shell::gtk
#endif

namespace tolmi::shell::gtk {

namespace {

constexpr int engine_exit_wait_ms = 5000;

// Whether a child of this process is still one of the engine's helpers.
bool has_engine_helpers() {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream children(task.path() / "children");
    for (long pid = 0; children >> pid;) {
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name.starts_with("WebKit")) return true;
    }
  }
  return false;
}

gboolean run_posted(gpointer data) {
  auto& work = *static_cast<std::function<void()>*>(data);
  try {
    work();
  } catch (...) {
    // Posted work reports its own failures; the loop goes on.
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

struct SourceWork {
  std::set<guint>* live;
  guint id;
  std::function<void()> work;
};

gboolean run_watch(gint, GIOCondition, gpointer data) {
  run_posted(&static_cast<SourceWork*>(data)->work);
  return G_SOURCE_CONTINUE;
}

gboolean run_timer(gpointer data) {
  run_posted(&static_cast<SourceWork*>(data)->work);
  return G_SOURCE_REMOVE;
}

// GLib holds the data until the callback has returned, so a source may cancel itself.
void end_source(gpointer data) {
  auto* source = static_cast<SourceWork*>(data);
  source->live->erase(source->id);
  delete source;
}

struct Ready {
  const std::function<void()>* ready;
};

gboolean run_ready(gpointer data) {
  (*static_cast<Ready*>(data)->ready)();
  return G_SOURCE_REMOVE;
}

// The window's own handler of "load-failed" ends the signal's emission, so the log looks on from
// an emission hook, which sees every web view's failed top-level load first.
gboolean log_failed_load(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 4) return TRUE;
  const char* uri = g_value_get_string(&values[2]);
  const auto* error = static_cast<const GError*>(g_value_get_boxed(&values[3]));
  // A load given up for another (a new navigation, a refusal by the hooks) did not fail.
  const bool abandoned =
      error == nullptr ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (!abandoned) {
    log::info("webview",
              "could not load " + address_for_log(uri ? uri : "") + ": " + error->message);
  }
  return TRUE;
}

gboolean on_terminate(gpointer data) {
  // A session that ends the program gets the same orderly end as a closed window, so the web
  // view's data reaches the disk.
  static_cast<GtkBackend*>(data)->quit(0);
  return G_SOURCE_CONTINUE;
}

}  // namespace

struct GtkBackend::WebContext {
  std::unique_ptr<NavigationGuard> guard;
  GObjectPtr<WebKitWebContext> context;
};

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  for (auto id : signal_sources_) {
    if (id != 0) g_source_remove(id);
  }
  for (const auto id : std::set<guint>(live_sources_)) g_source_remove(id);
  if (failed_load_hook_ != 0) {
    g_signal_remove_emission_hook(g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW),
                                  failed_load_hook_);
  }
  probe_.reset();
  if (loop_) g_main_loop_unref(loop_);
}

Result<WebKitWebContext*> GtkBackend::web_context(App& app) {
  if (!context_) {
    auto folder = web_extension_folder();
    if (!folder) return folder.error();
    auto guard = NavigationGuard::start([&app](std::uint64_t page, std::string_view uri) {
      for (const auto& window : app.windows()) {
        auto gtk_window = std::dynamic_pointer_cast<GtkShellWindow>(window);
        if (gtk_window && gtk_window->engine_page_id() == page) {
          return gtk_window->decide_before_request(uri);
        }
      }
      // Not a registered page (yet): it proceeds unasked.
      return true;
    });
    if (!guard) return guard.error();
    const WebProcessGuard settings{std::move(folder.value()), guard.value()->socket_name(),
                                   guard.value()->token()};
    auto made = make_web_context(app, app.record().config.identifier, settings);
    if (!made) return made.error();
    context_ = std::make_unique<WebContext>(
        WebContext{std::move(guard.value()), std::move(made.value())});
  }
  return context_->context.get();
}

Result<std::shared_ptr<ShellWindow>> GtkBackend::create_window(
    App& app, const record::WindowDefinition& def) {
  if (!gtk_ready_)
    return make_error(display_error_.empty() ? "GTK is not running" : display_error_);
  auto context = web_context(app);
  if (!context) return context.error();
  auto window = GtkShellWindow::create(*this, app, context.value(), def);
  if (!window) return window.error();
  return std::shared_ptr<ShellWindow>(std::move(window.value()));
}

int GtkBackend::run_loop(App& app, const std::function<void()>& ready) {
  gtk_ready_ = gtk_init_check(nullptr, nullptr) != FALSE;
  if (!gtk_ready_) {
    const char* display = std::getenv("DISPLAY");
    display_error_ = std::string("cannot open display ") + (display ? display : "(DISPLAY unset)");
    // Window creation reports the missing display as the start-up error.
    ready();
    return exit_status_.value_or(1);
  }
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
  failed_load_hook_ = g_signal_add_emission_hook(
      g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW), 0, log_failed_load, nullptr, nullptr);
  signal_sources_[0] = g_unix_signal_add(SIGTERM, on_terminate, this);
  signal_sources_[1] = g_unix_signal_add(SIGINT, on_terminate, this);
  loop_ = g_main_loop_new(nullptr, FALSE);
#if TOLMI_TEST_PROBE
  probe_ = TestProbe::start(*this, app);
#else
  (void)app;
#endif
  Ready start{&ready};
  g_idle_add(run_ready, &start);
  if (!exit_status_) g_main_loop_run(loop_);
  probe_.reset();
  shut_down_engine(app);
  return exit_status_.value_or(0);
}

// The engine's helper processes die with this one, and its network process writes local
// storage on a timer: close the web views and the context, and let the helpers end first.
void GtkBackend::shut_down_engine(App& app) {
  for (const auto& window : app.windows()) {
    if (auto gtk_window = std::dynamic_pointer_cast<GtkShellWindow>(window)) gtk_window->close();
  }
  context_.reset();
  pump_until([] { return !has_engine_helpers(); }, engine_exit_wait_ms);
}

void GtkBackend::quit(int status) {
  if (!exit_status_) exit_status_ = status;
  if (loop_) g_main_loop_quit(loop_);
}

void GtkBackend::post_to_main_thread(std::function<void()> work) {
  // An idle source rather than g_main_context_invoke, which would run at once when called on
  // the main thread; posted work always runs later.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)),
                        free_posted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

SourceId GtkBackend::watch_readable(int fd, std::function<void()> ready) {
  auto* source = new SourceWork{&live_sources_, 0, std::move(ready)};
  source->id = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd,
                                  static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  run_watch, source, end_source);
  live_sources_.insert(source->id);
  return source->id;
}

SourceId GtkBackend::run_after(std::chrono::milliseconds delay, std::function<void()> work) {
  auto* source = new SourceWork{&live_sources_, 0, std::move(work)};
  const auto ms = static_cast<guint>(std::max<std::int64_t>(0, delay.count()));
  source->id = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_timer, source, end_source);
  live_sources_.insert(source->id);
  return source->id;
}

void GtkBackend::cancel(SourceId source) {
  const auto id = static_cast<guint>(source);
  if (id == source && live_sources_.contains(id)) g_source_remove(id);
}

bool GtkBackend::pump_until(const std::function<bool()>& done, int timeout_ms) {
  if (done()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool reached = false;
  while (!(reached = done()) && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return reached;
}

Status GtkBackend::grab_hot_key(const HotKey& key, HotKeyCallback callback) {
  const auto name = describe(key);
  if (hot_keys_.contains(name)) return make_error(name + " is already grabbed");
  auto status = grab_x11_hot_key(key, [this, name, key](HotKeyState state) {
    const auto found = hot_keys_.find(name);
    if (found != hot_keys_.end()) found->second(key, state);
  });
  if (!status) return status;
  hot_keys_[name] = std::move(callback);
  return {};
}

Status GtkBackend::release_hot_key(const HotKey& key) {
  const auto name = describe(key);
  if (!hot_keys_.contains(name)) return make_error(name + " is not grabbed");
  auto status = release_x11_hot_key(key);
  if (!status) return status;
  hot_keys_.erase(name);
  return {};
}

Status GtkBackend::open_with_default_handler(std::string_view text) {
  auto status = open_uri_with_default_handler(text);
  // Every hand-over to the desktop passes here: the opener's, the navigation policy's and a
  // page's request for a new window.
  const std::string what = url::parse(text) ? address_for_log(text) : "a file";
  if (status) {
    log::info("opener", "handed " + what + " to the default handler");
  } else {
    log::warn("opener", "could not hand " + what + " to the default handler");
  }
  return status;
}

Result<Backend::Monitors> GtkBackend::monitors() {
  auto* display = gtk_ready_ ? gdk_display_get_default() : nullptr;
  if (!display) return make_error("there is no display");
  Monitors monitors;
  auto* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    auto* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    if (monitor == primary) monitors.primary = monitors.all.size();
    monitors.all.push_back(monitor_of(monitor));
  }
  return monitors;
}

Result<Point> GtkBackend::cursor_position() {
  auto* display = gtk_ready_ ? gdk_display_get_default() : nullptr;
  auto* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return make_error("there is no pointer");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  const int scale = gdk_monitor_get_scale_factor(gdk_display_get_monitor_at_point(display, x, y));
  return Point{x * scale, y * scale};
}

}  // namespace tolmi::shell::gtk
