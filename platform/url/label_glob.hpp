#pragma once

// Glob patterns over window labels: "*" any run of characters, "?" any one, "[abc]", "[a-z]",
// "[!a]" or "[^a]" one of (or none of) a class, anything else itself. Labels are matched as
// bytes.

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolmi::url {

class LabelGlob {
 public:
  static Result<LabelGlob> compile(std::string_view pattern);

  // Linear in label length times pattern length at worst; never backtracks exponentially.
  [[nodiscard]] bool matches(std::string_view label) const noexcept;

  [[nodiscard]] const std::string& pattern() const noexcept { return pattern_; }

 private:
  enum class Kind : std::uint8_t { literal, any_one, any_run, set };
  struct Element {
    Kind kind = Kind::literal;
    unsigned char byte = 0;
    std::uint16_t set_index = 0;  // into sets_, for Kind::set
  };

  [[nodiscard]] bool element_matches(const Element& e, unsigned char c) const noexcept;

  std::string pattern_;
  std::vector<Element> elements_;
  std::vector<std::bitset<256>> sets_;
};

}  // namespace tolmi::url
