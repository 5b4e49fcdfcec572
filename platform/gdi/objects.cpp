// Device contexts, stock objects, selection and object queries.
#include <algorithm>
#include <cstring>
#include <utility>

#include "base/winerror.h"
#include "gdi/gdiobjects.h"
#include "gdi/printer.h"

namespace qz::gdi {
namespace {

// The headless screen every memory context is compatible with.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;
// Matches the 32-bit format of device bitmaps; COLORRES reports 24 because the fourth byte holds
// no colour.
constexpr int kScreenBits = 32;

// An empty slot is skipped, so default-constructed states can be held and released freely.
template <class T>
void HoldOne(Selected<T>& s, int delta) {
  if (s.object) s.object->selectedCount += delta;
}
// Every DcState that lives in a context, current or saved, must be counted exactly once: +1 when
// it is stored and -1 when it is dropped. A missed +1 would let DeleteObject remove an object
// still in use; a missed -1 would make it undeletable.
void Hold(DcState& s, int delta) {
  HoldOne(s.bitmap, delta);
  HoldOne(s.brush, delta);
  HoldOne(s.pen, delta);
  HoldOne(s.palette, delta);
  HoldOne(s.font, delta);
}

// The stock objects' handles, indexed by stock number. Slots that have no object stay 0.
struct Stock {
  uint32_t tokens[DEFAULT_GUI_FONT + 1] = {};
  // Kept apart from the token array because the default bitmap has no stock number; callers meet
  // its handle only as the previous object from SelectObject or through GetCurrentObject.
  uint32_t monoBitmap = 0;
  std::shared_ptr<Bitmap> mono;
  std::shared_ptr<Palette> palette;
};

// Marked as stock before it enters the table, so no lookup can find it unmarked and delete it.
uint32_t InsertStock(std::shared_ptr<GdiObject> object) {
  object->stock = true;
  return HandleTable::Instance().Insert(std::move(object));
}

// Built on the first call and never freed, so contexts destroyed during program exit can still use
// these objects. The builder inserts straight into the handle table instead of calling the public
// creators, as some of those take the GDI lock that callers here already hold.
Stock& Stocks() {
  static Stock* stock = [] {
    auto* s = new Stock;
    auto brush = [&](int which, COLORREF c, UINT style) {
      auto b = std::make_shared<Brush>();
      b->log = {style, c, 0};
      s->tokens[which] = InsertStock(b);
    };
    brush(WHITE_BRUSH, RGB(255, 255, 255), BS_SOLID);
    brush(LTGRAY_BRUSH, RGB(192, 192, 192), BS_SOLID);
    brush(GRAY_BRUSH, RGB(128, 128, 128), BS_SOLID);
    brush(DKGRAY_BRUSH, RGB(64, 64, 64), BS_SOLID);
    brush(BLACK_BRUSH, RGB(0, 0, 0), BS_SOLID);
    brush(NULL_BRUSH, RGB(0, 0, 0), BS_NULL);
    auto pen = [&](int which, COLORREF c, UINT style) {
      auto p = std::make_shared<Pen>();
      p->log = {style, {1, 0}, c};
      s->tokens[which] = InsertStock(p);
    };
    pen(WHITE_PEN, RGB(255, 255, 255), PS_SOLID);
    pen(BLACK_PEN, RGB(0, 0, 0), PS_SOLID);
    pen(NULL_PEN, RGB(0, 0, 0), PS_NULL);
    // The twenty static colours of a classic display.
    static const BYTE kStatic[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                                        {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                                        {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                                        {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                        {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    s->palette = std::make_shared<Palette>();
    // The table is in red, green, blue order, the same as PALETTEENTRY, with no flags set.
    for (const auto& c : kStatic) s->palette->entries.push_back({c[0], c[1], c[2], 0});
    s->tokens[DEFAULT_PALETTE] = InsertStock(s->palette);
    // The stock fonts as a classic desktop describes them; the text code maps each to a face.
    auto font = [&](int which, LONG height, LONG weight, BYTE charSet, BYTE pitch, const char* face) {
      auto f = std::make_shared<Font>();
      f->log.lfHeight = height;
      f->log.lfWeight = weight;
      f->log.lfCharSet = charSet;
      f->log.lfPitchAndFamily = pitch;
      // At most 31 characters are copied into a zeroed array, so the last byte remains the
      // terminator.
      std::strncpy(f->log.lfFaceName, face, LF_FACESIZE - 1);
      s->tokens[which] = InsertStock(f);
    };
    // The low bits give the pitch and the high four the family, so a fixed font carries 0x31 and a
    // variable one 0x22.
    constexpr BYTE kAnsi = 0, kOem = 255, kFixed = 1 | 0x30, kVariable = 2 | 0x20;
    font(OEM_FIXED_FONT, 12, 400, kOem, kFixed, "Terminal");
    font(ANSI_FIXED_FONT, 12, 400, kAnsi, kFixed, "Courier");
    font(ANSI_VAR_FONT, 12, 400, kAnsi, kVariable, "MS Sans Serif");
    font(SYSTEM_FONT, 16, 700, kAnsi, kVariable, "System");
    font(DEVICE_DEFAULT_FONT, 16, 700, kAnsi, kVariable, "System");
    font(SYSTEM_FIXED_FONT, 15, 400, kAnsi, kFixed, "Fixedsys");
    // A negative height asks for the height of the characters; the positive ones above ask for
    // that of the whole cell.
    font(DEFAULT_GUI_FONT, -11, 400, kAnsi, kVariable, "MS Sans Serif");
    s->mono = std::make_shared<Bitmap>();
    // The default bitmap is one pixel of one bit, and its single row takes the 2-byte stride that
    // Bitmap starts with.
    s->mono->pixels.assign(2, 0);
    s->mono->colors = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    s->monoBitmap = InsertStock(s->mono);
    return s;
  }();
  return *stock;
}

// The cast is valid only because each kind listed derives from GdiObject. A DeviceContext derives
// from HandleObject directly, so its handle yields null here; a kind added to the list must have
// the GdiObject base.
std::shared_ptr<GdiObject> LookupSelectable(HGDIOBJ object) {
  auto any = HandleTable::Instance().Lookup(TokenOf(object));
  if (!any) return nullptr;
  switch (any->Kind()) {
    case ObjectKind::Bitmap:
    case ObjectKind::Brush:
    case ObjectKind::Pen:
    case ObjectKind::Palette:
    case ObjectKind::Region:
    case ObjectKind::Font:
      return std::static_pointer_cast<GdiObject>(any);
    default:
      return nullptr;
  }
}

// The caller must have matched the object's kind to the slot, as the cast does not check it.
// Choosing the object already in the slot takes its count down and up again, leaving it unchanged.
// The old object is not deleted, and its handle goes back to the caller.
template <class T>
HGDIOBJ Replace(Selected<T>& slot, uint32_t token, std::shared_ptr<GdiObject> object) {
  HGDIOBJ previous = HandleOf<HGDIOBJ>(slot.token);
  HoldOne(slot, -1);
  slot.token = token;
  slot.object = std::static_pointer_cast<T>(std::move(object));
  HoldOne(slot, +1);
  return previous;
}

// The state comes back already counted, so callers store it without calling Hold. It must go into
// a context whose state is still empty, or the objects it overwrites would keep their counts.
DcState InitialState() {
  Stock& st = Stocks();
  DcState s;
  auto& table = HandleTable::Instance();
  s.bitmap = {st.monoBitmap, st.mono};
  s.brush = {st.tokens[WHITE_BRUSH], table.LookupAs<Brush>(st.tokens[WHITE_BRUSH], ObjectKind::Brush)};
  s.pen = {st.tokens[BLACK_PEN], table.LookupAs<Pen>(st.tokens[BLACK_PEN], ObjectKind::Pen)};
  s.palette = {st.tokens[DEFAULT_PALETTE], st.palette};
  s.font = {st.tokens[SYSTEM_FONT], table.LookupAs<Font>(st.tokens[SYSTEM_FONT], ObjectKind::Font)};
  Hold(s, +1);
  return s;
}

}  // namespace

// Never destroyed, so the lock still works for objects torn down during program exit.
std::mutex& GdiLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Covers a context that goes away without DeleteDC. After DeleteDC the state is empty and there
// are no saves, so nothing is released twice.
DeviceContext::~DeviceContext() {
  Hold(state, -1);
  for (auto& s : saved) Hold(s, -1);
}

std::shared_ptr<DeviceContext> LookupDc(HDC hdc) {
  return HandleTable::Instance().LookupAs<DeviceContext>(TokenOf(hdc), ObjectKind::DeviceContext);
}

std::shared_ptr<Palette> DefaultPalette() { return Stocks().palette; }

// The caller already holds the GDI lock. The clip starts out equal to the limit, which keeps the
// rule that a window DC always has a clip inside its limit.
uint32_t InsertWindowDcLocked(HWND window, HWND top, std::shared_ptr<Bitmap> surface, POINT origin,
                              std::vector<RECT> limit) {
  auto dc = std::make_shared<DeviceContext>();
  dc->state = InitialState();
  dc->window = window;
  dc->top = top;
  dc->windowDc = true;
  // Swaps out the default bitmap and drops its count. Token 0 means that the surface has no handle
  // of its own, so GetCurrentObject has none to give out.
  Replace(dc->state.bitmap, 0, std::move(surface));
  dc->state.origin = origin;
  dc->state.hasLimit = true;
  dc->state.limit = std::move(limit);
  dc->state.hasClip = true;
  dc->state.clip = dc->state.limit;
  return HandleTable::Instance().Insert(dc);
}

}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

HDC CreateCompatibleDC(HDC hdc) {
  std::lock_guard lock(GdiLock());
  // Null is accepted and means the screen; any other handle must name a live context, though
  // nothing is copied from it.
  if (hdc != nullptr && !LookupDc(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto dc = std::make_shared<DeviceContext>();
  dc->state = InitialState();
  uint32_t token = HandleTable::Instance().Insert(dc);
  if (token == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return HandleOf<HDC>(token);
}

BOOL DeleteDC(HDC hdc) {
  // Declared before the lock guard so that it is destroyed after it: the context's destructor then
  // runs with the lock released, unless another user still holds the context.
  std::shared_ptr<HandleObject> gone;
  std::lock_guard lock(GdiLock());
  if (!LookupDc(hdc)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  gone = HandleTable::Instance().Remove(TokenOf(hdc));
  auto dc = std::static_pointer_cast<DeviceContext>(gone);
  // Release the selections now, under the lock, rather than whenever the last user lets go.
  Hold(dc->state, -1);
  for (auto& s : dc->saved) Hold(s, -1);
  // Emptied because the destructor calls Hold(-1) too; leaving the objects in place would lower
  // their counts twice.
  dc->state = {};
  dc->saved.clear();
  return TRUE;
}

// The answer is the new depth, and RestoreDC accepts it as the name of this save. 0 means failure,
// as the first save is number 1.
int SaveDC(HDC hdc) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return 0;
  dc->saved.push_back(dc->state);
  // The copy holds its objects in its own right. A brush that is selected and saved once counts 2,
  // and it stays undeletable after another brush is selected, until the save is gone.
  Hold(dc->saved.back(), +1);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int which) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return FALSE;
  const int depth = static_cast<int>(dc->saved.size());
  // A negative number counts back from the latest save; a positive one names a save.
  int target = which < 0 ? depth + 1 + which : which;
  // With three saves, -1 gives 3 and -3 gives 1, while 0 and -4 fall outside and change nothing.
  if (target < 1 || target > depth) return FALSE;
  Hold(dc->state, -1);
  dc->state = dc->saved[static_cast<size_t>(target - 1)];
  // Restoring drops the chosen save and all later ones: going back to save 1 of 3 releases and
  // removes all three. Counts may touch zero before the restored state is held again below, but
  // the lock keeps DeleteObject out meanwhile.
  for (int i = target - 1; i < depth; ++i) Hold(dc->saved[static_cast<size_t>(i)], -1);
  dc->saved.resize(static_cast<size_t>(target - 1));
  Hold(dc->state, +1);
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  auto obj = LookupSelectable(object);
  if (!dc || !obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const uint32_t token = TokenOf(object);
  switch (obj->Kind()) {
    case ObjectKind::Bitmap: {
      if (dc->windowDc) return nullptr;  // a window DC draws into its window's surface only
      // Must come before the check on selectedCount, since a bitmap already in this context has a
      // count above zero and would be refused. Nothing changes, so the bitmap is its own previous
      // object.
      if (dc->state.bitmap.token == token) return object;
      // A bitmap draws into one context at a time; the stock bitmap is the exception.
      if (!obj->stock && obj->selectedCount > 0) return nullptr;
      return Replace(dc->state.bitmap, token, obj);
    }
    case ObjectKind::Brush:
      return Replace(dc->state.brush, token, obj);
    case ObjectKind::Pen:
      return Replace(dc->state.pen, token, obj);
    case ObjectKind::Font:
      return Replace(dc->state.font, token, obj);
    // The region is copied and its count is not raised, so the caller may delete it straight away.
    case ObjectKind::Region:
      // Selecting a region sets the clip to a copy of it and answers the clip's kind.
      return HandleOf<HGDIOBJ>(static_cast<uint32_t>(SelectClipLocked(*dc, static_cast<Region*>(obj.get()))));
    default:
      // Palettes are selected with SelectPalette.
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
}

// Hands back the stored token without a lookup. Types that have no slot in the context give null.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_BITMAP:
      return HandleOf<HGDIOBJ>(dc->state.bitmap.token);
    case OBJ_BRUSH:
      return HandleOf<HGDIOBJ>(dc->state.brush.token);
    case OBJ_PEN:
      return HandleOf<HGDIOBJ>(dc->state.pen.token);
    case OBJ_PAL:
      return HandleOf<HGDIOBJ>(dc->state.palette.token);
    case OBJ_FONT:
      return HandleOf<HGDIOBJ>(dc->state.font.token);
    default:
      return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ object) {
  std::shared_ptr<HandleObject> gone;  // destroyed after the lock is let go
  std::lock_guard lock(GdiLock());
  auto obj = LookupSelectable(object);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reports success while leaving the object in place, so code that deletes everything it was
  // given does no harm to stock objects.
  if (obj->stock) return TRUE;
  // Counts cover saved states as well as current ones. The handle stays valid after this refusal,
  // so the caller can deselect the object and try again.
  if (obj->selectedCount > 0) return FALSE;
  gone = HandleTable::Instance().Remove(TokenOf(object));
  return TRUE;
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  if (!font) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_shared<Font>();
  // The record is copied, so the caller's may go away. The face is left unset and is worked out by
  // the text code on first use.
  f->log = *font;
  f->log.lfFaceName[LF_FACESIZE - 1] = '\0';  // a face name without its terminator stays in the record
  std::lock_guard lock(GdiLock());
  const uint32_t token = HandleTable::Instance().Insert(std::move(f));
  if (!token) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return token ? HandleOf<HFONT>(token) : nullptr;
}

HGDIOBJ GetStockObject(int which) {
  std::lock_guard lock(GdiLock());
  // The range is checked before the array is indexed; numbers between NULL_PEN and OEM_FIXED_FONT
  // have no object.
  if (which < 0 || which > DEFAULT_GUI_FONT || (which > NULL_PEN && which < OEM_FIXED_FONT)) return nullptr;
  return HandleOf<HGDIOBJ>(Stocks().tokens[which]);
}

DWORD GetObjectType(HGDIOBJ object) {
  auto any = HandleTable::Instance().Lookup(TokenOf(object));
  if (!any) return 0;
  switch (any->Kind()) {
    case ObjectKind::Bitmap:
      return OBJ_BITMAP;
    case ObjectKind::Brush:
      return OBJ_BRUSH;
    case ObjectKind::Pen:
      return OBJ_PEN;
    case ObjectKind::Palette:
      return OBJ_PAL;
    case ObjectKind::Region:
      return OBJ_REGION;
    case ObjectKind::Font:
      return OBJ_FONT;
    case ObjectKind::DeviceContext:
      return static_cast<DeviceContext&>(*any).windowDc ? OBJ_DC : OBJ_MEMDC;
    default:
      return 0;
  }
}

// Answers the bytes written, or the full size when there is no buffer, so callers can ask for the
// size first. A short buffer gets the leading bytes only: 28 bytes of a LOGFONTA end just before
// the face name.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
  std::lock_guard lock(GdiLock());
  auto obj = LookupSelectable(object);
  if (!obj || size < 0) return 0;
  auto give = [&](const void* data, int bytes) {
    if (buffer == nullptr) return bytes;
    const int n = std::min(size, bytes);
    std::memcpy(buffer, data, static_cast<size_t>(n));
    return n;
  };
  switch (obj->Kind()) {
    case ObjectKind::Bitmap: {
      auto& b = static_cast<Bitmap&>(*obj);
      DIBSECTION ds{};
      ds.dsBm = {0, b.width, b.height, static_cast<LONG>(b.stride), 1, static_cast<WORD>(b.bitCount), nullptr};
      if (b.dibSection) {
        // Points into the bitmap's own storage, so it is good only as long as the bitmap lives.
        ds.dsBm.bmBits = b.pixels.data();
        ds.dsBmih = b.header;
        // The real byte count replaces whatever the creator's header said, which for uncompressed
        // pictures may be 0.
        ds.dsBmih.biSizeImage = static_cast<DWORD>(b.pixels.size());
        // Only a buffer that holds the whole DIBSECTION gets one. A smaller buffer, or none, is
        // treated as a request for the 32-byte BITMAP.
        if (buffer != nullptr && size >= static_cast<int>(sizeof(DIBSECTION))) return give(&ds, sizeof(DIBSECTION));
      }
      return give(&ds.dsBm, sizeof(BITMAP));
    }
    case ObjectKind::Brush:
      return give(&static_cast<Brush&>(*obj).log, sizeof(LOGBRUSH));
    case ObjectKind::Pen:
      return give(&static_cast<Pen&>(*obj).log, sizeof(LOGPEN));
    case ObjectKind::Font:
      return give(&static_cast<Font&>(*obj).log, sizeof(LOGFONTA));
    case ObjectKind::Palette: {
      // A palette answers only its number of entries, as 2 bytes; the colours come from
      // GetPaletteEntries.
      WORD count = static_cast<WORD>(static_cast<Palette&>(*obj).entries.size());
      return give(&count, sizeof(WORD));
    }
    default:
      return 0;
  }
}

int GetDeviceCaps(HDC hdc, int index) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  if (!dc) return 0;
  // Printers answer every index themselves, so the screen values below never mix with a printer's.
  if (dc->printer) return PrinterDeviceCaps(*dc->printer, index);
  switch (index) {
    case TECHNOLOGY:
      return DT_RASDISPLAY;
    case HORZRES:
      return kScreenWidth;
    case VERTRES:
      return kScreenHeight;
    case HORZSIZE:
      // An inch is 25.4 mm, so this is 25.4 / 96 in whole numbers, multiplied before dividing to
      // keep precision: 1024 * 254 / 960 = 270, and the height gives 203.
      return kScreenWidth * 254 / 960;  // millimetres at 96 dots per inch
    case VERTSIZE:
      return kScreenHeight * 254 / 960;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    case BITSPIXEL:
      return kScreenBits;
    case PLANES:
      return 1;
    case NUMCOLORS:
      return -1;  // more than 256 colours
    case RASTERCAPS:
      return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    case SIZEPALETTE:
    case NUMRESERVED:
      return 0;
    case COLORRES:
      return 24;
    default:
      return 0;
  }
}

namespace {
// Runs f on the context's state under the GDI lock, or answers `fail` when the handle names no
// context. As with WithMapping, f must not take the lock again.
template <class T, class F>
T WithDc(HDC hdc, T fail, F f) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  return dc ? f(dc->state) : fail;
}
}  // namespace

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  // std::exchange stores the new colour and yields the old one in a single step, which callers use
  // to restore it later.
  return WithDc(hdc, CLR_INVALID, [&](DcState& s) { return std::exchange(s.bkColor, color); });
}
COLORREF GetBkColor(HDC hdc) {
  return WithDc(hdc, CLR_INVALID, [&](DcState& s) { return s.bkColor; });
}
COLORREF SetTextColor(HDC hdc, COLORREF color) {
  return WithDc(hdc, CLR_INVALID, [&](DcState& s) { return std::exchange(s.textColor, color); });
}
COLORREF GetTextColor(HDC hdc) {
  return WithDc(hdc, CLR_INVALID, [&](DcState& s) { return s.textColor; });
}
int SetBkMode(HDC hdc, int mode) {
  // Both valid modes are non-zero, so 0 can stand for a refused mode or a bad handle.
  if (mode != TRANSPARENT && mode != OPAQUE) return 0;
  return WithDc(hdc, 0, [&](DcState& s) { return std::exchange(s.bkMode, mode); });
}
int GetBkMode(HDC hdc) {
  return WithDc(hdc, 0, [&](DcState& s) { return s.bkMode; });
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_shared<Brush>();
  // Keeps the 24 colour bits and the two lowest bits of the top byte, where the palette marks sit;
  // the other six are dropped, so 0xFF0000FF is stored as 0x030000FF.
  b->log = {BS_SOLID, color & 0x03FFFFFF, 0};
  return HandleOf<HBRUSH>(HandleTable::Instance().Insert(b));
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto p = std::make_shared<Pen>();
  // A negative width is taken as its magnitude, so -3 makes a pen 3 wide; 0 is stored as it is.
  p->log = {static_cast<UINT>(style), {width < 0 ? -width : width, 0}, color & 0x03FFFFFF};
  return HandleOf<HPEN>(HandleTable::Instance().Insert(p));
}
