/*
 * Tests load_default_window_icon at three layers. Over EmbeddedIconSystem, which serves an icon
 * group of PNGs encoded here with libspng, the tests check which image is chosen and how it is
 * scaled to the reported system size. EmbeddedIconSystem is also tested alone, for its handles,
 * bitmaps and metrics. ScriptedIcons is an IconSystem double that fails one chosen operation and
 * counts every handle it hands out and every release of it. Pixels are built with fill and read
 * with pixel_at, which share one layout: four bytes per pixel, row after row.
 */
#include "record/default_window_icon.hpp"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/icon_group.hpp"
#include "record/image.hpp"

namespace tolmi::record {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One pixel's four channel bytes. bgra_fill reads the same fields in B, G, R, A order.
struct Rgba {
  std::uint8_t r, g, b, a;
};

// Repeats one pixel width*height times, four bytes each, so fill(2, 1, p) gives eight bytes.
Bytes fill(std::uint32_t width, std::uint32_t height, Rgba pixel) {
  Bytes bytes;
  for (std::uint32_t i = 0; i < width * height; ++i) {
    bytes.insert(bytes.end(), {pixel.r, pixel.g, pixel.b, pixel.a});
  }
  return bytes;
}

Bytes encode_png(std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
  // spng_ctx_free releases the context on every return path.
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                                spng_ctx_free);
  // Encoding to a buffer lets spng_get_png_buffer hand back the file bytes below instead of
  // writing to a stream.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  // Eight bits per channel with alpha matches fill's layout, so rgba.size() must equal
  // width*height*4.
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value. A
  // failure is recorded and the caller's test goes on with whatever bytes come back.
  EXPECT_EQ(
      spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
      0);
  std::size_t size = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &size, &error);
  EXPECT_EQ(error, 0);
  const auto* begin = static_cast<const std::uint8_t*>(buffer);
  Bytes png(begin, begin + size);
  std::free(buffer);  // NOLINT: the encoder's buffer comes from malloc
  return png;
}

// An icon group whose PNG bytes live as long as the fixture.
class IconGroup {
 public:
  void add(std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
    add_png(width, height, encode_png(width, height, rgba));
  }
  void add_png(std::uint32_t width, std::uint32_t height, Bytes png) {
    // A deque keeps already stored bytes at their address when later ones are appended, which the
    // entries in images_ rely on.
    const Bytes& stored = pngs_.emplace_back(std::move(png));
    images_.push_back({width, height, stored});
  }
  [[nodiscard]] std::span<const IconGroupImage> images() const { return images_; }

 private:
  std::deque<Bytes> pngs_;
  std::vector<IconGroupImage> images_;
};

// A colour of its own for each image size, so a result tells which image it came from.
Rgba color_of(std::uint32_t size) {
  // Example: 16 gives (16, 8, 0x5A, 0xFF) and 256 gives (0, 128, 0x5A, 0xFF). Each size in
  // sized_group gets a different red and green.
  return {static_cast<std::uint8_t>(size & 0xFF), static_cast<std::uint8_t>(size >> 1), 0x5A, 0xFF};
}

// Five square images from 16 to 256, each filled with its own size's colour.
IconGroup sized_group() {
  IconGroup group;
  for (const std::uint32_t size : {16U, 24U, 32U, 48U, 256U}) {
    group.add(size, size, fill(size, size, color_of(size)));
  }
  return group;
}

Rgba pixel_at(const Image& image, std::uint32_t x, std::uint32_t y) {
  // The byte offset of pixel (x, y) is computed in size_t so y * width cannot wrap in 32 bits.
  const std::size_t p = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.rgba[p], image.rgba[p + 1], image.rgba[p + 2], image.rgba[p + 3]};
}

// Turns a pixel into text so a failed EXPECT_EQ shows all four channels.
std::string text(Rgba pixel) {
  return "(" + std::to_string(pixel.r) + "," + std::to_string(pixel.g) + "," +
         std::to_string(pixel.b) + "," + std::to_string(pixel.a) + ")";
}

// --- the loader over the embedded icon group ---

struct SizeCase {
  const char* name;
  std::int32_t reported_width;
  std::int32_t reported_height;
  std::uint32_t width;
  std::uint32_t height;
  // The side of the image in sized_group whose colour the result must carry.
  std::uint32_t source;
};

class SizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeTest, LoadsAtTheReportedSizeFromTheBestImage) {
  const SizeCase& c = GetParam();
  const IconGroup group = sized_group();
  EmbeddedIconSystem system(group.images(), c.reported_width, c.reported_height);

  const auto image = load_default_window_icon(system);

  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, c.width);
  EXPECT_EQ(image->height, c.height);
  // Comparing the whole buffer to a fill of the source's colour checks both the size and which
  // image was scaled.
  EXPECT_EQ(image->rgba, fill(c.width, c.height, color_of(c.source)));
}

// The cases expect each non-positive dimension to become 32 on its own. The smallest image at
// least as large as both dimensions is picked, or the largest when none is. So 20 picks 24, 10
// picks 16, 300 enlarges 256, and 0 by 40 asks for 32 by 40, which only 48 covers.
INSTANTIATE_TEST_SUITE_P(DefaultWindowIcon, SizeTest,
                         testing::Values(SizeCase{"zero", 0, 0, 32, 32, 32},
                                         SizeCase{"negative", -1, -32, 32, 32, 32},
                                         SizeCase{"exact32", 32, 32, 32, 32, 32},
                                         SizeCase{"exact48", 48, 48, 48, 48, 48},
                                         SizeCase{"shrunk20", 20, 20, 20, 20, 24},
                                         SizeCase{"shrunk10", 10, 10, 10, 10, 16},
                                         SizeCase{"enlarged300", 300, 300, 300, 300, 256},
                                         SizeCase{"zero_by_40", 0, 40, 32, 40, 48}),
                         [](const testing::TestParamInfo<SizeCase>& param_info) {
                           // Names each instance after its case so a failure shows which size went
                           // wrong.
                           return std::string(param_info.param.name);
                         });

// Left half opaque red, right half fully transparent green.
IconGroup half_red_group() {
  Bytes rgba;
  for (std::uint32_t y = 0; y < 24; ++y) {
    for (std::uint32_t x = 0; x < 24; ++x) {
      // Column 12 is the first transparent one, so the edge sits exactly halfway across.
      const Rgba pixel = x < 12 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 0};
      rgba.insert(rgba.end(), {pixel.r, pixel.g, pixel.b, pixel.a});
    }
  }
  IconGroup group;
  group.add(24, 24, rgba);
  return group;
}

TEST(DefaultWindowIcon, ShrinkingKeepsAnEdgeThatFallsOnPixelBoundaries) {
  const IconGroup group = half_red_group();
  // Scaling 24 to 20 gives 1.2 source columns per output column, so output column 10 starts at
  // source 12.0, right on the edge. Columns 0 to 9 must be pure opaque red and the rest fully
  // transparent.
  EmbeddedIconSystem system(group.images(), 20, 20);

  const auto image = load_default_window_icon(system);

  ASSERT_TRUE(image.has_value());
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      const Rgba pixel = pixel_at(*image, x, y);
      if (x < 10) {
        EXPECT_EQ(text(pixel), text({255, 0, 0, 255})) << x << "," << y;
      } else {
        // Only alpha is checked on the transparent side, so its colour bytes are left
        // unconstrained.
        EXPECT_EQ(pixel.a, 0) << x << "," << y;
      }
    }
  }
}

TEST(DefaultWindowIcon, ShrinkingAveragesCoverageWithoutBleedingTransparentColour) {
  const IconGroup group = half_red_group();
  // Scaling 24 to 5 gives 4.8 source columns per output column. Column 1 spans 4.8 to 9.6, all
  // red; column 3 spans 14.4 to 19.2, all transparent.
  EmbeddedIconSystem system(group.images(), 5, 5);

  const auto image = load_default_window_icon(system);

  ASSERT_TRUE(image.has_value());
  // Column 2 covers source columns 9.6 to 14.4: half red, half transparent.
  EXPECT_EQ(text(pixel_at(*image, 1, 2)), text({255, 0, 0, 255}));
  // Half the coverage gives alpha 127.5, expected as 128. The colour must stay pure red, so the
  // transparent green may not tint it.
  EXPECT_EQ(text(pixel_at(*image, 2, 2)), text({255, 0, 0, 128}));
  EXPECT_EQ(pixel_at(*image, 3, 2).a, 0);
}

TEST(DefaultWindowIcon, EnlargingInterpolatesBilinearly) {
  IconGroup group;
  // Both rows read black then white, so every output row is expected to be the same.
  group.add(2, 2, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255});
  EmbeddedIconSystem system(group.images(), 4, 4);

  const auto image = load_default_window_icon(system);

  ASSERT_TRUE(image.has_value());
  // These fit sampling at pixel centres. Output column 1 maps to source 0.25, and 0.25*255 = 63.75
  // rounds to 64. Column 2 maps to 0.75, giving 191. Columns 0 and 3 fall outside the source and
  // take the edge values 0 and 255.
  const std::uint8_t expected[] = {0, 64, 191, 255};
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const std::uint8_t v = expected[x];
      EXPECT_EQ(text(pixel_at(*image, x, y)), text({v, v, v, 255})) << x << "," << y;
    }
  }
}

TEST(DefaultWindowIcon, MissingOrUnreadableGroupGivesNothing) {
  const IconGroup valid = sized_group();
  // A copy, because the broken variants below cut or flip its bytes.
  const Bytes png = Bytes(valid.images()[0].png.begin(), valid.images()[0].png.end());
  // Half the file, so the data ends partway through.
  Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  Bytes bad_crc = png;
  bad_crc[29] ^= 0x01;  // inside the IHDR checksum

  // A group with no images at all.
  EmbeddedIconSystem empty(std::span<const IconGroupImage>{});
  EXPECT_FALSE(load_default_window_icon(empty).has_value());
  // Each broken blob stands alone in its group, so no valid image can be chosen in its place.
  for (const Bytes& broken : {Bytes{}, Bytes{1, 2, 3}, truncated, bad_crc}) {
    IconGroup group;
    group.add_png(32, 32, broken);
    EmbeddedIconSystem system(group.images());
    EXPECT_FALSE(load_default_window_icon(system).has_value());
  }
}

TEST(DefaultWindowIcon, RefusesAPngBeyondTheSizeLimit) {
  IconGroup group;
  // A single row keeps the buffer at 4097 * 4 = 16388 bytes, so only the width is large.
  group.add(4097, 1, fill(4097, 1, {1, 2, 3, 255}));
  EmbeddedIconSystem system(group.images());
  EXPECT_FALSE(load_default_window_icon(system).has_value());
}

// --- the embedded icon layer on its own ---

class EmbeddedIconSystemTest : public testing::Test {
 protected:
  // One opaque and one fully transparent pixel.
  static IconGroup two_pixels() {
    IconGroup group;
    // RGBA bytes. The second pixel's alpha of 0 makes it fully transparent.
    group.add(2, 1, {10, 20, 30, 255, 40, 50, 60, 0});
    return group;
  }

  IconHandle load() {
    // Asks for the default resource at the group's own size, 2 by 1.
    auto icon = system_.load_icon(*system_.module_handle(), default_icon_resource, 2, 1);
    EXPECT_TRUE(icon.has_value());
    // Falls back to a default handle so the test body still runs after the EXPECT failure.
    return icon ? *icon : IconHandle{};
  }

  IconGroup group_ = two_pixels();
  // Built from group_, which is declared first and so already holds its images.
  EmbeddedIconSystem system_{group_.images()};
};

TEST_F(EmbeddedIconSystemTest, ColourIsBgraWithAlphaAndMaskIsBlackWhereCovered) {
  const IconHandle icon = load();
  auto info = system_.icon_info(icon);
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(info->color.has_value());
  auto dc = system_.create_compatible_dc();
  ASSERT_TRUE(dc.has_value());

  auto color = system_.read_bitmap_bgra(*dc, *info->color, 2, 1);
  auto mask = system_.read_bitmap_bgra(*dc, info->mask, 2, 1);

  ASSERT_TRUE(color.has_value());
  ASSERT_TRUE(mask.has_value());
  // Red and blue change places: RGBA {10, 20, 30, 255} reads back as {30, 20, 10, 255}, with alpha
  // kept.
  EXPECT_EQ(*color, (Bytes{30, 20, 10, 255, 60, 50, 40, 0}));
  // The mask is black (0) where the pixel is opaque and white (0xFF) where it is transparent, with
  // a zero fourth byte in both cases.
  EXPECT_EQ(*mask, (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}));
}

TEST_F(EmbeddedIconSystemTest, ReportsItsConfiguredIconSize) {
  EmbeddedIconSystem fixed(group_.images());
  // Without given sizes, the system reports 32 by 32.
  EXPECT_EQ(fixed.system_metric(SystemMetric::icon_width), 32);
  EXPECT_EQ(fixed.system_metric(SystemMetric::icon_height), 32);
  EmbeddedIconSystem custom(group_.images(), 48, 20);
  EXPECT_EQ(custom.system_metric(SystemMetric::icon_width), 48);
  EXPECT_EQ(custom.system_metric(SystemMetric::icon_height), 20);
}

TEST_F(EmbeddedIconSystemTest, RefusesUnknownResourceModuleAndZeroSize) {
  const ModuleHandle module = *system_.module_handle();
  // Resource 1 is not default_icon_resource, 999 is not the system's module, and a zero width is
  // refused.
  EXPECT_FALSE(system_.load_icon(module, 1, 2, 1).has_value());
  EXPECT_FALSE(system_.load_icon(ModuleHandle{999}, default_icon_resource, 2, 1).has_value());
  EXPECT_FALSE(system_.load_icon(module, default_icon_resource, 0, 1).has_value());
}

TEST_F(EmbeddedIconSystemTest, HandlesAreCheckedAndReleasedOnce) {
  const IconHandle icon = load();
  auto info = system_.icon_info(icon);
  ASSERT_TRUE(info.has_value());
  auto dc = system_.create_compatible_dc();
  ASSERT_TRUE(dc.has_value());

  // A size other than the bitmap's own 2 by 1 is refused, and so is a handle never handed out.
  EXPECT_FALSE(system_.read_bitmap_bgra(*dc, info->mask, 1, 1).has_value());
  EXPECT_FALSE(system_.read_bitmap_bgra(*dc, BitmapHandle{999}, 2, 1).has_value());
  // The bitmaps are the caller's copies and outlive the icon.
  EXPECT_TRUE(system_.destroy_icon(icon).ok());
  EXPECT_TRUE(system_.read_bitmap_bgra(*dc, info->mask, 2, 1).has_value());
  // A second destroy of the same icon fails, and the destroyed icon yields no info.
  EXPECT_FALSE(system_.destroy_icon(icon).ok());
  EXPECT_FALSE(system_.icon_info(icon).has_value());

  EXPECT_TRUE(system_.delete_object(info->mask).ok());
  // Deleting a bitmap a second time fails, and a deleted bitmap can no longer be read.
  EXPECT_FALSE(system_.delete_object(info->mask).ok());
  EXPECT_FALSE(system_.read_bitmap_bgra(*dc, info->mask, 2, 1).has_value());
  EXPECT_TRUE(system_.delete_object(*info->color).ok());

  EXPECT_TRUE(system_.delete_dc(*dc).ok());
  EXPECT_FALSE(system_.delete_dc(*dc).ok());
  EXPECT_FALSE(system_.read_bitmap_bgra(*dc, info->mask, 2, 1).has_value());
}

// --- the loader's algorithm over scripted operations ---

enum class Op {
  module_handle,
  load_icon,
  icon_info,
  create_dc,
  read_color,
  read_mask,
  delete_dc,
  delete_object,
  destroy_icon,
};

// Gives each Op a readable name for the FailingOpTest instance names. The return after the switch
// covers values outside the enumerators.
std::string op_name(Op op) {
  switch (op) {
    case Op::module_handle:
      return "module_handle";
    case Op::load_icon:
      return "load_icon";
    case Op::icon_info:
      return "icon_info";
    case Op::create_dc:
      return "create_dc";
    case Op::read_color:
      return "read_color";
    case Op::read_mask:
      return "read_mask";
    case Op::delete_dc:
      return "delete_dc";
    case Op::delete_object:
      return "delete_object";
    case Op::destroy_icon:
      return "destroy_icon";
  }
  return "unknown";
}

// Reuses fill, reading the Rgba fields as B, G, R, A: {1, 2, 3, 255} means blue 1, green 2, red 3.
Bytes bgra_fill(std::uint32_t width, std::uint32_t height, Rgba bgra) {
  return fill(width, height, bgra);
}

// Hands out fixed bitmaps, fails the operation it is told to, and keeps count of every handle
// it gives out and every release of it.
class ScriptedIcons final : public IconSystem {
 public:
  // The sizes system_metric reports. 2 by 2 matches the default bitmaps below.
  std::int32_t reported_width = 2;
  std::int32_t reported_height = 2;
  // nullopt makes icon_info hand out no colour bitmap, the monochrome case.
  std::optional<Bytes> color = bgra_fill(2, 2, {1, 2, 3, 255});
  Bytes mask = bgra_fill(2, 2, {0, 0, 0, 0});
  // The one operation that returns an error. Release operations still count the release before
  // failing.
  std::optional<Op> failing;

  // The last arguments given to load_icon, checked by AskedSizeTest.
  std::uint32_t asked_resource = 0;
  std::uint32_t asked_width = 0;
  std::uint32_t asked_height = 0;
  // A handle used that was never handed out, already released, or of another kind.
  bool misused = false;

  [[nodiscard]] std::size_t acquired() const { return handles_.size(); }
  // True when every handle handed out was released exactly once. It is also true when no handle
  // was acquired, which covers failures before anything was loaded.
  [[nodiscard]] bool each_released_once() const {
    for (const auto& [handle, entry] : handles_) {
      if (entry.releases != 1) {
        return false;
      }
    }
    return true;
  }

  std::int32_t system_metric(SystemMetric metric) override {
    return metric == SystemMetric::icon_width ? reported_width : reported_height;
  }
  Result<ModuleHandle> module_handle() override {
    if (failing == Op::module_handle) return make_error("no module");
    return ModuleHandle{module_};
  }
  Result<IconHandle> load_icon(ModuleHandle module, std::uint32_t resource, std::uint32_t width,
                               std::uint32_t height) override {
    asked_resource = resource;
    asked_width = width;
    asked_height = height;
    // Any module other than the one module_handle returns counts as misuse.
    misused = misused || static_cast<std::uintptr_t>(module) != module_;
    if (failing == Op::load_icon) return make_error("no icon");
    return IconHandle{acquire(Kind::icon)};
  }
  Result<IconInfo> icon_info(IconHandle icon) override {
    use(static_cast<std::uintptr_t>(icon), Kind::icon);
    if (failing == Op::icon_info) return make_error("no info");
    // The mask is acquired before the colour, so on success the four handles are icon, mask,
    // colour and device context.
    IconInfo info{std::nullopt, BitmapHandle{acquire(Kind::bitmap)}};
    mask_ = static_cast<std::uintptr_t>(info.mask);
    if (color) {
      color_ = acquire(Kind::bitmap);
      info.color = BitmapHandle{color_};
    }
    return info;
  }
  Result<DcHandle> create_compatible_dc() override {
    if (failing == Op::create_dc) return make_error("no dc");
    return DcHandle{acquire(Kind::dc)};
  }
  Result<Bytes> read_bitmap_bgra(DcHandle dc, BitmapHandle bitmap, std::uint32_t,
                                 std::uint32_t) override {
    // Both handles must be live and of the right kind. The width and height are ignored.
    use(static_cast<std::uintptr_t>(dc), Kind::dc);
    const auto handle = static_cast<std::uintptr_t>(bitmap);
    use(handle, Kind::bitmap);
    // The colour handle returns the colour bytes; any other bitmap gets the mask bytes.
    if (handle == color_) {
      if (failing == Op::read_color) return make_error("unreadable colour");
      return *color;
    }
    if (failing == Op::read_mask) return make_error("unreadable mask");
    return mask;
  }
  Status delete_dc(DcHandle dc) override { return release(dc, Kind::dc, Op::delete_dc); }
  Status delete_object(BitmapHandle bitmap) override {
    return release(bitmap, Kind::bitmap, Op::delete_object);
  }
  Status destroy_icon(IconHandle icon) override {
    return release(icon, Kind::icon, Op::destroy_icon);
  }

 private:
  enum class Kind { icon, bitmap, dc };
  struct Entry {
    Kind kind;
    int releases = 0;
  };

  // Handles count up from 100 and are never reused, so a second load on the same object gets fresh
  // handles.
  std::uintptr_t acquire(Kind kind) {
    handles_.emplace(next_, Entry{kind});
    return next_++;
  }
  void use(std::uintptr_t handle, Kind kind) {
    const auto found = handles_.find(handle);
    // A handle already released counts as misuse, which is how a double release or a use after
    // release is caught.
    misused = misused || found == handles_.end() || found->second.kind != kind ||
              found->second.releases != 0;
  }
  template <class Handle>
  Status release(Handle handle, Kind kind, Op op) {
    const auto value = static_cast<std::uintptr_t>(handle);
    // use runs before the count goes up, so the first release passes the check and a second one
    // sets misused.
    use(value, kind);
    if (const auto found = handles_.find(value); found != handles_.end()) {
      // The release is counted even when the operation is told to fail, so each_released_once
      // still holds after a failing delete or destroy.
      ++found->second.releases;
    }
    if (failing == op) return make_error("cannot release");
    return {};
  }

  // The fixed module value that load_icon checks against.
  static constexpr std::uintptr_t module_ = 7;
  std::uintptr_t next_ = 100;
  std::uintptr_t color_ = 0;
  std::uintptr_t mask_ = 0;
  std::map<std::uintptr_t, Entry> handles_;
};

TEST(DefaultWindowIconAlgorithm, SuccessReleasesEveryHandleOnce) {
  ScriptedIcons system;
  const auto image = load_default_window_icon(system);
  ASSERT_TRUE(image.has_value());
  // Icon, mask, colour and device context.
  EXPECT_EQ(system.acquired(), 4U);
  EXPECT_TRUE(system.each_released_once());
  EXPECT_FALSE(system.misused);
}

class FailingOpTest : public testing::TestWithParam<Op> {};

TEST_P(FailingOpTest, GivesNothingAndReleasesEverythingAcquired) {
  ScriptedIcons system;
  system.failing = GetParam();

  const auto image = load_default_window_icon(system);

  // Whatever fails, the result is empty, and the checks below require that no handle leaks or is
  // released twice. This holds even when only a release operation fails.
  EXPECT_FALSE(image.has_value());
  EXPECT_TRUE(system.each_released_once());
  EXPECT_FALSE(system.misused);
}

INSTANTIATE_TEST_SUITE_P(DefaultWindowIconAlgorithm, FailingOpTest,
                         testing::Values(Op::module_handle, Op::load_icon, Op::icon_info,
                                         Op::create_dc, Op::read_color, Op::read_mask,
                                         Op::delete_dc, Op::delete_object, Op::destroy_icon),
                         [](const testing::TestParamInfo<Op>& param_info) {
                           return op_name(param_info.param);
                         });

TEST(DefaultWindowIconAlgorithm, MissingResourceAcquiresNothing) {
  ScriptedIcons system;
  system.failing = Op::load_icon;
  EXPECT_FALSE(load_default_window_icon(system).has_value());
  // Nothing is acquired before load_icon, and a failed load_icon hands out no handle.
  EXPECT_EQ(system.acquired(), 0U);
}

TEST(DefaultWindowIconAlgorithm, MonochromeIconIsRefusedAndReleased) {
  ScriptedIcons system;
  system.color.reset();

  // try_load_default_window_icon exposes the error that load_default_window_icon turns into an
  // empty result.
  const auto image = try_load_default_window_icon(system);

  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error().message, "monochrome icons are not supported");
  // The second load on the same object gets new handles, so each_released_once covers both runs.
  EXPECT_FALSE(load_default_window_icon(system).has_value());
  EXPECT_TRUE(system.each_released_once());
  EXPECT_FALSE(system.misused);
}

TEST(DefaultWindowIconAlgorithm, BitmapOfTheWrongSizeGivesNothing) {
  ScriptedIcons system;
  // Eight bytes where a 2 by 2 read needs sixteen.
  system.mask = bgra_fill(2, 1, {0, 0, 0, 0});
  EXPECT_FALSE(load_default_window_icon(system).has_value());
  EXPECT_TRUE(system.each_released_once());
}

struct AskedSize {
  const char* name;
  std::int32_t reported_width;
  std::int32_t reported_height;
  std::uint32_t width;
  std::uint32_t height;
};

class AskedSizeTest : public testing::TestWithParam<AskedSize> {};

TEST_P(AskedSizeTest, AsksForResource32512AtTheSystemSizeOr32) {
  const AskedSize& c = GetParam();
  ScriptedIcons system;
  system.reported_width = c.reported_width;
  system.reported_height = c.reported_height;
  // The bitmaps follow the asked size, so the load can succeed and the result's size can be
  // checked.
  system.color = bgra_fill(c.width, c.height, {1, 2, 3, 255});
  system.mask = bgra_fill(c.width, c.height, {0, 0, 0, 0});

  const auto image = load_default_window_icon(system);

  EXPECT_EQ(system.asked_resource, 32512U);
  EXPECT_EQ(system.asked_width, c.width);
  EXPECT_EQ(system.asked_height, c.height);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, c.width);
  EXPECT_EQ(image->height, c.height);
  EXPECT_EQ(image->rgba.size(), std::size_t{c.width} * c.height * 4);
}

// Each axis falls back to 32 on its own: 0 by 16 asks for 32 by 16, and 24 by 0 asks for 24 by 32.
INSTANTIATE_TEST_SUITE_P(DefaultWindowIconAlgorithm, AskedSizeTest,
                         testing::Values(AskedSize{"zero", 0, 0, 32, 32},
                                         AskedSize{"negative", -4, -1, 32, 32},
                                         AskedSize{"zero_width", 0, 16, 32, 16},
                                         AskedSize{"reported48", 48, 48, 48, 48},
                                         AskedSize{"zero_height", 24, 0, 24, 32}),
                         [](const testing::TestParamInfo<AskedSize>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(DefaultWindowIconAlgorithm, ExchangesBlueAndRed) {
  ScriptedIcons system;
  // Four BGRA pixels. The last has alpha 255, so the colour alpha is used and the mask is not.
  system.color = Bytes{1, 2, 3, 4, 10, 20, 30, 40, 0, 0, 0, 0, 255, 0, 128, 255};

  const auto image = load_default_window_icon(system);

  ASSERT_TRUE(image.has_value());
  // Bytes 0 and 2 change places in each pixel: {255, 0, 128, 255} becomes {128, 0, 255, 255}.
  EXPECT_EQ(image->rgba, (Bytes{3, 2, 1, 4, 30, 20, 10, 40, 0, 0, 0, 0, 128, 0, 255, 255}));
}

TEST(DefaultWindowIconAlgorithm, AlphaComesFromTheMaskWhenNoPixelHasAlpha) {
  ScriptedIcons system;
  system.color = Bytes{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  // Mask black means opaque and white means transparent, as EmbeddedIconSystemTest shows.
  system.mask = Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};

  const auto image = load_default_window_icon(system);

  ASSERT_TRUE(image.has_value());
  // With every colour alpha at 0, alpha comes out 255 where the mask is 0 and 0 where it is 0xFF.
  EXPECT_EQ(image->rgba, (Bytes{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 255, 12, 11, 10, 0}));
}

TEST(DefaultWindowIconAlgorithm, AlphaIsKeptWhenAnyPixelHasIt) {
  ScriptedIcons system;
  // Only the second pixel has alpha 1, and that is enough for the alpha channel to be used as
  // read.
  system.color = Bytes{1, 2, 3, 0, 4, 5, 6, 1, 7, 8, 9, 0, 10, 11, 12, 0};
  system.mask = Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};

  const auto image = load_default_window_icon(system);

  ASSERT_TRUE(image.has_value());
  // The mask is ignored: alpha stays 0, 1, 0, 0 even where the mask is black.
  EXPECT_EQ(image->rgba, (Bytes{3, 2, 1, 0, 6, 5, 4, 1, 9, 8, 7, 0, 12, 11, 10, 0}));
}

TEST(DefaultWindowIconAlgorithm, FailureWritesNothing) {
  ScriptedIcons system;
  system.failing = Op::read_color;
  // Captures both streams so any text printed while the load fails would show up in the checks
  // below.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto image = load_default_window_icon(system);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(image.has_value());
}

}  // namespace
}  // namespace tolmi::record
