/*
 * Turns the page's event commands into calls on the App's listener table and page emitter, and
 * gathers the shell's built-in command groups into one list. Each event handler reads and checks
 * all of its arguments first and replies with the first error it meets, so a refused call changes
 * nothing. Only after every argument passes does a handler touch App state, and it settles the
 * reply once, at the end.
 */
#include "shell/builtin_groups.hpp"

#include <string>
#include <utility>

#include "shell/app.hpp"
#include "shell/window_groups.hpp"

namespace tolmi::shell {

namespace {

using nlohmann::json;

// Accepts only a present, non-empty JSON string under "event"; a missing key, a number and "" all
// give the same error.
Result<std::string> event_name(const Invocation& call) {
  const auto found = call.args.find("event");
  if (found == call.args.end() || !found->is_string() ||
      found->get_ref<const std::string&>().empty()) {
    return make_error("event: expected a non-empty text");
  }
  return found->get<std::string>();
}

// Only values that nlohmann::json holds as unsigned integers pass, so -1 and 1.5 are refused.
Result<std::uint64_t> unsigned_arg(const Invocation& call, const char* name) {
  const auto found = call.args.find(name);
  if (found == call.args.end() || !found->is_number_unsigned()) {
    return make_error(std::string(name) + ": expected an unsigned integer");
  }
  return found->get<std::uint64_t>();
}

// The result is a reference, so a missing payload needs a value that outlives the call: a
// function-local static null.
const json& payload_of(const Invocation& call) {
  static const json none;
  const auto found = call.args.find("payload");
  return found == call.args.end() ? none : *found;
}

void listen(App& app, const Invocation& call, const CommandReply& reply) {
  auto event = event_name(call);
  if (!event) return reply(event.error());
  auto handler = unsigned_arg(call, "handler");
  if (!handler) return reply(handler.error());
  // An absent target reaches read_event_target as JSON null rather than being skipped, so that
  // function decides what no target means.
  const auto target_field = call.args.find("target");
  auto target = read_event_target(target_field == call.args.end() ? json(nullptr) : *target_field);
  if (!target) return reply(target.error());
  // The listener is keyed by the calling window and document, and the id it returns is what the
  // page later sends back as eventId.
  const auto id = app.page_listeners().add(call.window_label, call.page_id, std::move(*event),
                                           std::move(*target), *handler);
  reply(json(id));
}

void unlisten(App& app, const Invocation& call, const CommandReply& reply) {
  auto event = event_name(call);
  if (!event) return reply(event.error());
  auto id = unsigned_arg(call, "eventId");
  if (!id) return reply(id.error());
  // The reply is null whatever remove does, so unlistening an id that was never registered still
  // resolves.
  app.page_listeners().remove(call.window_label, call.page_id, *event, *id);
  reply(json(nullptr));
}

void emit(App& app, const Invocation& call, const CommandReply& reply) {
  auto event = event_name(call);
  if (!event) return reply(event.error());
  // A default-constructed EventTarget is passed here, where emit_to passes the one the page named.
  auto status = app.emit_page_value_to(EventTarget{}, *event, payload_of(call));
  if (!status) return reply(status.error());
  reply(json(nullptr));
}

void emit_to(App& app, const Invocation& call, const CommandReply& reply) {
  auto event = event_name(call);
  if (!event) return reply(event.error());
  const auto target_field = call.args.find("target");
  // Unlike listen, a missing target is an error here rather than null.
  if (target_field == call.args.end()) return reply(make_error("target: missing"));
  auto target = read_event_target(*target_field);
  if (!target) return reply(target.error());
  auto status = app.emit_page_value_to(*target, *event, payload_of(call));
  if (!status) return reply(status.error());
  reply(json(nullptr));
}

}  // namespace

CommandGroup event_command_group() {
  CommandGroup group;
  group.name = "event";
  group.handlers["listen"] = [](App& app, const Invocation& call, CommandReply reply) {
    listen(app, call, reply);
  };
  group.handlers["unlisten"] = [](App& app, const Invocation& call, CommandReply reply) {
    unlisten(app, call, reply);
  };
  group.handlers["emit"] = [](App& app, const Invocation& call, CommandReply reply) {
    emit(app, call, reply);
  };
  group.handlers["emit_to"] = [](App& app, const Invocation& call, CommandReply reply) {
    emit_to(app, call, reply);
  };
  return group;
}

std::vector<CommandGroup> builtin_command_groups() {
  std::vector<CommandGroup> groups;
  groups.push_back(tray_command_group());
  groups.push_back(menu_command_group());
  groups.push_back(app_command_group());
  groups.push_back(event_command_group());
  groups.push_back(webview_command_group());
  groups.push_back(window_command_group());
  groups.push_back(image_command_group());
  groups.push_back(path_command_group());
  groups.push_back(resources_command_group());
  return groups;
}

}  // namespace tolmi::shell
