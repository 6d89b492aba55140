/*
 * Checks that the generated window icon, the generated icon group and the committed bundle icons
 * are all plain square 8-bit RGBA PNGs made of exactly IHDR, one IDAT and IEND. read_chunks walks
 * a PNG's length, type, data and CRC framing and returns either the chunks or the first framing
 * fault. strict_png_problem builds on it and returns an empty string for a conforming file, or a
 * short description of the first mismatch, which each test compares with "". The icns test walks
 * that container's own type and length records and runs each embedded PNG through the same checks.
 * The last test reruns the icon script into a temporary folder and compares every output file byte
 * for byte.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "record/generated.hpp"
#include "record/png.hpp"
#include "support/process.hpp"

namespace tolmi {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Folder of committed icon files, resolved from the TOLMI_SOURCE_DIR macro so the tests find it
// from any working directory.
const fs::path kIcons = fs::path(TOLMI_SOURCE_DIR) / "icons";

// Reads the whole file as bytes. A missing or unreadable file leaves the stream failed, so this
// returns an empty vector instead of throwing, and the caller's checks then report it as having no
// PNG signature or a wrong size.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument stop this line being parsed as a function
  // declaration.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads four bytes at `at` as a big-endian number, so 00 00 01 00 gives 256. The caller must leave
// four readable bytes after `at`, because span indexing does no bounds check.
std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 |
         static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Bitwise CRC-32 as PNG uses it: start from all ones, fold in each byte low bit first, then invert
// the result.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is XORed in only on a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// One PNG chunk: its four-character type and its data, without the length and CRC fields around
// them.
struct Chunk {
  std::string type;
  Bytes data;
};

// The chunks of a PNG file, or a description of what is wrong with its framing.
struct PngChunks {
  // The chunks read in file order, up to but not including the first faulty one.
  std::vector<Chunk> chunks;
  // Empty only when every byte after the signature belonged to a well-framed chunk.
  std::string problem;
};

// Each chunk is a 4-byte length, a 4-byte type, `length` data bytes and a 4-byte CRC over type and
// data, which makes 12 bytes of framing per chunk. The walk stops at the first fault and requires
// the last chunk to end exactly at the end of the file. It checks neither chunk order nor meaning,
// which is left to strict_png_problem.
PngChunks read_chunks(std::span<const std::uint8_t> png) {
  static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                             '\r', '\n', 0x1A, '\n'};
  PngChunks out;
  if (png.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), png.begin())) {
    out.problem = "no PNG signature";
    return out;
  }
  std::size_t at = kSignature.size();
  while (at < png.size()) {
    // Fewer than 12 remaining bytes cannot hold even an empty chunk. For example, 5 stray bytes
    // after IEND, or a file cut inside IEND, end up here.
    if (png.size() - at < 12) {
      out.problem = "chunk cut short at " + std::to_string(at);
      return out;
    }
    const std::size_t length = be32(png, at);
    // Written as a comparison against what remains, which is at least 12 at this point. That way a
    // huge length read from damaged bytes cannot overflow an addition.
    if (length > png.size() - at - 12) {
      out.problem = "chunk runs past the end at " + std::to_string(at);
      return out;
    }
    // `typed` spans the type and the data together, because the CRC covers exactly those bytes.
    const auto typed = png.subspan(at + 4, 4 + length);
    Chunk chunk{std::string(typed.begin(), typed.begin() + 4),
                Bytes(typed.begin() + 4, typed.end())};
    // The stored CRC sits right after the data, at offset at + 8 + length.
    if (crc32(typed) != be32(png, at + 8 + length)) {
      out.problem = chunk.type + ": bad CRC";
      return out;
    }
    out.chunks.push_back(std::move(chunk));
    // Skips the 12 framing bytes plus the data to reach the next chunk's length field.
    at += 12 + length;
  }
  return out;
}

// Empty when `png` is a plain side x side RGBA PNG of exactly IHDR, one IDAT and IEND.
std::string strict_png_problem(std::span<const std::uint8_t> png, std::uint32_t side) {
  const PngChunks read = read_chunks(png);
  if (!read.problem.empty()) return read.problem;
  std::string types;
  // Each type is followed by a space, so one exact string comparison rejects extra, missing or
  // reordered chunks. A file with a tEXt chunk, for instance, gives "IHDR tEXt IDAT IEND ".
  for (const auto& chunk : read.chunks) types += chunk.type + " ";
  if (types != "IHDR IDAT IEND ") return "chunks: " + types;
  // Index 0 is IHDR and index 2 is IEND, because the type string has just matched.
  const Bytes& header = read.chunks[0].data;
  // An IHDR holds width and height, four bytes each, then five one-byte fields: 13 bytes in all.
  if (header.size() != 13) return "IHDR of " + std::to_string(header.size()) + " bytes";
  if (be32(header, 0) != side || be32(header, 4) != side) {
    return "size " + std::to_string(be32(header, 0)) + "x" + std::to_string(be32(header, 4));
  }
  const Bytes fields(header.begin() + 8, header.end());
  // Bit depth 8, colour type 6 (RGBA), deflate, adaptive filtering, no interlacing.
  if (fields != Bytes{8, 6, 0, 0, 0}) return "IHDR fields are not 8-bit RGBA, not interlaced";
  if (!read.chunks[2].data.empty()) return "IEND carries data";
  return "";
}

TEST(WindowIcon, IsA256PixelRgbaPngOfExactlyThreeChunksWithValidChecksums) {
  const auto png = record::generated::window_icon_png();
  EXPECT_EQ(strict_png_problem(png, 256), "");

  // The chunks are read again here so the IDAT size can be used in the total-length check below.
  const PngChunks read = read_chunks(png);
  ASSERT_EQ(read.problem, "");
  ASSERT_EQ(read.chunks.size(), 3u);
  // Signature, then 12 bytes of framing around each chunk: nothing lies outside the chunks.
  EXPECT_EQ(png.size(), 8 + 3 * 12 + 13 + read.chunks[1].data.size());
}

// Each case flips bits at one offset in a fresh copy of a good icon, and the strict check must
// report some problem. The offsets are: byte 1 of the signature; 8 + 8 + 3, the low byte of the
// IHDR width after the signature and the length and type fields; 100 bytes into the IDAT data,
// which starts after the 25-byte IHDR chunk and IDAT's own 8-byte framing; and the last byte of
// IEND's CRC.
TEST(WindowIcon, ChunkReaderNoticesDamage) {
  const auto original = record::generated::window_icon_png();
  const Bytes good(original.begin(), original.end());
  ASSERT_EQ(strict_png_problem(good, 256), "");
  const struct {
    const char* name;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {
      {"signature", 1, 'p'},
      {"header width", 8 + 8 + 3, 0},
      {"image data", 8 + 25 + 8 + 100, 0x5A},
      {"end chunk checksum", good.size() - 1, 0},
  };
  for (const auto& c : cases) {
    Bytes damaged = good;
    // XOR with zero would leave the byte unchanged, so a value of 0 flips all bits instead.
    damaged[c.at] ^= c.value == 0 ? 0xFF : c.value;
    EXPECT_NE(strict_png_problem(damaged, 256), "") << c.name;
  }
  // Dropping the last 5 bytes cuts IEND's framing short, which read_chunks reports as a chunk cut
  // short.
  EXPECT_NE(strict_png_problem(std::span(good).first(good.size() - 5), 256), "");
}

TEST(WindowIcon, DecodesToTheRoundedSquareOfTheArtwork) {
  const auto image = record::decode_png(record::generated::window_icon_png());
  ASSERT_TRUE(image.has_value()) << image.error().message;
  ASSERT_EQ(image->width, 256u);
  ASSERT_EQ(image->height, 256u);
  // Alpha byte of pixel (x, y) in row-major RGBA. For example, (1, 0) is byte (0 * 256 + 1) * 4 +
  // 3 = 7.
  auto alpha = [&](std::uint32_t x, std::uint32_t y) { return image->rgba[(y * 256 + x) * 4 + 3]; };
  // The four corners lie outside the rounded corners and must be fully transparent.
  for (const auto& [x, y] : {std::pair{0u, 0u}, {255u, 0u}, {0u, 255u}, {255u, 255u}}) {
    EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
  }
  EXPECT_EQ(alpha(128, 128), 255);
  EXPECT_EQ(alpha(128, 20), 255);
}

TEST(IconGroup, EveryImageIsAPlainRgbaPngOfItsSize) {
  for (const auto& image : record::generated::icon_group()) {
    // The image's width is passed as the expected side, so its height must equal it too.
    EXPECT_EQ(strict_png_problem(image.png, image.width), "") << image.width;
  }
}

TEST(BundleIcons, PngFilesArePlainRgbaPngsOfTheirNamedSize) {
  const std::pair<const char*, std::uint32_t> files[] = {
      {"32x32.png", 32},       {"64x64.png", 64},    {"128x128.png", 128},
      {"128x128@2x.png", 256}, {"256x256.png", 256}, {"icon.png", 512},
  };
  for (const auto& [name, side] : files) {
    EXPECT_EQ(strict_png_problem(read_bytes(kIcons / name), side), "") << name;
  }
}

TEST(BundleIcons, IcnsHoldsPngImagesOfEveryStandardSize) {
  const Bytes icns = read_bytes(kIcons / "icon.icns");
  // The container starts with the four letters "icns" and then a big-endian total length, which
  // must equal the file size.
  ASSERT_GE(icns.size(), 8u);
  ASSERT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  ASSERT_EQ(be32(icns, 4), icns.size());

  // Order matters: the found list is compared whole, so a missing, extra or reordered record
  // fails.
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"icp4", 16},  {"icp5", 32}, {"icp6", 64}, {"ic07", 128}, {"ic08", 256},
      {"ic09", 512}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512},
  };
  std::vector<std::pair<std::string, std::uint32_t>> found;
  // Each record is a 4-byte type, then a 4-byte big-endian length that counts its own 8 header
  // bytes, then the PNG.
  for (std::size_t at = 8; at < icns.size();) {
    ASSERT_GE(icns.size() - at, 8u) << at;
    const std::uint32_t length = be32(icns, at + 4);
    // A length of at least 8 guarantees the loop advances and keeps length - 8 from wrapping below
    // zero.
    ASSERT_GE(length, 8u) << at;
    ASSERT_LE(length, icns.size() - at) << at;
    const std::string type(icns.begin() + static_cast<std::ptrdiff_t>(at),
                           icns.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const auto png = std::span(icns).subspan(at + 8, length - 8);
    const PngChunks read = read_chunks(png);
    ASSERT_EQ(read.problem, "") << type;
    // The side recorded for the type is the embedded PNG's IHDR width. The strict check below then
    // requires the height to match it.
    found.emplace_back(type, be32(read.chunks.at(0).data, 0));
    EXPECT_EQ(strict_png_problem(png, found.back().second), "") << type;
    at += length;
  }
  EXPECT_EQ(found, expected);
}

// The committed files are exactly what the script makes from the drawing, so editing the
// drawing without rerunning the script (or the reverse) shows here.
TEST(IconArtwork, ScriptRebuildsTheCommittedFilesByteForByte) {
  // mkdtemp replaces the trailing X characters in place, so the string must be writable and must
  // end in them.
  std::string pattern = (fs::temp_directory_path() / "tolmi-icons-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path out = pattern;
  const std::string script = (fs::path(TOLMI_SOURCE_DIR) / "scripts/make-icons").string();
  // Runs the script with its own path as the first argument and the output folder as the second,
  // and captures its error text for the failure message.
  const auto result = testing::run_process(script, {script, out.string()}, {}, 90);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  for (const char* name : {"32x32.png", "64x64.png", "128x128.png", "128x128@2x.png", "256x256.png",
                           "icon.png", "icon.icns", "icon.ico"}) {
    EXPECT_TRUE(read_bytes(out / name) == read_bytes(kIcons / name)) << name;
  }
  // The error_code overload makes a failed cleanup leave the folder behind instead of throwing.
  std::error_code ec;
  fs::remove_all(out, ec);
}

}  // namespace
}  // namespace tolmi
