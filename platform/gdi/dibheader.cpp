/*
 * Decodes the little-endian fields of a bitmap header byte by byte, so neither alignment nor host
 * byte order matters. Each check runs before the first write to the result, so a rejected header
 * leaves the caller's DibFormat untouched. Later steps lean on earlier ones: the dimension limits
 * keep the size arithmetic in range.
 */
#include "gdi/dibheader.h"

namespace qz::gdi {
namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

bool ParseDibHeader(const uint8_t* data, size_t available, uint32_t usage, DibFormat& out) {
  constexpr uint32_t kInfoHeaderSize = 40;
  constexpr uint32_t kLargestHeader = 124;
  if (data == nullptr || available < kInfoHeaderSize || usage > 1) return false;
  const uint32_t size = Le32(data);
  if (size < kInfoHeaderSize || size > kLargestHeader || size > available) return false;
  const int32_t width = static_cast<int32_t>(Le32(data + 4));
  const int32_t rawHeight = static_cast<int32_t>(Le32(data + 8));
  const uint16_t planes = Le16(data + 12);
  const uint16_t bitCount = Le16(data + 14);
  const uint32_t compression = Le32(data + 16);
  const uint32_t clrUsed = Le32(data + 32);
  if (width <= 0 || width > kMaxDibDimension) return false;
  // The lower bound also makes the negation further down sound, since the smallest 32-bit value
  // never reaches it.
  if (rawHeight == 0 || rawHeight < -kMaxDibDimension || rawHeight > kMaxDibDimension) return false;
  if (planes != 1 || compression != 0) return false;
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) return false;
  uint32_t colors = clrUsed;
  if (bitCount <= 8) {
    const uint32_t most = 1u << bitCount;
    // A count of zero means a full table: 16 entries at 4 bits.
    if (colors == 0) colors = most;
    if (colors > most) return false;
  } else if (colors > 256) {
    return false;
  }
  const uint64_t tableBytes = static_cast<uint64_t>(colors) * (usage == 1 ? 2 : 4);
  if (size + tableBytes > available) return false;
  const int32_t height = rawHeight < 0 ? -rawHeight : rawHeight;
  // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, 16 bytes.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
  // Needs 64 bits: 32768 by 32768 at 32 bits is 2^32 bytes, which would wrap to 0 in 32 and pass
  // the limit.
  const uint64_t image = stride * static_cast<uint64_t>(height);
  if (image > kMaxDibImageBytes) return false;
  out.width = width;
  out.height = height;
  out.topDown = rawHeight < 0;
  out.bitCount = bitCount;
  out.colorCount = colors;
  out.headerSize = size;
  out.tableBytes = static_cast<uint32_t>(tableBytes);
  out.stride = stride;
  out.imageBytes = image;
  return true;
}

}  // namespace qz::gdi
