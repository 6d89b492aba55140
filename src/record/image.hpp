#pragma once

#include <cstdint>
#include <vector>

namespace tolmi::record {

// An RGBA image: 4 bytes a pixel, rows top to bottom, no padding.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Image&) const = default;
};

}  // namespace tolmi::record
