#pragma once

#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "record/image.hpp"

namespace tolmi::record {

// Far above any icon size; keeps a malformed image from asking for gigabytes.
inline constexpr std::uint32_t max_png_side = 4096;

// Decodes a PNG file to RGBA8, rows top to bottom; an error for anything malformed.
Result<Image> decode_png(std::span<const std::uint8_t> png);

}  // namespace tolmi::record
