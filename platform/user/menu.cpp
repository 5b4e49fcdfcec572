// Menu objects: creation, loading from templates, item operations, menu bars and system menus.
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "base/codepage.h"
#include "resources/menutemplate.h"
#include "resources/resourceapi.h"
#include "user/menu_internal.h"
#include "user/windowevents.h"

namespace qz::user::menu {

// Implements the Win32 menu calls on Menu objects held in the shared HandleTable; the mutex
// returned here guards their item lists and the map from windows to menus. Get resolves handles,
// Find locates an item by index or by a depth-first command search, and the item is then edited in
// place. Loaded templates are built through the same AppendMenuA calls a program would make. The
// mutex is not recursive, so it must be released before DestroyMenu, AppendMenuA or anything else
// that locks; several functions therefore note a handle inside a locked block and act on it
// afterwards.
std::mutex& Lock() {
  static auto* m = new std::mutex;
  return *m;
}

std::shared_ptr<Menu> Get(HMENU h) { return HandleTable::Instance().LookupAs<Menu>(TokenOf(h), ObjectKind::Menu); }

// Returns a copy, so painting and tracking code can walk the items and send messages without
// holding the lock. Later edits to the menu do not show in that copy.
std::vector<Item> Items(HMENU h) {
  std::lock_guard<std::mutex> lock(Lock());
  auto m = Get(h);
  return m ? m->items : std::vector<Item>{};
}

// `window` may be null when only the answer matters, and it is left untouched when the result is
// false, so callers preset it.
bool IsSystemMenu(HMENU h, HWND* window) {
  std::lock_guard<std::mutex> lock(Lock());
  auto m = Get(h);
  if (!m || !m->systemMenuOf) return false;
  if (window) *window = m->systemMenuOf;
  return true;
}

void SplitAtTab(const std::string& text, std::string& label, std::string& accel) {
  // Only the first tab splits: "&Close\tAlt+F4" gives "&Close" and "Alt+F4". Without a tab, find
  // returns npos and substr(0, npos) takes the whole text as the label.
  const size_t tab = text.find('\t');
  label = text.substr(0, tab);
  accel = tab == std::string::npos ? std::string() : text.substr(tab + 1);
}

unsigned char Mnemonic(const std::string& text) {
  // Stopping one short of the end ignores a trailing '&', and "&&" is skipped as a literal
  // ampersand. "Save && E&xit" passes over the pair at 5 and 6, then finds 'x' after the '&' at 9
  // and returns 'X'.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return UpperCp1252(static_cast<unsigned char>(text[i + 1]));
  }
  return 0;
}

namespace {

// Pop-ups nest at most this deep; a menu put inside itself is not followed further.
constexpr int kMaxDepth = 16;
// One line of the bar, as SM_CYMENU gives it.
constexpr int kBarHeight = 19;
// MakeItem masks the caller's flags with these two sets, so bits that only say how to locate an
// item, such as MF_BYPOSITION, are not stored with it.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT;
constexpr UINT kTypeBits = MF_POPUP | MF_SEPARATOR | MF_OWNERDRAW | MF_BITMAP | MF_MENUBARBREAK | MF_MENUBREAK |
                           MF_RIGHTJUSTIFY | MFT_RADIOCHECK;

HMENU NewMenu(bool popup) {
  auto m = std::make_shared<Menu>();
  m->isPopup = popup;
  const uint32_t token = HandleTable::Instance().Insert(m);
  if (!token) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return HandleOf<HMENU>(token);
}

// For calls that report a bad handle through GetLastError; plain Get leaves the last error alone.
std::shared_ptr<Menu> MenuOrError(HMENU h) {
  auto m = Get(h);
  if (!m) SetLastError(ERROR_INVALID_MENU_HANDLE);
  return m;
}

// Under the lock: the menu and index holding the item, by position or by command (depth first).
struct Found {
  // Holding the shared pointer keeps the menu alive, but `index` is good only while the lock is
  // held, since another thread could insert or remove items after that.
  std::shared_ptr<Menu> menu;
  size_t index = 0;
};
// The first match in depth-first order wins, so with duplicate ids an item inside an earlier
// pop-up is found before a later item of this menu. Depths 0 to 16 are searched, which also ends
// the recursion when pop-ups contain each other.
bool FindByCommand(const std::shared_ptr<Menu>& m, UINT id, Found& out, int depth) {
  if (depth > kMaxDepth) return false;
  for (size_t i = 0; i < m->items.size(); ++i) {
    const Item& it = m->items[i];
    if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == id) {
      out = {m, i};
      return true;
    }
    if (it.flags & MF_POPUP) {
      if (auto sub = Get(it.popup); sub && FindByCommand(sub, id, out, depth + 1)) return true;
    }
  }
  // A pop-up is also found by its own handle given as the command.
  for (size_t i = 0; i < m->items.size(); ++i) {
    const Item& it = m->items[i];
    // Reached only when the pass above found nothing, so a command id that happens to equal a
    // pop-up's token takes precedence.
    if ((it.flags & MF_POPUP) && TokenOf(it.popup) == id) {
      out = {m, i};
      return true;
    }
  }
  return false;
}
bool Find(HMENU h, UINT item, UINT flags, Found& out) {
  auto m = Get(h);
  if (!m) return false;
  // MF_BYCOMMAND is zero, so a lookup is by command whenever MF_BYPOSITION is absent.
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return false;
    out = {m, item};
    return true;
  }
  return FindByCommand(m, item, out, 0);
}

// The item a flags/id/text triple describes.
Item MakeItem(UINT flags, UINT_PTR idNewItem, LPCSTR newItem) {
  Item it;
  it.flags = flags & (kStateBits | kTypeBits);
  // `idNewItem` has two meanings: the pop-up's handle with MF_POPUP, otherwise the command id. The
  // unused field keeps its default.
  if (flags & MF_POPUP) {
    it.popup = reinterpret_cast<HMENU>(idNewItem);
  } else {
    it.id = static_cast<UINT>(idNewItem);
  }
  // A separator drops all other type and state bits and has no command. An owner-drawn item keeps
  // the pointer value itself as data without reading it, and only a plain item has its string
  // copied.
  if (flags & MF_SEPARATOR) {
    it.flags = MF_SEPARATOR;
    it.id = 0;
  } else if (flags & MF_OWNERDRAW) {
    it.data = reinterpret_cast<ULONG_PTR>(newItem);
  } else if (!(flags & MF_BITMAP) && newItem) {
    it.text = newItem;
  }
  return it;
}

void DestroyTree(HMENU h, int depth) {
  // The handle is removed before the children are visited. If pop-ups contain each other, the
  // second visit finds nothing to remove and the recursion stops there.
  auto removed = std::static_pointer_cast<Menu>(HandleTable::Instance().Remove(TokenOf(h)));
  if (!removed || depth > kMaxDepth) return;
  std::vector<HMENU> subs;
  {
    // Child handles are collected under the lock and destroyed after it, because each recursive
    // call locks again. Clearing the items also empties the menu for anyone still holding a shared
    // pointer to it.
    std::lock_guard<std::mutex> lock(Lock());
    for (const Item& it : removed->items)
      if (it.flags & MF_POPUP) subs.push_back(it.popup);
    removed->items.clear();
  }
  for (HMENU s : subs) DestroyTree(s, depth + 1);
}

// Builds depth first: a pop-up is complete before it is appended to its parent. When a step fails,
// destroying `h` also destroys the pop-ups already appended to it.
HMENU BuildFromTemplate(const std::vector<res::MenuTemplateItem>& items, bool popup) {
  HMENU h = NewMenu(popup);
  if (!h) return nullptr;
  for (const res::MenuTemplateItem& t : items) {
    BOOL ok;
    const std::string text = Utf16ToCp1252(t.text);
    const UINT state =
        t.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_MENUBARBREAK | MF_MENUBREAK | MF_HELP | MF_OWNERDRAW);
    if (t.flags & res::kMenuFlagPopup) {
      HMENU sub = BuildFromTemplate(t.children, true);
      if (!sub) {
        DestroyMenu(h);
        return nullptr;
      }
      ok = AppendMenuA(h, MF_POPUP | state, reinterpret_cast<UINT_PTR>(sub), text.c_str());
    } else if (t.IsSeparator()) {
      ok = AppendMenuA(h, MF_SEPARATOR, 0, nullptr);
    } else {
      // MF_OWNERDRAW is masked out so that MakeItem copies the text; with the bit set it would
      // keep only the pointer to this loop's local string.
      ok = AppendMenuA(h, MF_STRING | (state & ~MF_OWNERDRAW), t.id, text.c_str());
    }
    if (!ok) {
      DestroyMenu(h);
      return nullptr;
    }
  }
  return h;
}

HMENU LoadFromBytes(std::span<const uint8_t> bytes) {
  auto tree = res::ParseMenuTemplate(bytes);
  if (!tree) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return BuildFromTemplate(*tree, false);
}

// The menus that belong to windows: the menu bar and the system menu's copy, destroyed with the window.
struct WindowMenus {
  HMENU bar = nullptr;
  HMENU system = nullptr;
};
// Access needs Lock(). The map is allocated once and not deleted, so it can still be used while
// static objects are being destroyed at exit.
std::unordered_map<HWND, WindowMenus>& ByWindow() {
  static auto* m = new std::unordered_map<HWND, WindowMenus>;
  return *m;
}

class WindowMenuSink : public WindowSink {
 public:
  void WindowChanged(HWND hwnd, WindowChange change) override {
    if (change != WindowChange::Destroyed) return;
    WindowMenus gone;
    {
      // The entry is copied and erased under the lock, then the menus are destroyed outside it,
      // because DestroyMenu takes the same lock and walks this map.
      std::lock_guard<std::mutex> lock(Lock());
      auto it = ByWindow().find(hwnd);
      if (it == ByWindow().end()) return;
      gone = it->second;
      ByWindow().erase(it);
    }
    if (gone.bar) DestroyMenu(gone.bar);
    if (gone.system) DestroyMenu(gone.system);
  }
};

void WatchWindows() {
  // The static initialiser registers the sink once, however often this is called. Callers run it
  // before adding a map entry, so a window's destruction finds its entry.
  static WindowMenuSink* sink = [] {
    auto* s = new WindowMenuSink;
    AddWindowSink(s);
    return s;
  }();
  (void)sink;
}

}  // namespace

// Takes no lock itself. A stale bar handle and a bar without items both count as no bar.
int BarHeightLocked(HWND hwnd) {
  auto it = ByWindow().find(hwnd);
  if (it == ByWindow().end()) return 0;
  auto bar = Get(it->second.bar);
  return bar && !bar->items.empty() ? kBarHeight : 0;
}

// Call without Lock() held, since every AppendMenuA takes it. The SC_ ids matter: Track posts a
// choice from a menu marked with systemMenuOf as WM_SYSCOMMAND.
HMENU MakeSystemMenu(HWND window) {
  HMENU h = NewMenu(true);
  if (!h) return nullptr;
  if (auto m = Get(h)) m->systemMenuOf = window;
  AppendMenuA(h, MF_STRING, SC_RESTORE, "&Restore");
  AppendMenuA(h, MF_STRING, SC_MOVE, "&Move");
  AppendMenuA(h, MF_STRING, SC_SIZE, "&Size");
  AppendMenuA(h, MF_STRING, SC_MINIMIZE, "Mi&nimize");
  AppendMenuA(h, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
  AppendMenuA(h, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(h, MF_STRING | MF_DEFAULT, SC_CLOSE, "&Close\tAlt+F4");
  return h;
}

}  // namespace qz::user::menu

using namespace qz;
using namespace qz::user::menu;

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU menu) {
  if (!Get(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  {
    // A window whose menu this was no longer has one.
    std::lock_guard<std::mutex> lock(Lock());
    // Every window is checked because the same menu may have been set on several of them.
    for (auto& [hwnd, wm] : ByWindow()) {
      if (wm.bar == menu) wm.bar = nullptr;
      if (wm.system == menu) wm.system = nullptr;
    }
  }
  DestroyTree(menu, 0);
  return TRUE;
}

BOOL IsMenu(HMENU menu) { return Get(menu) != nullptr; }

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
  HRSRC r = FindResourceA(instance, name, RT_MENU);
  if (!r) return nullptr;
  HGLOBAL g = LoadResource(instance, r);
  const auto* p = static_cast<const uint8_t*>(g ? LockResource(g) : nullptr);
  if (!p) return nullptr;
  return LoadFromBytes({p, SizeofResource(instance, r)});
}

HMENU LoadMenuIndirectA(const void* menuTemplate) {
  if (!menuTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Given only by address: the reader stops at the template's own end marks, within this bound.
  constexpr size_t kBound = 64 * 1024;
  return LoadFromBytes({static_cast<const uint8_t*>(menuTemplate), kBound});
}

// Null covers a bad menu, a position out of range, a plain item and a pop-up that has since been
// destroyed.
HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(Lock());
  auto m = Get(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
  const Item& it = m->items[static_cast<size_t>(position)];
  return (it.flags & MF_POPUP) && Get(it.popup) ? it.popup : nullptr;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> lock(Lock());
  auto m = MenuOrError(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> lock(Lock());
  auto m = Get(menu);
  // -1 stands both for a position that does not exist and for an item that opens a pop-up, so
  // callers cannot tell the two apart.
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  const Item& it = m->items[static_cast<size_t>(position)];
  return (it.flags & MF_POPUP) ? static_cast<UINT>(-1) : it.id;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int maxCount, UINT flags) {
  std::lock_guard<std::mutex> lock(Lock());
  Found f;
  if (!Find(menu, item, flags, f)) {
    if (buffer && maxCount > 0) buffer[0] = '\0';
    return 0;
  }
  const std::string& text = f.menu->items[f.index].text;
  // Without a buffer the full length is returned. Otherwise one byte is kept for the terminator:
  // "&Open" with maxCount 5 copies "&Ope" and returns 4.
  if (!buffer) return static_cast<int>(text.size());
  if (maxCount <= 0) return 0;
  const size_t n = std::min(text.size(), static_cast<size_t>(maxCount - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lock(Lock());
  Found f;
  if (!Find(menu, item, flags, f)) return 0xFFFFFFFFu;
  const Item& it = f.menu->items[f.index];
  if (it.flags & MF_POPUP) {
    auto sub = Get(it.popup);
    // For a pop-up the item count goes in bits 8 and up, capped at 255, and only the low eight
    // flag bits are kept. A plain pop-up (MF_POPUP, 0x10) with three items gives 0x310.
    const UINT count = sub ? static_cast<UINT>(std::min<size_t>(sub->items.size(), 0xFF)) : 0;
    return (count << 8) | (it.flags & 0xFF);
  }
  return it.flags;
}

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCSTR newItem) {
  if ((flags & MF_POPUP) && !Get(reinterpret_cast<HMENU>(idNewItem))) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(Lock());
  auto m = MenuOrError(menu);
  if (!m) return FALSE;
  Item it = MakeItem(flags, idNewItem, newItem);
  // Refuses a menu placed directly in itself. Longer loops through other pop-ups are bounded by
  // kMaxDepth in the searches.
  if (it.popup == menu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((flags & MF_BYPOSITION) || position == static_cast<UINT>(-1)) {
    // The position is clamped to the item count, so the UINT value of -1 used by AppendMenuA lands
    // at the end.
    const size_t at = std::min<size_t>(position, m->items.size());
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(it));
    return TRUE;
  }
  Found f;
  if (!FindByCommand(m, position, f, 0)) {
    SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  // The insertion goes into the menu where the command was found, which may be a nested pop-up
  // rather than `menu`.
  f.menu->items.insert(f.menu->items.begin() + static_cast<std::ptrdiff_t>(f.index), std::move(it));
  return TRUE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idNewItem, LPCSTR newItem) {
  return InsertMenuA(menu, static_cast<UINT>(-1), (flags & ~MF_BYCOMMAND) | MF_BYPOSITION, idNewItem, newItem);
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idNewItem, LPCSTR newItem) {
  if ((flags & MF_POPUP) && !Get(reinterpret_cast<HMENU>(idNewItem))) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  HMENU replacedPopup = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (!MenuOrError(menu)) return FALSE;
    Found f;
    // `flags` serves twice: here its MF_BYPOSITION bit says how to find the old item, and in
    // MakeItem the rest describes the new one.
    if (!Find(menu, position, flags, f)) {
      SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
      return FALSE;
    }
    Item& it = f.menu->items[f.index];
    Item next = MakeItem(flags, idNewItem, newItem);
    if (next.popup == menu) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // A pop-up replaced by something else is destroyed, as the item that owned it goes.
    if ((it.flags & MF_POPUP) && it.popup != next.popup) replacedPopup = it.popup;
    it = std::move(next);
  }
  if (replacedPopup) DestroyMenu(replacedPopup);
  return TRUE;
}

static BOOL TakeOut(HMENU menu, UINT position, UINT flags, bool destroy) {
  HMENU popup = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (!MenuOrError(menu)) return FALSE;
    Found f;
    if (!Find(menu, position, flags, f)) {
      SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
      return FALSE;
    }
    const Item& it = f.menu->items[f.index];
    if (it.flags & MF_POPUP) popup = it.popup;
    f.menu->items.erase(f.menu->items.begin() + static_cast<std::ptrdiff_t>(f.index));
  }
  // Runs after the lock is released. The IsMenu test skips a pop-up that was already destroyed,
  // which would otherwise set the last error on a successful call.
  if (destroy && popup && IsMenu(popup)) DestroyMenu(popup);
  return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return TakeOut(menu, position, flags, false); }
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return TakeOut(menu, position, flags, true); }

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard<std::mutex> lock(Lock());
  Found f;
  if (!Find(menu, item, enable, f)) return -1;
  Item& it = f.menu->items[f.index];
  const UINT old = it.flags & (MF_GRAYED | MF_DISABLED);
  // Both bits are replaced together, so passing neither enables the item. The return value is the
  // previous pair, and -1 means no such item.
  it.flags = (it.flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return static_cast<BOOL>(old);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard<std::mutex> lock(Lock());
  Found f;
  if (!Find(menu, item, check, f)) return static_cast<DWORD>(-1);
  Item& it = f.menu->items[f.index];
  const UINT old = it.flags & MF_CHECKED;
  it.flags = (it.flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
  std::lock_guard<std::mutex> lock(Lock());
  if (!MenuOrError(menu)) return FALSE;
  if (flags & MF_BYPOSITION) {
    auto m = Get(menu);
    // Requires first <= check <= last < item count, so the loop below stays inside the list.
    // Unchecked items lose MF_CHECKED but keep MFT_RADIOCHECK.
    if (first > last || last >= m->items.size() || check < first || check > last) return FALSE;
    for (UINT i = first; i <= last; ++i) {
      Item& it = m->items[i];
      if (it.flags & (MF_POPUP | MF_SEPARATOR)) continue;
      if (i == check)
        it.flags |= MF_CHECKED | MFT_RADIOCHECK;
      else
        it.flags &= ~MF_CHECKED;
    }
    return TRUE;
  }
  // By command: the items of the range are those of the menu that holds `check`.
  Found target;
  if (!Find(menu, check, MF_BYCOMMAND, target) || check < first || check > last) return FALSE;
  for (Item& it : target.menu->items) {
    if (it.flags & (MF_POPUP | MF_SEPARATOR) || it.id < first || it.id > last) continue;
    if (it.id == check)
      it.flags |= MF_CHECKED | MFT_RADIOCHECK;
    else
      it.flags &= ~MF_CHECKED;
  }
  return TRUE;
}

BOOL HiliteMenuItem(HWND, HMENU menu, UINT item, UINT hilite) {
  std::lock_guard<std::mutex> lock(Lock());
  Found f;
  if (!Find(menu, item, hilite, f)) return FALSE;
  Item& it = f.menu->items[f.index];
  it.flags = (it.flags & ~MF_HILITE) | (hilite & MF_HILITE);
  return TRUE;
}

DWORD GetMenuContextHelpId(HMENU menu) {
  std::lock_guard<std::mutex> lock(Lock());
  auto m = Get(menu);
  return m ? m->helpId : 0;
}

BOOL SetMenuContextHelpId(HMENU menu, DWORD id) {
  std::lock_guard<std::mutex> lock(Lock());
  auto m = MenuOrError(menu);
  if (!m) return FALSE;
  m->helpId = id;
  return TRUE;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null menu is accepted and takes the bar away. The previous bar is not destroyed, so it stays
  // the caller's to reuse or destroy.
  if (menu && !IsMenu(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  WatchWindows();
  {
    // The lock ends with this block because the calls that follow run window procedures, which may
    // call menu functions themselves.
    std::lock_guard<std::mutex> lock(Lock());
    ByWindow()[hwnd].bar = menu;
  }
  // The client area moves below the bar (or back): the window is told its new client size.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  GetClientRect(hwnd, &client);
  SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELONG(client.right, client.bottom));
  InvalidateRect(hwnd, nullptr, TRUE);
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  std::lock_guard<std::mutex> lock(Lock());
  auto it = ByWindow().find(hwnd);
  return it != ByWindow().end() && Get(it->second.bar) ? it->second.bar : nullptr;
}

BOOL DrawMenuBar(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  qz::user::PaintMenuBar(hwnd);
  return TRUE;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  WatchWindows();
  HMENU old = nullptr;
  {
    std::lock_guard<std::mutex> lock(Lock());
    WindowMenus& wm = ByWindow()[hwnd];
    // The same copy is handed out while its handle is live, so a program's changes to the system
    // menu persist until it asks to revert.
    if (!revert && Get(wm.system)) return wm.system;
    old = std::exchange(wm.system, nullptr);
  }
  // DestroyTree is enough here, as the map entry was already cleared by the exchange. After a
  // revert the next plain call builds a fresh standard menu.
  if (old && IsMenu(old)) DestroyTree(old, 0);
  if (revert) return nullptr;
  HMENU made = MakeSystemMenu(hwnd);
  std::lock_guard<std::mutex> lock(Lock());
  ByWindow()[hwnd].system = made;
  return made;
}
