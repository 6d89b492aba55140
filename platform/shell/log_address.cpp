/*
 * Parses the address and rebuilds only its scheme, host and optional port; a URL without a host
 * keeps just its scheme and colon.
 */
#include "shell/log_address.hpp"

#include "url/url.hpp"

namespace tolmi::shell {

std::string address_for_log(std::string_view address) {
  const auto parsed = url::parse(address);
  if (!parsed) return "(not a URL)";
  if (!parsed->host || parsed->host->empty()) return parsed->scheme + ":";
  std::string text = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) text += ":" + std::to_string(*parsed->port);
  return text;
}

}  // namespace tolmi::shell
