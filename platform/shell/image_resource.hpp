#pragma once

#include <string_view>
#include <utility>

#include "image/rgba_image.hpp"
#include "shell/resources.hpp"

namespace tolmi::shell {

// An image that a page made through the image group; menus and tray icons take theirs from
// the same table.
class ImageResource final : public Resource {
 public:
  static constexpr std::string_view kind_name = "an image";

  explicit ImageResource(image::RgbaImage image) : image_(std::move(image)) {}

  [[nodiscard]] std::string_view kind() const override { return kind_name; }
  [[nodiscard]] std::uint64_t bytes() const override { return image_.rgba.size(); }
  [[nodiscard]] const image::RgbaImage& image() const { return image_; }

 private:
  image::RgbaImage image_;
};

}  // namespace tolmi::shell
