#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace tolmi::generator {

// A standard (RFC 7932) Brotli stream of `bytes` at the highest quality and the largest
// standard window; the large-window extension is left off so any decoder reads it.
Result<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> bytes);

}  // namespace tolmi::generator
