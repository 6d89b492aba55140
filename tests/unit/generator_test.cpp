/*
 * Tests the code generator at three levels: the configuration, icon group and window icon it has
 * already generated for this project, checked against config/app.json and icons/icon.ico under
 * TOLMI_SOURCE_DIR; the library functions parse_ico and substitute_variables, fed with icon bytes
 * and JSON built in memory; and the generator program itself, run as a child process through the
 * shell on throwaway project trees. The helpers at the top build minimal icon files: png_header
 * makes only a PNG signature and header chunk, and make_ico lays out an icon directory whose
 * offsets point at those images. FixtureTree owns one temporary tree per case, lets a case spoil
 * its config or files before run(), and deletes the tree when it goes out of scope.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "ico.hpp"
#include "record/generated.hpp"
#include "record/window_definition.hpp"

namespace tolmi {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// The standard 8-byte PNG signature, used both to build test images and to check that each
// generated image begins with it.
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Reads the whole file as raw bytes; a file that cannot be opened leaves the stream failed, so the
// result is an empty vector.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator stop this line from being parsed as a function
  // declaration.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates the parent folders first, so fixtures can write straight into nested paths such as
// web/sub dir/app.js.
void write_bytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  // The ofstream is a temporary, so it is flushed and closed at the end of this statement, before
  // any later read of the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, Bytes(text.begin(), text.end()));
}

// Decodes base64 with a bit accumulator: each character adds 6 bits, and a byte is emitted
// whenever 8 or more bits are pending. For example, "TWE=": T=19 and W=22 give 12 bits, which emit
// 0x4D ('M') and keep 4 bits; E=4 brings the count to 10, which emits 0x61 ('a'); '=' then stops,
// giving "Ma".
std::string base64_decode(const std::string& text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    // Padding ends the input; anything after the first '=' is ignored.
    if (c == '=') break;
    const std::size_t value = kAlphabet.find(c);
    // Any character outside the alphabet, a newline included, returns this marker instead of
    // partial output, so the assertions on the decoded text fail visibly.
    if (value == std::string_view::npos) return "<not base64>";
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // At most 13 bits are pending here, so bits shifted out of the top of the 32-bit accumulator
      // are never read again.
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The start of a PNG: signature and header chunk, enough for the icon directory checks.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
  Bytes png(kPngSignature.begin(), kPngSignature.end());
  // The chunk length 13 is big-endian: 4 bytes of width, 4 of height and 5 single-byte fields.
  // Then comes the chunk type.
  const std::uint8_t chunk_start[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  png.insert(png.end(), std::begin(chunk_start), std::end(chunk_start));
  // Writes width, then height, most significant byte first as PNG stores them; 256 becomes 00 00
  // 01 00.
  for (const std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      png.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  }
  const std::uint8_t chunk_end[] = {8, 6, 0, 0, 0, 0, 0, 0, 0};  // RGBA, 8 bits; CRC unchecked
  png.insert(png.end(), std::begin(chunk_end), std::end(chunk_end));
  // Always 33 bytes: 8 of signature, 8 of length and type, 8 of size, and 9 of trailing fields and
  // CRC.
  return png;
}

// One image for make_ico; side goes into both the width byte and the height byte of its directory
// entry.
struct IcoEntry {
  std::uint8_t side;  // 0 stands for 256
  Bytes data;
};

// Lays out an icon file: a 6-byte header, one 16-byte directory entry per image, and then the
// image data in the same order. With two 33-byte png_header images, the first starts at 6 + 16*2 =
// 38 and the second at 38 + 33 = 71.
Bytes make_ico(const std::vector<IcoEntry>& entries) {
  // The reserved word is 0, the type word is 1 in little-endian, and the image count is
  // little-endian. Only its low byte is set from entries.size().
  Bytes ico = {0, 0, 1, 0, static_cast<std::uint8_t>(entries.size()), 0};
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  // Writes little-endian, as icon directories need, unlike the big-endian PNG fields above.
  auto put32 = [&ico](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
      ico.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  for (const auto& entry : entries) {
    // Width, height, colour count 0, reserved 0, then planes = 1 and bits per pixel = 32 as two
    // little-endian 16-bit words.
    for (const std::uint8_t byte :
         {entry.side, entry.side, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{1},
          std::uint8_t{0}, std::uint8_t{32}, std::uint8_t{0}}) {
      ico.push_back(byte);
    }
    put32(static_cast<std::uint32_t>(entry.data.size()));
    put32(offset);
    // The offsets follow the entry order, so the data appended below must go in that same order.
    offset += static_cast<std::uint32_t>(entry.data.size());
  }
  for (const auto& entry : entries) ico.insert(ico.end(), entry.data.begin(), entry.data.end());
  return ico;
}

// Reads the project's own config. json::parse throws on a missing or invalid file, and gtest
// reports that as a failure of the calling test.
json source_app_json() {
  std::ifstream in(std::string(TOLMI_SOURCE_DIR) + "/config/app.json");
  return json::parse(in);
}

// The generated configuration

TEST(GeneratedConfiguration, HoldsTheConfiguredValues) {
  const record::Configuration config = record::generated::configuration();
  EXPECT_EQ(config.product_name, "Tolmi");
  EXPECT_EQ(config.version, "1.0.1");
  EXPECT_EQ(config.identifier, "app.tolmi.desktop");
  EXPECT_EQ(config.csp, std::nullopt);
  EXPECT_EQ(config.dev_csp, std::nullopt);
  EXPECT_FALSE(config.freeze_prototype);
  EXPECT_EQ(config.dev_server_url, "http://localhost:3000/");
  EXPECT_EQ(config.frontend_directory, "../public");
  EXPECT_EQ(config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/64x64.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/256x256.png", "icons/icon.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  ASSERT_EQ(config.windows.size(), 1u);
  // The configuration must hold exactly one window, and it must equal the separately exposed
  // main_window().
  EXPECT_TRUE(config.windows[0] == record::generated::main_window());
}

TEST(GeneratedConfiguration, MainWindowDiffersFromTheDefaultsInNineSettings) {
  const record::WindowDefinition window = record::generated::main_window();
  // Starts from a default-constructed definition, so any field not set below must still hold its
  // default; the nine assignments are the nine settings the test name counts.
  record::WindowDefinition expected;
  expected.title = "Tolmi";
  expected.width = 1280;
  expected.height = 800;
  expected.min_width = 900;
  expected.min_height = 600;
  expected.drag_drop_enabled = false;
  expected.title_bar_style = record::TitleBarStyle::overlay;
  expected.hidden_title = true;
  expected.traffic_light_position = record::Position{16, 18};
  // On a mismatch, prints the generated window as C++ source so the differing fields can be read
  // directly.
  EXPECT_TRUE(window == expected) << record::window_definition_to_cpp(window, "window");
  EXPECT_TRUE(window == record::main_window_definition());
}

TEST(GeneratedConfiguration, MainWindowEqualsTheDefinitionReadFromAppJson) {
  // Runs the first window of the source app.json through the same reader, so the generated window
  // can be compared with what the file says.
  const auto read = record::read_window_definition(source_app_json().at("windows").at(0));
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_TRUE(*read == record::generated::main_window());
}

TEST(GeneratedConfiguration, PluginSettingsHoldDeepLinkAndUpdater) {
  const auto plugins = record::generated::configuration().plugins;
  std::set<std::string> names;
  // Collects the names into a set, so map order does not matter and any extra plugin makes the
  // comparison fail.
  for (const auto& [name, settings] : plugins) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"deep-link", "updater"}));
  EXPECT_EQ(plugins.at("deep-link"), json::parse(R"({"desktop": {"schemes": ["tolmi"]}})"));
}

TEST(GeneratedConfiguration, UpdaterHoldsEndpointAndKey) {
  const json updater = record::generated::configuration().plugins.at("updater");
  ASSERT_TRUE(updater.is_object());
  std::set<std::string> keys;
  // An exact key set, so any added updater setting fails the test.
  for (const auto& [key, value] : updater.items()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"endpoints", "pubkey"}));

  // The endpoint is built from the compile-time TOLMI_RELEASE_HOST, so the test follows whatever
  // host the build defines.
  EXPECT_EQ(updater.at("endpoints"),
            json::array({std::string("https://") + TOLMI_RELEASE_HOST + "/latest.json"}));

  const json& pubkey = updater.at("pubkey");
  ASSERT_TRUE(pubkey.is_string());
  EXPECT_EQ(pubkey.get<std::string>(), TOLMI_UPDATER_PUBKEY);
  // 152 base64 characters decode to at most 114 bytes.
  EXPECT_EQ(pubkey.get<std::string>().size(), 152u);
  // The whole public key file: its comment line, then the key line.
  const std::string file = base64_decode(pubkey.get<std::string>());
  EXPECT_THAT(file, ::testing::StartsWith("untrusted comment: "));
  // The decoded file must contain exactly two newline characters.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
}

// Plugin settings are built by code from app.json; they must equal the file's own values.
TEST(GeneratedConfiguration, PluginSettingsEqualAppJsonWithPlaceholdersFilled) {
  // The same two names, filled from the compile-time macros, so the expected value is computed
  // from app.json by the library instead of being copied into the test.
  const generator::Variables variables = {{"TOLMI_RELEASE_HOST", TOLMI_RELEASE_HOST},
                                          {"TOLMI_UPDATER_PUBKEY", TOLMI_UPDATER_PUBKEY}};
  const auto expected = generator::substitute_variables(source_app_json().at("plugins"), variables);
  ASSERT_TRUE(expected.has_value()) << expected.error().message;
  const auto plugins = record::generated::configuration().plugins;
  // Converts the plugin map to one json object, so the whole tree is compared in one step.
  EXPECT_EQ(json(plugins), *expected);
}

// The icon group

TEST(GeneratedIconGroup, HoldsTenSquarePngImagesSmallestFirst) {
  const auto group = record::generated::icon_group();
  std::vector<std::uint32_t> sizes;
  for (const auto& image : group) {
    sizes.push_back(image.width);
    EXPECT_EQ(image.height, image.width);
    // Asserting the length first keeps std::equal below from reading past the end of a short
    // image.
    ASSERT_GE(image.png.size(), kPngSignature.size());
    EXPECT_TRUE(std::equal(kPngSignature.begin(), kPngSignature.end(), image.png.begin()))
        << image.width;
  }
  // The sizes must come out ascending and exactly these ten.
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 20, 24, 30, 32, 40, 48, 64, 128, 256}));
}

TEST(GeneratedIconGroup, MatchesIconIcoAndHasThe256PixelImageAsWindowIcon) {
  // Parses the real icon file with the same parser, so the generated group must match it entry for
  // entry and in order.
  const auto parsed =
      generator::parse_ico(read_bytes(fs::path(TOLMI_SOURCE_DIR) / "icons/icon.ico"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  const auto group = record::generated::icon_group();
  ASSERT_EQ(parsed->size(), group.size());
  for (std::size_t i = 0; i < group.size(); ++i) {
    // Copies the generated image into a Bytes so that both sides compare as vectors.
    EXPECT_EQ(Bytes(group[i].png.begin(), group[i].png.end()), (*parsed)[i].png) << i;
  }
  const auto window_icon = record::generated::window_icon_png();
  // Because the group is ordered smallest first, the window icon must be the file's last image,
  // and that image must be 256 pixels wide.
  EXPECT_EQ(Bytes(window_icon.begin(), window_icon.end()), parsed->back().png);
  EXPECT_EQ(parsed->back().width, 256u);
}

TEST(BundleIcons, EveryListedFileExists) {
  for (const auto& icon : record::generated::configuration().bundle_icons) {
    // Listed paths are relative to the source directory.
    EXPECT_TRUE(fs::is_regular_file(fs::path(TOLMI_SOURCE_DIR) / icon)) << icon;
  }
}

// The icon file reader

TEST(ParseIco, ReadsPngImagesInDirectoryOrder) {
  const Bytes small = png_header(16, 16);
  const Bytes large = png_header(256, 256);
  // A directory side of 0 must be read back as 256, as the second image's checks show.
  const auto images = generator::parse_ico(make_ico({{16, small}, {0, large}}));
  ASSERT_TRUE(images.has_value()) << images.error().message;
  ASSERT_EQ(images->size(), 2u);
  EXPECT_EQ((*images)[0].width, 16u);
  EXPECT_EQ((*images)[0].png, small);
  EXPECT_EQ((*images)[1].width, 256u);
  EXPECT_EQ((*images)[1].height, 256u);
  EXPECT_EQ((*images)[1].png, large);
}

TEST(ParseIco, RefusesMalformedFiles) {
  const Bytes good = make_ico({{16, png_header(16, 16)}});
  // Returns a copy of the one-image file with bytes overwritten at position at. Every use here
  // stays inside the 55-byte file.
  auto with = [&good](std::size_t at, std::vector<std::uint8_t> bytes) {
    Bytes changed = good;
    std::copy(bytes.begin(), bytes.end(), changed.begin() + static_cast<std::ptrdiff_t>(at));
    return changed;
  };
  Bytes bitmap(40, 0);
  bitmap[0] = 40;  // a BITMAPINFOHEADER, the other way to store an image
  // Offsets in the one-image file: the type word is at 2, and the entry starts at 6 (size at
  // 14–17, data offset at 18–21), so the PNG starts at 22 and its chunk type at 22 + 8 + 4 = 34.
  // Cutting at 12 keeps only half an entry.
  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"empty", {}, "too short"},
      {"cursor file", with(2, {2}), "not an icon file"},
      {"no images", Bytes{0, 0, 1, 0, 0, 0}, "no image"},
      {"directory cut short", Bytes(good.begin(), good.begin() + 12), "past the end"},
      {"offset past the end", with(18, {0xFF, 0xFF, 0, 0}), "outside the file"},
      {"length wraps around", with(14, {0xFF, 0xFF, 0xFF, 0xFF}), "outside the file"},
      {"bitmap image", make_ico({{16, bitmap}}), "not stored as PNG"},
      {"size disagrees", make_ico({{32, png_header(16, 16)}}), "directory says 32x32"},
      {"no header chunk", with(22 + 12, {'I', 'D', 'A', 'T'}), "header chunk"},
  };
  // Every case must fail, and its message must contain the case's fragment. ASSERT stops the loop
  // at the first file that parses.
  for (const auto& c : cases) {
    const auto result = generator::parse_ico(c.file);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_THAT(result.error().message, HasSubstr(c.message)) << c.name;
  }
}

// Placeholders

TEST(SubstituteVariables, FillsEveryTextValueAndLeavesKeys) {
  const generator::Variables variables = {{"HOST", "example.org"}, {"KEY", "k"}};
  const json input = json::parse(R"({"${HOST}": ["https://${HOST}/${KEY}", 1, null, "$HOST"],
                                    "nested": {"a": "${KEY}${KEY}"}})");
  // The keys keep their placeholders, numbers and null pass through, "$HOST" without braces is
  // left alone, and "${KEY}${KEY}" becomes "kk", so every occurrence in a string is replaced.
  const auto result = generator::substitute_variables(input, variables);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(*result, json::parse(R"({"${HOST}": ["https://example.org/k", 1, null, "$HOST"],
                                     "nested": {"a": "kk"}})"));
}

TEST(SubstituteVariables, RefusesValuesNestedPastTheLimit) {
  // 200000 levels is far past the limit of 128 that the message names; the error must be returned
  // as a value.
  const std::size_t levels = 200000;
  const json deep = json::parse(std::string(levels, '[') + "\"${KEY}\"" + std::string(levels, ']'));
  const auto result = generator::substitute_variables(deep, {{"KEY", "k"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "nests deeper than 128 levels");
}

TEST(SubstituteVariables, RefusesUnknownAndOpenPlaceholders) {
  const generator::Variables variables = {{"HOST", "example.org"}};
  // An unknown name, a placeholder with no closing brace and an empty name, each as a lone JSON
  // string.
  for (const char* text : {"${PORT}", "x${HOST", "${}"}) {
    EXPECT_FALSE(generator::substitute_variables(json(text), variables).has_value()) << text;
  }
}

// The generator program on fixture trees

// A small project tree in a fresh temporary folder: config, one front-end folder, one icon.
class FixtureTree {
 public:
  // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder. root is set
  // only when that succeeds.
  FixtureTree() {
    std::string pattern = (fs::temp_directory_path() / "tolmi-generator-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) root = pattern;
    // A minimal valid config. The pubkey placeholder is filled by the --define KEY=k that run()
    // passes.
    config = json::parse(R"({
      "productName": "P", "version": "1.0.0", "identifier": "a.b",
      "windows": [{"title": "T"}],
      "security": {"csp": null, "devCsp": null, "freezePrototype": false},
      "devServerUrl": "http://localhost:1/", "frontendDirectory": "../web",
      "bundleIcons": ["icons/icon.ico"],
      "plugins": {"updater": {"pubkey": "${KEY}"}}
    })");
    write_text(root / "web/index.html", "<p>hi</p>");
    // The space in "sub dir" checks how paths with spaces appear in the generated source and in
    // the depfile.
    write_text(root / "web/sub dir/app.js", "1;");
    // An icon with a 16 and a 256 pixel image; the "no 256-pixel icon" case shows that the
    // generator refuses a file without the latter.
    write_bytes(root / "icons/icon.ico",
                make_ico({{16, png_header(16, 16)}, {0, png_header(256, 256)}}));
    // Creates out/ so the generator has a folder for its output and depfile.
    fs::create_directories(output().parent_path());
  }
  ~FixtureTree() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
  // Copying is deleted, so two objects never remove the same folder.
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  // exit_code is -1 when popen fails or the child does not exit normally; messages holds stdout
  // and stderr merged by 2>&1.
  struct Outcome {
    int exit_code;
    std::string messages;
  };

  // Writes the config (or `config_text` when set) and runs the generator on the tree.
  Outcome run() const {
    // With write_config false no config is written, for the missing-file case. A non-empty
    // config_text replaces config for cases whose text a json value cannot produce.
    if (write_config) write_text(config_file(), config_text.empty() ? config.dump() : config_text);
    // Each path is wrapped in single quotes, so spaces in temporary paths reach the program as one
    // argument.
    const std::string command = std::string("'") + TOLMI_GENERATE + "' --config '" +
                                config_file().string() + "' --project-root '" + root.string() +
                                "' --output '" + output().string() + "' --depfile '" +
                                depfile().string() + "' --define KEY=k 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    std::string text;
    std::array<char, 256> buffer{};
    // fgets returns at most 255 characters per call, and appending every chunk rebuilds lines
    // longer than the buffer.
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
      text += buffer.data();
    }
    // pclose waits for the child and returns its wait status, which WIFEXITED and WEXITSTATUS
    // decode.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }

  fs::path config_file() const { return root / "config/app.json"; }
  fs::path output() const { return root / "out/generated.cpp"; }
  fs::path depfile() const { return root / "out/generated.cpp.d"; }

  fs::path root;
  json config;
  std::string config_text;
  bool write_config = true;
};

std::string read_text(const fs::path& path) {
  const Bytes bytes = read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(GeneratorRun, WritesTheSourceAndListsEveryInput) {
  const FixtureTree tree;
  const auto outcome = tree.run();
  ASSERT_EQ(outcome.exit_code, 0) << outcome.messages;
  const std::string code = read_text(tree.output());
  // Each asset is keyed by its path from the front-end folder with a leading slash, and the space
  // is kept as is.
  EXPECT_THAT(code, HasSubstr("{\"/index.html\", kAsset0}"));
  EXPECT_THAT(code, HasSubstr("{\"/sub dir/app.js\", kAsset1}"));
  EXPECT_THAT(code, HasSubstr("window.title = "));

  // The depfile must name every input, with the space in "sub dir" escaped by a backslash as Make
  // rules require; they are matched as substrings, so any prefix before them is allowed.
  const std::string rules = read_text(tree.depfile());
  for (const char* input :
       {"config/app.json", "web/index.html", "web/sub\\ dir/app.js", "icons/icon.ico"}) {
    EXPECT_THAT(rules, HasSubstr(input));
  }
}

// Each case spoils a fresh tree and must make the program exit with 1, print "error" and the
// case's fragment, and leave no output file.
TEST(GeneratorRun, FailsWithAMessageAndNoOutputOnBadInput) {
  const struct {
    const char* name;
    std::function<void(FixtureTree&)> spoil;
    const char* message;
  } cases[] = {
      {"missing config", [](FixtureTree& t) { t.write_config = false; }, "no such file"},
      {"bad JSON", [](FixtureTree& t) { t.config_text = "{\"productName\": "; }, "not valid JSON"},
      {"unknown window key", [](FixtureTree& t) { t.config["windows"][0]["colour"] = 1; },
       "colour"},
      {"two windows", [](FixtureTree& t) { t.config["windows"].push_back(json::object()); },
       "exactly one window"},
      {"window not main", [](FixtureTree& t) { t.config["windows"][0]["label"] = "other"; },
       "labelled \"main\""},
      {"unknown top-level key", [](FixtureTree& t) { t.config["extra"] = 1; },
       "unknown key \"extra\""},
      {"missing key", [](FixtureTree& t) { t.config.erase("identifier"); },
       "missing key \"identifier\""},
      {"csp set", [](FixtureTree& t) { t.config["security"]["csp"] = "default-src 'self'"; },
       "security.csp"},
      {"placeholder without value",
       [](FixtureTree& t) { t.config["plugins"]["updater"]["pubkey"] = "${NOPE}"; }, "NOPE"},
      {"no front-end directory",
       [](FixtureTree& t) { t.config["frontendDirectory"] = "../nowhere"; },
       "front-end directory not found"},
      {"missing bundle icon",
       [](FixtureTree& t) { t.config["bundleIcons"].push_back("icons/32x32.png"); },
       "32x32.png: no such file"},
      {"icon entry not PNG",
       [](FixtureTree& t) {
         // Image data that does not begin with the PNG signature.
         write_bytes(t.root / "icons/icon.ico", make_ico({{16, Bytes(64, 0x28)}}));
       },
       "not stored as PNG"},
      {"key given twice",
       [](FixtureTree& t) {
         const std::string text = t.config.dump();
         // dump() begins with '{', so dropping that brace and putting it back with a version field
         // in front gives text that names version twice. Such text is needed because a json object
         // cannot hold the same key twice.
         t.config_text = "{\"version\": \"1.0.0\", " + text.substr(1);
       },
       "duplicate field `version`"},
      {"window setting given twice",
       [](FixtureTree& t) {
         t.config_text = t.config.dump();
         // dump() writes without spaces, so the compact form is what is searched for; the two
         // width fields are inserted just before the title.
         const auto at = t.config_text.find("\"title\":\"T\"");
         t.config_text.insert(at, "\"width\":1,\"width\":2,");
       },
       "duplicate field `width`"},
      {"absurdly nested",
       [](FixtureTree& t) {
         t.config["plugins"]["deep"] = "NESTED";
         t.config_text = t.config.dump();
         const std::size_t levels = 200000;
         // 8 is the length of "NESTED" with its quotes, so the whole string value is replaced by
         // 200000 opening and 200000 closing brackets.
         t.config_text.replace(t.config_text.find("\"NESTED\""), 8,
                               std::string(levels, '[') + std::string(levels, ']'));
       },
       "nests deeper than 128 levels"},
      {"no 256-pixel icon",
       [](FixtureTree& t) {
         // An icon that has only the 16-pixel image.
         write_bytes(t.root / "icons/icon.ico", make_ico({{16, png_header(16, 16)}}));
       },
       "no 256x256 image"},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    c.spoil(tree);
    const auto outcome = tree.run();
    EXPECT_EQ(outcome.exit_code, 1) << c.name;
    EXPECT_THAT(outcome.messages, HasSubstr("error")) << c.name;
    EXPECT_THAT(outcome.messages, HasSubstr(c.message)) << c.name;
    EXPECT_FALSE(fs::exists(tree.output())) << c.name;
  }
}

}  // namespace
}  // namespace tolmi
