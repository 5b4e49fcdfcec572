// A window's menu bar: the client area below it, its hit code and picture, and its pop-ups opened by
// a click, F10 and Alt with a letter, moving along the bar with Left and Right.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "display/surfaces.h"
#include "gdi/gdi.h"
#include "user/menus.h"
#include "user/userinput.h"

namespace {

// Drives a window's menu bar with injected input and checks what the window procedure recorded. An
// open menu runs its own message loop inside Pump, so a test cannot act between steps; it fills
// the script beforehand, and each WM_ENTERIDLE runs the next step. When the steps are used up,
// EndMenu closes the menu so that Pump can return. Proc finds the fixture's record through g_seen,
// which is set only between SetUp and TearDown.
struct Seen {
  std::vector<std::pair<UINT, WPARAM>> messages;  // WM_INITMENU, WM_INITMENUPOPUP (with the position), WM_SIZE
  std::vector<std::function<void()>> script;
  size_t next = 0;
  // Identifier from the last WM_COMMAND, or 0 for none.
  UINT command = 0;
};
Seen* g_seen = nullptr;

LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_seen) {
    if (m == WM_INITMENU) g_seen->messages.emplace_back(m, 0);
    // The low word is the pop-up's position in its parent menu: 0 for Call, 1 for View.
    if (m == WM_INITMENUPOPUP) g_seen->messages.emplace_back(m, LOWORD(l));
    if (m == WM_COMMAND) g_seen->command = LOWORD(w);
    if (m == WM_SIZE) g_seen->messages.emplace_back(m, static_cast<WPARAM>(HIWORD(l)));
    if (m == WM_ENTERIDLE) {
      // The index advances before the step runs, so an idle message arriving during a step would
      // take the next one instead of repeating it.
      if (g_seen->next < g_seen->script.size())
        g_seen->script[g_seen->next++]();
      else
        EndMenu();
      return 0;
    }
  }
  return DefWindowProcA(h, m, w, l);
}

void Press(BYTE key) {
  qz::input::Key(key, true);
  qz::input::Key(key, false);
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

class Bar : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "MenuBarTest";
    RegisterClassA(&wc);
    hwnd_ = CreateWindowExA(0, "MenuBarTest", "bar", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 300, 150, nullptr,
                            nullptr, nullptr, nullptr);
    SetForegroundWindow(hwnd_);
    // The bar is only built here. Tests attach it themselves, since the first one must measure the
    // client area without it.
    bar_ = CreateMenu();
    HMENU call = CreatePopupMenu(), view = CreatePopupMenu();
    AppendMenuA(call, MF_STRING, 100, "&Dial");
    AppendMenuA(call, MF_STRING, 101, "&Hang up");
    AppendMenuA(view, MF_STRING, 200, "&Large");
    AppendMenuA(bar_, MF_POPUP, reinterpret_cast<UINT_PTR>(call), "&Call");
    AppendMenuA(bar_, MF_POPUP, reinterpret_cast<UINT_PTR>(view), "&View");
    // Set last, so messages from creating and activating the window are not recorded.
    g_seen = &seen_;
  }
  void TearDown() override {
    // Cleared first, so messages sent during destruction no longer reach the record.
    g_seen = nullptr;
    DestroyWindow(hwnd_);
    Pump();
  }
  // Reading also resets the command to 0, so a later check cannot see an old one.
  UINT PostedCommand() { return std::exchange(seen_.command, 0u); }
  // A point on the bar: `dx` pixels into it, in screen coordinates.
  POINT OnBar(int dx) {
    // The client origin lies just under the bar, so ten pixels above it falls inside the 19-pixel
    // strip.
    POINT origin{0, 0};
    ClientToScreen(hwnd_, &origin);
    return POINT{origin.x + dx, origin.y - 10};
  }

  HWND hwnd_ = nullptr;
  HMENU bar_ = nullptr;
  Seen seen_;
};

TEST_F(Bar, TheClientAreaMovesBelowTheBarWhichIsHitTestedAndPainted) {
  RECT before, after;
  GetClientRect(hwnd_, &before);
  ASSERT_TRUE(SetMenu(hwnd_, bar_));
  GetClientRect(hwnd_, &after);
  EXPECT_EQ(after.bottom, before.bottom - 19);
  ASSERT_FALSE(seen_.messages.empty());
  EXPECT_EQ(seen_.messages.back(), std::make_pair(static_cast<UINT>(WM_SIZE), static_cast<WPARAM>(after.bottom)));
  RECT adjusted{0, 0, 100, 100};
  AdjustWindowRectEx(&adjusted, WS_OVERLAPPEDWINDOW, TRUE, 0);
  EXPECT_EQ(adjusted.top, -(4 + 18 + 19));

  const POINT onBar = OnBar(10);
  EXPECT_EQ(SendMessageA(hwnd_, WM_NCHITTEST, 0, MAKELONG(onBar.x, onBar.y)), HTMENU);
  // This is 29 pixels above the client area, ten beyond the bar's upper edge.
  const POINT onCaption{onBar.x, onBar.y - 19};
  EXPECT_EQ(SendMessageA(hwnd_, WM_NCHITTEST, 0, MAKELONG(onCaption.x, onCaption.y)), HTCAPTION);

  // A wParam of 1 asks for the whole frame to be painted.
  SendMessageA(hwnd_, WM_NCPAINT, 1, 0);
  qz::display::Picture p;
  ASSERT_TRUE(qz::display::CopySurface(hwnd_, p));
  RECT w;
  GetWindowRect(hwnd_, &w);
  // Turns the screen coordinate into a row of the window's picture.
  const int y = onBar.y - w.top;
  int menu = 0, text = 0;
  for (int x = 4; x < 120; ++x) {
    menu += p.At(x, y - 6) == GetSysColor(COLOR_MENU);
    for (int dy = -6; dy <= 6; ++dy) text += p.At(x, y + dy) == GetSysColor(COLOR_MENUTEXT);
  }
  EXPECT_GT(menu, 50);
  EXPECT_GT(text, 20) << "the items' texts";
  SetMenu(hwnd_, nullptr);
  GetClientRect(hwnd_, &after);
  EXPECT_EQ(after.bottom, before.bottom);
}

TEST_F(Bar, AClickOnAnItemOpensItsPopupAndTheChosenCommandIsPosted) {
  SetMenu(hwnd_, bar_);
  // Drops the WM_SIZE that SetMenu caused, leaving only menu messages to compare.
  seen_.messages.clear();
  // A click opens the pop-up with nothing selected: the first Down reaches Dial, the second Hang
  // up, and Enter picks 101.
  seen_.script = {[] { Press(VK_DOWN); }, [] { Press(VK_DOWN); }, [] { Press(VK_RETURN); }};
  const POINT p = OnBar(12);
  qz::input::MouseMove(p);
  qz::input::MouseButton(0, true, p);
  qz::input::MouseButton(0, false, p);
  Pump();
  const std::vector<std::pair<UINT, WPARAM>> expected = {{WM_INITMENU, 0}, {WM_INITMENUPOPUP, 0}};
  EXPECT_EQ(seen_.messages, expected);
  EXPECT_EQ(PostedCommand(), 101u);
}

TEST_F(Bar, F10OpensTheFirstPopupRightMovesAlongAndAltLetterOpensByMnemonic) {
  SetMenu(hwnd_, bar_);
  seen_.messages.clear();
  // F10 opens Call with Dial selected; Right moves to View; Enter picks Large.
  seen_.script = {[] { Press(VK_RIGHT); }, [] { Press(VK_RETURN); }};
  // VK_F1 + 9 is F10. The lParam is a repeat count of one with the Alt bit clear.
  PostMessageA(hwnd_, WM_SYSKEYDOWN, VK_F1 + 9, 1);
  Pump();
  const std::vector<std::pair<UINT, WPARAM>> expected = {
      {WM_INITMENU, 0}, {WM_INITMENUPOPUP, 0}, {WM_INITMENUPOPUP, 1}};
  EXPECT_EQ(seen_.messages, expected);
  EXPECT_EQ(PostedCommand(), 200u);

  // Alt+C opens Call; its first item is chosen by Enter.
  seen_ = Seen{};
  // Resetting the record also set next to 0, so this script starts at its first step.
  seen_.script = {[] { Press(VK_RETURN); }};
  // Bit 29 says Alt is held, and the lower-case letter still matches the C in "&Call".
  PostMessageA(hwnd_, WM_SYSCHAR, 'c', 1 << 29);
  Pump();
  ASSERT_EQ(seen_.messages.size(), 2u);
  EXPECT_EQ(seen_.messages[1], std::make_pair(static_cast<UINT>(WM_INITMENUPOPUP), static_cast<WPARAM>(0)));
  EXPECT_EQ(PostedCommand(), 100u);

  // Escape leaves without a command.
  seen_ = Seen{};
  seen_.script = {[] { Press(VK_ESCAPE); }};
  PostMessageA(hwnd_, WM_SYSCHAR, 'v', 1 << 29);
  Pump();
  EXPECT_EQ(PostedCommand(), 0u);
}

}  // namespace
