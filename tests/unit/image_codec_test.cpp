// Decoding what pages hand the image group: PNG, JPEG and icon files, good and bad. The
// fixtures are made here, byte by byte, so each fault is exactly the one a case names.
#include "image/codec.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tolmi::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Whole file as bytes; the `{}` argument is a default-constructed end-of-stream iterator, and a
// missing file gives an empty vector.
Bytes read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Appends the value big-endian, as PNG stores lengths, sizes and CRCs.
void put_be32(Bytes& out, std::uint32_t value) {
  for (const unsigned shift : {24U, 16U, 8U, 0U}) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// Appends the lowest `count` bytes little-endian, as the icon and bitmap headers store them. For
// example, 0x0102 with count 2 appends 02 01.
void put_le(Bytes& out, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Appends one framed PNG chunk. The CRC is zlib's crc32 seeded with 0 and runs over the type and
// data only, starting at `start`, just past the length field.
void put_chunk(Bytes& out, const char* type, const Bytes& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const auto start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put_be32(out, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGBA PNG whose rows hold `rgba` (filter 0); the header may claim another size.
Bytes make_png(std::uint32_t width, std::uint32_t height, const Bytes& rgba,
               std::uint32_t rows_of_width) {
  Bytes raw;
  // Row length in bytes, taken from `rows_of_width`, not from `width`. This lets a fixture's
  // header claim a size its data does not hold.
  const std::size_t row = std::size_t{rows_of_width} * 4;
  // Only whole rows of `rgba` are stored, each preceded by filter byte 0 (none); leftover bytes
  // shorter than a row are dropped.
  for (std::size_t at = 0; at + row <= rgba.size(); at += row) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + static_cast<std::ptrdiff_t>(at),
               rgba.begin() + static_cast<std::ptrdiff_t>(at + row));
  }
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  // Level 9 compression into a buffer sized by compressBound, then trimmed to the length zlib
  // reports.
  compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  // Bit depth 8, colour type 6 (RGBA), and zero for compression, filter and interlace.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", {});
  return png;
}

Bytes pattern(std::uint32_t width, std::uint32_t height) {
  Bytes rgba;
  for (std::uint32_t i = 0; i < width * height; ++i) {
    // Pixel i is (7i, 13i, 255 - i, 3i), each reduced mod 256 by the cast. Pixel 2, for example,
    // is 14, 26, 253, 6, so neighbouring pixels and channels all differ.
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13),
                             static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3)});
  }
  return rgba;
}

// A 3 x 2 PNG whose header matches its data. Its IHDR CRC occupies bytes 29 to 32: 8 signature
// bytes, 8 framing bytes and 13 data bytes come before it.
Bytes good_png() { return make_png(3, 2, pattern(3, 2), 3); }

Bytes compress_jpeg(const Bytes& pixels, int width, int height, int format, int subsampling) {
  // A pitch of 0 tells the library the rows are tightly packed. Quality is 95 and no flags are
  // set.
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // The EXPECT lets a failed compression be reported while still returning whatever was produced,
  // possibly nothing.
  EXPECT_EQ(tjCompress2(handle, pixels.data(), width, 0, height, format, &out, &size, subsampling,
                        95, 0),
            0);
  // The library allocated `out`, so it is copied out and then released with tjFree, not delete.
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

// A 32 x 16 JPEG of flat grey blocks, whose colours survive compression closely.
Bytes good_jpeg() { return compress_jpeg(Bytes(32 * 16 * 3, 0x80), 32, 16, TJPF_RGB, TJSAMP_420); }

// An icon file of the given entries: {directory width byte, bit count, data}.
struct IcoEntry {
  // Written to both the width and the height byte of the directory entry, so every fixture entry
  // is square.
  std::uint8_t side = 0;
  std::uint16_t bits = 32;
  Bytes data;
};

// Builds a 6-byte header (reserved 0, type 1, entry count), then one 16-byte directory entry per
// image, then each image's data in the same order.
Bytes make_ico(const std::vector<IcoEntry>& entries) {
  Bytes ico;
  put_le(ico, 0, 2);
  put_le(ico, 1, 2);
  put_le(ico, static_cast<std::uint32_t>(entries.size()), 2);
  // The first image's data starts after the header and all directory entries, so one entry gives
  // offset 22 and two give 38.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const auto& e : entries) {
    // Width, height, a colour count of 0 and a reserved byte; then planes, bit count, data size
    // and data offset.
    ico.insert(ico.end(), {e.side, e.side, 0, 0});
    put_le(ico, 1, 2);
    put_le(ico, e.bits, 2);
    put_le(ico, static_cast<std::uint32_t>(e.data.size()), 4);
    put_le(ico, offset, 4);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const auto& e : entries) ico.insert(ico.end(), e.data.begin(), e.data.end());
  return ico;
}

// A bitmap entry: header, palette, colour rows (bottom first) and the mask rows.
Bytes make_bitmap(std::int32_t width, std::int32_t height, std::uint16_t bits,
                  const Bytes& palette, const Bytes& colour_rows, const Bytes& mask_rows) {
  Bytes dib;
  put_le(dib, 40, 4);
  put_le(dib, static_cast<std::uint32_t>(width), 4);
  // The stored height is doubled, because an icon bitmap holds the colour rows and then the mask
  // rows as one taller image.
  put_le(dib, static_cast<std::uint32_t>(height * 2), 4);
  put_le(dib, 1, 2);
  put_le(dib, bits, 2);
  put_le(dib, 0, 4);                                          // no compression
  put_le(dib, 0, 4);                                          // image size
  put_le(dib, 0, 4);                                          // pixels per metre
  put_le(dib, 0, 4);
  // Colours used is the palette size, at 4 bytes per entry.
  put_le(dib, static_cast<std::uint32_t>(palette.size() / 4), 4);  // colours used
  put_le(dib, 0, 4);
  dib.insert(dib.end(), palette.begin(), palette.end());
  dib.insert(dib.end(), colour_rows.begin(), colour_rows.end());
  dib.insert(dib.end(), mask_rows.begin(), mask_rows.end());
  return dib;
}

// 2 x 2, 32 bits: bottom row blue, green; top row red, half-transparent white (BGRA).
Bytes bitmap_32() {
  // The colour rows are 16 bytes: 2 rows of 2 pixels at 4 bytes each. The mask is 2 rows of 4
  // bytes each, because a 1-bit row of 2 pixels is padded to 4 bytes; all zero means every pixel
  // shows.
  return make_bitmap(2, 2, 32, {},
                     {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80},
                     Bytes(8, 0));
}

// 2 x 2, 1 bit with a two-colour palette (black, white); the mask hides the top-left pixel.
Bytes bitmap_1() {
  // Palette entries are 4 bytes each. Every 1-bit row is padded to 4 bytes and read from the high
  // bit, so 0x40 is bits 0 then 1, and 0x80 is bits 1 then 0.
  return make_bitmap(2, 2, 1, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0},
                     {0x40, 0, 0, 0, 0x80, 0, 0, 0},  // bottom: black, white; top: white, black
                     {0, 0, 0, 0, 0x80, 0, 0, 0});     // bottom: none; top: the first pixel
}

// PNG is lossless, so the decoded pixels must equal the source pattern exactly.
TEST(DecodeImage, ReadsPngPixelsExactly) {
  auto image = decode_image(good_png(), page_image_limits);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->rgba, pattern(3, 2));
}

TEST(DecodeImage, ReadsTheProjectIcons) {
  for (const char* name : {"32x32.png", "256x256.png"}) {
    const auto png = read_file(std::string(TOLMI_SOURCE_DIR) + "/icons/" + name);
    auto image = decode_image(png, page_image_limits);
    ASSERT_TRUE(image) << name << ": " << image.error().message;
    // Whatever the file's own size, the output buffer must hold exactly four bytes per pixel.
    EXPECT_EQ(image->rgba.size(), std::size_t{image->width} * image->height * 4);
  }
  // The icon file holds ten PNG images; the largest is taken.
  const auto ico = read_file(std::string(TOLMI_SOURCE_DIR) + "/icons/icon.ico");
  auto header = inspect_image(ico);
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_EQ(header->format, ImageFormat::ico);
  auto image = decode_image(ico, page_image_limits);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 256u);
  EXPECT_EQ(image->height, 256u);
}

// Grey 0x80 in 4:2:0 JPEG may drift slightly, hence a tolerance of 2 on red. Alpha must be fully
// opaque, because JPEG carries none.
TEST(DecodeImage, ReadsJpeg) {
  const auto jpeg = good_jpeg();
  auto header = inspect_image(jpeg);
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_EQ(header->format, ImageFormat::jpeg);
  auto image = decode_image(jpeg, page_image_limits);
  ASSERT_TRUE(image) << image.error().message;
  ASSERT_EQ(image->width, 32u);
  ASSERT_EQ(image->height, 16u);
  for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
    EXPECT_NEAR(image->rgba[i], 0x80, 2);
    EXPECT_EQ(image->rgba[i + 3], 0xFF);
  }
}

// CMYK as print workflows write it: stored inverted, so red = C x K / 255.
TEST(DecodeImage, ReadsCmykJpeg) {
  // Every pixel is C 255, M 128, Y 255, K 255. By the formula above, red is 255 x 255 / 255 = 255,
  // green is 128 x 255 / 255 = 128 and blue is 255. The 4:4:4 sampling keeps colour detail
  // undivided.
  const int side = 16;
  Bytes cmyk;
  for (int i = 0; i < side * side; ++i) cmyk.insert(cmyk.end(), {255, 128, 255, 255});
  auto image = decode_image(compress_jpeg(cmyk, side, side, TJPF_CMYK, TJSAMP_444),
                            page_image_limits);
  ASSERT_TRUE(image) << image.error().message;
  for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
    EXPECT_NEAR(image->rgba[i], 255, 3);
    EXPECT_NEAR(image->rgba[i + 1], 128, 3);
    EXPECT_NEAR(image->rgba[i + 2], 255, 3);
    EXPECT_EQ(image->rgba[i + 3], 0xFF);
  }
}

// Bitmap rows are stored bottom first, so the decoder's top row comes from the second stored row.
// For the 32-bit image that gives red, then white at alpha 0x80, converted from BGRA. For the mono
// image the top-left pixel is masked, so it becomes white with alpha 0.
TEST(DecodeImage, ReadsBitmapsInIconFiles) {
  auto deep = decode_image(make_ico({{2, 32, bitmap_32()}}), page_image_limits);
  ASSERT_TRUE(deep) << deep.error().message;
  EXPECT_EQ(deep->rgba, (Bytes{0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x80,  // top row
                               0, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF}));
  auto mono = decode_image(make_ico({{2, 1, bitmap_1()}}), page_image_limits);
  ASSERT_TRUE(mono) << mono.error().message;
  EXPECT_EQ(mono->rgba, (Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF,  // top row
                               0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The 3-pixel PNG is chosen although it is listed second, so size outranks list order. Between two
// 2 x 2 entries the 32-bit one wins. Byte 7 is the alpha of its top-right pixel, 0x80, while the
// 1-bit image would give 0xFF there.
TEST(DecodeImage, TakesTheLargestThenDeepestIconImage) {
  const auto ico = make_ico({{2, 1, bitmap_1()}, {3, 32, good_png()}, {2, 32, bitmap_32()}});
  auto image = decode_image(ico, page_image_limits);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 3u);
  const auto pair = make_ico({{2, 1, bitmap_1()}, {2, 32, bitmap_32()}});
  EXPECT_EQ(decode_image(pair, page_image_limits)->rgba[7], 0x80);
}

// ---- bad input

Bytes flipped(Bytes bytes, std::size_t at) {
  // at() throws on an offset past the end, instead of silently writing outside the vector.
  bytes.at(at) ^= 0xFF;
  return bytes;
}

// Truncates to the first `keep` bytes.
Bytes cut(Bytes bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// The fixture is a function, so its bytes are built only when its own case runs.
struct BadCase {
  std::string name;
  std::function<Bytes()> bytes;
  std::string error;  // the message starts with this
};

class RefusesBadImages : public ::testing::TestWithParam<BadCase> {};

// Every bad input must be refused, and only the start of the message is checked. A case listing
// just "PNG: " therefore accepts any PNG-stage message, as long as it is a PNG one.
TEST_P(RefusesBadImages, WithAClearError) {
  const auto& c = GetParam();
  auto image = decode_image(c.bytes(), page_image_limits);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message.substr(0, c.error.size()), c.error) << image.error().message;
}

// PngBomb claims 8192 x 4096, which is 33554432 pixels and exactly the allowed count, so it passes
// the size checks but holds one 4-pixel row of data. PngTooManyPixels claims 16384 x 16384, which
// is 268435456 pixels. The icon files are 22 bytes of header and directory plus 64 bytes of
// bitmap, so cutting at 12 breaks the directory and cutting at 30 breaks the data. The last
// argument names each generated test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesBadImages,
    ::testing::Values(
        BadCase{"Empty", [] { return Bytes{}; }, "not an image in a known format"},
        BadCase{"Text", [] { return Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}; },
                "not an image in a known format (PNG, JPEG or ICO)"},
        BadCase{"PngSignatureOnly", [] { return cut(good_png(), 8); },
                "PNG: the file ends before its header"},
        BadCase{"PngTruncated", [] { return cut(good_png(), good_png().size() - 20); }, "PNG: "},
        // The last byte of the header chunk's checksum.
        BadCase{"PngBadChecksum", [] { return flipped(good_png(), 32); }, "PNG: "},
        BadCase{"PngHuge",
                [] { return make_png(65535, 65535, pattern(1, 1), 1); },
                "PNG: the image is 65535 x 65535 pixels; no side may exceed 16384"},
        BadCase{"PngTooManyPixels",
                [] { return make_png(16384, 16384, pattern(1, 1), 1); },
                "PNG: the image is 16384 x 16384 pixels; at most 33554432 pixels are allowed"},
        BadCase{"PngBomb", [] { return make_png(8192, 4096, pattern(4, 1), 4); },
                "PNG: the image data is too short for 8192 x 4096 pixels"},
        BadCase{"PngZeroWidth", [] { return make_png(0, 2, pattern(1, 2), 1); },
                "PNG: the image is 0 x 2 pixels: it is empty"},
        BadCase{"JpegTruncated", [] { return cut(good_jpeg(), good_jpeg().size() / 2); },
                "JPEG: "},
        BadCase{"JpegHeaderOnly", [] { return Bytes{0xFF, 0xD8, 0xFF}; }, "JPEG: "},
        // The start-of-frame's height and width (after FF C0, length and precision) set to
        // 20000, which the JPEG library itself would still take.
        BadCase{"JpegHuge",
                [] {
                  // A 32 x 16 4:2:0 JPEG is compressed afresh, then its frame header is patched in
                  // place.
                  auto jpeg = good_jpeg();
                  // The bound keeps the bytes at i + 5 through i + 8, which the patch writes,
                  // inside the buffer.
                  for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
                    // FF C0 starts a baseline frame header; after it come a 2-byte length, a
                    // 1-byte precision, then the height and width, two bytes each.
                    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                      for (const std::size_t k : {5U, 7U}) {
                        // 0x4E20 is 78 x 256 + 32 = 20000, written big-endian into both the height
                        // and the width.
                        jpeg[i + k] = 0x4E;
                        jpeg[i + k + 1] = 0x20;
                      }
                      // Only the first frame header is patched.
                      break;
                    }
                  }
                  return jpeg;
                },
                "JPEG: the image is 20000 x 20000 pixels; no side may exceed 16384"},
        BadCase{"IcoDirectoryPastTheEnd", [] { return cut(make_ico({{2, 32, bitmap_32()}}), 12); },
                "ICO: the directory runs past the end of the file"},
        BadCase{"IcoDataOutsideTheFile",
                [] { return cut(make_ico({{2, 32, bitmap_32()}}), 30); },
                "ICO: image 1: its data lies outside the file"},
        BadCase{"IcoBitmapCutShort",
                [] {
                  // The 1-bit bitmap is 40 header, 8 palette, 8 colour and 8 mask bytes, 64 in
                  // all. Removing 9 drops all the mask rows and one colour byte, leaving 55.
                  auto bitmap = bitmap_1();
                  bitmap.resize(bitmap.size() - 9);
                  return make_ico({{2, 1, bitmap}});
                },
                "ICO: image 1: the bitmap is cut short"},
        BadCase{"IcoHugeBitmap",
                [] { return make_ico({{0, 32, make_bitmap(60000, 60000, 32, {}, {}, {})}}); },
                "ICO: image 1: the image is 60000 x 60000 pixels"},
        BadCase{"IcoEntryNotAnImage", [] { return make_ico({{2, 32, Bytes(64, 'x')}}); },
                "ICO: image 1: neither PNG nor a bitmap"},
        BadCase{"IcoPngBadChecksum",
                [] { return make_ico({{3, 32, flipped(good_png(), 32)}}); },
                "ICO: image 1: PNG: "}),
    [](const ::testing::TestParamInfo<BadCase>& c) { return c.param.name; });

// The decoder's message must not echo the input's bytes, even when the input is plain text.
TEST(DecodeImage, ErrorsQuoteNoContent) {
  const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't', '-', 't', 'o', 'k', 'e', 'n'};
  auto image = decode_image(secret, page_image_limits);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace tolmi::image
