#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/result.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "shell/commands.hpp"
#include "shell/page_listeners.hpp"
#include "shell/resources.hpp"
#include "shell/window.hpp"
#include "url/url.hpp"

namespace tolmi::record {
struct ApplicationRecord;
}

namespace tolmi::shell {

class App;

using SetupStep = std::function<Status(App&)>;
using NavigationHook = std::function<bool(ShellWindow&, const url::Url&)>;
using WindowEventListener = std::function<void(ShellWindow&, const WindowEvent&)>;
using SetupHook = std::function<Status(App&)>;
using EventListener = std::function<void(const std::string& payload)>;
using ListenerId = std::uint64_t;

// A plugin of the window shell: a name, an optional set-up step, an optional navigation
// hook, page commands (its group is the plugin's name) and scripts that every page of every
// window runs at document start.
struct Plugin {
  std::string name;
  SetupStep setup;
  NavigationHook on_navigation;
  std::map<std::string, CommandHandler> commands;
  std::vector<std::string> page_scripts;
};

// The running application: what plugins and hooks reach through the shell. It lives from
// the first plugin set-up until the process ends, so hooks may keep a reference to it.
// Thread contract: main thread only, except post_to_main_thread.
class App {
 public:
  App(record::ApplicationRecord record, Backend& backend, std::vector<Plugin> plugins,
      std::vector<WindowEventListener> window_listeners);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  [[nodiscard]] const record::ApplicationRecord& record() const { return *record_; }
  [[nodiscard]] Backend& backend() { return backend_; }

  [[nodiscard]] std::shared_ptr<ShellWindow> find_window(std::string_view label) const;
  [[nodiscard]] std::vector<std::shared_ptr<ShellWindow>> windows() const;

  // Sends a page event to every page listener registered through the event group and,
  // synchronously, to every native listener of it. json_payload must be JSON text; an error
  // when it is not (nothing is sent) or when a window could not run the delivery script.
  Status emit_page_event(std::string_view event, const std::string& json_payload);
  // The same for the listeners whose target hears `to`; native listeners hear every target.
  Status emit_page_event_to(const EventTarget& to, std::string_view event,
                            const std::string& json_payload);
  // The same with a JSON value, written once for every listener.
  Status emit_page_value_to(const EventTarget& to, std::string_view event,
                            const nlohmann::json& payload);
  // The same for one document alone: nothing when that window shows another document now.
  Status emit_page_event_to_document(const DocumentKey& document, std::string_view event,
                                     const nlohmann::json& payload);
  // Native listeners of page events.
  ListenerId listen(std::string_view event, EventListener listener);
  void unlisten(ListenerId id);

  // Asks the navigation hooks of all plugins in order until the first false.
  bool ask_navigation_hooks(ShellWindow& window, const url::Url& target) const;
  // Hands a window event to every window-event listener.
  void dispatch_window_event(ShellWindow& window, const WindowEvent& event) const;
  // Every plugin's page scripts, in plugin order.
  [[nodiscard]] std::vector<std::string> page_scripts() const;

  // The page command bridge and what it keeps for pages.
  [[nodiscard]] CommandBridge& bridge() { return bridge_; }
  [[nodiscard]] const CommandBridge& bridge() const { return bridge_; }
  [[nodiscard]] PageListeners& page_listeners() { return page_listeners_; }
  // The native resources that page commands made, each owned by its document.
  [[nodiscard]] ResourceTable& resources() { return resources_; }
  [[nodiscard]] const CommandHandler* find_plugin_command(std::string_view plugin,
                                                          std::string_view command) const;
  // Backends report these: a window's web view now shows document page_id, and a window has
  // gone (after its destroyed event). What the earlier documents kept (listeners, resources)
  // goes with them. Closing the last window ends the loop with status 0.
  void page_replaced(std::string_view window_label, std::uint64_t page_id);
  void remove_window(std::string_view window_label);
  // Expires when the application is destroyed, for work that may outlive it.
  [[nodiscard]] std::weak_ptr<void> lifetime() const { return alive_; }

  void post_to_main_thread(std::function<void()> work) {
    backend_.post_to_main_thread(std::move(work));
  }

  // A set-up step asks for the process to end (a second launch does) instead of failing.
  void request_exit(int status) { exit_request_ = status; }
  [[nodiscard]] std::optional<int> exit_request() const { return exit_request_; }

  // Per-type state that plugins keep in the application and others look up.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  [[nodiscard]] T* state() const {
    auto found = states_.find(std::type_index(typeid(T)));
    return found == states_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

  // Used by run_window_shell: the plugins' set-up steps in order, then the windows.
  Status set_up_plugins();
  Status create_windows();

 private:
  struct Listener {
    ListenerId id;
    std::string event;
    EventListener callback;
  };

  // json_payload is JSON already; native listeners hear native_text.
  Status deliver_page_event(const EventTarget& to, std::string_view event,
                            const std::string& json_payload, const std::string& native_text);

  std::shared_ptr<void> alive_;
  std::unique_ptr<record::ApplicationRecord> record_;
  Backend& backend_;
  CommandBridge bridge_;
  PageListeners page_listeners_;
  ResourceTable resources_;
  std::vector<Plugin> plugins_;
  std::vector<WindowEventListener> window_listeners_;
  std::vector<std::shared_ptr<ShellWindow>> windows_;
  std::vector<Listener> listeners_;
  ListenerId next_listener_ = 1;
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::optional<int> exit_request_;
};

// Collects plugins, listeners and the setup hook, then builds and runs the window shell.
class Builder {
 public:
  // A plugin whose name is already registered is removed and the new one appended.
  Builder& add_plugin(Plugin plugin);
  Builder& add_window_event_listener(WindowEventListener listener);
  Builder& set_setup_hook(SetupHook hook);
  [[nodiscard]] std::vector<std::string> plugin_names() const;

  // Sets up the plugins in order, creates the windows of the record, calls the setup hook
  // once the loop is ready and runs the loop. Returns the loop's exit status, the status a
  // set-up step asked for, or the first error of building.
  Result<int> run_window_shell(record::ApplicationRecord record, Backend& backend) &&;

 private:
  std::vector<Plugin> plugins_;
  std::vector<WindowEventListener> window_listeners_;
  SetupHook setup_hook_;
};

// A plugin with a navigation hook only, as the program's own "link-router" is.
Plugin define_plugin(std::string name, NavigationHook on_navigation);

}  // namespace tolmi::shell
