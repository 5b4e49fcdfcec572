#include "call_dialog_support.h"

#include "framework/winapp.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"
#include "win32.h"

namespace calldlg {

int StoreInt(WORD id, int fallback) {
  const CPropertyStore* store = GetShellStore();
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
  if (!FocusOctetField(edits, position, forward) && fields[0].GetSafeHwnd()) {
    FocusSelected(dialog, fields[0].GetDlgCtrlID());
  }
}

}  // namespace calldlg

BOOL CCheckedDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == calldlg::kHelpCommand && m_bHasHelp) {
    if (CWinApp* app = AfxGetApp()) app->WinHelp(calldlg::kHelpContextBase + m_nTemplate, HELP_CONTEXT);
    return TRUE;
  }
  if (OnOwnCommand(wParam, lParam)) return TRUE;
  const BOOL handled = CDialog::OnCommand(wParam, lParam);
  if (m_bSetUpDone && GetSafeHwnd()) CheckFields();
  return handled;
}
