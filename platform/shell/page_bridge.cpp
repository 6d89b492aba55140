/*
 * Builds a one-statement script that calls the bridge's deliver with the event name as a JSON
 * string, the handlers as [handler, event_id] pairs and the payload spliced in as given.
 */
#include "shell/page_bridge.hpp"

#include <nlohmann/json.hpp>

#include "shell/page_json.hpp"

namespace tolmi::shell {

std::string page_event_script(std::string_view event, std::string_view json_payload,
                              const std::vector<PageHandler>& handlers) {
  auto listeners = nlohmann::json::array();
  for (const auto& h : handlers) listeners.push_back({h.handler, h.event_id});
  constexpr std::string_view call = ".deliver(";
  std::string script;
  script.reserve(json_payload.size() + event.size() + 64 + handlers.size() * 24);
  // The leading test makes the script do nothing in a frame that has no bridge object.
  script += "window.";
  script += bridge_object;
  script += " && window.";
  script += bridge_object;
  script += call;
  write_json_string(event, script);
  script += ", ";
  write_json(listeners, script);
  script += ", ";
  script += json_payload;
  script += ");";
  return script;
}

}  // namespace tolmi::shell
