// Reading the 256-colour pictures of the skin: BMP files and bitmap resources, both checked before any
// pixel is kept. Pure: no platform calls, so the fuzz target runs it on any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qz::shell {

// A picture's header block (the 40-byte information header and 256 colour-table entries) and its
// bottom-up pixels, one byte each, rows padded to 4 bytes.
inline constexpr size_t kDib8InfoSize = 40;
inline constexpr size_t kDib8HeaderSize = kDib8InfoSize + 256 * 4;
// Wider or taller pictures are refused, so a damaged header cannot ask for gigabytes.
inline constexpr int32_t kDib8MaxSide = 8192;

struct Dib8 {
  std::vector<uint8_t> header;  // kDib8HeaderSize bytes
  std::vector<uint8_t> pixels;
};

// Row length in bytes of an 8-bit picture `width` pixels wide.
inline size_t Dib8RowLength(int32_t width) { return (static_cast<size_t>(width) + 3) & ~size_t{3}; }

// Reads `size` bytes at `offset` from where the picture starts; false when they are not all there.
using Dib8Reader = std::function<bool(uint64_t offset, void* out, size_t size)>;

// A BMP file: "BM", an information header of 8 bits per pixel, uncompressed, bottom-up, with positive
// sizes within kDib8MaxSide, at most 256 colours, and the rows' bytes all present from the pixel offset,
// which lies at or after the colour table's end.
bool ReadDib8File(const Dib8Reader& read, Dib8& out);
// A bitmap resource of `size` bytes: the information header, exactly 256 colours, then the pixels, all
// within the resource.
bool ReadDib8Resource(const uint8_t* data, size_t size, Dib8& out);

}  // namespace qz::shell
