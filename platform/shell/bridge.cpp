#include "shell/bridge.hpp"

#include <exception>
#include <utility>

#include "log/logger.hpp"
#include "shell/app.hpp"
#include "shell/bytes.hpp"
#include "shell/log_address.hpp"

namespace tolmi::shell {

namespace {

using nlohmann::json;

constexpr std::string_view plugin_prefix = "plugin:";

// Thrown from the parser's callback to stop a message that nests too deep.
struct TooDeep {};

// nlohmann's parser keeps nesting on its own stack, but dump and destruction of what it built
// recurse, so nesting is bounded as the text is read. The top-level "id" is noted as soon as
// it is read, so a message whose later part fails can still be answered.
Result<json> parse_json(std::string_view text, std::string_view what,
                        std::optional<std::uint64_t>* id = nullptr) {
  bool at_id = false;
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (static_cast<std::size_t>(depth) >= max_json_depth) throw TooDeep{};
        if (at_id && depth == 1 && id != nullptr) *id = std::nullopt;
        break;
      case json::parse_event_t::key:
        at_id = depth == 1 && parsed == "id";
        break;
      case json::parse_event_t::value:
        if (at_id && depth == 1 && id != nullptr) {
          *id = parsed.is_number_unsigned() ? std::optional(parsed.get<std::uint64_t>())
                                            : std::nullopt;
        }
        at_id = false;
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (depth <= 1) at_id = false;
        break;
    }
    return true;
  };
  try {
    auto value = json::parse(text.begin(), text.end(), watch, false);
    if (value.is_discarded()) return make_error(std::string(what) + " is not valid JSON");
    return value;
  } catch (const TooDeep&) {
    return make_error(std::string(what) + " nests deeper than " + std::to_string(max_json_depth));
  } catch (const json::exception&) {
    return make_error(std::string(what) + " is not valid JSON");
  }
}

// A refusal by the access table is worth a supporter's knowing; the call's arguments never are.
void log_refusal(std::string_view key, std::string_view page_url, bool top) {
  constexpr std::size_t longest_key = 200;
  std::string shown(key.substr(0, longest_key));
  if (key.size() > longest_key) shown += "...";
  log::info("bridge", "refused page command " + shown + " from " + address_for_log(page_url) +
                          (top ? "" : " (a frame inside the page)"));
}

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Turns every byte string of value into its base64 text and notes the way to each (the keys
// and indexes from the top), so the page can turn them back into bytes.
void bytes_to_text(json& value, json& way, json& found) {
  if (value.is_binary()) {
    found.push_back(way);
    value = encode_base64(value.get_binary());
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      way.push_back(it.key());
      bytes_to_text(*it, way, found);
      way.erase(way.size() - 1);
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      way.push_back(i);
      bytes_to_text(value[i], way, found);
      way.erase(way.size() - 1);
    }
  }
}

// Shared by every copy of one call's CommandReply: the first call settles the page's promise,
// later ones are ignored, and a reply dropped unanswered rejects instead of hanging the page.
class ReplyState {
 public:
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

  ~ReplyState() {
    if (!done_) settle(make_error("Command " + key_ + " ended without a reply"));
  }

  void settle(const Result<json>& result) noexcept {
    if (done_) return;
    done_ = true;
    try {
      if (alive_.expired() || !sink_) return;
      const auto window = app_.find_window(source_.window_label);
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

Result<Envelope> decode_envelope(std::string_view raw) {
  if (raw.size() > max_envelope_bytes) return make_error("message too large");
  auto parsed = parse_json(raw, "envelope");
  if (!parsed) return parsed.error();
  const json& value = parsed.value();
  if (!value.is_object()) return make_error("envelope is not an object");
  const auto url = value.find("url");
  const auto top = value.find("top");
  const auto message = value.find("message");
  if (url == value.end() || !url->is_string()) return make_error("envelope without a url");
  if (top == value.end() || !top->is_boolean()) return make_error("envelope without top");
  if (message == value.end() || !message->is_string()) {
    return make_error("message is not a text");
  }
  return Envelope{url->get<std::string>(), top->get<bool>(), message->get<std::string>()};
}

DecodedCall decode_call(std::string_view message) {
  std::optional<std::uint64_t> read_id;
  auto parsed = parse_json(message, "message", &read_id);
  if (!parsed) return {read_id, parsed.error()};
  json& value = parsed.value();
  if (!value.is_object()) return {std::nullopt, make_error("message is not an object")};

  std::optional<std::uint64_t> id;
  const auto id_field = value.find("id");
  if (id_field != value.end() && id_field->is_number_unsigned()) {
    id = id_field->get<std::uint64_t>();
  }
  if (!id) return {std::nullopt, make_error("message without an unsigned integer id")};

  const auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) {
    return {id, make_error("message without a command key")};
  }
  PageCall call;
  call.id = *id;
  call.key = cmd->get<std::string>();
  const auto args = value.find("args");
  if (args != value.end() && !args->is_null()) {
    if (!args->is_object()) return {id, make_error("args of " + call.key + " is not an object")};
    call.args = std::move(*args);
  }
  return {id, std::move(call)};
}

std::string encode_reply(std::optional<std::uint64_t> id, const Result<json>& result) {
  json reply = json::object();
  reply["id"] = id ? json(*id) : json(nullptr);
  if (result) {
    reply["ok"] = true;
    json value = result.value();
    json way = json::array();
    json found = json::array();
    bytes_to_text(value, way, found);
    reply["value"] = std::move(value);
    if (!found.empty()) reply["bytes"] = std::move(found);
  } else {
    reply["ok"] = false;
    reply["error"] = result.error().message;
  }
  return dump(reply);
}

Result<record::PageOrigin> page_origin_of(std::string_view document_url) {
  auto parsed = url::parse(document_url);
  if (!parsed) return make_error("the document's address does not parse");
  if (parsed->scheme == "zirel" && parsed->host && *parsed->host == "localhost") {
    return record::PageOrigin{record::LocalPage{}};
  }
  return record::PageOrigin{record::RemotePage{std::move(parsed.value())}};
}

std::optional<CommandName> split_command_key(std::string_view key) {
  if (!key.starts_with(plugin_prefix)) return std::nullopt;
  key.remove_prefix(plugin_prefix.size());
  const auto bar = key.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
  return CommandName{std::string(key.substr(0, bar)), std::string(key.substr(bar + 1))};
}

CommandBridge::CommandBridge(record::CommandAccessTable table,
                             std::vector<CommandGroup> builtin_groups)
    : table_(std::move(table)) {
  for (auto& group : builtin_groups) {
    auto name = group.name;
    groups_.emplace(std::move(name), std::move(group));
  }
}

const CommandGroup* CommandBridge::builtin_group(std::string_view name) const {
  const auto found = groups_.find(name);
  return found == groups_.end() ? nullptr : &found->second;
}

void CommandBridge::receive(App& app, const MessageSource& source, std::string_view raw,
                            ReplySink sink) {
  std::shared_ptr<ReplyState> state;
  try {
    auto envelope = decode_envelope(raw);
    if (!envelope) {
      ReplyState(app, source, std::nullopt, "?", std::move(sink)).settle(envelope.error());
      return;
    }
    auto decoded = decode_call(envelope->message);
    const std::string key = decoded.call ? decoded.call->key : std::string("?");
    state = std::make_shared<ReplyState>(app, source, decoded.id, key, std::move(sink));
    if (!decoded.call) {
      state->settle(decoded.call.error());
      return;
    }
    // Only the top document's own origin is ever checked; a subframe holds no grant of its own
    // here, so its calls are refused whatever its origin.
    if (!envelope->top) {
      log_refusal(key, envelope->url, false);
      state->settle(record::command_not_allowed(key));
      return;
    }
    CommandReply reply = [state](Result<json> result) { state->settle(result); };
    auto origin = page_origin_of(envelope->url);
    if (!origin) {
      log_refusal(key, envelope->url, true);
      reply(record::command_not_allowed(key));
      return;
    }
    auto checked = table_.check(key, source.window_label, source.webview_label, origin.value());
    if (!checked) {
      log_refusal(key, envelope->url, true);
      reply(checked.error());
      return;
    }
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
      if (const auto* group = builtin_group(name->group)) {
        const auto found = group->handlers.find(name->name);
        if (found != group->handlers.end()) handler = &found->second;
      } else {
        handler = app.find_plugin_command(name->group, name->name);
      }
    }
    if (!handler || !*handler) {
      reply(make_error("Command " + invocation.key + " is not supported"));
      return;
    }
    // A handler that throws must not take the main loop with it.
    try {
      (*handler)(app, invocation, reply);
    } catch (const std::exception& e) {
      reply(make_error("Command " + invocation.key + " failed: " + e.what()));
    }
  } catch (const std::exception& e) {
    if (state) state->settle(make_error(std::string("internal error: ") + e.what()));
  } catch (...) {
    if (state) state->settle(make_error("internal error"));
  }
}

}  // namespace tolmi::shell
