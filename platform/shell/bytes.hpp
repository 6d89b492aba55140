#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolmi::shell {

// Bytes cross the bridge as base64 text (RFC 4648, standard alphabet, padded), in both
// directions. The page's bridge object turns an ArrayBuffer or typed array among a call's
// arguments into that text, and turns the texts that a reply marks as bytes back into a
// Uint8Array.

std::string encode_base64(std::span<const std::uint8_t> bytes);
// How many bytes the text decodes to, without decoding it; nothing when it is not base64.
std::optional<std::size_t> base64_decoded_size(std::string_view text);
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// A reply value that the page receives as a Uint8Array.
nlohmann::json bytes_value(std::vector<std::uint8_t> bytes);

}  // namespace tolmi::shell
