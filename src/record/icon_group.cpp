/*
 * Implements IconSystem over the embedded icon group. load_icon picks the group image that best
 * fits, decodes its PNG, scales it with a two-pass premultiplied filter, and stores colour and
 * mask bitmaps under a fresh handle. icon_info copies those bitmaps under new handles, and
 * read_bitmap_bgra returns them only through a live device context. Each delete or destroy call
 * erases one table entry. All handles come from one counter, so icons, bitmaps and device contexts
 * never share a value.
 */
#include "record/icon_group.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "record/png.hpp"

namespace tolmi::record {
namespace {

// The only module value handed out; the handle counter starts above it, so no other handle equals
// it.
constexpr std::uintptr_t the_module = 1;

using Pixels = Image;

std::size_t byte_count(std::uint32_t width, std::uint32_t height) {
  return static_cast<std::size_t>(width) * height * 4;
}

// The smallest image that covers the asked size, else the largest one.
const IconGroupImage* best_match(std::span<const IconGroupImage> group, std::uint32_t width,
                                 std::uint32_t height) {
  auto area = [](const IconGroupImage& image) {
    return static_cast<std::uint64_t>(image.width) * image.height;
  };
  const IconGroupImage* smallest_cover = nullptr;
  const IconGroupImage* largest = nullptr;
  for (const auto& image : group) {
    // Strict comparisons keep the first image in group order on ties. Example: images of 16, 32
    // and 48 pixels asked for 24 give 32, and asked for 64 give 48.
    if (largest == nullptr || area(image) > area(*largest)) {
      largest = &image;
    }
    if (image.width >= width && image.height >= height &&
        (smallest_cover == nullptr || area(image) < area(*smallest_cover))) {
      smallest_cover = &image;
    }
  }
  return smallest_cover != nullptr ? smallest_cover : largest;
}

struct Tap {
  std::uint32_t index;
  float weight;
};

// Per destination pixel, the source pixels it is made of: an area average when shrinking,
// bilinear when enlarging.
std::vector<std::vector<Tap>> axis_taps(std::uint32_t from, std::uint32_t to) {
  // On both paths the weights of one destination pixel sum to one, so the filter keeps overall
  // brightness.
  std::vector<std::vector<Tap>> taps(to);
  const double scale = static_cast<double>(from) / to;
  for (std::uint32_t i = 0; i < to; ++i) {
    if (to < from) {
      // Shrinking: destination pixel i covers the source span from i*scale to (i+1)*scale, and
      // each source pixel is weighted by its overlap divided by the span. Example: 64 to 32 gives
      // scale 2, so pixel 0 takes sources 0 and 1 at 0.5 each.
      const double lo = i * scale;
      const double hi = (i + 1) * scale;
      const auto first = static_cast<std::uint32_t>(std::floor(lo));
      const auto last = std::min(from, static_cast<std::uint32_t>(std::ceil(hi)));
      for (std::uint32_t j = first; j < last; ++j) {
        const double overlap = std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j));
        if (overlap > 0) {
          taps[i].push_back({j, static_cast<float>(overlap / scale)});
        }
      }
    } else {
      // Enlarging or equal size: the pixel centre is mapped back, clamped into the source and
      // split between the two nearest pixels. Example: 16 to 32 gives scale 0.5; pixel 1 maps to
      // 0.25, giving source 0 at 0.75 and source 1 at 0.25, while pixel 0 clamps to 0 and takes
      // one tap.
      const double x = std::clamp((i + 0.5) * scale - 0.5, 0.0, from - 1.0);
      const auto j0 = static_cast<std::uint32_t>(std::floor(x));
      const auto j1 = std::min(j0 + 1, from - 1);
      const auto f = static_cast<float>(x - j0);
      taps[i].push_back({j0, 1.0F - f});
      if (f > 0) {
        taps[i].push_back({j1, f});
      }
    }
  }
  return taps;
}

// Filters in premultiplied alpha, so fully transparent pixels lend no colour to their
// neighbours.
Pixels scale(const Pixels& source, std::uint32_t width, std::uint32_t height) {
  // Same size returns a copy without filtering.
  if (source.width == width && source.height == height) {
    return source;
  }
  const std::size_t sw = source.width;
  std::vector<float> premultiplied(source.rgba.size());
  for (std::size_t p = 0; p < source.rgba.size(); p += 4) {
    // Colour channels are multiplied by alpha/255 while alpha stays in 0..255, so multiplying by
    // 255 and dividing by the summed alpha later undoes it.
    const float alpha = source.rgba[p + 3] / 255.0F;
    for (std::size_t c = 0; c < 3; ++c) {
      premultiplied[p + c] = source.rgba[p + c] * alpha;
    }
    premultiplied[p + 3] = source.rgba[p + 3];
  }

  const auto x_taps = axis_taps(source.width, width);
  // The first pass scales rows horizontally into floats of width by source height; the second pass
  // scales those columns vertically.
  std::vector<float> rows(static_cast<std::size_t>(width) * source.height * 4, 0.0F);
  for (std::size_t y = 0; y < source.height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      float* out = &rows[(y * width + x) * 4];
      for (const Tap& tap : x_taps[x]) {
        const float* in = &premultiplied[(y * sw + tap.index) * 4];
        for (std::size_t c = 0; c < 4; ++c) {
          out[c] += in[c] * tap.weight;
        }
      }
    }
  }

  const auto y_taps = axis_taps(source.height, height);
  Pixels result{std::vector<std::uint8_t>(byte_count(width, height)), width, height};
  auto to_byte = [](float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
  };
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (const Tap& tap : y_taps[y]) {
        const float* in = &rows[(tap.index * static_cast<std::size_t>(width) + x) * 4];
        for (std::size_t c = 0; c < 4; ++c) {
          sum[c] += in[c] * tap.weight;
        }
      }
      std::uint8_t* out = &result.rgba[(y * width + x) * 4];
      const std::uint8_t alpha = to_byte(sum[3]);
      out[3] = alpha;
      for (std::size_t c = 0; c < 3; ++c) {
        // Where the filtered alpha rounds to 0 the colour is set to black, which also avoids
        // dividing by zero.
        out[c] = alpha == 0 ? 0 : to_byte(sum[c] * 255.0F / sum[3]);
      }
    }
  }
  return result;
}

Error no_such(const char* what) { return make_error(std::string("invalid ") + what + " handle"); }

}  // namespace

EmbeddedIconSystem::EmbeddedIconSystem(std::span<const IconGroupImage> group,
                                       std::int32_t icon_width, std::int32_t icon_height)
    : group_(group), icon_width_(icon_width), icon_height_(icon_height) {}

std::int32_t EmbeddedIconSystem::system_metric(SystemMetric metric) {
  return metric == SystemMetric::icon_width ? icon_width_ : icon_height_;
}

Result<ModuleHandle> EmbeddedIconSystem::module_handle() { return ModuleHandle{the_module}; }

Result<IconHandle> EmbeddedIconSystem::load_icon(ModuleHandle module, std::uint32_t resource,
                                                 std::uint32_t width, std::uint32_t height) {
  if (static_cast<std::uintptr_t>(module) != the_module) {
    return no_such("module");
  }
  if (resource != default_icon_resource || group_.empty()) {
    return make_error("icon resource " + std::to_string(resource) + " not found");
  }
  // Zero sizes are refused here because axis_taps divides by the destination size.
  if (width == 0 || height == 0) {
    return make_error("icon size must not be zero");
  }
  // best_match cannot return null here because group_ was checked to be non-empty.
  auto decoded = decode_png(best_match(group_, width, height)->png);
  if (!decoded) {
    return decoded.error();
  }
  Pixels pixels = scale(*decoded, width, height);

  // The mask starts all zero (black) and gets white colour bytes where the pixel is fully
  // transparent, and its alpha bytes stay zero. Swapping bytes 0 and 2 turns the decoded RGBA into
  // BGRA.
  Icon icon{{width, height, std::move(pixels.rgba)}, {width, height, {}}};
  icon.mask.bgra.resize(icon.color.bgra.size(), 0);
  for (std::size_t p = 0; p < icon.color.bgra.size(); p += 4) {
    std::swap(icon.color.bgra[p], icon.color.bgra[p + 2]);
    if (icon.color.bgra[p + 3] == 0) {
      std::fill_n(icon.mask.bgra.begin() + static_cast<std::ptrdiff_t>(p), 3, 0xFF);
    }
  }
  const auto handle = new_handle();
  icons_.emplace(handle, std::move(icon));
  return IconHandle{handle};
}

Result<IconInfo> EmbeddedIconSystem::icon_info(IconHandle icon) {
  const auto found = icons_.find(static_cast<std::uintptr_t>(icon));
  if (found == icons_.end()) {
    return no_such("icon");
  }
  // Each call makes new copies under new handles, so a caller that calls it twice owns four
  // bitmaps to delete.
  const auto color = new_handle();
  bitmaps_.emplace(color, found->second.color);
  const auto mask = new_handle();
  bitmaps_.emplace(mask, found->second.mask);
  return IconInfo{BitmapHandle{color}, BitmapHandle{mask}};
}

Result<DcHandle> EmbeddedIconSystem::create_compatible_dc() {
  const auto handle = new_handle();
  dcs_.insert(handle);
  return DcHandle{handle};
}

Result<std::vector<std::uint8_t>> EmbeddedIconSystem::read_bitmap_bgra(DcHandle dc,
                                                                       BitmapHandle bitmap,
                                                                       std::uint32_t width,
                                                                       std::uint32_t height) {
  // The device context is only checked to exist; it plays no other part in the read.
  if (dcs_.count(static_cast<std::uintptr_t>(dc)) == 0) {
    return no_such("device context");
  }
  const auto found = bitmaps_.find(static_cast<std::uintptr_t>(bitmap));
  if (found == bitmaps_.end()) {
    return no_such("bitmap");
  }
  // The asked size must equal the stored one exactly; no scaling happens on read.
  if (found->second.width != width || found->second.height != height) {
    return make_error("bitmap is " + std::to_string(found->second.width) + "x" +
                      std::to_string(found->second.height) + ", not " + std::to_string(width) +
                      "x" + std::to_string(height));
  }
  return found->second.bgra;
}

Status EmbeddedIconSystem::delete_dc(DcHandle dc) {
  // An erase count of zero means the handle was never issued or was already released; since values
  // are never reused, a second release of the same handle fails.
  if (dcs_.erase(static_cast<std::uintptr_t>(dc)) == 0) {
    return no_such("device context");
  }
  return {};
}

Status EmbeddedIconSystem::delete_object(BitmapHandle bitmap) {
  if (bitmaps_.erase(static_cast<std::uintptr_t>(bitmap)) == 0) {
    return no_such("bitmap");
  }
  return {};
}

Status EmbeddedIconSystem::destroy_icon(IconHandle icon) {
  if (icons_.erase(static_cast<std::uintptr_t>(icon)) == 0) {
    return no_such("icon");
  }
  return {};
}

}  // namespace tolmi::record
