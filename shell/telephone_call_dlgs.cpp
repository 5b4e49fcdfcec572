/*
 * Asks for a telephone number and for the way the call starts. The number is loaded from the shell
 * store, judged again by CheckFields, and written back only when the dialog ends with OK.
 */
#include "telephone_call_dlgs.h"

#include "shellbase/field_validators.h"
#include "win32.h"

namespace {
constexpr int kNumberEdit = 1234;
constexpr int kVoiceFirstRadio = 1410, kVideoFirstRadio = 1277;
}  // namespace

CAddressDlg::CAddressDlg(CWnd* pParent) : CCheckedDialog(kAddressDlgTemplate, pParent, true) {}

BOOL CAddressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_strNumber = calldlg::StoreString(shellid::kLastPhoneNumberDialed);
  // OK stays disabled until CheckFields has judged the stored number, which may be empty.
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(FALSE);
  SetDlgItemText(kNumberEdit, m_strNumber);
  calldlg::FocusSelected(this, kNumberEdit);
  CheckFields();
  MarkSetUp();
  return FALSE;  // the number edit has the focus
}

void CAddressDlg::CheckFields() {
  GetDlgItemText(kNumberEdit, m_strNumber);
  const bool valid = ValidatePhoneNumber(m_strNumber, TRUE) == 0;
  // A rejected number is dropped, so GetAddress returns an empty string, not half-typed text.
  if (!valid) m_strNumber.Empty();
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(valid);
}

void CAddressDlg::OnOK() {
  calldlg::StoreSet(shellid::kLastPhoneNumberDialed, m_strNumber);
  CDialog::OnOK();
}

CVideoCallFirstDlg::CVideoCallFirstDlg(CWnd* pParent)
    : CTwoChoiceDlg(kVideoCallFirstDlgTemplate, pParent, kVoiceFirstRadio, kVideoFirstRadio, 0) {}
