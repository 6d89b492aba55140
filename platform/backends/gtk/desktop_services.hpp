#pragma once

// The desktop services behind the GTK backend's hot-key and opener operations. Main thread
// only.

#include <functional>
#include <string_view>

#include "base/result.hpp"
#include "shell/backend.hpp"

namespace tolmi::shell::gtk {

// Grabs key on the X11 root window of the default display; on_state runs on the main thread
// for each press (auto-repeat yields one) and each release. An error when there is no X11
// display or the combination is taken.
Status grab_x11_hot_key(const HotKey& key, std::function<void(HotKeyState)> on_state);
Status release_x11_hot_key(const HotKey& key);

// Hands a URI, or a file-system path, to the desktop's default handler for it.
Status open_uri_with_default_handler(std::string_view text);

}  // namespace tolmi::shell::gtk
