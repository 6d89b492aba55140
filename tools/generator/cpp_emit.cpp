/*
 * Renders values as C++ source text that a generated file compiles back into the same data:
 * strings as length-carrying std::string expressions, bytes as constexpr hex arrays, and JSON
 * trees as nested nlohmann::json constructor calls. cpp_json_expression recurses through arrays
 * and objects, using cpp_string for every string value and object key and number_text for
 * floating-point numbers.
 */
#include "cpp_emit.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace tolmi::generator {
namespace {

// std::to_chars without a format gives the shortest text that reads back to the same double, which
// always fits the 32-byte buffer; 1e+20 keeps its exponent form.
std::string number_text(double value) {
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
  // Keep the literal a double: "2" would be an int.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string cpp_string(std::string_view text) {
  // Uses the pointer-and-length constructor, so the content is taken by count rather than up to
  // the first NUL; "a\0b" is emitted with the length 3.
  return "std::string(" + cpp_string_literal(text) + ", " + std::to_string(text.size()) + ")";
}

std::string cpp_byte_array(std::string_view name, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "constexpr std::array<std::uint8_t, " + std::to_string(bytes.size()) + "> " +
                    std::string(name) + " = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Every 16th byte, the first included, starts a fresh indented line, so 17 bytes give one full
    // line and a line with one byte; each byte keeps a trailing comma.
    out += i % 16 == 0 ? "\n    " : " ";
    out += "0x";
    // The high and low nibbles index the digit table, so the byte 0xA7 prints as 0xa7.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
    out += ',';
  }
  out += "\n};\n";
  return out;
}

std::string cpp_json_expression(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "nlohmann::json(nullptr)";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "nlohmann::json(true)" : "nlohmann::json(false)";
    case nlohmann::json::value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      // The minimum is spelled through numeric_limits because its decimal literal would be the
      // positive 9223372036854775808, which does not fit int64_t before the minus applies.
      if (number == std::numeric_limits<std::int64_t>::min()) {
        return "nlohmann::json(std::numeric_limits<std::int64_t>::min())";
      }
      return "nlohmann::json(std::int64_t{" + std::to_string(number) + "})";
    }
    case nlohmann::json::value_t::number_unsigned:
      // The u suffix keeps values above the int64_t maximum a valid unsigned literal inside the
      // braces.
      return "nlohmann::json(std::uint64_t{" + std::to_string(value.get<std::uint64_t>()) + "u})";
    case nlohmann::json::value_t::number_float:
      return "nlohmann::json(" + number_text(value.get<double>()) + ")";
    case nlohmann::json::value_t::string:
      return "nlohmann::json(" + cpp_string(value.get_ref<const std::string&>()) + ")";
    case nlohmann::json::value_t::array: {
      std::string out = "nlohmann::json::array({";
      const char* separator = "";
      for (const auto& element : value) {
        out += separator + cpp_json_expression(element);
        separator = ", ";
      }
      return out + "})";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "nlohmann::json::object({";
      const char* separator = "";
      // items() walks the object's own key order, which for the default nlohmann::json is sorted
      // by key.
      for (const auto& [key, element] : value.items()) {
        out += separator;
        out += "{" + cpp_string(key) + ", " + cpp_json_expression(element) + "}";
        separator = ", ";
      }
      return out + "})";
    }
    // Binary and discarded values have no emitted form and fall through to the null expression
    // below.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "nlohmann::json(nullptr)";
}

}  // namespace tolmi::generator
