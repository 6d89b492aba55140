/*
 * Converts between byte strings and padded standard base64, and wraps bytes as JSON binary values.
 * A 256-entry table built at compile time maps each alphabet character to its 6-bit value and
 * every other byte to -1. The size check walks that table before anything is decoded, and
 * decode_base64 relies on that check having passed.
 */
#include "shell/bytes.hpp"

#include <array>

namespace tolmi::shell {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decode_table = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}();

// Callers pass only characters that base64_decoded_size has already checked.
std::uint32_t sextet(char c) {
  return static_cast<std::uint32_t>(decode_table[static_cast<unsigned char>(c)]);
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Every started group of three bytes becomes four characters: 5 bytes reserve (5 + 2) / 3 * 4 =
  // 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[at]} << 16U) |
                                (std::uint32_t{bytes[at + 1]} << 8U) | bytes[at + 2];
    for (const unsigned shift : {18U, 12U, 6U, 0U}) text += alphabet[(group >> shift) & 63U];
  }
  // A 1-byte tail gives two characters and "=="; a 2-byte tail gives three characters and "=".
  if (const auto rest = bytes.size() - at; rest > 0) {
    std::uint32_t group = std::uint32_t{bytes[at]} << 16U;
    if (rest == 2) group |= std::uint32_t{bytes[at + 1]} << 8U;
    text += alphabet[(group >> 18U) & 63U];
    text += alphabet[(group >> 12U) & 63U];
    text += rest == 2 ? alphabet[(group >> 6U) & 63U] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Only the last two characters may be '='; a '=' anywhere else fails the table check below,
  // because its entry is -1.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (decode_table[static_cast<unsigned char>(text[i])] < 0) return std::nullopt;
  }
  // Example: 8 characters ending in one '=' give 8 / 4 * 3 - 1 = 5 bytes; empty text gives 0.
  return text.size() / 4 * 3 - padding;
}

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  const auto size = base64_decoded_size(text);
  if (!size) return make_error("not base64 text");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(*size);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const auto quad = text.substr(at, 4);
    // The size check already confined '=' to the final quad, so every earlier quad gives three
    // bytes.
    const std::size_t count = quad[2] == '=' ? 1 : (quad[3] == '=' ? 2 : 3);
    std::uint32_t group = (sextet(quad[0]) << 18U) | (sextet(quad[1]) << 12U);
    if (count > 1) group |= sextet(quad[2]) << 6U;
    if (count > 2) group |= sextet(quad[3]);
    // Bits that no byte takes must be zero, so each byte string has one spelling.
    if ((count == 1 && (group & 0xFFFFU) != 0) || (count == 2 && (group & 0xFFU) != 0)) {
      return make_error("not base64 text");
    }
    bytes.push_back(static_cast<std::uint8_t>(group >> 16U));
    if (count > 1) bytes.push_back(static_cast<std::uint8_t>(group >> 8U));
    if (count > 2) bytes.push_back(static_cast<std::uint8_t>(group));
  }
  return bytes;
}

nlohmann::json bytes_value(std::vector<std::uint8_t> bytes) {
  return nlohmann::json::binary(std::move(bytes));
}

}  // namespace tolmi::shell
