/*
 * Fills a palette from a picture's colour table, then can replace those entries with the ones the
 * system palette holds after this palette is realized. CreateFromDIB comes first, because
 * MakeIdentity needs an existing palette handle and resizes that same palette. MakeIdentity leaves
 * the palette as it was when it returns FALSE.
 */
#include "shellbase/c8pal.h"

#include <algorithm>
#include <vector>

#include "user/user.h"

IMPLEMENT_DYNCREATE(C8Pal, CPalette)

BOOL C8Pal::CreateFromDIB(const C8DIB* picture) {
  const BITMAPINFO* info = picture ? picture->GetInfo() : nullptr;
  if (!info) return FALSE;
  const int n = std::min(C8DIB::GetColorCount(info->bmiHeader), 256);
  if (n <= 0) return FALSE;
  std::vector<uint8_t> block(sizeof(LOGPALETTE) + static_cast<size_t>(n) * sizeof(PALETTEENTRY));
  auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
  log->palVersion = 0x300;
  log->palNumEntries = static_cast<WORD>(n);
  for (int i = 0; i < n; ++i) {
    // With 256 colours, entry 8 reads colour 10 and entry 247 reads colour 249, so the source
    // index stays inside the table.
    const int from = (i >= 8 && i <= n - 9) ? i + 2 : i;
    const RGBQUAD& q = info->bmiColors[from];
    log->palPalEntry[i] = {q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
  }
  return CreatePalette(log);
}

BOOL C8Pal::MakeIdentity() {
  HWND active = GetActiveWindow();
  HDC dc = ::GetDC(active);
  const int colors = ::GetDeviceCaps(dc, NUMCOLORS);
  if (!(::GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) || colors == -1 || !m_hObject) {
    ::ReleaseDC(active, dc);
    return FALSE;
  }
  ::SetSystemPaletteUse(dc, SYSPAL_NOSTATIC);
  ::SetSystemPaletteUse(dc, SYSPAL_STATIC);
  HPALETTE old = ::SelectPalette(dc, *this, FALSE);
  ::RealizePalette(dc);
  ::SelectPalette(dc, old, TRUE);
  const int size = std::clamp(::GetDeviceCaps(dc, SIZEPALETTE), 0, 256);
  std::vector<PALETTEENTRY> entries(static_cast<size_t>(size));
  ::GetSystemPaletteEntries(dc, 0, static_cast<UINT>(size), entries.data());
  // With 20 static colours and 256 entries, k is 10 and entries 10 to 245 get the flag.
  const int k = colors / 2;
  for (int i = 0; i < size; ++i) entries[static_cast<size_t>(i)].peFlags = (i >= k && i < size - k) ? PC_NOCOLLAPSE : 0;
  ResizePalette(static_cast<UINT>(size));
  SetPaletteEntries(0, static_cast<UINT>(size), entries.data());
  ::ReleaseDC(active, dc);
  return TRUE;
}
