// The tab control: one row of tabs along the top over a raised panel, one of them current.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gdi/text.h"
#include "user/windowdc.h"
#include "user/commctl_internal.h"

namespace qz::user::cc {
namespace {

using namespace qz::user::ctl;

// Longest tab text kept; a longer one is cut.
constexpr size_t kMaxTabText = 1024;
// Space left and right of a tab's text, above and below it, and the row's distance from the top.
constexpr int kPadX = 6;
constexpr int kPadY = 3;
constexpr int kRowTop = 2;
// What the selected tab grows by on each side, so it stands out of the row.
constexpr int kLift = 2;
// Between the panel's outside and the display area: its 2-pixel edge and 2 pixels of space.
constexpr int kInset = 4;

struct Tab {
  std::string text;
  LPARAM param = 0;
  DWORD state = 0;
  int image = -1;
};

struct TabState {
  std::vector<Tab> tabs;
  int current = -1;
  HFONT font = nullptr;
  bool focused = false;
};

HFONT FontOf(const TabState& s) { return s.font ? s.font : DefaultFont(); }

int TextWidth(HDC hdc, const std::string& text) {
  SIZE size{};
  if (!text.empty()) GetTextExtentPoint32A(hdc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

// The tabs' rectangles in the row, unselected geometry, and the row's height.
struct Row {
  std::vector<RECT> rects;
  int height = 0;
};

Row Measure(const TabState& s) {
  Row row;
  // Measured off screen, so a tab control not yet shown lays out the same.
  HDC hdc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = hdc ? SelectObject(hdc, FontOf(s)) : nullptr;
  TEXTMETRICA tm{};
  if (hdc) GetTextMetricsA(hdc, &tm);
  row.height = tm.tmHeight + 2 * kPadY;
  int x = kLift;
  for (const Tab& t : s.tabs) {
    const int w = (hdc ? TextWidth(hdc, t.text) : 0) + 2 * kPadX;
    row.rects.push_back(RECT{x, kRowTop, x + w, kRowTop + row.height});
    x += w;
  }
  if (hdc) {
    SelectObject(hdc, old);
    DeleteDC(hdc);
  }
  return row;
}

// Where the panel's frame starts.
int PanelTop(const Row& row) { return kRowTop + row.height; }

int HitTest(const TabState& s, POINT pt) {
  const Row row = Measure(s);
  for (size_t i = 0; i < row.rects.size(); ++i) {
    RECT r = row.rects[i];
    if (static_cast<int>(i) == s.current) InflateRect(&r, kLift, 0), r.top -= kLift;
    if (PtInRect(&r, pt)) return static_cast<int>(i);
  }
  return -1;
}

// Selects `index` the way the user does: the parent may refuse the change first.
void UserSelect(HWND hwnd, TabState& s, int index) {
  if (index < 0 || index >= static_cast<int>(s.tabs.size()) || index == s.current) return;
  NMHDR nm{};
  if (NotifyParent(hwnd, TCN_SELCHANGING, &nm)) return;
  // The parent's handler may have changed the tabs.
  if (!IsWindow(hwnd) || index >= static_cast<int>(s.tabs.size())) return;
  s.current = index;
  InvalidateRect(hwnd, nullptr, TRUE);
  NotifyParent(hwnd, TCN_SELCHANGE, &nm);
}

void DrawTab(HDC hdc, RECT r, bool selected, int panelTop) {
  if (selected) {
    InflateRect(&r, kLift, 0);
    r.top -= kLift;
    r.bottom += 1;  // over the panel's top edge, so the tab opens into it
  }
  Fill(hdc, RECT{r.left, r.top + 2, r.right, std::max(r.bottom, panelTop)}, Sys(COLOR_BTNFACE));
  const COLORREF hi = Sys(COLOR_BTNHIGHLIGHT), shadow = Sys(COLOR_BTNSHADOW), dark = Sys(COLOR_3DDKSHADOW);
  // Left and top with a cut corner, right in two shades.
  Fill(hdc, RECT{r.left, r.top + 2, r.left + 1, r.bottom}, hi);
  Fill(hdc, RECT{r.left + 1, r.top + 1, r.left + 2, r.top + 2}, hi);
  Fill(hdc, RECT{r.left + 2, r.top, r.right - 2, r.top + 1}, hi);
  Fill(hdc, RECT{r.right - 2, r.top + 1, r.right - 1, r.top + 2}, dark);
  Fill(hdc, RECT{r.right - 1, r.top + 2, r.right, r.bottom}, dark);
  Fill(hdc, RECT{r.right - 2, r.top + 2, r.right - 1, r.bottom}, shadow);
}

void Paint(HWND hwnd, TabState& s) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  if (!hdc) return;
  RECT client;
  GetClientRect(hwnd, &client);
  Fill(hdc, client, Sys(COLOR_BTNFACE));
  const Row row = Measure(s);
  const int top = PanelTop(row);
  // The panel: a raised frame below the row.
  RECT panel{client.left, top, client.right, client.bottom};
  Frame3d(hdc, panel, Sys(COLOR_BTNHIGHLIGHT), Sys(COLOR_3DDKSHADOW));
  InflateRect(&panel, -1, -1);
  Frame3d(hdc, panel, Sys(COLOR_3DLIGHT), Sys(COLOR_BTNSHADOW));

  HGDIOBJ oldFont = SelectObject(hdc, FontOf(s));
  SetBkMode(hdc, TRANSPARENT);
  const bool enabled = IsWindowEnabled(hwnd);
  SetTextColor(hdc, Sys(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  // The selected tab last, over its neighbours.
  std::vector<int> order;
  for (int i = 0; i < static_cast<int>(s.tabs.size()); ++i) {
    if (i != s.current) order.push_back(i);
  }
  if (s.current >= 0) order.push_back(s.current);
  for (int i : order) {
    const bool selected = i == s.current;
    RECT r = row.rects[static_cast<size_t>(i)];
    DrawTab(hdc, r, selected, top);
    RECT text = r;
    if (selected) OffsetRect(&text, 0, -1);
    const std::string& t = s.tabs[static_cast<size_t>(i)].text;
    DrawTextA(hdc, t.c_str(), static_cast<int>(t.size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (selected && s.focused) {
      RECT f = r;
      InflateRect(&f, -3, -3);
      OffsetRect(&f, 0, -1);
      FocusRect(hdc, f);
    }
  }
  SelectObject(hdc, oldFont);
  EndPaint(hwnd, &ps);
}

std::string TakeText(LPCSTR text) {
  if (!text || text == LPSTR_TEXTCALLBACKA) return {};
  return std::string(text, strnlen(text, kMaxTabText));
}

void Apply(Tab& t, const TCITEMA& item) {
  if (item.mask & TCIF_TEXT) t.text = TakeText(item.pszText);
  if (item.mask & TCIF_PARAM) t.param = item.lParam;
  if (item.mask & TCIF_IMAGE) t.image = item.iImage;
  if (item.mask & TCIF_STATE) t.state = (t.state & ~item.dwStateMask) | (item.dwState & item.dwStateMask);
}

}  // namespace

LRESULT TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = State<TabState>(hwnd);
  if (!s && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
  const int count = s ? static_cast<int>(s->tabs.size()) : 0;
  const int index = static_cast<int>(wParam);
  const bool valid = index >= 0 && index < count;
  switch (msg) {
    case WM_NCCREATE:
      MakeState<TabState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
      FreeState<TabState>(hwnd);
      return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd, *s);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->font);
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
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN: {
      const int hit = HitTest(*s, PointOf(lParam));
      if (hit < 0) return 0;
      if ((GetWindowLongA(hwnd, GWL_STYLE) & (TCS_FOCUSONBUTTONDOWN | TCS_FOCUSNEVER)) == TCS_FOCUSONBUTTONDOWN) {
        SetFocus(hwnd);
      }
      UserSelect(hwnd, *s, hit);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_LEFT || wParam == VK_UP)
        UserSelect(hwnd, *s, s->current - 1);
      else if (wParam == VK_RIGHT || wParam == VK_DOWN)
        UserSelect(hwnd, *s, s->current + 1);
      else if (wParam == VK_HOME)
        UserSelect(hwnd, *s, 0);
      else if (wParam == VK_END)
        UserSelect(hwnd, *s, count - 1);
      return 0;
    case TCM_GETITEMCOUNT:
      return count;
    case TCM_INSERTITEMA: {
      const auto* item = reinterpret_cast<const TCITEMA*>(lParam);
      if (!item || index < 0) return -1;
      Tab t;
      Apply(t, *item);
      const int at = std::min(index, count);
      s->tabs.insert(s->tabs.begin() + at, std::move(t));
      if (s->current < 0)
        s->current = 0;
      else if (at <= s->current)
        ++s->current;
      InvalidateRect(hwnd, nullptr, TRUE);
      return at;
    }
    case TCM_SETITEMA: {
      const auto* item = reinterpret_cast<const TCITEMA*>(lParam);
      if (!item || !valid) return FALSE;
      Apply(s->tabs[static_cast<size_t>(index)], *item);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case TCM_GETITEMA: {
      auto* item = reinterpret_cast<TCITEMA*>(lParam);
      if (!item || !valid) return FALSE;
      const Tab& t = s->tabs[static_cast<size_t>(index)];
      if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        const size_t n = std::min(t.text.size(), static_cast<size_t>(item->cchTextMax) - 1);
        memcpy(item->pszText, t.text.data(), n);
        item->pszText[n] = '\0';
      }
      if (item->mask & TCIF_PARAM) item->lParam = t.param;
      if (item->mask & TCIF_IMAGE) item->iImage = t.image;
      if (item->mask & TCIF_STATE) item->dwState = t.state & item->dwStateMask;
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (!valid) return FALSE;
      s->tabs.erase(s->tabs.begin() + index);
      if (s->current == index)
        s->current = -1;
      else if (s->current > index)
        --s->current;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      s->tabs.clear();
      s->current = -1;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case TCM_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out || !valid) return FALSE;
      *out = Measure(*s).rects[static_cast<size_t>(index)];
      return TRUE;
    }
    case TCM_GETCURSEL:
    case TCM_GETCURFOCUS:
      return s->current;
    case TCM_SETCURSEL: {
      // A change by the program is not announced.
      if (!valid) return -1;
      const int previous = s->current;
      s->current = index;
      if (previous != index) InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case TCM_SETCURFOCUS:
      UserSelect(hwnd, *s, index);
      return 0;
    case TCM_HITTEST: {
      auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
      if (!info) return -1;
      const int hit = HitTest(*s, info->pt);
      info->flags = hit < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
      return hit;
    }
    case TCM_GETROWCOUNT:
      return 1;
    case TCM_ADJUSTRECT: {
      // FALSE: a window rectangle to its display area; TRUE: a display area to the window it needs.
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return 0;
      const int top = PanelTop(Measure(*s)) + kInset;
      const int sign = wParam ? -1 : 1;
      r->left += sign * kInset;
      r->right -= sign * kInset;
      r->top += sign * top;
      r->bottom -= sign * kInset;
      return 0;
    }
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace qz::user::cc
