// Validation of a device-independent bitmap header that arrives from a caller, a file or a resource:
// everything the pixel code later relies on (sizes, depth, colour count, row length) is checked here once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::gdi {

// Bounds on what a header may describe, so every size the pixel code computes fits comfortably.
inline constexpr int32_t kMaxDibDimension = 32768;
inline constexpr uint64_t kMaxDibImageBytes = 256ull << 20;

struct DibFormat {
  int32_t width = 0;
  int32_t height = 0;  // always positive; topDown says how rows are stored
  bool topDown = false;
  int bitCount = 0;         // 1, 4, 8, 24 or 32
  uint32_t colorCount = 0;  // entries in the colour table that follows the header
  uint32_t headerSize = 0;  // biSize
  uint32_t tableBytes = 0;  // colorCount entries of 4 bytes (RGB) or 2 bytes (palette indices)
  uint64_t stride = 0;      // bytes per row, padded to 4
  uint64_t imageBytes = 0;  // stride * height
};

// Reads and checks the header at `data`; `available` bounds how many bytes may be read (header and
// colour table). usage is 0 for RGB colour tables, 1 for palette-index tables. False for anything the
// pixel code cannot hold safely: short data, a header size below 40, zero or oversized dimensions,
// planes other than 1, depths other than 1/4/8/24/32, compression, a colour count beyond the depth.
bool ParseDibHeader(const uint8_t* data, size_t available, uint32_t usage, DibFormat& out);

}  // namespace qz::gdi
