/*
 * Reads an icon container and returns each embedded image as its PNG bytes together with its size.
 * parse_ico checks the 6-byte directory header, then walks the 16-byte directory entries in order,
 * bounds-checking each entry's data range, requiring a PNG signature and an IHDR first chunk, and
 * cross-checking the directory's size against the PNG header. The first bad entry stops parsing
 * with an error naming it by position.
 */
#include "ico.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace tolmi::generator {
namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Signature, chunk length, "IHDR", width and height.
constexpr std::size_t kPngSizeEnd = 8 + 4 + 4 + 8;

// Little-endian read of count bytes (at most 4) starting at at, the last byte being most
// significant: bytes 01 02 give 0x0201. Callers check the range first.
std::uint32_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[at + i - 1];
  return value;
}

// Big-endian 32-bit read, the byte order PNG uses for its integers.
std::uint32_t read_be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[at + i];
  return value;
}

// Positions in messages are 1-based, so index 0 is reported as image 1.
Error entry_error(std::size_t index, const std::string& what) {
  return make_error("image " + std::to_string(index + 1) + ": " + what);
}

}  // namespace

Result<std::vector<IcoImage>> parse_ico(std::span<const std::uint8_t> file) {
  if (file.size() < kHeaderSize) return make_error("too short for an icon directory");
  // The reserved field must be 0 and the type 1, which marks an icon rather than a cursor.
  if (read_le(file, 0, 2) != 0 || read_le(file, 2, 2) != 1) {
    return make_error("not an icon file (bad directory header)");
  }
  const std::size_t count = read_le(file, 4, 2);
  if (count == 0) return make_error("the icon directory holds no image");
  // count comes from 2 bytes, at most 65535, so count * 16 cannot overflow.
  if (file.size() < kHeaderSize + count * kEntrySize) {
    return make_error("the icon directory runs past the end of the file");
  }

  std::vector<IcoImage> images;
  images.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kHeaderSize + i * kEntrySize;
    // A side of 0 in the directory stands for 256.
    const std::uint32_t width = file[entry] == 0 ? 256 : file[entry];
    const std::uint32_t height = file[entry + 1] == 0 ? 256 : file[entry + 1];
    const std::size_t length = read_le(file, entry + 8, 4);
    const std::size_t offset = read_le(file, entry + 12, 4);
    // Checking offset first and then comparing length against the remaining size never forms
    // offset + length, so it cannot wrap; a 100-byte file with offset 90 allows a length up to 10.
    if (offset > file.size() || length > file.size() - offset) {
      return entry_error(i, "data lies outside the file");
    }
    const auto data = file.subspan(offset, length);
    // kPngSizeEnd is 24 bytes, enough to hold the signature, the IHDR length and type, and width
    // and height, so the fixed-offset reads below stay in range.
    if (data.size() < kPngSizeEnd ||
        !std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin())) {
      return entry_error(i, "not stored as PNG");
    }
    if (!std::equal(data.begin() + 12, data.begin() + 16, std::string_view("IHDR").begin())) {
      return entry_error(i, "PNG does not begin with its header chunk");
    }
    // IHDR stores the width at bytes 16 to 19 and the height at 20 to 23 of the PNG.
    const std::uint32_t png_width = read_be32(data, 16);
    const std::uint32_t png_height = read_be32(data, 20);
    if (png_width != width || png_height != height) {
      return entry_error(i, "directory says " + std::to_string(width) + "x" +
                                std::to_string(height) + ", PNG holds " +
                                std::to_string(png_width) + "x" + std::to_string(png_height));
    }
    images.push_back(IcoImage{png_width, png_height, {data.begin(), data.end()}});
  }
  return images;
}

}  // namespace tolmi::generator
