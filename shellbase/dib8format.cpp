#include "shellbase/dib8format.h"

#include <cstring>

#include "gdi/dibheader.h"

namespace qz::shell {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct Info {
  int32_t width = 0, height = 0;
  uint32_t colors = 0;
};

// The information header's rules, common to files and resources. `info` is a whole header block
// (kDib8HeaderSize bytes), so the general check's colour-table bound always holds; the rest is its.
bool CheckInfo(const uint8_t* info, Info& out) {
  gdi::DibFormat f;
  if (!gdi::ParseDibHeader(info, kDib8HeaderSize, 0, f)) return false;
  // Only the 40-byte header is laid out as the picture block expects; pixel operations treat every
  // pixel as one byte counted from the bottom row, so nothing but 8-bit bottom-up pictures is held.
  if (f.headerSize != kDib8InfoSize || f.bitCount != 8 || f.topDown) return false;
  if (f.width > kDib8MaxSide || f.height > kDib8MaxSide) return false;
  out = {f.width, f.height, f.colorCount};
  return true;
}

}  // namespace

bool ReadDib8File(const Dib8Reader& read, Dib8& out) {
  uint8_t file[14];
  if (!read(0, file, sizeof file) || U16(file) != 0x4D42) return false;
  const uint32_t pixelOffset = U32(file + 10);
  Dib8 d;
  d.header.assign(kDib8HeaderSize, 0);
  if (!read(14, d.header.data(), kDib8InfoSize)) return false;
  Info info;
  if (!CheckInfo(d.header.data(), info)) return false;
  const size_t tableEnd = 14 + kDib8InfoSize + size_t{info.colors} * 4;
  if (!read(14 + kDib8InfoSize, d.header.data() + kDib8InfoSize, size_t{info.colors} * 4)) return false;
  // Pixels drawn from the headers or the colour table would be garbage the file never meant.
  if (pixelOffset < tableEnd) return false;
  // The pixels are exactly the rows the header describes, read from the pixel offset; the file-size field
  // is not trusted for their size.
  d.pixels.resize(Dib8RowLength(info.width) * static_cast<size_t>(info.height));
  if (!read(pixelOffset, d.pixels.data(), d.pixels.size())) return false;
  out = std::move(d);
  return true;
}

bool ReadDib8Resource(const uint8_t* data, size_t size, Dib8& out) {
  if (!data || size < kDib8HeaderSize) return false;
  Info info;
  if (!CheckInfo(data, info) || info.colors != 256) return false;
  const size_t pixels = Dib8RowLength(info.width) * static_cast<size_t>(info.height);
  if (size - kDib8HeaderSize < pixels) return false;
  out.header.assign(data, data + kDib8HeaderSize);
  out.pixels.assign(data + kDib8HeaderSize, data + kDib8HeaderSize + pixels);
  return true;
}

}  // namespace qz::shell
