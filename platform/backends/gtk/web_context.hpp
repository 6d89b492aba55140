#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backends/gtk/gobject_ptr.hpp"
#include "base/result.hpp"

namespace tolmi::shell {
class App;
}

namespace tolmi::shell::gtk {

// The engine context every window's web view shares: the web view's data (local storage,
// cookies, caches) kept per user under the application's folder in $XDG_DATA_HOME (cache in
// $XDG_CACHE_HOME), and the shell's "zirel" scheme serving the application's asset table.
// Every web process loads the navigation guard from `extension_folder` and reaches the
// program through `guard_name` with `guard_token`. The context must not outlive app.
struct WebProcessGuard {
  std::string extension_folder;
  std::string guard_name;
  std::string guard_token;
};
Result<GObjectPtr<WebKitWebContext>> make_web_context(App& app, std::string_view identifier,
                                                      const WebProcessGuard& guard);

// The folder holding the web processes' navigation guard: lib/tolmi beside the executable's
// bin folder, as installed and in the build tree; an error when the module is not there.
Result<std::string> web_extension_folder();

// Where the web view's data of `identifier` lives.
[[nodiscard]] std::string web_data_directory(std::string_view identifier);

// The asset the shell's scheme serves for a request address, or an error that fails that
// request alone: the host must be "localhost" and the path, percent-decoded, a key of the
// asset table.
struct ServedAsset {
  std::string path;
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
};
Result<ServedAsset> find_asset(const App& app, std::string_view request_uri);

}  // namespace tolmi::shell::gtk
