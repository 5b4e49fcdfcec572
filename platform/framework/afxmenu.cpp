// The framework's menu objects, their per-thread handle maps, and the update of menu items through
// the message maps.
#include "framework/afxmenu.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/afxstate.h"
#include "framework/winapp.h"
#include "framework/wnd.h"

namespace qz::afx {
namespace {

// One thread's handle maps. `objects` points at attached CMenus without owning them, while
// `temporaries` owns the wrappers made by FromHandle. A handle can be in both if it is attached
// after its wrapper was made; FromHandle then answers the attached object.
struct MenuMaps {
  std::unordered_map<HMENU, CMenu*> objects;
  std::unordered_map<HMENU, std::unique_ptr<CMenu>> temporaries;

  int FreeTemporaries() {
    // The map is emptied before the wrappers die. With m_hMenu nulled, ~CMenu's DestroyMenu
    // returns at once and the real menu lives on.
    auto gone = std::move(temporaries);
    temporaries.clear();
    for (auto& [h, m] : gone) m->m_hMenu = nullptr;  // a temporary never destroys its menu
    return static_cast<int>(gone.size());
  }
  ~MenuMaps() { FreeTemporaries(); }
};

MenuMaps& Maps() {
  static thread_local MenuMaps maps;
  return maps;
}

}  // namespace

int FreeTemporaryMenus() {
  // A running handler may still hold a pointer from FromHandle, so nothing is freed until the
  // depth is back to zero.
  if (State().handlerDepth > 0) return 0;
  return Maps().FreeTemporaries();
}

// One CCmdUI serves the whole pop-up, its index and id rewritten for each command item. The
// application is asked only when the window's map has no entry for the id.
void UpdateMenuPopup(CWnd* window, HMENU popup) {
  CMenu* menu = CMenu::FromHandle(popup);
  if (!menu || !window) return;
  const int count = ::GetMenuItemCount(popup);
  CCmdUI ui;
  ui.m_pMenu = menu;
  // A failed count is -1, which as a UINT would be a huge bound; 0 makes the loop do nothing.
  ui.m_nIndexMax = count > 0 ? static_cast<UINT>(count) : 0;
  for (UINT i = 0; i < ui.m_nIndexMax; ++i) {
    const UINT id = ::GetMenuItemID(popup, static_cast<int>(i));
    if (id == 0 || id == static_cast<UINT>(-1)) continue;  // separators and pop-ups
    ui.m_nIndex = i;
    ui.m_nID = id;
    if (!ui.DoUpdate(window)) {
      if (CWinApp* app = AfxGetApp()) ui.DoUpdate(app);
    }
    // A handler may have removed items.
    const int now = ::GetMenuItemCount(popup);
    ui.m_nIndexMax = now > 0 ? static_cast<UINT>(now) : 0;
  }
}

}  // namespace qz::afx

using qz::afx::Maps;

// The handler gets this object through lParam, which UpdateCommandUIThunk casts back. TRUE means
// an entry was found, not that the handler changed the item.
BOOL CCmdUI::DoUpdate(CCmdTarget* pTarget) {
  if (!pTarget) return FALSE;
  const AFX_MSGMAP_ENTRY* e = pTarget->FindCommandEntry(m_nID, CN_UPDATE_COMMAND_UI);
  if (!e) return FALSE;
  e->pfn(pTarget, WM_COMMAND, m_nID, reinterpret_cast<LPARAM>(this));
  return TRUE;
}

void CCmdUI::Enable(BOOL bOn) {
  if (!m_pMenu) return;
  ::EnableMenuItem(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | (bOn ? MF_ENABLED : MF_GRAYED));
  m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int nCheck) {
  if (!m_pMenu) return;
  ::CheckMenuItem(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | (nCheck ? MF_CHECKED : MF_UNCHECKED));
}

void CCmdUI::SetRadio(BOOL bOn) {
  if (!m_pMenu) return;
  // First, last and chosen item are the same index, so the radio group has one member and the
  // neighbours keep their marks.
  if (bOn)
    ::CheckMenuRadioItem(m_pMenu->m_hMenu, m_nIndex, m_nIndex, m_nIndex, MF_BYPOSITION);
  else
    ::CheckMenuItem(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | MF_UNCHECKED);
}

void CCmdUI::SetText(LPCSTR lpszText) {
  if (!m_pMenu) return;
  // ModifyMenuA replaces the item's state along with its text, so the bits to keep are read first
  // and passed back. All ones means there is no item at this index.
  const UINT state = ::GetMenuState(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION);
  if (state == 0xFFFFFFFFu) return;
  const UINT keep = state & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MFT_RADIOCHECK);
  ::ModifyMenuA(m_pMenu->m_hMenu, m_nIndex, MF_BYPOSITION | MF_STRING | keep, m_nID, lpszText);
}

IMPLEMENT_DYNCREATE(CMenu, CObject)

CMenu::~CMenu() { DestroyMenu(); }

CMenu* CMenu::FromHandlePermanent(HMENU hMenu) {
  auto it = Maps().objects.find(hMenu);
  return it == Maps().objects.end() ? nullptr : it->second;
}

CMenu* CMenu::FromHandle(HMENU hMenu) {
  if (!hMenu || !::IsMenu(hMenu)) return nullptr;
  if (CMenu* m = FromHandlePermanent(hMenu)) return m;
  auto& temp = Maps().temporaries[hMenu];
  if (!temp) {
    temp = std::make_unique<CMenu>();
    // Set directly, not through Attach, which would enter the temporary in `objects` as the menu's
    // permanent object.
    temp->m_hMenu = hMenu;
  }
  return temp.get();
}

BOOL CMenu::Attach(HMENU hMenu) {
  if (!hMenu || m_hMenu || FromHandlePermanent(hMenu)) return FALSE;
  m_hMenu = hMenu;
  Maps().objects[hMenu] = this;
  return TRUE;
}

HMENU CMenu::Detach() {
  HMENU h = m_hMenu;
  if (h) {
    // Only an entry naming this object is erased; a temporary must not remove the entry of the
    // object really attached.
    auto it = Maps().objects.find(h);
    if (it != Maps().objects.end() && it->second == this) Maps().objects.erase(it);
  }
  m_hMenu = nullptr;
  return h;
}

BOOL CMenu::LoadMenu(LPCSTR lpszResourceName) { return Attach(::LoadMenuA(AfxGetResourceHandle(), lpszResourceName)); }

BOOL CMenu::DestroyMenu() {
  if (!m_hMenu) return FALSE;
  // Detach runs first, as the argument, so the map entry is gone before Windows can reuse the
  // handle value for a new menu.
  return ::DestroyMenu(Detach());
}

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
  // The call without a buffer only measures. For "&Open" it answers 5, the buffer gets 6 bytes for
  // the terminator, and the second call copies the text.
  const int n = ::GetMenuStringA(m_hMenu, nIDItem, nullptr, 0, nFlags);
  if (n <= 0) {
    rString.Empty();
    return 0;
  }
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  const int got = ::GetMenuStringA(m_hMenu, nIDItem, buf.data(), n + 1, nFlags);
  rString = CString(buf.data(), got);
  return got;
}

// With TPM_RETURNCMD in nFlags the result is the chosen command's id, or 0 when nothing was
// chosen, rather than plain success.
BOOL CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect) {
  return ::TrackPopupMenu(m_hMenu, nFlags, x, y, 0, pWnd ? pWnd->GetSafeHwnd() : nullptr, lpRect);
}

BOOL CMenu::TrackPopupMenuEx(UINT fuFlags, int x, int y, CWnd* pWnd, LPTPMPARAMS lptpm) {
  return ::TrackPopupMenuEx(m_hMenu, fuFlags, x, y, pWnd ? pWnd->GetSafeHwnd() : nullptr, lptpm);
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, bRevert)); }
CMenu* CWnd::GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
// The CMenu stays attached and still destroys the menu with itself, so it must outlive its use by
// the window or be detached. Null takes the menu bar away.
BOOL CWnd::SetMenu(CMenu* pMenu) { return ::SetMenu(m_hWnd, pMenu ? pMenu->m_hMenu : nullptr); }
void CWnd::DrawMenuBar() { ::DrawMenuBar(m_hWnd); }
