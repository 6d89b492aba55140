#include "shell/page_bridge.hpp"

#include <nlohmann/json.hpp>

namespace tolmi::shell {

std::string page_event_script(std::string_view event, std::string_view json_payload,
                              const std::vector<PageHandler>& handlers) {
  auto listeners = nlohmann::json::array();
  for (const auto& h : handlers) listeners.push_back({h.handler, h.event_id});
  std::string script = "window.";
  script += bridge_object;
  script += " && window.";
  script += bridge_object;
  script += ".deliver(";
  script += nlohmann::json(std::string(event))
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script += ", ";
  script += listeners.dump();
  script += ", ";
  script += json_payload;
  script += ");";
  return script;
}

}  // namespace tolmi::shell
