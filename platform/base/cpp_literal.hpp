#pragma once

#include <string>
#include <string_view>

namespace tolmi {

// A C++ string literal holding exactly text's bytes, for code the build generates. Bytes
// outside printable ASCII become three-digit octal escapes, so no escape swallows the
// character after it; "?" is escaped so no "??x" reads as a trigraph.
inline std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '?') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += '\\';
      out += static_cast<char>('0' + ((byte >> 6) & 7));
      out += static_cast<char>('0' + ((byte >> 3) & 7));
      out += static_cast<char>('0' + (byte & 7));
    }
  }
  out += '"';
  return out;
}

}  // namespace tolmi
