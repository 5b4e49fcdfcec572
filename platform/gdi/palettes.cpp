// Logical palettes. The headless screen is a 32-bit device without a system palette, so realising only
// makes a palette the one that palette-relative colours resolve through.
#include <algorithm>
#include <utility>

#include "base/winerror.h"
#include "gdi/gdiobjects.h"

namespace qz::gdi {
namespace {

// Entries a logical palette may hold; the count field is 16 bits, the pixel code needs no more.
constexpr UINT kMaxEntries = 1024;
constexpr WORD kPaletteVersion = 0x300;

// The returned shared pointer keeps the palette alive while the caller works on it. Callers take
// GdiLock first and treat an empty result as a bad handle.
std::shared_ptr<Palette> LookupPalette(HPALETTE h) {
  return HandleTable::Instance().LookupAs<Palette>(TokenOf(h), ObjectKind::Palette);
}

// Scans for the smallest squared RGB distance. The largest possible distance is 3 * 255 * 255 =
// 195075, so the starting value of 1 << 30 always loses to the first entry. The strict comparison
// gives ties to the lower index, and an exact match ends the scan.
UINT Nearest(const Palette& p, COLORREF c) {
  UINT best = 0;
  int bestDistance = 1 << 30;
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const int dr = p.entries[i].peRed - GetRValue(c);
    const int dg = p.entries[i].peGreen - GetGValue(c);
    const int db = p.entries[i].peBlue - GetBValue(c);
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<UINT>(i);
      if (d == 0) break;
    }
  }
  return best;
}

// One value for the whole process rather than one per DC, guarded by GdiLock.
UINT g_systemPaletteUse = SYSPAL_STATIC;

}  // namespace
}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

HPALETTE CreatePalette(const LOGPALETTE* palette) {
  if (palette == nullptr || palette->palVersion != kPaletteVersion || palette->palNumEntries == 0 ||
      palette->palNumEntries > kMaxEntries) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The palette is filled before the lock is taken because no other thread can reach it until
  // Insert gives it a handle. The caller must supply palNumEntries elements behind palPalEntry.
  auto p = std::make_shared<Palette>();
  p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  std::lock_guard lock(GdiLock());
  return HandleOf<HPALETTE>(HandleTable::Instance().Insert(p));
}

BOOL ResizePalette(HPALETTE palette, UINT entries) {
  std::lock_guard lock(GdiLock());
  auto p = LookupPalette(palette);
  if (!p || p->stock || entries == 0 || entries > kMaxEntries) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Shrinking drops the tail. Growing keeps the old entries and adds black ones: from 16 to 256,
  // indices 16 to 255 become black.
  p->entries.resize(entries, PALETTEENTRY{0, 0, 0, 0});
  return TRUE;
}

UINT SetPaletteEntries(HPALETTE palette, UINT start, UINT count, const PALETTEENTRY* entries) {
  std::lock_guard lock(GdiLock());
  auto p = LookupPalette(palette);
  if (!p || p->stock || entries == nullptr || start >= p->entries.size()) return 0;
  // The start check above keeps this unsigned subtraction from wrapping. With 256 entries, a start
  // of 250 and a count of 10, only 6 entries are written and 6 is returned.
  const UINT n = std::min<UINT>(count, static_cast<UINT>(p->entries.size()) - start);
  std::copy_n(entries, n, p->entries.begin() + start);
  return n;
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY* entries) {
  std::lock_guard lock(GdiLock());
  auto p = LookupPalette(palette);
  if (!p) return 0;
  // A null buffer asks for the palette's size, so this comes before the range check and ignores
  // start and count.
  if (entries == nullptr) return static_cast<UINT>(p->entries.size());
  if (start >= p->entries.size()) return 0;
  const UINT n = std::min<UINT>(count, static_cast<UINT>(p->entries.size()) - start);
  std::copy_n(p->entries.begin() + start, n, entries);
  return n;
}

HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL forceBackground) {
  (void)forceBackground;  // without a system palette, foreground and background realise alike
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  auto p = LookupPalette(palette);
  // Both handles are resolved before anything changes, so a failed call leaves the DC's selection
  // as it was.
  if (!dc || !p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto& slot = dc->state.palette;
  HPALETTE previous = HandleOf<HPALETTE>(slot.token);
  // The old palette's count drops before the new one's rises, so selecting the same palette again
  // goes from 1 to 0 and back to 1.
  if (slot.object) slot.object->selectedCount--;
  slot.token = TokenOf(palette);
  slot.object = p;
  p->selectedCount++;
  return previous;
}

UINT RealizePalette(HDC hdc) {
  std::lock_guard lock(GdiLock());
  if (!LookupDc(hdc)) return GDI_ERROR;
  return 0;  // no system palette entry had to change
}

UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF color) {
  std::lock_guard lock(GdiLock());
  auto p = LookupPalette(palette);
  if (!p) return CLR_INVALID;
  // A top byte of 1 marks the low 16 bits as a palette index, which is returned as it is, or as 0
  // when out of range. Other values are matched by colour with the top byte masked off.
  if ((color >> 24) == 0x01) {
    const UINT index = color & 0xFFFF;
    return index < p->entries.size() ? index : 0;
  }
  return Nearest(*p, color & 0x00FFFFFF);
}

COLORREF GetNearestColor(HDC hdc, COLORREF color) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return CLR_INVALID;
  // A 32-bit device shows every colour; palette indices resolve through the selected palette.
  if ((color >> 24) == 0x01) {
    const auto& entries = dc->state.palette->entries;
    const size_t index = color & 0xFFFF;
    // An index past the end falls back to the first entry: index 300 in a palette of 256 gives
    // entry 0. CreatePalette and ResizePalette both refuse zero entries, so palettes made through
    // them have that entry.
    const PALETTEENTRY& e = index < entries.size() ? entries[index] : entries[0];
    return RGB(e.peRed, e.peGreen, e.peBlue);
  }
  return color & 0x00FFFFFF;
}

UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, PALETTEENTRY* entries) {
  (void)hdc;
  (void)start;
  (void)count;
  (void)entries;
  return 0;  // the screen has no system palette (SIZEPALETTE is 0)
}

UINT SetSystemPaletteUse(HDC hdc, UINT use) {
  std::lock_guard lock(GdiLock());
  // Checks the DC and the range before the exchange, so a refused call leaves the setting alone.
  // Success returns the former value.
  if (!LookupDc(hdc) || use < SYSPAL_STATIC || use > SYSPAL_NOSTATIC256) return SYSPAL_ERROR;
  return std::exchange(g_systemPaletteUse, use);
}

UINT GetSystemPaletteUse(HDC hdc) {
  std::lock_guard lock(GdiLock());
  return LookupDc(hdc) ? g_systemPaletteUse : SYSPAL_ERROR;
}
