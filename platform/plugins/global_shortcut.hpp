#pragma once

#include "base/result.hpp"
#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace tolmi::plugins {

// Called for every press and release of a registered hot key; presses arrive on the main
// thread, and the service holds no lock of its own while it calls.
using HotKeyHandler = shell::HotKeyCallback;

// Grabs key on the desktop and keeps handler for it. Call on the main thread: the grab is
// made before this returns. On error nothing is kept and the handler is never called.
Status register_hot_key(shell::App& app, const shell::HotKey& key, HotKeyHandler handler);

}  // namespace tolmi::plugins
