#pragma once

#include <string>
#include <string_view>

namespace tolmi::shell {

// What the log keeps of an address: its scheme, host and port ("https://example.org",
// "mailto:"), never the path, query or fragment, which may hold what a user would not have
// written down. A text that does not parse as a URL gives "(not a URL)".
[[nodiscard]] std::string address_for_log(std::string_view address);

}  // namespace tolmi::shell
