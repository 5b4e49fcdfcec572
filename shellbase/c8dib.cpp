/*
 * Keeps an 8-bit picture as a header with 256 colours and rows of indices, and loads, draws,
 * remaps and copies it. Create and the loaders fill both buffers, then take the key, the index of
 * the top-left pixel, which masked copies skip. Most draws go through DrawBits, which may use a
 * cached 32-bit conversion, so code that alters pixels or colours has to call Changed. On displays
 * of 256 colours or fewer, DrawOver merges indices instead, after mapping both pictures to one
 * palette.
 */
#include "shellbase/c8dib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "shellbase/dib8format.h"
#include "kernel/files.h"
#include "kernel/sync.h"
#include "resources/resourceapi.h"
#include "user/user.h"

using qz::shell::Dib8;
using qz::shell::kDib8HeaderSize;
using qz::shell::kDib8InfoSize;

IMPLEMENT_DYNCREATE(C8DIB, CObject)

namespace {

// Selects and realises a palette for one drawing and puts the old one back as background.
class PaletteScope {
 public:
  PaletteScope(HDC dc, CPalette* palette) : dc_(dc) {
    if (palette && palette->m_hObject) {
      old_ = ::SelectPalette(dc, *palette, FALSE);
      ::RealizePalette(dc);
    }
  }
  ~PaletteScope() {
    if (old_) ::SelectPalette(dc_, old_, TRUE);
  }
  PaletteScope(const PaletteScope&) = delete;
  PaletteScope& operator=(const PaletteScope&) = delete;

 private:
  HDC dc_;
  HPALETTE old_ = nullptr;
};

}  // namespace

// A 32-bit device bitmap, selected into a memory context of its own for the draws.
struct C8DIB::Deep {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  Deep() = default;
  Deep(const Deep&) = delete;
  Deep& operator=(const Deep&) = delete;
  ~Deep() {
    // GDI does not delete a bitmap still selected into a context, so the old object goes back
    // first. The handles are tested because DrawBits can drop a half-built Deep.
    if (old) ::SelectObject(dc, old);
    if (dc) ::DeleteDC(dc);
    if (bitmap) ::DeleteObject(bitmap);
  }
};

C8DIB::C8DIB() { Create(16, 16); }

C8DIB::~C8DIB() = default;

// Restarting the count makes a new conversion wait for the second draw of the new contents, so a
// picture altered before every draw is not converted each time.
void C8DIB::Changed() {
  m_deep.reset();
  m_deepDraws = 0;
}

// A bad size is refused before Free, which keeps the present picture. m_loaded is not touched, so
// a newly constructed object has 16 x 16 pixels yet IsLoaded gives FALSE.
BOOL C8DIB::Create(int width, int height) {
  if (width <= 0 || height <= 0 || width > qz::shell::kDib8MaxSide || height > qz::shell::kDib8MaxSide) return FALSE;
  Free();
  m_header.assign(kDib8HeaderSize, 0);
  BITMAPINFOHEADER h{};
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 8;
  std::memcpy(m_header.data(), &h, sizeof h);
  for (int i = 0; i < 256; ++i) {
    uint8_t* e = m_header.data() + kDib8InfoSize + static_cast<size_t>(i) * 4;
    e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
  }
  m_pixels.assign(qz::shell::Dib8RowLength(width) * static_cast<size_t>(height), 0);
  m_storage = Storage::Owned;
  Changed();
  TakeKey();
  return TRUE;
}

void C8DIB::Free() {
  Changed();
  m_header.clear();
  m_pixels.clear();
  m_storage = Storage::None;
}

int C8DIB::GetColorCount(const BITMAPINFOHEADER& header) {
  if (header.biClrUsed != 0) return static_cast<int>(std::min<DWORD>(header.biClrUsed, 0x7FFFFFFF));
  // 8 bits give 1 << 8 = 256; from 31 bits on the result would not fit an int.
  return header.biBitCount >= 31 ? 0x7FFFFFFF : 1 << header.biBitCount;
}

const BITMAPINFO* C8DIB::GetInfo() const {
  return m_header.empty() ? nullptr : reinterpret_cast<const BITMAPINFO*>(m_header.data());
}

int C8DIB::GetWidth() const { return m_header.empty() ? 0 : GetInfo()->bmiHeader.biWidth; }
int C8DIB::GetHeight() const { return m_header.empty() ? 0 : GetInfo()->bmiHeader.biHeight; }
int C8DIB::RowLength() const { return static_cast<int>(qz::shell::Dib8RowLength(GetWidth())); }
CRect C8DIB::GetRect() const { return CRect(0, 0, GetWidth(), GetHeight()); }

// The key is an index, not a colour, so it is taken again after a remap. The const overload is
// used because the other one would mark the pixels as lent.
void C8DIB::TakeKey() {
  const BYTE* p = std::as_const(*this).GetPixelAddress(0, 0);
  m_key = p ? *p : 0;
}

// Nothing here clears m_lent again, so after one call DrawBits draws this picture from its indices
// for good.
BYTE* C8DIB::GetPixelAddress(int x, int y) {
  m_lent = true;
  Changed();
  return const_cast<BYTE*>(static_cast<const C8DIB*>(this)->GetPixelAddress(x, y));
}

// In a picture 4 rows high, y = 0 reads stored row 3. With nothing held the sizes are 0 and the
// result is null.
const BYTE* C8DIB::GetPixelAddress(int x, int y) const {
  if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return nullptr;
  // Rows are stored bottom-up.
  return m_pixels.data() + static_cast<size_t>(GetHeight() - 1 - y) * static_cast<size_t>(RowLength()) +
         static_cast<size_t>(x);
}

BOOL C8DIB::Load(HANDLE file) {
  if (!file || file == INVALID_HANDLE_VALUE) return FALSE;
  // The reader's offsets count from here, so a picture embedded further into a file loads too.
  const DWORD start = SetFilePointer(file, 0, nullptr, FILE_CURRENT);
  if (start == INVALID_SET_FILE_POINTER) return FALSE;
  auto read = [&](uint64_t offset, void* out, size_t size) {
    if (offset + start > 0x7FFFFFFFu || size > 0x7FFFFFFFu) return false;
    if (SetFilePointer(file, static_cast<LONG>(start + offset), nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
      return false;
    DWORD got = 0;
    return ReadFile(file, out, static_cast<DWORD>(size), &got, nullptr) && got == size;
  };
  // Parsed into a local, so the members change only once the whole read has succeeded.
  Dib8 d;
  if (!qz::shell::ReadDib8File(read, d)) return FALSE;
  Free();
  m_header = std::move(d.header);
  m_pixels = std::move(d.pixels);
  m_storage = Storage::Owned;
  m_loaded = TRUE;
  TakeKey();
  return TRUE;
}

BOOL C8DIB::LoadFromFile(LPCSTR path) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return FALSE;
  const BOOL ok = Load(f);
  CloseHandle(f);
  return ok;
}

BOOL C8DIB::LoadFromResource(HMODULE module, LPCSTR name) {
  Free();
  m_loaded = FALSE;  // what it held is gone, so is an earlier load's flag
  HRSRC found = FindResourceA(module, name, RT_BITMAP);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const auto* data = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  Dib8 d;
  // The copy is bounded by the resource's own size.
  if (!data || !qz::shell::ReadDib8Resource(data, SizeofResource(module, found), d)) return FALSE;
  m_header = std::move(d.header);
  m_pixels = std::move(d.pixels);
  m_storage = Storage::Resource;
  m_loaded = TRUE;
  TakeKey();
  return TRUE;
}

void C8DIB::StretchDraw(CDC* dc, CPalette* palette, int x, int y, int width, int height, int sx, int sy, int sw,
                        int sh) {
  // DrawBits dereferences GetInfo(), which is null for an empty picture.
  if (!dc || m_header.empty()) return;
  PaletteScope scope(*dc, palette);
  DrawBits(*dc, x, y, width, height, sx, sy, sw, sh);
}

namespace {
bool DrawsThirtyTwoBits(HDC dc) {
  HGDIOBJ bitmap = ::GetCurrentObject(dc, OBJ_BITMAP);
  BITMAP b{};
  return bitmap && ::GetObjectA(bitmap, sizeof b, &b) == static_cast<int>(sizeof b) && b.bmBitsPixel == 32;
}
}  // namespace

void C8DIB::DrawBits(HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh) {
  const bool deepTarget = !m_lent && DrawsThirtyTwoBits(dc);
  const int rows = std::abs(GetInfo()->bmiHeader.biHeight);
  // The first draw only counts; the second builds the device bitmap. If a step fails, m_deep stays
  // null, this draw falls through to StretchDIBits and the next one tries again.
  if (deepTarget && !m_deep && ++m_deepDraws >= 2) {
    // The conversion is the platform's own (SetDIBits), so drawing from the device bitmap gives the very
    // pixels the indices give; its copies run at memory speed.
    auto deep = std::make_unique<Deep>();
    deep->bitmap = ::CreateBitmap(GetWidth(), rows, 1, 32, nullptr);
    deep->dc = deep->bitmap ? ::CreateCompatibleDC(nullptr) : nullptr;
    if (deep->dc) deep->old = ::SelectObject(deep->dc, deep->bitmap);
    if (deep->old &&
        ::SetDIBits(nullptr, deep->bitmap, 0, static_cast<UINT>(rows), m_pixels.data(), GetInfo(), DIB_RGB_COLORS) == rows)
      m_deep = std::move(deep);
  }
  if (deepTarget && m_deep) {
    // Device rows count from the top; the source rectangle of a bottom-up picture from its bottom.
    const bool topDown = GetInfo()->bmiHeader.biHeight < 0;
    // For 100 rows with sy = 10 and sh = 30, the source starts 100 - 10 - 30 = 60 rows from the
    // top.
    const int top = topDown ? sy : rows - sy - sh;
    ::StretchBlt(dc, x, y, width, height, m_deep->dc, sx, top, sw, sh, SRCCOPY);
    return;
  }
  ::StretchDIBits(dc, x, y, width, height, sx, sy, sw, sh, m_pixels.data(), GetInfo(), DIB_RGB_COLORS, SRCCOPY);
}

// A region object that already exists is emptied and reused. An empty picture gives an empty
// region and still TRUE.
BOOL C8DIB::CreateRegion(CRgn* region, int x, int y) const {
  if (!region) return FALSE;
  if (!region->m_hObject)
    region->CreateRectRgn(0, 0, 0, 0);
  else
    region->SetRectRgn(0, 0, 0, 0);
  const int w = GetWidth(), h = GetHeight();
  const BYTE* corner = GetPixelAddress(0, 0);
  if (!corner) return TRUE;
  const BYTE key = *corner;
  CRgn run;
  run.CreateRectRgn(0, 0, 0, 0);
  for (int r = 0; r < h; ++r) {
    const BYTE* row = GetPixelAddress(0, r);
    for (int c = 0; c < w;) {
      if (row[c] == key) {
        ++c;
        continue;
      }
      // For a row k k 5 5 k with key k, c = 2 and end = 4. The rectangle's right and bottom edges
      // are exclusive, so it covers columns 2 and 3.
      int end = c;
      while (end < w && row[end] != key) ++end;
      run.SetRectRgn(x + c, y + r, x + end, y + r + 1);
      region->CombineRgn(region, &run, RGN_OR);
      c = end;
    }
  }
  return TRUE;
}

// The region keeps the key pixels from being painted, so nothing has to be read back. On return
// the context has no clip region; a caller that had set one must select it again.
void C8DIB::DrawClipped(CDC* dc, CPalette* palette, int x, int y) {
  if (!dc || m_header.empty()) return;
  PaletteScope scope(*dc, palette);
  if (!m_region) {
    // Built once, where the picture is first drawn clipped, and kept for every later draw.
    m_region = std::make_unique<CRgn>();
    CreateRegion(m_region.get(), x, y);
  }
  ::SelectClipRgn(*dc, *m_region);
  DrawBits(*dc, x, y, GetWidth(), GetHeight(), 0, 0, GetWidth(), GetHeight());
  ::SelectClipRgn(*dc, nullptr);
}

namespace {
// NUMCOLORS is -1 on devices of more than 8 bits per pixel. With no active window the handle is
// null, and GetDC then gives the whole screen's context.
bool DeepScreen() {
  HWND active = GetActiveWindow();
  HDC screen = ::GetDC(active);
  const int colors = ::GetDeviceCaps(screen, NUMCOLORS);
  ::ReleaseDC(active, screen);
  return colors == -1;
}
}  // namespace

// Without a deep screen, what lies beneath is copied out, read as indices, overwritten with the
// non-key pixels and drawn back in one call, so no half-merged state shows. If the read fails,
// nothing is drawn.
void C8DIB::DrawOver(CDC* dc, CPalette* palette, int x, int y) {
  if (!dc || m_header.empty()) return;
  const int w = GetWidth(), h = GetHeight();
  PaletteScope scope(*dc, palette);
  if (DeepScreen()) {
    // Read back as 8-bit pixels, what lies beneath would lose its colours to this picture's table (or
    // to a table the read makes up); on a deep screen the key is cut out by a region instead.
    CRgn shape;
    CreateRegion(&shape, x, y);
    ::SelectClipRgn(*dc, shape);
    DrawBits(*dc, x, y, w, h, 0, 0, w, h);
    ::SelectClipRgn(*dc, nullptr);
    return;
  }
  HDC mem = ::CreateCompatibleDC(*dc);
  HBITMAP bitmap = ::CreateCompatibleBitmap(*dc, w, h);
  HGDIOBJ old = ::SelectObject(mem, bitmap);
  ::BitBlt(mem, 0, 0, w, h, *dc, x, y, SRCCOPY);
  C8DIB under;
  bool read = false;
  if (under.Create(w, h)) {
    under.CopyColorTable(this);
    ::SelectObject(mem, old);
    // GetDIBits needs the bitmap not to be selected into a context, so it is taken out for the
    // read and put back for the shared clean-up.
    read = ::GetDIBits(mem, bitmap, 0, static_cast<UINT>(h), under.m_pixels.data(),
                       reinterpret_cast<BITMAPINFO*>(under.m_header.data()), DIB_RGB_COLORS) == h;
    old = ::SelectObject(mem, bitmap);
  }
  if (read) {
    // Both pictures need the same index numbering before CopyTo mixes their bytes. This remaps the
    // picture itself, not a copy, so its new indices, colours and key outlast the draw.
    MapToPalette(palette);
    under.MapToPalette(palette);
    CopyTo(&under, TRUE);
    ::StretchDIBits(*dc, x, y, w, h, 0, 0, w, h, under.m_pixels.data(), under.GetInfo(), DIB_RGB_COLORS, SRCCOPY);
  }
  ::SelectObject(mem, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(mem);
}

BOOL C8DIB::MapToPalette(CPalette* palette) {
  if (DeepScreen()) return TRUE;  // a display of more than 256 colours shows every picture as it is
  return RemapTo(palette);
}

BOOL C8DIB::RemapTo(CPalette* palette) {
  if (!palette || !palette->m_hObject || m_header.empty()) return TRUE;
  static BYTE table[256];  // one for the process: remaps run on the UI thread only
  uint8_t* colors = m_header.data() + kDib8InfoSize;
  // The table is computed from the old colours, so it must be complete before they are overwritten
  // below. If entry 5 is nearest to palette index 40, table[5] is 40 and each pixel of 5 becomes
  // 40.
  for (int i = 0; i < 256; ++i) {
    const uint8_t* e = colors + static_cast<size_t>(i) * 4;
    const UINT n = palette->GetNearestPaletteIndex(RGB(e[2], e[1], e[0]));
    table[i] = static_cast<BYTE>(n == CLR_INVALID ? 0 : n);
  }
  for (uint8_t& p : m_pixels) p = table[p];
  Changed();
  // Zeroed first, so entries that a shorter palette does not supply come out black.
  PALETTEENTRY entries[256] = {};
  palette->GetPaletteEntries(0, 256, entries);
  for (int i = 0; i < 256; ++i) {
    uint8_t* e = colors + static_cast<size_t>(i) * 4;
    e[0] = entries[i].peBlue;
    e[1] = entries[i].peGreen;
    e[2] = entries[i].peRed;
    e[3] = 0;
  }
  reinterpret_cast<BITMAPINFOHEADER*>(m_header.data())->biClrUsed = 256;
  TakeKey();
  return TRUE;
}

// The pixels are not translated: each index stays and shows the other picture's colour for it.
// TRUE comes back even when there was nothing to copy.
BOOL C8DIB::CopyColorTable(const C8DIB* other) {
  if (!other || other->m_header.empty() || m_header.empty()) return TRUE;
  std::memcpy(m_header.data() + kDib8InfoSize, other->m_header.data() + kDib8InfoSize, 256 * 4);
  Changed();
  reinterpret_cast<BITMAPINFOHEADER*>(m_header.data())->biClrUsed = 256;
  TakeKey();
  return TRUE;
}

void C8DIB::BlitTo(C8DIB* destination, int dx, int dy, int width, int height, int sx, int sy, BOOL skipKey) const {
  if (!destination || width <= 0 || height <= 0) return;
  // Cut to both pictures rather than trusting the caller.
  int64_t x0 = 0, y0 = 0, x1 = width, y1 = height;  // offsets into the block
  // With sx = 0 and dx = -3, x0 becomes 3, so source column 3 lands in destination column 0. The
  // 64-bit sums cannot overflow on extreme arguments.
  x0 = std::max<int64_t>({x0, -int64_t{sx}, -int64_t{dx}});
  y0 = std::max<int64_t>({y0, -int64_t{sy}, -int64_t{dy}});
  x1 = std::min<int64_t>({x1, int64_t{GetWidth()} - sx, int64_t{destination->GetWidth()} - dx});
  y1 = std::min<int64_t>({y1, int64_t{GetHeight()} - sy, int64_t{destination->GetHeight()} - dy});
  if (x0 < x1 && y0 < y1) destination->Changed();
  for (int64_t r = y0; r < y1; ++r) {
    const BYTE* from = GetPixelAddress(static_cast<int>(sx + x0), static_cast<int>(sy + r));
    // The public writable GetPixelAddress would mark the destination as lent and end its 32-bit
    // form.
    BYTE* to = destination->PixelAt(static_cast<int>(dx + x0), static_cast<int>(dy + r));
    for (int64_t c = 0; c < x1 - x0; ++c)
      if (!skipKey || from[c] != m_key) to[c] = from[c];
  }
}

// Pictures of different sizes are left as they are, without a report to the caller.
void C8DIB::CopyTo(C8DIB* destination, BOOL skipKey) const {
  if (!destination || destination->GetWidth() != GetWidth() || destination->GetHeight() != GetHeight()) return;
  BlitTo(destination, 0, 0, GetWidth(), GetHeight(), 0, 0, skipKey);
}
