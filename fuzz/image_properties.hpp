#pragma once

// Properties every image decoder of page images holds, whatever the bytes: a refused image gives
// an error text and never throws; a decoded one has width * height * 4 bytes and sides within
// the limits it was decoded under; what inspect_image reads from the header alone is the format
// and size of what decoding gives; decode_image gives the same image; and tighter limits refuse
// exactly the images that do not fit them, giving the same pixels for the rest.

#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "image/codec.hpp"

namespace tolmi::fuzz {

inline constexpr image::ImageLimits small_limits{64, 2048};

template <class Decode>
void check_image_decoder(Decode decode, image::ImageFormat format,
                         std::span<const std::uint8_t> bytes) {
  const auto limits = image::page_image_limits;
  const auto decoded = no_throw([&] { return decode(bytes, limits); }, "the decoder threw");
  const auto small = no_throw([&] { return decode(bytes, small_limits); }, "the decoder threw");
  check_error_told(decoded, "a refused image has no error text");
  check_error_told(small, "a refused image has no error text");

  if (small) {
    check(decoded && *decoded == *small, "tighter limits give another image");
  }
  if (!decoded) return;
  const auto& image = *decoded;
  check(image.rgba.size() == std::uint64_t{image.width} * image.height * 4,
        "the pixels are not width * height * 4 bytes");
  check(static_cast<bool>(image::check_image_size(image.width, image.height, limits)),
        "a decoded image is beyond its limits");
  const bool fits_small =
      static_cast<bool>(image::check_image_size(image.width, image.height, small_limits));
  check(small.has_value() == fits_small, "tighter limits refuse an image that fits them");

  const auto header = image::inspect_image(bytes);
  check(header && header->format == format && header->width == image.width &&
            header->height == image.height,
        "the header tells another format or size than decoding gives");
  const auto again = image::decode_image(bytes, limits);
  check(again && *again == image, "decode_image gives another image");
}

}  // namespace tolmi::fuzz
