// Arbitrary bytes as a deep link: the payload of "deep-link://new-url" and a launch's argument.
// Properties: a refused payload gives an error text and never throws; the links of a payload
// that parses, written back as a JSON array of their addresses, parse to the same links, and
// each address is a fixed point of the URL parser; a launch's link is of one of the schemes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "plugins/deep_link.hpp"

namespace {

using tolmi::fuzz::check;
using tolmi::fuzz::check_error_told;
using tolmi::fuzz::no_throw;
namespace plugins = tolmi::plugins;
namespace url = tolmi::url;

void check_fixed_point(const url::Url& link) {
  const auto again = url::parse(link.href());
  check(again && again->href() == link.href() && *again == link,
        "a link's address does not parse back to it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto links = no_throw([&] { return plugins::parse_open_url_payload(input); },
                              "parse_open_url_payload threw");
  check_error_told(links, "a refused payload has no error text");
  if (links) {
    auto written = nlohmann::json::array();
    for (const auto& link : *links) {
      check_fixed_point(link);
      written.push_back(link.href());
    }
    const auto again = plugins::parse_open_url_payload(written.dump());
    check(again && *again == *links, "a payload written back parses to other links");
  }

  static const std::vector<std::string> schemes = {"tolmi", "tolmi-dev"};
  const std::vector<std::string> args = {"/usr/bin/tolmi", std::string(input)};
  if (const auto link = plugins::deep_link_from_arguments(args, schemes)) {
    check(link->scheme == "tolmi" || link->scheme == "tolmi-dev",
          "a launch's link is of another scheme");
    check_fixed_point(*link);
    const auto as_payload =
        plugins::parse_open_url_payload(nlohmann::json::array({link->href()}).dump());
    check(as_payload && as_payload->size() == 1 && as_payload->front() == *link,
          "a launch's link does not travel as a payload");
  }
  return 0;
}
