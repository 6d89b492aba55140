#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "image/rgba_image.hpp"

namespace tolmi::image {

// How large a decoded image may be. Every decoder checks the size an image claims against
// these before it allocates any pixels.
struct ImageLimits {
  std::uint32_t max_side = 0;
  std::uint64_t max_pixels = 0;
};

// Images that pages hand the shell: 16384 pixels a side, 32 Mi pixels (128 MiB of RGBA).
inline constexpr ImageLimits page_image_limits{16384, std::uint64_t{1} << 25};

enum class ImageFormat : std::uint8_t { png, jpeg, ico };

[[nodiscard]] std::string_view format_name(ImageFormat format);

// What an encoded image says of itself, read without decoding its pixels. For an icon file,
// the image that decode_image picks from it.
struct ImageHeader {
  ImageFormat format = ImageFormat::png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// An error unless width and height are both from 1 to the limits.
Status check_image_size(std::uint32_t width, std::uint32_t height, const ImageLimits& limits);

// The format by its signature and the size from its header; an error for anything else.
Result<ImageHeader> inspect_image(std::span<const std::uint8_t> bytes);

// PNG, JPEG or an icon file (ICO) to RGBA. From an icon file, the largest image, and of equal
// sizes the deepest. Errors describe the fault and never quote the data.
Result<RgbaImage> decode_image(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
Result<RgbaImage> decode_ico(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

}  // namespace tolmi::image
