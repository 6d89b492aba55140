/*
 * Keeps the hot keys registered through the global-shortcut plugin in a HotKeyTable held by the
 * app, with one handler per key. register_hot_key first asks the backend to grab the key and
 * records the handler only when the grab succeeds. The backend's callback looks up the pressed key
 * in the table and runs a copy of its handler.
 */
#include "plugins/global_shortcut.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "plugins/plugins.hpp"

namespace tolmi::plugins {

namespace {

class HotKeyTable {
 public:
  // What the grab's callback holds, so a press after the application is gone finds nothing.
  std::weak_ptr<HotKeyTable> self;

  // Used to refuse a key that is registered twice; find compares keys with == and stops at the
  // first match.
  [[nodiscard]] bool contains(const shell::HotKey& key) const {
    const std::lock_guard lock(mutex_);
    return find(key) != entries_.end();
  }
  void add(const shell::HotKey& key, HotKeyHandler handler) {
    const std::lock_guard lock(mutex_);
    entries_.emplace_back(key, std::make_shared<HotKeyHandler>(std::move(handler)));
  }
  // A copy, so the handler runs with the table unlocked and may register keys itself.
  [[nodiscard]] std::shared_ptr<HotKeyHandler> handler(const shell::HotKey& key) const {
    const std::lock_guard lock(mutex_);
    auto found = find(key);
    return found == entries_.end() ? nullptr : found->second;
  }

 private:
  using Entry = std::pair<shell::HotKey, std::shared_ptr<HotKeyHandler>>;
  [[nodiscard]] std::vector<Entry>::const_iterator find(const shell::HotKey& key) const {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == key) return it;
    }
    return entries_.end();
  }

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace

Status register_hot_key(shell::App& app, const shell::HotKey& key, HotKeyHandler handler) {
  auto* table = app.state<HotKeyTable>();
  if (table == nullptr) return make_error("the global-shortcut plugin is not set up");
  // An empty std::function is refused here instead of failing later, when a press arrives.
  if (!handler) return make_error("a hot key needs a handler");
  if (table->contains(key)) return make_error(describe(key) + " is already registered");
  auto status = app.backend().grab_hot_key(
      key, [weak = table->self](const shell::HotKey& pressed, shell::HotKeyState state) {
        // Once the app has dropped the table, the weak pointer is empty and presses are ignored.
        auto alive = weak.lock();
        if (!alive) return;
        if (auto found = alive->handler(pressed)) (*found)(pressed, state);
      });
  if (!status)
    return make_error("cannot register " + describe(key) + ": " + status.error().message);
  table->add(key, std::move(handler));
  return {};
}

shell::Plugin global_shortcut() {
  shell::Plugin plugin;
  plugin.name = "global-shortcut";
  plugin.setup = [](shell::App& app) -> Status {
    auto table = std::make_shared<HotKeyTable>();
    // Set right after creation, so register_hot_key can give each callback a weak reference.
    table->self = table;
    app.manage(std::move(table));
    return {};
  };
  return plugin;
}

}  // namespace tolmi::plugins
