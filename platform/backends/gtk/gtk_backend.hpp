#pragma once

#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "shell/backend.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace tolmi::shell::gtk {

class TestProbe;

// The real backend: GTK 3 windows with WebKitGTK 4.1 web views on the GLib main loop.
// Thread contract: everything on the main thread (the thread that calls run_loop), except
// post_to_main_thread, which any thread may call.
class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  Result<std::shared_ptr<ShellWindow>> create_window(App& app,
                                                     const record::WindowDefinition& def) override;
  // Opens the display first; without one, window creation fails and the loop does not run.
  int run_loop(App& app, const std::function<void()>& ready) override;
  void quit(int status) override;
  void post_to_main_thread(std::function<void()> work) override;
  SourceId watch_readable(int fd, std::function<void()> ready) override;
  SourceId run_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  void cancel(SourceId source) override;
  Status grab_hot_key(const HotKey& key, HotKeyCallback callback) override;
  Status release_hot_key(const HotKey& key) override;
  Status open_with_default_handler(std::string_view text) override;
  Result<Monitors> monitors() override;
  Result<Point> cursor_position() override;
  Result<std::shared_ptr<TrayIcon>> create_tray_icon(App& app, const DocumentKey& owner) override;

  // Runs the main loop until done() holds or timeout_ms passes; false on timeout. Only for when
  // the loop has ended (the engine's helpers finishing); no callback waits this way.
  bool pump_until(const std::function<bool()>& done, int timeout_ms);

  // See every window event before the application does, and what the main frames load:
  // "committed", "finished" or "failed" with the address, "new-window" with the requested one.
  // The test probe records them.
  std::function<void(ShellWindow&, const WindowEvent&)> window_event_observer;
  std::function<void(ShellWindow&, std::string_view what, std::string_view uri)> page_observer;
  // And every window operation as it starts ("show", "set_always_on_top true", ...).
  std::function<void(ShellWindow&, std::string_view operation)> operation_observer;

 private:
  Result<WebKitWebContext*> web_context(App& app);
  void shut_down_engine(App& app);

  bool gtk_ready_ = false;
  std::string display_error_;
  GMainLoop* loop_ = nullptr;
  std::optional<int> exit_status_;
  struct WebContext;
  std::unique_ptr<WebContext> context_;
  std::unique_ptr<TestProbe> probe_;
  std::map<std::string, HotKeyCallback> hot_keys_;
  guint signal_sources_[2] = {0, 0};
  // The sources made through watch_readable and run_after that have not ended.
  std::set<guint> live_sources_;
  gulong failed_load_hook_ = 0;
};

}  // namespace tolmi::shell::gtk
