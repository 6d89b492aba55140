/*
 * Compiles a glob over the bytes of one label and matches labels against it byte by byte. compile
 * turns "*", "?", bracket classes and literal bytes into a list of elements. Each class is stored
 * as a 256-bit set in sets_, referenced by a 16-bit index. matches walks the elements and, on a
 * mismatch, backtracks only to the latest "*".
 */
#include "url/label_glob.hpp"

#include <limits>

namespace tolmi::url {

Result<LabelGlob> LabelGlob::compile(std::string_view pattern) {
  LabelGlob glob;
  glob.pattern_ = std::string(pattern);
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(pattern[i]); };
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '*') {
      // Runs of "*" mean what one does.
      if (glob.elements_.empty() || glob.elements_.back().kind != Kind::any_run) {
        glob.elements_.push_back(Element{Kind::any_run, 0, 0});
      }
      ++i;
      continue;
    }
    if (c == '?') {
      glob.elements_.push_back(Element{Kind::any_one, 0, 0});
      ++i;
      continue;
    }
    if (c != '[') {
      glob.elements_.push_back(Element{Kind::literal, byte_at(i), 0});
      ++i;
      continue;
    }
    const std::size_t open = i;
    std::size_t j = i + 1;
    bool negated = false;
    // A leading "!" or "^" negates the class, and the flip covers all 256 byte values, so "[!a]"
    // also matches non-ASCII bytes.
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
      negated = true;
      ++j;
    }
    std::bitset<256> set;
    bool closed = false;
    bool first = true;
    while (j < pattern.size()) {
      // A "]" straight after the opening is a member, not the end.
      if (pattern[j] == ']' && !first) {
        closed = true;
        ++j;
        break;
      }
      first = false;
      const unsigned char low = byte_at(j);
      // A '-' makes a range only between two members; before ']' it is a literal. So "[a-]" holds
      // 'a' and '-', while "[a-c]" holds a, b and c.
      if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
        const unsigned char high = byte_at(j + 2);
        if (high < low) {
          return make_error("label pattern '" + glob.pattern_ + "': range " +
                            std::string(pattern.substr(j, 3)) + " runs backwards");
        }
        for (unsigned v = low; v <= high; ++v) set.set(v);
        j += 3;
        continue;
      }
      set.set(low);
      ++j;
    }
    if (!closed) {
      return make_error("label pattern '" + glob.pattern_ + "': '[' at offset " +
                        std::to_string(open) + " is never closed");
    }
    if (negated) set.flip();
    // Classes are capped at 65535 so that every index fits the uint16_t set_index.
    if (glob.sets_.size() >= std::numeric_limits<std::uint16_t>::max()) {
      return make_error("label pattern '" + glob.pattern_ + "' has too many classes");
    }
    glob.elements_.push_back(Element{Kind::set, 0, static_cast<std::uint16_t>(glob.sets_.size())});
    glob.sets_.push_back(set);
    i = j;
  }
  return glob;
}

bool LabelGlob::element_matches(const Element& e, unsigned char c) const noexcept {
  switch (e.kind) {
    case Kind::literal:
      return e.byte == c;
    case Kind::any_one:
      return true;
    case Kind::set:
      return sets_[e.set_index].test(c);
    case Kind::any_run:
      break;
  }
  return false;
}

bool LabelGlob::matches(std::string_view label) const noexcept {
  // Every element but "*" takes exactly one byte, so on a mismatch it is enough to let the
  // latest "*" take one byte more: earlier stars can never do better.
  std::size_t p = 0;
  std::size_t s = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_s = 0;
  // For "a*b" against "axb": 'a' matches, and the "*" is recorded with star_s at 1. Then 'x' fails
  // against 'b', so the star takes 'x', s moves to 2, and 'b' matches.
  while (s < label.size()) {
    const auto c = static_cast<unsigned char>(label[s]);
    if (p < elements_.size() && elements_[p].kind == Kind::any_run) {
      star = p++;
      star_s = s;
      continue;
    }
    if (p < elements_.size() && element_matches(elements_[p], c)) {
      ++p;
      ++s;
      continue;
    }
    // With no earlier "*", any mismatch fails, and so does a label longer than the pattern.
    if (star == std::string_view::npos) return false;
    p = star + 1;
    s = ++star_s;
  }
  while (p < elements_.size() && elements_[p].kind == Kind::any_run) ++p;
  // Trailing stars match nothing, so an empty label matches only an empty pattern or one made only
  // of stars. Literals compare exact bytes, so matching is case-sensitive.
  return p == elements_.size();
}

}  // namespace tolmi::url
