#pragma once

// What the build-time generator (tools/generator) emits from config/, public/ and icons/.

#include <cstdint>
#include <span>

#include "record/asset_table.hpp"
#include "record/config.hpp"
#include "record/icon_group.hpp"
#include "record/window_definition.hpp"

namespace tolmi::record::generated {

// A new value on every call, assembled from compiled-in constants.
[[nodiscard]] Configuration configuration();

// The definition of the one window of the configuration, "main".
[[nodiscard]] WindowDefinition main_window();

// The descriptor over the compiled-in, Brotli-compressed front-end files.
[[nodiscard]] AssetTable asset_table() noexcept;

// The images of icons/icon.ico, in the order of the file's directory.
[[nodiscard]] std::span<const IconGroupImage> icon_group() noexcept;

// The 256 by 256 PNG of the icon group, embedded as the window icon.
[[nodiscard]] std::span<const std::uint8_t> window_icon_png() noexcept;

}  // namespace tolmi::record::generated
