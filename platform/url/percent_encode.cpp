/*
 * Validates UTF-8 and percent-encodes and decodes text for the parser and the setters. utf8_step
 * measures one UTF-8 sequence under the strict rules, and is_valid_utf8 and percent_encode walk
 * text with it. append_encoded escapes the bytes of an encode set in runs, and percent_decode
 * turns byte escapes back into bytes.
 */
#include <string>
#include <string_view>

#include "url/internal.hpp"
#include "url/url.hpp"

namespace tolmi::url {

namespace detail {

// Overlong forms, surrogates and values above U+10FFFF are rejected by narrowing the range allowed
// for the second byte only. On failure the length counts only the bytes before the offending one:
// "\xE2\x28" gives length 1, so the 0x28 is read again as ASCII.
Utf8Step utf8_step(std::string_view text, std::size_t i) noexcept {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) {
    return {1, true};
  }
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;  // nothing past U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < needed; ++k, ++j) {
    if (j >= text.size()) {
      return {j - i, false};
    }
    const auto byte = static_cast<unsigned char>(text[j]);
    if (byte < lower || byte > upper) {
      return {j - i, false};
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return {needed + 1, true};
}

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto step = utf8_step(text, i);
    if (!step.valid) {
      return false;
    }
    i += step.length;
  }
  return true;
}

// Unchanged bytes are copied in runs by one append each, and only bytes in the set are escaped;
// the final append flushes the run after the last escape.
void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (in_encode_set(byte, set)) {
      out.append(text.data() + run, i - run);
      append_percent_encoded_byte(out, byte);
      run = i + 1;
    }
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace detail

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (byte < 0x80) {
      detail::append_encoded(out, byte, set);
      ++i;
      continue;
    }
    const auto step = detail::utf8_step(input, i);
    if (step.valid) {
      for (std::size_t k = 0; k < step.length; ++k) {
        detail::append_percent_encoded_byte(out, static_cast<unsigned char>(input[i + k]));
      }
    } else {
      // An ill-formed sequence becomes the percent-encoded U+FFFD.
      out += "%EF%BF%BD";
    }
    i += step.length;
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  // "%41" becomes "A", while "%4" at the end or "%zz" is copied unchanged. Decoded bytes are not
  // checked for UTF-8.
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char ch = input[i];
    if (ch == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
        detail::is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 +
                                      detail::hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace tolmi::url
