/*
 * Gives the call dialogs their common ground: bounded access to the shell store, control helpers,
 * and the loop that makes two modeless dialogs behave like one modal step. A run disables the
 * parent, creates both windows, shows the first and pumps messages until End stores a nonzero
 * result. Meanwhile CCheckedDialog routes the commands of a dialog to its own handler, then to the
 * default handling, then to the field check.
 */
#include "call_dialog_support.h"

#include "framework/winapp.h"
#include "framework/winthread.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"
#include "win32.h"

namespace calldlg {

int StoreInt(WORD id, int fallback) {
  const CPropertyStore* store = GetShellStore();
  // The fallback answers for an absent store; with a store, its own answer is returned as it is.
  return store ? store->GetInt(id) : fallback;
}

CString StoreString(WORD id) {
  const CPropertyStore* store = GetShellStore();
  LPCSTR text = store ? store->GetString(id) : nullptr;
  CString value(text ? text : "");
  return value.GetLength() > kMaxHistoryChars ? value.Left(kMaxHistoryChars) : value;
}

void StoreSet(WORD id, LPCSTR text) {
  if (CPropertyStore* store = GetShellStore()) store->SetString(nullptr, id, text);
}

void StoreSet(WORD id, int value) {
  if (CPropertyStore* store = GetShellStore()) store->SetInt(nullptr, id, value);
}

void FocusSelected(CWnd* dialog, int id) {
  if (CWnd* edit = dialog->GetDlgItem(id)) {
    edit->SetFocus();
    edit->SendMessage(EM_SETSEL, 0, -1);
    edit->SendMessage(EM_SCROLLCARET);
  }
}

void ShowGroup(CWnd* dialog, const int* ids, size_t count, bool show) {
  for (size_t i = 0; i < count; ++i) {
    if (CWnd* item = dialog->GetDlgItem(ids[i])) {
      item->ShowWindow(show ? SW_SHOW : SW_HIDE);
      item->EnableWindow(show);
    }
  }
}

void FillOctets(std::array<CIpOctetEdit, 4>& fields, std::string_view dotted, bool emptyMissing) {
  const auto parts = octets::Split(dotted);
  for (int i = 0; i < 4; ++i) {
    // A field not yet attached to a control has no window and is passed over.
    if (!fields[i].GetSafeHwnd()) continue;
    if (parts[i]) {
      fields[i].SetWindowText(parts[i]->c_str());
    } else if (emptyMissing) {
      fields[i].SetWindowText("");
    }
  }
}

std::string ReadOctets(CWnd* dialog, const UINT (&ids)[4]) {
  std::array<int, 4> values{};
  CString text;
  for (int i = 0; i < 4; ++i) {
    dialog->GetDlgItemText(static_cast<int>(ids[i]), text);
    values[i] = octets::Value(text.View());
  }
  return octets::Join(values);
}

void MoveToOctetField(CWnd* dialog, std::array<CIpOctetEdit, 4>& fields, int position, bool forward) {
  std::array<CEdit*, 4> edits{};
  for (int i = 0; i < 4; ++i) edits[i] = &fields[i];
  // When no field took the focus, the first one gets it, provided that it is attached.
  if (!FocusOctetField(edits, position, forward) && fields[0].GetSafeHwnd()) {
    FocusSelected(dialog, fields[0].GetDlgCtrlID());
  }
}

void ShowInPlaceOf(CWnd* to, CWnd* from) {
  CRect place;
  from->GetWindowRect(&place);
  from->ShowWindow(SW_HIDE);
  to->SetWindowPos(nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  to->ShowWindow(SW_SHOW);
  to->SetForegroundWindow();
}

// One message of the thread's loop; false when it was told to quit (the quit is posted again).
bool PumpOne() {
  if (CWinThread* thread = AfxGetThread()) {
    // PumpMessage has already removed the quit message when it returns false, so without a new one
    // the outer loop would go on running.
    if (thread->PumpMessage()) return true;
    ::PostQuitMessage(0);
    return false;
  }
  MSG msg;
  const BOOL got = ::GetMessage(&msg, nullptr, 0, 0);
  if (got == 0) ::PostQuitMessage(static_cast<int>(msg.wParam));
  // GetMessage gives 0 for quit and -1 for an error; both end the wait, but the quit alone is
  // posted again, with its exit code.
  if (got <= 0) return false;
  ::TranslateMessage(&msg);
  ::DispatchMessage(&msg);
  return true;
}

void OpenTemplateHelp(UINT templateId) {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(kHelpContextBase + templateId, HELP_CONTEXT);
}

}  // namespace calldlg

BOOL CCheckedDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == calldlg::kHelpCommand && m_bHasHelp) {
    calldlg::OpenTemplateHelp(m_nTemplate);
    return TRUE;
  }
  if (OnOwnCommand(wParam, lParam)) return TRUE;
  const BOOL handled = CDialog::OnCommand(wParam, lParam);
  // Before set-up is marked, the texts written by initialisation must not start a check. The
  // default handling may also have destroyed the window, so the handle is tested again.
  if (m_bSetUpDone && GetSafeHwnd()) CheckFields();
  return handled;
}

void CModelessPair::End(int result) {
  m_nResult = result;
  // The parent is enabled before Finish destroys the dialogs, so that Windows can activate it
  // again when they go.
  if (m_pParent && m_pParent->GetSafeHwnd()) m_pParent->EnableWindow(TRUE);
}

int CModelessPair::RunPair() {
  if (!m_pParent || !m_pParent->GetSafeHwnd()) return -1;
  // Zero means the run is still going on, so End must be given a nonzero result or the loop never
  // stops.
  m_nResult = 0;
  m_pParent->EnableWindow(FALSE);
  if (!CreateDialogs()) {
    Finish();
    m_pParent->EnableWindow(TRUE);
    return -1;
  }
  // A dialog's initialisation may already have called End, in which case nothing is shown and the
  // loop is skipped.
  if (m_nResult == 0) ShowFirst();
  while (m_nResult == 0) {
    if (!calldlg::PumpOne()) End(2);
  }
  Finish();
  return m_nResult;
}

BOOL CTwoChoiceDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // A dialog object opened a second time starts again from its initial choice.
  m_nChoice = m_nInitial;
  CheckDlgButton(m_radios[m_nInitial], BST_CHECKED);
  return TRUE;
}

BOOL CTwoChoiceDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  for (int choice = 0; choice < 2; ++choice)
    if (LOWORD(wParam) == m_radios[choice]) m_nChoice = choice;
  return CDialog::OnCommand(wParam, lParam);
}
