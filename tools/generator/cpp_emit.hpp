#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "base/cpp_literal.hpp"

namespace tolmi::generator {

// A C++ expression of type std::string holding exactly `text`, embedded NULs included.
std::string cpp_string(std::string_view text);

// "constexpr std::array<std::uint8_t, N> name = {...};", one line per 16 bytes.
std::string cpp_byte_array(std::string_view name, std::span<const std::uint8_t> bytes);

// A C++ expression that builds `value` as an nlohmann::json by code.
std::string cpp_json_expression(const nlohmann::json& value);

}  // namespace tolmi::generator
