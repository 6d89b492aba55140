#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace tolmi::shell::headless {

class HeadlessBackend;

// An in-process window: keeps its state, writes every operation to the backend's log and
// fails any operation the test names.
class HeadlessWindow final : public ShellWindow {
 public:
  HeadlessWindow(HeadlessBackend& backend, App& app, std::string label, std::string start);

  [[nodiscard]] const std::string& label() const override { return label_; }
  // Every navigate starts another document, and tells the application so.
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

  // State a test can read or set.
  bool visible = true;
  bool focused = true;
  bool minimized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool decorations = true;
  std::optional<Pixels> icon;
  std::string url;
  std::vector<std::string> scripts;

 private:
  Status record(const std::string& operation);

  HeadlessBackend& backend_;
  App& app_;
  std::string label_;
  std::uint64_t page_id_ = 1;
};

// The backend for unit tests. The loop creates the windows, runs the setup hook, then runs
// the test's scenario and whatever was posted to the main thread, and ends.
class HeadlessBackend final : public Backend {
 public:
  Result<std::shared_ptr<ShellWindow>> create_window(App& app,
                                                     const record::WindowDefinition& def) override;
  int run_loop(App& app, const std::function<void()>& ready) override;
  void quit(int status) override;
  void post_to_main_thread(std::function<void()> work) override;
  SourceId watch_readable(int fd, std::function<void()> ready) override;
  SourceId run_after(std::chrono::milliseconds delay, std::function<void()> work) override;
  void cancel(SourceId source) override;
  Status grab_hot_key(const HotKey& key, HotKeyCallback callback) override;
  Status release_hot_key(const HotKey& key) override;
  Status open_with_default_handler(std::string_view text) override;

  // What the loop runs after the setup hook, with the running application.
  std::function<void(App&)> scenario;

  // Every operation in order, such as "main.show" or "open http://a/".
  std::vector<std::string> log;
  // Operations to fail, by the name they take in the log before any argument ("main.show",
  // "create_window", "grab_hot_key", "open").
  std::set<std::string> failing;

  std::vector<std::string> opened;

  [[nodiscard]] HeadlessWindow* window(const std::string& label) const;
  // Test drivers.
  void press_hot_key(const HotKey& key, HotKeyState state);
  void deliver_window_event(App& app, const std::string& label, const WindowEvent& event);
  // Runs what is ready now: posted work, watched descriptors that can be read, timers that are
  // due; again until nothing is. The loop calls it too.
  void drain();
  // Runs the loop until done() holds or the limit passes; says whether done() holds.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  Status record(const std::string& operation, const std::string& argument = {});

 private:
  std::map<std::string, std::shared_ptr<HeadlessWindow>> windows_;
  std::map<std::string, HotKeyCallback> hot_keys_;
  std::mutex posted_mutex_;
  std::deque<std::function<void()>> posted_;
  std::optional<int> quit_status_;

  struct Source {
    int fd = -1;  // a watch; otherwise a timer
    std::chrono::steady_clock::time_point due;
    std::shared_ptr<std::function<void()>> work;
  };
  bool run_posted();
  // Waits up to timeout_ms for a watched descriptor or the next timer, then runs what is ready.
  bool run_sources(int timeout_ms);
  std::map<SourceId, Source> sources_;
  SourceId next_source_ = 1;
};

}  // namespace tolmi::shell::headless
