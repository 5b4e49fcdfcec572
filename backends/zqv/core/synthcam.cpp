/*
 * Paints test pictures as RGB and reads a frame number back out of them. Painter and reader share
 * one digit geometry and one segment table, so the reader looks where the painter drew. Within a
 * frame the order of drawing matters, because later fills cover earlier ones: bars, then the
 * sweep, then the digits on their own black ground. Nothing is kept between calls.
 */
#include "core/synthcam.h"

#include <algorithm>
#include <cstdlib>

namespace zqv {
namespace {

// Segments a-g of the digits 0-9 (bit 0 = a, top; then b top right, c bottom right, d bottom, e bottom
// left, f top left, g middle).
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Digit cells are kCell units wide and 2 * kCell high; a segment is one unit thick.
struct DigitGeometry {
  int unit;   // pixels per unit
  int width;  // pixels per digit cell, spacing included
  int height;
  int x0, y0;  // the first row's corner
};

// The unit follows the tighter side: 320x240 gives 5 pixels, so cells are 25 by 45 and the corner
// is at (10, 10). Both rows together reach 42 by 20 units, so they fit from 64x48 upwards.
DigitGeometry Geometry(int width, int height) {
  const int unit = std::max(1, std::min(width / 64, height / 48));
  return {unit, unit * 5, unit * 9, unit * 2, unit * 2};
}

// Unit rectangles (x, y, w, h) of each segment within a cell of 4 x 7 units.
struct Seg {
  int x, y, w, h;
};
// Index s here is bit s of kSegments, so the two tables must keep the same order. Upright segments
// share unit row 3 with the middle one, but their centres lie in rows 2 and 5, where no horizontal
// segment can light them.
constexpr Seg kSegRects[7] = {{0, 0, 4, 1}, {3, 0, 1, 4}, {3, 3, 1, 4}, {0, 6, 4, 1},
                              {0, 3, 1, 4}, {0, 0, 1, 4}, {0, 3, 4, 1}};

// Clips to the picture, so callers may pass corners or sizes that lie partly or wholly outside it.
void Fill(RgbImage& img, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  for (int yy = std::max(0, y); yy < std::min(img.height, y + h); ++yy)
    for (int xx = std::max(0, x); xx < std::min(img.width, x + w); ++xx) {
      uint8_t* p = &img.rgb[(static_cast<size_t>(yy) * img.width + xx) * 3];
      p[0] = r, p[1] = g, p[2] = b;
    }
}

void DrawNumber(RgbImage& img, const DigitGeometry& g, int row, uint64_t value, int digits) {
  const int y = g.y0 + row * g.height;
  // The black ground starts one unit up and left and ends where the next row's begins, so unlit
  // segments read dark whatever bars lie behind.
  Fill(img, g.x0 - g.unit, y - g.unit, digits * g.width + g.unit, g.height, 0, 0, 0);
  // Fills cells from the right, with leading zeros; digits beyond the row are dropped, so 1234567
  // in six cells shows 234567.
  for (int i = digits - 1; i >= 0; --i) {
    const int d = static_cast<int>(value % 10);
    value /= 10;
    const int x = g.x0 + i * g.width;
    for (int s = 0; s < 7; ++s) {
      if (kSegments[d] & (1 << s)) {
        Fill(img, x + kSegRects[s].x * g.unit, y + kSegRects[s].y * g.unit, kSegRects[s].w * g.unit,
             kSegRects[s].h * g.unit, 255, 255, 255);
      }
    }
  }
}

bool Lit(const RgbImage& img, int x, int y) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return false;
  const uint8_t* p = &img.rgb[(static_cast<size_t>(y) * img.width + x) * 3];
  // The sum must exceed 384, about midway between black (0) and white (765), which leaves room for
  // coding loss.
  return (p[0] + p[1] + p[2]) > 3 * 128;
}

}  // namespace

RgbImage SyntheticFrameRgb(uint32_t n, int width, int height, uint32_t period) {
  RgbImage img;
  img.width = width;
  img.height = height;
  img.rgb.resize(static_cast<size_t>(width) * height * 3);
  static const uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                      {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
  const int barWidth = std::max(1, width / 8);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The shift wraps after a full cycle of eight bars. At width 320 a bar is 40 wide, so frame
      // 80 shifts by 40 and starts on the second bar.
      const int bar = ((x + static_cast<int>((n / 2) % static_cast<uint32_t>(barWidth * 8))) / barWidth) % 8;
      uint8_t* p = &img.rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = kBars[bar][0], p[1] = kBars[bar][1], p[2] = kBars[bar][2];
    }
  const int sweep = static_cast<int>((n * 2) % static_cast<uint32_t>(height));
  Fill(img, 0, sweep, width, std::max(2, height / 30), 128, 128, 128);
  const DigitGeometry g = Geometry(width, height);
  DrawNumber(img, g, 0, n, kCameraNumberDigits);
  // The product is taken in 64 bits: at 66667 microseconds it would pass 32 bits after 64424
  // frames.
  DrawNumber(img, g, 1, static_cast<uint64_t>(n) * period / 1000, kCameraTimeDigits);
  return img;
}

std::vector<uint8_t> SyntheticFrame(uint32_t n, int width, int height, Layout layout, uint32_t period) {
  std::vector<uint8_t> out(LayoutBytes(layout, width, height));
  FromRgb(layout, SyntheticFrameRgb(n, width, height, period), out.data());
  return out;
}

// Samples one pixel at the centre of each segment and needs an exact match in kSegments; a single
// cell that matches no digit, such as a blank one, makes the whole result -1.
int64_t ReadFrameNumber(const RgbImage& img) {
  const DigitGeometry g = Geometry(img.width, img.height);
  int64_t value = 0;
  for (int i = 0; i < kCameraNumberDigits; ++i) {
    const int x = g.x0 + i * g.width;
    uint8_t bits = 0;
    for (int s = 0; s < 7; ++s) {
      // The middle of the segment.
      const int cx = x + kSegRects[s].x * g.unit + (kSegRects[s].w * g.unit) / 2;
      const int cy = g.y0 + kSegRects[s].y * g.unit + (kSegRects[s].h * g.unit) / 2;
      if (Lit(img, cx, cy)) bits |= static_cast<uint8_t>(1 << s);
    }
    const uint8_t* hit = std::find(kSegments, kSegments + 10, bits);
    if (hit == kSegments + 10) return -1;
    value = value * 10 + (hit - kSegments);
  }
  return value;
}

RgbImage NoCameraPicture(int width, int height) {
  RgbImage img{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  Fill(img, 0, 0, width, height, 40, 44, 56);
  // The camera: a body and its lens.
  const int bw = width / 3, bh = height / 4, bx = (width - bw) / 2, by = (height - bh) / 2;
  Fill(img, bx, by, bw, bh, 200, 200, 200);
  const int r = std::max(1, bh / 3), cx = width / 2, cy = height / 2;
  for (int y = cy - r; y <= cy + r; ++y)
    for (int x = cx - r; x <= cx + r; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Fill(img, x, y, 1, 1, 60, 60, 70);
  // Crossed out from corner to corner of the body.
  const int thick = std::max(1, height / 40);
  for (int i = 0; i < bw; ++i) Fill(img, bx + i, by + i * bh / std::max(1, bw) - thick / 2, 1, thick, 200, 30, 30);
  return img;
}

RgbImage ScaleRgb(const RgbImage& in, int width, int height) {
  RgbImage out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
  if (in.width <= 0 || in.height <= 0) return out;
  for (int y = 0; y < height; ++y) {
    // Rounding down keeps the source row below in.height: from 240 rows to 144, the last row, 143,
    // reads row 238.
    const int sy = static_cast<int>(static_cast<int64_t>(y) * in.height / height);
    for (int x = 0; x < width; ++x) {
      const int sx = static_cast<int>(static_cast<int64_t>(x) * in.width / width);
      std::copy_n(&in.rgb[(static_cast<size_t>(sy) * in.width + sx) * 3], 3,
                  &out.rgb[(static_cast<size_t>(y) * width + x) * 3]);
    }
  }
  return out;
}

}  // namespace zqv
