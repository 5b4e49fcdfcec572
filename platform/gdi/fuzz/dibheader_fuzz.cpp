// DIB headers reach the platform from bitmap files, resources and callers. Whatever the bytes, a header
// is either refused or describes sizes that fit, and drawing an accepted one stays inside both pictures.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gdi/dibheader.h"
#include "gdi/gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t usage = data[0] & 1;
  const uint8_t* header = data + 1;
  const size_t available = size - 1;
  qz::gdi::DibFormat f;
  if (!qz::gdi::ParseDibHeader(header, available, usage, f)) return 0;
  if (f.headerSize + static_cast<uint64_t>(f.tableBytes) > available) std::abort();
  if (f.stride % 4 != 0 || f.stride * 8 < static_cast<uint64_t>(f.width) * f.bitCount) std::abort();
  if (f.imageBytes != f.stride * static_cast<uint64_t>(f.height) || f.imageBytes > qz::gdi::kMaxDibImageBytes)
    std::abort();
  if (f.bitCount <= 8 && f.colorCount > (1u << f.bitCount)) std::abort();
  // Draw the picture when the input also holds its pixels, padded to a copy the right size.
  if (f.imageBytes > (1u << 20)) return 0;
  std::vector<uint8_t> info(header, header + f.headerSize + f.tableBytes);
  std::vector<uint8_t> pixels(static_cast<size_t>(f.imageBytes), 0x5A);
  const size_t rest = available - info.size();
  for (size_t i = 0; i < rest && i < pixels.size(); ++i) pixels[i] = header[info.size() + i];
  auto* bi = reinterpret_cast<const BITMAPINFO*>(info.data());
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(dc, bi, usage, &bits, nullptr, 0);
  if (section == nullptr || bits == nullptr) std::abort();
  HBITMAP target = CreateBitmap(8, 8, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, target);
  SetDIBits(dc, section, 0, static_cast<UINT>(f.height), pixels.data(), bi, usage);
  StretchDIBits(dc, -3, -3, 12, 12, 1, 1, f.width, f.height, pixels.data(), bi, usage, SRCCOPY);
  SetDIBitsToDevice(dc, 2, 2, 5, 5, 0, 0, 1, static_cast<UINT>(f.height) - 1, pixels.data(), bi, usage);
  SelectObject(dc, old);
  DeleteObject(target);
  DeleteObject(section);
  DeleteDC(dc);
  return 0;
}
