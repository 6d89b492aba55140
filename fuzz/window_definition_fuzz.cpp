// Arbitrary bytes as a window definition's JSON text. Properties: a refused text gives an error
// text and never throws; what the text reader takes, the object reader takes from the parsed
// value too, with the same result; the value written back as JSON text reads to an equal
// definition; a URL setting holds an address that is a fixed point of the URL parser; and the
// generated C++ is empty exactly for the default definition.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "record/json_text.hpp"
#include "record/window_definition.hpp"
#include "url/url.hpp"

namespace {

using tolmi::fuzz::check;
using tolmi::fuzz::check_error_told;
using tolmi::fuzz::no_throw;
namespace record = tolmi::record;

void check_address(const record::WebUrl& address) {
  const auto parsed = tolmi::url::parse(address.href);
  check(parsed && parsed->href() == address.href, "a URL setting is not a parser's address");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto definition = no_throw([&] { return record::read_window_definition_text(input); },
                                   "read_window_definition_text threw");
  check_error_told(definition, "a refused definition has no error text");

  const auto value = record::parse_json_text(input);
  if (value) {
    const auto from_object = no_throw([&] { return record::read_window_definition(*value); },
                                      "read_window_definition threw");
    check(from_object.has_value() == definition.has_value(),
          "the text and object readers disagree");
    if (from_object) check(*from_object == *definition, "the text and object readers differ");
  } else {
    check(!definition, "a definition is read from a text that is not JSON");
  }
  if (!definition) return 0;

  const auto again = record::read_window_definition_text(value->dump());
  check(again && *again == *definition, "a definition written back reads differently");

  if (const auto* address = std::get_if<record::WebUrl>(&definition->url)) check_address(*address);
  if (definition->proxy_url) check_address(*definition->proxy_url);

  const auto cpp = record::window_definition_to_cpp(*definition, "window");
  check(cpp.empty() == (*definition == record::WindowDefinition{}),
        "the generated C++ is empty for a changed definition, or not for the default");
  return 0;
}
