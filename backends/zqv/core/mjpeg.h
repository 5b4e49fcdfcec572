// Motion-JPEG frames of a camera, decoded by libavcodec into top-down RGB; pictures over 4096 pixels a
// side are refused before anything is allocated for them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/convert.h"

namespace zqv {

bool DecodeMjpeg(const uint8_t* data, size_t size, RgbImage& out);

}  // namespace zqv
