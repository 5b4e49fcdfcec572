/*
 * Runs the full and the short call dialog as one question and writes the answer to the shell
 * store. CDialController loads the stored history into both dialog objects before their windows
 * exist, shows one of them and hands the directory address across at each switch. The dialogs keep
 * an address in their members only after it passes validation, and OK stores that member with a
 * number for its kind. Both OK and Cancel finish through the controller's End, which stops the
 * message loop of the base class.
 */
#include "call_dlg.h"

#include "shellbase/field_validators.h"
#include "shellbase/modal_support.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"
#include "win32.h"

namespace {

// The radio ids must stay consecutive and in the order of the Mode values, because modes and ids
// are converted by arithmetic: 1229 - 1228 + 1 = 2, which is kIpAddress.
constexpr int kDirectoryRadio = 1228, kIpRadio = 1229, kHostRadio = 1230;
constexpr int kAddressEdit = 1266, kSecondaryEdit = 1267, kServerText = 1268, kHostEdit = 1401;
constexpr int kFewerChoicesButton = 1400, kMoreChoicesButton = 1397;
constexpr UINT kOctetIds[4] = {1235, 1236, 1237, 1238};
constexpr int kDirectoryGroup[] = {1239, 1250, 1266, 1403, 1404, 1268, 1251, 1267};
constexpr int kIpGroup[] = {1241, 1243, 1235, 1236, 1237, 1238, 1244, 1245, 1246};
constexpr int kHostGroup[] = {1240, 1402, 1401};

using calldlg::FocusSelected;
using calldlg::ShowGroup;
using calldlg::StoreInt;
using calldlg::StoreSet;
using calldlg::StoreString;

}  // namespace

CCallDlg::CCallDlg(CWnd* pParent, CDialController* controller)
    : CCheckedDialog(kCallDlgTemplate, pParent, true),
      m_octets{{{this, 1}, {this, 2}, {this, 3}, {this, 4}}},
      m_pController(controller) {}

void CCallDlg::SetMode(int mode) {
  if (GetSafeHwnd()) {
    EnterMode(mode);
  } else {
    // An out-of-range mode kept here makes initialisation end the run, while EnterMode ignores one
    // given once the window exists.
    m_nMode = mode;
  }
}

BOOL CCallDlg::AttachOctet(CIpOctetEdit& edit, UINT id) {
  // A field that already has a window counts as attached and is not subclassed a second time.
  return edit.GetSafeHwnd() ? TRUE : edit.SubclassDlgItem(id, this);
}

BOOL CCallDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(FALSE);
  SetDlgItemText(kServerText, StoreString(kPrimaryServerNameProperty));
  BOOL ok = TRUE;
  for (int i = 0; i < 4 && ok; ++i) ok = AttachOctet(m_octets[i], kOctetIds[i]);
  // Without a shell store the fallback of 1 leaves the directory available.
  if (ok && StoreInt(kEnableILSProperty, 1) != 0) {
    switch (m_nMode) {
      case kNone:
        EnterMode(kDirectory);
        FocusSelected(this, kAddressEdit);
        break;
      case kDirectory:
        EnterMode(kDirectory);
        break;
      case kIpAddress:
        FillOctets();
        EnterMode(kIpAddress);
        break;
      case kHostName:
        EnterMode(kHostName);
        break;
      default:
        m_strDirectory.Empty();
        m_strIp.Empty();
        m_strHost.Empty();
        m_strSecondary.Empty();
        ok = FALSE;
    }
  } else if (ok) {
    // With the directory switched off, the dialog opens in IP mode whatever mode was set before.
    if (CWnd* radio = GetDlgItem(kDirectoryRadio)) radio->EnableWindow(FALSE);
    FillOctets();
    EnterMode(kIpAddress);
  }
  if (!ok) {
    ShowMessageBoxId(IDOK, kOctetsUnavailableString, MB_OK | MB_ICONEXCLAMATION, static_cast<UINT>(-1));
    // This gives the run its result while the windows are still being created, so RunPair goes on
    // to Finish without showing a dialog.
    m_pController->End(2);
    return FALSE;
  }
  // The check comes after all fields are filled. An earlier one could read a control that is still
  // empty and overwrite the member waiting to be shown in it.
  Validate();
  MarkSetUp();
  return FALSE;  // the mode placed the focus
}

void CCallDlg::FillOctets() { calldlg::FillOctets(m_octets, m_strIp.View(), false); }

void CCallDlg::EnterMode(int mode) {
  if (mode < kDirectory || mode > kHostName) return;
  // The mode is set before any text is written, because the edit notifications can run Validate,
  // which chooses its fields by this mode.
  m_nMode = mode;
  CheckRadioButton(kDirectoryRadio, kHostRadio, kDirectoryRadio + mode - 1);
  // The groups are switched before the focus is placed, since a hidden or disabled control cannot
  // take it.
  ShowGroup(this, kDirectoryGroup, std::size(kDirectoryGroup), mode == kDirectory);
  ShowGroup(this, kIpGroup, std::size(kIpGroup), mode == kIpAddress);
  ShowGroup(this, kHostGroup, std::size(kHostGroup), mode == kHostName);
  if (mode == kDirectory) {
    SetDlgItemText(kAddressEdit, m_strDirectory);
    SetDlgItemText(kSecondaryEdit, m_strSecondary);
    FocusSelected(this, kAddressEdit);
  } else if (mode == kHostName) {
    SetDlgItemText(kHostEdit, m_strHost);
    FocusSelected(this, kHostEdit);
  } else {
    // The octets are not written here; callers that want the kept address shown call FillOctets
    // first.
    FocusSelected(this, kOctetIds[0]);
  }
}

void CCallDlg::MoveToOctet(int position, bool forward) { calldlg::MoveToOctetField(this, m_octets, position, forward); }

// Works on the current mode alone, so addresses kept for the other modes survive a switch. With no
// mode set, the result is FALSE and OK is disabled.
BOOL CCallDlg::Validate() {
  BOOL valid = FALSE;
  CString text;
  switch (m_nMode) {
    case kDirectory: {
      CString server;
      GetDlgItemText(kAddressEdit, text);
      GetDlgItemText(kSecondaryEdit, server);
      valid = ValidateEmailAddress(text, TRUE) == 0;
      m_strDirectory = valid ? text : CString();
      // The secondary server is not checked itself; it is kept or emptied together with the
      // directory address.
      m_strSecondary = valid ? server : CString();
      break;
    }
    case kIpAddress:
      m_strIp = calldlg::ReadOctets(this, kOctetIds).c_str();
      // ReadOctets gives an empty text when any octet is missing or out of range, so a text that
      // is not empty is a complete address.
      valid = !m_strIp.IsEmpty();
      break;
    case kHostName:
      GetDlgItemText(kHostEdit, text);
      valid = ValidateText(text) == 0;
      m_strHost = valid ? text : CString();
      break;
    default:
      break;
  }
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(valid);
  return valid;
}

BOOL CCallDlg::OnOwnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  if (IsSetUp() && id >= kDirectoryRadio && id <= kHostRadio && HIWORD(wParam) == BN_CLICKED) {
    // The octets are filled again from the last kept address before their group is shown. The
    // click is not reported as handled, so the default handling and a field check follow.
    if (id == kIpRadio) FillOctets();
    EnterMode(id - kDirectoryRadio + 1);
  }
  if (IsSetUp() && id == kFewerChoicesButton) {
    ShowWindow(SW_HIDE);
    // Returning to directory mode puts the kept directory address back in its field before
    // ShowShort passes it to the short dialog. TRUE then prevents a check on the hidden dialog.
    EnterMode(kDirectory);
    m_pController->ShowShort();
    return TRUE;
  }
  return FALSE;
}

// The stored kinds differ from the Mode values: a directory address is 1 in both, but an IP
// address is stored as 3 and a host name as 2. CreateDialogs reads the same numbers back, so the
// two switches must change together.
void CCallDlg::OnOK() {
  switch (m_nMode) {
    case kDirectory:
      StoreSet(kLastSecondaryDSProperty, m_strSecondary);
      StoreSet(kLastStringDialedProperty, m_strDirectory);
      StoreSet(kLastModeDialedProperty, 1);
      break;
    case kIpAddress:
      StoreSet(kLastStringDialedProperty, m_strIp);
      StoreSet(kLastModeDialedProperty, 3);
      break;
    case kHostName:
      StoreSet(kLastStringDialedProperty, m_strHost);
      StoreSet(kLastModeDialedProperty, 2);
      break;
    default:
      break;
  }
  m_pController->End(1);
}

void CCallDlg::OnCancel() { m_pController->End(2); }

CPhoneNumberDlg::CPhoneNumberDlg(CWnd* pParent, CDialController* controller)
    : CCheckedDialog(kPhoneNumberDlgTemplate, pParent, true), m_pController(controller) {}

void CPhoneNumberDlg::SetAddress(LPCSTR text) {
  CString value(text ? text : "");
  // Before the window exists an invalid address is dropped; afterwards it is still put in the
  // field, where the user can correct it.
  if (!GetSafeHwnd()) {
    m_strAddress = ValidateEmailAddress(value, TRUE) == 0 ? value : CString();
    return;
  }
  SetDlgItemText(kAddressEdit, value);
  if (ValidateEmailAddress(value, TRUE) == 0) CheckFields();
}

BOOL CPhoneNumberDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const CString address = m_strAddress;
  // The member is emptied so that it holds nothing unchecked; CheckFields fills it again from the
  // field when the text is valid.
  m_strAddress.Empty();
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(FALSE);
  SetDlgItemText(kAddressEdit, address);
  FocusSelected(this, kAddressEdit);
  CheckFields();
  MarkSetUp();
  return FALSE;
}

void CPhoneNumberDlg::CheckFields() {
  CString text;
  GetDlgItemText(kAddressEdit, text);
  const bool valid = ValidateEmailAddress(text, TRUE) == 0;
  m_strAddress = valid ? text : CString();
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(valid);
}

BOOL CPhoneNumberDlg::OnOwnCommand(WPARAM wParam, LPARAM) {
  if (!IsSetUp() || LOWORD(wParam) != kMoreChoicesButton) return FALSE;
  m_pController->ShowLong();
  return TRUE;
}

void CPhoneNumberDlg::OnOK() {
  StoreSet(kLastStringDialedProperty, m_strAddress);
  // Kind 0 marks an address from the short dialog and makes the next run open with that dialog.
  StoreSet(kLastModeDialedProperty, 0);
  m_pController->End(1);
}

void CPhoneNumberDlg::OnCancel() { m_pController->End(2); }

// Any windows left are destroyed here, while both dialog objects still exist. After a completed
// run Finish finds no handles and does nothing.
CDialController::~CDialController() { Finish(); }

void CDialController::Finish() {
  if (m_pLong && m_pLong->GetSafeHwnd()) m_pLong->DestroyWindow();
  if (m_pShort && m_pShort->GetSafeHwnd()) m_pShort->DestroyWindow();
}

bool CDialController::CreateDialogs() {
  // Dialog objects from an earlier run are used again; only their windows are made anew.
  if (!m_pLong) m_pLong = MakeLongDialog();
  if (!m_pShort) m_pShort = MakeShortDialog();
  m_nStoredMode = StoreInt(kLastModeDialedProperty, 0);
  const CString last = StoreString(kLastStringDialedProperty);
  // The history goes in before the windows exist, so initialisation enters the stored mode.
  switch (m_nStoredMode) {
    case 1:
      m_pLong->SetDirectoryAddress(last);
      m_pLong->SetSecondaryServer(StoreString(kLastSecondaryDSProperty));
      m_pShort->SetAddress(last);
      m_pLong->SetMode(CCallDlg::kDirectory);
      break;
    case 2:
      m_pLong->SetHostName(last);
      m_pLong->SetMode(CCallDlg::kHostName);
      break;
    case 3:
      m_pLong->SetIpAddress(last);
      m_pLong->SetMode(CCallDlg::kIpAddress);
      break;
    default:  // 0, and any kind this program never stores
      m_pLong->SetDirectoryAddress(last);
      m_pShort->SetAddress(last);
      break;
  }
  // If the first window fails, the second is not attempted, and RunPair calls Finish to remove
  // whatever was made.
  return m_pLong->Create(kCallDlgTemplate, Parent()) && m_pShort->Create(kPhoneNumberDlgTemplate, Parent());
}

void CDialController::ShowFirst() {
  CRect full;
  m_pLong->GetWindowRect(&full);
  // The short dialog first takes the corner of the full one, because each switch places the new
  // dialog where the old one stands.
  m_pShort->SetWindowPos(nullptr, full.left, full.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (m_nStoredMode >= 1 && m_nStoredMode <= 3) {
    ShowLong();
  } else {
    ShowShort();
  }
}

void CDialController::ShowShort() {
  if (!m_pLong || !m_pShort || !m_pShort->GetSafeHwnd()) return;
  m_pShort->SetAddress(m_pLong->GetDirectoryAddress());
  calldlg::ShowInPlaceOf(m_pShort.get(), m_pLong.get());
  FocusSelected(m_pShort.get(), kAddressEdit);
}

void CDialController::ShowLong() {
  if (!m_pLong || !m_pShort || !m_pLong->GetSafeHwnd()) return;
  // A copy is taken because a check during the switch can rewrite the short dialog's member.
  const CString address = m_pShort->GetAddress();
  calldlg::ShowInPlaceOf(m_pLong.get(), m_pShort.get());
  // After the activation, whose notifications validate the fields the dialog still shows.
  m_pLong->SetDirectoryAddress(address);
  // Entering the mode again, even an unchanged one, writes the new directory address to its field
  // when that mode is current.
  m_pLong->SetMode(m_pLong->GetMode() == CCallDlg::kNone ? CCallDlg::kDirectory : m_pLong->GetMode());
}
