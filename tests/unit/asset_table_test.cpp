/*
 * Checks a table that maps request paths to Brotli-compressed streams and inflates a stream on
 * each lookup. Tests on the generated table compare the decoded start page with the source page
 * after the build's placeholder substitution. They also check that only the exact key matches,
 * that each lookup returns its own vector, and that listing exposes the stored stream itself.
 * Tests on FixtureTable build tables over streams compressed at test time. They then check entry
 * order, sizes around 4,096 bytes, truncated and corrupt input, and concurrent lookups.
 */
#include "record/asset_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "brotli_compress.hpp"
#include "record/generated.hpp"

namespace tolmi::record {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a file under the directory given by TOLMI_SOURCE_DIR as raw bytes. If the file cannot be
// opened, the stream reads nothing and the result is an empty vector, which callers catch with
// their own emptiness checks.
Bytes read_source_file(const std::string& relative) {
  std::ifstream in(std::string(TOLMI_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The start page as the build embeds it: the source with the product domain filled in.
Bytes built_start_page() {
  const Bytes source = read_source_file("public/index.html");
  std::string page(source.begin(), source.end());
  const std::string placeholder = "${TOLMI_PRODUCT_DOMAIN}";
  // Replaces every occurrence, not just the first; each new search starts at the position where
  // the last replacement began.
  for (std::size_t at = page.find(placeholder); at != std::string::npos;
       at = page.find(placeholder, at)) {
    page.replace(at, placeholder.size(), TOLMI_PRODUCT_DOMAIN);
  }
  return Bytes(page.begin(), page.end());
}

// Fixed seeds make each payload the same on every run. Each byte keeps only the low 8 bits of one
// engine output.
Bytes random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(engine());
  return bytes;
}

// A failed compression is recorded as a non-fatal failure and yields an empty stream. The calling
// test then goes on and fails on its own lookups instead of stopping here.
Bytes compress(const Bytes& bytes) {
  auto compressed = generator::brotli_compress(bytes);
  EXPECT_TRUE(compressed.has_value());
  return compressed ? *compressed : Bytes{};
}

// A table over streams the test owns, standing in for generated constant data.
class FixtureTable {
 public:
  // Paths and streams sit in parallel vectors, so the entry for index i pairs paths_[i] with
  // streams_[i].
  void add(std::string path, Bytes compressed) {
    paths_.push_back(std::move(path));
    streams_.push_back(std::move(compressed));
  }
  // Rebuilds the entries from scratch on each call and keeps them in a member, so what the table
  // is built over lives as long as the fixture. Every test here calls table() only after its last
  // add.
  AssetTable table() {
    entries_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i) entries_.push_back({paths_[i], streams_[i]});
    return AssetTable(entries_);
  }

 private:
  std::vector<std::string> paths_;
  std::vector<Bytes> streams_;
  std::vector<AssetEntry> entries_;
};

// The expected bytes are the page as the build would embed it. A change to public/index.html or to
// the domain substitution therefore shows up here as a mismatch.
TEST(GeneratedAssetTable, IndexHtmlDecompressesToThePageBytes) {
  const Bytes page = built_start_page();
  ASSERT_FALSE(page.empty());
  const auto bytes = generated::asset_table().lookup_asset("/index.html");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, page);
}

// Two lookups must give equal contents in different buffers. Flipping the first byte of one copy
// must leave a later lookup unchanged, so a lookup hands the caller data it owns rather than
// shared state.
TEST(GeneratedAssetTable, EveryLookupReturnsItsOwnVector) {
  const AssetTable table = generated::asset_table();
  auto first = table.lookup_asset("/index.html");
  const auto second = table.lookup_asset("/index.html");
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_NE(first->data(), second->data());

  first->front() ^= 0xFF;
  EXPECT_EQ(table.lookup_asset("/index.html"), second);
}

// Each probe differs from "/index.html" in one way: a missing slash, a shortened extension, case,
// a trailing or doubled slash, or an embedded NUL. The length-12 view keeps the NUL that a C
// string would drop. Lookup must therefore compare the whole key byte for byte.
TEST(GeneratedAssetTable, OnlyTheExactKeyFindsTheAsset) {
  const AssetTable table = generated::asset_table();
  for (const std::string_view path :
       {std::string_view("index.html"), std::string_view("/index.htm"), std::string_view("/"),
        std::string_view(""), std::string_view("/INDEX.HTML"), std::string_view("/index.html/"),
        std::string_view("//index.html"), std::string_view("/index.html\0", 12)}) {
    EXPECT_FALSE(table.lookup_asset(path).has_value()) << '"' << path << '"';
  }
}

// The generated table must list exactly one asset. Equal data pointers from two separate
// list_assets calls show that the listing points at the same stored stream each time.
TEST(GeneratedAssetTable, ListsOneEntryBorrowedFromTheConstantTable) {
  const auto entries = generated::asset_table().list_assets();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, "/index.html");
  EXPECT_EQ(entries[0].compressed.data(),
            generated::asset_table().list_assets()[0].compressed.data());

  // The listed bytes are the stream itself: a table over just them decodes to the page.
  const AssetEntry copy[] = {{"/x", entries[0].compressed}};
  // A new table over the listed stream, under a different key, must still decode to the page, so
  // the listed bytes form a complete stream by themselves.
  EXPECT_EQ(AssetTable(copy).lookup_asset("/x"), built_start_page());
}

// The listed page, an unknown path and the empty path must all give an empty hash list.
TEST(GeneratedAssetTable, HasNoCspHashes) {
  const AssetTable table = generated::asset_table();
  for (const std::string_view path : {"/index.html", "/other.html", ""}) {
    EXPECT_TRUE(table.asset_csp_hashes(path).empty()) << path;
  }
}

// The paths are added out of alphabetical order, so the checks show that listing keeps insertion
// order instead of sorting.
TEST(AssetTable, KeepsTableOrderAndFindsEveryEntry) {
  FixtureTable fixture;
  const Bytes b = random_bytes(10, 1);
  const Bytes a = random_bytes(20, 2);
  fixture.add("/b.js", compress(b));
  fixture.add("/a.css", compress(a));
  const AssetTable table = fixture.table();

  const auto entries = table.list_assets();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "/b.js");
  EXPECT_EQ(entries[1].path, "/a.css");
  EXPECT_EQ(table.lookup_asset("/b.js"), b);
  EXPECT_EQ(table.lookup_asset("/a.css"), a);
}

// Sizes around the 4,096-byte pieces, on both the input and the output side.
TEST(AssetTable, DecodesStreamsOfEverySize) {
  // The 1 MiB of zeros compresses to a short stream that expands greatly on decoding. The random
  // payloads barely compress, so their input and output sizes stay near the sizes given.
  const std::vector<std::pair<const char*, Bytes>> payloads = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"random 4095", random_bytes(4095, 3)},
      {"random 4096", random_bytes(4096, 4)},
      {"random 4097", random_bytes(4097, 5)},
      {"random 100000", random_bytes(100000, 6)},
      {"zeros 1 MiB", Bytes(1 << 20, 0)},
  };
  for (const auto& [name, payload] : payloads) {
    FixtureTable fixture;
    fixture.add("/asset", compress(payload));
    EXPECT_EQ(fixture.table().lookup_asset("/asset"), payload) << name;
  }
}

// 10,000 random bytes barely compress, so the stream is longer than 4,097 bytes. Every cut length
// is then strictly shorter than the whole stream, including cuts right at a piece boundary. Each
// must give no value rather than a partial asset.
TEST(AssetTable, TruncatedStreamGivesNothing) {
  const Bytes stream = compress(random_bytes(10000, 7));
  ASSERT_GT(stream.size(), 4097u);
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{4096},
                                   std::size_t{4097}, stream.size() / 2, stream.size() - 1}) {
    FixtureTable fixture;
    fixture.add("/asset",
                Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length)));
    EXPECT_FALSE(fixture.table().lookup_asset("/asset").has_value()) << length;
  }
}

// Streams the decoder cannot accept must give no value rather than bytes.
TEST(AssetTable, CorruptStreamGivesNothing) {
  for (const Bytes& stream : {Bytes{0xFF, 0xFF, 0xFF, 0xFF}, Bytes{0xE1, 0x97, 0x00}}) {
    FixtureTable fixture;
    fixture.add("/asset", stream);
    EXPECT_FALSE(fixture.table().lookup_asset("/asset").has_value());
  }
}

// Eight threads each look up the same asset twenty times through one shared const table. Any
// result that differs from the payload is counted, and the atomic counter keeps that count exact
// across threads.
TEST(AssetTable, LookupsFromManyThreadsAgree) {
  const Bytes payload = random_bytes(50000, 8);
  FixtureTable fixture;
  fixture.add("/asset", compress(payload));
  const AssetTable table = fixture.table();

  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (table.lookup_asset("/asset") != payload) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace tolmi::record
