#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace tolmi::generator {

// A C++ expression of type const char[N] holding exactly `text`'s bytes. Anything outside
// printable ASCII is written as a three-digit octal escape, so no escape can swallow the
// character after it.
std::string cpp_string_literal(std::string_view text);

// A C++ expression of type std::string holding exactly `text`, embedded NULs included.
std::string cpp_string(std::string_view text);

// "constexpr std::array<std::uint8_t, N> name = {...};", one line per 16 bytes.
std::string cpp_byte_array(std::string_view name, std::span<const std::uint8_t> bytes);

// A C++ expression that builds `value` as an nlohmann::json by code.
std::string cpp_json_expression(const nlohmann::json& value);

}  // namespace tolmi::generator
