/*
 * Implements a backend with no display for tests. Windows are plain objects, and each of their
 * operations goes through HeadlessBackend::record, which logs it and fails it if listed in
 * failing; a window's state changes only when the operation succeeds. drain simulates the main
 * loop: it runs work posted from any thread (under posted_mutex_), readable watched descriptors
 * and due timers, repeating until a pass runs nothing. run_loop calls the setup hook, drains, runs
 * the scenario unless quit was already called, drains again and returns the first quit status.
 */
#include "backends/headless/headless_backend.hpp"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "record/window_definition.hpp"

namespace tolmi::shell::headless {

namespace {
std::string on_off(bool on) { return on ? "true" : "false"; }
}  // namespace

HeadlessWindow::HeadlessWindow(HeadlessBackend& backend, App& app, std::string label,
                               std::string start)
    : url(std::move(start)), backend_(backend), app_(app), label_(std::move(label)) {}

Status HeadlessWindow::record(const std::string& operation) {
  return backend_.record(label_ + "." + operation);
}

Status HeadlessWindow::set_decorations(bool on) {
  // on_off turns the flag into the log argument, so for a window labelled main the log reads
  // "main.set_decorations true".
  auto status = backend_.record(label_ + ".set_decorations", on_off(on));
  if (status) decorations = on;
  return status;
}

Status HeadlessWindow::set_icon(const Pixels& pixels) {
  // The call is logged with its size, for example "main.set_icon 16x16", before check_pixels runs,
  // so a rejected icon still shows in the log but leaves icon as it was.
  auto status = backend_.record(label_ + ".set_icon",
                                std::to_string(pixels.width) + "x" + std::to_string(pixels.height));
  if (!status) return status;
  if (auto valid = check_pixels(pixels); !valid) return valid;
  icon = pixels;
  return {};
}

Status HeadlessWindow::navigate(const url::Url& target) {
  auto status = backend_.record(label_ + ".navigate", target.href());
  if (status) {
    url = target.href();
    // page_id_ starts at 1, so the first successful navigate makes it 2; the application hears of
    // the new page only when the operation did not fail.
    ++page_id_;
    app_.page_replaced(label_, page_id_);
  }
  return status;
}

Status HeadlessWindow::show() {
  auto status = record("show");
  if (status) visible = true;
  return status;
}

Status HeadlessWindow::hide() {
  auto status = record("hide");
  if (status) {
    // A hidden window also loses focus, so is_focused reads false until set_focus succeeds again.
    visible = false;
    focused = false;
  }
  return status;
}

Status HeadlessWindow::unminimize() {
  auto status = record("unminimize");
  if (status) minimized = false;
  return status;
}

Status HeadlessWindow::set_always_on_top(bool on) {
  auto status = backend_.record(label_ + ".set_always_on_top", on_off(on));
  if (status) always_on_top = on;
  return status;
}

Status HeadlessWindow::set_focus() {
  auto status = record("set_focus");
  if (status) focused = true;
  return status;
}

Result<bool> HeadlessWindow::is_visible() {
  // Queries are logged and can be made to fail like any operation; on success they return the
  // field, which a test may have set directly.
  if (auto status = record("is_visible"); !status) return status.error();
  return visible;
}

Result<bool> HeadlessWindow::is_focused() {
  if (auto status = record("is_focused"); !status) return status.error();
  return focused;
}

Result<bool> HeadlessWindow::is_fullscreen() {
  if (auto status = record("is_fullscreen"); !status) return status.error();
  return fullscreen;
}

Status HeadlessWindow::evaluate_script(std::string_view script) {
  auto status = backend_.record(label_ + ".evaluate_script", std::string(script));
  if (status) scripts.emplace_back(script);
  return status;
}

Status HeadlessBackend::record(const std::string& operation, const std::string& argument) {
  // The entry is written before the failure check, so the log also lists operations that failed;
  // failing is matched against the name without its argument.
  log.push_back(argument.empty() ? operation : operation + " " + argument);
  if (failing.contains(operation)) return make_error(operation + " failed");
  return {};
}

Result<std::shared_ptr<ShellWindow>> HeadlessBackend::create_window(
    App& app, const record::WindowDefinition& def) {
  if (auto status = record("create_window", def.label); !status) return status.error();
  std::string start;
  if (const auto* app_path = std::get_if<record::AppPath>(&def.url)) {
    start = "zirel://localhost/" + app_path->path;
  } else {
    start = std::get<record::WebUrl>(def.url).href;
  }
  auto window = std::make_shared<HeadlessWindow>(*this, app, def.label, std::move(start));
  // A second window with the same label replaces the first one in windows_.
  windows_[def.label] = window;
  return std::shared_ptr<ShellWindow>(window);
}

int HeadlessBackend::run_loop(App& app, const std::function<void()>& ready) {
  (void)record("run_loop");
  ready();
  drain();
  // The scenario is skipped when the setup hook, or work it posted, has already called quit.
  if (scenario && !quit_status_) scenario(app);
  drain();
  return quit_status_.value_or(0);
}

void HeadlessBackend::quit(int status) {
  (void)record("quit", std::to_string(status));
  // Only the first status is kept; later quit calls are still logged.
  if (!quit_status_) quit_status_ = status;
}

void HeadlessBackend::post_to_main_thread(std::function<void()> work) {
  const std::lock_guard lock(posted_mutex_);
  posted_.push_back(std::move(work));
}

bool HeadlessBackend::run_posted() {
  bool ran = false;
  for (;;) {
    std::function<void()> work;
    {
      const std::lock_guard lock(posted_mutex_);
      // The lock is held only while one item is taken, so other threads can post meanwhile, and
      // work that posts more work has it run by this same loop.
      if (posted_.empty()) return ran;
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ran = true;
  }
}

bool HeadlessBackend::run_sources(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  std::vector<pollfd> fds;
  std::vector<SourceId> watches;
  auto now = Clock::now();
  for (const auto& [id, source] : sources_) {
    if (source.fd >= 0) {
      fds.push_back(pollfd{source.fd, POLLIN, 0});
      watches.push_back(id);
    } else {
      // A timer caps the wait: one due in 3.2 ms rounds up to 4, and an overdue one clamps to 0,
      // so poll returns at once.
      const auto until = std::chrono::ceil<std::chrono::milliseconds>(source.due - now).count();
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(until, 0, timeout_ms));
    }
  }
  // With no watches, poll still sleeps for timeout_ms and so serves as the timer wait; when poll
  // fails, no watch runs in this pass.
  if (::poll(fds.data(), fds.size(), timeout_ms) < 0) fds.clear();
  // Copies of the callbacks: each may cancel any source, its own included.
  bool ran = false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    // A watch cancelled by an earlier callback in this pass is skipped; watches stay registered
    // after they fire.
    const auto found = sources_.find(watches[i]);
    if (found == sources_.end()) continue;
    const auto work = found->second.work;
    (*work)();
    ran = true;
  }
  now = Clock::now();
  std::vector<SourceId> due;
  for (const auto& [id, source] : sources_) {
    if (source.fd < 0 && source.due <= now) due.push_back(id);
  }
  for (const auto id : due) {
    const auto found = sources_.find(id);
    if (found == sources_.end()) continue;
    const auto work = found->second.work;
    // Timers are one-shot: each is erased before its callback runs, so a callback that cancels its
    // own id finds nothing to remove.
    sources_.erase(found);
    (*work)();
    ran = true;
  }
  return ran;
}

void HeadlessBackend::drain() {
  for (;;) {
    const bool posted = run_posted();
    // drain ends only after a pass in which no posted work, watch or timer ran; with a timeout of
    // 0, no pass ever waits.
    if (!run_sources(0) && !posted) return;
  }
}

bool HeadlessBackend::run_until(const std::function<bool()>& done,
                                std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    drain();
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // With a 25 ms limit and nothing happening, the waits are about 10, 10 and 5 ms before false
    // is returned.
    if (left <= 0) return false;
    // Short waits, so work posted from other threads is not left lying.
    (void)run_sources(static_cast<int>(std::min<std::int64_t>(left, 10)));
  }
}

SourceId HeadlessBackend::watch_readable(int fd, std::function<void()> ready) {
  const auto id = next_source_++;
  // Ids come from a counter that starts at 1 and never repeats; a Source with a descriptor and a
  // default due time is a watch.
  sources_[id] = Source{fd, {}, std::make_shared<std::function<void()>>(std::move(ready))};
  return id;
}

SourceId HeadlessBackend::run_after(std::chrono::milliseconds delay, std::function<void()> work) {
  const auto id = next_source_++;
  sources_[id] = Source{-1, std::chrono::steady_clock::now() + delay,
                        std::make_shared<std::function<void()>>(std::move(work))};
  return id;
}

// Cancelling an unknown id, or a timer that has already fired, does nothing.
void HeadlessBackend::cancel(SourceId source) { sources_.erase(source); }

Status HeadlessBackend::grab_hot_key(const HotKey& key, HotKeyCallback callback) {
  if (auto status = record("grab_hot_key", describe(key)); !status) return status;
  // Hot keys are keyed by describe's text, so grabbing the same key twice fails and the first
  // callback stays.
  if (hot_keys_.contains(describe(key))) return make_error(describe(key) + " is already grabbed");
  hot_keys_[describe(key)] = std::move(callback);
  return {};
}

Status HeadlessBackend::release_hot_key(const HotKey& key) {
  if (auto status = record("release_hot_key", describe(key)); !status) return status;
  // Releasing a key that is not grabbed is logged and then fails.
  if (hot_keys_.erase(describe(key)) == 0) return make_error(describe(key) + " is not grabbed");
  return {};
}

Status HeadlessBackend::open_with_default_handler(std::string_view text) {
  if (auto status = record("open", std::string(text)); !status) return status;
  opened.emplace_back(text);
  return {};
}

HeadlessWindow* HeadlessBackend::window(const std::string& label) const {
  auto found = windows_.find(label);
  // windows_ owns the window; an unknown label gives nullptr.
  return found == windows_.end() ? nullptr : found->second.get();
}

void HeadlessBackend::press_hot_key(const HotKey& key, HotKeyState state) {
  auto found = hot_keys_.find(describe(key));
  // Pressing a key that is not grabbed does nothing.
  if (found != hot_keys_.end()) found->second(key, state);
}

void HeadlessBackend::deliver_window_event(App& app, const std::string& label,
                                           const WindowEvent& event) {
  auto window = app.find_window(label);
  // An event for a label the application does not know is dropped.
  if (window) app.dispatch_window_event(*window, event);
}

}  // namespace tolmi::shell::headless
