#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolmi::record {

// A Semantic Versioning 2.0.0 version. Identifiers are kept as written, so to_string gives
// back the parsed text.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

// Parses the whole text; no surrounding space, no "v" prefix, no missing parts.
Result<SemVer> parse_semver(std::string_view text);

[[nodiscard]] std::string to_string(const SemVer& version);

// Precedence, not identity: build metadata takes no part, so versions that differ only in it
// compare equal.
[[nodiscard]] std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
[[nodiscard]] bool operator==(const SemVer& a, const SemVer& b);

}  // namespace tolmi::record
