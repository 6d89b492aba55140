#pragma once

#include "image/rgba_image.hpp"

namespace tolmi::record {

using Image = image::RgbaImage;

}  // namespace tolmi::record
