// TrackPopupMenu: the modal menu loop and the menu windows it shows.
//
// Each open level (the menu and every cascaded pop-up) is a window of the class "#32768" that never
// takes activation. The loop holds the pointer capture, reads its thread's queue itself and handles the
// keyboard and pointer messages of any window while the menu is up; everything else is dispatched.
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

// Runs the modal loop that shows a menu and returns or posts the command picked from it. Track
// keeps one Tracker per thread on its stack, opens the first Level with OpenLevel, then passes
// keyboard and pointer messages to OnKey and OnPointer. Those move the selection through Select,
// add or drop levels at the back of Tracker::levels through OpenSelected and CloseAbove, and end
// the loop by setting `done`. Each Level holds a copy of its menu's items and their rectangles;
// painting and hit-testing index both lists together, so they must stay the same length.
constexpr int kEdge = 3;          // the raised border
constexpr int kCheckColumn = 16;  // room for a check mark left of the text
constexpr int kArrowColumn = 16;  // room for a pop-up's arrow right of the text
constexpr int kAccelGap = 16;     // between a text and its accelerator
constexpr int kSeparatorHeight = 8;
// Upper end of the nonclient pointer range that Track sends to OnPointer along with the client
// messages.
constexpr UINT kNcMouseLast = 0x00A9;
constexpr LRESULT kNoActivate = 3;

// `selected` indexes both `items` and `rects`, and -1 means nothing is selected. The items are a
// snapshot taken when the level opened.
struct Level {
  HMENU menu = nullptr;
  HWND wnd = nullptr;
  std::vector<Item> items;
  std::vector<RECT> rects;  // client coordinates of the level's window
  int selected = -1;
  int accelX = 0;  // where accelerators start
};

struct Tracker {
  HWND owner = nullptr;
  UINT flags = 0;
  bool notify = true;
  HWND systemOf = nullptr;  // tracking a window's system menu
  std::vector<Level> levels;
  bool done = false;
  // 0 means nothing was chosen, so an item whose id is 0 closes the menu without producing a
  // command.
  UINT chosen = 0;
  bool armed = false;  // a button-up may choose: the pointer moved or was pressed inside the menu
  POINT start{0, 0};
  // Screen position of the button-up that chose the item, passed on with WM_SYSCOMMAND; it stays 0
  // for a choice made by keyboard.
  LPARAM commandPoint = 0;
  BarContext* bar = nullptr;  // a pop-up of a menu bar
};

// Points at the Tracker on Track's stack while its loop runs, which lets the window procedure and
// EndMenu reach it. Being per thread, it allows one open menu on each thread.
thread_local Tracker* t_tracker = nullptr;

const char* const kClass = "#32768";

HFONT MenuFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

int ItemHeight(HDC hdc) {
  TEXTMETRICA tm{};
  GetTextMetricsA(hdc, &tm);
  return std::max<int>(tm.tmHeight + 4, 18);
}

// Lays the level's items out and returns the window's size.
SIZE Measure(Level& l) {
  HDC hdc = CreateCompatibleDC(nullptr);
  HGDIOBJ oldFont = SelectObject(hdc, MenuFont());
  const int rowHeight = ItemHeight(hdc);
  int labelWidth = 0, accelWidth = 0;
  for (const Item& it : l.items) {
    if (it.flags & MF_SEPARATOR) continue;
    std::string label, accel;
    SplitAtTab(it.text, label, accel);
    RECT r{0, 0, 0, 0};
    DrawTextA(hdc, label.c_str(), static_cast<int>(label.size()), &r, DT_SINGLELINE | DT_CALCRECT);
    labelWidth = std::max<int>(labelWidth, r.right);
    if (!accel.empty()) {
      SIZE s{};
      GetTextExtentPoint32A(hdc, accel.c_str(), static_cast<int>(accel.size()), &s);
      accelWidth = std::max<int>(accelWidth, s.cx);
    }
  }
  SelectObject(hdc, oldFont);
  DeleteDC(hdc);
  // With a label 60 wide and an accelerator 40 wide, inner is 16+60+16+40+16 = 148 and accelX is
  // 3+16+60+16 = 95. Paint then has 19 to 79 for the label and 95 to 135 for the accelerator,
  // exactly the measured widths.
  const int inner = kCheckColumn + labelWidth + (accelWidth ? kAccelGap + accelWidth : 0) + kArrowColumn;
  l.accelX = kEdge + kCheckColumn + labelWidth + kAccelGap;
  l.rects.clear();
  int y = kEdge;
  for (const Item& it : l.items) {
    // Separators get a rectangle too, so indexes match the items. With rows of 18, an item, a
    // separator and an item span 3-21, 21-29 and 29-47, and the window is 50 high.
    const int h = (it.flags & MF_SEPARATOR) ? kSeparatorHeight : rowHeight;
    l.rects.push_back(RECT{kEdge, y, kEdge + std::max(inner, 40), y + h});
    y += h;
  }
  return SIZE{2 * kEdge + std::max(inner, 40), y + kEdge};
}

// Disabled items count as selectable: they can be highlighted and reported, and Choose and
// OpenSelected are what refuse to act on them.
bool Selectable(const Item& it) { return !(it.flags & MF_SEPARATOR); }
bool Enabled(const Item& it) { return !(it.flags & (MF_GRAYED | MF_DISABLED)); }

Level* LevelOf(HWND wnd) {
  if (!t_tracker) return nullptr;
  for (Level& l : t_tracker->levels)
    if (l.wnd == wnd) return &l;
  return nullptr;
}

void DrawCheck(HDC hdc, const RECT& row, bool radio, COLORREF colour) {
  const int cx = row.left + kCheckColumn / 2, cy = (row.top + row.bottom) / 2;
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ old = SelectObject(hdc, pen);
  if (radio) {
    for (int dy = -2; dy <= 2; ++dy) {
      // LineTo leaves out its end point, hence the extra 1: the five rows are 3, 5, 5, 5 and 3
      // pixels wide and form a dot.
      const int half = dy == -2 || dy == 2 ? 1 : 2;
      MoveToEx(hdc, cx - half, cy + dy, nullptr);
      LineTo(hdc, cx + half + 1, cy + dy);
    }
  } else {
    // The same tick is drawn three times, each one pixel lower, to give it thickness with a
    // one-pixel pen.
    for (int k = 0; k < 3; ++k) {
      MoveToEx(hdc, cx - 3, cy - 1 + k, nullptr);
      LineTo(hdc, cx - 1, cy + 1 + k);
      LineTo(hdc, cx + 4, cy - 4 + k);
    }
  }
  SelectObject(hdc, old);
  DeleteObject(pen);
}

void DrawArrow(HDC hdc, const RECT& row, COLORREF colour) {
  const int x = row.right - kArrowColumn / 2 - 2, cy = (row.top + row.bottom) / 2;
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ old = SelectObject(hdc, pen);
  // Each column is two pixels shorter than the one before, 7, 5, 3 and 1, which makes a triangle
  // pointing right.
  for (int k = 0; k < 4; ++k) {
    MoveToEx(hdc, x + k, cy - 3 + k, nullptr);
    LineTo(hdc, x + k, cy + 4 - k);
  }
  SelectObject(hdc, old);
  DeleteObject(pen);
}

void Paint(HWND wnd) {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(wnd, &ps);
  if (!hdc) return;
  // Null when the window is not in the tracker's list; only the background and edge are drawn
  // then.
  Level* l = LevelOf(wnd);
  RECT client;
  GetClientRect(wnd, &client);
  ctl::Fill(hdc, client, ctl::Sys(COLOR_MENU));
  RECT edge = client;
  ctl::RaisedEdge(hdc, edge);
  if (l) {
    HGDIOBJ oldFont = SelectObject(hdc, MenuFont());
    SetBkMode(hdc, TRANSPARENT);
    for (size_t i = 0; i < l->items.size(); ++i) {
      const Item& it = l->items[i];
      const RECT& row = l->rects[i];
      if (it.flags & MF_SEPARATOR) {
        // The groove is two pixels high and centred in the row: a separator from 21 to 29 is drawn
        // from 24 to 26.
        const int y = (row.top + row.bottom) / 2 - 1;
        ctl::Etched(hdc, RECT{row.left + 1, y, row.right - 1, y + 2});
        continue;
      }
      const bool selected = static_cast<int>(i) == l->selected;
      if (selected) ctl::Fill(hdc, row, ctl::Sys(COLOR_HIGHLIGHT));
      const COLORREF text = !Enabled(it) ? ctl::Sys(COLOR_GRAYTEXT)
                            : selected   ? ctl::Sys(COLOR_HIGHLIGHTTEXT)
                                         : ctl::Sys(COLOR_MENUTEXT);
      SetTextColor(hdc, text);
      std::string label, accel;
      SplitAtTab(it.text, label, accel);
      RECT tr{row.left + kCheckColumn, row.top, l->accelX - kAccelGap, row.bottom};
      DrawTextA(hdc, label.c_str(), static_cast<int>(label.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
      // The accelerator is drawn with DT_NOPREFIX, so an '&' in it shows as itself, while in the
      // label it underlines the mnemonic.
      if (!accel.empty()) {
        RECT ar{l->accelX, row.top, row.right - kArrowColumn, row.bottom};
        DrawTextA(hdc, accel.c_str(), static_cast<int>(accel.size()), &ar,
                  DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
      }
      if (it.flags & MF_CHECKED) DrawCheck(hdc, row, (it.flags & MFT_RADIOCHECK) != 0, text);
      if (it.flags & MF_POPUP) DrawArrow(hdc, row, text);
    }
    SelectObject(hdc, oldFont);
  }
  EndPaint(wnd, &ps);
}

LRESULT MenuWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    // Reports the background as erased, because Paint fills the whole client area; erasing first
    // would only add flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      return kNoActivate;
    case WM_NCHITTEST:
      return HTCLIENT;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

bool RegisterMenuClass() {
  // The static keeps the first result, so registration is tried once per process and a failure
  // makes every later Track call return FALSE.
  static const bool ok = [] {
    WNDCLASSA wc{};
    wc.style = CS_SAVEBITS;
    wc.lpfnWndProc = MenuWindowProc;
    wc.lpszClassName = kClass;
    return RegisterClassA(&wc) != 0;
  }();
  return ok;
}

void Redraw(const Level& l) {
  InvalidateRect(l.wnd, nullptr, FALSE);
  UpdateWindow(l.wnd);
}

void NotifySelect(Tracker& t, const Level& l, bool byMouse) {
  if (!t.notify || l.selected < 0) return;
  const Item& it = l.items[static_cast<size_t>(l.selected)];
  UINT flags = (it.flags & 0xFFFF) | MF_HILITE | (byMouse ? MF_MOUSESELECT : 0) | (t.systemOf ? MF_SYSMENU : 0);
  // WM_MENUSELECT identifies a pop-up by its index in the menu and a plain item by its command id.
  const UINT id = (it.flags & MF_POPUP) ? static_cast<UINT>(l.selected) : it.id;
  SendMessageA(t.owner, WM_MENUSELECT, MAKEWPARAM(id, flags), reinterpret_cast<LPARAM>(l.menu));
}

void Select(Tracker& t, size_t level, int index, bool byMouse) {
  Level& l = t.levels[level];
  // Nothing is redrawn or sent when the selection stays the same, so pointer movement within one
  // row does not flood the owner with WM_MENUSELECT.
  if (l.selected == index) return;
  l.selected = index;
  Redraw(l);
  NotifySelect(t, l, byMouse);
}

void CloseAbove(Tracker& t, size_t keep) {
  // Closes from the deepest level down and leaves levels 0 to `keep`: with three open and keep 0,
  // level 2 goes first, then level 1. Each level leaves the list before its message is sent, so
  // code run by the owner sees only the levels that remain.
  while (t.levels.size() > keep + 1) {
    Level l = std::move(t.levels.back());
    t.levels.pop_back();
    if (t.notify) SendMessageA(t.owner, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(l.menu), 0);
    DestroyWindow(l.wnd);
  }
  // The first level's window holds the capture for the whole menu, so it is taken back if closing
  // a level or the owner's handler moved it.
  if (!t.levels.empty() && GetCapture() != t.levels[0].wnd) SetCapture(t.levels[0].wnd);
}

// Keeps a rectangle of the given size on the screen, flipping it to the other side of the anchor first.
POINT Place(POINT at, SIZE size, int flipX, int flipY) {
  const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // A negative flip value means there is no other side, and the menu is slid back to the edge. On
  // a screen 1024 wide, a cascade 120 wide at x 997 would end at 1117; with flipX 903 it moves to
  // 783 and ends at 903.
  if (at.x + size.cx > sw) at.x = flipX >= 0 ? flipX - size.cx : sw - size.cx;
  if (at.y + size.cy > sh) at.y = flipY >= 0 ? flipY - size.cy : sh - size.cy;
  // The inner max keeps the upper bound from going below 0, which std::clamp does not allow. A
  // menu larger than the screen then starts at 0.
  at.x = std::clamp<LONG>(at.x, 0, std::max<LONG>(0, sw - size.cx));
  at.y = std::clamp<LONG>(at.y, 0, std::max<LONG>(0, sh - size.cy));
  return at;
}

// Opens a level for `menu`. `anchor` is the point the flags align to; for a cascade, the parent's row.
bool OpenLevel(Tracker& t, HMENU menu, POINT anchor, const RECT* parentRow, int position) {
  // Sent before the items are copied, so the owner can fill, grey or check them in its handler and
  // have this level show the result.
  if (t.notify) {
    SendMessageA(t.owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu),
                 MAKELPARAM(position, t.systemOf ? TRUE : FALSE));
  }
  Level l;
  l.menu = menu;
  l.items = Items(menu);
  if (l.items.empty()) return false;
  const SIZE size = Measure(l);
  POINT at = anchor;
  int flipX = -1, flipY = -1;
  if (parentRow) {
    // Moving up by kEdge cancels the child's own border, so its first row lines up with the
    // parent's row, and the windows overlap slightly at the side.
    at = POINT{parentRow->right - kEdge, parentRow->top - kEdge};
    flipX = parentRow->left + kEdge;
    flipY = parentRow->bottom + kEdge;
  } else {
    if (t.flags & TPM_CENTERALIGN)
      at.x -= size.cx / 2;
    else if (t.flags & TPM_RIGHTALIGN)
      at.x -= size.cx;
    if (t.flags & TPM_VCENTERALIGN)
      at.y -= size.cy / 2;
    else if (t.flags & TPM_BOTTOMALIGN)
      at.y -= size.cy;
    // A menu that would run off the bottom is placed with its lower edge at the anchor instead.
    // flipX stays -1 here, so sideways it is only slid.
    flipY = anchor.y;
  }
  at = Place(at, size, flipX, flipY);
  l.wnd = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClass, "", WS_POPUP, at.x, at.y, size.cx, size.cy, nullptr,
                          nullptr, nullptr, nullptr);
  if (!l.wnd) return false;
  // The level joins the list before its window is shown, because Paint finds the items through
  // LevelOf. This push may move the other levels in memory, so references to them must not be used
  // afterwards.
  t.levels.push_back(std::move(l));
  HWND wnd = t.levels.back().wnd;
  SetWindowPos(wnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  UpdateWindow(wnd);
  return true;
}

// Opens the pop-up of the selected item of `level`, closing what was open above it.
void OpenSelected(Tracker& t, size_t level, bool selectFirst) {
  Level& l = t.levels[level];
  if (l.selected < 0) return;
  const Item it = l.items[static_cast<size_t>(l.selected)];
  if (!(it.flags & MF_POPUP) || !Enabled(it)) return;
  // The pop-up is already open, so it is left alone. Reopening it on every pointer move would
  // flicker and repeat WM_INITMENUPOPUP.
  if (t.levels.size() > level + 1 && t.levels[level + 1].menu == it.popup) {
    if (selectFirst && t.levels[level + 1].selected < 0) {
      for (size_t i = 0; i < t.levels[level + 1].items.size(); ++i)
        if (Selectable(t.levels[level + 1].items[i])) {
          Select(t, level + 1, static_cast<int>(i), false);
          break;
        }
    }
    return;
  }
  CloseAbove(t, level);
  RECT row = t.levels[level].rects[static_cast<size_t>(l.selected)];
  POINT tl{row.left, row.top}, br{row.right, row.bottom};
  ClientToScreen(t.levels[level].wnd, &tl);
  ClientToScreen(t.levels[level].wnd, &br);
  const RECT screenRow{tl.x, tl.y, br.x, br.y};
  if (!OpenLevel(t, it.popup, tl, &screenRow, l.selected) || !selectFirst) return;
  // Fetched anew from the back of the list, since `l` may no longer be valid once OpenLevel has
  // added a level.
  Level& sub = t.levels.back();
  for (size_t i = 0; i < sub.items.size(); ++i)
    if (Selectable(sub.items[i])) {
      Select(t, t.levels.size() - 1, static_cast<int>(i), false);
      break;
    }
}

void Choose(Tracker& t, const Item& it) {
  // Ignoring disabled items, pop-ups and separators leaves `done` unset, so clicking one of them
  // keeps the menu open.
  if (!Enabled(it) || (it.flags & (MF_POPUP | MF_SEPARATOR))) return;
  t.chosen = it.id;
  t.done = true;
}

// The level and item under a screen point; level -1 when outside every level.
std::pair<int, int> HitTest(const Tracker& t, POINT screen) {
  // Goes from the newest level to the oldest because cascades overlap their parent. Index -1 with
  // a valid level means the point is on the menu's border.
  for (size_t k = t.levels.size(); k-- > 0;) {
    const Level& l = t.levels[k];
    RECT wr;
    GetWindowRect(l.wnd, &wr);
    if (!PtInRect(&wr, screen)) continue;
    POINT local = screen;
    ScreenToClient(l.wnd, &local);
    for (size_t i = 0; i < l.rects.size(); ++i)
      if (PtInRect(&l.rects[i], local)) return {static_cast<int>(k), static_cast<int>(i)};
    return {static_cast<int>(k), -1};
  }
  return {-1, -1};
}

void OnPointer(Tracker& t, const MSG& m) {
  // The casts to short keep the sign, as coordinates are negative on a monitor left of or above
  // the primary one.
  POINT screen{static_cast<short>(LOWORD(m.lParam)), static_cast<short>(HIWORD(m.lParam))};
  // Client messages carry coordinates relative to their window, while nonclient messages already
  // carry screen coordinates.
  if (m.message >= WM_MOUSEFIRST) ClientToScreen(m.hwnd, &screen);
  // Nonclient messages have the same order as the client ones, so a fixed offset maps them:
  // WM_NCLBUTTONDOWN, 0xA1, plus 0x160 becomes WM_LBUTTONDOWN, 0x201. One switch then handles
  // both.
  UINT msg = m.message >= WM_MOUSEFIRST ? m.message : m.message + (WM_MOUSEMOVE - WM_NCMOUSEMOVE);
  const auto [level, index] = HitTest(t, screen);
  const bool right = msg == WM_RBUTTONDOWN || msg == WM_RBUTTONUP || msg == WM_RBUTTONDBLCLK;
  const bool buttonAllowed = !right || (t.flags & TPM_RIGHTBUTTON);
  switch (msg) {
    case WM_MOUSEMOVE:
      // Until the pointer really moves, the release of the click that opened the menu must not
      // choose whatever item lies under it.
      if (screen.x != t.start.x || screen.y != t.start.y) t.armed = true;
      if (level < 0) {
        Level& top = t.levels.back();
        // Outside the menu only the deepest level loses its selection; its parents keep theirs, so
        // the path to the open pop-up stays highlighted.
        if (top.selected >= 0) Select(t, t.levels.size() - 1, -1, true);
        return;
      }
      if (index >= 0 && Selectable(t.levels[static_cast<size_t>(level)].items[static_cast<size_t>(index)])) {
        const size_t k = static_cast<size_t>(level);
        const Item& it = t.levels[k].items[static_cast<size_t>(index)];
        // Levels beyond this one stay when the pointer is on the item that opened them; on any
        // other selectable item they close before the selection moves.
        const bool openAlready = (it.flags & MF_POPUP) && t.levels.size() > k + 1 && t.levels[k + 1].menu == it.popup;
        if (!openAlready) CloseAbove(t, k);
        Select(t, k, index, true);
        OpenSelected(t, k, false);
      }
      return;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
      if (level < 0) {
        // A click outside ends the menu; on another item of the bar it opens that item instead.
        if (t.bar) {
          // The offset is relative to the current bar position: from item 1 to item 3 gives 2,
          // which TrackBar adds to its index. Clicking the same item leaves move at 0 and just
          // closes the menu.
          const int item = BarItemAt(t.owner, screen);
          if (item >= 0 && item != t.bar->position) t.bar->move = item - t.bar->position;
        }
        t.done = true;
        return;
      }
      t.armed = true;
      if (index >= 0 && buttonAllowed &&
          Selectable(t.levels[static_cast<size_t>(level)].items[static_cast<size_t>(index)])) {
        Select(t, static_cast<size_t>(level), index, true);
        OpenSelected(t, static_cast<size_t>(level), false);
      }
      return;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      // Right-button releases count only with TPM_RIGHTBUTTON. A right press outside still ends
      // the menu, since that case is handled before the button is checked.
      if (!t.armed || level < 0 || index < 0 || !buttonAllowed) return;
      Choose(t, t.levels[static_cast<size_t>(level)].items[static_cast<size_t>(index)]);
      if (t.done) t.commandPoint = MAKELPARAM(screen.x, screen.y);
      return;
    default:
      return;
  }
}

void Step(Tracker& t, int direction) {
  Level& l = t.levels.back();
  const int n = static_cast<int>(l.items.size());
  int i = l.selected;
  for (int k = 0; k < n; ++k) {
    // Wraps at both ends and skips separators: with four items, going down from 3 gives 0 and
    // going up from 0 gives (0 - 1 + 4) % 4 = 3. The loop makes at most n tries, so a menu of
    // separators alone ends it.
    i = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
    if (Selectable(l.items[static_cast<size_t>(i)])) {
      Select(t, t.levels.size() - 1, i, false);
      return;
    }
  }
}

void Activate(Tracker& t) {
  Level& l = t.levels.back();
  if (l.selected < 0) return;
  const Item it = l.items[static_cast<size_t>(l.selected)];
  if (it.flags & MF_POPUP)
    OpenSelected(t, t.levels.size() - 1, true);
  else
    Choose(t, it);
}

void OnChar(Tracker& t, unsigned char c) {
  Level& l = t.levels.back();
  const unsigned char key = UpperCp1252(c);
  std::vector<int> matches;
  for (size_t i = 0; i < l.items.size(); ++i)
    if (Selectable(l.items[i]) && Mnemonic(l.items[i].text) == key) matches.push_back(static_cast<int>(i));
  if (matches.empty()) {
    if (!t.notify) return;
    // With no matching mnemonic the owner decides: the high word of its answer is the action and
    // the low word an item index, which is checked against the item count before use.
    const LRESULT r = SendMessageA(t.owner, WM_MENUCHAR, MAKEWPARAM(c, MF_POPUP), reinterpret_cast<LPARAM>(l.menu));
    if (HIWORD(r) == 1) t.done = true;                   // MNC_CLOSE
    if (HIWORD(r) == 2 && LOWORD(r) < l.items.size()) {  // MNC_EXECUTE
      Select(t, t.levels.size() - 1, LOWORD(r), false);
      Activate(t);
    }
    return;
  }
  if (matches.size() == 1) {
    Select(t, t.levels.size() - 1, matches[0], false);
    Activate(t);
    return;
  }
  // Several items share the letter: move to the next of them.
  auto next = std::upper_bound(matches.begin(), matches.end(), l.selected);
  // `matches` is in ascending order, so upper_bound finds the next one after the selection. With
  // matches 1 and 4, selection 1 goes to 4, and 4 wraps to 1. Nothing is activated until Enter is
  // pressed.
  Select(t, t.levels.size() - 1, next == matches.end() ? matches[0] : *next, false);
}

void OnKey(Tracker& t, const MSG& m) {
  if (m.message == WM_CHAR || m.message == WM_SYSCHAR) {
    OnChar(t, static_cast<unsigned char>(m.wParam));
    return;
  }
  if (m.message != WM_KEYDOWN && m.message != WM_SYSKEYDOWN) return;
  switch (m.wParam) {
    case VK_UP:
      Step(t, -1);
      return;
    case VK_DOWN:
      Step(t, 1);
      return;
    case VK_HOME:
      // Clearing the selection makes Step start from the end its direction implies, so it lands on
      // the first selectable item rather than the one after the current.
      t.levels.back().selected = -1;
      Step(t, 1);
      return;
    case VK_END:
      t.levels.back().selected = -1;
      Step(t, -1);
      return;
    case VK_RIGHT: {
      Level& l = t.levels.back();
      // On a pop-up item Right always tries to open it, even inside a bar menu; only on other
      // items does it move to the next bar entry.
      if (l.selected >= 0 && (l.items[static_cast<size_t>(l.selected)].flags & MF_POPUP)) {
        OpenSelected(t, t.levels.size() - 1, true);
      } else if (t.bar) {
        t.bar->move = 1;
        t.done = true;
      }
      return;
    }
    case VK_LEFT:
      // The size test also protects the subtraction: with three levels, keep 1 closes just the
      // deepest, while with one level size - 2 would wrap around.
      if (t.levels.size() > 1) {
        CloseAbove(t, t.levels.size() - 2);
      } else if (t.bar) {
        t.bar->move = -1;
        t.done = true;
      }
      return;
    case VK_ESCAPE:
      if (t.levels.size() > 1)
        CloseAbove(t, t.levels.size() - 2);
      else
        t.done = true;
      return;
    case VK_RETURN:
      Activate(t);
      return;
    case VK_MENU:
    case 0x79:  // F10
      t.done = true;
      return;
    default:
      // Turns letter keys into WM_CHAR messages, which come back through Track's loop and reach
      // OnChar. Without this call mnemonics would not work.
      TranslateMessage(&m);
      return;
  }
}

}  // namespace

BOOL Track(HMENU menu, UINT flags, int x, int y, HWND owner, HWND systemOf, BarContext* bar) {
  if (!IsMenu(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A second menu on the same thread is refused, for instance when the owner tries to open one
  // from a message sent by this loop.
  if (t_tracker) {
    SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
    return FALSE;
  }
  if (!RegisterMenuClass()) return FALSE;
  Tracker t;
  t.owner = owner;
  t.flags = flags;
  t.notify = !(flags & TPM_NONOTIFY);
  t.systemOf = systemOf;
  t.bar = bar;
  // Remembered so that OnPointer can tell real movement from a pointer that has not moved since
  // the menu opened.
  GetCursorPos(&t.start);
  t_tracker = &t;
  if (t.notify) {
    // A bar's owner had WM_INITMENU for the bar already.
    SendMessageA(owner, WM_ENTERMENULOOP, bar ? FALSE : TRUE, 0);
    if (!bar) SendMessageA(owner, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
  }
  bool quit = false;
  int quitCode = 0;
  if (OpenLevel(t, menu, POINT{x, y}, nullptr, bar ? bar->position : 0)) {
    SetCapture(t.levels[0].wnd);
    // The bar was opened or moved along by keyboard, so the first selectable item is highlighted
    // at once.
    if (bar && bar->selectFirst) Step(t, 1);
    // The menu also ends when its owner goes while it is up.
    while (!t.done && IsWindow(owner)) {
      MSG m;
      // Peeks without removing to learn whether the queue is empty, and sends WM_ENTERIDLE just
      // before GetMessageA would block.
      if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE) && t.notify) {
        SendMessageA(owner, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(t.levels.back().wnd));
        // The owner's WM_ENTERIDLE handler may have called EndMenu, in which case waiting for
        // another message is pointless.
        if (t.done) break;
      }
      const BOOL got = GetMessageA(&m, nullptr, 0, 0);
      if (got <= 0) {
        // GetMessageA returns 0 for WM_QUIT and -1 for an error. Only WM_QUIT is remembered, with
        // its exit code, to be posted again below.
        quit = got == 0;
        quitCode = static_cast<int>(m.wParam);
        break;
      }
      if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) {
        OnKey(t, m);
      } else if ((m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) ||
                 (m.message >= WM_NCMOUSEMOVE && m.message <= kNcMouseLast)) {
        OnPointer(t, m);
      } else if (m.message == WM_CANCELMODE) {
        t.done = true;
      } else {
        DispatchMessageA(&m);
      }
    }
    if (GetCapture() == t.levels[0].wnd) ReleaseCapture();
  }
  // Drops the cascades but keeps the first level, which is destroyed separately. When OpenLevel
  // failed the list is empty and both steps do nothing.
  CloseAbove(t, 0);
  if (!t.levels.empty()) {
    DestroyWindow(t.levels[0].wnd);
    t.levels.clear();
  }
  // Cleared before the closing messages, so that the owner may open another menu from their
  // handlers, and because `t` ends with this function.
  t_tracker = nullptr;
  if (t.notify) {
    // Flags of 0xFFFF with a null menu tell the owner that the menu has closed, so it can clear a
    // status bar text for example.
    SendMessageA(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
    SendMessageA(owner, WM_EXITMENULOOP, bar ? FALSE : TRUE, 0);
  }
  // This loop consumed WM_QUIT, so it is posted again for the program's own message loop to see
  // and end on.
  if (quit) PostQuitMessage(quitCode);
  // The caller gets the id, or 0 when nothing was chosen, and no command is posted. TrackBar uses
  // this and posts WM_COMMAND itself.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(t.chosen);
  if (t.chosen) {
    if (systemOf)
      PostMessageA(owner, WM_SYSCOMMAND, t.chosen, t.commandPoint);
    else
      PostMessageA(owner, WM_COMMAND, MAKEWPARAM(t.chosen, 0), 0);
  }
  return TRUE;
}

bool Tracking() { return t_tracker != nullptr; }

}  // namespace qz::user::menu

using namespace qz::user::menu;

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, LPTPMPARAMS) {
  HWND systemOf = nullptr;
  // The result can be ignored: systemOf stays null unless the menu is a window's system menu.
  IsSystemMenu(menu, &systemOf);
  return Track(menu, flags, x, y, owner, systemOf);
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  return TrackPopupMenuEx(menu, flags, x, y, owner, nullptr);
}

BOOL EndMenu() {
  if (!t_tracker) return FALSE;
  t_tracker->done = true;
  // Setting `done` does not wake a loop blocked in GetMessageA, so an empty message is posted to
  // this thread's queue to make it check the flag.
  PostMessageA(nullptr, WM_NULL, 0, 0);
  return TRUE;
}
