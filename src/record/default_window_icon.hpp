#pragma once

#include <optional>

#include "base/result.hpp"
#include "record/icon_group.hpp"
#include "record/image.hpp"

namespace tolmi::record {

// Loads icon resource default_icon_resource at the system's icon size (32 when the system
// reports none) as RGBA. Every handle taken from the system is released on every path; a
// failure to release one fails the load too.
Result<Image> try_load_default_window_icon(IconSystem& system);

// The same with the error dropped unseen: it runs while the record is built, before any log
// exists.
std::optional<Image> load_default_window_icon(IconSystem& system);

}  // namespace tolmi::record
