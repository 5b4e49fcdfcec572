/*
 * Converts between a Picture, whose pixels are 0xRRGGBB values with the alpha kept apart, and the
 * packed bytes that libpng's simplified interface takes. Both directions use four bytes a pixel
 * with alpha and three without, and refuse sides of zero or above kMaxSide. A failed read leaves
 * the caller's picture as it was.
 */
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
  // Alpha counts only with exactly one value a pixel; otherwise the file is plain RGB.
  const bool withAlpha = picture.alpha.size() == picture.pixels.size();
  const size_t channels = withAlpha ? 4 : 3;
  std::vector<uint8_t> rgb(picture.pixels.size() * channels);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const uint32_t v = picture.pixels[i];
    // Red comes first in the file: 0xFF8000 becomes the bytes FF, 80, 00.
    rgb[i * channels] = static_cast<uint8_t>(v >> 16);
    rgb[i * channels + 1] = static_cast<uint8_t>(v >> 8);
    rgb[i * channels + 2] = static_cast<uint8_t>(v);
    if (withAlpha) rgb[i * channels + 3] = picture.alpha[i];
  }
  png_image image;
  // libpng requires the structure zeroed, with the version set, before its first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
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
  // Checked before the buffer is made: at most 16384 * 16384 * 4 bytes, 1 GiB, can be asked for.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    if (error) *error = "picture size out of range";
    png_image_free(&image);
    return false;
  }
  // Read before `format` is overwritten below. From then on it names the layout wanted, so libpng
  // also turns grey or palette files into 8-bit RGB.
  const bool withAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  const size_t channels = withAlpha ? 4 : 3;
  // RGBA as stored: an RGB read of it would composite the colours over a background.
  image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // The size follows from the format just set, so this cannot move above it.
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    if (error) *error = image.message;
    png_image_free(&image);
    return false;
  }
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.pixels.resize(static_cast<size_t>(image.width) * image.height);
  // Without alpha in the file this empties what an earlier picture left, as the length of `alpha`
  // is what WritePng goes by.
  picture.alpha.assign(withAlpha ? picture.pixels.size() : 0, 0);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const uint8_t* p = rgb.data() + i * channels;
    picture.pixels[i] = (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
    if (withAlpha) picture.alpha[i] = p[3];
  }
  return true;
}

}  // namespace qz::display
