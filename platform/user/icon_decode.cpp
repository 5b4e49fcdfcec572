/*
 * Turns the bytes of one uncompressed icon DIB into top-down colour and transparency arrays, and
 * resizes the result. Decoding validates the header first, then works out where the colour table,
 * the colour rows and the mask rows begin. Those offsets are checked against the input length
 * before any pixel is read, so the pixel loop can index the bytes directly. Scaling reads only a
 * decoded picture and needs none of the raw bytes.
 */
#include "user/icon_decode.h"

namespace qz::user::icons {
namespace {

uint32_t U32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t U16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

constexpr size_t kHeader = 40;

}  // namespace

std::optional<Picture> DecodeIconImage(std::span<const uint8_t> b) {
  if (b.size() < kHeader) return std::nullopt;
  const uint32_t headerSize = U32(b, 0);
  const int32_t width = static_cast<int32_t>(U32(b, 4));
  const int32_t doubledHeight = static_cast<int32_t>(U32(b, 8));
  const uint16_t bits = U16(b, 14);
  const uint32_t compression = U32(b, 16);
  const uint32_t used = U32(b, 32);
  if (headerSize < kHeader || headerSize > b.size() || compression != 0) return std::nullopt;
  // Capping both sides here also keeps the size arithmetic below small. A negative height, which
  // marks a top-down DIB, is refused too.
  if (width < 1 || width > kMaxSide || doubledHeight < 2 || doubledHeight > 2 * kMaxSide || doubledHeight % 2)
    return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return std::nullopt;
  const int height = doubledHeight / 2;
  // A count of zero, or one at or above the depth's maximum, means a full table: at 4 bits, 10
  // gives 10 entries, while 0 or 300 gives 16.
  const size_t tableEntries = bits <= 8 ? (used && used < (1u << bits) ? used : (1u << bits)) : 0;
  const size_t table = headerSize;
  const size_t xorAt = table + tableEntries * 4;
  // Rows are padded to whole 32-bit words: 17 pixels at 4 bits are 68 bits, so three words, 12
  // bytes.
  const size_t xorStride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  const size_t andStride = (static_cast<size_t>(width) + 31) / 32 * 4;
  const size_t andAt = xorAt + xorStride * static_cast<size_t>(height);
  const bool hasMask = andAt + andStride * static_cast<size_t>(height) <= b.size();
  // A 32-bit image may leave its mask out; every other depth needs it.
  if (andAt > b.size() || (!hasMask && bits != 32)) return std::nullopt;

  Picture p;
  p.width = width;
  p.height = height;
  p.colour.assign(static_cast<size_t>(width) * height, 0);
  p.transparent.assign(p.colour.size(), 0);
  bool anyAlpha = false;
  std::vector<uint8_t> alpha(bits == 32 ? p.colour.size() : 0);
  for (int row = 0; row < height; ++row) {
    const size_t src = xorAt + xorStride * static_cast<size_t>(height - 1 - row);
    for (int x = 0; x < width; ++x) {
      uint32_t c;
      if (bits <= 8) {
        const size_t bit = static_cast<size_t>(x) * bits;
        // The leftmost pixel sits in the high bits: at 4 bits, x = 1 starts at bit 4 and gets
        // shift 0, the low nibble.
        const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
        const unsigned index = (b[src + bit / 8] >> shift) & ((1u << bits) - 1);
        // An index past a short table becomes black; looking it up would read pixel data as a
        // colour.
        if (index >= tableEntries) {
          c = 0;
        } else {
          const size_t e = table + index * 4;
          c = static_cast<uint32_t>(b[e + 2]) << 16 | static_cast<uint32_t>(b[e + 1]) << 8 | b[e];
        }
      } else {
        const size_t at = src + static_cast<size_t>(x) * (bits / 8);
        c = static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 1]) << 8 | b[at];
        if (bits == 32) {
          alpha[static_cast<size_t>(row) * width + x] = b[at + 3];
          anyAlpha = anyAlpha || b[at + 3] != 0;
        }
      }
      p.colour[static_cast<size_t>(row) * width + x] = c;
    }
    if (hasMask) {
      const size_t m = andAt + andStride * static_cast<size_t>(height - 1 - row);
      for (int x = 0; x < width; ++x)
        p.transparent[static_cast<size_t>(row) * width + x] = (b[m + x / 8] >> (7 - x % 8)) & 1;
    }
  }
  // Alpha replaces the AND mask only if some pixel has a nonzero value. With all zeros the mask
  // result stands, or the picture stays opaque when it has no mask.
  if (anyAlpha) {
    for (size_t i = 0; i < alpha.size(); ++i) {
      p.transparent[i] = alpha[i] < 128 ? 1 : 0;
      if (p.transparent[i]) p.colour[i] = 0;
    }
  }
  return p;
}

Picture Scale(const Picture& p, int width, int height) {
  if (width == p.width && height == p.height) return p;
  Picture out;
  out.width = width;
  out.height = height;
  out.colour.resize(static_cast<size_t>(width) * height);
  out.transparent.resize(out.colour.size());
  for (int y = 0; y < height; ++y) {
    // Integer division rounds down, so the source row stays below p.height: going from 32 rows to
    // 16 picks rows 0, 2, 4 and so on.
    const int sy = y * p.height / height;
    for (int x = 0; x < width; ++x) {
      const size_t s = static_cast<size_t>(sy) * p.width + static_cast<size_t>(x * p.width / width);
      out.colour[static_cast<size_t>(y) * width + x] = p.colour[s];
      out.transparent[static_cast<size_t>(y) * width + x] = p.transparent[s];
    }
  }
  return out;
}

}  // namespace qz::user::icons
