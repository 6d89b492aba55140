/*
 * Checks parse_semver, the comparison operators and to_string against semantic versioning rules.
 * The rules covered are core and pre-release precedence, build metadata kept but ignored, round
 * trips and rejected spellings. parsed records a failure yet still returns a SemVer, so one bad
 * text does not stop the rest of a test.
 */
#include "record/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolmi::record {
namespace {

SemVer parsed(std::string_view text) {
  auto version = parse_semver(text);
  // The error is read only when parsing failed, since a successful result has no error to give.
  EXPECT_TRUE(version.has_value()) << text << ": " << (version ? "" : version.error().message);
  // A default SemVer stands in for a failed parse, so the caller's comparisons still run after the
  // failure is recorded.
  return version ? version.value() : SemVer{};
}

// Each list is in strictly ascending precedence; every pair is checked both ways.
void expect_ascending(const std::vector<std::string_view>& texts) {
  // Checks every ordered pair once, n(n-1)/2 in all, with <, > and != each. For 3 texts that is 3
  // pairs and 9 checks.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      const SemVer lower = parsed(texts[i]);
      const SemVer higher = parsed(texts[j]);
      EXPECT_TRUE(lower < higher) << texts[i] << " < " << texts[j];
      EXPECT_TRUE(higher > lower) << texts[j] << " > " << texts[i];
      EXPECT_FALSE(lower == higher) << texts[i] << " != " << texts[j];
    }
  }
}

TEST(SemVer, ParsesThePackageVersion) {
  const SemVer version = parsed("1.0.1");
  EXPECT_EQ(version.major, 1U);
  EXPECT_EQ(version.minor, 0U);
  EXPECT_EQ(version.patch, 1U);
  EXPECT_TRUE(version.pre_release.empty());
  EXPECT_TRUE(version.build.empty());
}

// <=> gives strong_ordering::equal for equal versions, agreeing with ==.
TEST(SemVer, PackageVersionEqualsItselfAndPrecedesLaterOnes) {
  EXPECT_TRUE(parsed("1.0.1") == parsed("1.0.1"));
  EXPECT_EQ(parsed("1.0.1") <=> parsed("1.0.1"), std::strong_ordering::equal);
  expect_ascending({"1.0.1", "1.0.2", "1.1.0"});
}

TEST(SemVer, PreReleasePrecedenceChain) {
  expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                    "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"});
}

// Parts compare as numbers, not text, so 0.0.9 < 0.0.10. A major of 2^64 - 1 still parses and
// sorts last.
TEST(SemVer, CorePrecedenceIsNumeric) {
  expect_ascending({"0.0.0", "0.0.9", "0.0.10", "0.9.0", "0.10.0", "1.0.0", "2.0.0", "2.1.0",
                    "2.1.1", "10.0.0", "18446744073709551615.0.0"});
}

TEST(SemVer, IdentifierComparison) {
  // Numeric below alphanumeric; numbers by value even past 64 bits; text by ASCII order.
  expect_ascending({"1.0.0-2", "1.0.0-10", "1.0.0-18446744073709551615",
                    "1.0.0-99999999999999999999", "1.0.0-1a", "1.0.0-A", "1.0.0-a", "1.0.0-alpha",
                    "1.0.0-alpha.0", "1.0.0-alpha-1"});
}

// Build identifiers are kept in order, leading zeros included as in "007", but play no part in ==
// or <.
TEST(SemVer, BuildMetadataIsKeptButIgnoredForPrecedence) {
  const SemVer with_build = parsed("1.0.0-rc.1+build.007.x-y");
  EXPECT_EQ(with_build.build, (std::vector<std::string>{"build", "007", "x-y"}));
  EXPECT_EQ(with_build.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_TRUE(with_build == parsed("1.0.0-rc.1"));
  EXPECT_TRUE(parsed("1.0.0+a") == parsed("1.0.0+b"));
  EXPECT_TRUE(parsed("1.0.0+zzz") < parsed("1.0.1+aaa"));
  EXPECT_TRUE(parsed("1.0.0-rc.1+zzz") < parsed("1.0.0"));
}

// to_string gives back the exact text parsed, including build metadata, hyphens inside identifiers
// and the largest 64-bit parts.
TEST(SemVer, ToStringGivesBackValidTexts) {
  for (const std::string_view text :
       {"0.0.0", "1.0.1", "1.0.0-0", "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0-x-y-z.--",
        "1.0.0-alpha+001", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "18446744073709551615.18446744073709551615.0"}) {
    EXPECT_EQ(to_string(parsed(text)), text);
  }
}

// Refused: missing or extra parts, leading zeros in numeric parts, empty identifiers, characters
// outside letters, digits and "-", whitespace, a NUL byte, non-ASCII text, and core parts above
// 2^64 - 1. Each failure carries a non-empty message.
TEST(SemVer, RejectsInvalidTexts) {
  using namespace std::string_view_literals;
  for (const std::string_view text : {
           ""sv,
           "1"sv,
           "1.2"sv,
           "1.2.3.4"sv,
           "1..3"sv,
           "a.b.c"sv,
           "v1.2.3"sv,
           " 1.2.3"sv,
           "1.2.3 "sv,
           "1.2.3\n"sv,
           "1.2.3\0"sv,
           "-1.2.3"sv,
           "+1.2.3"sv,
           "1.-2.3"sv,
           "1.2.+3"sv,
           "01.2.3"sv,
           "1.02.3"sv,
           "1.2.03"sv,
           "00.0.0"sv,
           "1.2.3x"sv,
           "1.2.3-"sv,
           "1.2.3+"sv,
           "1.2.3-+build"sv,
           "1.2.3-01"sv,
           "1.2.3-rc.00"sv,
           "1.2.3-alpha..1"sv,
           "1.2.3-alpha."sv,
           "1.2.3-.alpha"sv,
           "1.2.3+build..1"sv,
           "1.2.3+build."sv,
           "1.2.3-al_pha"sv,
           "1.2.3-rc 1"sv,
           "1.2.3+a+b"sv,
           "1.2.3-\xCE\xB1"sv,
           "18446744073709551616.0.0"sv,
           "0.99999999999999999999.0"sv,
           "0.0.18446744073709551616"sv,
       }) {
    auto version = parse_semver(text);
    ASSERT_FALSE(version.has_value()) << '"' << text << '"';
    EXPECT_FALSE(version.error().message.empty());
  }
}

}  // namespace
}  // namespace tolmi::record
