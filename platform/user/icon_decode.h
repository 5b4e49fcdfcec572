// The picture of one image of an icon or cursor file: a DIB whose height is twice the image's, holding
// the XOR (colour) rows and then the 1-bit AND mask, bottom-up. Pure and bounded by the image's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qz::user::icons {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> colour;      // 0x00RRGGBB, rows from the top
  std::vector<uint8_t> transparent;  // 1 where the AND mask lets the background through
};

inline constexpr int kMaxSide = 256;

// Depths 1, 4, 8 (with their colour tables), 24 and 32 without compression; a 32-bit image with any
// alpha uses it as the mask. Null for a PNG image, another depth or compression, sides outside
// 1..256, or rows the bytes do not hold.
std::optional<Picture> DecodeIconImage(std::span<const uint8_t> image);

// Nearest-neighbour scaling to another size.
Picture Scale(const Picture& p, int width, int height);

}  // namespace qz::user::icons
