// CMenu, the framework's menu object, and CCmdUI, which lets a window's message map decide the state
// of menu items as a pop-up opens (ON_UPDATE_COMMAND_UI).
//
// A CMenu owns the menu it is attached to and destroys it with itself, unless detached. FromHandle answers
// the object attached on this thread, else a per-thread temporary that never destroys its menu and is
// deleted when the thread's loop is idle (qz::afx::FreeTemporaryMenus), so a pointer from FromHandle or
// GetSubMenu is good for the message being handled. UI thread only.
//
// When a window of the framework gets WM_INITMENUPOPUP and its map has no entry for it, every command
// item of the pop-up is offered, through a CCmdUI, to the window's ON_UPDATE_COMMAND_UI entries and then
// to the application's; an item no entry claims is left as it is.
#pragma once

#include "framework/cmdtarget.h"
#include "framework/cstring.h"
#include "user/menus.h"

class CWnd;
class CMenu;

class CCmdUI {
 public:
  UINT m_nID = 0;
  UINT m_nIndex = 0;
  CMenu* m_pMenu = nullptr;     // the pop-up holding the item
  CMenu* m_pSubMenu = nullptr;  // not used: pop-up items are not offered
  CWnd* m_pOther = nullptr;
  UINT m_nIndexMax = 0;
  BOOL m_bEnableChanged = FALSE;

  virtual ~CCmdUI() = default;
  virtual void Enable(BOOL bOn = TRUE);
  virtual void SetCheck(int nCheck = 1);
  // A radio mark; off clears the check.
  virtual void SetRadio(BOOL bOn = TRUE);
  // Keeps the item's id, greying and check.
  virtual void SetText(LPCSTR lpszText);
  // Offers this item to `target`'s map; true when an entry took it.
  BOOL DoUpdate(CCmdTarget* pTarget);
};

// The code an update entry is kept under beside the commands' codes.
inline constexpr UINT CN_UPDATE_COMMAND_UI = 0xFFFFFFFFu;

namespace qz::afx {
template <auto F>
LRESULT UpdateCommandUIThunk(CCmdTarget* t, UINT, WPARAM, LPARAM lParam) {
  static_assert(kHasSignature<F, void(CCmdUI*)>, "ON_UPDATE_COMMAND_UI handlers are void Handler(CCmdUI*)");
  (Target<F>(t)->*F)(reinterpret_cast<CCmdUI*>(lParam));
  return 0;
}
// Offers the command items of `popup` to the window's and the application's update entries.
void UpdateMenuPopup(CWnd* window, HMENU popup);
// Deletes the calling thread's temporary menu objects unless a handler of this thread runs; answers
// how many went.
int FreeTemporaryMenus();
}  // namespace qz::afx

#define ON_UPDATE_COMMAND_UI(id, memberFxn) \
  {qz::afx::EntryKind::Command,             \
   WM_COMMAND,                              \
   CN_UPDATE_COMMAND_UI,                    \
   static_cast<UINT>(id),                   \
   static_cast<UINT>(id),                   \
   nullptr,                                 \
   &qz::afx::UpdateCommandUIThunk<&ThisClass::memberFxn>},
#define ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn) \
  {qz::afx::EntryKind::Command,                           \
   WM_COMMAND,                                            \
   CN_UPDATE_COMMAND_UI,                                  \
   static_cast<UINT>(id),                                 \
   static_cast<UINT>(idLast),                             \
   nullptr,                                               \
   &qz::afx::UpdateCommandUIThunk<&ThisClass::memberFxn>},

class CMenu : public CObject {
  DECLARE_DYNCREATE(CMenu)

 public:
  CMenu() = default;
  // Destroys an attached menu.
  ~CMenu() override;
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;

  HMENU m_hMenu = nullptr;
  operator HMENU() const { return m_hMenu; }
  HMENU GetSafeHmenu() const { return m_hMenu; }

  static CMenu* FromHandle(HMENU hMenu);
  static CMenu* FromHandlePermanent(HMENU hMenu);
  // Fails when this object already has a menu or the menu already has an object on this thread.
  BOOL Attach(HMENU hMenu);
  HMENU Detach();

  BOOL CreateMenu() { return Attach(::CreateMenu()); }
  BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
  // From the framework's resource module (AfxGetResourceHandle).
  BOOL LoadMenu(LPCSTR lpszResourceName);
  BOOL LoadMenu(UINT nIDResource) { return LoadMenu(MAKEINTRESOURCEA(nIDResource)); }
  BOOL LoadMenuIndirect(const void* lpMenuTemplate) { return Attach(::LoadMenuIndirectA(lpMenuTemplate)); }
  BOOL DestroyMenu();

  BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr) {
    return ::AppendMenuA(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
  }
  BOOL InsertMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr) {
    return ::InsertMenuA(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
  }
  BOOL ModifyMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr) {
    return ::ModifyMenuA(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
  }
  BOOL RemoveMenu(UINT nPosition, UINT nFlags) { return ::RemoveMenu(m_hMenu, nPosition, nFlags); }
  BOOL DeleteMenu(UINT nPosition, UINT nFlags) { return ::DeleteMenu(m_hMenu, nPosition, nFlags); }
  UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
    return static_cast<UINT>(::EnableMenuItem(m_hMenu, nIDEnableItem, nEnable));
  }
  UINT CheckMenuItem(UINT nIDCheckItem, UINT nCheck) { return ::CheckMenuItem(m_hMenu, nIDCheckItem, nCheck); }
  BOOL CheckMenuRadioItem(UINT nIDFirst, UINT nIDLast, UINT nIDItem, UINT nFlags) {
    return ::CheckMenuRadioItem(m_hMenu, nIDFirst, nIDLast, nIDItem, nFlags);
  }
  UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
  UINT GetMenuItemID(int nPos) const { return ::GetMenuItemID(m_hMenu, nPos); }
  UINT GetMenuState(UINT nID, UINT nFlags) const { return ::GetMenuState(m_hMenu, nID, nFlags); }
  int GetMenuString(UINT nIDItem, LPSTR lpString, int nMaxCount, UINT nFlags) const {
    return ::GetMenuStringA(m_hMenu, nIDItem, lpString, nMaxCount, nFlags);
  }
  int GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const;
  CMenu* GetSubMenu(int nPos) const { return FromHandle(::GetSubMenu(m_hMenu, nPos)); }
  // Virtual, so a menu class of the program can bring its items up to date before it shows.
  virtual BOOL TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect = nullptr);
  BOOL TrackPopupMenuEx(UINT fuFlags, int x, int y, CWnd* pWnd, LPTPMPARAMS lptpm);
};
