// The bitmap file layout ("BM", a 14-byte file header, the bitmap-info header with its colour table,
// the bits), read from a file's bytes without trusting any of its fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"

namespace cfx {

// Bounds on what a picture file may describe.
inline constexpr int32_t kMaxPictureDimension = 4096;
inline constexpr uint32_t kMaxPictureColors = 256;
// The longest header with its colour table a file may carry (a version-5 header and 256 colours fit).
inline constexpr uint32_t kMaxPictureHeaderLength = 2048;
inline constexpr uint32_t kBitmapFileHeaderSize = 14;
inline constexpr uint32_t kInfoHeaderSize = 40;

struct BitmapFileLayout {
  uint32_t headerLength = 0;  // bytes from 14 to the bits: the header and its colour table
  uint32_t bitsOffset = 0;
  uint64_t imageSize = 0;  // bytes of bits to read (padded rows when uncompressed)
  int32_t width = 0;
  int32_t height = 0;
  uint32_t compression = 0;
  int bitCount = 0;
};

// Colours in the table after a header: colours-used when non-zero, else 2^bits for 1 to 8 bits, else 0.
uint32_t DibColorCount(uint32_t colorsUsed, int bitCount);
// Bytes of one row of an uncompressed picture, padded to 4.
uint64_t DibRowBytes(int64_t width, int bitCount);
// The bits of a picture of this header: the stored image size, or padded rows (uncompressed) or
// width x height x bits / 8 (a frame layout) when none is stored.
uint64_t DibImageBytes(uint32_t compression, int64_t width, int64_t height, int bitCount, uint32_t storedSize);

// Checks a whole bitmap file held in `data` (size bytes). wantWidth and wantHeight, when non-zero, must
// equal the file's. Answers 0 and the layout, or the load's code: 23 short file header, 24 a header that
// does not hold (offset, header size, colours, dimensions, depth), 26 other dimensions than wanted, 22
// bits beyond the file.
int ParseBitmapFile(const uint8_t* data, size_t size, int wantWidth, int wantHeight, BitmapFileLayout& out);

}  // namespace cfx
