// Icon and cursor objects: loading from resources, creation from bitmaps, drawing, and window icons.
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/codepage.h"
#include "gdi/gdi.h"
#include "resources/iconfile.h"
#include "resources/resourceapi.h"
#include "user/icon_internal.h"
#include "user/userinput.h"
#include "user/windowevents.h"

namespace qz::user::icons {
namespace {

// Guards SharedObjects() and ByWindow(). It is allocated once and not freed, so it stays usable
// while other statics are being destroyed at exit.
std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}

// `bits` receives the address of the DIB's own pixels, which Make fills directly. The caller owns
// the bitmap and must check both results for null.
HBITMAP MakeDib(int width, int height, uint32_t** bits) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // rows from the top
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* p = nullptr;
  HBITMAP b = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
  *bits = static_cast<uint32_t*>(p);
  return b;
}

// Reads any bitmap as 32-bit rows from the top.
bool ReadBitmap(HBITMAP bitmap, int& width, int& height, std::vector<uint32_t>& out) {
  // Twice kMaxSide is allowed in height because a monochrome icon mask stacks two images in one
  // bitmap. Callers that want a single image check the height themselves.
  BITMAP bm{};
  if (!bitmap || GetObjectA(bitmap, sizeof bm, &bm) == 0 || bm.bmWidth <= 0 || bm.bmHeight <= 0 ||
      bm.bmWidth > kMaxSide || bm.bmHeight > 2 * kMaxSide)
    return false;
  width = bm.bmWidth;
  height = bm.bmHeight;
  out.assign(static_cast<size_t>(width) * height, 0);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &bi, DIB_RGB_COLORS);
  DeleteDC(dc);
  // The top byte is cleared so that testing a pixel against 0 looks at its colour alone, and so
  // that GetIconPixels can OR an alpha value in.
  for (uint32_t& p : out) p &= 0x00FFFFFFu;
  return rows == height;
}

// A resource's icon or cursor file, its image picked for the size and decoded.
std::optional<Picture> LoadResourcePicture(HINSTANCE instance, LPCSTR name, bool cursor, int cx, int cy,
                                           POINT& hotspot) {
  // The resource holds a whole icon or cursor file; one image of it is picked, decoded and, if a
  // size was asked for, scaled.
  HRSRC r = FindResourceA(instance, name, cursor ? RT_CURSOR : RT_ICON);
  if (!r) return std::nullopt;
  HGLOBAL g = LoadResource(instance, r);
  const auto* p = static_cast<const uint8_t*>(g ? LockResource(g) : nullptr);
  if (!p) return std::nullopt;
  const std::span<const uint8_t> file(p, SizeofResource(instance, r));
  auto images = res::ParseIconFile(file, cursor);
  if (!images) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  // A zero size falls back to the system size for picking only. The picture is not scaled to it:
  // that takes a nonzero cx or cy.
  const int wantX = cx ? cx : GetSystemMetrics(cursor ? SM_CXCURSOR : SM_CXICON);
  const int wantY = cy ? cy : GetSystemMetrics(cursor ? SM_CYCURSOR : SM_CYICON);
  const res::IconImage& image = (*images)[res::PickIconImage(*images, wantX, wantY)];
  auto picture = DecodeIconImage(file.subspan(image.offset, image.size));
  if (!picture) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  hotspot = POINT{image.hotspotX, image.hotspotY};
  if (cx || cy) {
    // A dimension left at zero keeps the picture's own: a 32 by 32 picture asked for with cx 16
    // and cy 0 becomes 16 by 32.
    const int w = cx ? cx : picture->width, h = cy ? cy : picture->height;
    if (w != picture->width || h != picture->height) {
      // The hotspot moves with the picture: x 10 in a width of 32 becomes 5 in a width of 16. This
      // needs the old size, so it comes before the picture is replaced.
      hotspot = POINT{hotspot.x * w / picture->width, hotspot.y * h / picture->height};
      *picture = Scale(*picture, w, h);
    }
  }
  return picture;
}

// Shared objects by module, name, kind and size.
using SharedKey = std::tuple<HINSTANCE, std::string, bool, int, int>;
// Holds plain handles, which do not keep their objects alive, so a reader must check with Get that
// a handle still stands for one.
std::map<SharedKey, HICON>& SharedObjects() {
  static auto* m = new std::map<SharedKey, HICON>;
  return *m;
}
// Ordinal 101 becomes "#101", and names are upper-cased so that "App" and "APP" share one entry.
// The size is the one requested, so 0 by 0 and an explicit size are separate entries.
SharedKey KeyOf(HINSTANCE instance, LPCSTR name, bool cursor, int cx, int cy) {
  std::string n;
  if (IS_INTRESOURCE(name)) {
    n = "#";
    n += std::to_string(reinterpret_cast<ULONG_PTR>(name));
  } else {
    for (const char* c = name; *c; ++c) n.push_back(static_cast<char>(UpperCp1252(static_cast<unsigned char>(*c))));
  }
  return {instance, n, cursor, cx, cy};
}

HANDLE LoadIconOrCursor(HINSTANCE instance, LPCSTR name, bool cursor, int cx, int cy, bool shared) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Without a module, an ordinal names a system picture and no resource is searched. The system's
  // own handle is returned unless an unshared copy of a given size is wanted.
  if (!instance && IS_INTRESOURCE(name)) {
    const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    HICON h = cursor ? SystemCursor(id) : SystemIcon(id);
    if (!h) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (h && (cx || cy) && !shared) {
      // A sized copy of a system picture.
      auto o = Get(h);
      Picture p = Scale(o->picture, cx ? cx : o->picture.width, cy ? cy : o->picture.height);
      return Make(std::move(p), o->hotspot, cursor, false);
    }
    return h;
  }
  const SharedKey key = KeyOf(instance, name, cursor, cx, cy);
  if (shared) {
    std::lock_guard<std::mutex> lock(Lock());
    auto it = SharedObjects().find(key);
    // An entry whose object is gone is passed over; the picture is loaded again and the new handle
    // replaces it below.
    if (it != SharedObjects().end() && Get(it->second)) return it->second;
  }
  POINT hotspot{0, 0};
  auto picture = LoadResourcePicture(instance, name, cursor, cx, cy, hotspot);
  if (!picture) return nullptr;
  HICON h = Make(std::move(*picture), hotspot, cursor, shared);
  if (h && shared) {
    std::lock_guard<std::mutex> lock(Lock());
    SharedObjects()[key] = h;
  }
  return h;
}

// The handles a window was given, not owned here: replacing one or destroying the window leaves
// the icon itself alone.
struct WindowIcons {
  HICON big = nullptr;
  HICON small = nullptr;
};
std::unordered_map<HWND, WindowIcons>& ByWindow() {
  static auto* m = new std::unordered_map<HWND, WindowIcons>;
  return *m;
}

// Forgets a destroyed window's icons, so a later window with the same handle value does not
// inherit them. It takes Lock(), which is not recursive, so a thread holding that lock must not
// set this call off.
class IconSink : public WindowSink {
 public:
  void WindowChanged(HWND hwnd, WindowChange change) override {
    if (change != WindowChange::Destroyed) return;
    std::lock_guard<std::mutex> lock(Lock());
    ByWindow().erase(hwnd);
  }
};

}  // namespace

// Runs when the last reference goes, which may be after the handle was removed. Either bitmap can
// be null if Make gave up halfway.
IconObject::~IconObject() {
  if (mask) DeleteObject(mask);
  if (image) DeleteObject(image);
}

// Accepts icons and cursors alike and gives null for other handles. The returned reference keeps
// the bitmaps alive during use even if another thread destroys the handle.
std::shared_ptr<IconObject> Get(HICON h) {
  auto o = HandleTable::Instance().Lookup(TokenOf(h));
  if (!o || (o->Kind() != ObjectKind::Icon && o->Kind() != ObjectKind::Cursor)) return nullptr;
  return std::static_pointer_cast<IconObject>(o);
}

// `colour` and `transparent` must each hold width times height entries, as the loop indexes both
// and the two bitmaps together. On an early return the object's destructor frees whatever bitmaps
// were made.
HICON Make(Picture picture, POINT hotspot, bool cursor, bool shared) {
  auto o = std::make_shared<IconObject>(cursor ? ObjectKind::Cursor : ObjectKind::Icon);
  const int w = picture.width, h = picture.height;
  uint32_t* maskBits = nullptr;
  uint32_t* imageBits = nullptr;
  o->mask = MakeDib(w, h, &maskBits);
  o->image = MakeDib(w, h, &imageBits);
  if (!o->mask || !o->image || !maskBits || !imageBits) return nullptr;
  for (size_t i = 0; i < picture.colour.size(); ++i) {
    const bool clear = picture.transparent[i] != 0;
    // DrawIconEx ANDs the mask, then XORs the image. An opaque pixel has mask 0, which blackens
    // the target before its colour goes in; a transparent one has a white mask, which keeps the
    // target.
    maskBits[i] = clear ? 0x00FFFFFFu : 0;
    // Where the mask is clear the colour inverts what is below (black leaves it alone).
    imageBits[i] = picture.colour[i];
  }
  // Moved only after the loop, which still reads it.
  o->picture = std::move(picture);
  o->hotspot = hotspot;
  o->shared = shared;
  const uint32_t token = HandleTable::Instance().Insert(o);
  if (!token) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return HandleOf<HICON>(token);
}

// Returns the icon previously in the slot, or 0; a null icon empties it. The sink is added once,
// on the first call and before the lock is taken.
LRESULT SetWindowIcon(HWND hwnd, WPARAM which, HICON icon) {
  static IconSink* sink = [] {
    auto* s = new IconSink;
    AddWindowSink(s);
    return s;
  }();
  (void)sink;
  std::lock_guard<std::mutex> lock(Lock());
  WindowIcons& w = ByWindow()[hwnd];
  // Any value other than ICON_BIG goes to the small slot.
  HICON& slot = which == ICON_BIG ? w.big : w.small;
  return reinterpret_cast<LRESULT>(std::exchange(slot, icon));
}

LRESULT GetWindowIcon(HWND hwnd, WPARAM which) {
  std::lock_guard<std::mutex> lock(Lock());
  auto it = ByWindow().find(hwnd);
  if (it == ByWindow().end()) return 0;
  HICON h = which == ICON_BIG ? it->second.big : it->second.small;
  // Only ICON_SMALL2 falls back to the big icon; ICON_SMALL reports 0 when no small one was set.
  if (which == ICON_SMALL2 && !h) h = it->second.big;
  return reinterpret_cast<LRESULT>(h);
}

}  // namespace qz::user::icons

using namespace qz;
using namespace qz::user::icons;

// Loaded as shared at the picture's own size, so repeated calls give the same handle and
// DestroyIcon leaves it in place.
HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
  return static_cast<HICON>(LoadIconOrCursor(instance, name, false, 0, 0, true));
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  return static_cast<HCURSOR>(LoadIconOrCursor(instance, name, true, 0, 0, true));
}

HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  if (flags & LR_LOADFROMFILE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // Bitmaps are passed on before the size checks; cx, cy and the remaining flags have no effect on
  // them.
  if (type == IMAGE_BITMAP) return LoadBitmapA(instance, name);
  if (type != IMAGE_ICON && type != IMAGE_CURSOR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool cursor = type == IMAGE_CURSOR;
  if (cx < 0 || cy < 0 || cx > kMaxSide || cy > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Turns zeros into the system size, which makes the loader scale to it. Without this flag, zeros
  // keep the size of the image picked.
  if (flags & LR_DEFAULTSIZE) {
    if (!cx) cx = GetSystemMetrics(cursor ? SM_CXCURSOR : SM_CXICON);
    if (!cy) cy = GetSystemMetrics(cursor ? SM_CYCURSOR : SM_CYICON);
  }
  return LoadIconOrCursor(instance, name, cursor, cx, cy, (flags & LR_SHARED) != 0);
}

// The caller's bitmaps are only read, and the new icon gets its own, so the caller still owns and
// frees the ones passed in.
HICON CreateIconIndirect(PICONINFO info) {
  if (!info || !info->hbmMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int mw = 0, mh = 0;
  std::vector<uint32_t> mask;
  if (!ReadBitmap(info->hbmMask, mw, mh, mask)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Picture p;
  if (info->hbmColor) {
    int cw = 0, ch = 0;
    std::vector<uint32_t> colour;
    // The colour bitmap must match the mask's size exactly. Its height is checked again because
    // ReadBitmap lets through twice kMaxSide.
    if (!ReadBitmap(info->hbmColor, cw, ch, colour) || cw != mw || ch != mh || ch > kMaxSide) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    p.width = cw;
    p.height = ch;
    p.colour = std::move(colour);
    p.transparent.resize(mask.size());
    for (size_t i = 0; i < mask.size(); ++i) p.transparent[i] = mask[i] != 0;
  } else {
    // A monochrome pair: the AND rows above the XOR rows.
    if (mh % 2) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    p.width = mw;
    // A 32 by 64 mask gives a 32 by 32 icon: n is 1024, so pixel 0 takes its AND bit from mask[0]
    // and its XOR bit from mask[1024].
    p.height = mh / 2;
    const size_t n = static_cast<size_t>(p.width) * p.height;
    p.transparent.resize(n);
    p.colour.resize(n);
    for (size_t i = 0; i < n; ++i) {
      p.transparent[i] = mask[i] != 0;
      p.colour[i] = mask[n + i] ? 0x00FFFFFFu : 0;
    }
  }
  // An icon's hotspot is its centre, (16, 16) for 32 by 32, whatever the caller filled in. It is
  // worked out before `p` is moved from.
  const POINT hot = info->fIcon ? POINT{p.width / 2, p.height / 2}
                                : POINT{static_cast<LONG>(info->xHotspot), static_cast<LONG>(info->yHotspot)};
  return Make(std::move(p), hot, !info->fIcon, false);
}

static BOOL DestroyIconObject(HICON icon, DWORD error) {
  auto o = Get(icon);
  if (!o) {
    SetLastError(error);
    return FALSE;
  }
  // Destroying a shared object reports success but keeps it, as other callers may hold the same
  // handle.
  if (o->shared) return TRUE;
  HandleTable::Instance().Remove(TokenOf(icon));
  return TRUE;
}

BOOL DestroyIcon(HICON icon) { return DestroyIconObject(icon, ERROR_INVALID_ICON_HANDLE); }
BOOL DestroyCursor(HCURSOR cursor) { return DestroyIconObject(cursor, ERROR_INVALID_CURSOR_HANDLE); }

HICON CopyIcon(HICON icon) {
  auto o = Get(icon);
  if (!o) {
    SetLastError(ERROR_INVALID_ICON_HANDLE);
    return nullptr;
  }
  // The copy has its own bitmaps and is not shared even when its source is, so destroying it
  // really removes it.
  return Make(o->picture, o->hotspot, o->kind == ObjectKind::Cursor, false);
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT flags) {
  auto o = Get(icon);
  if (!o) {
    SetLastError(ERROR_INVALID_ICON_HANDLE);
    return FALSE;
  }
  const int w = o->picture.width, h = o->picture.height;
  if (!cx) cx = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : w;
  if (!cy) cy = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : h;
  // With neither the mask nor the image asked for, both are drawn.
  if (!(flags & DI_NORMAL)) flags |= DI_NORMAL;
  HDC src = CreateCompatibleDC(hdc);
  if (!src) return FALSE;
  BOOL ok = TRUE;
  HGDIOBJ old = SelectObject(src, o->mask);
  // The mask must go first: it clears the opaque pixels that the image is then XORed into. When
  // only one of the two is drawn, it is copied as it is.
  if (flags & DI_MASK) ok = ok && StretchBlt(hdc, x, y, cx, cy, src, 0, 0, w, h, (flags & DI_IMAGE) ? SRCAND : SRCCOPY);
  SelectObject(src, o->image);
  if (flags & DI_IMAGE)
    ok = ok && StretchBlt(hdc, x, y, cx, cy, src, 0, 0, w, h, (flags & DI_MASK) ? SRCINVERT : SRCCOPY);
  // Takes the icon's bitmap out of the DC before the DC goes, so it can be selected again or
  // deleted later.
  SelectObject(src, old);
  DeleteDC(src);
  return ok;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) { return DrawIconEx(hdc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

namespace qz::user {

// Opaque pixels get alpha 255, so 0x112233 becomes 0xFF112233. Transparent ones get alpha 0 but
// keep their colour, so one that inverts the target reads 0x00FFFFFF. On failure `out` is left as
// it was.
bool GetIconPixels(HICON icon, IconPixels& out) {
  auto o = icons::Get(icon);
  if (!o) return false;
  out.width = o->picture.width;
  out.height = o->picture.height;
  out.hotspot = o->hotspot;
  out.argb.resize(o->picture.colour.size());
  for (size_t i = 0; i < out.argb.size(); ++i)
    out.argb[i] = (o->picture.transparent[i] ? 0u : 0xFF000000u) | o->picture.colour[i];
  return true;
}

}  // namespace qz::user
