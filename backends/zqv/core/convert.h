// Picture layouts and the conversions between them: 24-bit RGB, 8 bits over one fixed palette (a
// 6x6x6 cube and 40 greys, nearest colour), I420, YVU9, YUY2 and UYVY. RGB pictures are DIB rows
// (padded to 4, bottom-up unless the height is negative); the YUV layouts are top-down and unpadded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/wintypes.h"

struct BITMAPINFOHEADER;
struct RGBQUAD;
struct VfxConvertRecord;

namespace zqv {

enum class Layout { Rgb24, Rgb8, I420, Yvu9, Yuy2, Uyvy };

inline constexpr int kMaxDimension = 4096;

// The layout a header names; nothing for one the conversions do not know.
std::optional<Layout> LayoutOf(DWORD compression, int bitCount);
DWORD CompressionOf(Layout layout);
int BitCountOf(Layout layout);
size_t LayoutBytes(Layout layout, int width, int height);

// The fixed palette, as RGBQUADs (blue, green, red, 0).
struct PaletteEntry {
  uint8_t b, g, r, reserved;
};
const std::array<PaletteEntry, 256>& FixedPalette();
// The entry nearest (r, g, b) in squared distance.
uint8_t NearestPaletteIndex(uint8_t r, uint8_t g, uint8_t b);

// A picture as top-down RGB triples (red first), w x h, no padding.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Reads a picture of the layout (palette: the colour table for 8 bits, else unused; bottomUp for
// the RGB layouts).
void ToRgb(Layout layout, const uint8_t* bits, int width, int height, bool bottomUp, const PaletteEntry* palette,
           RgbImage& out);
// Writes one (RGB layouts bottom-up, 8 bits over the fixed palette).
void FromRgb(Layout layout, const RgbImage& image, uint8_t* bits);

// ZQV_CNTL_CONVERT_BITMAP: converts the record's source into new bits (malloc) for its target header,
// which it completes (size, image size, the colour table at 8 bits). 0 or a ZQV_ERR_ code.
int ConvertBitmap(VfxConvertRecord& record, DWORD sourceFourcc);

}  // namespace zqv
