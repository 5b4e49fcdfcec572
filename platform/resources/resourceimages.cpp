/*
 * Builds bitmaps from a module's resources. The resource is found and locked, its DIB header
 * parsed, and the header, colour table and pixels measured against the resource size before a DIB
 * section is created and filled. The system check mark is drawn from a text pattern instead and
 * needs no resource.
 */
#include "resources/resourceimages.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/winerror.h"
#include "gdi/dibheader.h"
#include "gdi/gdi.h"
#include "resources/resourceapi.h"

namespace {

constexpr uintptr_t kObmCheck = 32760;

// The check mark, a row a line ('#' black).
HBITMAP CheckBitmap() {
  static constexpr const char* kRows[13] = {
      ".............", ".............", ".............", ".........#...", "........##...",
      ".......##....", "..#...##.....", "..##.##......", "...###.......", "....#........",
      ".............", ".............", ".............",
  };
  // Monochrome rows are padded to 16 bits; a set bit is white.
  uint8_t bits[13 * 2] = {};
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 13; ++x) {
      // The leftmost pixel is the highest bit: x = 9 falls in the row's second byte with mask 0x80
      // >> 1 = 0x40. Mark pixels keep the 0 from the initialiser, which is black.
      if (kRows[y][x] != '#') bits[y * 2 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return CreateBitmap(13, 13, 1, 1, bits);
}

}  // namespace

HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name) {
  if (module == nullptr && reinterpret_cast<uintptr_t>(name) == kObmCheck) return CheckBitmap();
  HRSRC found = FindResourceA(module, name, RT_BITMAP);
  if (!found) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  DWORD size = SizeofResource(module, found);
  qz::gdi::DibFormat format;
  // The order matters: once header plus table is known to fit, the unsigned subtraction that
  // limits the pixel bytes cannot wrap round.
  if (!bytes || !qz::gdi::ParseDibHeader(bytes, size, DIB_RGB_COLORS, format) ||
      uint64_t{format.headerSize} + format.tableBytes > size ||
      format.imageBytes > size - format.headerSize - format.tableBytes) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // The header and colour table copied to aligned memory; the resource's bytes may sit anywhere.
  std::vector<uint8_t> info(std::max<size_t>(sizeof(BITMAPINFO), format.headerSize + format.tableBytes));
  std::memcpy(info.data(), bytes, format.headerSize + format.tableBytes);
  void* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  std::memcpy(bits, bytes + format.headerSize + format.tableBytes, format.imageBytes);
  return bitmap;
}
