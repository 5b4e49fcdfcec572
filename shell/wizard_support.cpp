/*
 * Chooses the mouse cursor for wizard sheets from the program's busy state. On each set-cursor
 * message the sheet reads its busy property from the shell store, tests whether the window under
 * the pointer belongs to it, and applies the choice.
 */
#include "wizard_support.h"

#include "shellbase/busy_lock.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"
#include "user/menus.h"

namespace wizard {

Cursor ChooseCursor(bool busy, bool overSheet) {
  if (busy) return Cursor::kWait;
  return overSheet ? Cursor::kArrow : Cursor::kLeave;
}

// With no shell store, or with a value other than 1, the program counts as idle.
bool IsBusy(int id) {
  const CPropertyStore* store = GetShellStore();
  return store != nullptr && store->GetInt(static_cast<WORD>(id)) == 1;
}

}  // namespace wizard

IMPLEMENT_DYNAMIC(CWizardSheet, CPropertySheet)

BEGIN_MESSAGE_MAP(CWizardSheet, CPropertySheet)
ON_WM_SETCURSOR()
END_MESSAGE_MAP()

CWizardSheet::CWizardSheet(LPCSTR caption, CWnd* pParentWnd) : CPropertySheet(caption, pParentWnd) { SetWizardMode(); }

int CWizardSheet::BusyProperty() const { return CBusyLock::kFirstStateProperty; }

BOOL CWizardSheet::OnSetCursor(CWnd* pWnd, UINT, UINT) {
  const HWND over = pWnd != nullptr ? pWnd->m_hWnd : nullptr;
  const bool overSheet = over != nullptr && (over == m_hWnd || ::IsChild(m_hWnd, over));
  switch (wizard::ChooseCursor(wizard::IsBusy(BusyProperty()), overSheet)) {
    case wizard::Cursor::kWait:
      ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
      break;
    case wizard::Cursor::kArrow:
      ::SetCursor(::LoadCursorA(nullptr, IDC_ARROW));
      break;
    case wizard::Cursor::kLeave:
      break;
  }
  // TRUE ends the handling even for kLeave, so default processing does not replace the cursor.
  return TRUE;
}
