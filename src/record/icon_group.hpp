#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace tolmi::record {

// One image of the icon group embedded in the executable: its pixel size and its PNG bytes.
struct IconGroupImage {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const std::uint8_t> png;
};

// The resource number of the executable's icon group.
inline constexpr std::uint32_t default_icon_resource = 32512;

enum class SystemMetric { icon_width, icon_height };

// Opaque handles; a handle's value means nothing outside the IconSystem that gave it.
enum class ModuleHandle : std::uintptr_t {};
enum class IconHandle : std::uintptr_t {};
enum class BitmapHandle : std::uintptr_t {};
enum class DcHandle : std::uintptr_t {};

struct IconInfo {
  std::optional<BitmapHandle> color;  // absent for a monochrome icon
  BitmapHandle mask;
};

// The icon and bitmap operations the default window icon is loaded through. Every handle it
// hands out belongs to the caller: icons go back through destroy_icon, the bitmaps of icon_info
// through delete_object, device contexts through delete_dc.
class IconSystem {
 public:
  virtual ~IconSystem() = default;

  // The system's icon width or height; zero when it has none.
  [[nodiscard]] virtual std::int32_t system_metric(SystemMetric metric) = 0;
  // The executable's own module.
  virtual Result<ModuleHandle> module_handle() = 0;
  // The image of icon group `resource` that best fits, scaled to exactly width by height.
  virtual Result<IconHandle> load_icon(ModuleHandle module, std::uint32_t resource,
                                       std::uint32_t width, std::uint32_t height) = 0;
  // New colour and mask bitmaps of the icon, owned by the caller.
  virtual Result<IconInfo> icon_info(IconHandle icon) = 0;
  virtual Result<DcHandle> create_compatible_dc() = 0;
  // The bitmap's pixels as 32-bit BGRA rows, top row first: width * height * 4 bytes.
  virtual Result<std::vector<std::uint8_t>> read_bitmap_bgra(DcHandle dc, BitmapHandle bitmap,
                                                             std::uint32_t width,
                                                             std::uint32_t height) = 0;
  virtual Status delete_dc(DcHandle dc) = 0;
  virtual Status delete_object(BitmapHandle bitmap) = 0;
  virtual Status destroy_icon(IconHandle icon) = 0;
};

// The IconSystem over the icon group the build embeds. Its one module holds the group as
// resource default_icon_resource. The colour bitmap keeps the PNG's alpha; the mask is black
// (0) where a pixel has any coverage and white where it is fully transparent, as in an icon
// file. Keeps its handles in plain tables: use one instance from one thread at a time.
class EmbeddedIconSystem final : public IconSystem {
 public:
  // The group must outlive the instance. The system icon size has no source on this platform
  // that could be asked off the main thread, so it is fixed here; tests choose their own.
  explicit EmbeddedIconSystem(std::span<const IconGroupImage> group, std::int32_t icon_width = 32,
                              std::int32_t icon_height = 32);

  [[nodiscard]] std::int32_t system_metric(SystemMetric metric) override;
  Result<ModuleHandle> module_handle() override;
  Result<IconHandle> load_icon(ModuleHandle module, std::uint32_t resource, std::uint32_t width,
                               std::uint32_t height) override;
  Result<IconInfo> icon_info(IconHandle icon) override;
  Result<DcHandle> create_compatible_dc() override;
  Result<std::vector<std::uint8_t>> read_bitmap_bgra(DcHandle dc, BitmapHandle bitmap,
                                                     std::uint32_t width,
                                                     std::uint32_t height) override;
  Status delete_dc(DcHandle dc) override;
  Status delete_object(BitmapHandle bitmap) override;
  Status destroy_icon(IconHandle icon) override;

 private:
  struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;
  };
  struct Icon {
    Bitmap color;
    Bitmap mask;
  };

  std::uintptr_t new_handle() { return next_handle_++; }

  std::span<const IconGroupImage> group_;
  std::int32_t icon_width_;
  std::int32_t icon_height_;
  // Values are never reused, so a released handle stays invalid.
  std::uintptr_t next_handle_ = 2;
  std::map<std::uintptr_t, Icon> icons_;
  std::map<std::uintptr_t, Bitmap> bitmaps_;
  std::set<std::uintptr_t> dcs_;
};

}  // namespace tolmi::record
