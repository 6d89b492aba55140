#pragma once

// Pieces shared by the URL parser's translation units; not part of the public API.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace tolmi::url::detail {

inline constexpr bool is_ascii_alpha(int c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline constexpr bool is_ascii_digit(int c) noexcept { return c >= '0' && c <= '9'; }
inline constexpr bool is_ascii_alphanumeric(int c) noexcept {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
inline constexpr bool is_ascii_hex_digit(int c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline constexpr int hex_value(int c) noexcept {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
inline constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// One bit per encode set, so a single table lookup answers "is this byte in set S".
inline constexpr std::uint8_t set_bit(EncodeSet set) noexcept {
  return static_cast<std::uint8_t>(1U << static_cast<unsigned>(set));
}

struct EncodeTable {
  std::array<std::uint8_t, 256> bits{};
};

constexpr EncodeTable make_encode_table() noexcept {
  EncodeTable table;
  auto add = [&table](EncodeSet set, std::string_view chars) {
    for (char ch : chars) {
      table.bits[static_cast<unsigned char>(ch)] |= set_bit(set);
    }
  };
  // Each set includes the one before it, so every byte inherits the earlier sets' bits.
  for (unsigned b = 0; b < 256; ++b) {
    if (b < 0x20 || b > 0x7E) {
      table.bits[b] = 0xFF;
    }
  }
  add(EncodeSet::fragment, " \"<>`");
  constexpr std::string_view query = " \"#<>";
  for (EncodeSet set : {EncodeSet::query, EncodeSet::special_query, EncodeSet::path,
                        EncodeSet::userinfo, EncodeSet::component,
                        EncodeSet::form_urlencoded}) {
    add(set, query);
  }
  add(EncodeSet::special_query, "'");
  constexpr std::string_view path = "?^`{}";
  for (EncodeSet set : {EncodeSet::path, EncodeSet::userinfo, EncodeSet::component,
                        EncodeSet::form_urlencoded}) {
    add(set, path);
  }
  constexpr std::string_view userinfo = "/:;=@[\\]|";
  for (EncodeSet set : {EncodeSet::userinfo, EncodeSet::component, EncodeSet::form_urlencoded}) {
    add(set, userinfo);
  }
  constexpr std::string_view component = "$%&+,";
  for (EncodeSet set : {EncodeSet::component, EncodeSet::form_urlencoded}) {
    add(set, component);
  }
  add(EncodeSet::form_urlencoded, "!'()~");
  return table;
}

inline constexpr EncodeTable encode_table = make_encode_table();

inline constexpr bool in_encode_set(unsigned char byte, EncodeSet set) noexcept {
  return (encode_table.bits[byte] & set_bit(set)) != 0;
}

inline void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  constexpr char digits[] = "0123456789ABCDEF";
  const char encoded[3] = {'%', digits[byte >> 4], digits[byte & 0x0F]};
  out.append(encoded, 3);
}

// Appends one byte of valid UTF-8, percent-encoded if it is in the set. Bytes of multi-byte
// sequences are always in every set, so byte-wise encoding equals UTF-8 percent-encoding.
inline void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    append_percent_encoded_byte(out, byte);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

// Appends valid UTF-8 text, encoded with the set, copying unencoded runs in one go.
void append_encoded(std::string& out, std::string_view text, EncodeSet set);

// Length of the UTF-8 sequence at text[i] when valid (valid = true), or else the length of
// the maximal ill-formed subpart that one U+FFFD replaces (the WHATWG UTF-8 decoder's rule).
struct Utf8Step {
  std::size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view text, std::size_t i) noexcept;

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// The host parser followed by the host serialiser; input is valid UTF-8.
Result<std::string> parse_host_serialized(std::string_view input, bool is_opaque);

// The basic URL parser. Without an override it fills url, which must be a fresh record; with
// one it edits url in place and may stop early, as the setters need. Returns nullptr on
// success, else why the input was refused.
const char* basic_parse(std::string_view input, const Url* base, Url& url,
                        std::optional<StateOverride> state_override);

}  // namespace tolmi::url::detail
