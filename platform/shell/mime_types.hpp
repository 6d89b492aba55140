#pragma once

#include <string_view>

namespace tolmi::shell {

// The MIME type an asset is served with, from its file name's extension (compared without
// regard to case); "application/octet-stream" when the extension is unknown or missing.
[[nodiscard]] std::string_view mime_type_for_path(std::string_view path);

}  // namespace tolmi::shell
