#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "backends/gtk/gobject_ptr.hpp"
#include "record/window_definition.hpp"
#include "shell/window.hpp"

namespace tolmi::shell::gtk {

class GtkBackend;

// A monitor as the page's commands give it.
Monitor monitor_of(GdkMonitor* monitor);

// A GTK window holding one WebKit web view. Main thread only. The GTK objects may go before
// this object does (the user closes the window); every operation then reports an error.
class GtkShellWindow final : public ShellWindow,
                             public std::enable_shared_from_this<GtkShellWindow> {
 public:
  static Result<std::shared_ptr<GtkShellWindow>> create(GtkBackend& backend, App& app,
                                                        WebKitWebContext* context,
                                                        const record::WindowDefinition& def);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  [[nodiscard]] const std::string& label() const override { return label_; }
  [[nodiscard]] std::uint64_t page_id() const override { return page_id_; }
  [[nodiscard]] App& app() const override { return app_; }

  Status set_decorations(bool on) override;
  Status set_icon(const Pixels& icon) override;
  Status navigate(const url::Url& target) override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_always_on_top(bool on) override;
  Status set_focus() override;
  Result<bool> is_visible() override;
  Result<bool> is_focused() override;
  Result<bool> is_fullscreen() override;
  Status evaluate_script(std::string_view script) override;
  Result<Rect> inner_bounds() override;
  Result<Rect> outer_bounds() override;
  Result<double> scale_factor() override;
  Result<WindowStates> states() override;
  Result<std::string> title() override;
  Result<bool> dark_theme() override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status minimize() override;
  Status set_maximized(bool on) override;
  Status request_close() override;
  Status start_dragging(std::optional<Point> from) override;
  Result<Rect> webview_bounds() override;
  Status toggle_devtools() override;
  Status edit(std::string_view command) override;
  Status set_menu(const std::shared_ptr<MenuNode>& menu) override;
  [[nodiscard]] std::shared_ptr<MenuNode> menu() const override;
  Status popup_menu(const std::shared_ptr<MenuNode>& menu, std::optional<Point> at) override;

  // Destroys the GTK window now, as the end of the program does.
  void close();

  // The engine's id of this window's page, which its web process names in guard requests.
  [[nodiscard]] std::uint64_t engine_page_id() const;
  // Asked from the web process before a request of the top document leaves, for every
  // navigation and each redirect hop; true lets it go.
  bool decide_before_request(std::string_view uri);

  // For the test probe and benchmarks.
  [[nodiscard]] WebKitWebView* web_view() const { return view_; }
  [[nodiscard]] GtkWindow* gtk_window() const { return window_; }
  // The address of the document the web view shows (not of a load still under way).
  [[nodiscard]] const std::string& committed_uri() const { return committed_uri_; }
  [[nodiscard]] bool first_load_finished() const { return first_load_finished_; }

  // Signal handlers, reached through the functions connected in create.
  void on_load_changed(WebKitLoadEvent event);
  bool on_load_failed(const char* uri, GError* error);
  bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_new_window(WebKitNavigationAction* action);
  void on_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void on_configure(const GdkEventConfigure& event);
  void on_window_state(const GdkEventWindowState& event);
  void on_focus(bool focused);
  void on_mapped();
  // The queue of window requests looks whether the window manager has answered; false when it
  // stops looking.
  bool on_step_poll();
  void on_scale_factor();
  void on_theme();
  void on_close_request();
  void on_destroyed();
  void on_drop(GtkSelectionData* data);

 private:
  GtkShellWindow(GtkBackend& backend, App& app, const record::WindowDefinition& def);
  Status build(WebKitWebContext* context, const record::WindowDefinition& def);
  Status check_open() const;
  // The last line behind decide_before_request, for the main frame's response or failed
  // load: the hooks' earlier answer for uri if they gave one, else theirs now.
  bool ask_hooks(std::string_view uri);
  struct Decision {
    std::string href;
    bool go;
  };
  [[nodiscard]] const Decision* decided(std::string_view uri) const;
  // The hooks' answer now (or navigate()'s approval of uri), remembered.
  bool decide_now(std::string_view uri);
  void remember(std::string href, bool go);
  void show_load_error(const std::string& address);
  // After a refused document committed anyway (one with no request: about:blank), back to the
  // page before it.
  void restore_page(const std::string& previous);
  void emit(const WindowEvent& event);
  // The menu bar again from the menu, or gone when the menu is.
  void rebuild_menu_bar();
  void observe(std::string_view what, std::string_view uri);
  [[nodiscard]] GdkWindowState window_state() const;
  // As the window manager has it on the display right now.
  [[nodiscard]] bool in_state(const char* net_wm_state) const;
  // A step sends one operation's request and says how to tell that the window manager has
  // carried it out; nothing when there is nothing to wait for.
  using StepDone = std::function<bool()>;
  using Step = std::function<StepDone(GtkShellWindow&)>;
  void queue_step(std::string_view operation, Step step);
  void send_steps();

  GtkBackend& backend_;
  App& app_;
  std::string label_;
  bool drag_drop_enabled_ = true;
  bool maximizable_ = true;
  bool minimizable_ = true;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* box_ = nullptr;  // the menu bar above the web view
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_ = nullptr;
  std::weak_ptr<MenuNode> menu_;
  std::uint64_t menu_listener_ = 0;
  bool menu_rebuild_pending_ = false;
  GObjectPtr<WebKitUserContentManager> content_;
  gulong theme_handlers_[2] = {0, 0};

  std::uint64_t page_id_ = 0;
  std::string committed_uri_;
  bool first_load_finished_ = false;
  // Whether the hooks have had their say on the main frame's load under way, and the address
  // navigate() has already had them approve.
  bool hooks_asked_ = false;
  std::optional<std::string> approved_;
  // The hooks' latest answers, newest last; they depend on the address alone.
  std::deque<Decision> decisions_;
  std::optional<std::string> last_refused_;
  std::string start_uri_;
  // The load under way, or the committed document, is the view of a failed load.
  std::optional<std::string> loading_error_view_;
  bool error_view_ = false;

  std::uint64_t map_events_ = 0;
  std::deque<Step> steps_;
  StepDone waiting_for_;
  std::chrono::steady_clock::time_point step_deadline_;
  guint step_timer_ = 0;
  bool configured_ = false;
  std::int32_t x_ = 0;
  std::int32_t y_ = 0;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
};

}  // namespace tolmi::shell::gtk
