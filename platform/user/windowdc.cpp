// Window device contexts: where a window's drawing lands on its top-level window's surface and what of it
// may be drawn, paint DCs, the default erase and frame, and window regions.
//
// The placement is gathered through the window functions first and the DC made under the GDI lock after,
// so no window function (which may notify, and so take the GDI lock) runs under it.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "base/winerror.h"
#include "display/surfaces.h"
#include "gdi/gdiobjects.h"
#include "gdi/syscolors.h"
#include "user/windowdefaults.h"
#include "user/userinput.h"
#include "user/windowevents.h"
#include "user/ncscroll.h"

namespace qz::gdi {
namespace {

// One step of the visible area: keep only (And) or take away (Diff) a rectangle, cut to a window's
// region when `shaped` names a window that has one.
struct Step {
  // RGN_AND or RGN_DIFF. Both only ever shrink the visible area, so the result does not depend on
  // the order of the steps.
  int mode;
  RECT rect;  // surface coordinates
  HWND shaped = nullptr;
  POINT shapeOrigin{0, 0};  // the shaped window's top-left corner, surface coordinates
};

// Where a DC draws, worked out by Place without the GDI lock and turned into a clip by Evaluate
// under it. `origin` is the surface position of the DC's (0,0): the window's corner for a
// whole-window DC, otherwise the client area's.
struct Placement {
  HWND top = nullptr;
  SIZE surface{0, 0};
  POINT origin{0, 0};
  std::vector<Step> steps;
};

struct WindowExtras {
  std::unordered_map<HWND, std::vector<RECT>> regions;  // window-relative
  // A window missing here needs its frame drawn, so a new window starts out dirty without being
  // entered.
  std::unordered_set<HWND> frameClean;                  // frames drawn since their last change
};

// Allocated once and never freed, so it stays usable while static destructors run at exit.
WindowExtras& Extras() {  // under the GDI lock
  static auto* e = new WindowExtras;
  return *e;
}

// Keeps Extras in step with the windows. It takes the GDI lock itself, so whoever sends a
// notification must have let go of that lock first.
class ExtrasSink : public user::WindowSink {
 public:
  ExtrasSink() { user::AddWindowSink(this); }
  void WindowChanged(HWND hwnd, user::WindowChange change) override {
    using user::WindowChange;
    std::lock_guard lock(GdiLock());
    WindowExtras& e = Extras();
    switch (change) {
      // Both records go with the window, so a later window given the same handle value inherits
      // neither region nor frame state.
      case WindowChange::Destroyed:
        e.regions.erase(hwnd);
        e.frameClean.erase(hwnd);
        break;
      // Each of these can change how the frame looks or what of it shows. Forgetting the clean
      // mark makes the next BeginPaint draw the frame again.
      case WindowChange::Visibility:
      case WindowChange::Geometry:
      case WindowChange::Text:
      case WindowChange::Activation:
      case WindowChange::Region:
        e.frameClean.erase(hwnd);
        break;
      default:
        break;
    }
  }
};

// Registers the sink on the first call only. The entry points that store regions or mark frames
// call this first, so no record is made that a notification could not clear.
void EnsureSink() {
  static auto* sink = new ExtrasSink;
  (void)sink;
}

DWORD StyleOf(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }

// Subtracts `by`: with a surface whose screen corner is (100,200), a left-top of (110,220) becomes
// (10,20).
RECT Offset(RECT r, POINT by) {
  OffsetRect(&r, -by.x, -by.y);
  return r;
}

// GetClientRect always starts at (0,0), so the client area's place has to come from ClientToScreen
// before the surface corner is taken off.
RECT ClientInSurface(HWND h, POINT surfaceCorner) {
  RECT c{};
  GetClientRect(h, &c);
  POINT p{0, 0};
  ClientToScreen(h, &p);
  OffsetRect(&c, p.x - surfaceCorner.x, p.y - surfaceCorner.y);
  return c;
}

RECT WindowInSurface(HWND h, POINT surfaceCorner) {
  RECT w{};
  GetWindowRect(h, &w);
  return Offset(w, surfaceCorner);
}

// Takes away the visible windows from `first` on along the z-order (GW_HWNDNEXT).
void TakeAwayFrom(HWND first, POINT corner, std::vector<Step>& steps) {
  for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
    if (!(StyleOf(h) & WS_VISIBLE)) continue;
    const RECT r = WindowInSurface(h, corner);
    // The window itself is named as the shape, so only the part inside its region is taken away
    // and what shows around a shaped window stays drawable.
    steps.push_back({RGN_DIFF, r, h, {r.left, r.top}});
  }
}

// Takes away the visible siblings above `h`.
void TakeAwaySiblingsAbove(HWND h, POINT corner, std::vector<Step>& steps) {
  for (HWND s = GetWindow(h, GW_HWNDPREV); s; s = GetWindow(s, GW_HWNDPREV)) {
    if (!(StyleOf(s) & WS_VISIBLE)) continue;
    const RECT r = WindowInSurface(s, corner);
    steps.push_back({RGN_DIFF, r, s, {r.left, r.top}});
  }
}

// Fills `out` with the surface, the DC origin and the clipping steps from `hwnd` up to its
// top-level window. False only when `hwnd` is no window; a hidden one still succeeds, with nothing
// visible. Must be called without the GDI lock.
bool Place(HWND hwnd, bool whole, DWORD flags, Placement& out) {
  if (!IsWindow(hwnd)) return false;
  HWND top = SurfaceWindow(hwnd);
  RECT topRect{};
  GetWindowRect(top, &topRect);
  const POINT corner{topRect.left, topRect.top};
  out.top = top;
  out.surface = {topRect.right - topRect.left, topRect.bottom - topRect.top};
  const RECT windowRect = WindowInSurface(hwnd, corner);
  const RECT area = whole ? windowRect : ClientInSurface(hwnd, corner);
  out.origin = {area.left, area.top};
  // Nothing of a hidden or minimized window is drawn.
  if (!IsWindowVisible(hwnd) || IsIconic(top)) {
    // Intersecting with an empty rectangle leaves no visible area, so the caller gets a working DC
    // whose drawing goes nowhere.
    out.steps.push_back({RGN_AND, RECT{0, 0, 0, 0}});
    return true;
  }
  // The region is relative to the window's corner, not the client area's, so the window corner is
  // passed even when `area` is the client area.
  out.steps.push_back({RGN_AND, area, hwnd, {windowRect.left, windowRect.top}});
  const DWORD style = StyleOf(hwnd);
  if ((flags & DCX_CLIPCHILDREN) || (style & WS_CLIPCHILDREN))
    TakeAwayFrom(GetWindow(hwnd, GW_CHILD), corner, out.steps);
  if ((flags & DCX_CLIPSIBLINGS) && (style & WS_CHILD)) TakeAwaySiblingsAbove(hwnd, corner, out.steps);
  // Climbs to the top-level window, since each ancestor's client area cuts its descendants and
  // siblings above any ancestor may cover them. A top-level `hwnd` skips the loop.
  for (HWND h = hwnd; h != top;) {
    const DWORD s = StyleOf(h);
    // With DCX_CLIPSIBLINGS the siblings of `hwnd` itself were already taken away above; the flag
    // says nothing about its ancestors, which go by their own style.
    if ((s & WS_CLIPSIBLINGS) && !(h == hwnd && (flags & DCX_CLIPSIBLINGS)))
      TakeAwaySiblingsAbove(h, corner, out.steps);
    HWND parent = GetParent(h);
    if (!parent) break;
    const RECT pw = WindowInSurface(parent, corner);
    out.steps.push_back({RGN_AND, ClientInSurface(parent, corner), parent, {pw.left, pw.top}});
    h = parent;
  }
  return true;
}

// Starts from the whole surface and applies each step. On a 200 x 100 surface, And {10,10,110,60}
// followed by Diff {50,10,80,60} leaves {10,10,50,60} and {80,10,110,60}.
std::vector<RECT> Evaluate(const Placement& p) {  // under the GDI lock
  const auto& regions = Extras().regions;
  std::vector<RECT> visible{RECT{0, 0, p.surface.cx, p.surface.cy}};
  for (const Step& s : p.steps) {
    std::vector<RECT> shape;
    // An empty rectangle becomes an empty list: as an And step it removes everything, as a Diff
    // step nothing.
    if (s.rect.left < s.rect.right && s.rect.top < s.rect.bottom) shape.push_back(s.rect);
    auto it = s.shaped ? regions.find(s.shaped) : regions.end();
    if (it != regions.end()) {
      std::vector<RECT> region = it->second;
      // Works on a copy, because the stored region has to stay window-relative for when the window
      // moves.
      for (RECT& r : region) OffsetRect(&r, s.shapeOrigin.x, s.shapeOrigin.y);
      shape = CombineRects(shape, region, RGN_AND);
    }
    visible = CombineRects(visible, shape, s.mode);
  }
  return visible;
}

// A DC of the placement, cut to `keep` and without `drop` (DC coordinates) when given.
HDC MakeDc(HWND hwnd, const Placement& p, const std::vector<RECT>* keep, const std::vector<RECT>* drop) {
  // Held from fetching the surface to inserting the DC, as Evaluate and the Locked functions
  // require.
  std::lock_guard lock(GdiLock());
  auto surface = display::SurfaceLocked(p.top, p.surface);
  if (!surface) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::vector<RECT> limit = Evaluate(p);
  for (auto [list, mode] : {std::pair{keep, RGN_AND}, std::pair{drop, RGN_DIFF}}) {
    // A null list means no cut at all, while a `keep` that points to an empty list leaves nothing
    // visible. BeginPaint relies on that difference.
    if (!list) continue;
    std::vector<RECT> moved = *list;
    // From DC to surface coordinates: with the origin at (14,30), {0,0,50,20} becomes
    // {14,30,64,50}.
    for (RECT& r : moved) OffsetRect(&r, p.origin.x, p.origin.y);
    limit = CombineRects(limit, moved, mode);
  }
  const uint32_t token = InsertWindowDcLocked(hwnd, p.top, std::move(surface), p.origin, std::move(limit));
  if (!token) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return HandleOf<HDC>(token);
}

HDC ScreenDc() {
  std::lock_guard lock(GdiLock());
  auto screen = display::SurfaceLocked(nullptr, {0, 0});
  std::vector<RECT> all{RECT{0, 0, display::kScreenWidth, display::kScreenHeight}};
  return HandleOf<HDC>(InsertWindowDcLocked(nullptr, nullptr, std::move(screen), {0, 0}, std::move(all)));
}

HBRUSH BrushOfClass(HWND hwnd) { return reinterpret_cast<HBRUSH>(GetClassLongPtrA(hwnd, GCLP_HBRBACKGROUND)); }

// The client rectangle starts at (0,0), so its right and bottom are its size; any difference from
// the window's size means there is a non-client area.
bool HasFrame(HWND hwnd) {
  RECT w{}, c{};
  GetWindowRect(hwnd, &w);
  GetClientRect(hwnd, &c);
  return (w.right - w.left) != c.right || (w.bottom - w.top) != c.bottom;
}

// Answers whether the frame needs drawing and marks it drawn in the same step, so a caller that
// gets true must draw it.
bool TakeFrameDirty(HWND hwnd) {
  std::lock_guard lock(GdiLock());
  return Extras().frameClean.insert(hwnd).second;
}

void Fill(HDC hdc, RECT r, int sysColor) {
  if (r.left < r.right && r.top < r.bottom) FillRect(hdc, &r, GetSysColorBrush(sysColor));
}

// A 3D edge of two lines: the outer pair of colours, then the inner pair (top-left, bottom-right).
void Edge(HDC hdc, RECT& r, int outerTopLeft, int outerBottomRight, int innerTopLeft, int innerBottomRight) {
  const int pairs[2][2] = {{outerTopLeft, outerBottomRight}, {innerTopLeft, innerBottomRight}};
  for (const auto& pair : pairs) {
    // `r` belongs to the caller and shrinks by one pixel per pair drawn, two on each side in all.
    // A rectangle too small for another pair ends the edge early.
    if (r.right - r.left < 2 || r.bottom - r.top < 2) return;
    // The top line stops a pixel short of the right and the left line a pixel short of the bottom,
    // so those two corners take the bottom-right colour.
    Fill(hdc, {r.left, r.top, r.right - 1, r.top + 1}, pair[0]);
    Fill(hdc, {r.left, r.top + 1, r.left + 1, r.bottom - 1}, pair[0]);
    Fill(hdc, {r.left, r.bottom - 1, r.right, r.bottom}, pair[1]);
    Fill(hdc, {r.right - 1, r.top, r.right, r.bottom - 1}, pair[1]);
    InflateRect(&r, -1, -1);
  }
}

}  // namespace

HWND SurfaceWindow(HWND hwnd) {
  HWND h = hwnd;
  // The depth limit ends the climb even if the parent links should form a loop.
  for (int depth = 0; h && (StyleOf(h) & WS_CHILD) && depth < 1024; ++depth) {
    HWND parent = GetParent(h);
    if (!parent) break;
    h = parent;
  }
  return h;
}

LRESULT DefEraseBackground(HWND hwnd, HDC hdc) {
  HBRUSH brush = BrushOfClass(hwnd);
  // FALSE without a class brush is what makes BeginPaint report fErase to the window.
  if (!brush) return FALSE;
  RECT client{};
  GetClientRect(hwnd, &client);
  // The rectangle is in client coordinates, so `hdc` has to be a client or paint DC, not a
  // whole-window one.
  return FillRect(hdc, &client, brush) ? TRUE : FALSE;
}

bool CaptionButtonRects(HWND hwnd, CaptionButtons& out) {
  out = {};
  const DWORD style = StyleOf(hwnd);
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so both are compared; a plain test
  // would accept a window with only a border.
  if ((style & WS_CAPTION) != WS_CAPTION || !(style & WS_SYSMENU)) return false;
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
  RECT w{};
  GetWindowRect(hwnd, &w);
  // Has to follow the same choice of border width as DefNcPaint, or the buttons would sit off the
  // caption bar.
  int edge = 0;
  if (style & WS_THICKFRAME)
    edge = GetSystemMetrics(SM_CXFRAME);
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    edge = GetSystemMetrics(SM_CXDLGFRAME);
  else if (style & WS_BORDER)
    edge = 1;
  // Boxes of 16 x (caption - 5) pixels, 2 from the caption's top and right.
  const int top = edge + 2, bottom = edge + GetSystemMetrics(SM_CYCAPTION) - 3;
  // For a window 200 wide with an edge of 4 and a caption of 19, top is 6, bottom 20 and right
  // 194. Close is then {178,6,194,20}, maximize {160,6,176,20} and minimize {144,6,160,20}.
  const int right = (w.right - w.left) - edge - 2;
  if (bottom <= top || right - 16 <= edge) return false;
  out.close = RECT{right - 16, top, right, bottom};
  int left = out.close.left - 2;
  if (style & (WS_MAXIMIZEBOX | WS_MINIMIZEBOX)) {
    // Both show when either is asked for, the one not asked for greyed, as the classic caption does.
    out.maximize = RECT{left - 16, top, left, bottom};
    out.minimize = RECT{left - 32, top, left - 16, bottom};
  }
  return true;
}

namespace {
// A raised caption button with its glyph: 0 close, 1 maximize (or restore), 2 minimize.
void DrawCaptionButton(HDC hdc, RECT box, int kind, bool enabled) {
  // Buttons the window lacks come as empty rectangles, which lets DefNcPaint pass all three
  // without checking.
  if (box.right <= box.left) return;
  Fill(hdc, box, COLOR_BTNFACE);
  // Edge shrinks this function's own copy of the box evenly, so the centre taken below is still
  // that of the whole button.
  Edge(hdc, box, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_3DLIGHT, COLOR_BTNSHADOW);
  const int ink = enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT;
  const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  switch (kind) {
    case 0:
      // Two strokes two pixels wide.
      for (int i = -3; i <= 3; ++i) {
        Fill(hdc, {cx + i - 1, cy + i, cx + i + 1, cy + i + 1}, ink);
        Fill(hdc, {cx + i - 1, cy - i, cx + i + 1, cy - i + 1}, ink);
      }
      break;
    case 1: {
      // Nine pixels wide and eight high, with a top line twice as thick as the others to suggest a
      // caption.
      RECT frame{cx - 4, cy - 4, cx + 5, cy + 4};
      Fill(hdc, {frame.left, frame.top, frame.right, frame.top + 2}, ink);
      Fill(hdc, {frame.left, frame.top, frame.left + 1, frame.bottom}, ink);
      Fill(hdc, {frame.right - 1, frame.top, frame.right, frame.bottom}, ink);
      Fill(hdc, {frame.left, frame.bottom - 1, frame.right, frame.bottom}, ink);
      break;
    }
    default:
      Fill(hdc, {cx - 3, cy + 2, cx + 3, cy + 4}, ink);
      break;
  }
}
}  // namespace

void DefNcPaint(HWND hwnd) {
  if (!HasFrame(hwnd)) return;
  const DWORD style = StyleOf(hwnd);
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_EXSTYLE));
  // A whole-window DC, so every coordinate below is relative to the window's corner.
  HDC hdc = GetDCEx(hwnd, nullptr, DCX_WINDOW);
  if (!hdc) return;
  RECT w{};
  GetWindowRect(hwnd, &w);
  // `r` is what is left of the window: the border, the caption and the client edge each draw at
  // its outer side and then move it inwards.
  RECT r{0, 0, w.right - w.left, w.bottom - w.top};
  // Everything outside the client area starts in the frame colour; the edges and the caption go on it.
  RECT client{};
  GetClientRect(hwnd, &client);
  POINT at{0, 0};
  ClientToScreen(hwnd, &at);
  OffsetRect(&client, at.x - w.left, at.y - w.top);
  // Without this the fill of the whole window below would wipe out the client area.
  ExcludeClipRect(hdc, client.left, client.top, client.right, client.bottom);
  const bool thick = style & WS_THICKFRAME;
  const bool dialog = (style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME);
  if (thick || dialog) {
    Fill(hdc, r, thick ? COLOR_ACTIVEBORDER : COLOR_BTNFACE);
    Edge(hdc, r, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
    // Edge has already moved `r` in by two pixels; this covers the rest of the border, so a frame
    // 4 wide leaves 2 to go.
    const int rest = (thick ? GetSystemMetrics(SM_CXFRAME) : GetSystemMetrics(SM_CXDLGFRAME)) - 2;
    InflateRect(&r, -rest, -rest);
  } else if (style & WS_BORDER) {
    FrameRect(hdc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&r, -1, -1);
  }
  if ((style & WS_CAPTION) == WS_CAPTION) {
    const bool active = user::CaptionDrawnActive(hwnd);
    const int height = GetSystemMetrics(SM_CYCAPTION);
    // The caption's last line separates it from what lies below.
    RECT bar{r.left, r.top, r.right, r.top + height - 1};
    Fill(hdc, bar, active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    Fill(hdc, {r.left, r.top + height - 1, r.right, r.top + height}, COLOR_BTNFACE);
    CaptionButtons buttons;
    if (CaptionButtonRects(hwnd, buttons)) {
      DrawCaptionButton(hdc, buttons.close, 0, true);
      DrawCaptionButton(hdc, buttons.maximize, 1, (style & WS_MAXIMIZEBOX) != 0);
      DrawCaptionButton(hdc, buttons.minimize, 2, (style & WS_MINIMIZEBOX) != 0);
      // The title stops short of the buttons.
      const RECT& first = buttons.minimize.right > buttons.minimize.left ? buttons.minimize : buttons.close;
      bar.right = std::min(bar.right, first.left - 2);
    }
    char title[256] = {};
    GetWindowTextA(hwnd, title, sizeof title);
    if (title[0]) {
      // The caption font of the classic scheme: bold 8-point sans serif.
      static HFONT font = [] {
        // Made on the first titled caption and then shared by all windows, so it is never deleted
        // here.
        LOGFONTA f{};
        f.lfHeight = -11;
        f.lfWeight = 700;
        std::strncpy(f.lfFaceName, "MS Sans Serif", LF_FACESIZE - 1);
        return CreateFontIndirectA(&f);
      }();
      HGDIOBJ old = SelectObject(hdc, font);
      SetBkMode(hdc, TRANSPARENT);
      SetTextColor(hdc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
      bar.left += 3;
      // DT_NOPREFIX keeps an ampersand in the title as a character instead of an underline mark.
      DrawTextA(hdc, title, -1, &bar, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
      // Takes the shared font out of the DC again before the DC is released.
      SelectObject(hdc, old);
    }
    r.top += height;
  }
  if (exStyle & WS_EX_CLIENTEDGE)
    Edge(hdc, r, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_3DLIGHT);
  else if (exStyle & WS_EX_STATICEDGE)
    FrameRect(hdc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  user::PaintWindowScrollBars(hwnd, hdc);
  ReleaseDC(hwnd, hdc);
}

bool WindowRegionRects(HWND hwnd, std::vector<RECT>& rects) {
  std::lock_guard lock(GdiLock());
  const auto& regions = Extras().regions;
  auto it = regions.find(hwnd);
  if (it == regions.end()) return false;
  rects = it->second;
  return true;
}

// Right and bottom edges are outside: {0,0,10,10} holds (9,9) but not (10,10). A window whose
// region is empty holds no point, unlike one without a region.
bool InWindowRegion(HWND hwnd, POINT p) {
  std::lock_guard lock(GdiLock());
  const auto& regions = Extras().regions;
  auto it = regions.find(hwnd);
  if (it == regions.end()) return true;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const RECT& r) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; });
}

}  // namespace qz::gdi

using namespace qz;
using namespace qz::gdi;

HDC GetDCEx(HWND hwnd, HRGN clip, DWORD flags) {
  EnsureSink();
  std::vector<RECT> cut;
  // Without one of the two flags the region is neither read nor deleted and stays the caller's.
  const bool cutting = clip && (flags & (DCX_EXCLUDERGN | DCX_INTERSECTRGN));
  if (cutting) {
    std::lock_guard lock(GdiLock());
    auto r = HandleTable::Instance().LookupAs<Region>(TokenOf(clip), ObjectKind::Region);
    if (r) cut = r->rects;
  }
  // Done before the window is checked, so the region is used up even when the call then fails.
  if (cutting) DeleteObject(clip);  // the DC owns it and keeps no more than its copy
  if (!hwnd) return ScreenDc();
  Placement p;
  if (!Place(hwnd, flags & DCX_WINDOW, flags, p)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Intersecting wins when both flags are given.
  const bool intersect = cutting && (flags & DCX_INTERSECTRGN);
  const bool exclude = cutting && !intersect;
  return MakeDc(hwnd, p, intersect ? &cut : nullptr, exclude ? &cut : nullptr);
}

HDC GetDC(HWND hwnd) { return GetDCEx(hwnd, nullptr, 0); }

HDC GetWindowDC(HWND hwnd) { return GetDCEx(hwnd, nullptr, DCX_WINDOW); }

HWND WindowFromDC(HDC hdc) {
  std::lock_guard lock(GdiLock());
  auto dc = LookupDc(hdc);
  return dc ? dc->window : nullptr;
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  HWND top = nullptr;
  {
    std::shared_ptr<HandleObject> gone;  // destroyed after the lock is let go
    std::lock_guard lock(GdiLock());
    auto dc = LookupDc(hdc);
    // A NULL `hwnd` skips the owner check, so any window DC can be released that way.
    if (!dc || !dc->windowDc || (hwnd && dc->window != hwnd)) return 0;
    top = dc->top;
    gone = HandleTable::Instance().Remove(TokenOf(hdc));
  }
  // Announced after the lock is let go. A screen DC was made without a top-level window and
  // announces nothing.
  if (top) display::SurfaceUpdated(top);
  return 1;
}

HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint) {
  if (!paint) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  *paint = {};
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  EnsureSink();
  RECT update{};
  // Read before anything is sent or validated, because ValidateRect below empties the update area.
  GetUpdateRect(hwnd, &update, FALSE);
  // The classic frame goes first, so a window that draws its own frame draws over it.
  if (IsWindowVisible(hwnd) && HasFrame(hwnd) && TakeFrameDirty(hwnd)) {
    DefNcPaint(hwnd);
    SendMessageA(hwnd, WM_NCPAINT, 1, 0);
  }
  // Validated before WM_ERASEBKGND goes out, so whatever the window invalidates while erasing
  // stays pending for the next paint.
  ValidateRect(hwnd, nullptr);
  Placement p;
  // Checked again, since the window may have been destroyed while handling WM_NCPAINT. The
  // clipping styles still apply with no flags given.
  if (!Place(hwnd, false, 0, p)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::vector<RECT> area;
  if (!IsRectEmpty(&update)) area.push_back(update);
  // With nothing to update `area` is empty, so the DC is valid but draws nothing.
  HDC hdc = MakeDc(hwnd, p, &area, nullptr);
  if (!hdc) return nullptr;
  paint->hdc = hdc;
  paint->rcPaint = update;
  if (!IsRectEmpty(&update)) {
    // A window that leaves WM_ERASEBKGND to the default gets its class brush; without one it erases
    // itself (fErase).
    const LRESULT erased = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    // A nonzero answer means the window erased itself. Otherwise fErase is TRUE only if the class
    // brush could not be applied either.
    paint->fErase = erased ? FALSE : !DefEraseBackground(hwnd, hdc);
  }
  return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (!paint) return FALSE;
  ReleaseDC(hwnd, paint->hdc);
  return TRUE;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
  EnsureSink();
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  {
    // Declared before the lock so that it is destroyed after it, and the region object dies
    // outside the GDI lock.
    std::shared_ptr<HandleObject> gone;
    std::lock_guard lock(GdiLock());
    auto& regions = Extras().regions;
    if (!region) {
      regions.erase(hwnd);
    } else {
      auto r = HandleTable::Instance().LookupAs<Region>(TokenOf(region), ObjectKind::Region);
      // A region selected into a DC is refused, and on this failure it stays the caller's and the
      // window keeps its old one.
      if (!r || r->selectedCount > 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
      }
      regions[hwnd] = r->rects;
      // From here on the region is the window's: its handle goes.
      gone = HandleTable::Instance().Remove(TokenOf(region));
    }
  }
  // Sent after the lock's block has ended, since ExtrasSink takes that lock to mark the frame
  // dirty.
  user::NotifyWindowChange(hwnd, user::WindowChange::Region);
  if (redraw) {
    InvalidateRect(hwnd, nullptr, TRUE);
    HWND top = SurfaceWindow(hwnd);
    // A child's new shape can uncover what its parents draw behind it, so the top-level window is
    // repainted as well.
    if (top != hwnd) InvalidateRect(top, nullptr, TRUE);
  }
  return 1;
}

int GetWindowRgn(HWND hwnd, HRGN region) {
  std::lock_guard lock(GdiLock());
  auto r = HandleTable::Instance().LookupAs<Region>(TokenOf(region), ObjectKind::Region);
  if (!r) return ERROR;
  const auto& regions = Extras().regions;
  auto it = regions.find(hwnd);
  if (it == regions.end()) return ERROR;
  // Replaces the contents of the caller's region object, whose handle stays the same; on either
  // ERROR above it is left untouched.
  r->rects = it->second;
  return KindOfRects(r->rects);
}

HBRUSH GetSysColorBrush(int index) {
  const uint32_t token = SysColorBrushHandle(index);
  return token ? HandleOf<HBRUSH>(token) : nullptr;
}
