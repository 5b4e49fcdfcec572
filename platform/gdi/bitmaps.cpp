// Bitmaps, DIB sections and every operation that moves pixels: the blits, the DIB transfers and single
// pixels. All of them funnel into one clipped, nearest-neighbour blit, so the bounds are checked once.
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/winerror.h"
#include "gdi/dibheader.h"
#include "gdi/gdiobjects.h"
#include "gdi/patternbrush.h"

namespace qz::gdi {

PixelView Bitmap::View() const {
  PixelView v;
  v.bits = pixels.data();
  v.width = width;
  v.height = height;
  v.bitCount = bitCount;
  v.stride = stride;
  v.bottomUp = bottomUp;
  v.firstStored = 0;
  v.storedCount = height;
  v.colors = colors.data();
  v.colorCount = static_cast<int>(colors.size());
  v.monochromeDevice = bitCount == 1 && !dibSection;
  v.fourthBytesZero = bitCount == 32 && !dibSection;
  return v;
}

uint32_t ReadRaw(const PixelView& view, const uint8_t* row, int x) {
  switch (view.bitCount) {
    case 1:
      return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4:
      return (x & 1) ? (row[x >> 1] & 0x0Fu) : (row[x >> 1] >> 4);
    case 8:
      return row[x];
    case 24: {
      const uint8_t* p = row + static_cast<size_t>(x) * 3;
      return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }
    default: {
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }
  }
}

COLORREF ColorOfRaw(const PixelView& view, uint32_t raw) {
  if (view.bitCount <= 8) {
    if (raw >= static_cast<uint32_t>(view.colorCount)) return RGB(0, 0, 0);
    const RGBQUAD& q = view.colors[raw];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  return RGB((raw >> 16) & 0xFF, (raw >> 8) & 0xFF, raw & 0xFF);
}

namespace {

// Device bitmaps keep rows padded to 16 bits, DIBs to 32 bits.
constexpr int kMaxDimension = kMaxDibDimension;

size_t DeviceStride(int width, int bitCount) {
  return ((static_cast<size_t>(width) * static_cast<size_t>(bitCount) + 15) / 16) * 2;
}
size_t DibStride(int width, int bitCount) {
  return ((static_cast<size_t>(width) * static_cast<size_t>(bitCount) + 31) / 32) * 4;
}

void WriteRaw(int bitCount, uint8_t* row, int x, uint32_t raw) {
  switch (bitCount) {
    case 1: {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = static_cast<uint8_t>((row[x >> 3] & ~bit) | ((raw & 1) ? bit : 0));
      break;
    }
    case 4: {
      uint8_t& b = row[x >> 1];
      b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (raw & 0x0F))
                  : static_cast<uint8_t>((b & 0x0F) | ((raw & 0x0F) << 4));
      break;
    }
    case 8:
      row[x] = static_cast<uint8_t>(raw);
      break;
    case 24: {
      uint8_t* p = row + static_cast<size_t>(x) * 3;
      p[0] = static_cast<uint8_t>(raw);
      p[1] = static_cast<uint8_t>(raw >> 8);
      p[2] = static_cast<uint8_t>(raw >> 16);
      break;
    }
    default: {
      uint8_t* p = row + static_cast<size_t>(x) * 4;
      p[0] = static_cast<uint8_t>(raw);
      p[1] = static_cast<uint8_t>(raw >> 8);
      p[2] = static_cast<uint8_t>(raw >> 16);
      p[3] = 0;
      break;
    }
  }
}

// Stores a 3- or 4-byte pixel over bytes of memory (a whole number of pixels) in 96-byte blocks, a
// multiple of both sizes and of the widest vector: only stores, no reading back what was written. As
// with the copies below, 256-bit stores where the processor has them, chosen at the first call (the
// compiler keeps to 128-bit ones for a plain block copy even then), aligned so none splits a cache line.
constexpr size_t kPatternBlock = 96;
void PatternBlock(uint8_t* block, size_t size, const uint8_t* pixel, size_t pixelBytes) {
  for (size_t i = 0; i < size; ++i) block[i] = pixel[i % pixelBytes];
}
[[gnu::target("avx2")]] void StorePixelsAvx2(uint8_t* to, size_t bytes, const uint8_t* pixel, size_t pixelBytes) {
  uint8_t block[kPatternBlock + 32];  // room to start at any phase of the pixel
  PatternBlock(block, sizeof block, pixel, pixelBytes);
  if (bytes < sizeof block) {
    std::memcpy(to, block, bytes);
    return;
  }
  std::memcpy(to, block, 32);
  size_t done = (0 - reinterpret_cast<uintptr_t>(to)) & 31;
  const uint8_t* phase = block + done % pixelBytes;
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(phase));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(phase + 32));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(phase + 64));
  for (; done + kPatternBlock <= bytes; done += kPatternBlock) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(to + done), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(to + done + 32), b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(to + done + 64), c);
  }
  std::memcpy(to + done, phase, bytes - done);
}
void StorePixelsPlain(uint8_t* to, size_t bytes, const uint8_t* pixel, size_t pixelBytes) {
  uint8_t block[kPatternBlock];
  PatternBlock(block, kPatternBlock, pixel, pixelBytes);
  size_t done = 0;
  for (; done + kPatternBlock <= bytes; done += kPatternBlock) std::memcpy(to + done, block, kPatternBlock);
  std::memcpy(to + done, block, bytes - done);
}
void StorePixels(uint8_t* to, size_t bytes, const uint8_t* pixel, size_t pixelBytes) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  (avx2 ? StorePixelsAvx2 : StorePixelsPlain)(to, bytes, pixel, pixelBytes);
}

// Writes raw, already in the bitmap's format, into every pixel of r, which lies within the bitmap. Rows
// that follow one another in memory with no padding between (a rectangle across the whole width) are
// filled as one span.
void FillSpans(Bitmap& dst, const RECT& r, uint32_t raw) {
  const size_t n = static_cast<size_t>(r.right - r.left);
  const size_t left = static_cast<size_t>(r.left);
  const size_t rows = static_cast<size_t>(r.bottom - r.top);
  const bool byteAligned = dst.bitCount == 8 || dst.bitCount == 24 || dst.bitCount == 32;
  if (byteAligned && r.left == 0 && r.right == dst.width && n * static_cast<size_t>(dst.bitCount / 8) == dst.stride) {
    // The lowest row in memory is the bottom one of a picture stored bottom-up.
    uint8_t* lowest = dst.MutableRow(dst.bottomUp ? r.bottom - 1 : r.top);
    const size_t bytes = rows * dst.stride;
    if (dst.bitCount == 8) {
      std::memset(lowest, static_cast<int>(raw & 0xFF), bytes);
    } else {
      const uint8_t pixel[4] = {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8),
                                static_cast<uint8_t>(raw >> 16), 0};
      StorePixels(lowest, bytes, pixel, static_cast<size_t>(dst.bitCount / 8));
    }
    return;
  }
  if (dst.bitCount == 8) {
    for (LONG y = r.top; y < r.bottom; ++y) std::memset(dst.MutableRow(y) + left, static_cast<int>(raw & 0xFF), n);
    return;
  }
  if (dst.bitCount != 24 && dst.bitCount != 32) {
    for (LONG y = r.top; y < r.bottom; ++y) {
      uint8_t* row = dst.MutableRow(y);
      for (LONG x = r.left; x < r.right; ++x) WriteRaw(dst.bitCount, row, x, raw);
    }
    return;
  }
  const size_t pixelBytes = static_cast<size_t>(dst.bitCount / 8);
  const uint8_t pixel[4] = {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw >> 16),
                            0};
  if (n <= 8) {
    // Glyph runs: a few pixels, stored directly.
    for (LONG y = r.top; y < r.bottom; ++y) {
      uint8_t* to = dst.MutableRow(y) + left * pixelBytes;
      if (pixelBytes == 4) {
        for (size_t i = 0; i < n; ++i) std::memcpy(to + i * 4, pixel, 4);
      } else {
        for (size_t i = 0; i < n; ++i) std::memcpy(to + i * 3, pixel, 3);
      }
    }
    return;
  }
  for (LONG y = r.top; y < r.bottom; ++y)
    StorePixels(dst.MutableRow(y) + left * pixelBytes, n * pixelBytes, pixel, pixelBytes);
}

// The two pixel loops a repaint spends its time in, over spans that do not overlap: a 32-bit copy that
// clears the fourth byte, and 8-bit indices looked up into 32-bit words. The copy is made again for
// 256-bit vectors where the processor has them: with 128-bit ones it runs at two thirds of memcpy. The
// choice is made at the first call, not by an ifunc: a resolver runs before the sanitizers' runtimes
// are up and crashes instrumented builds.
[[gnu::always_inline]] inline void ClearFourthBytes(uint8_t* __restrict to, const uint8_t* __restrict from,
                                                    size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, from + i * 4, 4);
    v &= 0x00FFFFFFu;
    std::memcpy(to + i * 4, &v, 4);
  }
}
[[gnu::target("avx2")]] void ClearFourthBytesAvx2(uint8_t* __restrict to, const uint8_t* __restrict from,
                                                  size_t count) {
  ClearFourthBytes(to, from, count);
}
void ClearFourthBytesPlain(uint8_t* __restrict to, const uint8_t* __restrict from, size_t count) {
  ClearFourthBytes(to, from, count);
}
void CopyClearingFourthByte(uint8_t* __restrict to, const uint8_t* __restrict from, size_t count) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  (avx2 ? ClearFourthBytesAvx2 : ClearFourthBytesPlain)(to, from, count);
}

void LookUpWords(uint8_t* __restrict to, const uint8_t* __restrict from, const uint32_t* __restrict table,
                 size_t count) {
  for (size_t i = 0; i < count; ++i) std::memcpy(to + i * 4, &table[from[i]], 4);
}

// Calls f with each piece of target (bitmap coordinates, within the bitmap) the context's clip lets through.
template <class F>
void ForEachPiece(const DcState* state, const RECT& target, F&& f) {
  if (state && state->hasClip) {
    for (const RECT& c : state->clip) {
      const RECT r{std::max(target.left, c.left), std::max(target.top, c.top), std::min(target.right, c.right),
                   std::min(target.bottom, c.bottom)};
      if (r.left < r.right && r.top < r.bottom) f(r);
    }
  } else if (target.left < target.right && target.top < target.bottom) {
    f(target);
  }
}

uint32_t NearestIndex(const RGBQUAD* colors, int count, COLORREF c) {
  uint32_t best = 0;
  int bestDistance = std::numeric_limits<int>::max();
  for (int i = 0; i < count; ++i) {
    const int dr = colors[i].rgbRed - GetRValue(c);
    const int dg = colors[i].rgbGreen - GetGValue(c);
    const int db = colors[i].rgbBlue - GetBValue(c);
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<uint32_t>(i);
      if (d == 0) break;
    }
  }
  return best;
}

// Palette-relative colours (PALETTEINDEX, PALETTERGB) become plain colours through the selected palette.
COLORREF ResolveColor(const DcState* state, COLORREF c) {
  if ((c >> 24) == 0x01) {
    const Palette* pal = state && state->palette ? state->palette.object.get() : DefaultPalette().get();
    const size_t index = c & 0xFFFF;
    const PALETTEENTRY& e = index < pal->entries.size() ? pal->entries[index] : pal->entries[0];
    return RGB(e.peRed, e.peGreen, e.peBlue);
  }
  return c & 0x00FFFFFF;
}

uint32_t RawOfColor(const PixelView& view, COLORREF c) {
  if (view.bitCount <= 8) return NearestIndex(view.colors, view.colorCount, c);
  return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}

uint32_t Rop3(uint8_t rop, uint32_t p, uint32_t s, uint32_t d, uint32_t mask) {
  switch (rop) {
    case 0xCC:
      return s;
    case 0xF0:
      return p;
    case 0x00:
      return 0;
    case 0xFF:
      return mask;
    default: {
      // Bit i of the operation code is the result for pattern, source and destination bits (i>>2, i>>1, i).
      uint32_t out = 0;
      for (int i = 0; i < 8; ++i) {
        if (((rop >> i) & 1) == 0) continue;
        out |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
      }
      return out & mask;
    }
  }
}

bool UsesSource(uint8_t rop) { return ((rop >> 2) ^ rop) & 0x33; }
bool UsesPattern(uint8_t rop) { return ((rop >> 4) ^ rop) & 0x0F; }

bool SameColors(const PixelView& a, const PixelView& b) {
  return a.colorCount == b.colorCount &&
         std::equal(a.colors, a.colors + a.colorCount, b.colors, [](const RGBQUAD& x, const RGBQUAD& y) {
           return x.rgbRed == y.rgbRed && x.rgbGreen == y.rgbGreen && x.rgbBlue == y.rgbBlue;
         });
}

struct Source {
  const PixelView* view = nullptr;
  const DcState* state = nullptr;  // the source context, for the colour-to-monochrome rule
  int64_t x = 0, y = 0, width = 0, height = 0;
};

// Nearest-neighbour blit of the source rectangle onto (x, y, width, height) of dst, clipped to dst and
// to the clip of dstState; negative sizes mirror. Source pixels outside the source are left undrawn.
void Blit(Bitmap& dst, const DcState* dstState, int64_t x, int64_t y, int64_t width, int64_t height, Source src,
          uint8_t rop) {
  const bool needSource = UsesSource(rop);
  if (needSource && src.view == nullptr) return;
  bool flipX = false, flipY = false;
  if (width < 0) x += width, width = -width, flipX = !flipX;
  if (height < 0) y += height, height = -height, flipY = !flipY;
  if (!needSource) src = {nullptr, nullptr, 0, 0, width, height};
  if (src.width < 0) src.x += src.width, src.width = -src.width, flipX = !flipX;
  if (src.height < 0) src.y += src.height, src.height = -src.height, flipY = !flipY;
  if (width == 0 || height == 0 || src.width == 0 || src.height == 0) return;

  PixelView dv = dst.View();
  const uint32_t mask = dst.bitCount >= 24 ? 0xFFFFFFu : (1u << dst.bitCount) - 1;
  uint32_t pattern = 0;
  // A pattern brush: its pixel under each destination pixel; a monochrome one in the text and background
  // colours, as a monochrome source is.
  PixelView pv;
  uint32_t patternMono[2] = {0, 0};
  if (UsesPattern(rop)) {
    if (!dstState || !dstState->brush || dstState->brush->log.lbStyle == BS_NULL) return;
    if (const auto& tile = dstState->brush->pattern) {
      pv = tile->View();
      patternMono[0] = RawOfColor(dv, ResolveColor(dstState, dstState->textColor));
      patternMono[1] = RawOfColor(dv, ResolveColor(dstState, dstState->bkColor));
    } else {
      pattern = RawOfColor(dv, ResolveColor(dstState, dstState->brush->log.lbColor));
    }
  }
  const bool tiled = pv.width > 0 && pv.height > 0;
  auto patternAt = [&](LONG px, LONG py) -> uint32_t {
    if (!tiled) return pattern;
    const uint8_t* row = pv.Row(static_cast<int>(py % pv.height));
    if (row == nullptr) return 0;
    const uint32_t raw = ReadRaw(pv, row, static_cast<int>(px % pv.width));
    return pv.monochromeDevice ? patternMono[raw & 1] : RawOfColor(dv, ColorOfRaw(pv, raw));
  };

  // A blit within one bitmap reads from a copy, so overlapping rectangles see the old pixels.
  std::vector<uint8_t> copy;
  PixelView sv;
  if (needSource) {
    sv = *src.view;
    if (sv.bits == dst.pixels.data()) {
      copy = dst.pixels;
      sv.bits = copy.data();
    }
  }

  // How a source pixel becomes a destination pixel.
  const COLORREF text = dstState ? ResolveColor(dstState, dstState->textColor) : RGB(0, 0, 0);
  const COLORREF back = dstState ? ResolveColor(dstState, dstState->bkColor) : RGB(255, 255, 255);
  enum class Convert { Same, MonoToColor, ColorToMono, ByColor } convert = Convert::ByColor;
  uint32_t monoRaw[2] = {0, 0};
  COLORREF srcBack = 0;
  if (needSource) {
    if (sv.monochromeDevice && !dv.monochromeDevice) {
      convert = Convert::MonoToColor;
      monoRaw[0] = RawOfColor(dv, text);
      monoRaw[1] = RawOfColor(dv, back);
    } else if (dv.monochromeDevice && !sv.monochromeDevice && src.state) {
      convert = Convert::ColorToMono;
      srcBack = ResolveColor(src.state, src.state->bkColor);
    } else if ((sv.bitCount >= 24 && dv.bitCount >= 24) || (sv.bitCount == dv.bitCount && SameColors(sv, dv))) {
      convert = Convert::Same;
    }
  }
  uint32_t cachedFrom = 0xFFFFFFFF, cachedTo = 0;
  auto toDest = [&](uint32_t raw) -> uint32_t {
    switch (convert) {
      case Convert::Same:
        return raw;
      case Convert::MonoToColor:
        return monoRaw[raw & 1];
      case Convert::ColorToMono:
        return ColorOfRaw(sv, raw) == srcBack ? 1u : 0u;
      case Convert::ByColor:
        if (raw != cachedFrom) cachedFrom = raw, cachedTo = RawOfColor(dv, ColorOfRaw(sv, raw));
        return cachedTo;
    }
    return raw;
  };

  auto clampTo = [](int64_t v, int64_t hi) { return static_cast<LONG>(std::clamp<int64_t>(v, 0, hi)); };
  const RECT target{clampTo(x, dst.width), clampTo(y, dst.height), clampTo(x + width, dst.width),
                    clampTo(y + height, dst.height)};
  // The source coordinate of destination offset u, sampled at the centre of the destination pixel.
  auto sample = [](int64_t u, int64_t dstLen, int64_t srcStart, int64_t srcLen, bool flip) {
    if (flip) u = dstLen - 1 - u;
    // At equal sizes the centre sample is the same offset: (2u + 1) * n / 2n == u, without a division.
    if (srcLen == dstLen) return srcStart + u;
    // u < dstLen <= 2^31 and srcLen <= 2^31, so the product stays below 2^63.
    return srcStart + ((2 * u + 1) * srcLen) / (2 * dstLen);
  };
  // Solid fills (FillRect, text runs, frames, black and white) write whole spans.
  const bool solidFill = !needSource && !tiled && (rop == 0xF0 || rop == 0x00 || rop == 0xFF);
  if (dst.pendingClear) {
    // A deferred clear is moot when this draw writes every pixel; otherwise the zeros go in first.
    const bool whole =
        target.left == 0 && target.top == 0 && target.right == dst.width && target.bottom == dst.height &&
        (!dstState || !dstState->hasClip ||
         (dstState->clip.size() == 1 && dstState->clip.front().left <= 0 && dstState->clip.front().top <= 0 &&
          dstState->clip.front().right >= dst.width && dstState->clip.front().bottom >= dst.height));
    bool everyPixel = whole && solidFill;
    if (whole && needSource && rop == 0xCC) {
      everyPixel = true;
      for (LONG dx = 0; dx < dst.width && everyPixel; ++dx) {
        const int64_t s = sample(dx - x, width, src.x, src.width, flipX);
        everyPixel = s >= 0 && s < sv.width;
      }
      for (LONG dy = 0; dy < dst.height && everyPixel; ++dy) {
        const int64_t s = sample(dy - y, height, src.y, src.height, flipY);
        everyPixel = s >= 0 && s < sv.height && sv.Row(static_cast<int>(s)) != nullptr;
      }
    }
    if (everyPixel)
      dst.pendingClear = false;
    else
      dst.Settle();
  }
  if (solidFill) {
    const uint32_t raw = rop == 0xF0 ? pattern & mask : rop == 0xFF ? mask : 0;
    ForEachPiece(dstState, target, [&](const RECT& r) { FillSpans(dst, r, raw); });
    return;
  }
  std::vector<RECT> pieces;
  ForEachPiece(dstState, target, [&](const RECT& r) { pieces.push_back(r); });

  // Indexed sources convert through a table built once; operations that ignore the destination skip
  // reading it; a plain copy of equal formats at equal size moves whole row spans.
  std::vector<uint32_t> lut;
  if (needSource && sv.bitCount <= 8) {
    lut.resize(size_t{1} << sv.bitCount);
    for (uint32_t i = 0; i < lut.size(); ++i) lut[i] = toDest(i);
  }
  const bool readsDest = ((rop >> 1) ^ rop) & 0x55;
  const bool spanCopy = needSource && rop == 0xCC && convert == Convert::Same && sv.bitCount == dv.bitCount &&
                        sv.bitCount >= 8 && !flipX && width == src.width;
  const size_t pixelBytes = static_cast<size_t>(dv.bitCount / 8);
  const bool eightToThirtyTwo = needSource && rop == 0xCC && sv.bitCount == 8 && dv.bitCount == 32;
  // Unscaled and unflipped, the valid columns of a piece form one run that maps one to one.
  const bool oneToOne = !flipX && width == src.width;
  if (eightToThirtyTwo)
    for (uint32_t& v : lut) v &= 0x00FFFFFFu;  // a surface's fourth byte stays 0

  // The run paths need only the run's ends, which a one-to-one mapping gives without a table.
  const bool runOnly = needSource && oneToOne && (spanCopy || eightToThirtyTwo);
  std::vector<int> columns;
  for (const RECT& r : pieces) {
    LONG runFirst = r.left, runLast = r.left;
    size_t runSource = 0;
    if (runOnly) {
      // Source column src.x + (dx - x) lies in [0, sv.width).
      const int64_t first = std::max<int64_t>(r.left, x - src.x);
      const int64_t last = std::min<int64_t>(r.right, x - src.x + sv.width);
      if (first < last) {
        runFirst = static_cast<LONG>(first);
        runLast = static_cast<LONG>(last);
        runSource = static_cast<size_t>(src.x + (first - x));
      }
    } else {
      columns.assign(static_cast<size_t>(r.right - r.left), -1);
      if (needSource) {
        for (LONG dx = r.left; dx < r.right; ++dx) {
          const int64_t s = sample(dx - x, width, src.x, src.width, flipX);
          if (s >= 0 && s < sv.width) columns[static_cast<size_t>(dx - r.left)] = static_cast<int>(s);
        }
      }
      if (needSource && oneToOne) {
        while (runFirst < r.right && columns[static_cast<size_t>(runFirst - r.left)] < 0) ++runFirst;
        runLast = runFirst;
        while (runLast < r.right && columns[static_cast<size_t>(runLast - r.left)] >= 0) ++runLast;
      }
      if (runFirst < runLast) runSource = static_cast<size_t>(columns[static_cast<size_t>(runFirst - r.left)]);
    }
    for (LONG dy = r.top; dy < r.bottom; ++dy) {
      const uint8_t* srow = nullptr;
      if (needSource) {
        const int64_t s = sample(dy - y, height, src.y, src.height, flipY);
        if (s < 0 || s >= sv.height) continue;
        srow = sv.Row(static_cast<int>(s));
        if (srow == nullptr) continue;
      }
      uint8_t* drow = dst.MutableRow(dy);
      if (spanCopy) {
        if (runFirst < runLast) {
          const size_t count = static_cast<size_t>(runLast - runFirst);
          uint8_t* to = drow + static_cast<size_t>(runFirst) * pixelBytes;
          const uint8_t* from = srow + runSource * pixelBytes;
          if (dv.bitCount == 32 && from != to && sv.fourthBytesZero) {
            std::memcpy(to, from, count * 4);
          } else if (dv.bitCount == 32 && from != to) {
            // Copy and clear the fourth byte in one pass; rows of one picture never overlap partly.
            CopyClearingFourthByte(to, from, count);
          } else {
            std::memmove(to, from, count * pixelBytes);
            if (dv.bitCount == 32)
              for (size_t i = 0; i < count; ++i) to[i * 4 + 3] = 0;
          }
        }
        continue;
      }
      if (eightToThirtyTwo && oneToOne) {
        // The path every palette picture takes onto a 32-bit surface, one word per pixel.
        if (runFirst < runLast)
          LookUpWords(drow + static_cast<size_t>(runFirst) * 4, srow + runSource, lut.data(),
                      static_cast<size_t>(runLast - runFirst));
        continue;
      }
      if (eightToThirtyTwo) {
        // The path every palette picture takes onto a 32-bit surface.
        for (LONG dx = r.left; dx < r.right; ++dx) {
          const int sx = columns[static_cast<size_t>(dx - r.left)];
          if (sx < 0) continue;
          const uint32_t v = lut[srow[sx]];
          std::memcpy(drow + static_cast<size_t>(dx) * 4, &v, 4);
        }
        continue;
      }
      for (LONG dx = r.left; dx < r.right; ++dx) {
        uint32_t s = 0;
        if (needSource) {
          const int sx = columns[static_cast<size_t>(dx - r.left)];
          if (sx < 0) continue;
          const uint32_t raw = ReadRaw(sv, srow, sx);
          s = lut.empty() ? toDest(raw) : lut[raw];
        }
        const uint32_t d = readsDest ? ReadRaw(dv, drow, dx) : 0;
        WriteRaw(dst.bitCount, drow, dx, Rop3(rop, tiled ? patternAt(dx, dy) : pattern, s, d, mask));
      }
    }
  }
}

std::shared_ptr<Bitmap> NewBitmap(int width, int height, int bitCount, bool dib) {
  auto b = std::make_shared<Bitmap>();
  b->width = width;
  b->height = height;
  b->bitCount = bitCount;
  b->dibSection = dib;
  b->bottomUp = false;
  b->stride = dib ? DibStride(width, bitCount) : DeviceStride(width, bitCount);
  b->pixels.assign(b->stride * static_cast<size_t>(height), 0);
  if (bitCount == 1) {
    b->colors = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  } else if (bitCount <= 8) {
    const auto& entries = DefaultPalette()->entries;
    b->colors.assign(size_t{1} << bitCount, RGBQUAD{0, 0, 0, 0});
    for (size_t i = 0; i < b->colors.size() && i < entries.size(); ++i)
      b->colors[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
  }
  return b;
}

bool DimensionsFit(int width, int height, int bitCount) {
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return false;
  return DibStride(width, bitCount) * static_cast<uint64_t>(height) <= kMaxDibImageBytes;
}

HBITMAP Publish(std::shared_ptr<Bitmap> b) {
  const uint32_t token = HandleTable::Instance().Insert(std::move(b));
  if (token == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return HandleOf<HBITMAP>(token);
}

HBITMAP StockMono(HDC anyDc) {
  (void)anyDc;
  HDC dc = CreateCompatibleDC(nullptr);
  auto h = static_cast<HBITMAP>(GetCurrentObject(dc, OBJ_BITMAP));
  DeleteDC(dc);
  return h;
}

std::shared_ptr<Bitmap> LookupBitmap(HBITMAP h) {
  return HandleTable::Instance().LookupAs<Bitmap>(TokenOf(h), ObjectKind::Bitmap);
}

// A caller's DIB: its checked format, colour table as colours, and a view of its pixel rows.
struct CallerDib {
  DibFormat format;
  std::vector<RGBQUAD> colors;
  PixelView view;
};

bool ReadCallerDib(const BITMAPINFO* info, UINT usage, const DcState* state, CallerDib& out) {
  if (info == nullptr) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(info);
  // The caller's block is trusted to hold the header and the colour table it declares.
  if (!ParseDibHeader(bytes, std::numeric_limits<size_t>::max() / 2, usage, out.format)) return false;
  const uint8_t* table = bytes + out.format.headerSize;
  out.colors.resize(out.format.colorCount);
  for (uint32_t i = 0; i < out.format.colorCount; ++i) {
    if (usage == DIB_PAL_COLORS) {
      const uint16_t index = static_cast<uint16_t>(table[2 * i] | (table[2 * i + 1] << 8));
      const COLORREF c = ResolveColor(state, 0x01000000u | index);
      out.colors[i] = {GetBValue(c), GetGValue(c), GetRValue(c), 0};
    } else {
      std::memcpy(&out.colors[i], table + 4 * i, 4);
    }
  }
  PixelView& v = out.view;
  v.width = out.format.width;
  v.height = out.format.height;
  v.bitCount = out.format.bitCount;
  v.stride = static_cast<size_t>(out.format.stride);
  v.bottomUp = !out.format.topDown;
  v.firstStored = 0;
  v.storedCount = out.format.height;
  v.colors = out.colors.data();
  v.colorCount = static_cast<int>(out.colors.size());
  return true;
}

// Points the picture's view at the caller's scan lines from startScan on, at most scanLines of them
// and never past the picture's height; the number of lines the caller gives.
int ViewScanLines(CallerDib& dib, const void* bits, UINT startScan, UINT scanLines) {
  const int64_t available = std::max<int64_t>(0, std::min<int64_t>(scanLines, int64_t{dib.format.height} - startScan));
  dib.view.bits = static_cast<const uint8_t*>(bits);
  dib.view.firstStored = static_cast<int>(std::min<int64_t>(startScan, dib.format.height));
  dib.view.storedCount = static_cast<int>(available);
  return dib.view.storedCount;
}

}  // namespace

void FillDeviceRect(const DcState& state, const RECT& r, const std::shared_ptr<Brush>& brush) {
  if (!brush || brush->log.lbStyle == BS_NULL) return;
  if (!brush->pattern) {
    // Corners in either order fill the same pixels.
    SolidPainter(state, brush->log.lbColor)
        .Fill({std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
               std::max(r.top, r.bottom)});
    return;
  }
  DcState s = state;
  s.brush.object = brush;
  Blit(*state.bitmap.object, &s, r.left, r.top, int64_t{r.right} - r.left, int64_t{r.bottom} - r.top, {}, 0xF0);
}

SolidPainter::SolidPainter(const DcState& state, COLORREF color)
    : state_(state), bitmap_(*state.bitmap.object), raw_(0) {
  bitmap_.Settle();
  const uint32_t mask = bitmap_.bitCount >= 24 ? 0xFFFFFFu : (1u << bitmap_.bitCount) - 1;
  raw_ = RawOfColor(bitmap_.View(), ResolveColor(&state, color)) & mask;
}

void SolidPainter::Fill(const RECT& r) const {
  const RECT target{std::clamp<LONG>(r.left, 0, bitmap_.width), std::clamp<LONG>(r.top, 0, bitmap_.height),
                    std::clamp<LONG>(r.right, 0, bitmap_.width), std::clamp<LONG>(r.bottom, 0, bitmap_.height)};
  ForEachPiece(&state_, target, [&](const RECT& piece) { FillSpans(bitmap_, piece, raw_); });
}

RunPainter::RunPainter(const DcState& state, COLORREF color, const RECT& limit)
    : painter_(state, color), limit_(limit) {
  Bitmap& bm = *state.bitmap.object;
  if ((bm.bitCount != 8 && bm.bitCount != 24 && bm.bitCount != 32) || (state.hasClip && state.clip.size() > 1)) return;
  direct_ = true;
  RECT b{std::max<LONG>(limit.left, 0), std::max<LONG>(limit.top, 0), std::min<LONG>(limit.right, bm.width),
         std::min<LONG>(limit.bottom, bm.height)};
  if (state.hasClip) {
    // No piece at all clips everything away.
    const RECT c = state.clip.empty() ? RECT{0, 0, 0, 0} : state.clip.front();
    b = {std::max(b.left, c.left), std::max(b.top, c.top), std::min(b.right, c.right), std::min(b.bottom, c.bottom)};
  }
  bound_ = b;
  pixelBytes_ = bm.bitCount / 8;
  base_ = bm.MutableRow(0);
  pitch_ = bm.bottomUp ? -static_cast<ptrdiff_t>(bm.stride) : static_cast<ptrdiff_t>(bm.stride);
  const uint32_t raw = painter_.raw();
  pixel_[0] = static_cast<uint8_t>(raw);
  pixel_[1] = static_cast<uint8_t>(raw >> 8);
  pixel_[2] = static_cast<uint8_t>(raw >> 16);
}

void RunPainter::FillThroughClip(int64_t left, int64_t top, int64_t right, int64_t bottom) const {
  auto near = [](int64_t v) {
    return static_cast<LONG>(std::clamp<int64_t>(v, -(int64_t{1} << 30), int64_t{1} << 30));
  };
  const RECT r{std::max(near(left), limit_.left), std::max(near(top), limit_.top), std::min(near(right), limit_.right),
               std::min(near(bottom), limit_.bottom)};
  if (r.left < r.right && r.top < r.bottom) painter_.Fill(r);
}

}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
  if (width == 0 || height == 0) return StockMono(nullptr);
  if (planes != 1 ||
      (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) ||
      !DimensionsFit(width, height, static_cast<int>(bitsPerPixel))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = NewBitmap(width, height, static_cast<int>(bitsPerPixel), false);
  if (bits != nullptr) std::memcpy(b->pixels.data(), bits, b->pixels.size());
  if (bits != nullptr && bitsPerPixel == 32)
    for (size_t i = 3; i < b->pixels.size(); i += 4) b->pixels[i] = 0;
  std::lock_guard lock(GdiLock());
  return Publish(std::move(b));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  if (width == 0 || height == 0) return StockMono(hdc);
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const Bitmap& current = *dc->state.bitmap.object;
  // Compatible with what the context draws into: a monochrome bitmap for a fresh memory context, the
  // same format for a DIB section, the 32-bit screen format otherwise.
  const int bitCount = current.dibSection || current.bitCount == 1 ? current.bitCount : 32;
  if (!DimensionsFit(width, height, bitCount)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = NewBitmap(width, height, bitCount, current.dibSection);
  if (current.dibSection) {
    b->bottomUp = true;
    b->colors = current.colors;
    b->header = current.header;
    b->header.biWidth = width;
    b->header.biHeight = height;
  }
  return Publish(std::move(b));
}

HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
  if (bits) *bits = nullptr;
  std::lock_guard lock(GdiLock());
  auto dc = hdc ? LookupDc(hdc) : nullptr;
  CallerDib dib;
  // Sections over file mappings are not offered; palette indices need a context to resolve them.
  if (section != nullptr || offset != 0 || (usage == DIB_PAL_COLORS && !dc) ||
      !ReadCallerDib(info, usage, dc ? &dc->state : nullptr, dib)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = NewBitmap(dib.format.width, dib.format.height, dib.format.bitCount, true);
  b->bottomUp = !dib.format.topDown;
  if (dib.format.bitCount <= 8) {
    b->colors.assign(size_t{1} << dib.format.bitCount, RGBQUAD{0, 0, 0, 0});
    std::copy(dib.colors.begin(), dib.colors.end(), b->colors.begin());
  }
  std::memcpy(&b->header, info, sizeof(BITMAPINFOHEADER));
  b->header.biSize = sizeof(BITMAPINFOHEADER);
  b->header.biClrUsed = dib.format.bitCount <= 8 ? dib.format.colorCount : 0;
  void* data = b->pixels.data();
  HBITMAP h = Publish(std::move(b));
  if (h && bits) *bits = data;
  return h;
}

int GetDIBits(HDC hdc, HBITMAP bitmap, UINT startScan, UINT scanLines, LPVOID bits, LPBITMAPINFO info, UINT usage) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  auto bm = LookupBitmap(bitmap);
  if (!dc || !bm || info == nullptr || usage > DIB_PAL_COLORS || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biBitCount == 0) {
    // Asked only for the format.
    h.biWidth = bm->width;
    h.biHeight = bm->bottomUp || !bm->dibSection ? bm->height : -bm->height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bm->bitCount);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(DibStride(bm->width, bm->bitCount) * static_cast<size_t>(bm->height));
    h.biClrUsed = 0;
    h.biClrImportant = 0;
    return bm->height;
  }
  const BITMAPINFOHEADER asked = h;
  BITMAPINFOHEADER probe = asked;
  probe.biSize = sizeof(BITMAPINFOHEADER);
  probe.biClrUsed = 0;
  DibFormat f;
  if (!ParseDibHeader(reinterpret_cast<const uint8_t*>(&probe), sizeof(probe) + 256 * 4, 0, f)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  h.biSizeImage = static_cast<DWORD>(f.imageBytes);
  // The colour table of the answer: the bitmap's own at its depth, else that of the context's palette.
  std::vector<RGBQUAD> table;
  if (f.bitCount <= 8) {
    table.assign(size_t{1} << f.bitCount, RGBQUAD{0, 0, 0, 0});
    if (bm->bitCount == f.bitCount && !bm->colors.empty()) {
      std::copy_n(bm->colors.begin(), std::min(bm->colors.size(), table.size()), table.begin());
    } else if (f.bitCount == 1) {
      table[1] = {255, 255, 255, 0};
    } else {
      const auto& entries = dc->state.palette->entries;
      for (size_t i = 0; i < table.size() && i < entries.size(); ++i)
        table[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    }
    auto* out = reinterpret_cast<uint8_t*>(info) + h.biSize;
    for (size_t i = 0; i < table.size(); ++i) {
      if (usage == DIB_PAL_COLORS) {
        out[2 * i] = static_cast<uint8_t>(i);
        out[2 * i + 1] = static_cast<uint8_t>(i >> 8);
      } else {
        std::memcpy(out + 4 * i, &table[i], 4);
      }
    }
  }
  if (bits == nullptr) return bm->height;

  bm->Settle();
  PixelView sv = bm->View();
  PixelView dv;
  dv.bitCount = f.bitCount;
  dv.colors = table.data();
  dv.colorCount = static_cast<int>(table.size());
  const bool same = (sv.bitCount >= 24 && dv.bitCount >= 24) || (sv.bitCount == dv.bitCount && SameColors(sv, dv));
  const int64_t first = std::min<int64_t>(startScan, f.height);
  const int64_t last = std::min<int64_t>(int64_t{startScan} + scanLines, f.height);
  const int columns = std::min(f.width, bm->width);
  int copied = 0;
  for (int64_t s = first; s < last; ++s) {
    // Rows count from the bottom of a bottom-up answer and from the top of a top-down one, lined up
    // with the bitmap's bottom or top edge.
    const int64_t y = f.topDown ? s : bm->height - 1 - s;
    if (y < 0 || y >= bm->height) continue;
    auto* drow = static_cast<uint8_t*>(bits) + static_cast<size_t>(s - first) * f.stride;
    const uint8_t* srow = sv.Row(static_cast<int>(y));
    for (int x = 0; x < columns; ++x) {
      const uint32_t raw = ReadRaw(sv, srow, x);
      WriteRaw(f.bitCount, drow, x, same ? raw : RawOfColor(dv, ColorOfRaw(sv, raw)));
    }
    ++copied;
  }
  return copied;
}

int SetDIBits(HDC hdc, HBITMAP bitmap, UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
              UINT usage) {
  std::lock_guard lock(GdiLock());
  auto dc = hdc ? LookupDc(hdc) : nullptr;
  auto bm = LookupBitmap(bitmap);
  CallerDib dib;
  if (!bm || bits == nullptr || (usage == DIB_PAL_COLORS && !dc) ||
      !ReadCallerDib(info, usage, dc ? &dc->state : nullptr, dib)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int available = ViewScanLines(dib, bits, startScan, scanLines);
  // A bottom-up picture is lined up with the bitmap's bottom edge, a top-down one with its top.
  const int y = dib.format.topDown ? 0 : bm->height - dib.format.height;
  Blit(*bm, nullptr, 0, y, dib.format.width, dib.format.height,
       {&dib.view, nullptr, 0, 0, dib.format.width, dib.format.height}, 0xCC);
  return available;
}

namespace {

int DrawDib(HDC hdc, int x, int y, int width, int height, int xSrc, int ySrc, int srcWidth, int srcHeight,
            UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop,
            bool scaled) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  CallerDib dib;
  if (!dc || bits == nullptr || usage > DIB_PAL_COLORS || !ReadCallerDib(info, usage, &dc->state, dib)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int available = ViewScanLines(dib, bits, startScan, scanLines);
  // The source rectangle of a bottom-up picture is measured from its bottom-left corner.
  const int64_t sy = dib.format.topDown ? ySrc : int64_t{dib.format.height} - ySrc - srcHeight;
  // The destination is logical; SetDIBitsToDevice moves only its corner, its size stays in pixels.
  const POINT a = ToDevice(dc->state, x, y);
  const POINT b = scaled ? ToDevice(dc->state, int64_t{x} + width, int64_t{y} + height) : POINT{0, 0};
  const int64_t w = scaled ? int64_t{b.x} - a.x : width, h = scaled ? int64_t{b.y} - a.y : height;
  Blit(*dc->state.bitmap.object, &dc->state, a.x, a.y, w, h, {&dib.view, nullptr, xSrc, sy, srcWidth, srcHeight},
       static_cast<uint8_t>(rop >> 16));
  return available;
}

}  // namespace

int StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
  const int64_t lines = info ? std::abs(int64_t{info->bmiHeader.biHeight}) : 0;
  if (DrawDib(hdc, xDest, yDest, destWidth, destHeight, xSrc, ySrc, srcWidth, srcHeight, 0,
              static_cast<UINT>(std::min<int64_t>(lines, UINT32_MAX)), bits, info, usage, rop, true) == 0)
    return 0;
  return static_cast<int>(std::min<int64_t>(std::abs(int64_t{srcHeight}), INT32_MAX));
}

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage) {
  if (width > static_cast<DWORD>(kMaxDimension) || height > static_cast<DWORD>(kMaxDimension)) return 0;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  return DrawDib(hdc, xDest, yDest, w, h, xSrc, ySrc, w, h, startScan, scanLines, bits, info, usage, SRCCOPY, false);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int srcWidth, int srcHeight,
                DWORD rop) {
  std::lock_guard lock(GdiLock());
  auto d = LookupDc(dest);
  const uint8_t code = static_cast<uint8_t>(rop >> 16);
  auto s = src ? LookupDc(src) : nullptr;
  if (!d || (UsesSource(code) && !s)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Bitmap& target = *d->state.bitmap.object;
  if (code == 0x00 && !d->windowDc && !d->printer && !target.dibSection && target.bitCount == 32) {
    // Blackness over the whole of a memory context's bitmap is deferred: the paint that follows mostly
    // covers it, and then the zeros need never be written.
    const POINT a = ToDevice(d->state, x, y);
    const POINT b = ToDevice(d->state, int64_t{x} + width, int64_t{y} + height);
    if (std::min(a.x, b.x) <= 0 && std::min(a.y, b.y) <= 0 && std::max(a.x, b.x) >= target.width &&
        std::max(a.y, b.y) >= target.height && !d->state.hasClip) {
      target.pendingClear = true;
      return TRUE;
    }
  }
  PixelView sv;
  Source source;
  if (s) {
    s->state.bitmap->Settle();
    sv = s->state.bitmap->View();
    const POINT a = ToDevice(s->state, xSrc, ySrc);
    const POINT b = ToDevice(s->state, int64_t{xSrc} + srcWidth, int64_t{ySrc} + srcHeight);
    source = {&sv, &s->state, a.x, a.y, int64_t{b.x} - a.x, int64_t{b.y} - a.y};
  }
  const POINT a = ToDevice(d->state, x, y);
  const POINT b = ToDevice(d->state, int64_t{x} + width, int64_t{y} + height);
  Blit(*d->state.bitmap.object, &d->state, a.x, a.y, int64_t{b.x} - a.x, int64_t{b.y} - a.y, source, code);
  return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
  return StretchBlt(dest, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  if (UsesSource(static_cast<uint8_t>(rop >> 16))) return FALSE;
  return StretchBlt(hdc, x, y, width, height, nullptr, 0, 0, 0, 0, rop);
}

namespace {
bool InsideClip(const DcState& s, int x, int y) {
  if (!s.hasClip) return true;
  return std::any_of(s.clip.begin(), s.clip.end(),
                     [&](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; });
}
}  // namespace

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  Bitmap& b = *dc->state.bitmap.object;
  const POINT p = ToDevice(dc->state, x, y);
  x = p.x, y = p.y;
  if (x < 0 || y < 0 || x >= b.width || y >= b.height || !InsideClip(dc->state, x, y)) return CLR_INVALID;
  b.Settle();
  const PixelView v = b.View();
  const uint32_t raw = RawOfColor(v, ResolveColor(&dc->state, color));
  WriteRaw(b.bitCount, b.MutableRow(y), x, raw);
  return ColorOfRaw(v, raw);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  Bitmap& b = *dc->state.bitmap.object;
  const POINT p = ToDevice(dc->state, x, y);
  x = p.x, y = p.y;
  if (x < 0 || y < 0 || x >= b.width || y >= b.height || !InsideClip(dc->state, x, y)) return CLR_INVALID;
  b.Settle();
  const PixelView v = b.View();
  return ColorOfRaw(v, ReadRaw(v, v.Row(y), x));
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  std::lock_guard lock(GdiLock());
  auto source = LookupBitmap(bitmap);
  if (!source || source->width <= 0 || source->height <= 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  source->Settle();
  auto b = std::make_shared<Brush>();
  b->log = {BS_PATTERN, 0, 0};
  b->pattern = std::make_shared<const Bitmap>(*source);
  return HandleOf<HBRUSH>(HandleTable::Instance().Insert(b));
}

namespace qz::gdi {

BOOL MoveBitsToWindow(HDC window, int width, int height, HDC memory) {
  {
    std::lock_guard lock(GdiLock());
    auto d = LookupDc(window);
    auto s = LookupDc(memory);
    if (d && s && d->windowDc && !d->printer && !s->windowDc && !s->printer && d->state.bitmap && s->state.bitmap &&
        d->state.bitmap.object != s->state.bitmap.object) {
      Bitmap& to = *d->state.bitmap.object;
      Bitmap& from = *s->state.bitmap.object;
      const auto plain = [](const Bitmap& b) { return b.bitCount == 32 && !b.dibSection && !b.bottomUp; };
      const auto exact = [](const DcState& st, int w, int h) {
        const POINT a = ToDevice(st, 0, 0), b = ToDevice(st, w, h);
        return a.x == 0 && a.y == 0 && b.x == w && b.y == h;
      };
      if (plain(to) && plain(from) && to.width == width && to.height == height && from.width == width &&
          from.height == height && to.stride == from.stride && to.pixels.size() == from.pixels.size() &&
          exact(d->state, width, height) && exact(s->state, width, height) &&
          (!d->state.hasClip || d->state.clip.size() <= 256)) {
        to.Settle();
        to.pixels.swap(from.pixels);
        // A picture nothing was drawn into is black: its storage is cleared once, on the surface.
        if (from.pendingClear) std::memset(to.pixels.data(), 0, to.pixels.size());
        if (d->state.hasClip) {
          // What the clip keeps out is the surface's as it was, now in the memory picture's storage.
          // The spans change only where a clip rectangle starts or ends, so they are gathered once a band.
          std::vector<LONG> edges;
          for (const RECT& c : d->state.clip) edges.insert(edges.end(), {c.top, c.bottom});
          std::sort(edges.begin(), edges.end());
          auto nextEdge = edges.begin();
          std::vector<std::pair<LONG, LONG>> spans;
          bool whole = false;  // the band's spans cover the row: nothing to put back
          for (int y = 0; y < height; ++y) {
            if (y == 0 || (nextEdge != edges.end() && *nextEdge <= y)) {
              while (nextEdge != edges.end() && *nextEdge <= y) ++nextEdge;
              spans.clear();
              for (const RECT& c : d->state.clip)
                if (c.top <= y && y < c.bottom && c.left < c.right) spans.emplace_back(c.left, c.right);
              std::sort(spans.begin(), spans.end());
              LONG covered = 0;
              for (const auto& [l, r] : spans)
                if (l <= covered) covered = std::max(covered, r);
              whole = covered >= width;
            }
            if (whole) continue;
            uint8_t* row = to.MutableRow(y);
            const uint8_t* old = from.pixels.data() + static_cast<size_t>(y) * from.stride;
            LONG x = 0;
            const auto restore = [&](LONG l, LONG r) {
              l = std::clamp<LONG>(l, 0, width), r = std::clamp<LONG>(r, 0, width);
              if (l < r)
                std::memcpy(row + static_cast<size_t>(l) * 4, old + static_cast<size_t>(l) * 4,
                            static_cast<size_t>(r - l) * 4);
            };
            for (const auto& [l, r] : spans) {
              restore(x, l);
              x = std::max(x, r);
            }
            restore(x, width);
          }
        }
        from.pendingClear = true;
        return TRUE;
      }
    }
  }
  return BitBlt(window, 0, 0, width, height, memory, 0, 0, SRCCOPY);
}

}  // namespace qz::gdi
