/*
 * Substitutes one fixed placeholder in HTML assets with a checked host value.
 * fill_page_placeholders looks up the variable only when a page actually contains the placeholder,
 * validates it as host[:port] through is_host_and_port and is_host_name, then rebuilds the bytes
 * with every occurrence replaced.
 */
#include "page_placeholders.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace tolmi::generator {
namespace {

constexpr std::string_view kVariable = "TOLMI_PRODUCT_DOMAIN";
constexpr std::string_view kPlaceholder = "${TOLMI_PRODUCT_DOMAIN}";

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// DNS-style rules: the whole name is 1 to 253 characters and each dot-separated label 1 to 63
// ASCII letters, digits or hyphens, not starting or ending with a hyphen. Empty labels fail, so
// "a..b" and a trailing dot are rejected.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (std::size_t start = 0;;) {
    // find returns npos after the last dot; min clamps it to size so the final label runs to the
    // end.
    const std::size_t dot = std::min(host.find('.', start), host.size());
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), is_label_char)) {
      return false;
    }
    if (dot == host.size()) return true;
    start = dot + 1;
  }
}

// Splits at the first colon; the port must parse completely as a uint16_t, so "h:8080" passes
// while "h:", "h:+1", "h:70000" and "h:1:2" fail.
bool is_host_and_port(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return is_host_name(value);
  const std::string_view port = value.substr(colon + 1);
  std::uint16_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  return ec == std::errc{} && end == port.data() + port.size() &&
         is_host_name(value.substr(0, colon));
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

Result<std::vector<std::uint8_t>> fill_page_placeholders(std::string_view key,
                                                         std::vector<std::uint8_t> bytes,
                                                         const Variables& variables) {
  // Non-HTML assets come back untouched without consulting the variables, so a missing value
  // matters only for pages that use the placeholder.
  if (!ends_with(key, ".html")) return bytes;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t found = text.find(kPlaceholder);
  if (found == std::string_view::npos) return bytes;

  const auto value = variables.find(kVariable);
  if (value == variables.end()) {
    return make_error(std::string(key) + ": no value for placeholder " + std::string(kPlaceholder));
  }
  if (!is_host_and_port(value->second)) {
    return make_error(std::string(key) + ": " + std::string(kVariable) + " \"" + value->second +
                      "\" is not a host name");
  }

  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  // Copies the text before each match, then the value, and resumes searching after the
  // placeholder: "a${TOLMI_PRODUCT_DOMAIN}b" with value "x.org:8080" gives "ax.org:8080b".
  for (; found != std::string_view::npos; found = text.find(kPlaceholder, at)) {
    out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
               text.begin() + static_cast<std::ptrdiff_t>(found));
    out.insert(out.end(), value->second.begin(), value->second.end());
    at = found + kPlaceholder.size();
  }
  // The tail after the last placeholder, or the whole page if the loop ran once at its start.
  out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at), text.end());
  return out;
}

}  // namespace tolmi::generator
