/*
 * Builds the load-error page by filling placeholders in a template with the failed address. The
 * address goes in once escaped as HTML text and once as a JSON string literal for use inside a
 * script. Each placeholder may occur any number of times.
 */
#include <nlohmann/json.hpp>

#include "backends/gtk/scripts.hpp"

namespace tolmi::shell::gtk {

std::string_view load_error_template();

namespace {

std::string html_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A JSON string is a script literal once nothing in it can end the script element.
std::string script_string(std::string_view text) {
  const auto json = nlohmann::json(std::string(text))
                        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string out;
  for (const char c : json) {
    if (c == '<') out += "\\u003c";
    else out += c;
  }
  return out;
}

// The search resumes after the inserted value, so a marker inside the value is never replaced
// again. For example, marker "{{a}}" with value "x{{a}}" is replaced once and the loop ends.
void replace_all(std::string& text, std::string_view marker, const std::string& value) {
  for (auto at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
}

}  // namespace

std::string load_error_page(std::string_view address) {
  std::string page(load_error_template());
  replace_all(page, "{{address-text}}", html_text(address));
  replace_all(page, "{{address-json}}", script_string(address));
  return page;
}

}  // namespace tolmi::shell::gtk
