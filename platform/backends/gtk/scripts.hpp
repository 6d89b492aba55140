#pragma once

#include <string_view>

namespace tolmi::shell::gtk {

// The command bridge's relay (relay.js), for the isolated script world.
[[nodiscard]] std::string_view relay_script();

}  // namespace tolmi::shell::gtk
