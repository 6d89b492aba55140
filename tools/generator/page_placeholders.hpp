#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app_config.hpp"
#include "base/result.hpp"

namespace tolmi::generator {

// Fills "${TOLMI_PRODUCT_DOMAIN}" in a front-end page (an asset key ending in ".html") with
// that variable. Only this one placeholder is touched: other "${...}" text in a page is a
// script's template literal. Other files pass unchanged.
//
// The value lands inside a script's string literal and an address, so it must be a host name
// (letters, digits, hyphens, dot-separated labels), optionally with ":port"; anything else is an
// error rather than text that could close the literal.
Result<std::vector<std::uint8_t>> fill_page_placeholders(std::string_view key,
                                                         std::vector<std::uint8_t> bytes,
                                                         const Variables& variables);

}  // namespace tolmi::generator
