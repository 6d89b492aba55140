#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tolmi::shell {

// JSON text that crosses the bridge, read and written in one pass each: what a page sends can
// be large (megabytes of text), so neither direction goes through the text twice.

enum class JsonFault { none, invalid, too_deep };

struct JsonRead {
  nlohmann::json value;
  JsonFault fault = JsonFault::none;
};

// One JSON value nested at most max_depth levels (each object or array is one); the grammar,
// UTF-8 and the depth are checked as the text is read, so nothing hostile is built first.
JsonRead read_json(std::string_view text, std::size_t max_depth);

// Appends value as compact JSON, byte for byte as nlohmann's dump() with invalid UTF-8
// replaced. With byte_ways, a byte string is written as its base64 text instead, and the way
// to it (its keys and indexes from the top) is appended to byte_ways.
void write_json(const nlohmann::json& value, std::string& out, nlohmann::json* byte_ways = nullptr);
void write_json_string(std::string_view text, std::string& out);
[[nodiscard]] std::string json_text(const nlohmann::json& value);

}  // namespace tolmi::shell
