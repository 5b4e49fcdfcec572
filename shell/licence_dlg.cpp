/*
 * Shows the licence and an optional warranty in one text field and ends with the user's answer.
 * OnInitDialog reads both files and settles the state the handlers rely on: whether the licence
 * was read, and whether a warranty is present. The accept button and the tabs both lead to
 * ShowWarranty, which records that the warranty was seen; OnAccept closes the dialog only once
 * nothing is left to show.
 */
#include "licence_dlg.h"

#include <vector>

#include "kernel/files.h"
#include "modules/modules.h"
#include "shellbase/registry_key.h"
#include "resource_ids.h"
#include "shellbase/shell_catalogue.h"
#include "win32.h"

namespace {

constexpr char kLicenceFile[] = "EULA.INF";
constexpr char kWarrantyFile[] = "WARRANTY.INF";
constexpr char kAcceptMark[] = " >>";

CString ResourceString(UINT id) {
  char text[512];
  const HINSTANCE module = AfxGetResourceHandle();
  // A missing string gives an empty text, so a caller needs no check of its own.
  if (module && LoadStringA(module, id, text, sizeof text) > 0) return text;
  return "";
}

std::string JoinPath(std::string folder, LPCSTR name) {
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder + name;
}

std::string ProgramDirectory() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A result that fills the buffer means the path was cut, so it counts as unknown. Otherwise
  // "C:\App\phone.exe" gives "C:\App".
  if (n == 0 || n >= sizeof path) return {};
  std::string text(path, n);
  const size_t slash = text.rfind('\\');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

}  // namespace

IMPLEMENT_DYNAMIC(CLicenseDlg, CDialog)

BEGIN_MESSAGE_MAP(CLicenseDlg, CDialog)
ON_BN_CLICKED(IDC_LICENSE_ACCEPT, OnAccept)
ON_BN_CLICKED(IDC_LICENSE_DECLINE, OnDecline)
ON_NOTIFY(TCN_SELCHANGE, IDC_LICENSE_TABS, OnTabChange)
END_MESSAGE_MAP()

CLicenseDlg::CLicenseDlg(CWnd* pParent) : CDialog(IDD_LICENSE, pParent) {}

void CLicenseDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_LICENSE_TABS, m_tabs);
}

CLicenseDlg::ReadResult CLicenseDlg::ReadInstalledText(LPCSTR name, std::string& text) {
  CString installDir;
  CRegistryKey(HKEY_LOCAL_MACHINE, kProgramKey).GetString("InstallDirectory", installDir);
  HANDLE file = INVALID_HANDLE_VALUE;
  if (!installDir.IsEmpty()) {
    file = CreateFileA(JoinPath(static_cast<LPCSTR>(installDir), name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  }
  // Reached when no install directory is registered and also when the file there cannot be opened.
  if (file == INVALID_HANDLE_VALUE) {
    const std::string folder = ProgramDirectory();
    if (!folder.empty()) {
      file = CreateFileA(JoinPath(folder, name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
    }
  }
  if (file == INVALID_HANDLE_VALUE) return ReadResult::Missing;

  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  // INVALID_FILE_SIZE can also be the genuine low half of a large size, so only the last error
  // tells a failure apart.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
    CloseHandle(file);
    return ReadResult::Missing;
  }
  if (high != 0 || low > kMaxTextBytes) {
    CloseHandle(file);
    return ReadResult::TooLarge;
  }
  // One byte more than the size found, so a file that grew since is noticed rather than cut.
  std::vector<char> bytes(static_cast<size_t>(low) + 1);
  DWORD read = 0;
  const BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  if (!ok) return ReadResult::Missing;
  // A file found at exactly the limit has a buffer one byte larger, so a full read here means it
  // has grown past the limit.
  if (read > kMaxTextBytes) return ReadResult::TooLarge;
  text.assign(bytes.data(), read);
  if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return ReadResult::Read;
}

namespace {

std::string TooLargeText(LPCSTR name) {
  return std::string(name) + " is larger than " + std::to_string(CLicenseDlg::kMaxTextBytes / 1024) +
         " KB and cannot be shown.";
}

}  // namespace

BOOL CLicenseDlg::OnInitDialog() {
  // The base class runs the data exchange that attaches m_tabs, so it must come before the tabs
  // are filled.
  CDialog::OnInitDialog();

  switch (ReadInstalledText(kLicenceFile, m_strLicence)) {
    case ReadResult::Read:
      m_bLicenceRead = TRUE;
      break;
    case ReadResult::TooLarge:
      // The notice takes the licence's place in the field, but m_bLicenceRead stays false, so
      // accepting is still disabled below.
      m_strLicence = TooLargeText(kLicenceFile);
      break;
    case ReadResult::Missing:
      m_strLicence.clear();
      break;
  }
  if (!m_bLicenceRead) {
    if (CWnd* accept = GetDlgItem(IDC_LICENSE_ACCEPT)) accept->EnableWindow(FALSE);
  }

  // A warranty that cannot be shown is left out: it never stands between the user and accepting.
  m_bWarrantyPresent = ReadInstalledText(kWarrantyFile, m_strWarranty) == ReadResult::Read;
  if (!m_bWarrantyPresent) m_strWarranty.clear();
  if (m_bWarrantyPresent) {
    // The order matters: OnAccept and OnTabChange take index 1 to be the warranty. Without a
    // warranty the control gets no tabs at all.
    m_tabs.InsertItem(0, ResourceString(IDS_LICENSE_TAB));
    m_tabs.InsertItem(1, ResourceString(IDS_WARRANTY_TAB));
    if (CWnd* accept = GetDlgItem(IDC_LICENSE_ACCEPT)) {
      CString caption;
      accept->GetWindowText(caption);
      // The mark shows that another page follows; DropAcceptMark takes it off once the warranty is
      // shown.
      caption += kAcceptMark;
      accept->SetWindowText(caption);
    }
  }

  ShowText(m_strLicence);
  // The focus was set here.
  return FALSE;
}

void CLicenseDlg::ShowText(const std::string& text) {
  CWnd* field = GetDlgItem(IDC_LICENSE_TEXT);
  if (field) {
    field->SetWindowText(text.c_str());
    field->SetFocus();
  }
  SetForegroundWindow();
}

void CLicenseDlg::DropAcceptMark() {
  CWnd* accept = GetDlgItem(IDC_LICENSE_ACCEPT);
  if (!accept) return;
  CString caption;
  accept->GetWindowText(caption);
  // The array's size counts its closing zero, so the mark is 4 - 1 = 3 characters long.
  const int mark = static_cast<int>(sizeof kAcceptMark) - 1;
  // Cut only when the caption still ends with the mark, because ShowWarranty runs again on each
  // return to the tab. "Accept >>" becomes "Accept", and a second call changes nothing.
  if (caption.GetLength() >= mark && caption.Right(mark).Compare(kAcceptMark) == 0) {
    accept->SetWindowText(caption.Left(caption.GetLength() - mark));
  }
}

void CLicenseDlg::ShowWarranty() {
  m_bWarrantySeen = TRUE;
  DropAcceptMark();
  SetDlgItemText(IDC_LICENSE_LABEL, ResourceString(IDS_WARRANTY_LABEL));
  ShowText(m_strWarranty);
}

// Left empty because CDialog::OnOK would end the dialog with IDOK, bypassing the checks in
// OnAccept.
void CLicenseDlg::OnOK() {}

void CLicenseDlg::OnAccept() {
  // The button is disabled then; a command that arrives anyway accepts nothing unread.
  if (!m_bLicenceRead) return;
  // With an unseen warranty the first press falls through and shows it, which sets
  // m_bWarrantySeen; the second press then ends the dialog here.
  if (!m_bWarrantyPresent || m_bWarrantySeen) {
    EndDialog(IDOK);
    return;
  }
  // Selecting a tab from code sends no TCN_SELCHANGE, so the page has to be shown by a direct
  // call.
  m_tabs.SetCurSel(1);
  ShowWarranty();
}

void CLicenseDlg::OnDecline() { EndDialog(IDCANCEL); }

void CLicenseDlg::OnTabChange(NMHDR*, LRESULT* pResult) {
  if (pResult) *pResult = 0;
  if (!m_bWarrantyPresent) return;
  if (m_tabs.GetCurSel() == 1) {
    ShowWarranty();
  } else {
    SetDlgItemText(IDC_LICENSE_LABEL, ResourceString(IDS_LICENSE_LABEL));
    ShowText(m_strLicence);
  }
}

INT_PTR RunLicenceDialog() {
  CLicenseDlg dlg(nullptr);
  return dlg.DoModal();
}
