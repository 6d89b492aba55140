#include "record/png.hpp"

#include <spng.h>

#include <memory>
#include <string>

namespace tolmi::record {
namespace {

std::size_t byte_count(std::uint32_t width, std::uint32_t height) {
  return static_cast<std::size_t>(width) * height * 4;
}

}  // namespace

Result<Image> decode_png(std::span<const std::uint8_t> png) {
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx) {
    return make_error("cannot create a PNG decoder");
  }
  auto fail = [](int code) { return make_error(std::string("PNG: ") + spng_strerror(code)); };
  if (const int e = spng_set_image_limits(ctx.get(), max_png_side, max_png_side); e != 0) {
    return fail(e);
  }
  if (const int e = spng_set_png_buffer(ctx.get(), png.data(), png.size()); e != 0) {
    return fail(e);
  }
  spng_ihdr ihdr{};
  if (const int e = spng_get_ihdr(ctx.get(), &ihdr); e != 0) {
    return fail(e);
  }
  std::size_t size = 0;
  if (const int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size); e != 0) {
    return fail(e);
  }
  if (size != byte_count(ihdr.width, ihdr.height)) {
    return make_error("PNG: unexpected decoded size");
  }
  Image pixels{std::vector<std::uint8_t>(size), ihdr.width, ihdr.height};
  if (const int e =
          spng_decode_image(ctx.get(), pixels.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
      e != 0) {
    return fail(e);
  }
  return pixels;
}

}  // namespace tolmi::record
