// Menus as objects: items by position and by command, pop-ups, states, templates, menu bars and
// system menus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "user/menus.h"

namespace {

// Reads an item's caption into a std::string so a test can compare it with ==. The 64-byte buffer
// bounds the result at 63 characters, so a longer caption in a new test would come back cut short.
std::string Text(HMENU m, UINT item, UINT flags) {
  char buf[64];
  GetMenuStringA(m, item, buf, sizeof buf, flags);
  return buf;
}

TEST(MenuConstants, HaveTheirWin32Values) {
  const long long values[][2] = {
      {WM_INITMENU, 0x116},     {WM_INITMENUPOPUP, 0x117},
      {WM_MENUSELECT, 0x11F},   {WM_ENTERMENULOOP, 0x211},
      {WM_EXITMENULOOP, 0x212}, {WM_CONTEXTMENU, 0x7B},
      {WM_GETICON, 0x7F},       {MF_BYPOSITION, 0x400},
      {MF_SEPARATOR, 0x800},    {MF_GRAYED, 1},
      {MF_DISABLED, 2},         {MF_CHECKED, 8},
      {MF_POPUP, 0x10},         {MF_OWNERDRAW, 0x100},
      {TPM_RETURNCMD, 0x100},   {TPM_NONOTIFY, 0x80},
      {TPM_RIGHTBUTTON, 2},     {TPM_CENTERALIGN, 4},
      {SC_SIZE, 0xF000},        {SC_MOVE, 0xF010},
      {SC_MINIMIZE, 0xF020},    {SC_MAXIMIZE, 0xF030},
      {SC_CLOSE, 0xF060},       {SC_KEYMENU, 0xF100},
      {SC_MOUSEMENU, 0xF090},   {SC_RESTORE, 0xF120},
      {HELP_CONTEXT, 1},        {HELP_QUIT, 2},
      {HELP_CONTEXTPOPUP, 8},   {HELP_FINDER, 0xB},
      {IMAGE_ICON, 1},          {LR_SHARED, 0x8000},
      {DI_NORMAL, 3},           {ERROR_MENU_ITEM_NOT_FOUND, 1456},
  };
  // The pairs carry no names, so the index in the failure message is what leads back to the
  // constant.
  for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(values[i][0], values[i][1]) << "entry " << i;
  // The IDC_ names are ordinals dressed as string pointers, so they are cast back to integers and
  // kept out of the table above.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(IDC_ARROW), 32512u);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(IDC_WAIT), 32514u);
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(IDC_HAND), 32649u);
}

// A popup with a nested pop-up: "Call" 100, separator, "Sizes" (Small 201, Large 202), "Exit" 103.
struct Fixture {
  // Both handles are made by member initializers, which run before the constructor body, so the
  // items can be appended at once.
  HMENU menu = CreatePopupMenu();
  HMENU sizes = CreatePopupMenu();
  Fixture() {
    AppendMenuA(sizes, MF_STRING, 201, "&Small");
    AppendMenuA(sizes, MF_STRING | MF_CHECKED, 202, "&Large");
    AppendMenuA(menu, MF_STRING, 100, "&Call\tCtrl+C");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    // With MF_POPUP the id argument carries a menu handle. From here on sizes belongs to menu.
    AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sizes), "Si&zes");
    AppendMenuA(menu, MF_STRING | MF_GRAYED, 103, "E&xit");
  }
  // Destroying the outer menu also destroys sizes while it is attached, so sizes gets no
  // DestroyMenu of its own. A test that removes the pop-up has to put it back or delete it.
  ~Fixture() { DestroyMenu(menu); }
};

TEST(MenuItems, AreFoundByPositionAndByCommandInsidePopups) {
  Fixture f;
  // The separator counts as an item, while the two items inside the pop-up do not.
  EXPECT_EQ(GetMenuItemCount(f.menu), 4);
  EXPECT_EQ(GetMenuItemID(f.menu, 0), 100u);
  EXPECT_EQ(GetMenuItemID(f.menu, 1), 0u);  // a separator
  // A pop-up has no command id and answers -1, just as a position past the end does on the next
  // line. GetSubMenu is what tells the two apart.
  EXPECT_EQ(GetMenuItemID(f.menu, 2), static_cast<UINT>(-1));
  EXPECT_EQ(GetMenuItemID(f.menu, 9), static_cast<UINT>(-1));
  EXPECT_EQ(GetSubMenu(f.menu, 2), f.sizes);
  EXPECT_EQ(GetSubMenu(f.menu, 0), nullptr);
  EXPECT_EQ(Text(f.menu, 0, MF_BYPOSITION), "&Call\tCtrl+C");
  EXPECT_EQ(Text(f.menu, 202, MF_BYCOMMAND), "&Large");  // inside the pop-up
  // A null buffer of size 0 asks for the length alone: 5 for "&Call", 1 for the tab and 6 for
  // "Ctrl+C" make 12.
  EXPECT_EQ(GetMenuStringA(f.menu, 100, nullptr, 0, MF_BYCOMMAND), 12);
  char small[4];
  // Four bytes hold three characters and the terminator, and the return value counts only the
  // characters copied.
  EXPECT_EQ(GetMenuStringA(f.menu, 100, small, sizeof small, MF_BYCOMMAND), 3);
  EXPECT_STREQ(small, "&Ca");

  EXPECT_EQ(GetMenuState(f.menu, 103, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_EQ(GetMenuState(f.menu, 202, MF_BYCOMMAND), MF_CHECKED);
  EXPECT_EQ(GetMenuState(f.menu, 1, MF_BYPOSITION), MF_SEPARATOR);
  // For a pop-up the item count sits in the high byte above the flags: 2 << 8 with 0x10 gives
  // 0x210.
  EXPECT_EQ(GetMenuState(f.menu, 2, MF_BYPOSITION), (2u << 8) | MF_POPUP);  // two items in the pop-up
  EXPECT_EQ(GetMenuState(f.menu, 999, MF_BYCOMMAND), 0xFFFFFFFFu);
}

TEST(MenuItems, InsertModifyRemoveAndDeleteKeepOrderAndOwnership) {
  Fixture f;
  // Before command 103, and at position 0; a position past the end appends.
  ASSERT_TRUE(InsertMenuA(f.menu, 103, MF_BYCOMMAND | MF_STRING, 102, "Answer"));
  ASSERT_TRUE(InsertMenuA(f.menu, 0, MF_BYPOSITION | MF_STRING, 99, "First"));
  ASSERT_TRUE(InsertMenuA(f.menu, 50, MF_BYPOSITION | MF_STRING, 104, "Last"));
  // The fixture starts as 100, separator, pop-up, 103. Inserting 102 before 103, 99 at the front
  // and 104 at the end gives this order, with 0 for the separator and -1 for the pop-up.
  const UINT ids[] = {99, 100, 0, static_cast<UINT>(-1), 102, 103, 104};
  ASSERT_EQ(GetMenuItemCount(f.menu), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(GetMenuItemID(f.menu, i), ids[i]) << i;
  // An unknown command is an error, unlike a position past the end, which appends.
  EXPECT_FALSE(InsertMenuA(f.menu, 555, MF_BYCOMMAND, 1, "x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MENU_ITEM_NOT_FOUND));

  // ModifyMenuA replaces id, caption and state together but keeps the place, so position 4 now
  // answers 105 and command 102 no longer exists.
  ASSERT_TRUE(ModifyMenuA(f.menu, 102, MF_BYCOMMAND | MF_STRING | MF_GRAYED, 105, "Decline"));
  EXPECT_EQ(GetMenuItemID(f.menu, 4), 105u);
  EXPECT_EQ(Text(f.menu, 105, MF_BYCOMMAND), "Decline");
  EXPECT_EQ(GetMenuState(f.menu, 105, MF_BYCOMMAND), MF_GRAYED);

  // Removing a pop-up leaves its menu alive; deleting destroys it.
  ASSERT_TRUE(RemoveMenu(f.menu, 3, MF_BYPOSITION));
  EXPECT_TRUE(IsMenu(f.sizes));
  // Between the removal and this insert no menu owns sizes. Attaching it again hands the ownership
  // back, so the delete that follows has a pop-up to destroy.
  ASSERT_TRUE(InsertMenuA(f.menu, 3, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(f.sizes), "Sizes"));
  ASSERT_TRUE(DeleteMenu(f.menu, 3, MF_BYPOSITION));
  EXPECT_FALSE(IsMenu(f.sizes));
  // Command 202 was inside the destroyed pop-up, so the search by command no longer reaches it.
  EXPECT_FALSE(DeleteMenu(f.menu, 202, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(f.menu), 6);

  // A menu is not put inside itself, and a pop-up must be a live menu.
  EXPECT_FALSE(AppendMenuA(f.menu, MF_POPUP, reinterpret_cast<UINT_PTR>(f.menu), "Self"));
  EXPECT_FALSE(AppendMenuA(f.menu, MF_POPUP, reinterpret_cast<UINT_PTR>(f.sizes), "Gone"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
}

TEST(MenuItems, EnableAndCheckAnswerThePreviousStateAndRadioChecksOneOfARange) {
  Fixture f;
  // The return value is the state before the call. MF_ENABLED is 0, so a return of 0 means "was
  // enabled" and only -1 reports a missing item.
  EXPECT_EQ(EnableMenuItem(f.menu, 103, MF_BYCOMMAND | MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
  EXPECT_EQ(EnableMenuItem(f.menu, 103, MF_BYCOMMAND | MF_GRAYED), static_cast<BOOL>(MF_ENABLED));
  // Position 0 is command 100, which the next line reads back. Disabled (2) and grayed (1) are
  // separate bits, and the state keeps the one that was set.
  EXPECT_EQ(EnableMenuItem(f.menu, 0, MF_BYPOSITION | MF_DISABLED), static_cast<BOOL>(MF_ENABLED));
  EXPECT_EQ(GetMenuState(f.menu, 100, MF_BYCOMMAND), MF_DISABLED);
  EXPECT_EQ(EnableMenuItem(f.menu, 777, MF_BYCOMMAND), -1);

  // Relies on the fixture creating 202 already checked.
  EXPECT_EQ(CheckMenuItem(f.menu, 202, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(f.menu, 202, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(CheckMenuItem(f.menu, 777, MF_BYCOMMAND), static_cast<DWORD>(-1));

  // By command, reaching into the pop-up; the other item of the range is cleared.
  ASSERT_TRUE(CheckMenuRadioItem(f.menu, 201, 202, 201, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuState(f.sizes, 201, MF_BYCOMMAND), MF_CHECKED | MFT_RADIOCHECK);
  EXPECT_EQ(GetMenuState(f.sizes, 202, MF_BYCOMMAND) & MF_CHECKED, 0u);
  // Here the range and the chosen item are positions: of items 0 to 1, position 1 is command 202,
  // so the mark moves there from 201.
  ASSERT_TRUE(CheckMenuRadioItem(f.sizes, 0, 1, 1, MF_BYPOSITION));
  EXPECT_EQ(GetMenuState(f.sizes, 201, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_NE(GetMenuState(f.sizes, 202, MF_BYCOMMAND) & MF_CHECKED, 0u);
  // Position 5 lies outside the range 0 to 1, so there is nothing to check and the call fails.
  EXPECT_FALSE(CheckMenuRadioItem(f.sizes, 0, 1, 5, MF_BYPOSITION));
}

// Ownership runs from bar to sub to subsub, so the one DestroyMenu has to reach two levels down.
TEST(MenuObjects, DestroyingAMenuDestroysItsPopupsAndLeavesStaleHandles) {
  HMENU bar = CreateMenu();
  HMENU sub = CreatePopupMenu();
  HMENU subsub = CreatePopupMenu();
  AppendMenuA(subsub, MF_STRING, 1, "a");
  AppendMenuA(sub, MF_POPUP, reinterpret_cast<UINT_PTR>(subsub), "deeper");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "top");
  ASSERT_TRUE(DestroyMenu(bar));
  EXPECT_FALSE(IsMenu(bar));
  EXPECT_FALSE(IsMenu(sub));
  EXPECT_FALSE(IsMenu(subsub));
  // A dead handle answers -1, which keeps it distinct from a live menu with no items.
  EXPECT_EQ(GetMenuItemCount(sub), -1);
  EXPECT_FALSE(DestroyMenu(sub));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
}

// A menu template, written field by field: header (version 0, size 0), then items.
struct TemplateWriter {
  std::vector<BYTE> b{0, 0, 0, 0};
  // Words are stored low byte first: 32856 is 0x8058 and is written as 0x58, 0x80.
  void Word(WORD v) {
    b.push_back(static_cast<BYTE>(v));
    b.push_back(static_cast<BYTE>(v >> 8));
  }
  // Widens each byte to a 16-bit character. The unsigned cast turns 0xC4 into 0x00C4, where a
  // signed char would extend to 0xFFC4. An empty string is a single zero word.
  void Text(const char* s) {
    for (; *s; ++s) Word(static_cast<unsigned char>(*s));
    Word(0);
  }
  // A pop-up entry has no id word. The entries written after it are its children, up to and
  // including the first one flagged 0x80.
  void Popup(WORD flags, const char* text) {
    Word(flags | 0x10);
    Text(text);
  }
  void Item(WORD flags, WORD id, const char* text) {
    Word(flags);
    Word(id);
    Text(text);
  }
};

TEST(MenuTemplates, LoadIntoMenusWithTheirFlagsAndRefuseMalformedOnes) {
  // "&Call" { "&Dial" 32856, separator, "&Hang up" 32869 grayed } "&Help" { "&About" 32866 checked, end }
  TemplateWriter w;
  w.Popup(0, "&Call");
  w.Item(0, 32856, "&Dial");
  // An item with zero flags, zero id and empty text loads as a separator.
  w.Item(0, 0, "");
  // The 0x80 flag marks the last entry of its level. Here it closes "&Call", so the next entry
  // belongs to the bar again; on "&Help" it ends the bar itself. It does not show up in the loaded
  // item's state.
  w.Item(0x80 | 0x01, 32869, "&Hang up");
  w.Popup(0x80, "&Help");
  w.Item(0x80 | 0x08, 32866, "\xC4&bout");  // A with diaeresis, code page 1252
  HMENU menu = LoadMenuIndirectA(w.b.data());
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  HMENU call = GetSubMenu(menu, 0);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(GetMenuItemCount(call), 3);
  EXPECT_EQ(GetMenuItemID(call, 0), 32856u);
  EXPECT_EQ(GetMenuState(call, 1, MF_BYPOSITION), MF_SEPARATOR);
  EXPECT_EQ(GetMenuState(menu, 32869, MF_BYCOMMAND), MF_GRAYED);
  EXPECT_EQ(GetMenuState(menu, 32866, MF_BYCOMMAND), MF_CHECKED);
  EXPECT_EQ(Text(menu, 32866, MF_BYCOMMAND), "\xC4&bout");
  EXPECT_EQ(Text(menu, 1, MF_BYPOSITION), "&Help");
  DestroyMenu(menu);

  // Not version 0, and a pop-up with no items.
  std::vector<BYTE> bad = w.b;
  bad[0] = 1;
  SetLastError(0);
  EXPECT_EQ(LoadMenuIndirectA(bad.data()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // A template given by address alone is read at most 64 KiB far: a pop-up whose items never end is
  // refused at that bound.
  TemplateWriter endless;
  endless.Popup(0x80, "Endless");
  // The header and the pop-up entry take 22 bytes, and the zeros after them read as 10,919
  // six-byte separators, none flagged as last. The buffer spans the full 64 KiB so that the reader
  // stays inside it up to its bound.
  endless.b.resize(64 * 1024, 0);
  EXPECT_EQ(LoadMenuIndirectA(endless.b.data()), nullptr);
}

TEST(MenuTemplates, ResourceThatIsMissingGivesNoMenu) {
  SetLastError(0);
  EXPECT_EQ(LoadMenuA(nullptr, MAKEINTRESOURCEA(4242)), nullptr);
  EXPECT_NE(GetLastError(), 0u);
}

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
HWND MakeWindow(DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr) {
  // A function-local static registers the class once, however many windows are made, since
  // registering the same name again would fail.
  static const ATOM atom = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "MenuObjectsTestWindow";
    return RegisterClassA(&wc);
  }();
  (void)atom;
  return CreateWindowExA(0, "MenuObjectsTestWindow", "w", style, 10, 10, 200, 100, parent, nullptr, nullptr, nullptr);
}

TEST(WindowMenus, MenuBarIsTheWindowsAndGoesWithIt) {
  HWND w = MakeWindow();
  HMENU bar = CreateMenu();
  EXPECT_EQ(GetMenu(w), nullptr);
  ASSERT_TRUE(SetMenu(w, bar));
  EXPECT_EQ(GetMenu(w), bar);
  EXPECT_TRUE(DrawMenuBar(w));
  HWND child = MakeWindow(WS_CHILD, w);
  // A child window has an id where other windows have a menu, so it cannot take a menu bar.
  EXPECT_FALSE(SetMenu(child, CreateMenu()));
  // Destroying the window takes the child and the attached bar along, so the test never calls
  // DestroyMenu on bar.
  DestroyWindow(w);
  EXPECT_FALSE(IsMenu(bar));
}

TEST(WindowMenus, SystemMenuIsACopyPerWindowThatRevertsAndGoesWithTheWindow) {
  HWND a = MakeWindow(), b = MakeWindow();
  HMENU sa = GetSystemMenu(a, FALSE);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(GetSystemMenu(a, FALSE), sa);
  EXPECT_NE(GetSystemMenu(b, FALSE), sa);
  // The 0 stands for the separator before Close.
  const UINT ids[] = {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE};
  ASSERT_EQ(GetMenuItemCount(sa), 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(GetMenuItemID(sa, i), ids[i]) << i;

  // A change stays in this window's copy until it reverts.
  EnableMenuItem(sa, SC_SIZE, MF_BYCOMMAND | MF_GRAYED);
  EXPECT_EQ(GetMenuState(GetSystemMenu(b, FALSE), SC_SIZE, MF_BYCOMMAND), MF_ENABLED);
  // Passing TRUE discards the window's copy and returns null. The old handle is dead from then on,
  // and the next call with FALSE makes a new copy with the default states.
  EXPECT_EQ(GetSystemMenu(a, TRUE), nullptr);
  EXPECT_FALSE(IsMenu(sa));
  HMENU fresh = GetSystemMenu(a, FALSE);
  EXPECT_EQ(GetMenuState(fresh, SC_SIZE, MF_BYCOMMAND), MF_ENABLED);
  DestroyWindow(a);
  EXPECT_FALSE(IsMenu(fresh));
  DestroyWindow(b);
}

}  // namespace
