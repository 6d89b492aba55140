/*
 * Decodes PNG bytes into an RgbaImage with libspng, and reads width and height straight from the
 * IHDR chunk without a decoder. The guards run in order: the caller's size limits on the header's
 * claims, then libspng's own image and chunk limits, then a walk over the IDAT chunks. That walk
 * refuses a file whose compressed data could not inflate to the claimed pixel count. Only after
 * all of these is the RGBA buffer allocated and decoded into.
 */
#include <spng.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "image/codec_internal.hpp"

namespace tolmi::image {

namespace {

constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Signature, then the IHDR chunk: length, type, width, height, bit depth, colour type.
constexpr std::size_t ihdr_end = 8 + 4 + 4 + 4 + 4 + 1 + 1;
// Deflate cannot expand its input more than about 1032 times.
constexpr std::uint64_t deflate_max_ratio = 1032;
constexpr std::uint64_t deflate_slack = 1024;
// 16 MiB cap on the ancillary chunks that libspng keeps.
constexpr std::size_t ancillary_cache_limit = 16U << 20;

Error png_error(int code) { return make_error(std::string("PNG: ") + spng_strerror(code)); }

// These are the colour types of the PNG header: 2 is RGB, 4 is grey with alpha and 6 is RGBA. Grey
// (0) and palette (3) fall through to one sample.
std::uint64_t samples_per_pixel(std::uint8_t colour_type) {
  switch (colour_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// The image data chunks hold too little to inflate to the pixels the header claims: the file
// is cut short, or made to look small while asking for a large allocation.
Status check_data_covers_size(std::span<const std::uint8_t> png, std::uint32_t width,
                              std::uint32_t height, std::uint8_t bit_depth,
                              std::uint8_t colour_type) {
  std::uint64_t compressed = 0;
  std::size_t at = png_signature.size();
  // Each chunk has 4 length bytes, 4 type bytes, its data and a 4-byte CRC, hence the 12. A chunk
  // whose data runs past the end counts only the bytes present, and it ends the walk.
  while (at + 12 <= png.size()) {
    const std::uint64_t length = detail::read_be32(png, at);
    const bool idat = std::equal(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                 png.begin() + static_cast<std::ptrdiff_t>(at + 8), "IDAT");
    const std::uint64_t available = png.size() - at - 12;
    if (idat) compressed += std::min(length, available);
    if (length > available) break;
    at += static_cast<std::size_t>(length) + 12;
  }
  // For example, 100 x 100 RGBA at 8 bits gives rows of 400 bytes and raw = 40000. That needs at
  // least 38 bytes of IDAT: 37 * 1032 + 1024 = 39208 falls short, while 38 * 1032 + 1024 = 40240
  // does not.
  const std::uint64_t row_bits = std::uint64_t{width} * samples_per_pixel(colour_type) * bit_depth;
  const std::uint64_t raw = std::uint64_t{height} * ((row_bits + 7) / 8);
  if (raw > compressed * deflate_max_ratio + deflate_slack) {
    return make_error("PNG: the image data is too short for " + std::to_string(width) + " x " +
                      std::to_string(height) + " pixels (cut short, or a decompression bomb)");
  }
  return {};
}

}  // namespace

namespace detail {

bool is_png(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= png_signature.size() &&
         std::equal(png_signature.begin(), png_signature.end(), bytes.begin());
}

Result<ImageHeader> png_header(std::span<const std::uint8_t> bytes) {
  if (!is_png(bytes)) return make_error("not a PNG image");
  // Bytes 12 to 15 must name IHDR. The width and height then sit big-endian at offsets 16 and 20.
  if (bytes.size() < ihdr_end || !std::equal(bytes.begin() + 12, bytes.begin() + 16, "IHDR")) {
    return make_error("PNG: the file ends before its header");
  }
  return ImageHeader{ImageFormat::png, read_be32(bytes, 16), read_be32(bytes, 20)};
}

}  // namespace detail

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  auto header = detail::png_header(bytes);
  if (!header) return header.error();
  if (auto size = check_image_size(header->width, header->height, limits); !size) {
    return make_error("PNG: " + size.error().message);
  }
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) return make_error("cannot create a PNG decoder");
  // max_side bounds both width and height inside libspng too.
  if (const int e = spng_set_image_limits(ctx.get(), limits.max_side, limits.max_side); e != 0) {
    return png_error(e);
  }
  // No chunk may claim more bytes than the whole file holds.
  if (const int e = spng_set_chunk_limits(ctx.get(), bytes.size(), ancillary_cache_limit);
      e != 0) {
    return png_error(e);
  }
  if (const int e = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); e != 0) {
    return png_error(e);
  }
  spng_ihdr ihdr{};
  if (const int e = spng_get_ihdr(ctx.get(), &ihdr); e != 0) return png_error(e);
  // Uses libspng's parsed header here, not the raw bytes read by png_header.
  if (auto covered =
          check_data_covers_size(bytes, ihdr.width, ihdr.height, ihdr.bit_depth, ihdr.color_type);
      !covered) {
    return covered.error();
  }
  std::size_t size = 0;
  if (const int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); e != 0) {
    return png_error(e);
  }
  // Holds the packed width * height * 4 layout that RgbaImage is built on.
  if (size != std::size_t{ihdr.width} * ihdr.height * 4) {
    return make_error("PNG: unexpected decoded size");
  }
  RgbaImage image{std::vector<std::uint8_t>(size), ihdr.width, ihdr.height};
  if (const int e =
          spng_decode_image(ctx.get(), image.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      e != 0) {
    return png_error(e);
  }
  return image;
}

}  // namespace tolmi::image
