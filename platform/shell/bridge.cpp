/*
 * Implements the command bridge: it decodes a page's call text, encodes replies, classifies the
 * document's origin, splits command keys, and joins these in receive. receive decodes first, then
 * creates a shared ReplyState so that every later path, including exceptions, answers through one
 * object. Calls from subframes or from addresses that do not parse are refused, and the access
 * table is checked next. The handler is looked up in the built-in groups, or in the plugins when
 * no built-in group has that name. The handler gets a CommandReply that settles the ReplyState.
 * ReplyState sends at most one reply, rejects one that was dropped unanswered, and stays silent
 * once the App or the sending document is gone.
 */
#include "shell/bridge.hpp"

#include <exception>
#include <utility>

#include "log/logger.hpp"
#include "shell/app.hpp"
#include "shell/log_address.hpp"
#include "shell/page_json.hpp"

namespace tolmi::shell {

namespace {

using nlohmann::json;

constexpr std::string_view plugin_prefix = "plugin:";

// A refusal by the access table is worth a supporter's knowing; the call's arguments never are.
void log_refusal(std::string_view key, std::string_view page_url, bool top) {
  // A 250-character key is logged as its first 200 characters followed by "...".
  constexpr std::size_t longest_key = 200;
  std::string shown(key.substr(0, longest_key));
  if (key.size() > longest_key) shown += "...";
  log::info("bridge", "refused page command " + shown + " from " + address_for_log(page_url) +
                          (top ? "" : " (a frame inside the page)"));
}

// Shared by every copy of one call's CommandReply: the first call settles the page's promise,
// later ones are ignored, and a reply dropped unanswered rejects instead of hanging the page.
class ReplyState {
 public:
  // Holds a weak handle to the App's lifetime, so settling after the App is destroyed sends
  // nothing.
  ReplyState(App& app, MessageSource source, std::optional<std::uint64_t> id, std::string key,
             ReplySink sink)
      : app_(app),
        alive_(app.lifetime()),
        source_(std::move(source)),
        id_(id),
        key_(std::move(key)),
        sink_(std::move(sink)) {}
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  // Runs when the last copy of the call's CommandReply is destroyed without answering, so the
  // page's promise is rejected rather than left pending.
  ~ReplyState() {
    if (!done_) settle(make_error("Command " + key_ + " ended without a reply"));
  }

  // noexcept with a catch-all because the destructor calls it. done_ is set before sending, so a
  // nested settle call is ignored.
  void settle(const Result<json>& result) noexcept {
    if (done_) return;
    done_ = true;
    try {
      if (alive_.expired() || !sink_) return;
      const auto window = app_.find_window(source_.window_label);
      // Comparing page_id drops the reply when another document has replaced the sender in the
      // same window.
      if (!window || window->page_id() != source_.page_id) return;
      sink_(encode_reply(id_, result));
    } catch (...) {
      // The page is gone or the sink failed; there is nobody left to tell.
    }
  }

 private:
  App& app_;
  std::weak_ptr<void> alive_;
  MessageSource source_;
  std::optional<std::uint64_t> id_;
  std::string key_;
  ReplySink sink_;
  bool done_ = false;
};

}  // namespace

DecodedCall decode_page_call(std::string_view message) {
  const auto end = message.find('\n');
  if (end == std::string_view::npos) return {std::nullopt, make_error("message is not valid JSON")};
  // Depth 1 is enough for the header, an array of two scalars.
  const auto header = read_json(message.substr(0, end), 1);
  if (header.fault != JsonFault::none) {
    return {std::nullopt, make_error("message is not valid JSON")};
  }
  const json& fields = header.value;
  // `[7,"plugin:opener|open_url"]` yields id 7; `[-1,"k"]` or `[7]` fails with no id, so that call
  // cannot be answered.
  if (!fields.is_array() || fields.size() != 2 || !fields[0].is_number_unsigned()) {
    return {std::nullopt, make_error("message without an unsigned integer id")};
  }
  const auto id = fields[0].get<std::uint64_t>();
  // From here on the id is known, so every later error is answered under it.
  if (!fields[1].is_string()) return {id, make_error("message without a command key")};
  PageCall call;
  call.id = id;
  call.key = fields[1].get<std::string>();
  // The size check comes after the header, so even an oversized message is answered under its id.
  if (message.size() > max_message_bytes) {
    return {id, make_error("the arguments of " + call.key + " are too large")};
  }
  // One level less because the call itself counts as a level.
  auto args = read_json(message.substr(end + 1), max_json_depth - 1);
  switch (args.fault) {
    case JsonFault::none:
      break;
    case JsonFault::too_deep:
      return {id, make_error("message nests deeper than " + std::to_string(max_json_depth))};
    case JsonFault::invalid:
      return {id, make_error("message is not valid JSON")};
  }
  // Null args keeps PageCall's default empty object; arrays, strings and numbers are rejected.
  if (!args.value.is_null()) {
    if (!args.value.is_object()) {
      return {id, make_error("args of " + call.key + " is not an object")};
    }
    call.args = std::move(args.value);
  }
  return {id, std::move(call)};
}

// The inverse of decode_page_call: id 7, key "k" and args {} give `[7,"k"]` followed by a newline
// and `{}`.
std::string page_call_text(std::uint64_t id, std::string_view key, const json& args) {
  std::string text = "[";
  text += std::to_string(id);
  text += ',';
  write_json_string(key, text);
  text += "]\n";
  write_json(args, text);
  return text;
}

std::string encode_reply(std::optional<std::uint64_t> id, const Result<json>& result) {
  std::string reply = "{\"id\":";
  // The id is null when the message had no usable one.
  reply += id ? std::to_string(*id) : "null";
  if (result) {
    reply += ",\"ok\":true,\"value\":";
    json found = json::array();
    // write_json collects the paths to byte values in found; "bytes" is added only when at least
    // one was found.
    write_json(result.value(), reply, &found);
    if (!found.empty()) {
      reply += ",\"bytes\":";
      write_json(found, reply);
    }
  } else {
    reply += ",\"ok\":false,\"error\":";
    write_json_string(result.error().message, reply);
  }
  reply += '}';
  return reply;
}

Result<record::PageOrigin> page_origin_of(std::string_view document_url) {
  auto parsed = url::parse(document_url);
  if (!parsed) return make_error("the document's address does not parse");
  // Only scheme "zirel" with host "localhost" counts as local; port and path are not looked at.
  if (parsed->scheme == "zirel" && parsed->host && *parsed->host == "localhost") {
    return record::PageOrigin{record::LocalPage{}};
  }
  return record::PageOrigin{record::RemotePage{std::move(parsed.value())}};
}

std::optional<CommandName> split_command_key(std::string_view key) {
  if (!key.starts_with(plugin_prefix)) return std::nullopt;
  key.remove_prefix(plugin_prefix.size());
  const auto bar = key.find('|');
  // "plugin:|x", "plugin:x|" and "opener|open" give nothing. The first bar splits the key, so
  // "plugin:a|b|c" gives group "a" and name "b|c".
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
  return CommandName{std::string(key.substr(0, bar)), std::string(key.substr(bar + 1))};
}

CommandBridge::CommandBridge(record::CommandAccessTable table,
                             std::vector<CommandGroup> builtin_groups)
    : table_(std::move(table)) {
  for (auto& group : builtin_groups) {
    // The name is copied before the group is moved. With duplicate names, emplace keeps the first
    // group.
    auto name = group.name;
    groups_.emplace(std::move(name), std::move(group));
  }
}

const CommandGroup* CommandBridge::builtin_group(std::string_view name) const {
  const auto found = groups_.find(name);
  return found == groups_.end() ? nullptr : &found->second;
}

void CommandBridge::receive(App& app, const MessageSource& source, const Envelope& envelope,
                            ReplySink sink) {
  std::shared_ptr<ReplyState> state;
  try {
    auto decoded = decode_page_call(envelope.message);
    // "?" names a call whose key could not be decoded in the "ended without a reply" message.
    const std::string key = decoded.call ? decoded.call->key : std::string("?");
    state = std::make_shared<ReplyState>(app, source, decoded.id, key, std::move(sink));
    if (!decoded.call) {
      state->settle(decoded.call.error());
      return;
    }
    // Only the top document's own origin is ever checked; a subframe holds no grant of its own
    // here, so its calls are refused whatever its origin.
    if (!envelope.top) {
      log_refusal(key, envelope.url, false);
      state->settle(record::command_not_allowed(key));
      return;
    }
    // Copies of reply share the state, so a handler may keep or copy it and still answer only
    // once.
    CommandReply reply = [state](Result<json> result) { state->settle(result); };
    auto origin = page_origin_of(envelope.url);
    if (!origin) {
      log_refusal(key, envelope.url, true);
      reply(record::command_not_allowed(key));
      return;
    }
    auto checked = table_.check(key, source.window_label, source.webview_label, origin.value());
    if (!checked) {
      log_refusal(key, envelope.url, true);
      reply(checked.error());
      return;
    }
    // Commands routed to the application are reported as not found by this bridge.
    if (checked->handler == record::CommandHandler::application) {
      reply(record::application_command_not_found(key));
      return;
    }
    PageCall call = std::move(decoded.call.value());
    Invocation invocation;
    invocation.key = call.key;
    invocation.window_label = source.window_label;
    invocation.webview_label = source.webview_label;
    invocation.page_id = source.page_id;
    invocation.args = std::move(call.args);
    if (checked->global_scope) {
      invocation.allowed_scope = std::move(checked->global_scope->allowed);
      invocation.denied_scope = std::move(checked->global_scope->denied);
    }
    const auto name = split_command_key(invocation.key);
    const CommandHandler* handler = nullptr;
    if (name) {
      // A built-in group shadows any plugin of the same name. A command missing from that group
      // does not fall through to the plugin.
      if (const auto* group = builtin_group(name->group)) {
        const auto found = group->handlers.find(name->name);
        if (found != group->handlers.end()) handler = &found->second;
      } else {
        handler = app.find_plugin_command(name->group, name->name);
      }
    }
    // An empty std::function in the table counts as unsupported as well.
    if (!handler || !*handler) {
      reply(make_error("Command " + invocation.key + " is not supported"));
      return;
    }
    // A handler that throws must not take the main loop with it.
    try {
      (*handler)(app, invocation, reply);
    } catch (const std::exception& e) {
      // If the handler had already replied before throwing, this reply is ignored.
      reply(make_error("Command " + invocation.key + " failed: " + e.what()));
    }
  } catch (const std::exception& e) {
    // If state was never created, nothing is sent and the message stays unanswered.
    if (state) state->settle(make_error(std::string("internal error: ") + e.what()));
  } catch (...) {
    if (state) state->settle(make_error("internal error"));
  }
}

}  // namespace tolmi::shell
