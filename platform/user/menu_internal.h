// What the menu objects, the tracking loop and the default window procedure share.
//
// Menus live behind one leaf lock (no window function, no window procedure and no other lock is taken
// under it). Items name pop-ups by handle, so a destroyed pop-up leaves a stale handle that resolves to
// nothing rather than a dangling pointer.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/handles.h"
#include "user/menus.h"

namespace qz::user::menu {

struct Item {
  UINT flags = 0;  // MF_ type and state bits as stored (MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_CHECKED...)
  UINT id = 0;
  HMENU popup = nullptr;
  std::string text;
  ULONG_PTR data = 0;  // an owner-drawn item's data
};

struct Menu : HandleObject {
  ObjectKind Kind() const override { return ObjectKind::Menu; }
  bool isPopup = false;
  HWND systemMenuOf = nullptr;  // the window whose system menu this is
  DWORD helpId = 0;
  std::vector<Item> items;
};

std::mutex& Lock();
// Under Lock(): the live menu a handle names, or null.
std::shared_ptr<Menu> Get(HMENU h);

// A copy of an item for use outside the lock.
struct ItemView {
  Item item;
  int position = -1;
};
// The items of a menu (empty for a bad handle).
std::vector<Item> Items(HMENU h);
bool IsSystemMenu(HMENU h, HWND* window);

// The system menu's standard items.
HMENU MakeSystemMenu(HWND window);

// A pop-up of a menu bar: its position on the bar, whether its first item is selected at once, and
// where the loop asks to go next (-1 or +1 along the bar, or another item's offset; 0 to stop).
struct BarContext {
  HMENU bar = nullptr;
  int position = 0;
  bool selectFirst = false;
  int move = 0;
};

// The modal loop behind TrackPopupMenuEx; `systemOf` names the window whose system menu it is (its
// command then goes as WM_SYSCOMMAND).
BOOL Track(HMENU menu, UINT flags, int x, int y, HWND owner, HWND systemOf, BarContext* bar = nullptr);
// Under Lock(): the height of the window's menu bar, 0 without one.
int BarHeightLocked(HWND hwnd);
// The bar's item under a screen point, -1 when none.
int BarItemAt(HWND hwnd, POINT screen);
// Opening the bar with the pointer (SC_MOUSEMENU) and the keyboard (SC_KEYMENU: 0 for the first item,
// else an item's mnemonic).
void MouseMenu(HWND hwnd, POINT screen);
void KeyMenu(HWND hwnd, unsigned char key);
// Whether this thread is in the loop now.
bool Tracking();

// Text of a menu item shown: the part before a tab, the part after it (an accelerator's name).
void SplitAtTab(const std::string& text, std::string& label, std::string& accel);
// The mnemonic letter of a text (after a single '&'), folded to upper case; 0 when none.
unsigned char Mnemonic(const std::string& text);

}  // namespace qz::user::menu
