/*
 * Sends image inspection and decoding to the PNG, JPEG or ICO code, chosen by the leading
 * signature in that order. It also checks a claimed size against ImageLimits and builds readable
 * error messages.
 */
#include "image/codec.hpp"

#include <string>

#include "image/codec_internal.hpp"

namespace tolmi::image {

std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::png:
      return "PNG";
    case ImageFormat::jpeg:
      return "JPEG";
    case ImageFormat::ico:
      return "ICO";
  }
  // Reached only for a value outside the enum's three named formats.
  return "?";
}

Status check_image_size(std::uint32_t width, std::uint32_t height, const ImageLimits& limits) {
  const auto size = std::to_string(width) + " x " + std::to_string(height);
  // A zero side is checked first, so an empty image never gets one of the limit messages.
  if (width == 0 || height == 0) return make_error("the image is " + size + " pixels: it is empty");
  if (width > limits.max_side || height > limits.max_side) {
    return make_error("the image is " + size + " pixels; no side may exceed " +
                      std::to_string(limits.max_side));
  }
  // The product is taken in 64 bits: 16384 x 16384 passes the side check of page_image_limits but
  // gives 268435456 pixels, over its 33554432, and fails.
  if (std::uint64_t{width} * height > limits.max_pixels) {
    return make_error("the image is " + size + " pixels; at most " +
                      std::to_string(limits.max_pixels) + " pixels are allowed");
  }
  return {};
}

Result<ImageHeader> inspect_image(std::span<const std::uint8_t> bytes) {
  if (detail::is_png(bytes)) return detail::png_header(bytes);
  if (detail::is_jpeg(bytes)) return detail::jpeg_header(bytes);
  if (detail::is_ico(bytes)) return detail::ico_header(bytes);
  return make_error("not an image in a known format (PNG, JPEG or ICO)");
}

Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  if (detail::is_png(bytes)) return decode_png(bytes, limits);
  if (detail::is_jpeg(bytes)) return decode_jpeg(bytes, limits);
  if (detail::is_ico(bytes)) return decode_ico(bytes, limits);
  return make_error("not an image in a known format (PNG, JPEG or ICO)");
}

}  // namespace tolmi::image
