/*
 * Checks the headers of a bitmap file already in memory and reports where its parts lie, without
 * copying pixels. ParseBitmapFile works from the file header to the info header, then the wanted
 * dimensions and finally the extent of the pixel data, since each step relies on the bounds proved
 * before it. The size helpers compute in 64 bits, so large dimensions do not wrap before they are
 * compared with the buffer.
 */
#include "bitmapfile.h"

#include <cstring>

#include "cfxcodes.h"
#include "fourcc.h"

namespace cfx {
namespace {

// Assembles little-endian bytes one at a time, so p needs no alignment; bytes 36 00 00 00 (hex)
// give 54.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool KnownLayout(uint32_t compression, int bitCount) {
  switch (compression) {
    case 0:
      return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
    case 3:  // colour masks
      return bitCount == 16 || bitCount == 32;
    case Fourcc("I420"):
    case Fourcc("IYUV"):
    case Fourcc("YV12"):
      return bitCount == 12;
    case Fourcc("YVU9"):
      return bitCount == 9;
    case Fourcc("YUY2"):
    case Fourcc("UYVY"):
      return bitCount == 16;
    default:
      return false;
  }
}

}  // namespace

// A count of 0 means the full palette for the depth: 8 bits give 256, while 24 bits give none.
uint32_t DibColorCount(uint32_t colorsUsed, int bitCount) {
  if (colorsUsed != 0) return colorsUsed;
  return bitCount >= 1 && bitCount <= 8 ? 1u << bitCount : 0;
}

// Rows are padded to 4 bytes: width 3 at 24 bits is 72 bits, and (72 + 31) / 32 * 4 gives 12.
uint64_t DibRowBytes(int64_t width, int bitCount) {
  return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bitCount) + 31) / 32 * 4;
}

// Compressions 0 and 3 ignore storedSize. Others trust it unless it is 0; then 320 by 240 at 12
// bits gives 115200.
uint64_t DibImageBytes(uint32_t compression, int64_t width, int64_t height, int bitCount, uint32_t storedSize) {
  if (compression == 0 || compression == 3) return DibRowBytes(width, bitCount) * static_cast<uint64_t>(height);
  if (storedSize != 0) return storedSize;
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(bitCount) / 8;
}

int ParseBitmapFile(const uint8_t* data, size_t size, int wantWidth, int wantHeight, BitmapFileLayout& out) {
  if (data == nullptr || size < kBitmapFileHeaderSize || data[0] != 'B' || data[1] != 'M') {
    return VFX_ERR_LOAD_BITMAPFILE_HEADER;
  }
  const uint32_t offset = U32(data + 10);
  // Ensures that the info header lies inside the buffer before any of its fields is read.
  if (offset < kBitmapFileHeaderSize + kInfoHeaderSize || offset > size ||
      offset - kBitmapFileHeaderSize > kMaxPictureHeaderLength) {
    return VFX_ERR_LOAD_BITMAPINFO_HEADER;
  }
  const uint8_t* h = data + kBitmapFileHeaderSize;
  const uint32_t headerLength = offset - kBitmapFileHeaderSize;
  const uint32_t infoSize = U32(h);
  const auto width = static_cast<int32_t>(U32(h + 4));
  const auto height = static_cast<int32_t>(U32(h + 8));
  const int bitCount = U16(h + 14);
  const uint32_t compression = U32(h + 16);
  const uint32_t stored = U32(h + 20);
  const uint32_t colors = DibColorCount(U32(h + 32), bitCount);
  // Dimensions are signed, so a negative height, which marks a top-down bitmap, is refused. The
  // 4ull keeps the palette sum from wrapping.
  if (infoSize < kInfoHeaderSize || infoSize > headerLength || colors > kMaxPictureColors ||
      infoSize + 4ull * colors > headerLength || width <= 0 || height <= 0 || width > kMaxPictureDimension ||
      height > kMaxPictureDimension || !KnownLayout(compression, bitCount)) {
    return VFX_ERR_LOAD_BITMAPINFO_HEADER;
  }
  // Set before the comparison, so the caller can see the real dimensions on a mismatch. A wanted
  // value of 0 accepts any.
  out.width = width;
  out.height = height;
  if ((wantWidth != 0 && wantWidth != width) || (wantHeight != 0 && wantHeight != height)) {
    return VFX_ERR_LOAD_INPUT_DIMENSIONS;
  }
  const uint64_t image = DibImageBytes(compression, width, height, bitCount, stored);
  // The earlier check that offset is at most size keeps this subtraction from wrapping.
  if (image == 0 || image > size - offset) return VFX_ERR_LOAD_BITMAP;
  out.headerLength = headerLength;
  out.bitsOffset = offset;
  out.imageSize = image;
  out.compression = compression;
  out.bitCount = bitCount;
  return 0;
}

}  // namespace cfx
