#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "record/access_table.hpp"
#include "shell/commands.hpp"

namespace tolmi::shell {

class App;

// The command bridge's protocol, backend-neutral. A page calls
// window.__bridge.invoke(key, args); the page-side script sends the text
// `[n,"key"]` + "\n" + the JSON text of args (page_call_text) to a relay that runs where the
// page cannot reach it. The relay passes that text on unread, with what it knows of its own
// frame: its location and whether it is the top document (Envelope). The backend hands the
// envelope to CommandBridge::receive and carries the reply text back to the same frame's
// relay, which hands it to the page: {"id": n, "ok": true, "value": v} or {"id": n, "ok":
// false, "error": text}. A value that holds bytes (shell/bytes.hpp) carries them as base64
// texts and lists the way to each in "bytes": [[key or index, ...], ...], [] for the value
// itself. The header comes first so that a call is answered under its id whatever is wrong
// with its arguments, and the arguments are read once.

// What the backend knows of a message's sender: the window and web view it arrived in, and
// which document that web view showed when it arrived.
struct MessageSource {
  std::string window_label;
  std::string webview_label;
  std::uint64_t page_id = 0;
};

// `message` is the page's text, only looked at during CommandBridge::receive.
struct Envelope {
  std::string url;
  bool top = false;
  std::string_view message;
};

struct PageCall {
  std::uint64_t id = 0;
  std::string key;
  nlohmann::json args = nlohmann::json::object();
};

// A page call as far as it decodes: the id whenever the message carries a usable one, so a
// bad call can still be answered.
struct DecodedCall {
  std::optional<std::uint64_t> id;
  Result<PageCall> call;
};

// A page's message in bytes of UTF-8; the page-side script refuses longer texts itself.
inline constexpr std::size_t max_message_bytes = 16u << 20;
// The call counted as a level of its own, as when it was one JSON object with args inside.
inline constexpr std::size_t max_json_depth = 128;

// Reads a page's message: the header, the size limit, then the arguments in one pass that
// checks their nesting as it goes. Everything in it comes from the page.
DecodedCall decode_page_call(std::string_view message);
// The text the page-side script sends for a call.
std::string page_call_text(std::uint64_t id, std::string_view key, const nlohmann::json& args);
std::string encode_reply(std::optional<std::uint64_t> id, const Result<nlohmann::json>& result);

// Local only for the shell's own scheme and host, which serve nothing but the asset table.
Result<record::PageOrigin> page_origin_of(std::string_view document_url);

// "plugin:opener|open_url" gives "opener" and "open_url"; nothing for another shape.
struct CommandName {
  std::string group;
  std::string name;
};
std::optional<CommandName> split_command_key(std::string_view key);

// Carries one reply text to the frame that sent the call.
using ReplySink = std::function<void(std::string reply_json)>;

// Answers page commands: decodes, checks the access table, dispatches to the shell's own
// command groups or a plugin's commands, and replies once. Main thread only.
class CommandBridge {
 public:
  CommandBridge(record::CommandAccessTable table, std::vector<CommandGroup> builtin_groups);

  // Every message gets at most one reply through sink, and exactly one when it carried an id;
  // the reply is dropped when the sending document is no longer the window's page.
  void receive(App& app, const MessageSource& source, const Envelope& envelope, ReplySink sink);

  [[nodiscard]] std::optional<record::ResolvedScope> global_scope(
      std::string_view manifest_key) const {
    return table_.global_scope(manifest_key);
  }
  [[nodiscard]] const CommandGroup* builtin_group(std::string_view name) const;

 private:
  record::GuardedAccessTable table_;
  std::map<std::string, CommandGroup, std::less<>> groups_;
};

}  // namespace tolmi::shell
