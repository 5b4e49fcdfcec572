/*
 * Converts pictures between 24-bit RGB, 8-bit palette, planar YUV and packed YUV, with top-down
 * RGB as the meeting point. ConvertBitmap checks the headers, decodes the source with ToRgb,
 * encodes with FromRgb into a new buffer and fills in the target header. LayoutBytes, RowBytes and
 * Planes must agree on padding and rounding, because the two converters do no bounds checks and
 * rely on buffers of that size. Palette output uses one fixed table, whose order
 * NearestPaletteIndex depends on.
 */
#include "core/convert.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "callcontrol/backendapi.h"
#include "callcontrol/cfxcodes.h"
#include "gdi/gdi.h"

namespace zqv {
namespace {

// Puts the first letter in the lowest byte, so "YUY2" becomes 0x32595559.
constexpr DWORD Code(const char (&t)[5]) {
  return static_cast<DWORD>(static_cast<uint8_t>(t[0])) | static_cast<DWORD>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<DWORD>(static_cast<uint8_t>(t[2])) << 16 | static_cast<DWORD>(static_cast<uint8_t>(t[3])) << 24;
}

constexpr uint8_t kCubeLevels[6] = {0, 51, 102, 153, 204, 255};

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Full-range BT.601, fixed point with 16 fractional bits.
void RgbToYuv(int r, int g, int b, int& y, int& u, int& v) {
  // The three weights add up to 65536, so white gives exactly 255. The U and V weights each add up
  // to 0, so any grey gives 128 for both. Adding 32768 rounds to nearest.
  y = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
  u = ((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16) + 128;
  v = ((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128;
  // Needed at the extremes: pure blue gives U = 128 + 128 = 256, which would wrap to 0 in a byte.
  y = Clamp(y), u = Clamp(u), v = Clamp(v);
}
// Strong colours leave the byte range and are clamped: y 128, u 128, v 255 gives red 128 + 178 =
// 306, stored as 255, with green 37 and blue 128.
void YuvToRgb(int y, int u, int v, uint8_t* rgb) {
  const int d = u - 128, e = v - 128;
  rgb[0] = Clamp(y + ((91881 * e + 32768) >> 16));
  rgb[1] = Clamp(y - ((22554 * d + 46802 * e + 32768) >> 16));
  rgb[2] = Clamp(y + ((116130 * d + 32768) >> 16));
}

// Pads each row to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, stored as 16.
size_t RowBytes(int width, int bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

// The planes of I420 (U then V, half size) and YVU9 (V then U, a quarter a side), rounded up.
template <class Byte>
struct Planes {
  // Finds the planes in one packed buffer. For 5x5 I420 the chroma planes are 3x3, so Y starts at
  // 0, U at 25 and V at 34. Rounding up gives the odd last column and row a chroma sample of their
  // own.
  Planes(Layout layout, Byte* bits, int w, int h)
      : sub(layout == Layout::I420 ? 2 : 4), cw((w + sub - 1) / sub), ch((h + sub - 1) / sub), y(bits) {
    Byte* first = bits + static_cast<size_t>(w) * h;
    Byte* second = first + static_cast<size_t>(cw) * ch;
    u = layout == Layout::I420 ? first : second;
    v = layout == Layout::I420 ? second : first;
  }
  int sub, cw, ch;
  Byte* y;
  Byte* u = nullptr;
  Byte* v = nullptr;
};

std::array<PaletteEntry, 256> MakePalette() {
  std::array<PaletteEntry, 256> p{};
  int n = 0;
  // Red outermost and blue innermost puts a colour at 36 * red level + 6 * green level + blue
  // level, the formula NearestPaletteIndex uses.
  for (uint8_t r : kCubeLevels)
    for (uint8_t g : kCubeLevels)
      for (uint8_t b : kCubeLevels) p[n++] = {b, g, r, 0};
  // 40 greys between the cube's own six, none equal to them.
  for (int k = 1; n < 256; ++k) {
    // Runs from 6 (k = 1) to 248 (k = 40), filling entries 216 to 255.
    int level = k * 255 / 41;
    if (level % 51 == 0) level += 1;
    auto l = static_cast<uint8_t>(level);
    p[n++] = {l, l, l, 0};
  }
  return p;
}

}  // namespace

// For the FOURCC formats the bit count is ignored; it only separates the two uncompressed depths.
// Other uncompressed depths, such as 32 bits, give nullopt.
std::optional<Layout> LayoutOf(DWORD compression, int bitCount) {
  if (compression == 0 && bitCount == 24) return Layout::Rgb24;
  if (compression == 0 && bitCount == 8) return Layout::Rgb8;
  if (compression == Code("I420") || compression == Code("IYUV")) return Layout::I420;
  if (compression == Code("YVU9")) return Layout::Yvu9;
  if (compression == Code("YUY2")) return Layout::Yuy2;
  if (compression == Code("UYVY")) return Layout::Uyvy;
  return std::nullopt;
}

// Both RGB layouts give 0, so a header also needs BitCountOf to tell them apart. IYUV input comes
// back as I420.
DWORD CompressionOf(Layout l) {
  switch (l) {
    case Layout::I420:
      return Code("I420");
    case Layout::Yvu9:
      return Code("YVU9");
    case Layout::Yuy2:
      return Code("YUY2");
    case Layout::Uyvy:
      return Code("UYVY");
    default:
      return 0;
  }
}

// Planar counts are averages per pixel: I420 has 8 bits of luma plus two chroma samples shared by
// 4 pixels, 8 + 16 / 4 = 12; YVU9 shares them among 16, giving 9.
int BitCountOf(Layout l) {
  switch (l) {
    case Layout::Rgb24:
      return 24;
    case Layout::Rgb8:
      return 8;
    case Layout::I420:
      return 12;
    case Layout::Yvu9:
      return 9;
    default:
      return 16;
  }
}

// The exact size ToRgb reads and FromRgb writes. I420 at 5x3 takes 15 + 2 * 3 * 2 = 27 bytes; a
// packed row of 5 pixels takes 3 pairs of 4 bytes, 12 in all.
size_t LayoutBytes(Layout l, int w, int h) {
  const size_t area = static_cast<size_t>(w) * h;
  switch (l) {
    case Layout::Rgb24:
      return RowBytes(w, 24) * h;
    case Layout::Rgb8:
      return RowBytes(w, 8) * h;
    case Layout::I420:
      return area + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    case Layout::Yvu9:
      return area + 2 * static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4);
    default:
      return static_cast<size_t>((w + 1) / 2) * 4 * h;
  }
}

const std::array<PaletteEntry, 256>& FixedPalette() {
  static const std::array<PaletteEntry, 256> palette = MakePalette();
  return palette;
}

uint8_t NearestPaletteIndex(uint8_t r, uint8_t g, uint8_t b) {
  // The cube is a grid, so its nearest entry is the nearest level per channel; the nearest grey is the
  // grey level nearest the mean. The better of the two is the nearest of all.
  auto level = [](int c) { return (c + 25) / 51; };
  const int ri = level(r), gi = level(g), bi = level(b);
  auto sq = [](int d) { return d * d; };
  const int cubeDist = sq(r - kCubeLevels[ri]) + sq(g - kCubeLevels[gi]) + sq(b - kCubeLevels[bi]);
  const auto& p = FixedPalette();
  int best = ri * 36 + gi * 6 + bi, bestDist = cubeDist;
  // Tries each grey, and a tie keeps the cube entry. For 128,128,128 the cube offers 153 at
  // distance 1875, while the grey 130 at index 236 has distance 12 and wins.
  for (int i = 216; i < 256; ++i) {
    const int d = sq(r - p[i].r) + sq(g - p[i].g) + sq(b - p[i].b);
    if (d < bestDist) best = i, bestDist = d;
  }
  return static_cast<uint8_t>(best);
}

// Fills out top-down whatever the source order. bottomUp matters only to the RGB layouts, and
// palette is read only for Rgb8, where it needs an entry for every index the pixels use.
void ToRgb(Layout layout, const uint8_t* bits, int w, int h, bool bottomUp, const PaletteEntry* palette,
           RgbImage& out) {
  out.width = w;
  out.height = h;
  out.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
  auto dst = [&](int x, int y) { return &out.rgb[(static_cast<size_t>(y) * w + x) * 3]; };
  switch (layout) {
    case Layout::Rgb24:
    case Layout::Rgb8: {
      const int bpp = layout == Layout::Rgb24 ? 24 : 8;
      const size_t stride = RowBytes(w, bpp);
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = bits + stride * static_cast<size_t>(bottomUp ? h - 1 - y : y);
        for (int x = 0; x < w; ++x) {
          uint8_t* d = dst(x, y);
          if (bpp == 24) {
            // Stored pixels are blue, green, red; RgbImage holds red first.
            d[0] = row[x * 3 + 2], d[1] = row[x * 3 + 1], d[2] = row[x * 3];
          } else {
            const PaletteEntry& e = palette[row[x]];
            d[0] = e.r, d[1] = e.g, d[2] = e.b;
          }
        }
      }
      break;
    }
    case Layout::I420:
    case Layout::Yvu9: {
      const Planes<const uint8_t> p(layout, bits, w, h);
      const int sub = p.sub, cw = p.cw;
      const uint8_t *yPlane = p.y, *uPlane = p.u, *vPlane = p.v;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Pixels of a block share one chroma sample without blending. In YVU9, pixel (5, 6) uses
          // column 1, row 1.
          const size_t c = static_cast<size_t>(y / sub) * cw + x / sub;
          YuvToRgb(yPlane[static_cast<size_t>(y) * w + x], uPlane[c], vPlane[c], dst(x, y));
        }
      break;
    }
    case Layout::Yuy2:
    case Layout::Uyvy: {
      const size_t stride = static_cast<size_t>((w + 1) / 2) * 4;
      const bool yFirst = layout == Layout::Yuy2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // Two pixels share 4 bytes. Pixel 3 is the odd half of the pair at byte 4, so its luma
          // is q[2] in YUY2 and q[3] in UYVY.
          const uint8_t* q = bits + stride * y + (x / 2) * 4;
          const int luma = yFirst ? q[(x & 1) * 2] : q[1 + (x & 1) * 2];
          const int u = yFirst ? q[1] : q[0], v = yFirst ? q[3] : q[2];
          YuvToRgb(luma, u, v, dst(x, y));
        }
      break;
    }
  }
}

// bits must have room for LayoutBytes of the image's size. RGB layouts are always written
// bottom-up, the YUV ones top-down.
void FromRgb(Layout layout, const RgbImage& img, uint8_t* bits) {
  const int w = img.width, h = img.height;
  auto src = [&](int x, int y) { return &img.rgb[(static_cast<size_t>(y) * w + x) * 3]; };
  switch (layout) {
    case Layout::Rgb24:
    case Layout::Rgb8: {
      const int bpp = layout == Layout::Rgb24 ? 24 : 8;
      const size_t stride = RowBytes(w, bpp);
      // Clears the row padding, which the pixel loop never writes.
      std::memset(bits, 0, stride * h);
      for (int y = 0; y < h; ++y) {
        uint8_t* row = bits + stride * static_cast<size_t>(h - 1 - y);
        for (int x = 0; x < w; ++x) {
          const uint8_t* s = src(x, y);
          if (bpp == 24) {
            row[x * 3] = s[2], row[x * 3 + 1] = s[1], row[x * 3 + 2] = s[0];
          } else {
            row[x] = NearestPaletteIndex(s[0], s[1], s[2]);
          }
        }
      }
      break;
    }
    case Layout::I420:
    case Layout::Yvu9: {
      const Planes<uint8_t> p(layout, bits, w, h);
      const int sub = p.sub, cw = p.cw, ch = p.ch;
      uint8_t *yPlane = p.y, *uPlane = p.u, *vPlane = p.v;
      // Chroma is averaged over each block. Blocks at the right and bottom edges may hold fewer
      // pixels, so each keeps its own count; the rounded-up plane size means each block has at
      // least one, and the division below never meets zero.
      std::vector<int> uSum(static_cast<size_t>(cw) * ch), vSum(uSum.size()), count(uSum.size());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint8_t* s = src(x, y);
          int Y, U, V;
          RgbToYuv(s[0], s[1], s[2], Y, U, V);
          yPlane[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(Y);
          const size_t c = static_cast<size_t>(y / sub) * cw + x / sub;
          uSum[c] += U, vSum[c] += V, ++count[c];
        }
      for (size_t c = 0; c < uSum.size(); ++c) {
        // Half the count is added to round to nearest: a sum of 514 over 4 pixels gives 516 / 4 =
        // 129.
        uPlane[c] = static_cast<uint8_t>((uSum[c] + count[c] / 2) / count[c]);
        vPlane[c] = static_cast<uint8_t>((vSum[c] + count[c] / 2) / count[c]);
      }
      break;
    }
    case Layout::Yuy2:
    case Layout::Uyvy: {
      const size_t stride = static_cast<size_t>((w + 1) / 2) * 4;
      const bool yFirst = layout == Layout::Yuy2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
          int y0, u0, v0, y1 = 0, u1, v1;
          const uint8_t* a = src(x, y);
          RgbToYuv(a[0], a[1], a[2], y0, u0, v0);
          // With an odd width the last pair has one real pixel, which is repeated to fill the
          // other half.
          u1 = u0, v1 = v0, y1 = y0;
          if (x + 1 < w) {
            const uint8_t* b = src(x + 1, y);
            RgbToYuv(b[0], b[1], b[2], y1, u1, v1);
          }
          uint8_t* q = bits + stride * y + (x / 2) * 4;
          const auto u = static_cast<uint8_t>((u0 + u1 + 1) / 2), v = static_cast<uint8_t>((v0 + v1 + 1) / 2);
          if (yFirst) {
            q[0] = static_cast<uint8_t>(y0), q[1] = u, q[2] = static_cast<uint8_t>(y1), q[3] = v;
          } else {
            q[0] = u, q[1] = static_cast<uint8_t>(y0), q[2] = v, q[3] = static_cast<uint8_t>(y1);
          }
        }
      break;
    }
  }
}

// On success targetBits is a malloc buffer that the caller then owns and must free. On an error
// the target header and targetBits are left as they were.
int ConvertBitmap(VfxConvertRecord& record, DWORD sourceFourcc) {
  if (record.sourceHeader == nullptr || record.sourceBits == nullptr || record.targetHeader == nullptr) {
    return ZQV_ERR_INVALID_BUFFER;
  }
  const BITMAPINFOHEADER& s = *record.sourceHeader;
  BITMAPINFOHEADER& t = *record.targetHeader;
  std::optional<Layout> from = LayoutOf(s.biCompression, s.biBitCount);
  // Some sources give compression 0 for a YUV picture; the separate code then names the format. It
  // is used only when the header alone does not, so uncompressed 24-bit and 8-bit headers keep
  // their meaning.
  if (!from && s.biCompression == 0) from = LayoutOf(sourceFourcc, s.biBitCount);
  const std::optional<Layout> to = LayoutOf(t.biCompression, t.biBitCount);
  const int w = s.biWidth;
  const int h = s.biHeight < 0 ? -s.biHeight : s.biHeight;
  // The colour limit keeps the copy below within the 256-entry table.
  if (!from || !to || s.biSize < sizeof(BITMAPINFOHEADER) || w <= 0 || h <= 0 || w > kMaxDimension ||
      h > kMaxDimension || (*from == Layout::Rgb8 && s.biClrUsed > 256)) {
    return ZQV_ERR_INVALID_BUFFER;
  }
  const bool rgbSource = *from == Layout::Rgb24 || *from == Layout::Rgb8;
  // The colours follow the header at its declared size, so longer headers work too.
  const auto* palette = reinterpret_cast<const PaletteEntry*>(reinterpret_cast<const uint8_t*>(&s) + s.biSize);
  std::array<PaletteEntry, 256> table{};
  if (*from == Layout::Rgb8) {
    // Zero means a full table. With fewer colours the rest of the table stays black, so a pixel
    // index past the end decodes to black rather than reading outside it.
    const uint32_t colors = s.biClrUsed != 0 ? s.biClrUsed : 256;
    std::copy(palette, palette + colors, table.begin());
  }
  RgbImage image;
  // A positive height means bottom-up only for RGB; YUV sources are read top-down whatever the
  // sign.
  ToRgb(*from, static_cast<const uint8_t*>(record.sourceBits), w, h, rgbSource && s.biHeight > 0, table.data(), image);
  const size_t bytes = LayoutBytes(*to, w, h);
  auto* out = static_cast<uint8_t*>(std::malloc(bytes));
  if (out == nullptr) return ZQV_ERR_MEMORY;
  FromRgb(*to, image, out);
  t.biSize = sizeof(BITMAPINFOHEADER);
  t.biWidth = w;
  // Positive, to match the bottom-up rows FromRgb writes for RGB. Compression and bit count stay
  // as the caller set them, since they chose the format.
  t.biHeight = h;
  t.biPlanes = 1;
  t.biSizeImage = static_cast<DWORD>(bytes);
  t.biClrUsed = *to == Layout::Rgb8 ? 256 : 0;
  t.biClrImportant = 0;
  if (*to == Layout::Rgb8) {
    // For an 8-bit target the caller must leave 1024 bytes after the header for this table.
    std::memcpy(reinterpret_cast<uint8_t*>(&t) + sizeof(BITMAPINFOHEADER), FixedPalette().data(), 256 * 4);
  }
  record.targetBits = out;
  return ZQV_ERR_OK;
}

}  // namespace zqv
