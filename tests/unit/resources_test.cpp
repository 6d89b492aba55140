// The resource table, and the image, path and resources groups through the command bridge on
// the headless backend: lifetimes, limits, bytes across the bridge and bad input.
#include "shell/resources.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/headless/headless_backend.hpp"
#include "unit/page_call_fixture.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/bytes.hpp"
#include "shell/image_resource.hpp"

namespace tolmi::shell {
namespace {

using nlohmann::json;

class Blob final : public Resource {
 public:
  static constexpr std::string_view kind_name = "a blob";
  explicit Blob(std::uint64_t size) : size_(size) {}
  [[nodiscard]] std::string_view kind() const override { return kind_name; }
  [[nodiscard]] std::uint64_t bytes() const override { return size_; }

 private:
  std::uint64_t size_;
};

const DocumentKey page_a{"main", 1};
const DocumentKey page_b{"main", 2};
const DocumentKey other_window{"second", 1};

std::shared_ptr<Blob> blob(std::uint64_t size = 0) { return std::make_shared<Blob>(size); }

// Closing an id frees it for good: a second close and a later get both fail with the same message,
// and the table is left empty.
TEST(ResourceTable, ClosedIdIsGoneAndClosingTwiceFails) {
  ResourceTable table;
  const auto id = table.add(page_a, blob()).value();
  EXPECT_TRUE(table.get<Blob>(page_a, id));
  EXPECT_TRUE(table.close(page_a, id));
  // Both outcomes go through one loop, with the get's error wrapped in a Status, so the two
  // failures are checked for the same message.
  for (const auto& status : {table.close(page_a, id), Status(table.get<Blob>(page_a, id).error())}) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message,
              "rid: resource " + std::to_string(id) + " does not exist in this document");
  }
  // Both failed calls leave the count at zero, so a failed close does not count as a removal.
  EXPECT_EQ(table.size(), 0u);
}

// Ids are scoped to the full document key, window and page number alike. A second page of the same
// window and a different window can neither see nor close the id, and those failed closes leave it
// open for its own page.
TEST(ResourceTable, AnotherDocumentsIdIsUnknownAndStaysOpen) {
  ResourceTable table;
  const auto id = table.add(page_a, blob()).value();
  EXPECT_FALSE(table.get<Blob>(page_b, id));
  EXPECT_FALSE(table.close(page_b, id));
  EXPECT_FALSE(table.close(other_window, id));
  EXPECT_TRUE(table.get<Blob>(page_a, id));
}

// Ids come from a counter shared by every table. The second table's id lands between two ids of
// the first, even though the first was closed before it was drawn, and the second table does not
// know the first table's id.
TEST(ResourceTable, IdsAreNeverReusedAcrossTables) {
  ResourceTable first;
  ResourceTable second;
  const auto a = first.add(page_a, blob()).value();
  ASSERT_TRUE(first.close(page_a, a));
  const auto b = second.add(page_a, blob()).value();
  const auto c = first.add(page_a, blob()).value();
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_FALSE(second.get<Blob>(page_a, a));
}

// free_other_documents("main", 2) drops only the resources of window "main" whose page is not 2,
// so page 1 is gone while page 2 and window "second" stay. free_window("main") then drops page 2
// as well, which leaves only the 30-byte blob of window "second", a size of 1.
TEST(ResourceTable, ANewDocumentFreesOnlyTheWindowsEarlierOnes) {
  ResourceTable table;
  const auto old_one = table.add(page_a, blob(10)).value();
  const auto current = table.add(page_b, blob(20)).value();
  const auto elsewhere = table.add(other_window, blob(30)).value();
  table.free_other_documents("main", 2);
  EXPECT_FALSE(table.get<Blob>(page_a, old_one));
  EXPECT_TRUE(table.get<Blob>(page_b, current));
  EXPECT_TRUE(table.get<Blob>(other_window, elsewhere));
  EXPECT_EQ(table.count(page_a), 0u);
  EXPECT_EQ(table.bytes(page_b), 20u);
  table.free_window("main");
  EXPECT_EQ(table.size(), 1u);
}

// get<T> checks the stored kind against the requested type and names both kinds in the error. The
// first is this Blob's kind_name and the second is the image's kind.
TEST(ResourceTable, WrongKindIsNamed) {
  ResourceTable table;
  const auto id = table.add(page_a, blob()).value();
  auto image = table.get<ImageResource>(page_a, id);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().message,
            "rid: resource " + std::to_string(id) + " is a blob, not an image");
}

// Both limits are per document and checked before anything is stored. With at most 2 resources and
// 100 MiB, 60 + 41 = 101 MiB is refused and the bytes stay at 60 MiB. Then 60 + 40 = 100 MiB
// exactly is accepted, so the byte limit is inclusive, and a third resource of zero bytes is
// refused by the count limit alone.
TEST(ResourceTable, LimitsRefuseAndChangeNothing) {
  // 1 << 20 is 1048576 bytes, so 100 * mib is 104857600.
  constexpr std::uint64_t mib = 1U << 20;
  ResourceTable table(ResourceLimits{2, 100 * mib});
  ASSERT_TRUE(table.add(page_a, blob(60 * mib)));
  auto too_big = table.add(page_a, blob(41 * mib));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message,
            "this document's resources would hold more than 100 MiB; close some with "
            "plugin:resources|close");
  EXPECT_EQ(table.bytes(page_a), 60 * mib);
  ASSERT_TRUE(table.add(page_a, blob(40 * mib)));
  auto too_many = table.add(page_a, blob());
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message,
            "this document already holds 2 resources, the most it may; close some with "
            "plugin:resources|close");
  EXPECT_EQ(table.count(page_a), 2u);
  // Other documents have room of their own.
  EXPECT_TRUE(table.add(page_b, blob(100 * mib)));
  // page_b now holds its full 100 MiB, and a further request of 2^63 bytes is refused by
  // check_room without being added.
  EXPECT_FALSE(table.check_room(page_b, std::uint64_t{1} << 63));
}

// ---- the commands through the bridge

class PageCommands : public testing::PageCallFixture {
 protected:
  // Builds width * height * 4 RGBA bytes, where byte i holds i mod 256 through the narrowing cast,
  // and sends them as base64 through plugin:image|new. It returns the new rid. The first factor is
  // widened to size_t before the multiplication; for 2 x 1 the buffer holds the 8 bytes 0 to 7.
  std::uint64_t new_image(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i);
    return value("plugin:image|new",
                 {{"rgba", encode_base64(rgba)}, {"width", width}, {"height", height}})
        .get<std::uint64_t>();
  }
};

// A reply that carries raw bytes sends them as base64 text in "value" and lists their position
// under "bytes". Here the position is the empty path, because the whole value is the byte string.
// A reply without bytes, such as size, has no "bytes" key at all.
TEST_F(PageCommands, ImageBytesComeBackMarkedAsBytes) {
  const auto id = new_image(2, 1);
  const auto reply = call("plugin:image|rgba", {{"rid", id}});
  EXPECT_EQ(reply["value"], encode_base64(std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(reply["bytes"], json::array({json::array()}));
  EXPECT_EQ(value("plugin:image|size", {{"rid", id}}), json({{"width", 2}, {"height", 1}}));
  EXPECT_FALSE(call("plugin:image|size", {{"rid", id}}).contains("bytes"));
}

// Navigating "main" to a new address starts a new document, and the table drops the resources of
// the old one. The old rid then fails exactly as a closed one does.
TEST_F(PageCommands, NavigationFreesTheDocumentsImages) {
  const auto id = new_image(64, 64);
  EXPECT_EQ(app->resources().size(), 1u);
  ASSERT_TRUE(main().navigate(url::parse("http://localhost:3000/next").value()));
  EXPECT_EQ(app->resources().size(), 0u);
  EXPECT_EQ(error("plugin:image|size", {{"rid", id}}),
            "rid: resource " + std::to_string(id) + " does not exist in this document");
}

TEST_F(PageCommands, ClosingTheWindowFreesItsImages) {
  (void)new_image(8, 8);
  app->remove_window("main");
  EXPECT_EQ(app->resources().size(), 0u);
}

// Closing one image answers null the first time and errors the second time, while the other image
// of the same document stays usable.
TEST_F(PageCommands, CloseFreesOneImageOnce) {
  const auto kept = new_image(1, 1);
  const auto id = new_image(1, 1);
  EXPECT_EQ(value("plugin:resources|close", {{"rid", id}}), json(nullptr));
  EXPECT_EQ(error("plugin:resources|close", {{"rid", id}}),
            "rid: resource " + std::to_string(id) + " does not exist in this document");
  EXPECT_EQ(value("plugin:image|size", {{"rid", kept}}), json({{"width", 1}, {"height", 1}}));
}

// The 32 x 32 PNG icon from the source tree decodes to 32 * 32 * 4 = 4096 RGBA bytes.
TEST_F(PageCommands, FromBytesDecodesAndTheDocumentLimitHolds) {
  std::ifstream file(std::string(TOLMI_SOURCE_DIR) + "/icons/32x32.png", std::ios::binary);
  const std::vector<std::uint8_t> png(std::istreambuf_iterator<char>(file), {});
  const auto id = value("plugin:image|from_bytes", {{"bytes", encode_base64(png)}});
  EXPECT_EQ(value("plugin:image|size", {{"rid", id}}), json({{"width", 32}, {"height", 32}}));
  EXPECT_EQ(decode_base64(value("plugin:image|rgba", {{"rid", id}}).get<std::string>())->size(),
            32u * 32u * 4u);
  // The document's byte limit, all but 100 bytes taken: a 32 x 32 image has no room.
  const DocumentKey document{"main", main().page_id()};
  // The blob's size is the default byte limit minus 100 minus what the document already holds,
  // which leaves exactly 100 bytes free.
  ASSERT_TRUE(app->resources().add(
      document, std::make_shared<Blob>(default_resource_limits.max_bytes - 100 -
                                       app->resources().bytes(document))));
  const auto before = app->resources().size();
  // A 32 x 32 image needs 4096 bytes, more than the 100 left. From from_bytes the error carries
  // the "bytes:" prefix of its argument.
  EXPECT_EQ(error("plugin:image|from_bytes", {{"bytes", encode_base64(png)}}),
            "bytes: this document's resources would hold more than 256 MiB; close some with "
            "plugin:resources|close");
  // An 8 x 8 image needs 256 bytes. The room error wins over the mismatch between those 256 bytes
  // and the shorter rgba text, so room is judged from width and height before the pixel length is
  // checked.
  EXPECT_EQ(error("plugin:image|new", {{"rgba", "AAAAAA=="}, {"width", 8}, {"height", 8}}),
            "this document's resources would hold more than 256 MiB; close some with "
            "plugin:resources|close");
  EXPECT_EQ(app->resources().size(), before);
  // A 1 x 1 image needs 4 bytes, which fits in the 100 left, so the limit refuses only what would
  // cross it.
  EXPECT_TRUE(value("plugin:image|new", {{"rgba", "AAAAAA=="}, {"width", 1}, {"height", 1}})
                  .is_number_unsigned());
}

// One rejected call: the command key, its arguments and the exact error text expected.
struct BadCall {
  std::string key;
  json args;
  std::string error;
};

// Lets gtest print a failing case as its command and dumped arguments instead of raw object bytes.
void PrintTo(const BadCall& c, std::ostream* out) { *out << c.key << " " << c.args.dump(); }

class BadInput : public PageCommands, public ::testing::WithParamInterface<BadCall> {};

// Each case starts from one 2 x 2 image. After the failing call there is still exactly one
// resource and it answers unchanged, so no rejected call adds, frees or alters anything.
TEST_P(BadInput, FailsNamingTheArgumentAndChangesNothing) {
  const auto kept = new_image(2, 2);
  const auto& c = GetParam();
  EXPECT_EQ(error(c.key, c.args), c.error);
  EXPECT_EQ(app->resources().size(), 1u);
  EXPECT_EQ(value("plugin:image|size", {{"rid", kept}}), json({{"width", 2}, {"height", 2}}));
}

const std::string four_pixels(24, 'A');  // 18 zero bytes: not 16

// Cases are named by index because the arguments make no valid test names. Width and height must
// be JSON whole numbers from 1 to 16384: text, negatives, zero, fractions, 1e30 and 2^32 + 1 all
// get the same message, so 2^32 + 1 is not cut down to 1. 16384 x 16384 is 268435456 pixels, above
// the 33554432-pixel cap, although each side is within range.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadCall{"plugin:image|new", {{"width", 1}, {"height", 1}}, "rgba: missing"},
        BadCall{"plugin:image|new", {{"rgba", "AAAAAA=="}, {"height", 1}}, "width: missing"},
        BadCall{"plugin:image|new",
                {{"rgba", "AAAAAA=="}, {"width", "1"}, {"height", 1}},
                "width: expected a whole number from 1 to 16384"},
        BadCall{"plugin:image|new",
                {{"rgba", "AAAAAA=="}, {"width", -1}, {"height", 1}},
                "width: expected a whole number from 1 to 16384"},
        BadCall{"plugin:image|new",
                {{"rgba", "AAAAAA=="}, {"width", 0}, {"height", 1}},
                "width: expected a whole number from 1 to 16384"},
        BadCall{"plugin:image|new",
                {{"rgba", "AAAAAA=="}, {"width", 1}, {"height", 1.5}},
                "height: expected a whole number from 1 to 16384"},
        BadCall{"plugin:image|new",
                {{"rgba", "AAAAAA=="}, {"width", 1}, {"height", 1e30}},
                "height: expected a whole number from 1 to 16384"},
        BadCall{"plugin:image|new",
                {{"rgba", "AAAAAA=="}, {"width", 4294967297ULL}, {"height", 1}},
                "width: expected a whole number from 1 to 16384"},
        BadCall{"plugin:image|new",
                {{"rgba", "AAAAAA=="}, {"width", 16384}, {"height", 16384}},
                "the image is 16384 x 16384 pixels; at most 33554432 pixels are allowed"},
        BadCall{"plugin:image|new",
                {{"rgba", four_pixels}, {"width", 2}, {"height", 2}},
                "rgba: holds 18 bytes, 16 expected"},
        BadCall{"plugin:image|new",
                {{"rgba", json::array({0, 0, 0, 0})}, {"width", 1}, {"height", 1}},
                "rgba: expected bytes (a Uint8Array, an ArrayBuffer or base64 text)"},
        BadCall{"plugin:image|new",
                {{"rgba", "AAA*"}, {"width", 1}, {"height", 1}},
                "rgba: expected bytes (a Uint8Array, an ArrayBuffer or base64 text)"},
        BadCall{"plugin:image|from_bytes", json::object(), "bytes: missing"},
        BadCall{"plugin:image|from_bytes",
                {{"bytes", "aGVsbG8gd29ybGQ="}},
                "bytes: not an image in a known format (PNG, JPEG or ICO)"},
        BadCall{"plugin:image|from_path", {{"path", "relative.png"}},
                "path: expected an absolute path"},
        BadCall{"plugin:image|from_path", {{"path", 7}}, "path: expected a text"},
        BadCall{"plugin:image|from_path",
                {{"path", std::string("/tmp/a\0b.png", 12)}},
                "path: a path must not contain a NUL character"},
        BadCall{"plugin:image|from_path",
                {{"path", "/nonexistent/tolmi/x.png"}},
                "path: /nonexistent/tolmi/x.png: No such file or directory"},
        BadCall{"plugin:image|from_path", {{"path", "/"}}, "path: /: not a file"},
        BadCall{"plugin:image|rgba", json::object(), "rid: missing"},
        BadCall{"plugin:image|size", {{"rid", "1"}}, "rid: expected an unsigned integer"},
        BadCall{"plugin:image|size", {{"rid", 0}},
                "rid: resource 0 does not exist in this document"},
        BadCall{"plugin:resources|close", {{"rid", -3}}, "rid: expected an unsigned integer"},
        BadCall{"plugin:path|join", {{"paths", "a/b"}}, "paths: expected a list of texts"},
        BadCall{"plugin:path|join", {{"paths", json::array({"a", 1})}},
                "paths: expected a list of texts"},
        BadCall{"plugin:path|resolve", {{"paths", json::array({std::string("a\0", 2)})}},
                "paths: a path must not contain a NUL character"},
        BadCall{"plugin:path|normalize", json::object(), "path: missing"},
        BadCall{"plugin:path|basename", {{"path", "a"}, {"ext", 1}}, "ext: expected a text"},
        BadCall{"plugin:path|is_absolute", {{"path", true}}, "path: expected a text"},
        BadCall{"plugin:path|resolve_directory", json::object(), "directory: missing"},
        BadCall{"plugin:path|resolve_directory", {{"directory", "Downloads"}},
                "directory: unknown folder \"Downloads\""},
        BadCall{"plugin:path|resolve_directory", {{"directory", "home"}, {"path", "/etc"}},
                "path: expected a relative path"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// join keeps a trailing slash and lets ".." cancel "a", giving "b/". normalize collapses doubled
// slashes, and dirname ignores a trailing slash. resolve_directory with a relative path appends it
// to the folder with "." steps removed.
TEST_F(PageCommands, PathCommandsAnswer) {
  EXPECT_EQ(value("plugin:path|join", {{"paths", {"a", "..", "b/"}}}), json("b/"));
  EXPECT_EQ(value("plugin:path|normalize", {{"path", "//a//b/../c"}}), json("/a/c"));
  EXPECT_EQ(value("plugin:path|dirname", {{"path", "/a/b/"}}), json("/a"));
  EXPECT_EQ(value("plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}), json("b"));
  EXPECT_EQ(value("plugin:path|extname", {{"path", "/a/b.txt"}}), json(".txt"));
  EXPECT_EQ(value("plugin:path|is_absolute", {{"path", "/a"}}), json(true));
  EXPECT_EQ(value("plugin:path|resolve", {{"paths", {"/x", "y"}}}), json("/x/y"));
  const auto home = value("plugin:path|resolve_directory", {{"directory", "home"}});
  EXPECT_EQ(value("plugin:path|resolve_directory", {{"directory", "home"}, {"path", "a/./b"}}),
            json(home.get<std::string>() + "/a/b"));
}

// ---- bytes

TEST(Base64, RoundTripsEveryLengthAndRefusesOtherSpellings) {
  // Lengths 0 to 7 cover each remainder of the length modulo 3 at least twice. Each length is
  // checked with both base64_decoded_size and a full decode.
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 8; ++n) {
    const auto text = encode_base64(bytes);
    EXPECT_EQ(base64_decoded_size(text), bytes.size());
    EXPECT_EQ(decode_base64(text).value(), bytes);
    bytes.push_back(static_cast<std::uint8_t>(0xF0 + n));
  }
  EXPECT_EQ(encode_base64(std::vector<std::uint8_t>{'M', 'a', 'n'}), "TWFu");
  // Every text here is refused: wrong lengths, padding in the wrong place or with leftover bits,
  // the URL-safe letters, whitespace and a second group after a space.
  for (const char* bad : {"A", "AB", "ABC", "AB=C", "A===", "====", "AB\nC", "QQ=", "QR==",
                          "TWF=", "ab-_", "TWFu TWFu"}) {
    EXPECT_FALSE(decode_base64(bad)) << bad;
  }
}

// bytes_value marks a byte string anywhere in a JSON value. encode_reply sends each one as base64,
// with empty bytes as "". It records each one's path under "bytes": an object key as its name, an
// array slot as its index, such as ["list", 1].
TEST(EncodeReply, MarksEveryByteString) {
  const auto value = json{{"icon", bytes_value({1, 2})},
                          {"list", json::array({7, bytes_value({})})}};
  const auto reply = json::parse(encode_reply(4, value));
  EXPECT_EQ(reply["value"], json({{"icon", "AQI="}, {"list", json::array({7, ""})}}));
  EXPECT_EQ(reply["bytes"], json::array({json::array({"icon"}), json::array({"list", 1})}));
}

}  // namespace
}  // namespace tolmi::shell
