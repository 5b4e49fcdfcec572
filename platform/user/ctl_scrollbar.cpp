// Scroll bars: the SCROLLBAR control and the range, page and position of a window's own bars.
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>
#include <map>
#include <mutex>

#include "base/codepage.h"
#include "user/controls_internal.h"
#include "user/ncscroll.h"
#include "user/windowevents.h"

namespace qz::user::ctl {
namespace {

constexpr UINT_PTR kRepeatTimer = 0x5200;

// One bar's numbers, shared by both kinds of bar: a control keeps a Bar in its ScrollState, a
// window's own bars live in WindowBars. The range is inclusive at both ends.
struct Bar {
  int min = 0;
  int max = 100;
  // Zero means no page size was given; MeasureBar then makes the thumb as long as the bar is wide.
  UINT page = 0;
  int pos = 0;
  // Holds the full-width position during a drag, and keeps the last value after the drag ends.
  int trackPos = 0;
  bool tracking = false;  // a window bar's thumb held by the pointer: drawn at trackPos
};

// Keeps page and position inside the range.
void Clamp(Bar& b) {
  // The steps depend on each other: range first, then page, then position. With 0..100 and a page
  // of 10 the last position is 100 - 9 = 91, so that the final page ends exactly at max. Pages of
  // 0 and 1 both allow positions up to max.
  if (b.max < b.min) b.max = b.min;
  // 64-bit, because a range such as INT_MIN..INT_MAX has more values than an int can count.
  const long long span = static_cast<long long>(b.max) - b.min + 1;
  if (b.page > span) b.page = static_cast<UINT>(span);
  const long long top = static_cast<long long>(b.max) - std::max<long long>(static_cast<long long>(b.page) - 1, 0);
  b.pos = static_cast<int>(std::clamp<long long>(b.pos, b.min, std::max<long long>(top, b.min)));
}

// Per-control state, made in WM_NCCREATE and freed in WM_NCDESTROY. A held arrow or page area is
// recorded in pressedCode, a held thumb in dragging; a thumb press leaves pressedCode at
// SB_ENDSCROLL.
struct ScrollState {
  Bar bar;
  bool vertical = false;
  WORD pressedCode = SB_ENDSCROLL;  // what the pointer holds down
  bool dragging = false;
  // Distance from the thumb's start to the point where it was grabbed, so the thumb does not jump
  // to the pointer on the first move.
  int dragOffset = 0;
};

// Window bars (SB_HORZ, SB_VERT) of windows that are not scroll-bar controls.
std::mutex& BarsLock() {
  static std::mutex m;
  return m;
}
// Keyed by window and SB_HORZ or SB_VERT. Touch the map only with BarsLock held.
std::map<std::pair<HWND, int>, Bar>& WindowBars() {
  static std::map<std::pair<HWND, int>, Bar> m;
  return m;
}

struct Layout {
  int length;  // along the bar
  int arrow;
  int thumbStart;
  int thumbLength;
};

// A bar `length` long and `across` wide: two square arrows at its ends and the thumb sized by the page.
Layout MeasureBar(int length, int across, const Bar& b, bool tracking) {
  // Worked example: length 200, across 16, range 0..100, no page. The arrows take 16 each, the
  // track is 168, the thumb 16, the travel 152. Position 50 gives an offset of 50 * 152 / 100 =
  // 76, so the thumb starts at 92.
  Layout l{};
  l.length = length;
  // A bar shorter than two square arrows splits its length between them, leaving at most one pixel
  // of track.
  l.arrow = std::max(0, std::min(across, l.length / 2));
  const int track = std::max(0, l.length - 2 * l.arrow);
  const long long span = static_cast<long long>(b.max) - b.min + 1;
  // With under 8 pixels of track there is no thumb; a thumbLength of 0 is what callers test before
  // drawing or hitting it.
  if (span <= 0 || track < 8) {
    l.thumbStart = l.arrow;
    l.thumbLength = 0;
    return l;
  }
  int thumb = b.page ? static_cast<int>(track * static_cast<long long>(b.page) / span) : across;
  thumb = std::clamp(thumb, std::min(8, track), track);
  // The number of steps between the first and last reachable position, matching the top that Clamp
  // allows. Using the whole span instead would keep a paged thumb from ever touching the far
  // arrow.
  const long long range = span - std::max<long long>(b.page, 1);
  const int travel = track - thumb;
  const int at = tracking ? b.trackPos : b.pos;
  const int offset = range > 0 ? static_cast<int>((static_cast<long long>(at) - b.min) * travel / range) : 0;
  l.thumbStart = l.arrow + std::clamp(offset, 0, travel);
  l.thumbLength = thumb;
  return l;
}

// The position a thumb starting at `thumbStart` stands for.
int PosFromThumbAt(const Layout& l, const Bar& b, int thumbStart) {
  // Inverse of MeasureBar for the same layout. With travel 152 and range 100, a thumb at 92 behind
  // a 16 pixel arrow gives (76 * 100 + 76) / 152 = 50. Adding half the travel rounds to the
  // nearest position instead of down.
  const int travel = l.length - 2 * l.arrow - l.thumbLength;
  const long long span = static_cast<long long>(b.max) - b.min + 1;
  const long long range = span - std::max<long long>(b.page, 1);
  // Nothing to divide by when the thumb fills the track or there is a single position.
  if (travel <= 0 || range <= 0) return b.min;
  const int offset = std::clamp(thumbStart - l.arrow, 0, travel);
  return static_cast<int>(b.min + (offset * range + travel / 2) / travel);
}

// Passes false for tracking, so a control's thumb is drawn at pos even in a drag: it moves when
// the owner answers SB_THUMBTRACK by setting the position.
Layout Measure(HWND hwnd, const ScrollState& s) {
  RECT r;
  GetClientRect(hwnd, &r);
  return MeasureBar(s.vertical ? r.bottom : r.right, s.vertical ? r.right : r.bottom, s.bar, false);
}

// A piece of the bar in `box` from `from` to `to` along it.
RECT Piece(const RECT& box, bool vertical, int from, int to) {
  return vertical ? RECT{box.left, box.top + from, box.right, box.top + to}
                  : RECT{box.left + from, box.top, box.left + to, box.bottom};
}

RECT Along(HWND hwnd, const ScrollState& s, int from, int to) {
  RECT r;
  GetClientRect(hwnd, &r);
  return Piece(r, s.vertical, from, to);
}

void DrawArrow(HDC hdc, RECT box, bool vertical, bool towardsEnd, COLORREF glyph = Sys(COLOR_BTNTEXT)) {
  RaisedEdge(hdc, box);
  Fill(hdc, box, Sys(COLOR_BTNFACE));
  const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  for (int i = 0; i < 4; ++i) {
    const int d = towardsEnd ? i - 2 : 1 - i;
    if (vertical)
      Fill(hdc, RECT{cx - i, cy + d, cx + i + 1, cy + d + 1}, glyph);
    else
      Fill(hdc, RECT{cx + d, cy - i, cx + d + 1, cy + i + 1}, glyph);
  }
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  if (!hdc) return;
  auto* s = State<ScrollState>(hwnd);
  HBRUSH brush = ControlColours(hwnd, hdc, WM_CTLCOLORSCROLLBAR);
  const Layout l = Measure(hwnd, *s);
  RECT track = Along(hwnd, *s, l.arrow, l.length - l.arrow);
  FillRect(hdc, &track, brush);
  DrawArrow(hdc, Along(hwnd, *s, 0, l.arrow), s->vertical, false);
  DrawArrow(hdc, Along(hwnd, *s, l.length - l.arrow, l.length), s->vertical, true);
  // A disabled control shows its track and arrows but no thumb, which is why WM_ENABLE repaints.
  if (l.thumbLength > 0 && IsWindowEnabled(hwnd)) {
    RECT thumb = Along(hwnd, *s, l.thumbStart, l.thumbStart + l.thumbLength);
    RaisedEdge(hdc, thumb);
    Fill(hdc, thumb, Sys(COLOR_BTNFACE));
  }
  EndPaint(hwnd, &ps);
}

// Only 16 bits of the position fit in wParam: 70000 arrives as 4464. Callers store trackPos before
// sending, so a handler can get the full value through SIF_TRACKPOS.
void Send(HWND hwnd, const ScrollState& s, WORD code, int pos) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  SendMessageA(parent, s.vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)),
               reinterpret_cast<LPARAM>(hwnd));
}

// The casts to short keep the sign: with the mouse captured, a pointer left of or above the
// control gives negative coordinates.
int Along(const ScrollState& s, LPARAM lParam) {
  return s.vertical ? static_cast<short>(HIWORD(lParam)) : static_cast<short>(LOWORD(lParam));
}

int PosFromThumb(HWND hwnd, const ScrollState& s, int thumbStart) {
  return PosFromThumbAt(Measure(hwnd, s), s.bar, thumbStart);
}

// Changes just the fields named in fMask, and clamps once after all of them are in. A call that
// widens the range and moves the position into the new part therefore works in one go. Returns the
// position after clamping, which may differ from nPos.
LRESULT SetInfo(Bar& b, const SCROLLINFO* info) {
  if (!info) return 0;
  if (info->fMask & SIF_RANGE) {
    b.min = info->nMin;
    b.max = info->nMax;
  }
  if (info->fMask & SIF_PAGE) b.page = info->nPage;
  if (info->fMask & SIF_POS) b.pos = info->nPos;
  Clamp(b);
  return b.pos;
}

// Fields not asked for in fMask keep what the caller had in them.
BOOL GetInfo(const Bar& b, SCROLLINFO* info) {
  if (!info) return FALSE;
  if (info->fMask & SIF_RANGE) {
    info->nMin = b.min;
    info->nMax = b.max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = b.page;
  if (info->fMask & SIF_POS) info->nPos = b.pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b.trackPos;
  return TRUE;
}

}  // namespace

// The procedure address settles the usual case; the class name catches a control whose procedure
// has been replaced by subclassing.
bool IsScrollControl(HWND hwnd) {
  return GetWindowLongPtrA(hwnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&ScrollBarProc) || [&] {
    char cls[16] = {};
    return GetClassNameA(hwnd, cls, sizeof cls) > 0 && EqualNoCase1252(cls, "SCROLLBAR");
  }();
}

// Window bars go with their window.
class BarSink : public WindowSink {
 public:
  // Without this a later window given the same handle value would inherit the old range and
  // position. It takes BarsLock, which is not recursive, so a window must not be destroyed by code
  // holding that lock.
  void WindowChanged(HWND hwnd, WindowChange change) override {
    if (change != WindowChange::Destroyed) return;
    std::lock_guard<std::mutex> lock(BarsLock());
    WindowBars().erase({hwnd, SB_HORZ});
    WindowBars().erase({hwnd, SB_VERT});
  }
};

Bar* WindowBarLocked(HWND hwnd, int bar) {
  static BarSink* sink = [] {
    auto* s = new BarSink();
    AddWindowSink(s);
    return s;
  }();
  (void)sink;
  return &WindowBars()[{hwnd, bar}];
}

LRESULT ScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = State<ScrollState>(hwnd);
  // Some messages arrive before WM_NCCREATE or after WM_NCDESTROY, when there is no state to work
  // on.
  if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_NCCREATE: {
      s = MakeState<ScrollState>(hwnd);
      const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      // The direction is fixed here; changing SBS_VERT later has no effect on layout or messages.
      s->vertical = cs && (cs->style & SBS_VERT);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    case WM_NCDESTROY:
      KillTimer(hwnd, kRepeatTimer);
      FreeState<ScrollState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      // Paint covers the whole client area with track and arrows, so erasing first would only add
      // flicker.
      return 1;
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    // A press only notifies the parent; the control never moves its own position. Capture keeps
    // moves and the release coming here when the pointer leaves the control.
    case WM_LBUTTONDOWN: {
      const Layout l = Measure(hwnd, *s);
      const int at = Along(*s, lParam);
      SetCapture(hwnd);
      if (at < l.arrow) {
        s->pressedCode = SB_LINEUP;
      } else if (at >= l.length - l.arrow) {
        s->pressedCode = SB_LINEDOWN;
      } else if (l.thumbLength > 0 && at >= l.thumbStart && at < l.thumbStart + l.thumbLength) {
        s->dragging = true;
        // With the thumb at 92 and the press at 97 this is 5; moving the pointer to 107 then puts
        // the thumb at 102, position 57 in a 0..100 range with 152 pixels of travel.
        s->dragOffset = at - l.thumbStart;
        s->bar.trackPos = s->bar.pos;
        return 0;
      } else {
        s->pressedCode = at < l.thumbStart ? SB_PAGEUP : SB_PAGEDOWN;
      }
      Send(hwnd, *s, s->pressedCode, 0);
      // Held down, the action repeats.
      SetTimer(hwnd, kRepeatTimer, 400, nullptr);
      return 0;
    }
    case WM_TIMER:
      if (wParam == kRepeatTimer && s->pressedCode != SB_ENDSCROLL) {
        // Setting the same id again replaces the first 400 ms wait with the faster repeat.
        SetTimer(hwnd, kRepeatTimer, 50, nullptr);
        Send(hwnd, *s, s->pressedCode, 0);
      }
      return 0;
    case WM_MOUSEMOVE:
      if (s->dragging) {
        const int pos = PosFromThumb(hwnd, *s, Along(*s, lParam) - s->dragOffset);
        if (pos != s->bar.trackPos) {
          s->bar.trackPos = pos;
          Send(hwnd, *s, SB_THUMBTRACK, pos);
        }
      }
      return 0;
    // A drag ends with SB_THUMBPOSITION and then SB_ENDSCROLL, a held arrow or page area with
    // SB_ENDSCROLL alone. A release with no press before it sends nothing.
    case WM_LBUTTONUP:
      KillTimer(hwnd, kRepeatTimer);
      if (GetCapture() == hwnd) ReleaseCapture();
      if (s->dragging) {
        s->dragging = false;
        Send(hwnd, *s, SB_THUMBPOSITION, s->bar.trackPos);
      } else if (s->pressedCode == SB_ENDSCROLL) {
        return 0;
      }
      // Reset before the parent is told: KillTimer leaves a WM_TIMER already queued, and with this
      // value such a message sends nothing.
      s->pressedCode = SB_ENDSCROLL;
      Send(hwnd, *s, SB_ENDSCROLL, 0);
      return 0;
    // Arrow keys of both directions work whatever way the bar runs. Each key-down, auto-repeats
    // included, is a complete scroll with its own SB_ENDSCROLL.
    case WM_KEYDOWN: {
      WORD code;
      switch (wParam) {
        case VK_UP:
        case VK_LEFT:
          code = SB_LINEUP;
          break;
        case VK_DOWN:
        case VK_RIGHT:
          code = SB_LINEDOWN;
          break;
        case VK_PRIOR:
          code = SB_PAGEUP;
          break;
        case VK_NEXT:
          code = SB_PAGEDOWN;
          break;
        case VK_HOME:
          code = SB_TOP;
          break;
        case VK_END:
          code = SB_BOTTOM;
          break;
        default:
          return 0;
      }
      Send(hwnd, *s, code, 0);
      Send(hwnd, *s, SB_ENDSCROLL, 0);
      return 0;
    }
    case WM_GETDLGCODE:
      // Makes the dialog manager hand over the arrow keys instead of moving the focus with them.
      return DLGC_WANTARROWS;
    // Returns the previous position, unlike SBM_SETSCROLLINFO, which returns the new one.
    case SBM_SETPOS: {
      const int old = s->bar.pos;
      s->bar.pos = static_cast<int>(wParam);
      Clamp(s->bar);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case SBM_GETPOS:
      return s->bar.pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      const int old = s->bar.pos;
      s->bar.min = static_cast<int>(wParam);
      s->bar.max = static_cast<int>(lParam);
      // A narrower range can move the position too; the value returned is the one from before.
      Clamp(s->bar);
      if (msg == SBM_SETRANGEREDRAW) InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case SBM_GETRANGE:
      if (wParam) *reinterpret_cast<int*>(wParam) = s->bar.min;
      if (lParam) *reinterpret_cast<int*>(lParam) = s->bar.max;
      return 0;
    case SBM_SETSCROLLINFO: {
      const LRESULT pos = SetInfo(s->bar, reinterpret_cast<const SCROLLINFO*>(lParam));
      if (wParam) InvalidateRect(hwnd, nullptr, TRUE);
      return pos;
    }
    case SBM_GETSCROLLINFO:
      return GetInfo(s->bar, reinterpret_cast<SCROLLINFO*>(lParam));
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace qz::user::ctl

using namespace qz::user::ctl;

namespace {
// SB_CTL needs a scroll bar control, while SB_HORZ and SB_VERT accept any window, even one without
// the matching style, so a range can be stored before the bar is shown. Failure sets the last
// error.
bool ValidBar(HWND hwnd, int bar) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (bar == SB_CTL ? !IsScrollControl(hwnd) : (bar != SB_HORZ && bar != SB_VERT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}
}  // namespace

int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw) {
  if (!info || !ValidBar(hwnd, bar)) return 0;
  // A control's state is reached only by message, so it is touched on the thread that owns the
  // window.
  if (bar == SB_CTL)
    return static_cast<int>(SendMessageA(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(info)));
  int pos;
  {
    // The lock ends with this block because RedrawWindowScrollBars reaches BarOf, which takes it
    // again; holding it across the redraw would deadlock.
    std::lock_guard<std::mutex> lock(BarsLock());
    pos = static_cast<int>(SetInfo(*WindowBarLocked(hwnd, bar), info));
  }
  if (redraw) qz::user::RedrawWindowScrollBars(hwnd);
  return pos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info) {
  if (!info || !ValidBar(hwnd, bar)) return FALSE;
  if (bar == SB_CTL) return static_cast<BOOL>(SendMessageA(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)));
  std::lock_guard<std::mutex> lock(BarsLock());
  return GetInfo(*WindowBarLocked(hwnd, bar), info);
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  SCROLLINFO old{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
  // Read first, because SetScrollInfo returns the new position. A result of 0 can mean failure or
  // a real old position of 0.
  if (!GetScrollInfo(hwnd, bar, &old)) return 0;
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(hwnd, bar, &info, redraw);
  return old.nPos;
}

int GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(hwnd, bar, &info) ? info.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, minPos, maxPos, 0, 0, 0};
  // Checked here as well, since the 0 that SetScrollInfo returns on failure is also a valid
  // position.
  if (!ValidBar(hwnd, bar)) return FALSE;
  SetScrollInfo(hwnd, bar, &info, redraw);
  return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, 0, 0, 0, 0, 0};
  if (!GetScrollInfo(hwnd, bar, &info)) return FALSE;
  if (minPos) *minPos = info.nMin;
  if (maxPos) *maxPos = info.nMax;
  return TRUE;
}

// A window's own bars.

namespace qz::user {
namespace {

// The timer is set on the scrolled window itself, so the tracking loop compares both handle and id
// and dispatches the window's other timers as usual.
constexpr UINT_PTR kWindowRepeatTimer = 0x5201;
// Set while this thread is inside TrackWindowScrollBar. Its handlers can run message loops of
// their own, and a press seen there must not start a second tracking loop.
thread_local bool t_tracking = false;

struct Boxes {
  bool hasV = false, hasH = false;
  RECT v{}, h{}, corner{};  // window coordinates
};

// Places the bars in the strips right of and below the client area, cut off at the window's edge.
// With the window at (100,100) and its client origin at (104,123) on screen, a 200 by 150 client
// becomes 4,23..204,173, and the vertical bar starts at x = 204.
Boxes BoxesOf(HWND hwnd) {
  Boxes b;
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  b.hasV = style & WS_VSCROLL;
  b.hasH = style & WS_HSCROLL;
  if (!b.hasV && !b.hasH) return b;
  RECT w{}, c{};
  GetWindowRect(hwnd, &w);
  GetClientRect(hwnd, &c);
  POINT at{0, 0};
  ClientToScreen(hwnd, &at);
  OffsetRect(&c, at.x - w.left, at.y - w.top);
  const LONG width = w.right - w.left, height = w.bottom - w.top;
  if (b.hasV) b.v = RECT{c.right, c.top, std::min<LONG>(c.right + GetSystemMetrics(SM_CXVSCROLL), width), c.bottom};
  if (b.hasH) b.h = RECT{c.left, c.bottom, c.right, std::min<LONG>(c.bottom + GetSystemMetrics(SM_CYHSCROLL), height)};
  if (b.hasV && b.hasH) b.corner = RECT{b.v.left, b.h.top, b.v.right, b.h.bottom};
  return b;
}

// Returns a copy, so drawing and sending messages happen without the lock.
ctl::Bar BarOf(HWND hwnd, int which) {
  std::lock_guard<std::mutex> lock(ctl::BarsLock());
  return *ctl::WindowBarLocked(hwnd, which);
}

void SetTracking(HWND hwnd, int which, bool tracking, int trackPos) {
  std::lock_guard<std::mutex> lock(ctl::BarsLock());
  ctl::Bar& b = *ctl::WindowBarLocked(hwnd, which);
  b.tracking = tracking;
  b.trackPos = trackPos;
}

// Whether the thumb has anywhere to go.
bool Needed(const ctl::Bar& b) {
  const long long span = static_cast<long long>(b.max) - b.min + 1;
  return span - std::max<long long>(b.page, 1) > 0;
}

int LengthOf(const RECT& box, bool vertical) { return vertical ? box.bottom - box.top : box.right - box.left; }
int AcrossOf(const RECT& box, bool vertical) { return vertical ? box.right - box.left : box.bottom - box.top; }

void DrawBar(HDC hdc, const RECT& box, bool vertical, const ctl::Bar& b, bool enabled) {
  if (LengthOf(box, vertical) <= 0 || AcrossOf(box, vertical) <= 0) return;
  // A bar that is disabled or has nowhere to go keeps its place but gets grey arrows and no thumb.
  const bool live = enabled && Needed(b);
  const ctl::Layout l = ctl::MeasureBar(LengthOf(box, vertical), AcrossOf(box, vertical), b, b.tracking);
  // The track between button face and highlight (the classic dither's tone), so the thumb stands out.
  const COLORREF face = ctl::Sys(COLOR_BTNFACE), light = ctl::Sys(COLOR_BTNHIGHLIGHT);
  const COLORREF track = RGB((GetRValue(face) + GetRValue(light)) / 2, (GetGValue(face) + GetGValue(light)) / 2,
                             (GetBValue(face) + GetBValue(light)) / 2);
  ctl::Fill(hdc, ctl::Piece(box, vertical, l.arrow, l.length - l.arrow), track);
  const COLORREF glyph = ctl::Sys(live ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  ctl::DrawArrow(hdc, ctl::Piece(box, vertical, 0, l.arrow), vertical, false, glyph);
  ctl::DrawArrow(hdc, ctl::Piece(box, vertical, l.length - l.arrow, l.length), vertical, true, glyph);
  if (live && l.thumbLength > 0) {
    RECT thumb = ctl::Piece(box, vertical, l.thumbStart, l.thumbStart + l.thumbLength);
    ctl::RaisedEdge(hdc, thumb);
    ctl::Fill(hdc, thumb, ctl::Sys(COLOR_BTNFACE));
  }
}

enum class Part { kNone, kLineUp, kLineDown, kPageUp, kPageDown, kThumb };

// Looks only at the distance along the bar, so a pointer that strays sideways while held still
// counts. With arrows of 16, length 200 and a thumb at 92..107: 50 is page up, 100 the thumb, 190
// line down.
Part PartAt(const ctl::Layout& l, int at) {
  if (at < 0 || at >= l.length) return Part::kNone;
  if (at < l.arrow) return Part::kLineUp;
  if (at >= l.length - l.arrow) return Part::kLineDown;
  if (l.thumbLength <= 0) return Part::kNone;
  if (at < l.thumbStart) return Part::kPageUp;
  if (at >= l.thumbStart + l.thumbLength) return Part::kPageDown;
  return Part::kThumb;
}

WORD CodeOf(Part p) {
  switch (p) {
    case Part::kLineUp:
      return SB_LINEUP;
    case Part::kLineDown:
      return SB_LINEDOWN;
    case Part::kPageUp:
      return SB_PAGEUP;
    case Part::kPageDown:
      return SB_PAGEDOWN;
    default:
      return SB_ENDSCROLL;
  }
}

// Whether a button release is still to come: the button is down, or its release waits in the
// queue. Otherwise the tracking loop would wait for a release already gone. The message is only
// looked at, so that the loop can take it.
bool ReleaseAhead() {
  if (GetKeyState(VK_LBUTTON) & 0x8000) return true;
  MSG m;
  return PeekMessageA(&m, nullptr, WM_LBUTTONUP, WM_LBUTTONUP, PM_NOREMOVE) ||
         PeekMessageA(&m, nullptr, WM_NCLBUTTONUP, WM_NCLBUTTONUP, PM_NOREMOVE);
}

}  // namespace

// Writes inWindow only on success, in window coordinates; the tracking loop relies on its
// rectangle staying as it was on failure.
bool WindowScrollBarRect(HWND hwnd, int bar, RECT* inWindow) {
  if (!IsWindow(hwnd) || !inWindow || (bar != SB_VERT && bar != SB_HORZ)) return false;
  const Boxes b = BoxesOf(hwnd);
  if (bar == SB_VERT ? !b.hasV : !b.hasH) return false;
  *inWindow = bar == SB_VERT ? b.v : b.h;
  return true;
}

// The hdc must have its origin at the window's corner, not the client's, as the one from GetDCEx
// with DCX_WINDOW does.
void PaintWindowScrollBars(HWND hwnd, HDC hdc) {
  const Boxes b = BoxesOf(hwnd);
  if (!b.hasV && !b.hasH) return;
  const bool enabled = IsWindowEnabled(hwnd);
  if (b.hasV) DrawBar(hdc, b.v, true, BarOf(hwnd, SB_VERT), enabled);
  if (b.hasH) DrawBar(hdc, b.h, false, BarOf(hwnd, SB_HORZ), enabled);
  if (b.hasV && b.hasH) ctl::Fill(hdc, b.corner, ctl::Sys(COLOR_BTNFACE));
}

void RedrawWindowScrollBars(HWND hwnd) {
  if (ctl::IsScrollControl(hwnd) || !IsWindowVisible(hwnd)) return;
  if (!(GetWindowLongA(hwnd, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL))) return;
  HDC hdc = GetDCEx(hwnd, nullptr, DCX_WINDOW);
  if (!hdc) return;
  PaintWindowScrollBars(hwnd, hdc);
  ReleaseDC(hwnd, hdc);
}

// Takes screen coordinates. The corner between two bars belongs to neither and gives HTNOWHERE.
LRESULT WindowScrollBarHit(HWND hwnd, POINT screen) {
  const Boxes b = BoxesOf(hwnd);
  if (!b.hasV && !b.hasH) return HTNOWHERE;
  RECT w{};
  GetWindowRect(hwnd, &w);
  const POINT p{screen.x - w.left, screen.y - w.top};
  if (b.hasV && PtInRect(&b.v, p)) return HTVSCROLL;
  if (b.hasH && PtInRect(&b.h, p)) return HTHSCROLL;
  return HTNOWHERE;
}

// Runs its own message loop until the button is released, capture is lost, the window goes or the
// thread quits. False means the press was not taken; true means it was dealt with, even if a
// disabled or full bar had nothing to scroll.
bool TrackWindowScrollBar(HWND hwnd, LRESULT hit, POINT screen) {
  if ((hit != HTVSCROLL && hit != HTHSCROLL) || !IsWindow(hwnd) || t_tracking || !ReleaseAhead()) return false;
  const bool vertical = hit == HTVSCROLL;
  const int which = vertical ? SB_VERT : SB_HORZ;
  RECT box{};
  if (!WindowScrollBarRect(hwnd, which, &box) || !IsWindowEnabled(hwnd)) return true;
  // Where along the bar a screen point lies; the window's geometry is read again each time, as the
  // window may move or size while it scrolls.
  auto along = [&](POINT p, ctl::Layout& l, ctl::Bar& bar) {
    RECT w{};
    GetWindowRect(hwnd, &w);
    WindowScrollBarRect(hwnd, which, &box);
    bar = BarOf(hwnd, which);
    l = ctl::MeasureBar(LengthOf(box, vertical), AcrossOf(box, vertical), bar, bar.tracking);
    return vertical ? p.y - w.top - box.top : p.x - w.left - box.left;
  };
  ctl::Layout l{};
  ctl::Bar bar;
  const int start = along(screen, l, bar);
  if (!Needed(bar)) return true;
  const Part part = PartAt(l, start);
  if (part == Part::kNone) return true;
  const UINT message = vertical ? WM_VSCROLL : WM_HSCROLL;
  auto send = [&](WORD code, int pos) { SendMessageA(hwnd, message, MAKEWPARAM(code, static_cast<WORD>(pos)), 0); };

  t_tracking = true;
  SetCapture(hwnd);
  const int grab = start - l.thumbStart;
  int trackPos = bar.pos;
  if (part == Part::kThumb) {
    // From here DrawBar places the thumb at trackPos, so it follows the pointer even if the window
    // does not update its position.
    SetTracking(hwnd, which, true, trackPos);
  } else {
    SetTimer(hwnd, kWindowRepeatTimer, 400, nullptr);
    send(CodeOf(part), 0);
  }
  POINT last = screen;
  for (;;) {
    // Tested before each wait, since any handler run in the last turn may have destroyed the
    // window or taken the capture.
    if (!IsWindow(hwnd) || GetCapture() != hwnd) break;
    MSG msg;
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The quit message ends the loop and stays for the loop outside.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.message == WM_TIMER && msg.hwnd == hwnd && msg.wParam == kWindowRepeatTimer) {
      SetTimer(hwnd, kWindowRepeatTimer, 50, nullptr);
      // Paging stops once the thumb has come under the pointer.
      if (PartAt(l, along(last, l, bar)) == part) send(CodeOf(part), 0);
      continue;
    }
    if (msg.message == WM_CANCELMODE) break;
    // Keys typed while the bar is held are dropped.
    if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR) continue;
    if (msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
      // Screen coordinates for client and non-client moves alike, which is what along expects. For
      // arrows and page areas the next timer tick uses this point to decide whether to repeat.
      last = msg.pt;
      if (part == Part::kThumb) {
        // The layout and bar are passed by reference, so the call to along in the last argument
        // refreshes them before PosFromThumbAt reads them.
        const int pos = ctl::PosFromThumbAt(l, bar, along(last, l, bar) - grab);
        if (pos != trackPos) {
          trackPos = pos;
          // Stored before the redraw and the message, because both the drawing and a handler
          // asking for SIF_TRACKPOS read it.
          SetTracking(hwnd, which, true, trackPos);
          RedrawWindowScrollBars(hwnd);
          send(SB_THUMBTRACK, pos);
        }
      }
      continue;
    }
    if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP) break;
    DispatchMessageA(&msg);
  }
  // For a destroyed window SetTracking would create a fresh entry under a dead handle.
  if (IsWindow(hwnd)) {
    KillTimer(hwnd, kWindowRepeatTimer);
    if (part == Part::kThumb) {
      // Tracking ends before SB_THUMBPOSITION, so the final redraw uses the position the window
      // has set; if it set none, the thumb goes back to where it was.
      SetTracking(hwnd, which, false, trackPos);
      send(SB_THUMBPOSITION, trackPos);
    }
    send(SB_ENDSCROLL, 0);
    RedrawWindowScrollBars(hwnd);
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  t_tracking = false;
  return true;
}

}  // namespace qz::user
