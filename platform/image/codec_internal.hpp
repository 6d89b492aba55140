/*
 * Declares the signature tests and header readers for each format that codec.cpp calls, plus
 * readers for integers stored in either byte order.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.hpp"
#include "image/codec.hpp"

namespace tolmi::image::detail {

inline std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t at,
                             std::size_t count) {
  std::uint32_t value = 0;
  // Reads count bytes, at most 4, little-endian from the last byte down: 0x34 0x12 gives 0x1234.
  // There is no bounds check; the caller must make sure that at + count fits.
  for (std::size_t i = count; i > 0; --i) value = (value << 8U) | bytes[at + i - 1];
  return value;
}

inline std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Big-endian: the bytes 00 00 01 00 give 256.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8U) | bytes[at + i];
  return value;
}

[[nodiscard]] bool is_png(std::span<const std::uint8_t> bytes);
[[nodiscard]] bool is_jpeg(std::span<const std::uint8_t> bytes);
[[nodiscard]] bool is_ico(std::span<const std::uint8_t> bytes);

Result<ImageHeader> png_header(std::span<const std::uint8_t> bytes);
Result<ImageHeader> jpeg_header(std::span<const std::uint8_t> bytes);
Result<ImageHeader> ico_header(std::span<const std::uint8_t> bytes);

}  // namespace tolmi::image::detail
