#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/page_listeners.hpp"

namespace tolmi::shell {

// The one object the shell injects into every frame; pages reach native commands only
// through it, and native page events arrive through it. What pages use of it:
//   __bridge.invoke(key, args) -> Promise: runs page command `key` ("plugin:event|listen")
//     with the JSON object args; rejects with the command's error text.
//   __bridge.transformCallback(fn, once) -> number: registers fn for a listen call's
//     "handler"; __bridge.unregisterCallback(number) forgets it.
inline constexpr std::string_view bridge_object = "__bridge";

// The page-side script of the bridge (main world, every frame, at document start).
[[nodiscard]] std::string_view bridge_script();

// A script that hands a page event to the listed page handlers, each called with
// {event, id, payload}. json_payload must be JSON.
std::string page_event_script(std::string_view event, std::string_view json_payload,
                              const std::vector<PageHandler>& handlers);

}  // namespace tolmi::shell
