/*
 * Parses, prints and orders Semantic Versioning strings. parse_semver cuts build metadata at the
 * first '+', then a pre-release at the first '-' of what is left, and splits the core on dots. The
 * helpers here check each piece, and parsing stops at the first error, which quotes the whole
 * text. to_string rebuilds the text from the stored identifiers. operator<=> compares core numbers
 * first, then pre-release identifiers, and ignores build metadata throughout.
 */
#include "record/semver.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

namespace tolmi::record {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII letters, digits and '-' pass, so a '+' or '.' left inside an identifier list is
// rejected here.
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// An empty identifier is not numeric, so an empty core part such as the last one in "1.2." fails
// as "must be numbers".
bool is_numeric(std::string_view identifier) {
  return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

Error invalid(std::string_view text, std::string_view why) {
  return make_error("invalid semantic version \"" + std::string(text) + "\": " + std::string(why));
}

Result<std::uint64_t> parse_number(std::string_view text, std::string_view part) {
  if (!is_numeric(part)) {
    return invalid(text, "major, minor and patch must be numbers");
  }
  // A lone "0" is allowed; "01" is refused.
  if (part.size() > 1 && part.front() == '0') {
    return invalid(text, "numbers must not have leading zeros");
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying: value * 10 + digit would exceed the uint64 maximum exactly when
    // value > (max - digit) / 10, so no step ever wraps.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return invalid(text, "number too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Always returns at least one part: "" gives [""], "1..2" gives ["1", "", "2"], and a trailing dot
// gives an empty last part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) {
      return parts;
    }
    text.remove_prefix(dot + 1);
  }
}

// Used for both pre-release (leading zeros refused on numeric identifiers) and build metadata
// (leading zeros allowed); the first bad identifier ends the parse.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, std::string_view list,
                                                   bool numeric_without_leading_zero) {
  std::vector<std::string> identifiers;
  for (const auto identifier : split_dots(list)) {
    if (identifier.empty()) {
      return invalid(text, "empty identifier");
    }
    if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
      return invalid(text, "identifiers may hold only [0-9A-Za-z-]");
    }
    if (numeric_without_leading_zero && is_numeric(identifier) && identifier.size() > 1 &&
        identifier.front() == '0') {
      return invalid(text, "numeric pre-release identifiers must not have leading zeros");
    }
    identifiers.emplace_back(identifier);
  }
  return identifiers;
}

// Numeric identifiers have no leading zeros, so the longer one is the larger; comparing them
// this way needs no integer and cannot overflow.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  // Example: "9" and "10" are both numeric, so length decides and "9" is smaller; "alpha" and
  // "beta" are compared byte by byte.
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) {
      return a.size() <=> b.size();
    }
    return a.compare(b) <=> 0;
  }
  // A numeric identifier always ranks below an alphanumeric one, so "1" < "alpha".
  if (a_numeric != b_numeric) {
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.compare(b) <=> 0;
}

// Appends nothing for an empty list, so a version without pre-release or build prints as its bare
// core.
void append_joined(std::string& out, char lead, const std::vector<std::string>& identifiers) {
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    out += i == 0 ? lead : '.';
    out += identifiers[i];
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  std::string_view rest = text;
  std::string_view build_text;
  bool has_build = false;
  // '+' is split off first so that a '-' inside build metadata, as in "1.0.0+build-1", is never
  // taken as the start of a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  std::string_view pre_text;
  bool has_pre = false;
  // Only the first '-' starts the pre-release; later dashes stay inside identifiers, so
  // "1.0.0-alpha-1" has the single identifier "alpha-1".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }

  const auto core = split_dots(rest);
  if (core.size() != 3) {
    return invalid(text, "expected major.minor.patch");
  }
  SemVer version;
  // Pointers let one loop parse the three core numbers in order and stop at the first failure.
  std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = parse_number(text, core[i]);
    if (!number) {
      return number.error();
    }
    *fields[i] = *number;
  }
  if (has_pre) {
    auto identifiers = parse_identifiers(text, pre_text, true);
    if (!identifiers) {
      return identifiers.error();
    }
    version.pre_release = std::move(identifiers).value();
  }
  if (has_build) {
    auto identifiers = parse_identifiers(text, build_text, false);
    if (!identifiers) {
      return identifiers.error();
    }
    version.build = std::move(identifiers).value();
  }
  return version;
}

std::string to_string(const SemVer& version) {
  std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                    std::to_string(version.patch);
  append_joined(out, '-', version.pre_release);
  append_joined(out, '+', version.build);
  return out;
}

// Example: 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0-rc.1 < 1.0.0, while 1.0.0+a and
// 1.0.0+b compare equal.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (const auto order =
          std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
      order != 0) {
    return order;
  }
  // A release outranks every pre-release of the same core.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // Identifiers are compared pairwise up to the shorter list; if all of those match, the longer
  // list ranks higher.
  const auto common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
      return order;
    }
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

// Defined through the ordering, so build metadata is ignored here as well.
bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

}  // namespace tolmi::record
