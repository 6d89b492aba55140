/*
 * Decodes JPEG bytes into an RgbaImage through TurboJPEG, and reads just the width and height for
 * callers that need only a header. Each call makes its own decompressor, reads the header, checks
 * the size against the caller's limits, and then decompresses straight into the pixel buffer. CMYK
 * and YCCK images come out as four-channel CMYK and are turned into RGBA afterwards.
 */
#include <turbojpeg.h>

#include <memory>
#include <string>

#include "image/codec_internal.hpp"

namespace tolmi::image {

namespace {

// Lets a Decompressor release its TurboJPEG handle on every return path, the error returns
// included.
struct HandleFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Decompressor = std::unique_ptr<void, HandleFree>;

// A warning (data cut short, a corrupt scan) fails the decode instead of leaving grey rows,
// and a progressive image with an absurd number of scans is refused.
constexpr int decode_flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// Reads the handle's last error text, so it is called while the handle is still held.
Error jpeg_error(void* handle) {
  return make_error(std::string("JPEG: ") + tjGetErrorStr2(handle));
}

struct JpegInfo {
  ImageHeader header;
  int colorspace = 0;
};

Result<JpegInfo> read_header(void* handle, std::span<const std::uint8_t> bytes) {
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                          &height, &subsampling, &colorspace) != 0) {
    return jpeg_error(handle);
  }
  // A zero or negative side is refused here, which lets later code cast width and height to
  // unsigned.
  if (width <= 0 || height <= 0) return make_error("JPEG: the image is empty");
  return JpegInfo{ImageHeader{ImageFormat::jpeg, static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height)},
                  colorspace};
}

Result<Decompressor> new_decompressor() {
  Decompressor handle(tjInitDecompress());
  if (!handle) return make_error("cannot create a JPEG decoder");
  return handle;
}

// Print workflows write CMYK (stored inverted, as the common encoders do).
void cmyk_to_rgba(std::vector<std::uint8_t>& pixels) {
  // The C, M and Y of each pixel are scaled by its K, and alpha is made opaque. For example, C =
  // 200 with K = 128 gives 200 * 128 / 255 = 100. The at + 4 bound skips a trailing partial pixel.
  for (std::size_t at = 0; at + 4 <= pixels.size(); at += 4) {
    const unsigned k = pixels[at + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      pixels[at + c] = static_cast<std::uint8_t>(pixels[at + c] * k / 255U);
    }
    pixels[at + 3] = 0xFF;
  }
}

}  // namespace

namespace detail {

// Matches the start-of-image marker FF D8, followed by the FF that opens the next marker.
bool is_jpeg(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

Result<ImageHeader> jpeg_header(std::span<const std::uint8_t> bytes) {
  auto handle = new_decompressor();
  if (!handle) return handle.error();
  auto info = read_header(handle->get(), bytes);
  if (!info) return info.error();
  return info->header;
}

}  // namespace detail

Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  if (!detail::is_jpeg(bytes)) return make_error("not a JPEG image");
  auto handle = new_decompressor();
  if (!handle) return handle.error();
  auto info = read_header(handle->get(), bytes);
  if (!info) return info.error();
  const auto width = info->header.width;
  const auto height = info->header.height;
  // Runs before the buffer below is allocated, so an image over the limits costs only a header
  // parse.
  if (auto size = check_image_size(width, height, limits); !size) {
    return make_error("JPEG: " + size.error().message);
  }
  const bool cmyk = info->colorspace == TJCS_CMYK || info->colorspace == TJCS_YCCK;
  RgbaImage image{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  // Pitch 0 means packed rows of width times pixel size. TJPF_CMYK is four bytes a pixel like
  // RGBA, so one buffer serves both.
  if (tjDecompress2(handle->get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                    image.rgba.data(), static_cast<int>(width), 0, static_cast<int>(height),
                    cmyk ? TJPF_CMYK : TJPF_RGBA, decode_flags) != 0) {
    return jpeg_error(handle->get());
  }
  if (cmyk) cmyk_to_rgba(image.rgba);
  return image;
}

}  // namespace tolmi::image
