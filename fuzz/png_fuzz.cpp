// Arbitrary bytes as a PNG image from a page; the properties are image_properties.hpp's.

#include <cstddef>
#include <cstdint>
#include <span>

#include "image_properties.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolmi::fuzz::check_image_decoder(
      [](auto bytes, const auto& limits) { return tolmi::image::decode_png(bytes, limits); },
      tolmi::image::ImageFormat::png, std::span(data, size));
  return 0;
}
