#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace tolmi::generator {

struct IcoImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> png;
};

// The images of an icon file, in directory order. Every image must be stored as PNG, and the
// PNG's own size must agree with the directory entry.
Result<std::vector<IcoImage>> parse_ico(std::span<const std::uint8_t> file);

}  // namespace tolmi::generator
