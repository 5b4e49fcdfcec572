#include "display/png.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace qz::display {
namespace {
// Larger pictures are refused, so a damaged header cannot ask for gigabytes.
constexpr png_uint_32 kMaxSide = 16384;
}  // namespace

bool WritePng(const std::string& path, const Picture& picture, std::string* error) {
  if (picture.width <= 0 || picture.height <= 0 || picture.width > static_cast<int>(kMaxSide) ||
      picture.height > static_cast<int>(kMaxSide) ||
      picture.pixels.size() != static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height)) {
    if (error) *error = "picture size out of range";
    return false;
  }
  std::vector<uint8_t> rgb(picture.pixels.size() * 3);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const uint32_t v = picture.pixels[i];
    rgb[i * 3] = static_cast<uint8_t>(v >> 16);
    rgb[i * 3 + 1] = static_cast<uint8_t>(v >> 8);
    rgb[i * 3 + 2] = static_cast<uint8_t>(v);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
    if (error) *error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

bool ReadPng(const std::string& path, Picture& picture, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    if (error) *error = image.message;
    return false;
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    if (error) *error = "picture size out of range";
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    if (error) *error = image.message;
    png_image_free(&image);
    return false;
  }
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = (static_cast<uint32_t>(rgb[i * 3]) << 16) | (rgb[i * 3 + 1] << 8) | rgb[i * 3 + 2];
  return true;
}

}  // namespace qz::display
