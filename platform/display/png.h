// PNG files of pictures (libpng).
#pragma once

#include <string>

#include "display/surfaces.h"

namespace qz::display {

// Writes the picture as an 8-bit RGB PNG, RGBA when it has an alpha value a pixel; false with a reason in
// `error` when it cannot.
bool WritePng(const std::string& path, const Picture& picture, std::string* error = nullptr);
// Reads an RGB or RGBA PNG; the alpha values land in `picture.alpha` when the file has them (the colours
// as stored, not composited); false with a reason when it is not one.
bool ReadPng(const std::string& path, Picture& picture, std::string* error = nullptr);

}  // namespace qz::display
