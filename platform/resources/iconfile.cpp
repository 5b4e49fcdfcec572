/*
 * Parses an icon or cursor directory into image records and chooses one by size. ParseIconFile
 * refuses the whole file if a single entry is empty or points outside it, so the offsets it
 * returns can be used directly on the same bytes.
 */
#include "resources/iconfile.h"

#include <cstdlib>

#include "resources/lebytes.h"

namespace qz::res {

std::optional<std::vector<IconImage>> ParseIconFile(std::span<const uint8_t> bytes, bool cursor) {
  if (bytes.size() < 6 || le::U16(bytes, 0) != 0 || le::U16(bytes, 2) != (cursor ? 2 : 1)) return std::nullopt;
  uint16_t count = le::U16(bytes, 4);
  if (count == 0 || !le::Fits(6, uint64_t{count} * 16, bytes.size())) return std::nullopt;
  std::vector<IconImage> images;
  for (uint16_t i = 0; i < count; ++i) {
    size_t e = 6 + size_t{i} * 16;
    IconImage img;
    img.width = bytes[e] ? bytes[e] : 256;
    img.height = bytes[e + 1] ? bytes[e + 1] : 256;
    if (cursor) {
      img.hotspotX = le::U16(bytes, e + 4);
      img.hotspotY = le::U16(bytes, e + 6);
    }
    img.size = le::U32(bytes, e + 8);
    img.offset = le::U32(bytes, e + 12);
    if (img.size == 0 || !le::Fits(img.offset, img.size, bytes.size())) return std::nullopt;
    images.push_back(img);
  }
  return images;
}

size_t PickIconImage(const std::vector<IconImage>& images, int width, int height) {
  if (images.empty() || width <= 0 || height <= 0) return 0;
  size_t best = 0;
  auto area = [](const IconImage& i) { return int64_t{i.width} * i.height; };
  const int64_t wanted = int64_t{width} * height;
  bool haveLarger = false;
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& img = images[i];
    if (img.width == width && img.height == height) return i;
    // Larger is judged by area, not by each side. For a wanted 32 x 32 (1024), images of 16, 64
    // and 48 square give 256, 4096 and 2304: best moves from the first to 64, then to 48. Equal
    // areas keep the earlier image.
    bool larger = area(img) >= wanted;
    if (larger && (!haveLarger || area(img) < area(images[best]))) {
      best = i;
      haveLarger = true;
    } else if (!haveLarger && area(img) > area(images[best])) {
      best = i;
    }
  }
  return best;
}

}  // namespace qz::res
