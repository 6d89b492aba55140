/*
 * Decodes PNG bytes through the image codec, limiting each side to max_png_side and the pixel
 * count to its square.
 */
#include "record/png.hpp"

#include "image/codec.hpp"

namespace tolmi::record {

Result<Image> decode_png(std::span<const std::uint8_t> png) {
  // The product is formed in 64 bits, so 4096 × 4096 = 16,777,216 pixels is computed without any
  // narrower intermediate.
  return image::decode_png(png, image::ImageLimits{max_png_side, std::uint64_t{max_png_side} *
                                                                     max_png_side});
}

}  // namespace tolmi::record
