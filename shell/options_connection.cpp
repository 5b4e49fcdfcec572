// The connection page: the Internet side's way to the network, the dial-up entries and the adapters.
#include <algorithm>
#include <string>
#include <vector>

#include "directory/net_config.h"
#include "directory/ras_helper.h"
#include "options.h"
#include "options_store.h"
#include "shellbase/modal_support.h"
#include "win32.h"

using namespace optionsstore;

namespace {

constexpr int kDialUpRadio = 1270;
constexpr int kAdapterRadio = 1441;
constexpr int kNeitherRadio = 1269;
constexpr int kDialUpList = 1271;
constexpr int kCreateEntryButton = 1272;
constexpr int kEditEntryButton = 1261;
constexpr int kAdapterList = 1440;
constexpr int kHighBandwidthBox = 1442;
constexpr int kHighBandwidthDlgBox = 1443;

// The text is both shown in empty lists and compared against by EnableEditButton, so list and test
// must go on using this one function. If the string cannot be loaded, the result is empty.
CString NoEntriesText() {
  char text[256] = "";
  ::LoadStringA(AfxGetResourceHandle(), kNoDialUpEntriesString, text, sizeof text);
  return text;
}

// Types are 0 for dial-up, 1 for an adapter, and any other value means neither: a stored 5 would
// check the same radio as 2, and OnApply would then write 2.
int RadioFor(int type) { return type == 0 ? kDialUpRadio : type == 1 ? kAdapterRadio : kNeitherRadio; }

// One of the page's drop-down lists.
struct Combo {
  Combo(CWnd* page, int id) : h(::GetDlgItem(page->GetSafeHwnd(), id)) {}
  LRESULT Send(UINT message, WPARAM w = 0, LPARAM l = 0) const { return ::SendMessageA(h, message, w, l); }
  int Count() const { return static_cast<int>(Send(CB_GETCOUNT)); }
  int Add(LPCSTR text) const { return static_cast<int>(Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int Selected() const { return static_cast<int>(Send(CB_GETCURSEL)); }
  void Select(int index) const { Send(CB_SETCURSEL, static_cast<WPARAM>(index)); }
  void Reset() const { Send(CB_RESETCONTENT); }
  // Starting at -1 searches the whole list from its first item. The match covers the full text but
  // ignores case, and the result is negative when nothing matches.
  int Find(LPCSTR text) const {
    return static_cast<int>(Send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text)));
  }
  // The chosen item's text; empty without a choice.
  CString Text() const {
    const int index = Selected();
    if (index < 0) return {};
    const int length = static_cast<int>(Send(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
    if (length <= 0) return {};
    CString text;
    // CB_GETLBTEXTLEN does not count the terminating null; GetBuffer reserves room for it beyond
    // the given length, and ReleaseBuffer then sets the string's length from that null.
    Send(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.GetBuffer(length)));
    text.ReleaseBuffer();
    return text;
  }
  HWND h;
};

CString ListText(CWnd* page, int id) { return Combo(page, id).Text(); }

}  // namespace

// A pending type other than -1 wins over the preferred one: pending -1 with preferred 1 gives 1,
// while pending 2 with preferred 1 gives 2. This matches OnApply, which writes the pending
// property while an Internet connection exists.
COptionsConnection::COptionsConnection(IOptionsHost* host)
    : COptionsPage(kOptionsConnectionTemplate, host),
      m_strDialUp(Str(kPreferredDialUpConnection)),
      m_strNetworking(Str(kPreferredNetworkingConnection)),
      m_nHighBandwidth(Int(kHighBandwidth)),
      m_nDisplayHighBandwidthDlg(Int(kDisplayHighBandwidthDlg)),
      m_nType(Int(kPendingInternetConnectionType) != -1 ? Int(kPendingInternetConnectionType)
                                                         : Int(kPreferredInternetConnectionType)),
      m_pRas(std::make_unique<CRasHelper>()) {
  // From here on a null m_pRas means that dial-up entries cannot be listed, created or edited, so
  // every later use tests it first. It also keeps the destructor from unloading a helper that
  // never loaded.
  if (FAILED(m_pRas->Load())) m_pRas.reset();
}

COptionsConnection::~COptionsConnection() {
  if (m_pRas) m_pRas->Unload();
}

BOOL COptionsConnection::OnInitDialog() {
  COptionsPage::OnInitDialog();
  // Dial-up support is looked up only when dial-up is the current type. The change to 2 stays in
  // the page; the store keeps its value until OnApply.
  if (m_pRas && m_nType == 0) {
    BOOL installed = FALSE;
    if (FAILED(IsRasInstalled(&installed)) || !installed) {
      Enable(kDialUpRadio, false);
      m_nType = 2;
    }
  }
  FillDialUpList();
  const Combo dialUp(this, kDialUpList);
  // Must follow FillDialUpList, which makes its own choice in the list. The stored name replaces
  // that choice, or the first item does if the phone book no longer has it.
  const int stored = dialUp.Find(m_strDialUp);
  dialUp.Select(stored >= 0 ? stored : 0);

  const Combo adapters(this, kAdapterList);
  int chosen = 0;
  if (CNetConfig* config = m_pHost != nullptr ? m_pHost->GetNetConfig() : nullptr) {
    config->Refresh();
    for (CAdapter* a = config->GetFirstAdapter(); a != nullptr; a = config->GetNextAdapter()) {
      if (a->IsDialUp()) continue;
      const int index = adapters.Add(a->GetName());
      if (a->GetName() == m_strNetworking) chosen = index;
    }
  }
  if (adapters.Count() == 0) adapters.Add(NoEntriesText());
  adapters.Select(chosen);

  for (int radio : {kDialUpRadio, kAdapterRadio, kNeitherRadio}) {
    CheckDlgButton(radio, radio == RadioFor(m_nType) ? BST_CHECKED : BST_UNCHECKED);
  }
  EnableForType(m_nType, false);
  CheckDlgButton(kHighBandwidthBox, m_nHighBandwidth != 0 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(kHighBandwidthDlgBox, m_nDisplayHighBandwidthDlg != 0 ? BST_CHECKED : BST_UNCHECKED);
  // Both bandwidth boxes are locked during a call over an existing Internet connection. Otherwise
  // the second box is usable only while the first is checked.
  if (HasInternetConnection() && HasActiveConnection()) {
    Enable(kHighBandwidthBox, false);
    Enable(kHighBandwidthDlgBox, false);
  } else {
    Enable(kHighBandwidthBox, true);
    Enable(kHighBandwidthDlgBox, Checked(kHighBandwidthBox));
  }
  return TRUE;
}

// Takes a snapshot of the phone book that CreateEntry compares before and after its dialog. The
// names are copied into strings because the helper's list is freed before returning.
std::vector<std::string> COptionsConnection::EntryNames() {
  std::vector<std::string> names;
  int count = 0;
  if (m_pRas && SUCCEEDED(m_pRas->EnumEntries(&count))) {
    for (int i = 0; i < count; ++i) {
      if (LPCSTR name = m_pRas->GetEntryName(i)) names.emplace_back(name);
    }
  }
  if (m_pRas) m_pRas->FreeEntries();
  return names;
}

void COptionsConnection::FillDialUpList() {
  const Combo list(this, kDialUpList);
  // Read before the reset empties the list. The choice is restored by name, since an index may
  // point to another entry after the phone book has changed.
  const CString remembered = list.Text();
  list.Reset();
  if (!m_pRas) return;
  int count = 0;
  if (FAILED(m_pRas->EnumEntries(&count))) count = 0;
  if (count > 0) {
    Enable(kEditEntryButton, true);
    for (int i = 0; i < count; ++i) {
      if (LPCSTR name = m_pRas->GetEntryName(i)) list.Add(name);
    }
    const int found = list.Find(remembered);
    if (found >= 0) {
      list.Select(found);
    } else {
      list.Select(0);
      // The remembered entry is gone, so the choice is no longer the one the user saw and counts
      // as a change to apply.
      SetModified();
    }
  } else {
    list.Add(NoEntriesText());
    Enable(kEditEntryButton, false);
    list.Select(0);
    SetModified();
  }
  m_pRas->FreeEntries();
}

void COptionsConnection::EnableEditButton() {
  const CString text = ListText(this, kDialUpList);
  // The placeholder for an empty phone book is an ordinary list item, so it has to be told apart
  // by its text.
  Enable(kEditEntryButton, !text.IsEmpty() && !(text == NoEntriesText()));
}

void COptionsConnection::EnableForType(int type, bool byUser) {
  // Everything is switched off first, so type 2 needs no branch of its own and leaves all four
  // controls disabled.
  for (int id : {kDialUpList, kCreateEntryButton, kEditEntryButton, kAdapterList}) Enable(id, false);
  if (type == 0) {
    Enable(kDialUpList, true);
    Enable(kCreateEntryButton, true);
    EnableEditButton();
  } else if (type == 1) {
    Enable(kAdapterList, true);
  }
  if (byUser && m_bNotice && HasInternetConnection()) {
    // Cleared before the box opens, because a message box dispatches messages while it is up; the
    // notice thus appears at most once per page object.
    m_bNotice = false;
    ShowMessageBoxId(IDOK, kConnectionTypeNoticeString, MB_OK | MB_ICONINFORMATION, 0);
  }
}

// EnableForType may open a modal box, and a radio click arriving meanwhile is ignored, so the type
// cannot change halfway through.
void COptionsConnection::ChooseType(int type) {
  if (m_bInRadio) return;
  m_bInRadio = true;
  m_nType = type;
  EnableForType(type, true);
  SetModified();
  m_bInRadio = false;
}

void COptionsConnection::CreateEntry() {
  if (!m_pRas) return;
  const std::vector<std::string> before = EntryNames();
  m_pRas->CreateEntry(m_hWnd);
  const std::vector<std::string> after = EntryNames();
  // Success is judged by the number of entries, not by the helper's result. A cancelled dialog
  // leaves the count as it was, and the page stays untouched.
  if (after.size() <= before.size()) return;
  FillDialUpList();
  // The new entry is chosen, wherever the phone book's order puts it.
  const Combo list(this, kDialUpList);
  int chosen = list.Count() - 1;
  // With A, C before and A, B, C after, B is the first name missing from the old snapshot, and its
  // position in the list is selected. If the list cannot find it, the last item stays chosen.
  for (const std::string& name : after) {
    if (std::find(before.begin(), before.end(), name) == before.end()) {
      if (const int at = list.Find(name.c_str()); at >= 0) chosen = at;
      break;
    }
  }
  list.Select(chosen);
  EnableEditButton();
  SetModified();
}

void COptionsConnection::EditEntry() {
  if (!m_pRas || m_bInEdit) return;
  m_bInEdit = true;
  m_pRas->EditEntry(m_hWnd, ListText(this, kDialUpList));
  // The dialog may have changed the phone book, so the list is rebuilt. If the edited name no
  // longer exists, the first entry becomes the choice.
  FillDialUpList();
  SetModified();
  m_bInEdit = false;
}

BOOL COptionsConnection::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (code == BN_CLICKED) {
    switch (id) {
      case kDialUpRadio:
        ChooseType(0);
        return TRUE;
      case kAdapterRadio:
        ChooseType(1);
        return TRUE;
      case kNeitherRadio:
        ChooseType(2);
        return TRUE;
      case kHighBandwidthBox: {
        const bool on = Checked(kHighBandwidthBox);
        // The second box follows the first in both directions, so checking the first again also
        // checks the second, whatever it held before. CheckDlgButton sends no click, so this does
        // not come back here.
        CheckDlgButton(kHighBandwidthDlgBox, on ? BST_CHECKED : BST_UNCHECKED);
        Enable(kHighBandwidthDlgBox, on);
        SetModified();
        return TRUE;
      }
      case kHighBandwidthDlgBox:
        SetModified();
        return TRUE;
      case kCreateEntryButton:
        CreateEntry();
        return TRUE;
      case kEditEntryButton:
        EditEntry();
        return TRUE;
      default:
        break;
    }
  }
  if (id == kDialUpList && code == CBN_DROPDOWN) {
    // Rebuilt each time the list opens, so entries added or removed outside this page show up.
    FillDialUpList();
    return TRUE;
  }
  if (id == kDialUpList && code == CBN_SELCHANGE) {
    EnableEditButton();
    SetModified();
    return TRUE;
  }
  if (id == kAdapterList && code == CBN_SELCHANGE) {
    SetModified();
    return TRUE;
  }
  return COptionsPage::OnCommand(wParam, lParam);
}

BOOL COptionsConnection::OnApply() {
  const int type = Checked(kDialUpRadio) ? 0 : Checked(kAdapterRadio) ? 1 : 2;
  m_nType = type;
  // While an Internet connection exists the choice is only stored as pending and the preferred
  // type keeps its value. The constructor reads the pending one first, so the page shows the new
  // choice when it is next opened.
  SetInt(this, HasInternetConnection() ? kPendingInternetConnectionType : kPreferredInternetConnectionType, type);
  SetInt(this, kHighBandwidth, Checked(kHighBandwidthBox));
  SetInt(this, kDisplayHighBandwidthDlg, Checked(kHighBandwidthDlgBox));
  SetStr(this, kPreferredDialUpConnection, ListText(this, kDialUpList));
  SetStr(this, kPreferredNetworkingConnection, ListText(this, kAdapterList));
  SetModified(FALSE);
  return TRUE;
}
