// Arbitrary bytes as semantic versions: the whole input, and up to three versions cut at
// newlines. Properties: a refused text gives an error text and never throws; a parsed version
// prints back to the text it came from, which parses to an equal version with the same build
// metadata; precedence is a total order (antisymmetric, transitive) and two versions are equal
// in it exactly when their cores and pre-release identifiers are the same.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_check.hpp"
#include "record/semver.hpp"

namespace {

using tolmi::fuzz::check;
using tolmi::fuzz::check_error_told;
using tolmi::fuzz::no_throw;
using tolmi::record::SemVer;

std::optional<SemVer> parse(std::string_view text) {
  const auto parsed = no_throw([&] { return tolmi::record::parse_semver(text); },
                               "parse_semver threw");
  check_error_told(parsed, "a refused version has no error text");
  if (!parsed) return std::nullopt;
  const SemVer& version = *parsed;
  const auto printed = to_string(version);
  check(printed == text, "a version prints to another text");
  const auto again = tolmi::record::parse_semver(printed);
  check(again && *again == version && again->build == version.build,
        "a printed version parses to another version");
  check((*again <=> version) == 0, "a version is not equal to itself");
  return version;
}

std::strong_ordering reverse(std::strong_ordering order) { return 0 <=> order; }

void check_pair(const SemVer& a, const SemVer& b) {
  const auto ab = a <=> b;
  check(ab == reverse(b <=> a), "precedence is not antisymmetric");
  const bool same = a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
                    a.pre_release == b.pre_release;
  check((ab == 0) == same, "versions are equal without the same core and pre-release");
  check((a == b) == same, "operator== disagrees with precedence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)parse(input);

  std::array<std::optional<SemVer>, 3> versions;
  std::string_view rest = input;
  for (auto& version : versions) {
    const auto end = rest.find('\n');
    version = parse(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const auto& [a, b, c] = versions;
  if (a && b) check_pair(*a, *b);
  if (a && b && c) {
    check_pair(*b, *c);
    check_pair(*a, *c);
    if (*a < *b && *b < *c) check(*a < *c, "precedence is not transitive");
    if (*a <= *b && *b <= *c) check(*a <= *c, "precedence is not transitive");
  }
  return 0;
}
