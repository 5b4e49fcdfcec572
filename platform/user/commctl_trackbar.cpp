// The trackbar: a thumb that slides along a sunken channel between a minimum and a maximum, with tick
// marks, driven by the pointer and the keys, reporting each move to its parent as WM_HSCROLL (WM_VSCROLL
// when vertical).
#include <algorithm>
#include <vector>

#include "user/windowdc.h"
#include "user/commctl_internal.h"

namespace qz::user::cc {
namespace {

using namespace qz::user::ctl;

// Identifies the auto-repeat timer in SetTimer, KillTimer and WM_TIMER, so ticks with another id
// are ignored.
constexpr UINT_PTR kRepeatTimer = 0x5301;
// The wait before the second page step is longer than the later ones, so a short click pages once
// and only a held button repeats.
constexpr UINT kRepeatFirstMs = 400;
constexpr UINT kRepeatNextMs = 100;
// The thumb's size along the channel, and the largest and smallest across it.
constexpr int kThumbAlong = 11;
constexpr int kThumbAcrossMax = 21;
constexpr int kThumbAcrossMin = 6;
// The channel's thickness, its distance from the ends, and the room a row of tick marks takes.
constexpr int kChannelThickness = 4;
constexpr int kChannelEnd = 2;
constexpr int kTickRoom = 4;
constexpr int kTickLength = 3;
// Tick marks made by a tick frequency, at most; a wider range gets them only this far apart.
constexpr size_t kMaxTicks = 4096;

struct TrackState {
  int min = 0;
  int max = 100;
  int pos = 0;
  // A page of 20 fits the default range of 0 to 100, the same fifth that RangeChanged would work
  // out.
  int page = 20;
  bool pageSet = false;  // the page follows a fifth of the range until the program sets it
  int line = 1;
  int freq = 1;
  // The ends are left out because Paint draws them itself and TBM_GETNUMTICS adds two for them.
  std::vector<int> ticks;  // between the ends, sorted
  bool dragging = false;
  int dragOffset = 0;  // pointer minus thumb centre, along the channel
  // TB_ENDTRACK doubles as "no paging under way"; otherwise this is TB_PAGEUP or TB_PAGEDOWN, the
  // direction fixed when the button went down.
  WORD repeatCode = TB_ENDTRACK;
  // Client coordinates of the held pointer, kept current by WM_MOUSEMOVE so that each timer tick
  // pages toward where the pointer is now.
  POINT repeatAt{};
  bool focused = false;
};

DWORD Styles(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }
bool Vertical(HWND hwnd) { return Styles(hwnd) & TBS_VERT; }

struct Geometry {
  RECT channel;
  RECT thumb;
  int from, to;  // the thumb centre's travel along the channel
  int thumbAcrossStart, thumbAcrossEnd;
};

// Works in "along/across" coordinates and turns them into the window's at the end.
RECT Oriented(bool vertical, int alongStart, int acrossStart, int alongEnd, int acrossEnd) {
  return vertical ? RECT{acrossStart, alongStart, acrossEnd, alongEnd}
                  : RECT{alongStart, acrossStart, alongEnd, acrossEnd};
}

// Maps a position to a pixel by linear interpolation, rounding down. With travel 7 to 192 and
// range 0 to 100, position 50 gives 7 + 185 * 50 / 100 = 99. The sums are in long long because the
// span of two ints can overflow an int. An empty or inverted range puts everything at `from`,
// which also avoids a division by zero.
int CentreFor(const TrackState& s, int from, int to, int pos) {
  if (s.max <= s.min) return from;
  return from + static_cast<int>(static_cast<long long>(to - from) * (static_cast<long long>(pos) - s.min) /
                                 (static_cast<long long>(s.max) - s.min));
}

// Computes the layout afresh from the client size, style and position; nothing is cached, so
// painting, hit testing and the TBM_ queries agree as long as they all come through here.
Geometry Measure(HWND hwnd, const TrackState& s) {
  const DWORD style = Styles(hwnd);
  const bool vertical = style & TBS_VERT;
  RECT client;
  GetClientRect(hwnd, &client);
  const int along = vertical ? client.bottom : client.right;
  const int across = vertical ? client.right : client.bottom;
  const bool ticks = !(style & TBS_NOTICKS);
  const bool before = ticks && (style & (TBS_TOP | TBS_BOTH));
  // Marks go below or to the right by default, on the other side with TBS_TOP, and on both with
  // TBS_BOTH, whatever TBS_TOP says. Paint repeats this test and must stay in step with it.
  const bool after = ticks && (!(style & TBS_TOP) || (style & TBS_BOTH));
  const int rooms = (before ? kTickRoom : 0) + (after ? kTickRoom : 0);
  // The thumb takes what the tick rows and a 4-pixel allowance leave. A control 30 high with one
  // tick row has 30 - 4 - 4 = 22, cut to 21; a very flat one still gets 6.
  const int thumbAcross = std::clamp(across - 4 - rooms, kThumbAcrossMin, kThumbAcrossMax);
  // Centres thumb and tick rows as one block, then moves the thumb past the leading row if there
  // is one.
  const int start = std::max(0, (across - thumbAcross - rooms) / 2) + (before ? kTickRoom : 0);
  Geometry g{};
  g.thumbAcrossStart = start;
  g.thumbAcrossEnd = start + thumbAcross;
  const int channelAcross = start + (thumbAcross - kChannelThickness) / 2;
  // The channel stays at least one thumb long, even in a window too small to hold it.
  const int channelEnd = std::max(kChannelEnd + kThumbAlong, along - kChannelEnd);
  g.channel = Oriented(vertical, kChannelEnd, channelAcross, channelEnd, channelAcross + kChannelThickness);
  // The centre stops half a thumb short of each channel end. In a control 200 long the channel
  // runs from 2 to 198 and the centre from 7 to 192, where the thumb covers 187 up to but not
  // including 198.
  g.from = kChannelEnd + kThumbAlong / 2;
  g.to = std::max(g.from, channelEnd - kThumbAlong / 2 - 1);
  const int centre = CentreFor(s, g.from, g.to, s.pos);
  g.thumb = Oriented(vertical, centre - kThumbAlong / 2, g.thumbAcrossStart, centre - kThumbAlong / 2 + kThumbAlong,
                     g.thumbAcrossEnd);
  return g;
}

// The position whose thumb centre lies nearest to `along`.
int PositionAt(const TrackState& s, const Geometry& g, int along) {
  if (g.to <= g.from || s.max <= s.min) return s.min;
  const long long span = static_cast<long long>(s.max) - s.min;
  const long long offset = std::clamp(along, g.from, g.to) - g.from;
  const long long travel = g.to - g.from;
  return static_cast<int>(s.min + (offset * span + travel / 2) / travel);
}

// A maximum below the minimum (while a caller sets the bounds one at a time) holds the thumb at the minimum.
void Clamp(TrackState& s) { s.pos = std::clamp(s.pos, s.min, std::max(s.min, s.max)); }

void MakeAutoTicks(HWND hwnd, TrackState& s) {
  // Without the style, the marks set through TBM_SETTIC are left alone; with it, they are replaced
  // on every rebuild.
  if (!(Styles(hwnd) & TBS_AUTOTICKS)) return;
  s.ticks.clear();
  if (s.freq <= 0) return;
  const long long span = std::max<long long>(0, static_cast<long long>(s.max) - s.min);
  long long step = s.freq;
  // Widens the step to keep the count within kMaxTicks: a span of 10000 at frequency 1 gets step
  // 10000 / 4096 + 1 = 3, which makes 3333 marks.
  if (span / step > static_cast<long long>(kMaxTicks)) step = span / static_cast<long long>(kMaxTicks) + 1;
  // The counter is a long long because stepping past a maximum near INT_MAX would overflow an int
  // before the loop could end.
  for (long long p = static_cast<long long>(s.min) + step; p < s.max; p += step) s.ticks.push_back(static_cast<int>(p));
}

// Every change of a bound must come through here: it brings the default page, the position and the
// marks back in line with the new range. Marks that fall on or outside the ends are dropped and do
// not return if the range widens later, unless they are automatic.
void RangeChanged(HWND hwnd, TrackState& s) {
  if (!s.pageSet) s.page = std::max(1, static_cast<int>((static_cast<long long>(s.max) - s.min) / 5));
  Clamp(s);
  std::erase_if(s.ticks, [&](int t) { return t <= s.min || t >= s.max; });
  MakeAutoTicks(hwnd, s);
}

void Scrolled(HWND hwnd, const TrackState& s, WORD code) {
  HWND parent = GetParent(hwnd);
  if (!parent) return;
  // Only 16 bits of the position fit in the message, so a parent with a wider range has to ask
  // with TBM_GETPOS. The other codes carry 0.
  const WORD pos = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(s.pos) : 0;
  SendMessageA(parent, Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos), reinterpret_cast<LPARAM>(hwnd));
}

// Moves by a key or a page step and tells the parent; the parent hears even a move that a bound stopped.
void Step(HWND hwnd, TrackState& s, WORD code) {
  // Worked in long long so that adding a line or page to a position near the int limits cannot
  // overflow before the clamp.
  const long long pos = s.pos;
  long long next = pos;
  switch (code) {
    case TB_LINEUP:
      next = pos - s.line;
      break;
    case TB_LINEDOWN:
      next = pos + s.line;
      break;
    case TB_PAGEUP:
      next = pos - s.page;
      break;
    case TB_PAGEDOWN:
      next = pos + s.page;
      break;
    case TB_TOP:
      next = s.min;
      break;
    case TB_BOTTOM:
      next = s.max;
      break;
    default:
      break;
  }
  // The upper limit is never below the lower one, which std::clamp requires even while the range
  // is inverted.
  s.pos = static_cast<int>(std::clamp<long long>(next, s.min, std::max(s.min, s.max)));
  if (s.pos != pos) InvalidateRect(hwnd, nullptr, TRUE);
  Scrolled(hwnd, s, code);
}

int AlongOf(HWND hwnd, POINT p) { return Vertical(hwnd) ? p.y : p.x; }

// Pages toward the point held down; false once the thumb has reached it.
bool PageToward(HWND hwnd, TrackState& s) {
  const Geometry g = Measure(hwnd, s);
  if (PtInRect(&g.thumb, s.repeatAt)) return false;
  const int at = AlongOf(hwnd, s.repeatAt);
  const int centre = CentreFor(s, g.from, g.to, s.pos);
  const WORD code = at < centre ? TB_PAGEUP : TB_PAGEDOWN;
  // Stops the thumb from swinging back and forth around the pointer. With travel 7 to 192, range 0
  // to 100 and page 20, a pointer held at 100 sees the centre go 44, 81, 118; at 118 the direction
  // turns to TB_PAGEUP, so paging ends at position 60.
  if (code != s.repeatCode) return false;  // passed it
  Step(hwnd, s, code);
  return true;
}

void Paint(HWND hwnd, TrackState& s) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  if (!hdc) return;
  RECT client;
  GetClientRect(hwnd, &client);
  // Covers the whole client area, which is why WM_ERASEBKGND can report the background as done.
  FillRect(hdc, &client, ControlColours(hwnd, hdc, WM_CTLCOLORSTATIC));
  const DWORD style = Styles(hwnd);
  const bool vertical = style & TBS_VERT;
  const Geometry g = Measure(hwnd, s);
  RECT channel = g.channel;
  SunkenEdge(hdc, channel);
  Fill(hdc, channel, Sys(COLOR_BTNHIGHLIGHT));
  if (!(style & TBS_NOTICKS)) {
    // The two ends are marked even when no inner marks exist.
    std::vector<int> at{s.min, s.max};
    at.insert(at.end(), s.ticks.begin(), s.ticks.end());
    const bool before = style & (TBS_TOP | TBS_BOTH);
    const bool after = !(style & TBS_TOP) || (style & TBS_BOTH);
    const COLORREF ink = Sys(COLOR_BTNTEXT);
    for (int t : at) {
      const int c = CentreFor(s, g.from, g.to, t);
      if (before) {
        const int end = g.thumbAcrossStart - 1;
        Fill(hdc, Oriented(vertical, c, end - kTickLength, c + 1, end), ink);
      }
      if (after) {
        const int start = g.thumbAcrossEnd + 1;
        Fill(hdc, Oriented(vertical, c, start, c + 1, start + kTickLength), ink);
      }
    }
  }
  if (!(style & TBS_NOTHUMB)) {
    RECT thumb = g.thumb;
    RaisedEdge(hdc, thumb);
    Fill(hdc, thumb, Sys(IsWindowEnabled(hwnd) ? COLOR_BTNFACE : COLOR_3DLIGHT));
  }
  if (s.focused) FocusRect(hdc, client);
  EndPaint(hwnd, &ps);
}

void EndRepeat(HWND hwnd, TrackState& s) {
  KillTimer(hwnd, kRepeatTimer);
  s.repeatCode = TB_ENDTRACK;
}

}  // namespace

LRESULT TrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = State<TrackState>(hwnd);
  // Windows can send messages before WM_NCCREATE has made the state, and these must not reach the
  // cases that dereference it.
  if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_NCCREATE:
      s = MakeState<TrackState>(hwnd);
      // Gives a TBS_AUTOTICKS control its marks for the default range at once, without waiting for
      // a range or frequency message.
      MakeAutoTicks(hwnd, *s);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
      KillTimer(hwnd, kRepeatTimer);
      FreeState<TrackState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_ENABLE:
    case WM_SIZE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      s->focused = msg == WM_SETFOCUS;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETDLGCODE:
      // Makes the dialog manager pass the arrow keys to the control instead of moving the focus
      // with them.
      return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: {
      const POINT p = PointOf(lParam);
      SetFocus(hwnd);
      const Geometry g = Measure(hwnd, *s);
      // Keeps moves and the button's release coming here when the pointer leaves the window.
      SetCapture(hwnd);
      if (PtInRect(&g.thumb, p)) {
        s->dragging = true;
        // Remembers where on the thumb it was gripped so that it doesn't jump to the pointer.
        // Gripped at 102 with its centre at 99, the offset is 3, and a move to 112 aims the centre
        // at 109.
        s->dragOffset = AlongOf(hwnd, p) - CentreFor(*s, g.from, g.to, s->pos);
        return 0;
      }
      s->repeatAt = p;
      // The direction must be set before PageToward, which gives up when its own reading differs
      // from this one.
      s->repeatCode = AlongOf(hwnd, p) < CentreFor(*s, g.from, g.to, s->pos) ? TB_PAGEUP : TB_PAGEDOWN;
      if (PageToward(hwnd, *s))
        SetTimer(hwnd, kRepeatTimer, kRepeatFirstMs, nullptr);
      else
        s->repeatCode = TB_ENDTRACK;
      return 0;
    }
    case WM_TIMER:
      if (wParam == kRepeatTimer) {
        // Setting the timer again under the same id replaces its interval, so the first tick
        // switches from 400 to 100 ms. When paging ends here, repeatCode stays set, so the
        // button's release still reports TB_ENDTRACK.
        if (s->repeatCode != TB_ENDTRACK && PageToward(hwnd, *s))
          SetTimer(hwnd, kRepeatTimer, kRepeatNextMs, nullptr);
        else
          KillTimer(hwnd, kRepeatTimer);
      }
      return 0;
    case WM_MOUSEMOVE:
      if (s->dragging) {
        const Geometry g = Measure(hwnd, *s);
        const int pos = PositionAt(*s, g, AlongOf(hwnd, PointOf(lParam)) - s->dragOffset);
        // Pointer moves too small to change the position neither repaint nor notify the parent.
        if (pos != s->pos) {
          s->pos = pos;
          InvalidateRect(hwnd, nullptr, TRUE);
          Scrolled(hwnd, *s, TB_THUMBTRACK);
        }
      } else if (s->repeatCode != TB_ENDTRACK) {
        s->repeatAt = PointOf(lParam);
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED: {
      // The flags are copied and cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back
      // into this case. That nested pass finds nothing under way and stays silent, so the parent
      // hears the end once.
      const bool wasDragging = s->dragging;
      const bool wasPaging = s->repeatCode != TB_ENDTRACK;
      s->dragging = false;
      EndRepeat(hwnd, *s);
      if (msg == WM_LBUTTONUP && GetCapture() == hwnd) ReleaseCapture();
      if (wasDragging) Scrolled(hwnd, *s, TB_THUMBPOSITION);
      if (wasDragging || wasPaging) Scrolled(hwnd, *s, TB_ENDTRACK);
      return 0;
    }
    case WM_KEYDOWN: {
      WORD code = TB_ENDTRACK;
      switch (wParam) {
        case VK_LEFT:
        case VK_UP:
          code = TB_LINEUP;
          break;
        case VK_RIGHT:
        case VK_DOWN:
          code = TB_LINEDOWN;
          break;
        case VK_PRIOR:
          code = TB_PAGEUP;
          break;
        case VK_NEXT:
          code = TB_PAGEDOWN;
          break;
        case VK_HOME:
          code = TB_TOP;
          break;
        case VK_END:
          code = TB_BOTTOM;
          break;
        default:
          return 0;
      }
      Step(hwnd, *s, code);
      return 0;
    }
    case WM_KEYUP:
      switch (wParam) {
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_HOME:
        case VK_END:
          Scrolled(hwnd, *s, TB_ENDTRACK);
          break;
        default:
          break;
      }
      return 0;
    case TBM_GETPOS:
      return s->pos;
    case TBM_GETRANGEMIN:
      return s->min;
    case TBM_GETRANGEMAX:
      return s->max;
    case TBM_SETPOS:
      // The cast through LONG keeps the sign of the low 32 bits. A position set by message is
      // clamped but not reported to the parent.
      s->pos = static_cast<int>(static_cast<LONG>(lParam));
      Clamp(*s);
      if (wParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case TBM_SETRANGE:
      // Both bounds are unsigned 16-bit halves here, 0 to 65535; negative or larger ones need the
      // two separate messages.
      s->min = LOWORD(lParam);
      s->max = HIWORD(lParam);
      RangeChanged(hwnd, *s);
      if (wParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
      (msg == TBM_SETRANGEMIN ? s->min : s->max) = static_cast<int>(static_cast<LONG>(lParam));
      RangeChanged(hwnd, *s);
      if (wParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case TBM_SETPAGESIZE: {
      const int old = s->page;
      s->page = static_cast<int>(static_cast<LONG>(lParam));
      // From now on RangeChanged leaves the page size alone.
      s->pageSet = true;
      return old;
    }
    case TBM_GETPAGESIZE:
      return s->page;
    case TBM_SETLINESIZE: {
      const int old = s->line;
      s->line = static_cast<int>(static_cast<LONG>(lParam));
      return old;
    }
    case TBM_GETLINESIZE:
      return s->line;
    case TBM_SETTICFREQ:
      s->freq = static_cast<int>(wParam);
      MakeAutoTicks(hwnd, *s);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case TBM_SETTIC: {
      const int t = static_cast<int>(static_cast<LONG>(lParam));
      // Fails for a mark outside the range or when the list is full.
      if (t < s->min || t > s->max || s->ticks.size() >= kMaxTicks) return FALSE;
      // A mark on an end or one already present succeeds without being stored; others go in at
      // their sorted place.
      if (t != s->min && t != s->max) {
        auto at = std::lower_bound(s->ticks.begin(), s->ticks.end(), t);
        if (at == s->ticks.end() || *at != t) s->ticks.insert(at, t);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TBM_CLEARTICS:
      s->ticks.clear();
      if (wParam) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case TBM_GETNUMTICS:
      // Range 0 to 10 at frequency 1 has 9 inner marks, so the answer is 11.
      return (Styles(hwnd) & TBS_NOTICKS) ? 0 : static_cast<LRESULT>(s->ticks.size()) + 2;
    case TBM_GETTIC:
    case TBM_GETTICPOS: {
      // Indexes count inner marks only: 0 is the first one after the minimum.
      if (wParam >= s->ticks.size()) return -1;
      const int t = s->ticks[wParam];
      if (msg == TBM_GETTIC) return t;
      const Geometry g = Measure(hwnd, *s);
      return CentreFor(*s, g.from, g.to, t);
    }
    case TBM_GETTHUMBRECT:
    case TBM_GETCHANNELRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out) return 0;
      const Geometry g = Measure(hwnd, *s);
      *out = msg == TBM_GETTHUMBRECT ? g.thumb : g.channel;
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace qz::user::cc
