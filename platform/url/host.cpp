/*
 * Parses URL hosts and serialises them again. Text in brackets becomes a normalised IPv6 address.
 * An opaque host is checked for forbidden bytes and then percent-encoded. A domain is
 * percent-decoded and passed through domain_to_ascii; if its last label looks numeric, it is
 * parsed again as an IPv4 address. Each form is written back as canonical text, so parse_host
 * returns the serialised host rather than a structured value.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "url/internal.hpp"
#include "url/url.hpp"

namespace tolmi::url {

namespace {

using detail::is_ascii_digit;
using detail::is_ascii_hex_digit;

// These bytes are refused in any host; '%' is not among them, unlike the domain check in idna.cpp.
constexpr bool is_forbidden_host_code_point(unsigned char c) noexcept {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

using Ipv6 = std::array<std::uint16_t, 8>;

// The IPv4 number parser. Values saturate well above 2^32 so that huge parts still fail
// the range checks without overflowing.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  // A "0x" prefix selects hex, and a leading "0" followed by more digits selects octal, so "010"
  // is 8 and "0x10" is 16. "0x" alone leaves nothing to read and is 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t saturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char ch : input) {
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex_digit(ch)) {
      digit = static_cast<unsigned>(detail::hex_value(ch));
    } else if (radix == 10 && is_ascii_digit(ch)) {
      digit = static_cast<unsigned>(ch - '0');
    } else if (radix == 8 && ch >= '0' && ch <= '7') {
      digit = static_cast<unsigned>(ch - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > saturated) {
      value = saturated;
    }
  }
  return value;
}

// A single trailing dot is ignored. The result is true when the last label is all digits, or "0x"
// followed only by hex digits: "a.1." and "a.0xff" give true, "a.b1" and "1.a" give false.
bool ends_in_a_number(std::string_view input) {
  if (input.empty()) {
    return false;
  }
  if (input.back() == '.') {
    input.remove_suffix(1);
  }
  const auto dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last) {
      all_digits = all_digits && is_ascii_digit(ch);
    }
    if (all_digits) {
      return true;
    }
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char ch : last.substr(2)) {
      if (!is_ascii_hex_digit(ch)) {
        return false;
      }
    }
    return true;
  }
  return false;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  // The dot is not dropped from a lone ".", which then fails on an empty part, as does
  // "1.2.3.4..".
  if (!input.empty() && input.back() == '.' && input.size() > 1) {
    input.remove_suffix(1);  // one trailing empty part is allowed
  }
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    const auto part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == numbers.size()) {
      return std::nullopt;  // more than four parts
    }
    const auto number = parse_ipv4_number(part);
    if (!number) {
      return std::nullopt;
    }
    numbers[count++] = *number;
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  // Every part except the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills the bytes that remain, 5 - count of them. For "192.168.1", count is 3, so
  // the last part must be below 65536, and the result is 192<<24 | 168<<16 | 1, which is
  // 192.168.0.1.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) {
    return std::nullopt;
  }
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  out.reserve(15);
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) {
      out.push_back('.');
    }
  }
  return out;
}

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  constexpr int eof = -1;
  auto c = [&]() -> int {
    return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : eof;
  };

  // A leading colon must be part of "::", which leaves piece 0 zero and sets compress to 1.
  if (c() == ':') {
    if (pointer + 1 >= input.size() || input[pointer + 1] != ':') {
      return std::nullopt;
    }
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c() != eof) {
    if (piece_index == 8) {
      return std::nullopt;
    }
    // The extra increment reserves at least one zero piece for "::", and a second "::" fails.
    if (c() == ':') {
      if (compress) {
        return std::nullopt;
      }
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(c())) {
      value = value * 0x10 + static_cast<unsigned>(detail::hex_value(c()));
      ++pointer;
      ++length;
    }
    // A '.' after digits marks an embedded IPv4 address. The pointer rewinds to the start of those
    // digits and reads them again as decimal, filling two pieces, so the address must begin at
    // piece 6 or earlier.
    if (c() == '.') {
      if (length == 0) {
        return std::nullopt;
      }
      pointer -= length;
      if (piece_index > 6) {
        return std::nullopt;
      }
      int numbers_seen = 0;
      while (c() != eof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(c())) {
          return std::nullopt;
        }
        // Each decimal part refuses a leading zero such as "01" and any value above 255, and
        // exactly four parts are required.
        while (is_ascii_digit(c())) {
          const int number = c() - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) {
            return std::nullopt;
          }
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(
            address[piece_index] * 0x100U + static_cast<unsigned>(ipv4_piece));
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece_index;
        }
      }
      if (numbers_seen != 4) {
        return std::nullopt;
      }
      break;
    }
    // A ':' at the very end fails, as in "1:".
    if (c() == ':') {
      ++pointer;
      if (c() == eof) {
        return std::nullopt;
      }
    } else if (c() != eof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<std::size_t> compress;
  // Starting longest at 1 leaves a single zero piece uncompressed, and the strict > keeps the
  // first of equal runs. For example, [1,0,0,2,0,0,0,3] compresses only the three-piece run and
  // gives "[1:0:0:2::3]".
  std::size_t longest = 1;
  for (std::size_t i = 0; i < address.size();) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < address.size() && address[end] == 0) {
      ++end;
    }
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  std::string out;
  out.reserve(41);
  out.push_back('[');
  constexpr char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (compress && i == *compress) {
      // Away from the start, the ':' written after the previous piece supplies the first colon, so
      // [1,0,0,0,0,0,0,0] gives "[1::]".
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    // Each piece is written in lowercase hex without leading zeros; a zero piece is written as
    // "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (piece >> shift) & 0xF;
      if (nibble != 0 || started || shift == 0) {
        out.push_back(digits[nibble]);
        started = true;
      }
    }
    if (i != 7) {
      out.push_back(':');
    }
  }
  out.push_back(']');
  return out;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  for (char ch : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(ch))) {
      return make_error("opaque host contains a forbidden code point");
    }
  }
  return percent_encode(input, EncodeSet::c0_control);
}

}  // namespace

namespace detail {

Result<std::string> parse_host_serialized(std::string_view input, bool is_opaque) {
  // Brackets are checked before is_opaque, so non-special URLs also get IPv6 hosts, and the result
  // keeps its brackets.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') {
      return make_error("IPv6 address is missing its closing bracket");
    }
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      return make_error("invalid IPv6 address");
    }
    return serialize_ipv6(*address);
  }
  if (is_opaque) {
    return parse_opaque_host(input);
  }
  if (input.empty()) {
    return make_error("empty host");
  }
  std::string decoded;
  // decoded owns the decoded bytes for as long as input views them.
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    input = decoded;
  }
  auto ascii = domain_to_ascii(input);
  if (!ascii) {
    return ascii;
  }
  if (ends_in_a_number(*ascii)) {
    const auto ipv4 = parse_ipv4(*ascii);
    if (!ipv4) {
      return make_error("invalid IPv4 address");
    }
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

}  // namespace detail

// not_special is passed through directly as is_opaque.
Result<std::string> parse_host(std::string_view input, bool not_special) {
  return detail::parse_host_serialized(input, not_special);
}

}  // namespace tolmi::url
