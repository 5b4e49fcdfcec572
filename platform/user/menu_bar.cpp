// A window's menu bar: one line of items between the caption and the client area, painted after the
// frame, hit-tested as HTMENU, and opened by a click (SC_MOUSEMENU) or the keyboard (SC_KEYMENU). The
// bar's pop-ups run in the same loop as TrackPopupMenu; Left and Right at a pop-up's top level move to
// the neighbouring item of the bar.
#include <algorithm>

#include "base/codepage.h"
#include "gdi/gdi.h"
#include "gdi/text.h"
#include "user/windowdc.h"
#include "user/controls_internal.h"
#include "user/menu_internal.h"
#include "user/userinput.h"

namespace qz::user::menu {
namespace {

constexpr int kItemPadding = 7;  // left and right of each text

HFONT BarFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// The bar's rectangle in window coordinates (relative to the window's top-left corner).
RECT BarRect(HWND hwnd) {
  RECT w{}, client{};
  GetWindowRect(hwnd, &w);
  GetClientRect(hwnd, &client);
  POINT at{0, 0};
  ClientToScreen(hwnd, &at);
  const int bottom = at.y - w.top - ((GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) ? 2 : 0);
  const int left = at.x - w.left - ((GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) ? 2 : 0);
  return RECT{left, bottom - GetSystemMetrics(SM_CYMENU), w.right - w.left - left, bottom};
}

// The items' rectangles in window coordinates, laid out left to right on one line.
std::vector<RECT> Layout(HWND hwnd, const std::vector<Item>& items) {
  const RECT bar = BarRect(hwnd);
  HDC hdc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(hdc, BarFont());
  std::vector<RECT> out;
  int x = bar.left;
  for (const Item& it : items) {
    std::string label, accel;
    SplitAtTab(it.text, label, accel);
    RECT r{0, 0, 0, 0};
    if (!(it.flags & MF_SEPARATOR))
      DrawTextA(hdc, label.c_str(), static_cast<int>(label.size()), &r, DT_SINGLELINE | DT_CALCRECT);
    const int width = (it.flags & MF_SEPARATOR) ? 0 : r.right + 2 * kItemPadding;
    out.push_back(RECT{x, bar.top, x + width, bar.bottom});
    x += width;
  }
  SelectObject(hdc, old);
  DeleteDC(hdc);
  return out;
}

HMENU BarOf(HWND hwnd) { return GetMenu(hwnd); }

}  // namespace

int BarItemAt(HWND hwnd, POINT screen) {
  HMENU bar = BarOf(hwnd);
  if (!bar) return -1;
  RECT w{};
  GetWindowRect(hwnd, &w);
  const POINT local{screen.x - w.left, screen.y - w.top};
  const auto rects = Layout(hwnd, Items(bar));
  for (size_t i = 0; i < rects.size(); ++i)
    if (PtInRect(&rects[i], local)) return static_cast<int>(i);
  return -1;
}

// Opens the bar at item `index`, moving along the bar as the loop asks; `byKey` selects the pop-up's
// first item.
void TrackBar(HWND hwnd, int index, bool byKey) {
  HMENU bar = BarOf(hwnd);
  if (!bar) return;
  const int count = GetMenuItemCount(bar);
  if (count <= 0 || index < 0 || index >= count) return;
  SendMessageA(hwnd, WM_INITMENU, reinterpret_cast<WPARAM>(bar), 0);
  BarContext ctx;
  ctx.bar = bar;
  for (int guard = 0; guard < 64; ++guard) {
    const auto items = Items(bar);
    if (index >= static_cast<int>(items.size())) break;
    const Item it = items[static_cast<size_t>(index)];
    const auto rects = Layout(hwnd, items);
    RECT w{};
    GetWindowRect(hwnd, &w);
    const RECT r = rects[static_cast<size_t>(index)];
    HiliteMenuItem(hwnd, bar, static_cast<UINT>(index), MF_BYPOSITION | MF_HILITE);
    qz::user::PaintMenuBar(hwnd);
    ctx.position = index;
    ctx.move = 0;
    ctx.selectFirst = byKey;
    UINT chosen = 0;
    if ((it.flags & MF_POPUP) && !(it.flags & (MF_GRAYED | MF_DISABLED))) {
      chosen =
          static_cast<UINT>(Track(it.popup, TPM_RETURNCMD, w.left + r.left, w.top + r.bottom, hwnd, nullptr, &ctx));
    } else if (!(it.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP))) {
      chosen = it.id;
    }
    HiliteMenuItem(hwnd, bar, static_cast<UINT>(index), MF_BYPOSITION | MF_UNHILITE);
    qz::user::PaintMenuBar(hwnd);
    if (chosen) {
      PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
      return;
    }
    if (ctx.move == 0) return;
    index = (index + ctx.move + count) % count;
    byKey = true;
  }
}

void MouseMenu(HWND hwnd, POINT screen) {
  const int index = BarItemAt(hwnd, screen);
  if (index >= 0) TrackBar(hwnd, index, false);
}

void KeyMenu(HWND hwnd, unsigned char key) {
  HMENU bar = BarOf(hwnd);
  if (!bar) return;
  if (key == 0) {
    TrackBar(hwnd, 0, true);
    return;
  }
  const auto items = Items(bar);
  const unsigned char wanted = UpperCp1252(key);
  for (size_t i = 0; i < items.size(); ++i)
    if (!(items[i].flags & MF_SEPARATOR) && Mnemonic(items[i].text) == wanted) {
      TrackBar(hwnd, static_cast<int>(i), true);
      return;
    }
}

}  // namespace qz::user::menu

namespace qz::user {

void PaintMenuBar(HWND hwnd) {
  HMENU bar = menu::BarOf(hwnd);
  if (!bar || (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) || MenuBarHeight(hwnd) == 0) return;
  HDC hdc = GetWindowDC(hwnd);
  if (!hdc) return;
  const RECT area = menu::BarRect(hwnd);
  ctl::Fill(hdc, area, ctl::Sys(COLOR_MENU));
  const auto items = menu::Items(bar);
  const auto rects = menu::Layout(hwnd, items);
  HGDIOBJ old = SelectObject(hdc, menu::BarFont());
  SetBkMode(hdc, TRANSPARENT);
  for (size_t i = 0; i < items.size(); ++i) {
    const menu::Item& it = items[i];
    if (it.flags & MF_SEPARATOR) continue;
    RECT r = rects[i];
    if (it.flags & MF_HILITE) ctl::Fill(hdc, r, ctl::Sys(COLOR_HIGHLIGHT));
    SetTextColor(hdc, (it.flags & (MF_GRAYED | MF_DISABLED)) ? ctl::Sys(COLOR_GRAYTEXT)
                      : (it.flags & MF_HILITE)               ? ctl::Sys(COLOR_HIGHLIGHTTEXT)
                                                             : ctl::Sys(COLOR_MENUTEXT));
    std::string label, accel;
    menu::SplitAtTab(it.text, label, accel);
    DrawTextA(hdc, label.c_str(), static_cast<int>(label.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  }
  SelectObject(hdc, old);
  ReleaseDC(hwnd, hdc);
}

bool MenuBarHit(HWND hwnd, POINT screen) {
  if (MenuBarHeight(hwnd) == 0) return false;
  RECT w{};
  GetWindowRect(hwnd, &w);
  const RECT bar = menu::BarRect(hwnd);
  const POINT local{screen.x - w.left, screen.y - w.top};
  return PtInRect(&bar, local) != FALSE;
}

int MenuBarHeight(HWND hwnd) {
  std::lock_guard<std::mutex> lock(menu::Lock());
  return menu::BarHeightLocked(hwnd);
}

}  // namespace qz::user
