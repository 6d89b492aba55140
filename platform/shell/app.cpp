/*
 * Runs the window shell's application object and the builder that starts it. Builder keeps one
 * plugin per name, plus window-event listeners and a setup hook. run_window_shell moves these into
 * an App and runs each plugin's set-up step in order; only after that does it enter the backend
 * loop, whose ready callback creates the record's windows and calls the hook. App fans a page
 * event out to each window's page listeners by evaluating a script, then to native listeners.
 * Backends report page replacement and window removal so that per-document listeners and resources
 * are freed, and losing the last window quits the loop with status 0.
 */
#include "shell/app.hpp"

#include <algorithm>
#include <utility>

#include "record/application_record.hpp"
#include "shell/builtin_groups.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_json.hpp"

namespace tolmi::shell {

// Widening to 64 bits before multiplying keeps large dimensions from wrapping: a 16x16 icon needs
// 16*16*4 = 1024 bytes. Zero sizes are rejected first, so an empty buffer cannot pass by matching
// an expected size of 0.
Status check_pixels(const Pixels& icon) {
  const auto expected = std::uint64_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0) return make_error("icon has no pixels");
  if (icon.rgba.size() != expected) {
    return make_error("icon data holds " + std::to_string(icon.rgba.size()) + " bytes, " +
                      std::to_string(icon.width) + "x" + std::to_string(icon.height) +
                      " RGBA needs " + std::to_string(expected));
  }
  return {};
}

// Modifiers always come out in the order Ctrl, Shift, Alt, Super, so control and shift with code
// "Space" give "Ctrl+Shift+Space".
std::string describe(const HotKey& key) {
  std::string text;
  if (key.control) text += "Ctrl+";
  if (key.shift) text += "Shift+";
  if (key.alt) text += "Alt+";
  if (key.super) text += "Super+";
  return text + key.code;
}

// alive_ is only a token: its weak handles from lifetime() tell deferred work whether this App
// still exists.
App::App(record::ApplicationRecord record, Backend& backend, std::vector<Plugin> plugins,
         std::vector<WindowEventListener> window_listeners)
    : alive_(std::make_shared<int>(0)),
      record_(std::make_unique<record::ApplicationRecord>(std::move(record))),
      backend_(backend),
      // The bridge holds its own copy under its lock; the record stays whole for readers.
      bridge_(record::CommandAccessTable(record_->access_table), builtin_command_groups()),
      plugins_(std::move(plugins)),
      window_listeners_(std::move(window_listeners)) {}

// Resetting in the body expires every lifetime() handle before any member is destroyed, so late
// replies see the App as gone.
App::~App() { alive_.reset(); }

// Linear search returning the first window with that label, or nullptr when there is none.
std::shared_ptr<ShellWindow> App::find_window(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<ShellWindow>> App::windows() const { return windows_; }

Status App::emit_page_event(std::string_view event, const std::string& json_payload) {
  return emit_page_event_to(EventTarget{}, event, json_payload);
}

Status App::emit_page_event_to(const EventTarget& to, std::string_view event,
                               const std::string& json_payload) {
  // Parsing with exceptions off yields a discarded value on bad text. Pages get the re-serialized
  // JSON, and native listeners get the caller's text unchanged.
  const auto payload = nlohmann::json::parse(json_payload, nullptr, false);
  if (payload.is_discarded()) {
    return make_error("the payload of " + std::string(event) + " is not JSON");
  }
  return deliver_page_event(to, event, json_text(payload), json_payload);
}

Status App::emit_page_value_to(const EventTarget& to, std::string_view event,
                               const nlohmann::json& payload) {
  // One serialization serves both the page scripts and the native listeners.
  const auto text = json_text(payload);
  return deliver_page_event(to, event, text, text);
}

Status App::deliver_page_event(const EventTarget& to, std::string_view event,
                               const std::string& json_payload, const std::string& native_text) {
  Status result;
  // Copies: a script or listener may open or close windows and listeners meanwhile.
  const auto windows = windows_;
  for (const auto& window : windows) {
    // Every page hears of the event in turn with the window's other scripts, but only the
    // listeners its document registered through the event group receive the payload.
    const auto handlers = page_listeners_.handlers(window->label(), window->page_id(), event, to);
    auto status = window->evaluate_script(
        page_event_script(event, handlers.empty() ? "null" : json_payload, handlers));
    // Only the first failing window's error is kept; the remaining windows still receive the
    // event.
    if (!status && result) result = status;
  }
  // A listener removed by an earlier callback still hears this event, because the loop walks the
  // snapshot.
  const auto snapshot = listeners_;
  for (const auto& listener : snapshot) {
    if (listener.event == event) listener.callback(native_text);
  }
  return result;
}

Status App::emit_page_event_to_document(const DocumentKey& document, std::string_view event,
                                        const nlohmann::json& payload) {
  const auto window = find_window(document.window_label);
  // A closed window, or one now showing another page_id, counts as success with nothing sent.
  if (!window || window->page_id() != document.page_id) return {};
  const EventTarget to{document.window_label};
  const auto handlers = page_listeners_.handlers(window->label(), window->page_id(), event, to);
  // No script runs when the document has no listener for this event.
  if (handlers.empty()) return {};
  return window->evaluate_script(page_event_script(event, json_text(payload), handlers));
}

ListenerId App::listen(std::string_view event, EventListener listener) {
  // Ids start at 1 and only increase, so an id is never handed out twice.
  const auto id = next_listener_++;
  listeners_.push_back(Listener{id, std::string(event), std::move(listener)});
  return id;
}

void App::unlisten(ListenerId id) {
  // An unknown or already removed id is a no-op.
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

bool App::ask_navigation_hooks(ShellWindow& window, const url::Url& target) const {
  for (const auto& plugin : plugins_) {
    // Plugins without a hook let the navigation through; the first hook returning false ends the
    // loop.
    if (plugin.on_navigation && !plugin.on_navigation(window, target)) return false;
  }
  return true;
}

void App::dispatch_window_event(ShellWindow& window, const WindowEvent& event) const {
  for (const auto& listener : window_listeners_) listener(window, event);
}

const CommandHandler* App::find_plugin_command(std::string_view plugin,
                                               std::string_view command) const {
  for (const auto& p : plugins_) {
    // Only the first plugin with that name is consulted; add_plugin keeps names unique.
    if (p.name != plugin) continue;
    const auto found = p.commands.find(std::string(command));
    return found == p.commands.end() ? nullptr : &found->second;
  }
  return nullptr;
}

void App::page_replaced(std::string_view window_label, std::uint64_t page_id) {
  page_listeners_.forget_other_pages(window_label, page_id);
  resources_.free_other_documents(window_label, page_id);
}

void App::remove_window(std::string_view window_label) {
  const auto before = windows_.size();
  std::erase_if(windows_, [&](const auto& w) { return w->label() == window_label; });
  page_listeners_.forget_window(window_label);
  resources_.free_window(window_label);
  // Quits only when this call really removed a window and none remain, so an unknown label never
  // ends the loop.
  if (before != windows_.size() && windows_.empty()) backend_.quit(0);
}

std::vector<std::string> App::page_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& plugin : plugins_) {
    scripts.insert(scripts.end(), plugin.page_scripts.begin(), plugin.page_scripts.end());
  }
  return scripts;
}

Status App::set_up_plugins() {
  for (const auto& plugin : plugins_) {
    if (!plugin.setup) continue;
    auto status = plugin.setup(*this);
    // The first failing step aborts and later plugins are never set up.
    if (!status) {
      return make_error("failed to setup plugin `" + plugin.name + "`: " + status.error().message);
    }
    // An exit request skips the remaining set-up steps; run_window_shell then returns the
    // requested status instead of running the loop.
    if (exit_request_) return {};
  }
  return {};
}

Status App::create_windows() {
  for (const auto& definition : record_->config.windows) {
    // Definitions without create are skipped. The first failed creation stops the loop, and
    // windows made before it stay in windows_.
    if (!definition.create) continue;
    auto window = backend_.create_window(*this, definition);
    if (!window) return window.error();
    windows_.push_back(std::move(window.value()));
  }
  return {};
}

Builder& Builder::add_plugin(Plugin plugin) {
  // Re-adding a name moves that plugin to the end: adding A, then B, then A again gives the order
  // B, A.
  std::erase_if(plugins_, [&](const Plugin& p) { return p.name == plugin.name; });
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::add_window_event_listener(WindowEventListener listener) {
  window_listeners_.push_back(std::move(listener));
  return *this;
}

Builder& Builder::set_setup_hook(SetupHook hook) {
  setup_hook_ = std::move(hook);
  return *this;
}

std::vector<std::string> Builder::plugin_names() const {
  std::vector<std::string> names;
  for (const auto& plugin : plugins_) names.push_back(plugin.name);
  return names;
}

// Rvalue-qualified because plugins and listeners are moved out; the builder is spent afterwards.
Result<int> Builder::run_window_shell(record::ApplicationRecord record, Backend& backend) && {
  App app(std::move(record), backend, std::move(plugins_), std::move(window_listeners_));
  if (auto status = app.set_up_plugins(); !status) return status.error();
  if (auto exit = app.exit_request()) return *exit;

  Status window_status;
  auto hook = std::move(setup_hook_);
  const int status = backend.run_loop(app, [&] {
    window_status = app.create_windows();
    // A creation failure quits with 1, but the caller gets the creation error, not that loop
    // status.
    if (!window_status) {
      backend.quit(1);
      return;
    }
    if (hook) {
      // The hook's report changes nothing once the loop runs.
      (void)hook(app);
      // Cleared so the hook can run at most once even if ready were called again.
      hook = nullptr;
    }
  });
  if (!window_status) return window_status.error();
  return status;
}

// The result has no set-up step, commands or page scripts.
Plugin define_plugin(std::string name, NavigationHook on_navigation) {
  Plugin plugin;
  plugin.name = std::move(name);
  plugin.on_navigation = std::move(on_navigation);
  return plugin;
}

}  // namespace tolmi::shell
