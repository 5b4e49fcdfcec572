// TrackPopupMenu driven by posted input: the owner's WM_ENTERIDLE plays the next step of a script.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "display/surfaces.h"
#include "user/menus.h"
#include "user/userinput.h"

namespace {

struct Owner {
  std::vector<std::function<void()>> script;
  size_t next = 0;
  std::vector<UINT> seen;                         // menu messages in order
  std::vector<std::pair<WPARAM, LPARAM>> popups;  // WM_INITMENUPOPUP arguments
  std::vector<WPARAM> menuSelects;
  std::function<void(HMENU)> onInitPopup;
  std::function<void()> onIdle;  // runs once, before the script's step, on the first idle
};
Owner* g_owner = nullptr;

LRESULT OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (g_owner) {
    switch (m) {
      case WM_ENTERMENULOOP:
      case WM_EXITMENULOOP:
      case WM_INITMENU:
      case WM_UNINITMENUPOPUP:
        g_owner->seen.push_back(m);
        break;
      case WM_INITMENUPOPUP:
        g_owner->seen.push_back(m);
        g_owner->popups.emplace_back(w, l);
        if (g_owner->onInitPopup) g_owner->onInitPopup(reinterpret_cast<HMENU>(w));
        break;
      case WM_MENUSELECT:
        g_owner->menuSelects.push_back(w);
        break;
      case WM_ENTERIDLE:
        if (g_owner->onIdle) std::exchange(g_owner->onIdle, nullptr)();
        if (g_owner->next < g_owner->script.size())
          g_owner->script[g_owner->next++]();
        else
          EndMenu();  // a script that runs out ends the menu rather than wait for ever
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcA(h, m, w, l);
}

class Track : public ::testing::Test {
 protected:
  void SetUp() override {
    static const ATOM atom = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = OwnerProc;
      wc.lpszClassName = "MenuTrackOwner";
      return RegisterClassA(&wc);
    }();
    (void)atom;
    owner_ = CreateWindowExA(0, "MenuTrackOwner", "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
    SetForegroundWindow(owner_);
    g_owner = &o_;
    menu_ = CreatePopupMenu();
    sizes_ = CreatePopupMenu();
    AppendMenuA(sizes_, MF_STRING, 201, "&Small");
    AppendMenuA(sizes_, MF_STRING, 202, "&Large");
    AppendMenuA(menu_, MF_STRING, 100, "&Call\tCtrl+C");
    AppendMenuA(menu_, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(sizes_), "Si&zes");
    AppendMenuA(menu_, MF_STRING | MF_GRAYED, 103, "&Hang up");
    AppendMenuA(menu_, MF_STRING, 104, "&Answer");
  }
  void TearDown() override {
    g_owner = nullptr;
    DestroyMenu(menu_);
    DestroyWindow(owner_);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void Keys(std::initializer_list<BYTE> keys) {
    for (BYTE k : keys) {
      o_.script.push_back([k] {
        qz::input::Key(k, true);
        qz::input::Key(k, false);
      });
    }
  }
  static HWND MenuWindow() { return FindWindowA("#32768", nullptr); }
  // The screen point at the middle of the item at `index` of the open menu window, rows laid out from
  // its 3-pixel edge, separators 8 pixels high.
  static POINT ItemPoint(HWND wnd, int index, const std::vector<bool>& separators) {
    RECT r;
    GetWindowRect(wnd, &r);
    int seps = 0;
    for (bool s : separators) seps += s;
    const int rows = static_cast<int>(separators.size()) - seps;
    const int rowHeight = (r.bottom - r.top - 6 - 8 * seps) / rows;
    int y = r.top + 3;
    for (int i = 0; i < index; ++i) y += separators[static_cast<size_t>(i)] ? 8 : rowHeight;
    return POINT{(r.left + r.right) / 2, y + rowHeight / 2};
  }
  void Click(std::function<POINT()> where) {
    o_.script.push_back([where] {
      const POINT p = where();
      qz::input::MouseMove(p);
      qz::input::MouseButton(0, true, p);
      qz::input::MouseButton(0, false, p);
    });
  }
  const std::vector<bool> kRows{false, true, false, false, false};

  Owner o_;
  HWND owner_ = nullptr;
  HMENU menu_ = nullptr;
  HMENU sizes_ = nullptr;
};

TEST_F(Track, KeysMoveOverSeparatorsAndEnterReturnsTheCommandWithTheNotificationsInOrder) {
  // Down to Call, Down over the separator to Sizes, Up back, Enter.
  Keys({VK_DOWN, VK_DOWN, VK_UP, VK_RETURN});
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 40, 40, 0, owner_, nullptr), 100);
  const std::vector<UINT> expected = {WM_ENTERMENULOOP, WM_INITMENU, WM_INITMENUPOPUP, WM_EXITMENULOOP};
  EXPECT_EQ(o_.seen, expected);
  ASSERT_EQ(o_.popups.size(), 1u);
  EXPECT_EQ(o_.popups[0].first, reinterpret_cast<WPARAM>(menu_));
  EXPECT_EQ(HIWORD(o_.popups[0].second), 0);  // not a system menu
  // Call (its id), Sizes (a pop-up: its position), Call, then the closing select.
  ASSERT_EQ(o_.menuSelects.size(), 4u);
  EXPECT_EQ(LOWORD(o_.menuSelects[0]), 100);
  EXPECT_EQ(LOWORD(o_.menuSelects[1]), 2);
  EXPECT_NE(HIWORD(o_.menuSelects[1]) & MF_POPUP, 0);
  EXPECT_EQ(o_.menuSelects[3], MAKEWPARAM(0, 0xFFFF));
  EXPECT_EQ(MenuWindow(), nullptr);  // the menu's window is gone
}

TEST_F(Track, WithoutReturnCmdTheCommandIsPostedAndEscapeChoosesNothing) {
  Keys({VK_END, VK_RETURN});
  EXPECT_TRUE(TrackPopupMenu(menu_, 0, 40, 40, 0, owner_, nullptr));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, owner_, WM_COMMAND, WM_COMMAND, PM_REMOVE));
  EXPECT_EQ(m.wParam, MAKEWPARAM(104, 0));

  o_ = Owner{};
  Keys({VK_DOWN, VK_ESCAPE});
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 40, 40, 0, owner_, nullptr), 0);
  EXPECT_FALSE(PeekMessageA(&m, owner_, WM_COMMAND, WM_COMMAND, PM_REMOVE));
}

TEST_F(Track, APopupOpensWithItsOwnInitAndChoosesFromIt) {
  // Sizes by its mnemonic opens the pop-up on its first item; Down, Enter picks Large.
  o_.script.push_back([] {
    qz::input::Key('Z', true);
    qz::input::Key('Z', false);
  });
  Keys({VK_DOWN, VK_RETURN});
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 40, 40, 0, owner_, nullptr), 202);
  ASSERT_EQ(o_.popups.size(), 2u);
  EXPECT_EQ(o_.popups[1].first, reinterpret_cast<WPARAM>(sizes_));
  EXPECT_EQ(LOWORD(o_.popups[1].second), 2);  // its position in the parent

  // Right opens, Left closes again, Escape leaves.
  o_ = Owner{};
  Keys({VK_DOWN, VK_DOWN, VK_RIGHT, VK_LEFT, VK_ESCAPE});
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 40, 40, 0, owner_, nullptr), 0);
  EXPECT_EQ(std::count(o_.seen.begin(), o_.seen.end(), WM_UNINITMENUPOPUP), 1);
}

TEST_F(Track, ClicksChooseEnabledItemsAndAClickOutsideEnds) {
  Click([this] { return ItemPoint(MenuWindow(), 4, kRows); });
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 40, 40, 0, owner_, nullptr), 104);

  // A greyed item ignores the click; the click outside then ends the menu with nothing.
  o_ = Owner{};
  Click([this] { return ItemPoint(MenuWindow(), 3, kRows); });
  Click([] { return POINT{900, 700}; });
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 40, 40, 0, owner_, nullptr), 0);
  EXPECT_EQ(o_.next, 2u);
}

TEST_F(Track, TheOwnerCanChangeItemsWhenThePopupOpens) {
  o_.onInitPopup = [](HMENU m) { EnableMenuItem(m, 104, MF_BYCOMMAND | MF_GRAYED); };
  Keys({VK_END, VK_RETURN, VK_ESCAPE});
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 40, 40, 0, owner_, nullptr), 0);
}

TEST_F(Track, TheMenuPaintsItsItemsAndTheSelection) {
  qz::display::Picture before, after;
  o_.onIdle = [&] { ASSERT_TRUE(qz::display::CopySurface(MenuWindow(), before)); };
  Keys({VK_DOWN});
  o_.script.push_back([&] {
    ASSERT_TRUE(qz::display::CopySurface(MenuWindow(), after));
    EndMenu();
  });
  TrackPopupMenu(menu_, TPM_RETURNCMD, 40, 40, 0, owner_, nullptr);
  ASSERT_GT(before.width, 40);
  ASSERT_EQ(before.width, after.width);
  // The face is the menu colour; the first row turns to the highlight when selected and holds text of
  // the highlight-text colour.
  const COLORREF face = GetSysColor(COLOR_MENU), highlight = GetSysColor(COLOR_HIGHLIGHT);
  const int rowY = 3 + 3;
  EXPECT_EQ(before.At(before.width - 10, rowY), face);
  EXPECT_EQ(after.At(after.width - 10, rowY), highlight);
  int textPixels = 0, greyText = 0;
  for (int y = 3; y < after.height - 3; ++y)
    for (int x = 3; x < after.width - 3; ++x) {
      textPixels += after.At(x, y) == GetSysColor(COLOR_HIGHLIGHTTEXT);
      greyText += after.At(x, y) == GetSysColor(COLOR_GRAYTEXT);
    }
  EXPECT_GT(textPixels, 20);
  EXPECT_GT(greyText, 20);  // the greyed item's text
}

TEST_F(Track, ANestedTrackIsRefusedAndBadHandlesFail) {
  BOOL nested = TRUE;
  DWORD error = 0;
  o_.onIdle = [&] {
    nested = TrackPopupMenu(menu_, TPM_RETURNCMD, 0, 0, 0, owner_, nullptr);
    error = GetLastError();
  };
  Keys({VK_ESCAPE});
  TrackPopupMenu(menu_, TPM_RETURNCMD, 40, 40, 0, owner_, nullptr);
  EXPECT_FALSE(nested);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_POPUP_ALREADY_ACTIVE));
  EXPECT_FALSE(TrackPopupMenu(nullptr, 0, 0, 0, 0, owner_, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
  EXPECT_FALSE(TrackPopupMenu(menu_, 0, 0, 0, 0, nullptr, nullptr));
}

TEST_F(Track, TheSystemMenuOpensWithAltSpaceAndItsCommandIsASystemCommand) {
  // Alt+Space through the default procedure; the popup is announced as a system menu; Close.
  o_.onInitPopup = [](HMENU) {};
  Keys({VK_END, VK_RETURN});
  PostMessageA(owner_, WM_SYSCHAR, ' ', 1 << 29);
  MSG m;
  while (PeekMessageA(&m, owner_, WM_SYSCHAR, WM_SYSCHAR, PM_REMOVE)) DispatchMessageA(&m);
  ASSERT_EQ(o_.popups.size(), 1u);
  EXPECT_EQ(HIWORD(o_.popups[0].second), TRUE);
  ASSERT_TRUE(PeekMessageA(&m, owner_, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE));
  EXPECT_EQ(m.wParam, SC_CLOSE);
  DispatchMessageA(&m);  // the default procedure closes the window
  EXPECT_FALSE(IsWindow(owner_));
}

}  // namespace
