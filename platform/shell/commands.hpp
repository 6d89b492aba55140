#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace tolmi::shell {

class App;

// One page command that the access table allowed, as its handler sees it.
struct Invocation {
  std::string key;           // "plugin:opener|open_url", as the page sent it
  std::string window_label;  // the calling window
  std::string webview_label;
  std::uint64_t page_id = 0;  // the calling document, as ShellWindow::page_id numbers it
  nlohmann::json args = nlohmann::json::object();
  // The global scope of the command's group (the opener has one); empty otherwise.
  std::vector<nlohmann::json> allowed_scope;
  std::vector<nlohmann::json> denied_scope;
};

// Settles the page's promise: a value resolves it, an error rejects it with the message.
// Call it exactly once, on the main thread; it may be kept and called later.
using CommandReply = std::function<void(Result<nlohmann::json>)>;
using CommandHandler = std::function<void(App&, const Invocation&, CommandReply)>;

// Handlers by command name ("open_url"), for one group ("opener", "window").
struct CommandGroup {
  std::string name;
  std::map<std::string, CommandHandler> handlers;
};

}  // namespace tolmi::shell
