#pragma once

#include <cstdint>
#include <vector>

namespace tolmi::image {

// An RGBA image: 4 bytes a pixel, rows top to bottom, no padding.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const RgbaImage&) const = default;
};

}  // namespace tolmi::image
