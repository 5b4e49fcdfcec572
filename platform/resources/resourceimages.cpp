#include "resources/resourceimages.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/winerror.h"
#include "gdi/dibheader.h"
#include "gdi/gdi.h"
#include "resources/resourceapi.h"

HBITMAP LoadBitmapA(HINSTANCE module, LPCSTR name) {
  HRSRC found = FindResourceA(module, name, RT_BITMAP);
  if (!found) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  DWORD size = SizeofResource(module, found);
  qz::gdi::DibFormat format;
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
