// Icon and cursor resources hold their .ico or .cur file: a directory (reserved 0, type 1 for icons
// or 2 for cursors, a count) of 16-byte entries, each giving an image's size, hot spot (cursors) or
// planes and depth (icons), and where its bytes lie. Pure and bounded; the icon and cursor objects
// are made from the image it picks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qz::res {

struct IconImage {
  int width = 0;  // 256 where the file stores 0
  int height = 0;
  int hotspotX = 0;  // cursors only
  int hotspotY = 0;
  uint32_t offset = 0;  // of the image's bytes (a DIB with its mask, or a PNG) in the file
  uint32_t size = 0;
};

// The images, or nullopt when the directory is not of the asked kind, is empty, or names bytes
// outside the file.
std::optional<std::vector<IconImage>> ParseIconFile(std::span<const uint8_t> bytes, bool cursor);

// The index of the image nearest the wanted size (the first exact match, else the smallest larger,
// else the largest); 0 for a wanted size of 0.
size_t PickIconImage(const std::vector<IconImage>& images, int width, int height);

}  // namespace qz::res
