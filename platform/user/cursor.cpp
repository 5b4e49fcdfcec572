// The current cursor, the system's cursors and icons, and the default window procedure's part for
// menus, cursors and icons.
#include <mutex>
#include <unordered_map>
#include <utility>

#include "user/dialogs.h"
#include "user/icon_internal.h"
#include "user/menu_internal.h"
#include "user/movesize.h"
#include "user/ncscroll.h"
#include "user/userinput.h"

namespace qz::user::icons {
namespace {

// Holds the current cursor, its show count and the system cursors and icons, and gives default
// answers to messages about cursors, icons, menus, help and frame presses. One CursorState,
// guarded by its lock, is shared by the cursor functions and the two system lookups. System
// pictures are drawn in code on first request, turned into handles by Make and cached.
// DefMenuWindowProc turns keys and mouse presses into WM_SYSCOMMAND, WM_CONTEXTMENU or WM_HELP, or
// runs a tracking loop, and its WM_SYSCOMMAND case carries out the commands.
struct CursorState {
  std::mutex lock;
  HCURSOR current = nullptr;
  // Has no floor or ceiling: each hide takes one off and needs its own show to undo it.
  int showCount = 0;
  std::unordered_map<UINT, HICON> system;  // by id; cursors and icons apart by the id's high bit
};
CursorState& State() {
  // Never deleted, so it can still be used while other static objects are being destroyed at exit.
  static auto* s = new CursorState;
  return *s;
}

constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF;

// A black-edged white arrow, its tip at the top left.
Picture Arrow() {
  // Both arrays run row by row, pixel (x, y) at y * 32 + x, and start out fully transparent.
  Picture p;
  p.width = p.height = 32;
  p.colour.assign(32 * 32, 0);
  p.transparent.assign(32 * 32, 1);
  for (int y = 0; y < 17; ++y) {
    // The right edge moves out to column 12 at row 12, then back in: row 11 gives 11, row 13 gives
    // 11 and row 16 gives 8.
    const int span = y < 12 ? y : 12 - (y - 12);
    for (int x = 0; x <= span; ++x) {
      const size_t i = static_cast<size_t>(y) * 32 + x;
      p.transparent[i] = 0;
      p.colour[i] = (x == 0 || x == span || y == 16) ? kBlack : kWhite;
    }
  }
  return p;
}

// A vertical bar, for the text cursor.
Picture Bar() {
  Picture p;
  p.width = p.height = 32;
  p.colour.assign(32 * 32, 0);
  p.transparent.assign(32 * 32, 1);
  // Two columns by 16 rows, black because the colour array was filled with 0.
  for (int y = 8; y < 24; ++y) {
    for (int x = 15; x <= 16; ++x) p.transparent[static_cast<size_t>(y) * 32 + x] = 0;
  }
  return p;
}

// A framed square of one colour, for the system icons.
Picture Square(uint32_t colour) {
  Picture p;
  p.width = p.height = 32;
  p.colour.assign(32 * 32, 0);
  p.transparent.assign(32 * 32, 1);
  // Leaves a transparent margin of two pixels, so the square is 28 by 28 with its frame included.
  for (int y = 2; y < 30; ++y)
    for (int x = 2; x < 30; ++x) {
      const size_t i = static_cast<size_t>(y) * 32 + x;
      p.transparent[i] = 0;
      p.colour[i] = (x == 2 || x == 29 || y == 2 || y == 29) ? kBlack : colour;
    }
  return p;
}

struct SystemCursorSpec {
  UINT id;
  POINT hotspot;
  bool bar;
};
constexpr SystemCursorSpec kCursors[] = {
    {32512, {0, 0}, false},   {32513, {16, 16}, true},  {32514, {16, 16}, false}, {32515, {16, 16}, false},
    {32516, {16, 0}, false},  {32640, {16, 16}, false}, {32641, {16, 16}, false}, {32642, {16, 16}, false},
    {32643, {16, 16}, false}, {32644, {16, 16}, false}, {32645, {16, 16}, false}, {32646, {16, 16}, false},
    {32648, {16, 16}, false}, {32649, {5, 0}, false},   {32650, {0, 0}, false},   {32651, {0, 0}, false},
};
struct SystemIconSpec {
  UINT id;
  uint32_t colour;
};
constexpr SystemIconSpec kIcons[] = {{32512, 0xFFFFFF}, {32513, 0xFF0000}, {32514, 0x0000FF},
                                     {32515, 0xFFFF00}, {32516, 0x0000FF}, {32517, 0x00C000}};
// Cursor and icon ids overlap: 32512 (0x7F00) is in both tables, so the icon is cached under
// 0x80007F00.
constexpr UINT kIconKey = 0x80000000u;

}  // namespace

HICON SystemCursor(UINT id) {
  CursorState& s = State();
  // Held across Make so that two threads cannot create the same cursor twice. The mutex is not
  // recursive, so nothing called from here may take it again.
  std::lock_guard<std::mutex> lock(s.lock);
  if (auto it = s.system.find(id); it != s.system.end()) return it->second;
  for (const SystemCursorSpec& c : kCursors) {
    if (c.id != id) continue;
    HICON h = Make(c.bar ? Bar() : Arrow(), c.hotspot, true, true);
    // A failure is not cached, so the next request tries again.
    if (h) s.system[id] = h;
    return h;
  }
  return nullptr;
}

// Works like SystemCursor, on the icon table and with kIconKey added to the cache key. An id that
// is not in the table gives null.
HICON SystemIcon(UINT id) {
  CursorState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  if (auto it = s.system.find(id | kIconKey); it != s.system.end()) return it->second;
  for (const SystemIconSpec& c : kIcons) {
    if (c.id != id) continue;
    HICON h = Make(Square(c.colour), POINT{16, 16}, false, true);
    if (h) s.system[id | kIconKey] = h;
    return h;
  }
  return nullptr;
}

}  // namespace qz::user::icons

using namespace qz::user;

HCURSOR SetCursor(HCURSOR cursor) {
  // Null is accepted and means no cursor; a bad handle leaves the current one in place.
  if (cursor && !icons::Get(cursor)) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return nullptr;
  }
  auto& s = icons::State();
  std::lock_guard<std::mutex> lock(s.lock);
  return std::exchange(s.current, cursor);
}

HCURSOR GetCursor() {
  auto& s = icons::State();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.current;
}

int ShowCursor(BOOL show) {
  auto& s = icons::State();
  std::lock_guard<std::mutex> lock(s.lock);
  // Returns the count after the change: from 0, a hide gives -1 and the next show gives 0.
  return show ? ++s.showCount : --s.showCount;
}

namespace qz::user {
namespace {

// The last key of a WM_SYSKEYDOWN on this thread, which lets WM_SYSKEYUP tell Alt pressed alone
// from Alt with another key.
thread_local UINT t_lastSysKey = 0;

HWND TopLevelOf(HWND hwnd) {
  // The depth limit ends the climb even if the parent chain were to loop.
  for (int depth = 0; depth < 256 && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) && GetParent(hwnd); ++depth)
    hwnd = GetParent(hwnd);
  return hwnd;
}

}  // namespace

LRESULT DefMenuWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  switch (msg) {
    case WM_SETCURSOR: {
      // A child's parent decides first; then the class cursor of the window under the pointer (wParam)
      // over its client area, the arrow elsewhere.
      if ((style & WS_CHILD) && GetParent(hwnd) && SendMessageA(GetParent(hwnd), WM_SETCURSOR, wParam, lParam))
        return TRUE;
      // The hit code is signed: HTERROR is -2 and would read as 65534 without the cast.
      const auto hit = static_cast<short>(LOWORD(lParam));
      if (hit == HTCLIENT) {
        // wParam may name a child whose message came up to this window, so the class cursor is
        // taken from that child.
        HWND under = IsWindow(reinterpret_cast<HWND>(wParam)) ? reinterpret_cast<HWND>(wParam) : hwnd;
        if (auto c = reinterpret_cast<HCURSOR>(GetClassLongPtrA(under, GCLP_HCURSOR))) {
          SetCursor(c);
          return TRUE;
        }
        return FALSE;
      }
      if (hit != HTERROR) SetCursor(LoadCursorA(nullptr, IDC_ARROW));
      return FALSE;
    }
    case WM_SETICON:
      return icons::SetWindowIcon(hwnd, wParam, reinterpret_cast<HICON>(lParam));
    case WM_GETICON:
      return icons::GetWindowIcon(hwnd, wParam);
    case WM_CONTEXTMENU:
      if ((style & WS_CHILD) && GetParent(hwnd)) SendMessageA(GetParent(hwnd), WM_CONTEXTMENU, wParam, lParam);
      return 0;
    case WM_KEYF1: {
      // Help about the window with the focus: its control id and handle, where the pointer is.
      HELPINFO help{sizeof(HELPINFO), HELPINFO_WINDOW, (style & WS_CHILD) ? GetDlgCtrlID(hwnd) : 0, hwnd, 0, {}};
      // The structure is on this stack and SendMessage is synchronous, so a WM_HELP handler may
      // use the pointer only during the call.
      GetCursorPos(&help.MousePos);
      SendMessageA(hwnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
      return 0;
    }
    case WM_HELP: {
      // Help no one answered goes up: a child's to its parent, a top-level window's to its owner.
      HWND up = (style & WS_CHILD) ? GetParent(hwnd) : GetWindow(hwnd, GW_OWNER);
      return up && up != hwnd ? SendMessageA(up, WM_HELP, wParam, lParam) : 0;
    }
    case WM_RBUTTONUP: {
      // Coordinates are signed 16-bit values: 0xFFFB means -5, a point left of or above the client
      // area.
      POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      ClientToScreen(hwnd, &p);
      SendMessageA(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELONG(p.x, p.y));
      return 0;
    }
    case WM_NCLBUTTONDBLCLK:
      // A second quick press on a scroll bar is one more press; elsewhere in the frame it does nothing.
      if (static_cast<LRESULT>(wParam) == HTVSCROLL || static_cast<LRESULT>(wParam) == HTHSCROLL)
        TrackWindowScrollBar(hwnd, static_cast<LRESULT>(wParam),
                             POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      return 0;
    case WM_NCLBUTTONDOWN:
      if (static_cast<LRESULT>(wParam) == HTMENU) {
        // lParam still holds the screen point, which SC_MOUSEMENU unpacks again.
        SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU, lParam);
      } else if (static_cast<LRESULT>(wParam) == HTCLOSE || static_cast<LRESULT>(wParam) == HTMINBUTTON ||
                 static_cast<LRESULT>(wParam) == HTMAXBUTTON) {
        RunCaptionButtonLoop(hwnd, static_cast<LRESULT>(wParam));
      } else if (static_cast<LRESULT>(wParam) == HTVSCROLL || static_cast<LRESULT>(wParam) == HTHSCROLL) {
        TrackWindowScrollBar(hwnd, static_cast<LRESULT>(wParam),
                             POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      } else {
        RunMoveSizeLoop(hwnd, static_cast<LRESULT>(wParam),
                        POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
      }
      return 0;
    case WM_SYSKEYDOWN:
      t_lastSysKey = static_cast<UINT>(wParam);
      if (wParam == VK_F1 + 3 && (HIWORD(lParam) & 0x2000)) {  // Alt+F4
        // Posted rather than sent, so the window closes after this key message has finished.
        PostMessageA(TopLevelOf(hwnd), WM_SYSCOMMAND, SC_CLOSE, 0);
      } else if (wParam == VK_F1 + 9) {  // F10
        SendMessageA(TopLevelOf(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      return 0;
    case WM_SYSKEYUP:
      // Alt pressed and released alone opens the menu bar.
      if (wParam == VK_MENU && t_lastSysKey == VK_MENU) SendMessageA(TopLevelOf(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
      // Alt then F leaves F as the last key, so letting go of Alt opens nothing.
      t_lastSysKey = 0;
      return 0;
    case WM_SYSCHAR:
      // The menu is opened by this character, so the later release of Alt must not open it again.
      t_lastSysKey = 0;
      SendMessageA(TopLevelOf(hwnd), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam & 0xFF));
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits for itself: 0xF063 masks to 0xF060, which is SC_CLOSE.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          SendMessageA(hwnd, WM_CLOSE, 0, 0);
          return 0;
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          return 0;
        case SC_MAXIMIZE:
          ShowWindow(hwnd, SW_MAXIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          return 0;
        case SC_KEYMENU:
          // Alt+Space: the system menu under the window's top-left corner; else the menu bar.
          if (lParam == ' ') {
            if (style & WS_SYSMENU) {
              RECT r;
              GetWindowRect(hwnd, &r);
              if (HMENU sys = GetSystemMenu(hwnd, FALSE)) menu::Track(sys, 0, r.left, r.top + 22, hwnd, hwnd);
            }
          } else if (!(style & WS_CHILD)) {
            // lParam is 0 when F10 or Alt alone led here, otherwise the letter typed. The unsigned
            // cast keeps letters above 0x7F from turning negative.
            menu::KeyMenu(hwnd, static_cast<unsigned char>(lParam));
          }
          return 0;
        case SC_MOUSEMENU:
          if (!(style & WS_CHILD))
            menu::MouseMenu(hwnd, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
          return 0;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

}  // namespace qz::user
