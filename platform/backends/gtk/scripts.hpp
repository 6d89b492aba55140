#pragma once

#include <string>
#include <string_view>

namespace tolmi::shell::gtk {

// The command bridge's relay (relay.js), for the isolated script world.
[[nodiscard]] std::string_view relay_script();

// Drag regions of the frameless window (drag_regions.js), for the relay's world, top document.
[[nodiscard]] std::string_view drag_regions_script();

// The view shown in place of a top-level load that failed with no page left to keep
// (load_error.html), with the failed address filled in.
[[nodiscard]] std::string load_error_page(std::string_view address);

}  // namespace tolmi::shell::gtk
