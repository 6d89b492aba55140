#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/result.hpp"

namespace tolmi::record {

inline constexpr std::size_t max_json_text_depth = 128;

// Parses one JSON text as a setting file is read: a key given twice in one object is an error
// ("duplicate field `key`"), as is nesting deeper than max_depth, so nothing that walks the
// value afterwards can run out of stack.
[[nodiscard]] Result<nlohmann::json> parse_json_text(std::string_view text,
                                                     std::size_t max_depth = max_json_text_depth);

}  // namespace tolmi::record
