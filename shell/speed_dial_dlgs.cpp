/*
 * Lets the user list, add, edit and delete speed-dial entries. CSpeedDialDlg keeps a list item per
 * stored entry, with its slot as item data, and hands a working entry to a form; the store is
 * written after the form ends with IDOK. Telephone entries use one modal dialog. Internet entries
 * use CSpeedDialInternetEditor, which holds a simple and a full modeless form and swaps them in
 * place, copying the shared fields across at each swap.
 */
#include "speed_dial_dlgs.h"

#include "phone_app_helpers.h"
#include "shellbase/field_validators.h"
#include "shellbase/modal_support.h"
#include "shellbase/shell_ids.h"
#include "win32.h"

namespace {

constexpr int kListControl = 1386, kAddButton = 1383, kEditButton = 1385, kDeleteButton = 1384;
constexpr int kPhoneRadio = 1227, kInternetRadio = 1408;
constexpr int kNameEdit = 1387, kNumberEdit = 1388, kDirectoryEdit = 1407, kMoreChoicesButton = 1397;
// The three ids must stay consecutive and in mode order: ApplyMode and OnOwnCommand turn a mode
// into a radio id and back by plain arithmetic.
constexpr int kDirectoryRadio = 1228, kIpRadio = 1229, kHostRadio = 1230;
constexpr int kServerEdit = 1267, kServerText = 1268, kHostEdit = 1401, kFewerChoicesButton = 1400;
constexpr UINT kOctetIds[4] = {1235, 1236, 1237, 1238};
constexpr int kDirectoryGroup[] = {1407, 1267, 1268, 1239, 1250, 1403, 1404, 1251};
constexpr int kIpGroup[] = {1235, 1236, 1237, 1238, 1241, 1243, 1244, 1245, 1246};
constexpr int kHostGroup[] = {1401, 1240, 1402};

CString ItemString(CWnd* dialog, int id) {
  CString text;
  dialog->GetDlgItemText(id, text);
  return text;
}

std::string LoadText(UINT id) {
  char text[512] = {};
  ::LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
  return text;
}

// Overwrites all four fields, so no old server name survives a change of kind. Type 1 is a
// telephone number, 2 a directory address from the simple form, 3 a directory address with server
// from the full one, 4 a host name and 5 an IP address.
void WriteEntry(CSpeedDialEntry& entry, const CString& name, const CString& address, const CString& server, int type) {
  entry.m_strName = name;
  entry.m_strAddress = address;
  entry.m_strSecondaryDS = server;
  entry.m_nType = type;
}

void ShowFullBox() { ShowMessageBoxId(IDOK, kSpeedDialFullString, MB_OK, 0); }

}  // namespace

namespace speeddial {
std::string ItemText(const CSpeedDialEntry& entry) {
  // "Ann" with "555" reads "Ann, 555"; without a name the address stands alone.
  if (entry.m_strName.IsEmpty()) return std::string(entry.m_strAddress.View());
  return std::string(entry.m_strName.View()) + ", " + std::string(entry.m_strAddress.View());
}
}  // namespace speeddial

// The list box.

BEGIN_MESSAGE_MAP(CSpeedDialListBox, CListBox)
ON_WM_KEYDOWN()
END_MESSAGE_MAP()

void CSpeedDialListBox::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
  // The keys bypass the buttons, so Delete gets through even when its button is disabled; OnDelete
  // then returns because nothing is selected. The list box still gets the key afterwards.
  if (nChar == VK_DELETE) m_pOwner->OnDelete();
  if (nChar == VK_INSERT) m_pOwner->OnAdd();
  CListBox::OnKeyDown(nChar, nRepCnt, nFlags);
}

// The manager.

CSpeedDialDlg::CSpeedDialDlg(CWnd* pParent) : CDialog(kSpeedDialDlgTemplate, pParent) {}

BOOL CSpeedDialDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (!m_listBox.GetSafeHwnd() && !m_listBox.SubclassDlgItem(kListControl, this)) return FALSE;
  Reload(0);
  return TRUE;
}

// The slot travels with the item because list positions need not equal slot numbers: empty slots
// are left out.
int CSpeedDialDlg::AddItem(const CSpeedDialEntry& entry, int slot) {
  const int index = m_listBox.AddString(speeddial::ItemText(entry).c_str());
  if (index >= 0) m_listBox.SetItemData(index, static_cast<DWORD_PTR>(slot));
  return index;
}

void CSpeedDialDlg::EnableEditing(bool enable) {
  if (CWnd* edit = GetDlgItem(kEditButton)) edit->EnableWindow(enable);
  if (CWnd* del = GetDlgItem(kDeleteButton)) del->EnableWindow(enable);
}

// Slot 0 stands for no particular entry, since GetFirst and GetNext return 0 at the end; the first
// item is then selected. An empty list gets -1, no selection, and loses Edit and Delete.
void CSpeedDialDlg::Reload(int slot) {
  m_listBox.ResetContent();
  CSpeedDialEntry entry;
  int selected = 0;
  for (int s = List().GetFirst(entry); s != 0; s = List().GetNext(s, entry)) {
    const int index = AddItem(entry, s);
    if (s == slot) selected = index;
  }
  m_listBox.SetCurSel(m_listBox.GetCount() > 0 ? selected : -1);
  EnableEditing(m_listBox.GetCount() > 0);
}

BOOL CSpeedDialDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case calldlg::kHelpCommand:
      calldlg::OpenTemplateHelp(kSpeedDialDlgTemplate);
      return TRUE;
    case kAddButton:
      OnAdd();
      return TRUE;
    case kEditButton:
      OnEdit();
      return TRUE;
    case kDeleteButton:
      OnDelete();
      return TRUE;
    case kListControl:
      if (HIWORD(wParam) != LBN_DBLCLK) break;
      if (m_listBox.GetCount() > 0) {
        OnEdit();
      } else {
        OnAdd();
      }
      return TRUE;
    default:
      break;
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CSpeedDialDlg::OnAdd() {
  bool room = false;
  // Looks for a free slot before a form opens, so the user does not fill one in for nothing. The
  // slot found is not used: Add decides where the entry goes.
  for (int slot = 1; slot <= kSpeedDialSlots && !room; ++slot) {
    CSpeedDialEntry stored;
    List().GetEntry(slot, stored);
    room = stored.IsEmpty();
  }
  if (!room) {
    ShowFullBox();
    return;
  }
  bool internet = IsTvcfModem() || IsInternetOnly();
  if (!internet) {
    CSpeedDialKindDlg kind(this);
    if (kind.DoModal() != IDOK) return;
    internet = kind.GetChoice() == 1;
  }
  CSpeedDialEntry entry;
  int result = 0;
  if (internet) {
    CSpeedDialInternetEditor editor(this, entry);
    result = editor.DoModal();
  } else {
    CSpeedDialPhoneDlg phone(this, entry);
    result = static_cast<int>(phone.DoModal());
  }
  if (result != IDOK) return;
  // E_FAIL means the list is full, S_OK adds the item under the slot Find reports, and
  // E_INVALIDARG changes nothing on screen.
  const HRESULT hr = List().Add(entry);
  if (hr == E_FAIL) {
    ShowFullBox();
  } else if (hr == S_OK) {
    m_listBox.SetCurSel(AddItem(entry, List().Find(entry)));
    EnableEditing(true);
  } else if (hr != E_INVALIDARG) {
    Reload(0);  // a refused write: show what is stored
  }
}

void CSpeedDialDlg::OnEdit() {
  const int index = m_listBox.GetCurSel();
  if (index < 0) return;
  CSpeedDialEntry stored;
  List().GetEntry(static_cast<int>(m_listBox.GetItemData(index)), stored);
  // The form changes a copy because Modify needs the stored entry to know which one to replace.
  // Type 1 opens the telephone form, any other type the Internet editor.
  CSpeedDialEntry copy = stored;
  int result = 0;
  if (stored.m_nType == 1) {
    CSpeedDialPhoneDlg phone(this, copy);
    result = static_cast<int>(phone.DoModal());
  } else {
    CSpeedDialInternetEditor editor(this, copy);
    result = editor.DoModal();
  }
  if (result != IDOK) return;
  List().Modify(stored, copy);
  // Modify can move the edited entry to another slot or merge it with an equal one, and it can be
  // refused: the items are read again, so each names what is stored, and the edited one is selected.
  Reload(List().Find(copy));
}

void CSpeedDialDlg::OnDelete() {
  const int index = m_listBox.GetCurSel();
  if (index < 0) return;
  const std::string question = LoadText(kSpeedDialDeleteQuestionString);
  const std::string caption = LoadText(kSpeedDialDeleteCaptionString);
  if (::MessageBoxA(m_hWnd, question.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDNO) return;
  CSpeedDialEntry stored;
  List().GetEntry(static_cast<int>(m_listBox.GetItemData(index)), stored);
  if (FAILED(List().Delete(stored))) {
    Reload(0);
    return;
  }
  m_listBox.DeleteString(static_cast<UINT>(index));
  const int count = m_listBox.GetCount();
  if (count == 0) {
    EnableEditing(false);
  } else {
    // The item that moved up is selected: of three items, deleting index 0 selects 0 again, and
    // deleting index 2 selects 1.
    m_listBox.SetCurSel(index < count ? index : count - 1);
  }
}

// The kind of a new entry.

CSpeedDialKindDlg::CSpeedDialKindDlg(CWnd* pParent)
    : CTwoChoiceDlg(kSpeedDialKindDlgTemplate, pParent, kPhoneRadio, kInternetRadio, 1) {}

// The telephone entry.

BOOL CSpeedDialPhoneDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // OK stays disabled until CheckFields has judged the filled fields. Returning FALSE at the end
  // leaves the focus where FocusSelected put it.
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(FALSE);
  SetDlgItemText(kNumberEdit, m_entry.m_strAddress);
  SetDlgItemText(kNameEdit, m_entry.m_strName);
  calldlg::FocusSelected(this, kNameEdit);
  CheckFields();
  MarkSetUp();
  return FALSE;
}

void CSpeedDialPhoneDlg::CheckFields() {
  // The name is not checked, so an entry may be stored without one and then shows its number alone
  // in the list.
  const bool valid = ValidatePhoneNumber(ItemString(this, kNumberEdit), TRUE) == 0;
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(valid);
}

void CSpeedDialPhoneDlg::OnOK() {
  if (!OkAllowed()) return;
  WriteEntry(m_entry, ItemString(this, kNameEdit), ItemString(this, kNumberEdit), CString(), 1);
  CDialog::OnOK();
}

// The simple Internet form.

BOOL CSpeedDialDirectoryDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(FALSE);
  // Type 3 is filled in as well, because ShowInternet copies this form's text over the full
  // form's; left blank here, the address would vanish there. Host names and IP addresses stay out,
  // as they are not directory addresses.
  if (m_entry.m_nType == 2 || m_entry.m_nType == 3) SetDlgItemText(kDirectoryEdit, m_entry.m_strAddress);
  SetDlgItemText(kNameEdit, m_entry.m_strName);
  calldlg::FocusSelected(this, kNameEdit);
  CheckFields();
  MarkSetUp();
  return FALSE;
}

void CSpeedDialDirectoryDlg::CheckFields() {
  const bool valid = ValidateEmailAddress(ItemString(this, kDirectoryEdit), TRUE) == 0;
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(valid);
}

BOOL CSpeedDialDirectoryDlg::OnOwnCommand(WPARAM wParam, LPARAM) {
  if (!IsSetUp() || LOWORD(wParam) != kMoreChoicesButton) return FALSE;
  m_pEditor->ShowInternet();
  return TRUE;
}

void CSpeedDialDirectoryDlg::OnOK() {
  if (!OkAllowed()) return;
  // The simple form has no server field, so OK here turns a type 3 entry into type 2 without its
  // server.
  WriteEntry(m_entry, ItemString(this, kNameEdit), ItemString(this, kDirectoryEdit), CString(), 2);
  // The form is modeless, so the editor ends the dialog rather than CDialog::OnOK. 1 and 2 equal
  // IDOK and IDCANCEL, and the manager goes on only with IDOK.
  m_pEditor->End(1);
}

void CSpeedDialDirectoryDlg::OnCancel() { m_pEditor->End(2); }

// The full Internet form.

CSpeedDialInternetDlg::CSpeedDialInternetDlg(CSpeedDialEntry& entry, CSpeedDialInternetEditor* editor)
    : CCheckedDialog(kSpeedDialInternetDlgTemplate, nullptr, true),
      m_entry(entry),
      m_octets{{{this, 1}, {this, 2}, {this, 3}, {this, 4}}},
      m_pEditor(editor) {}

BOOL CSpeedDialInternetDlg::AttachOctet(CIpOctetEdit& edit, UINT id) {
  return edit.GetSafeHwnd() ? TRUE : edit.SubclassDlgItem(id, this);
}

BOOL CSpeedDialInternetDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(FALSE);
  SetDlgItemText(kServerText, calldlg::StoreString(shellid::kPrimaryServerName));
  for (int i = 0; i < 4; ++i) {
    if (!AttachOctet(m_octets[i], kOctetIds[i])) {
      AfxMessageBox(kSpeedDialOctetsUnavailableString, MB_OK | MB_ICONEXCLAMATION);
      m_pEditor->End(2);
      return FALSE;
    }
  }
  SetDlgItemText(kNameEdit, m_entry.m_strName);
  // Type 2 is filled in although this form never writes it: ShowFirst opens the simple form
  // through ShowDirectory, which copies this form's address over it. A new entry has no case here,
  // and ApplyMode turns kNone into kDirectory.
  switch (m_entry.m_nType) {
    case 2:
    case 3:
      m_nMode = kDirectory;
      SetDlgItemText(kDirectoryEdit, m_entry.m_strAddress);
      SetDlgItemText(kServerEdit, m_entry.m_strSecondaryDS);
      break;
    case 4:
      m_nMode = kHostName;
      SetDlgItemText(kHostEdit, m_entry.m_strAddress);
      break;
    case 5:
      m_nMode = kIpAddress;
      calldlg::FillOctets(m_octets, m_entry.m_strAddress.View(), true);
      break;
    default:
      break;
  }
  ApplyMode();
  MarkSetUp();
  return FALSE;  // the mode placed the focus
}

// Out-of-range modes are ignored. Before the window exists the mode is just remembered, and
// OnInitDialog may replace it from the entry's type.
void CSpeedDialInternetDlg::SetMode(int mode) {
  if (mode < kNone || mode > kHostName) return;
  m_nMode = mode;
  if (GetSafeHwnd()) ApplyMode();
}

// Mode 2 checks 1228 + 2 - 1 = 1229, the IP radio. CheckFields runs last, since the fields that
// count depend on the mode.
void CSpeedDialInternetDlg::ApplyMode() {
  if (m_nMode == kNone) m_nMode = kDirectory;
  CheckRadioButton(kDirectoryRadio, kHostRadio, kDirectoryRadio + m_nMode - 1);
  calldlg::ShowGroup(this, kDirectoryGroup, m_nMode == kDirectory);
  calldlg::ShowGroup(this, kIpGroup, m_nMode == kIpAddress);
  calldlg::ShowGroup(this, kHostGroup, m_nMode == kHostName);
  const int first = m_nMode == kDirectory ? kDirectoryEdit : m_nMode == kHostName ? kHostEdit : kOctetIds[0];
  calldlg::FocusSelected(this, first);
  CheckFields();
}

void CSpeedDialInternetDlg::FocusOctet(int n, BOOL selectAll) {
  calldlg::MoveToOctetField(this, m_octets, n, selectAll != FALSE);
}

// For an IP address this also stores the joined octets, which OnOK writes without reading the
// fields again, so it has to run after an octet changes. In directory mode a valid address or a
// valid server name is enough.
void CSpeedDialInternetDlg::CheckFields() {
  bool valid = false;
  switch (m_nMode) {
    case kIpAddress: {
      const std::string dotted = calldlg::ReadOctets(this, kOctetIds);
      valid = !dotted.empty();
      if (valid) m_strAddress = dotted.c_str();
      break;
    }
    case kHostName:
      valid = ValidateText(ItemString(this, kHostEdit)) == 0;
      break;
    default:
      valid = ValidateEmailAddress(ItemString(this, kDirectoryEdit), TRUE) == 0 ||
              ValidateText(ItemString(this, kServerEdit)) == 0;
      break;
  }
  if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(valid);
}

BOOL CSpeedDialInternetDlg::OnOwnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam);
  if (!IsSetUp()) return FALSE;
  // Radio 1230 gives 1230 - 1228 + 1 = 3, the host mode. The result is still FALSE, so the click
  // is not reported as handled.
  if (id >= kDirectoryRadio && id <= kHostRadio && HIWORD(wParam) == BN_CLICKED) SetMode(id - kDirectoryRadio + 1);
  if (id == kFewerChoicesButton) {
    ShowWindow(SW_HIDE);
    SetMode(kDirectory);
    m_pEditor->ShowDirectory();
    return TRUE;
  }
  return FALSE;
}

void CSpeedDialInternetDlg::OnOK() {
  if (!OkAllowed()) return;
  const CString name = ItemString(this, kNameEdit);
  switch (m_nMode) {
    case kIpAddress:
      WriteEntry(m_entry, name, m_strAddress, CString(), 5);
      break;
    case kHostName:
      WriteEntry(m_entry, name, ItemString(this, kHostEdit), CString(), 4);
      break;
    default:
      // Stored as type 3 even with no server, so ShowFirst reopens the entry in the full form.
      WriteEntry(m_entry, name, ItemString(this, kDirectoryEdit), ItemString(this, kServerEdit), 3);
      break;
  }
  m_pEditor->End(1);
}

void CSpeedDialInternetDlg::OnCancel() { m_pEditor->End(2); }

// The editor.

CSpeedDialInternetEditor::~CSpeedDialInternetEditor() {
  // The windows go before the objects behind them. Both tests are needed, as CreateDialogs can
  // stop halfway: a failed first Create leaves the second form without a window.
  if (m_pInternet && m_pInternet->GetSafeHwnd()) m_pInternet->DestroyWindow();
  if (m_pDirectory && m_pDirectory->GetSafeHwnd()) m_pDirectory->DestroyWindow();
}

bool CSpeedDialInternetEditor::CreateDialogs() {
  if (!m_pInternet) m_pInternet = MakeInternetDialog();
  if (!m_pDirectory) m_pDirectory = MakeDirectoryDialog();
  return m_pInternet->Create(kSpeedDialInternetDlgTemplate, Parent()) &&
         m_pDirectory->Create(kSpeedDialDirectoryDlgTemplate, Parent());
}

void CSpeedDialInternetEditor::ShowFirst() {
  CRect full;
  m_pInternet->GetWindowRect(&full);
  m_pDirectory->SetWindowPos(nullptr, full.left, full.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  const int type = m_entry.m_nType;
  if (type < 3 || type > 5) {
    ShowDirectory();  // Type 0 and 2, and any Type this program never stores
    return;
  }
  m_pInternet->SetMode(type == 3   ? CSpeedDialInternetDlg::kDirectory
                       : type == 4 ? CSpeedDialInternetDlg::kHostName
                                   : CSpeedDialInternetDlg::kIpAddress);
  ShowInternet();
  // ShowInternet lets the mode place the focus in its own first field, so the name is filled and
  // focused afterwards.
  m_pInternet->SetDlgItemText(kNameEdit, m_entry.m_strName);
  calldlg::FocusSelected(m_pInternet.get(), kNameEdit);
}

void CSpeedDialInternetEditor::Finish() {
  if (m_pInternet && m_pInternet->GetSafeHwnd()) m_pInternet->ShowWindow(SW_HIDE);
  if (m_pDirectory && m_pDirectory->GetSafeHwnd()) m_pDirectory->ShowWindow(SW_HIDE);
}

// Carries the name and directory address over, then swaps the windows. Setting the current mode
// again re-checks the copied text and places the focus.
void CSpeedDialInternetEditor::ShowInternet() {
  if (!m_pInternet || !m_pDirectory || !m_pInternet->GetSafeHwnd()) return;
  m_pInternet->SetDlgItemText(kDirectoryEdit, ItemString(m_pDirectory.get(), kDirectoryEdit));
  m_pInternet->SetDlgItemText(kNameEdit, ItemString(m_pDirectory.get(), kNameEdit));
  calldlg::ShowInPlaceOf(m_pInternet.get(), m_pDirectory.get());
  m_pInternet->SetMode(m_pInternet->GetMode());
}

// Server, host and IP text are not copied, but they stay in the hidden full form and are there
// when it is shown again.
void CSpeedDialInternetEditor::ShowDirectory() {
  if (!m_pInternet || !m_pDirectory || !m_pDirectory->GetSafeHwnd()) return;
  m_pDirectory->SetDlgItemText(kDirectoryEdit, ItemString(m_pInternet.get(), kDirectoryEdit));
  m_pDirectory->SetDlgItemText(kNameEdit, ItemString(m_pInternet.get(), kNameEdit));
  calldlg::ShowInPlaceOf(m_pDirectory.get(), m_pInternet.get());
}
