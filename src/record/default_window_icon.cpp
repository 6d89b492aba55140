/*
 * Loads the default window icon through an IconSystem. Handles are taken in the order module,
 * icon, bitmaps, device context, and each is wrapped in Owned so that every early return releases
 * it. The pixels are read back as BGRA and converted to RGBA. On success the handles are released
 * explicitly in reverse order, so a failed release can still fail the load.
 */
#include "record/default_window_icon.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tolmi::record {
namespace {

// Owns one handle of an IconSystem; release() reports the outcome, the destructor covers the
// early returns.
template <class Handle, Status (IconSystem::*release_handle)(Handle)>
class Owned {
 public:
  Owned(IconSystem& system, Handle handle) : system_(system), handle_(handle) {}
  // Releases only if release() has not already run; a release failure at this point is dropped.
  ~Owned() { static_cast<void>(release()); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  Status release() {
    if (!held_) {
      return {};
    }
    held_ = false;
    return (system_.*release_handle)(handle_);
  }

 private:
  IconSystem& system_;
  Handle handle_;
  bool held_ = true;
};

using OwnedIcon = Owned<IconHandle, &IconSystem::destroy_icon>;
using OwnedBitmap = Owned<BitmapHandle, &IconSystem::delete_object>;
using OwnedDc = Owned<DcHandle, &IconSystem::delete_dc>;

std::uint32_t icon_side(IconSystem& system, SystemMetric metric) {
  const std::int32_t side = system.system_metric(metric);
  // Zero or negative metrics fall back to 32, so the load never asks for a zero-sized icon.
  return side > 0 ? static_cast<std::uint32_t>(side) : 32;
}

}  // namespace

Result<Image> try_load_default_window_icon(IconSystem& system) {
  const std::uint32_t width = icon_side(system, SystemMetric::icon_width);
  const std::uint32_t height = icon_side(system, SystemMetric::icon_height);

  auto module = system.module_handle();
  if (!module) {
    return module.error();
  }
  auto icon_handle = system.load_icon(*module, default_icon_resource, width, height);
  if (!icon_handle) {
    return icon_handle.error();
  }
  OwnedIcon icon(system, *icon_handle);

  auto info = system.icon_info(*icon_handle);
  if (!info) {
    return info.error();
  }
  // The mask is owned before the monochrome check so that it is released on that error path too.
  OwnedBitmap mask_bitmap(system, info->mask);
  if (!info->color) {
    return make_error("monochrome icons are not supported");
  }
  OwnedBitmap color_bitmap(system, *info->color);

  auto dc_handle = system.create_compatible_dc();
  if (!dc_handle) {
    return dc_handle.error();
  }
  OwnedDc dc(system, *dc_handle);
  auto color = system.read_bitmap_bgra(*dc_handle, *info->color, width, height);
  if (!color) {
    return color.error();
  }
  auto mask = system.read_bitmap_bgra(*dc_handle, info->mask, width, height);
  if (!mask) {
    return mask.error();
  }
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  if (color->size() != size || mask->size() != size) {
    return make_error("bitmap has the wrong size");
  }

  std::vector<std::uint8_t> rgba = std::move(color).value();
  bool has_alpha = false;
  // Byte 3 of each pixel is alpha; any nonzero alpha means the colour bitmap carries its own
  // transparency.
  for (std::size_t p = 3; p < size; p += 4) {
    has_alpha = has_alpha || rgba[p] != 0;
  }
  if (!has_alpha) {
    // With no alpha at all, transparency comes from the mask: a pixel whose four mask bytes are
    // all zero becomes opaque, and every other pixel becomes fully transparent.
    for (std::size_t p = 0; p < size; p += 4) {
      const bool mask_is_zero = std::all_of(mask->begin() + static_cast<std::ptrdiff_t>(p),
                                            mask->begin() + static_cast<std::ptrdiff_t>(p + 4),
                                            [](std::uint8_t byte) { return byte == 0; });
      rgba[p + 3] = mask_is_zero ? 0xFF : 0x00;
    }
  }
  for (std::size_t p = 0; p < size; p += 4) {
    // Swapping bytes 0 and 2 turns BGRA into RGBA.
    std::swap(rgba[p], rgba[p + 2]);
  }

  // Every release runs even when an earlier one fails.
  const Status released[] = {dc.release(), color_bitmap.release(), mask_bitmap.release(),
                             icon.release()};
  for (const Status& status : released) {
    if (!status) {
      return status.error();
    }
  }
  return Image{std::move(rgba), width, height};
}

std::optional<Image> load_default_window_icon(IconSystem& system) {
  auto image = try_load_default_window_icon(system);
  if (!image) {
    return std::nullopt;
  }
  return std::move(image).value();
}

}  // namespace tolmi::record
