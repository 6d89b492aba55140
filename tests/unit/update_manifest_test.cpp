// The update manifest's form, what counts as an update, and the dates it may carry.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "support/release_fixture.hpp"
#include "updater/manifest.hpp"

namespace tolmi::updater {
namespace {

using nlohmann::json;

// A signature file of the right shape; manifests are read without verifying it.
std::string signature_text() {
  // Each inner line is base64 of raw bytes of fixed lengths, and the whole four-line text is
  // base64 again, as the manifest's signature field carries it; the trusted_comment field is
  // expected to read t.
  const std::string line = testing::base64("ED" + std::string(8, '\x01') + std::string(64, 's'));
  const std::string global = testing::base64(std::string(64, 'g'));
  return testing::base64("untrusted comment: x\n" + line + "\ntrusted comment: t\n" + global +
                         "\n");
}

// A valid manifest with a single linux-x86_64 entry; every bad case below changes exactly one
// thing in it.
json manifest() {
  return {{"version", "1.0.2"},
          {"notes", "Fixes"},
          {"pub_date", "2024-05-01T12:00:00Z"},
          {"platforms",
           {{"linux-x86_64",
             {{"url", "https://releases.example/tolmi-1.0.2.tar.gz"},
              {"signature", signature_text()}}}}}};
}

TEST(UpdateManifest, ReadsTheReleaseForThePlatform) {
  auto release = read_manifest(manifest().dump(), "linux-x86_64");
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ(release->version_text, "1.0.2");
  // version_text keeps the text as written, while version is the parsed form, which here prints
  // back the same.
  EXPECT_EQ(record::to_string(release->version), "1.0.2");
  EXPECT_EQ(release->notes, "Fixes");
  EXPECT_EQ(release->pub_date, "2024-05-01T12:00:00Z");
  EXPECT_EQ(release->url, "https://releases.example/tolmi-1.0.2.tar.gz");
  EXPECT_EQ(release->signature.trusted_comment, "t");
  EXPECT_TRUE(release->signature.prehashed);
}

TEST(UpdateManifest, NotesAndDateMayBeLeftOut) {
  auto text = manifest();
  text.erase("notes");
  // A null pub_date counts as absent, the same as the erased notes key.
  text["pub_date"] = nullptr;
  auto release = read_manifest(text.dump(), "linux-x86_64");
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_FALSE(release->notes);
  EXPECT_FALSE(release->pub_date);
}

TEST(UpdateManifest, PlatformKeyNamesTheProcessor) {
  // The key is linux- followed by the processor name as given.
  EXPECT_EQ(platform_key("x86_64"), "linux-x86_64");
  EXPECT_EQ(platform_key("aarch64"), "linux-aarch64");
}

struct BadManifest {
  const char* name;
  std::string text;
  const char* error;
};

void PrintTo(const BadManifest& value, std::ostream* out) { *out << value.name; }

// Returns a changed copy of the baseline, so each bad case differs from a valid manifest in one
// respect only.
json changed(const std::function<void(json&)>& change) {
  auto text = manifest();
  change(text);
  return text;
}

class BadManifests : public ::testing::TestWithParam<BadManifest> {};

TEST_P(BadManifests, AreRefused) {
  const auto release = read_manifest(GetParam().text, "linux-x86_64");
  ASSERT_FALSE(release);
  // Matches a fragment of the message, which pins which check refused the text, not only that some
  // check did.
  EXPECT_NE(release.error().message.find(GetParam().error), std::string::npos)
      << release.error().message;
}

// A number where the version text belongs gives the same error as a missing version, and a leading
// v, a missing patch part or a leading zero each fail semantic version parsing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadManifests,
    ::testing::Values(
        BadManifest{"NotJson", "{\"version\": \"1.0.2\",", "not valid JSON"},
        BadManifest{"Html", "<html>502 Bad Gateway</html>", "not valid JSON"},
        BadManifest{"Array", "[1, 2]", "not a JSON object"},
        BadManifest{"NoVersion", changed([](json& m) { m.erase("version"); }).dump(),
                    "no \"version\""},
        BadManifest{"VersionNumber", changed([](json& m) { m["version"] = 102; }).dump(),
                    "no \"version\""},
        BadManifest{"VersionWithPrefix", changed([](json& m) { m["version"] = "v1.0.2"; }).dump(),
                    "not a semantic version"},
        BadManifest{"VersionShort", changed([](json& m) { m["version"] = "1.0"; }).dump(),
                    "not a semantic version"},
        BadManifest{"VersionLeadingZero", changed([](json& m) { m["version"] = "1.00.2"; }).dump(),
                    "not a semantic version"},
        BadManifest{"NotesNotText", changed([](json& m) { m["notes"] = json::array(); }).dump(),
                    "\"notes\" is not a text"},
        BadManifest{"DateNotRfc3339",
                    changed([](json& m) { m["pub_date"] = "May 1, 2024"; }).dump(),
                    "not an RFC 3339 date"},
        BadManifest{"NoPlatforms", changed([](json& m) { m.erase("platforms"); }).dump(),
                    "no \"platforms\""},
        BadManifest{"LacksThePlatform",
                    changed([](json& m) {
                      // Moves the valid entry under another platform key, so only the lookup of
                      // linux-x86_64 fails.
                      m["platforms"] = {{"windows-x86_64", m["platforms"]["linux-x86_64"]}};
                    }).dump(),
                    "no release for linux-x86_64"},
        BadManifest{"PlatformNotObject",
                    changed([](json& m) { m["platforms"]["linux-x86_64"] = "x"; }).dump(),
                    "entry is not an object"},
        BadManifest{"HttpPackage", changed([](json& m) {
                                     // Only https addresses pass; plain http and file URLs both
                                     // give the same error.
                                     m["platforms"]["linux-x86_64"]["url"] =
                                         "http://releases.example/p.tar.gz";
                                   }).dump(),
                    "is not an https address"},
        BadManifest{"FilePackage", changed([](json& m) {
                                     m["platforms"]["linux-x86_64"]["url"] = "file:///tmp/p.tar.gz";
                                   }).dump(),
                    "is not an https address"},
        BadManifest{"NoUrl",
                    changed([](json& m) { m["platforms"]["linux-x86_64"].erase("url"); }).dump(),
                    "no \"url\""},
        BadManifest{"NoSignature", changed([](json& m) {
                                     m["platforms"]["linux-x86_64"].erase("signature");
                                   }).dump(),
                    "no \"signature\""},
        BadManifest{"SignatureNotBase64", changed([](json& m) {
                                            // A plain-text signature fails at base64 decoding,
                                            // before any of its lines are read.
                                            m["platforms"]["linux-x86_64"]["signature"] =
                                                "untrusted comment: raw";
                                          }).dump(),
                    "not base64"},
        BadManifest{"OverTheLimit", changed([](json& m) {
                                      // Notes of exactly max_manifest_bytes already push the whole
                                      // document over the limit, because the other keys add to its
                                      // size.
                                      m["notes"] = std::string(max_manifest_bytes, 'n');
                                    }).dump(),
                    "too large"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct Precedence {
  const char* release;
  bool update;
};

void PrintTo(const Precedence& value, std::ostream* out) { *out << value.release; }

class UpdatePrecedence : public ::testing::TestWithParam<Precedence> {};

TEST_P(UpdatePrecedence, OnlyAGreaterVersionIsAnUpdateOf101) {
  const auto running = record::parse_semver("1.0.1").value();
  const auto release = record::parse_semver(GetParam().release).value();
  EXPECT_EQ(is_update(release, running), GetParam().update);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdatePrecedence,
                         ::testing::Values(Precedence{"1.0.2", true}, Precedence{"1.1.0", true},
                                           Precedence{"2.0.0", true},
                                           Precedence{"1.0.2-rc.1", true},
                                           Precedence{"1.0.1", false},
                                           Precedence{"1.0.1+build.7", false},
                                           Precedence{"1.0.1-rc.1", false},
                                           Precedence{"1.0.0", false}, Precedence{"0.9.9", false}),
                         [](const auto& param_info) {
                           // gtest names may hold only letters, digits and underscores, so
                           // 1.0.2-rc.1 becomes 1_0_2_rc_1.
                           std::string name = param_info.param.release;
                           for (auto& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(UpdateDates, Rfc3339FormsAndDays) {
  // Accepted: a lowercase t and z, second 60 with a fraction, numeric offsets, and February 29 of
  // 2024 and of 2000, which are both leap years.
  for (const char* good : {"2024-05-01T12:00:00Z", "2024-05-01t12:00:00z",
                           "2024-02-29T23:59:60.123+02:00", "2000-02-29T00:00:00-11:30"}) {
    EXPECT_TRUE(is_rfc3339(good)) << good;
  }
  // Refused: a date alone, a space in place of T, February 29 of 2023, month 13, hour 24, no
  // offset, a dot with no digits after it, a one-digit offset hour, and empty text.
  for (const char* bad : {"2024-05-01", "2024-05-01 12:00:00Z", "2023-02-29T00:00:00Z",
                          "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:00:00",
                          "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+2:00", ""}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

}  // namespace
}  // namespace tolmi::updater
