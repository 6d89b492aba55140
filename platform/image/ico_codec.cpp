/*
 * Decodes icon files. best_entry reads the directory and picks one entry, whose data is either a
 * whole PNG, handed to the PNG code, or a bitmap that read_bitmap splits into palette, colour rows
 * and mask and decode_bitmap turns into RGBA. ico_header and decode_ico make the same choice, so
 * the size inspect_image reports is that of the image decode_image returns. Errors name the entry
 * by its one-based position.
 */
#include <optional>
#include <string>

#include "image/codec_internal.hpp"

namespace tolmi::image {

namespace {

using detail::read_le;

// The directory header is 6 bytes (reserved, type, count) and each entry is 16; the bitmap header
// read here is at least 40 bytes.
constexpr std::size_t directory_size = 6;
constexpr std::size_t entry_size = 16;
constexpr std::size_t bitmap_header_size = 40;

struct Entry {
  std::size_t index = 0;
  std::uint64_t area = 0;
  std::uint32_t bit_count = 0;
  std::span<const std::uint8_t> data;
};

Error entry_error(std::size_t index, const std::string& what) {
  // Entry index 0 is shown as "image 1".
  return make_error("ICO: image " + std::to_string(index + 1) + ": " + what);
}

// The largest image of the directory, the deepest of equal sizes.
Result<Entry> best_entry(std::span<const std::uint8_t> file) {
  if (!detail::is_ico(file)) return make_error("not an icon file");
  // is_ico has already required a count of at least 1, so best is always set after the loop.
  const std::size_t count = read_le(file, 4, 2);
  // The whole directory must fit before any entry is read: 3 entries need 6 + 48 = 54 bytes.
  if (file.size() < directory_size + count * entry_size) {
    return make_error("ICO: the directory runs past the end of the file");
  }
  std::optional<Entry> best;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = directory_size + i * entry_size;
    // A side of 0 in the directory stands for 256.
    const std::uint64_t width = file[at] == 0 ? 256 : file[at];
    const std::uint64_t height = file[at + 1] == 0 ? 256 : file[at + 1];
    // Within an entry, byte 0 is the width, byte 1 the height, bytes 6 to 7 the bit count, 8 to 11
    // the data length and 12 to 15 the data offset, all little-endian.
    const std::uint32_t bit_count = read_le(file, at + 6, 2);
    const std::size_t length = read_le(file, at + 8, 4);
    const std::size_t offset = read_le(file, at + 12, 4);
    // Comparing length with the size minus offset, rather than adding offset and length, keeps the
    // sum from overflowing.
    if (offset > file.size() || length > file.size() - offset) {
      return entry_error(i, "its data lies outside the file");
    }
    Entry entry{i, width * height, bit_count, file.subspan(offset, length)};
    // The sizes compared are those the directory claims. A 48x48 8-bit entry (area 2304) beats a
    // 32x32 32-bit one (area 1024), and for equal area and depth the earlier entry stays.
    if (!best || entry.area > best->area ||
        (entry.area == best->area && entry.bit_count > best->bit_count)) {
      best = entry;
    }
  }
  return *best;
}

// The device-independent bitmap of an icon entry: its header, its colour table, the colour
// rows and the 1-bit transparency mask, both bottom row first.
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bit_count = 0;
  std::span<const std::uint8_t> palette;
  std::span<const std::uint8_t> colour;
  std::span<const std::uint8_t> mask;  // empty when the file leaves it out
};

std::size_t row_stride(std::uint64_t width, std::uint32_t bits) {
  // Rows are padded to whole 32-bit words: width 5 at 4 bits is 20 bits, one word, so 4 bytes;
  // width 10 at 24 bits is 240 bits, 8 words, so 32 bytes.
  return static_cast<std::size_t>((width * bits + 31) / 32 * 4);
}

// The sizes that the versions of the bitmap header have.
bool is_bitmap_header_size(std::uint32_t size) {
  // The first 4 bytes of the entry's data give the header size; any other value means the data is
  // not a bitmap.
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

Result<ImageHeader> bitmap_size(const Entry& entry) {
  const auto data = entry.data;
  if (data.size() < bitmap_header_size || !is_bitmap_header_size(read_le(data, 0, 4))) {
    return entry_error(entry.index, "neither PNG nor a bitmap");
  }
  const auto width = static_cast<std::int32_t>(read_le(data, 4, 4));
  // The height counts the colour rows and the mask rows; a negative one (top row first) is
  // not used in icons.
  const auto doubled = static_cast<std::int32_t>(read_le(data, 8, 4));
  // For a 32x32 icon the stored height is 64; zero, 1, negative and odd heights are all rejected.
  if (width <= 0 || doubled <= 1 || doubled % 2 != 0) {
    return entry_error(entry.index, "the bitmap's size is not valid");
  }
  return ImageHeader{ImageFormat::ico, static_cast<std::uint32_t>(width),
                     static_cast<std::uint32_t>(doubled / 2)};
}

Result<Bitmap> read_bitmap(const Entry& entry, const ImageLimits& limits) {
  auto size = bitmap_size(entry);
  if (!size) return size.error();
  // The size is checked against the limits before any offset or pixel is used, and the limit
  // message is prefixed with the entry.
  if (auto fits = check_image_size(size->width, size->height, limits); !fits) {
    return entry_error(entry.index, fits.error().message);
  }
  const auto data = entry.data;
  Bitmap bitmap{size->width, size->height, read_le(data, 14, 2), {}, {}, {}};
  const std::uint32_t compression = read_le(data, 16, 4);
  const auto bits = bitmap.bit_count;
  if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
    return entry_error(entry.index, "a bitmap of " + std::to_string(bits) +
                                        " bits a pixel with compression " +
                                        std::to_string(compression) + " is not supported");
  }
  // The colour table starts right after the header, whose size is its first field, so a 124-byte
  // header moves it to byte 124.
  std::size_t at = read_le(data, 0, 4);
  if (bits <= 8) {
    const std::uint64_t used = read_le(data, 32, 4);
    // A count of 0 means the full table, so 8 bits give 256 four-byte entries (blue, green, red,
    // unused), or 1024 bytes. A smaller count can leave an index with no colour, which
    // decode_bitmap reports.
    const std::uint64_t colours = used == 0 ? (std::uint64_t{1} << bits) : used;
    if (colours > (std::uint64_t{1} << bits) || at > data.size() ||
        colours * 4 > data.size() - at) {
      return entry_error(entry.index, "the colour table is cut short");
    }
    bitmap.palette = data.subspan(at, static_cast<std::size_t>(colours * 4));
    at += bitmap.palette.size();
  }
  const std::uint64_t colour_bytes = std::uint64_t{row_stride(bitmap.width, bits)} * bitmap.height;
  const std::uint64_t mask_bytes = std::uint64_t{row_stride(bitmap.width, 1)} * bitmap.height;
  if (at > data.size() || colour_bytes > data.size() - at) {
    return entry_error(entry.index, "the bitmap is cut short");
  }
  bitmap.colour = data.subspan(at, static_cast<std::size_t>(colour_bytes));
  at += bitmap.colour.size();
  // at lies within data here, because the colour rows were shown to fit.
  if (mask_bytes <= data.size() - at) {
    bitmap.mask = data.subspan(at, static_cast<std::size_t>(mask_bytes));
  } else if (bits != 32) {
    // Only a 32-bit bitmap carries its own transparency and may leave the mask out.
    return entry_error(entry.index, "the transparency mask is cut short");
  }
  return bitmap;
}

Result<RgbaImage> decode_bitmap(const Entry& entry, const ImageLimits& limits) {
  auto read = read_bitmap(entry, limits);
  if (!read) return read.error();
  const Bitmap& b = read.value();
  // check_image_size has already bounded width and height before this allocation.
  RgbaImage image{std::vector<std::uint8_t>(std::size_t{b.width} * b.height * 4), b.width,
                  b.height};
  const std::size_t stride = row_stride(b.width, b.bit_count);
  const std::size_t mask_stride = row_stride(b.width, 1);
  const std::size_t colours = b.palette.size() / 4;
  bool any_alpha = false;
  for (std::size_t y = 0; y < b.height; ++y) {
    // Stored rows run bottom row first, so output row 0 reads the last stored row.
    const auto row = b.colour.subspan((b.height - 1 - y) * stride, stride);
    for (std::size_t x = 0; x < b.width; ++x) {
      std::uint8_t* out = &image.rgba[(y * b.width + x) * 4];
      if (b.bit_count <= 8) {
        const std::size_t bit = x * b.bit_count;
        // Pixels fill each byte from its high bits. At 4 bits, x = 1 starts at bit 4, so the shift
        // is 8 - 4 - 4 = 0, the low nibble; x = 0 is shifted by 4.
        const unsigned shift = 8U - b.bit_count - static_cast<unsigned>(bit % 8);
        const std::size_t index = (row[bit / 8] >> shift) & ((1U << b.bit_count) - 1U);
        if (index >= colours) return entry_error(entry.index, "a pixel names no colour");
        const auto colour = b.palette.subspan(index * 4, 4);
        // Palette entries and pixels are stored blue, green, red; the output is red, green, blue,
        // alpha.
        out[0] = colour[2];
        out[1] = colour[1];
        out[2] = colour[0];
        out[3] = 0xFF;
      } else {
        const std::size_t bytes = b.bit_count / 8;
        const auto pixel = row.subspan(x * bytes, bytes);
        out[0] = pixel[2];
        out[1] = pixel[1];
        out[2] = pixel[0];
        out[3] = bytes == 4 ? pixel[3] : 0xFF;
        any_alpha = any_alpha || (bytes == 4 && pixel[3] != 0);
      }
    }
  }
  // A 32-bit bitmap whose alpha is all zero is an old one that relies on the mask.
  const bool use_mask = !b.mask.empty() && (b.bit_count != 32 || !any_alpha);
  if (use_mask) {
    for (std::size_t y = 0; y < b.height; ++y) {
      const auto row = b.mask.subspan((b.height - 1 - y) * mask_stride, mask_stride);
      for (std::size_t x = 0; x < b.width; ++x) {
        // Mask bits run high bit first, and 1 means transparent; when used, the mask sets alpha
        // for every pixel, including the paletted and 24-bit ones set opaque above.
        const bool transparent = ((row[x / 8] >> (7U - x % 8)) & 1U) != 0;
        image.rgba[(y * b.width + x) * 4 + 3] = transparent ? 0 : 0xFF;
      }
    }
  }
  return image;
}

}  // namespace

namespace detail {

bool is_ico(std::span<const std::uint8_t> bytes) {
  // The reserved field must be 0, the type 1, and there must be at least one image.
  return bytes.size() >= directory_size && read_le(bytes, 0, 2) == 0 &&
         read_le(bytes, 2, 2) == 1 && read_le(bytes, 4, 2) > 0;
}

Result<ImageHeader> ico_header(std::span<const std::uint8_t> bytes) {
  auto entry = best_entry(bytes);
  if (!entry) return entry.error();
  if (is_png(entry->data)) {
    auto header = png_header(entry->data);
    if (!header) return entry_error(entry->index, header.error().message);
    // For a PNG entry the size comes from its PNG header, but the format is reported as ICO.
    return ImageHeader{ImageFormat::ico, header->width, header->height};
  }
  return bitmap_size(entry.value());
}

}  // namespace detail

Result<RgbaImage> decode_ico(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
  auto entry = best_entry(bytes);
  if (!entry) return entry.error();
  if (detail::is_png(entry->data)) {
    auto image = decode_png(entry->data, limits);
    // PNG errors get the entry's prefix; a bitmap entry meets the same limits inside read_bitmap.
    if (!image) return entry_error(entry->index, image.error().message);
    return image;
  }
  return decode_bitmap(entry.value(), limits);
}

}  // namespace tolmi::image
