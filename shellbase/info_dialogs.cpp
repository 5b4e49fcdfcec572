/*
 * Runs the notice dialogs and manages the fonts of their titles. OnInitDialog adapts the controls
 * and enlarges the title; OnOK and OnCancel both end in Close, which reads the check box and
 * releases the font while the controls still exist, then ends the dialog in the way m_bModeless
 * selects. A made font is remembered in a window property of its control, so DeleteControlFont can
 * tell it from a font that belongs to others.
 */
#include "shellbase/info_dialogs.h"

#include "gdi/gdi.h"
#include "gdi/text.h"
#include "shellbase/property_store.h"
#include "shellbase/registry_key.h"
#include "resource_ids.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_store.h"
#include "user/menus.h"

namespace {

// The window property that names the font SetControlFont made for a control.
constexpr char kControlFontProp[] = "QzControlFont";

// A missing key or value counts as not advanced. Only bit 1 matters: 2 and 3 are advanced, 1 is
// not.
bool AdvancedMode() {
  CRegistryKey key(HKEY_LOCAL_MACHINE, kShellStoreRoot);
  DWORD mode = 0;
  if (key.GetDWORD("MODE", &mode) != ERROR_SUCCESS) return false;
  return (mode & 0x2) != 0;
}

// Help contexts are the base plus the template id, so template 310 opens context 0x40136.
void OpenDialogHelp(UINT templateId) {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(kHelpContextDialogBase + templateId, HELP_CONTEXT);
}

}  // namespace

// CInfoDlg.

IMPLEMENT_DYNAMIC(CInfoDlg, CDialog)

BEGIN_MESSAGE_MAP(CInfoDlg, CDialog)
ON_COMMAND(IDC_HELP_BUTTON, OnHelp)
ON_WM_SIZE()
END_MESSAGE_MAP()

CInfoDlg::CInfoDlg(CWnd* pParent, UINT nTemplateId, int nTitleId)
    : CDialog(nTemplateId, pParent), m_nTemplateId(nTemplateId), m_nTitleId(nTitleId), m_pParent(pParent) {}

INT_PTR CInfoDlg::DoModal() {
  // Close relies on this flag: a modal loop has to be ended by EndDialog, not by destroying the
  // window.
  m_bModeless = FALSE;
  if (m_pParent && m_pParent->m_hWnd) m_pParent->UpdateWindow();
  return CDialog::DoModal();
}

BOOL CInfoDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (!AdvancedMode()) {
    if (HWND item = ::GetDlgItem(m_hWnd, kInfoAdvancedItem)) ::ShowWindow(item, SW_HIDE);
  }
  if (m_nTitleId != -1) SetControlFont(GetDlgItem(m_nTitleId), TRUE, 133);
  return TRUE;
}

void CInfoDlg::Close(int nResult) {
  if (HWND check = ::GetDlgItem(m_hWnd, kInfoDontShowAgainItem)) {
    m_bDontShowAgain = static_cast<int>(::SendMessageA(check, BM_GETCHECK, 0, 0));
  }
  if (m_nTitleId != -1) DeleteControlFont(GetDlgItem(m_nTitleId));
  if (m_bModeless) {
    DestroyWindow();
  } else {
    EndDialog(nResult);
  }
}

void CInfoDlg::OnOK() { Close(IDOK); }

void CInfoDlg::OnCancel() {
  if (m_nTemplateId == kConferenceNoticeTemplate) {
    // Done before Close, while the dialog handed to SetInt still has its window. Any state other
    // than 2 is left alone, and OnOK never changes it.
    if (CPropertyStore* store = GetShellStore(); store && store->GetInt(kConfStateProperty) == 2) {
      store->SetInt(this, kConfStateProperty, 5);
    }
  }
  Close(IDCANCEL);
}

void CInfoDlg::OnHelp() {
  // A notice whose help button is absent or hidden opens no help, even if the command arrives.
  const HWND button = ::GetDlgItem(m_hWnd, IDC_HELP_BUTTON);
  if (button && ::IsWindowVisible(button)) OpenDialogHelp(m_nTemplateId);
}

void CInfoDlg::OnSize(UINT nType, int cx, int cy) {
  CDialog::OnSize(nType, cx, cy);
  // Happens on every size message, so resizing or restoring the notice also asks for the
  // foreground.
  SetForegroundWindow();
}

// CRetryDlg.

IMPLEMENT_DYNAMIC(CRetryDlg, CDialog)

BEGIN_MESSAGE_MAP(CRetryDlg, CDialog)
ON_COMMAND(IDC_HELP_BUTTON, OnHelp)
END_MESSAGE_MAP()

CRetryDlg::CRetryDlg(CWnd* pParent) : CDialog(IDD_RETRY, pParent) {}

void CRetryDlg::OnHelp() { OpenDialogHelp(IDD_RETRY); }

// Control fonts.

BOOL SetControlFontByHandle(HWND hWnd, BOOL bBold, int nPercent) {
  if (!hWnd || !::IsWindow(hWnd)) return FALSE;
  const auto current = reinterpret_cast<HFONT>(::SendMessageA(hWnd, WM_GETFONT, 0, 0));
  LOGFONTA lf{};
  // WM_GETFONT answers null for a control that draws with the system font, so such a control is
  // refused.
  if (!current || ::GetObjectA(current, sizeof lf, &lf) != sizeof lf) return FALSE;
  if (bBold) lf.lfWeight = FW_BOLD;
  // Multiplied in 64 bits before dividing: a height of -12 at 133 percent is -1596 / 100, giving
  // -15.
  lf.lfHeight = static_cast<LONG>(static_cast<long long>(nPercent) * lf.lfHeight / 100);
  const HFONT font = ::CreateFontIndirectA(&lf);
  if (!font) return FALSE;
  ::SendMessageA(hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  ::SetPropA(hWnd, kControlFontProp, font);
  ::InvalidateRect(hWnd, nullptr, TRUE);
  return TRUE;
}

BOOL SetControlFont(CWnd* pControl, BOOL bBold, int nPercent) {
  return pControl ? SetControlFontByHandle(pControl->m_hWnd, bBold, nPercent) : FALSE;
}

void DeleteControlFont(CWnd* pControl) {
  if (!pControl || !pControl->m_hWnd) return;
  const HWND hwnd = pControl->m_hWnd;
  const auto made = static_cast<HFONT>(::GetPropA(hwnd, kControlFontProp));
  const auto current = reinterpret_cast<HFONT>(::SendMessageA(hwnd, WM_GETFONT, 0, 0));
  // Both must match: a control that was given another font since then is left untouched.
  if (!made || made != current) return;
  ::RemovePropA(hwnd, kControlFontProp);
  // Back to the parent's font first, so the control never draws with a deleted one.
  const HWND parent = ::GetParent(hwnd);
  // Without a parent, or with one that has no font set, this is 0, which makes the control use the
  // system font.
  const WPARAM parentFont = parent ? static_cast<WPARAM>(::SendMessageA(parent, WM_GETFONT, 0, 0)) : 0;
  ::SendMessageA(hwnd, WM_SETFONT, parentFont, FALSE);
  ::DeleteObject(made);
}
