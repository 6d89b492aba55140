#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolmi::plugins {

// The facts the "os" commands report.
[[nodiscard]] std::string os_arch();           // the processor the program was built for
[[nodiscard]] std::string os_exe_extension();  // "" on Linux
[[nodiscard]] std::string os_family();         // "unix"
[[nodiscard]] std::string os_type();           // "linux"
[[nodiscard]] std::string os_platform();       // "linux"
Result<std::string> os_version();              // the kernel release
Result<std::string> os_hostname();
// The first of LC_ALL, LC_MESSAGES and LANG that is set, as a language tag.
[[nodiscard]] std::optional<std::string> os_locale();

// "en_US.UTF-8" and "en_US@euro" to "en-US"; nothing for "", "C", "POSIX" or a value that is
// not a plain language and region.
[[nodiscard]] std::optional<std::string> locale_tag(std::string_view posix_locale);

}  // namespace tolmi::plugins
