/*
 * Shows the program's options as a property sheet and writes the user's choices to the property
 * store. Each page copies its settings from the store in its constructor, fills its controls in
 * OnInitDialog, enables the Apply button from OnCommand and stores the result in OnApply. The
 * general and internet pages also keep a changed flag, since applying them logs on to the
 * directory again. The sheet holds a busy lock for its lifetime and watches the lock's state
 * property, disabling itself and showing the wait cursor while that property is 1.
 */
#include "options.h"

#include <string>

#include "auto_update.h"
#include "call_dialog_support.h"
#include "framework/afxgdi.h"
#include "framework/wndmsg.h"
#include "options_store.h"
#include "phone_app_helpers.h"
#include "shellbase/modal_support.h"
#include "shellbase/registration.h"
#include "shellbase/tapi_location.h"
#include "user/sysparams.h"
#include "win32.h"

using namespace optionsstore;

namespace {

CString LoadCaption(UINT id) {
  // The buffer starts empty, so a string that cannot be loaded gives an empty caption; text beyond
  // 255 characters is cut.
  char text[256] = "";
  ::LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
  return text;
}

}  // namespace

// The leading :: is needed, as the member's own name would otherwise hide the global function.
int IOptionsHost::RunAutoUpdate(HWND parent) { return ::RunAutoUpdate(parent, FALSE); }

// ---- COptionsPage ----

BOOL COptionsPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  // The sheet's Help button arrives here as a notification, and the framework's help command
  // arrives in OnCommand; both open the help for the page's template.
  if (header != nullptr && header->code == PSN_HELP) {
    calldlg::OpenTemplateHelp(GetTemplateId());
    *pResult = 0;
    return TRUE;
  }
  return CPropertyPage::OnNotify(wParam, lParam, pResult);
}

BOOL COptionsPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == qz::afx::kIdHelp) {
    calldlg::OpenTemplateHelp(GetTemplateId());
    return TRUE;
  }
  return CPropertyPage::OnCommand(wParam, lParam);
}

// ---- COptions ----

BEGIN_MESSAGE_MAP(COptions, CPropertySheet)
ON_WM_DESTROY()
ON_WM_SETCURSOR()
END_MESSAGE_MAP()

COptions::COptions(UINT captionId, CWnd* parent, UINT firstPage, IOptionsHost* host)
    : CPropertySheet(LoadCaption(captionId), parent, firstPage),
      m_pBusy(std::make_unique<CBusyLock>(this, TRUE)),
      m_nStateProperty(static_cast<WORD>(CBusyLock::GetStateProperty())) {
  // The pages read the store in their constructors, so they show the settings as they were when
  // the sheet was built, even if a page is first opened later.
  m_pGeneral = std::make_unique<COptionsGeneral>(host);
  m_pPreferences = std::make_unique<COptionsPreferences>(host);
  m_pConnection = std::make_unique<COptionsConnection>(host);
  m_pInternet = std::make_unique<COptionsInternet>(host);
  m_pVideo = std::make_unique<COptionsVideo>(host);
  m_pAudio = std::make_unique<COptionsAudio>(host);
  // Without this setting the pointer stays null and the loop below skips it.
  if (Int(kEnableUpdate) != 0) m_pUpdate = std::make_unique<COptionsUpdate>(host);
  // The order of this list is the order of the tabs, and firstPage counts in it. The update page
  // comes last, so leaving it out does not shift the others.
  for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{
           m_pGeneral.get(), m_pPreferences.get(), m_pConnection.get(), m_pInternet.get(), m_pVideo.get(),
           m_pAudio.get(), m_pUpdate.get()}) {
    if (page != nullptr) AddPage(page);
  }
  m_psh.dwFlags |= PSH_USECALLBACK;
  m_psh.pfnCallback = SheetCallback;
}

COptions::~COptions() {
  // Covers a sheet whose OnDestroy did not clear the flag; the store would otherwise keep a
  // pointer to a destroyed object.
  if (m_bObserving) {
    if (CPropertyStore* store = GetShellStore()) store->RemoveCallback(this);
  }
  // The pages go in reverse order of creation, and the busy lock is released only after the last
  // of them.
  m_pUpdate.reset();
  m_pAudio.reset();
  m_pVideo.reset();
  m_pInternet.reset();
  m_pConnection.reset();
  m_pPreferences.reset();
  m_pGeneral.reset();
  m_pBusy.reset();
}

int COptions::SheetCallback(HWND hwnd, UINT message, LPARAM) {
  // The sheet's buttons exist by the time of this message. Without WS_GROUP the Help button joins
  // the group of the buttons before it, so the arrow keys reach it too.
  if (message == PSCB_INITIALIZED) {
    if (const HWND help = ::GetDlgItem(hwnd, IDHELP)) {
      ::SetWindowLongPtrA(help, GWL_STYLE, ::GetWindowLongPtrA(help, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_GROUP));
    }
  }
  return 0;
}

// The observer is registered once the sheet's window exists and removed with it.
BOOL COptions::OnInitDialog() {
  // The base call comes first so the window is ready before a store change can reach
  // OnStoreChanged. The flag records whether registration worked, and removal depends on it.
  const BOOL result = CPropertySheet::OnInitDialog();
  if (CPropertyStore* store = GetShellStore(); store != nullptr && !m_bObserving) {
    m_bObserving = store->AddCallback(this, OnStoreChanged, this, TRUE) != FALSE;
  }
  return result;
}

void COptions::OnDestroy() {
  if (m_bObserving) {
    if (CPropertyStore* store = GetShellStore()) store->RemoveCallback(this);
    // Cleared so that the destructor does not remove the callback again.
    m_bObserving = false;
  }
  CPropertySheet::OnDestroy();
}

int COptions::OnStoreChanged(void*, int id, void* context) {
  auto* self = static_cast<COptions*>(context);
  // Only the low 16 bits of the id are compared, as the state property is kept as a WORD:
  // 0x00010005 matches 5. Changes that come while there is no window are ignored.
  if (self->m_hWnd == nullptr || static_cast<WORD>(id) != self->m_nStateProperty) return 1;
  self->EnableWindow(self->IsLevelBusy() ? FALSE : TRUE);
  self->UpdateCursor();
  return 1;
}

// Only the value 1 counts as busy.
bool COptions::IsLevelBusy() const { return Int(m_nStateProperty) == 1; }

void COptions::UpdateCursor() {
  POINT at{};
  ::GetCursorPos(&at);
  const HWND under = ::WindowFromPoint(at);
  const bool over = under != nullptr && (under == m_hWnd || ::IsChild(m_hWnd, under));
  HCURSOR wanted = nullptr;
  // While busy the wait cursor is set wherever the pointer is. Otherwise the arrow is set only
  // over the sheet or its children, and elsewhere `wanted` stays null and the cursor is left
  // alone.
  if (IsLevelBusy()) {
    wanted = ::LoadCursorA(nullptr, IDC_WAIT);
  } else if (over) {
    wanted = ::LoadCursorA(nullptr, IDC_ARROW);
  }
  if (wanted != nullptr && ::GetCursor() != wanted) ::SetCursor(wanted);
}

BOOL COptions::OnSetCursor(CWnd*, UINT, UINT) {
  UpdateCursor();
  // TRUE ends the handling, so default processing does not replace the cursor just set.
  return TRUE;
}

// ---- COptionsGeneral ----

namespace {

constexpr int kFirstNameEdit = 1262;
constexpr int kLastNameEdit = 1263;
constexpr int kCityEdit = 1264;
constexpr int kCountryEdit = 1265;
constexpr int kEmailEdit = 1266;
constexpr int kCommentEdit = 1268;

// Trimmed of white space (codes 9 to 13 and 32) on both sides, as the validators trim.
CString Trimmed(const CString& text) {
  // Characters above 127 are negative where char is signed and fail the range test, so accented
  // letters are kept.
  auto blank = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
  int first = 0, last = text.GetLength();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  // For " ab " first is 1 and last is 3, which gives "ab". A text of blanks only ends with both
  // equal and gives an empty string.
  return text.Mid(first, last - first);
}

// One field of the general page: taken, trimmed, and refused below its minimum or above its maximum.
void ExchangeField(CDataExchange* pDX, int id, CString& value, int minimum, int maximum) {
  DDX_Text(pDX, id, value);
  if (!pDX->m_bSaveAndValidate) {
    // When the page is being filled this call sets the edit's length limit instead of checking. It
    // acts on the control last exchanged, so it has to follow DDX_Text directly.
    DDV_MaxChars(pDX, value, maximum);
    return;
  }
  // Trimming comes before the length tests, so a field of blanks fails a minimum of 1 and outer
  // blanks do not count towards the maximum.
  value = Trimmed(value);
  if (value.GetLength() < minimum) {
    // The string's "%d" is the minimum.
    std::string text(LoadCaption(kFieldTooShortString).View());
    // The number is put in by replacement, not by a format call, so a loaded string without "%d"
    // is simply shown as it stands.
    if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(minimum));
    ShowMessageBox(IDOK, text.c_str(), MB_OK | MB_ICONEXCLAMATION, 0);
    // Fail throws, as in MFC, so neither the rest of this function nor the later fields are
    // processed.
    pDX->Fail();
  }
  DDV_MaxChars(pDX, value, maximum);
}

}  // namespace

// These members are the page's working copy: DoDataExchange moves them to and from the edits, and
// OnApply writes them to the store.
COptionsGeneral::COptionsGeneral(IOptionsHost* host)
    : COptionsPage(kOptionsGeneralTemplate, host),
      m_strFirstName(Str(kUserFirstName)),
      m_strLastName(Str(kUserLastName)),
      m_strEmail(Str(kEmailAddress)),
      m_strCity(Str(kCityName)),
      m_strCountry(Str(kCountryName)),
      m_strComment(Str(kComment)) {}

BOOL COptionsGeneral::OnInitDialog() {
  // The base call creates the link to the controls and fills them through DoDataExchange, so it
  // must come before the subclassing. The line after it takes the input method editor away from
  // the e-mail field.
  COptionsPage::OnInitDialog();
  ::ImmAssociateContext(GetDlgItem(kEmailEdit)->GetSafeHwnd(), nullptr);
  m_editFirstName.SubclassDlgItem(kFirstNameEdit, this);
  m_editLastName.SubclassDlgItem(kLastNameEdit, this);
  m_editEmail.SubclassDlgItem(kEmailEdit, this);
  m_editCity.SubclassDlgItem(kCityEdit, this);
  m_editCountry.SubclassDlgItem(kCountryEdit, this);
  // Filling the edits can send EN_CHANGE, which OnCommand takes for typing. Resetting the flag and
  // the Apply button last removes that effect.
  m_bChanged = false;
  SetModified(FALSE);
  return TRUE;
}

void COptionsGeneral::DoDataExchange(CDataExchange* pDX) {
  ExchangeField(pDX, kFirstNameEdit, m_strFirstName, 1, 32);
  ExchangeField(pDX, kLastNameEdit, m_strLastName, 1, 32);
  ExchangeField(pDX, kEmailEdit, m_strEmail, 1, 127);
  if (pDX->m_bSaveAndValidate) {
    const DWORD result = ValidateEmailAddress(m_strEmail, FALSE);
    // An empty address needs no message here, because ExchangeField has already refused it with
    // its minimum of 1.
    if (result != kValidationOk && result != kValidationEmpty) {
      ShowStringBox(ValidationMessageId(result));
      pDX->Fail();
    }
  }
  ExchangeField(pDX, kCityEdit, m_strCity, 1, 80);
  ExchangeField(pDX, kCountryEdit, m_strCountry, 1, 80);
  // The comment is the one field that may be empty.
  ExchangeField(pDX, kCommentEdit, m_strComment, 0, 256);
}

BOOL COptionsGeneral::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == EN_CHANGE) {
    switch (LOWORD(wParam)) {
      case kFirstNameEdit:
      case kLastNameEdit:
      case kEmailEdit:
      case kCityEdit:
      case kCountryEdit:
      case kCommentEdit:
        // The flag lets OnApply skip its work, and SetModified enables the Apply button; OnApply
        // resets both.
        m_bChanged = true;
        SetModified();
        return TRUE;
      default:
        break;
    }
  }
  return COptionsPage::OnCommand(wParam, lParam);
}

BOOL COptionsGeneral::OnApply() {
  // Nothing changed means no store writes and, above all, no new directory logon.
  if (!m_bChanged) return TRUE;
  CBusyLock busy(this, FALSE);
  m_bChanged = false;
  SetModified(FALSE);
  // The members already hold checked text: in MFC the page's data exchange runs when it loses
  // activation, which comes before OnApply.
  SetStr(this, kUserFirstName, m_strFirstName);
  SetStr(this, kUserLastName, m_strLastName);
  SetStr(this, kEmailAddress, m_strEmail);
  SetStr(this, kCityName, m_strCity);
  SetStr(this, kCountryName, m_strCountry);
  SetStr(this, kComment, m_strComment);
  CString code;
  GetTapiCountryCode(code);
  // The codes come from the telephony location, not from the page. If none is set, "1" and "503"
  // are stored, so neither setting is left empty.
  SetStr(this, kCountryCode, code.IsEmpty() ? "1" : static_cast<LPCSTR>(code));
  CString area;
  GetTapiAreaCode(area);
  SetStr(this, kAreaCityCode, area.IsEmpty() ? "503" : static_cast<LPCSTR>(area));
  // The logon comes after all the writes, when the store holds the new name and address.
  RelogonDirectory();
  return TRUE;
}

// ---- COptionsPreferences ----

namespace {

constexpr int kPromptAcceptSnapshotBox = 1177;
constexpr int kPromptStopVideoBox = 1176;
constexpr int kDataConfBox = 1184;
constexpr int kAllowVideoCallFirstBox = 1188;
constexpr int kSpeedDialAutoQueryBox = 1185;
constexpr int kFileTypeBox = 1186;

UINT Check(int value) { return value != 0 ? BST_CHECKED : BST_UNCHECKED; }

}  // namespace

COptionsPreferences::COptionsPreferences(IOptionsHost* host)
    : COptionsPage(kOptionsPreferencesTemplate, host),
      m_nPromptAcceptSnapshot(Int(kPromptAcceptSnapshot)),
      m_nPromptStopVideo(Int(kPromptStopVideo)),
      m_nDataConf(Int(kDataConfAvailable) != 0 && Int(kDataConfEnabled) != 0 ? 1 : 0),
      m_nAllowVideoCallFirst(Int(kAllowVideoCallFirst)),
      m_nSpeedDialAutoQuery(Int(kSpeedDialAutoQuery)),
      m_bFileTypeRegistered(registration::IsH323FileTypeRegistered()) {}

BOOL COptionsPreferences::OnInitDialog() {
  // The box for data conferencing starts checked only if the feature is both available and
  // enabled. It is greyed when unavailable, and separately hidden when the tools are not shown.
  COptionsPage::OnInitDialog();
  CheckDlgButton(kPromptAcceptSnapshotBox, Check(m_nPromptAcceptSnapshot));
  CheckDlgButton(kPromptStopVideoBox, Check(m_nPromptStopVideo));
  CheckDlgButton(kDataConfBox, Check(m_nDataConf));
  CheckDlgButton(kAllowVideoCallFirstBox, Check(m_nAllowVideoCallFirst));
  CheckDlgButton(kSpeedDialAutoQueryBox, Check(m_nSpeedDialAutoQuery));
  CheckDlgButton(kFileTypeBox, Check(m_bFileTypeRegistered));
  Enable(kDataConfBox, Int(kDataConfAvailable) != 0);
  if (CWnd* box = GetDlgItem(kDataConfBox)) box->ShowWindow(Int(kShowTools) != 0 ? SW_SHOW : SW_HIDE);
  if (CWnd* box = GetDlgItem(kAllowVideoCallFirstBox)) box->ShowWindow(IsTvcfModem() ? SW_SHOW : SW_HIDE);
  return TRUE;
}

BOOL COptionsPreferences::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case kPromptAcceptSnapshotBox:
      case kPromptStopVideoBox:
      case kDataConfBox:
      case kAllowVideoCallFirstBox:
      case kSpeedDialAutoQueryBox:
      case kFileTypeBox:
        SetModified();
        return TRUE;
      default:
        break;
    }
  }
  return COptionsPage::OnCommand(wParam, lParam);
}

BOOL COptionsPreferences::OnApply() {
  // This page keeps no changed flag: OnApply stores the state of all its boxes, whichever one was
  // clicked.
  SetInt(this, kPromptAcceptSnapshot, Checked(kPromptAcceptSnapshotBox));
  SetInt(this, kPromptStopVideo, Checked(kPromptStopVideoBox));
  SetInt(this, kDataConfEnabled, Checked(kDataConfBox));
  SetInt(this, kAllowVideoCallFirst, Checked(kAllowVideoCallFirstBox));
  SetInt(this, kSpeedDialAutoQuery, Checked(kSpeedDialAutoQueryBox));
  const bool wanted = Checked(kFileTypeBox);
  // The registration is touched only where the box differs from the state read in the constructor;
  // a checked box for a type already registered does nothing.
  if (wanted && !m_bFileTypeRegistered) {
    registration::RegisterH323FileType();
  } else if (!wanted && m_bFileTypeRegistered) {
    registration::DeregisterH323FileType();
  }
  SetModified(FALSE);
  return TRUE;
}

// ---- COptionsInternet ----

namespace {

constexpr int kSecondaryServerEdit = 1267;
constexpr int kUnlistedNoLogonRadio = 1434;
constexpr int kUnlistedRadio = 1433;
constexpr int kListedRadio = 1432;

}  // namespace

COptionsInternet::COptionsInternet(IOptionsHost* host)
    : COptionsPage(kOptionsInternetTemplate, host), m_strServer(Str(kSecondaryServerName)), m_nUnlisted(Int(kILSUnlisted)) {}

BOOL COptionsInternet::OnInitDialog() {
  // Setting the server text sends EN_CHANGE; while this flag is set OnCommand swallows it without
  // marking the page as changed.
  m_bLoading = true;
  COptionsPage::OnInitDialog();
  ::ImmAssociateContext(GetDlgItem(kSecondaryServerEdit)->GetSafeHwnd(), nullptr);
  SetDlgItemText(kSecondaryServerEdit, m_strServer);
  // Stored 0, 1 and 2 select no logon, unlisted and listed. For other values the id is 0, which is
  // no button of the group, so none is checked.
  const int radio = m_nUnlisted == 0 ? kUnlistedNoLogonRadio
                    : m_nUnlisted == 1 ? kUnlistedRadio
                    : m_nUnlisted == 2 ? kListedRadio
                                       : 0;
  // The range must be given as lowest and highest id, and the listed button has the lowest (1432
  // to 1434).
  CheckRadioButton(kListedRadio, kUnlistedNoLogonRadio, radio);
  m_bLoading = false;
  m_bChanged = false;
  return TRUE;
}

BOOL COptionsInternet::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const bool edit = id == kSecondaryServerEdit && HIWORD(wParam) == EN_CHANGE;
  const bool radio = (id == kUnlistedNoLogonRadio || id == kUnlistedRadio || id == kListedRadio) &&
                     HIWORD(wParam) == BN_CLICKED;
  if (edit || radio) {
    if (!m_bLoading) {
      // Guards against re-entry: a notification that arrives while SetModified runs is swallowed.
      m_bLoading = true;
      m_bChanged = true;
      SetModified();
      m_bLoading = false;
    }
    return TRUE;
  }
  return COptionsPage::OnCommand(wParam, lParam);
}

BOOL COptionsInternet::OnApply() {
  if (!m_bChanged) return TRUE;
  CBusyLock busy(this, FALSE);
  m_bChanged = false;
  SetModified(FALSE);
  // The reverse of the choice in OnInitDialog. When neither of the first two buttons is checked
  // the result is 2, also if no button is checked at all.
  const int listing = Checked(kUnlistedNoLogonRadio) ? 0 : Checked(kUnlistedRadio) ? 1 : 2;
  SetInt(this, kILSUnlisted, listing);
  // The server name has no data exchange on this page, so it is read from the control here and
  // stored as typed, without trimming. The new logon follows once both values are stored.
  GetDlgItemText(kSecondaryServerEdit, m_strServer);
  SetStr(this, kSecondaryServerName, m_strServer);
  RelogonDirectory();
  return TRUE;
}

// ---- COptionsVideo ----

namespace {

constexpr int kMirrorBox = 1178;
constexpr int kPauseBox = 1196;

}  // namespace

COptionsVideo::COptionsVideo(IOptionsHost* host)
    : COptionsPage(kOptionsVideoTemplate, host),
      m_nMirror(Int(kMirrorLocalVideo)),
      m_nPause(Int(kPauseVideoOnConnect)),
      m_bReceiveOnly(Int(kReceiveOnly) == 1) {}

BOOL COptionsVideo::OnInitDialog() {
  COptionsPage::OnInitDialog();
  CheckDlgButton(kMirrorBox, Check(m_nMirror));
  CheckDlgButton(kPauseBox, Check(m_nPause));
  // In receive-only mode both boxes are greyed but still show the stored choices, so OnApply
  // writes the same on or off state back.
  Enable(kMirrorBox, !m_bReceiveOnly);
  Enable(kPauseBox, !m_bReceiveOnly);
  return TRUE;
}

BOOL COptionsVideo::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == kMirrorBox || LOWORD(wParam) == kPauseBox)) {
    SetModified();
    return TRUE;
  }
  return COptionsPage::OnCommand(wParam, lParam);
}

BOOL COptionsVideo::OnApply() {
  SetInt(this, kMirrorLocalVideo, Checked(kMirrorBox));
  SetInt(this, kPauseVideoOnConnect, Checked(kPauseBox));
  SetModified(FALSE);
  return TRUE;
}

// ---- COptionsAudio ----

namespace {

constexpr int kHalfDuplexRadio = 1219;
constexpr int kFullDuplexRadio = 1220;
constexpr int kForcedHalfDuplexText = 1221;
constexpr int kDuplexChoiceText = 1222;

}  // namespace

// The setting is read again for the template because the base class is built before m_bWave has a
// value.
COptionsAudio::COptionsAudio(IOptionsHost* host)
    : COptionsPage(Int(kUseWaveAudio) != 0 ? kOptionsWaveAudioTemplate : kOptionsPhoneAudioTemplate, host),
      m_bWave(Int(kUseWaveAudio) != 0),
      m_bForceHalfDuplex(Int(kForceHalfDuplex) != 0),
      m_nHalfDuplex(Int(kAudioHalfDuplex)) {}

BOOL COptionsAudio::OnInitDialog() {
  COptionsPage::OnInitDialog();
  // The other template offers no choice: full duplex is shown as selected, and OnApply leaves the
  // stored duplex setting alone.
  if (!m_bWave) {
    CheckDlgButton(kFullDuplexRadio, BST_CHECKED);
    return TRUE;
  }
  CheckRadioButton(kHalfDuplexRadio, kFullDuplexRadio, m_nHalfDuplex != 0 ? kHalfDuplexRadio : kFullDuplexRadio);
  // When half duplex is forced both buttons are greyed, and the text shown is the one for the
  // forced case instead of the one for the choice.
  Enable(kHalfDuplexRadio, !m_bForceHalfDuplex);
  Enable(kFullDuplexRadio, !m_bForceHalfDuplex);
  if (CWnd* text = GetDlgItem(m_bForceHalfDuplex ? kForcedHalfDuplexText : kDuplexChoiceText)) text->ShowWindow(SW_SHOW);
  return TRUE;
}

BOOL COptionsAudio::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == kHalfDuplexRadio || LOWORD(wParam) == kFullDuplexRadio)) {
    SetModified();
    return TRUE;
  }
  return COptionsPage::OnCommand(wParam, lParam);
}

BOOL COptionsAudio::OnApply() {
  if (m_bWave) SetInt(this, kAudioHalfDuplex, Checked(kHalfDuplexRadio));
  SetModified(FALSE);
  return TRUE;
}

// ---- COptionsUpdate ----

namespace {

constexpr int kUpdateNotifyBox = 1174;
constexpr int kCheckNowButton = 1173;

}  // namespace

BEGIN_MESSAGE_MAP(COptionsUpdate, COptionsPage)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

COptionsUpdate::COptionsUpdate(IOptionsHost* host)
    : COptionsPage(kOptionsUpdateTemplate, host), m_nNotify(Int(kUpdateNotify)) {}

BOOL COptionsUpdate::OnInitDialog() {
  COptionsPage::OnInitDialog();
  CheckDlgButton(kUpdateNotifyBox, Check(m_nNotify));
  EnableCheckNow();
  return TRUE;
}

// The button is usable only while the call state is 1, and the state is read anew on each call.
void COptionsUpdate::EnableCheckNow() { Enable(kCheckNowButton, Int(kCallState) == 1); }

HBRUSH COptionsUpdate::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  // This message comes whenever a control is about to be drawn, so the button follows the call
  // state while the page is open, without an observer of its own.
  EnableCheckNow();
  return COptionsPage::OnCtlColor(pDC, pWnd, nCtlColor);
}

BOOL COptionsUpdate::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kUpdateNotifyBox) {
    SetModified();
    return TRUE;
  }
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kCheckNowButton) {
    const HWND sheet = GetSheet() != nullptr ? GetSheet()->GetSafeHwnd() : nullptr;
    // A page without a host counts as a failed check and shows the same message as a result of 0.
    const int ran = m_pHost != nullptr ? m_pHost->RunAutoUpdate(sheet) : 0;
    if (ran == 0) ShowMessageBoxId(IDOK, kUpdateFailedString, MB_OK | MB_ICONEXCLAMATION, 0);
    // Focus goes back to the button after the update's windows or the message have closed.
    if (CWnd* button = GetDlgItem(kCheckNowButton)) button->SetFocus();
    return TRUE;
  }
  return COptionsPage::OnCommand(wParam, lParam);
}

BOOL COptionsUpdate::OnApply() {
  SetInt(this, kUpdateNotify, Checked(kUpdateNotifyBox));
  SetModified(FALSE);
  return TRUE;
}
