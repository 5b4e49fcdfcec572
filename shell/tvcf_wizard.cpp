/*
 * Runs a wizard of fourteen pages that takes a user from a voice call to a video call and back. A
 * page's OnWizardNext or OnWizardBack returns 0 for the neighbour in the order the constructor
 * added, a template id to jump there, or -1 to stay. Pages act on the call through
 * CTvcfPage::Call, which runs one ITvcfWizardCallback method under a busy lock, and the sheet
 * watches the busy property and disables itself meanwhile. Reports from outside come in by
 * OnCallArrived and OnVideoResult, which look at the active page's template before they act.
 */
#include "tvcf_wizard.h"

#include <string>

#include "bitrate_rules.h"
#include "shellbase/info_dialogs.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_store.h"
#include "framework/wndmsg.h"
#include "user/menus.h"

namespace {

constexpr int kTitlePercent = 133;

// Page 421.
constexpr int kGoOn = 1319;
constexpr int kGoOnText = 1320;
constexpr int kNumber = 1321;
constexpr int kCallNowText = 1322;
constexpr int kCallNow = 1323;
constexpr int kNumberChars = 30;
constexpr UINT kNumberEmptyBox = 62159;
constexpr UINT kNumberInvalidBox = 62158;
// Page 420.
constexpr int kNotTalking = 1324;
constexpr int kTalking = 1326;
// Page 428.
constexpr int kThisSideStarts = 1373;
constexpr int kOtherSideStarts = 1375;
// Page 430.
constexpr int kMoveTitle = 1377;
constexpr int kVideoEndedTitle = 1409;
constexpr int kMoveToHandsets = 1379;
constexpr int kEndTheCall = 1380;
constexpr int kMoveHint = 1381;

constexpr UINT kTakeOverFailedBox = 62154;
constexpr UINT kOriginateFailedBox = 62160;
constexpr UINT kAnswerFailedBox = 62161;

constexpr char kTaskbarClass[] = "Shell_TrayWnd";

// Trimmed of blanks at both ends.
std::string Trimmed(const std::string& text) {
  // For two blanks, 555 1 and one blank, the first kept index is 2 and the last 6, so five
  // characters remain. Text of blanks alone has no such index and gives an empty string.
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// 0 when the number may be dialled, else the box that says why not.
UINT NumberProblem(const std::string& trimmed) {
  // Blanks pass the loop below, so the text must come trimmed for a field of blanks to be told
  // apart as empty. Digits, blanks and hyphens pass; +1 555 is refused for its plus.
  if (trimmed.empty()) return kNumberEmptyBox;
  for (char c : trimmed) {
    if (!(c >= '0' && c <= '9') && c != ' ' && c != '-') return kNumberInvalidBox;
  }
  return 0;
}

}  // namespace

// ---- CTvcfPage ----

IMPLEMENT_DYNAMIC(CTvcfPage, CPropertyPage)

BEGIN_MESSAGE_MAP(CTvcfPage, CPropertyPage)
ON_WM_DESTROY()
END_MESSAGE_MAP()

CTvcfPage::CTvcfPage(CTvcfWizard* wizard, UINT nIDTemplate, std::initializer_list<std::pair<int, int>> titles)
    : CPropertyPage(nIDTemplate), m_pWizard(wizard), m_titles(titles) {}

BOOL CTvcfPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  for (const auto& [id, percent] : m_titles) SetControlFont(GetDlgItem(id), TRUE, percent);
  return TRUE;
}

void CTvcfPage::OnDestroy() {
  // The fonts set in OnInitDialog are given back here because WM_DESTROY reaches a window before
  // its children are destroyed, so GetDlgItem still finds the titles.
  for (const auto& title : m_titles) DeleteControlFont(GetDlgItem(title.first));
  CPropertyPage::OnDestroy();
}

HRESULT CTvcfPage::Call(Operation operation) {
  // The lock lasts until the function returns, so it covers the whole callback. While the wizard
  // observes the busy property, this is what disables it and keeps a second button press from
  // starting another operation inside the first.
  CBusyLock busy(this, FALSE);
  ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
  ITvcfWizardCallback* callback = m_pWizard->GetCallback();
  const HRESULT result = callback != nullptr ? (callback->*operation)() : E_FAIL;
  ::SetCursor(::LoadCursorA(nullptr, IDC_ARROW));
  return result;
}

void CTvcfPage::Box(UINT nIDString) {
  char text[1024] = "";
  ::LoadStringA(AfxGetResourceHandle(), nIDString, text, sizeof text);
  char caption[256] = "";
  ::GetWindowTextA(m_hWnd, caption, sizeof caption);
  ::MessageBoxA(m_hWnd, text, caption, MB_OK | MB_ICONEXCLAMATION);
}

void CTvcfPage::Buttons(DWORD flags) {
  if (CPropertySheet* sheet = GetSheet()) sheet->SetWizardButtons(flags);
}

void CTvcfPage::Show(int id, bool shown) { ::ShowWindow(::GetDlgItem(m_hWnd, id), shown ? SW_SHOW : SW_HIDE); }

bool CTvcfPage::Checked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }

CPalette* CTvcfPage::WizardPalette() const { return m_pWizard->GetPalette(); }

// ---- 451: the guided first call offered at start-up ----

IMPLEMENT_DYNAMIC(CTvcfGuidedFirstCall, CTvcfPage)

CTvcfGuidedFirstCall::CTvcfGuidedFirstCall(CTvcfWizard* wizard)
    : CTvcfPage(wizard, 451,
                {{1422, kTitlePercent},
                 {1423, kTitlePercent},
                 {1424, kTitlePercent},
                 {1425, kTitlePercent},
                 {1426, kTitlePercent},
                 {1431, 100}}) {}

BOOL CTvcfGuidedFirstCall::OnSetActive() {
  Buttons(PSWIZB_NEXT);
  return CTvcfPage::OnSetActive();
}

LRESULT CTvcfGuidedFirstCall::OnWizardNext() { return 420; }

// ---- 421: go on to the video call, or place a voice call to a number now ----

IMPLEMENT_DYNAMIC(CTvcfAudioFirst, CTvcfPage)

BEGIN_MESSAGE_MAP(CTvcfAudioFirst, CTvcfPage)
ON_BN_CLICKED(kGoOn, OnGoOn)
ON_BN_CLICKED(kCallNow, OnCallNow)
END_MESSAGE_MAP()

CTvcfAudioFirst::CTvcfAudioFirst(CTvcfWizard* wizard) : CTvcfPage(wizard, 421, {{1376, kTitlePercent}}) {}

BOOL CTvcfAudioFirst::OnInitDialog() {
  CTvcfPage::OnInitDialog();
  char saved[1024] = "";
  ::GetDlgItemTextA(m_hWnd, kCallNowText, saved, sizeof saved);
  // OnGoOn blanks this control, so its template text is kept here for OnCallNow to put back.
  m_strSaved = saved;
  ::SendDlgItemMessageA(m_hWnd, kNumber, EM_LIMITTEXT, kNumberChars, 0);
  ::SetDlgItemTextA(m_hWnd, kNumber, m_pWizard->GetPhoneNumber());
  CheckDlgButton(kGoOn, BST_CHECKED);
  CheckDlgButton(kCallNow, BST_UNCHECKED);
  return TRUE;
}

BOOL CTvcfAudioFirst::OnSetActive() {
  // The wizard buttons belong to the sheet and other pages change them, so each arrival replays
  // the handler of the checked radio.
  if (Checked(kCallNow)) {
    OnCallNow();
  } else {
    OnGoOn();
  }
  return CTvcfPage::OnSetActive();
}

void CTvcfAudioFirst::OnGoOn() {
  ::SetDlgItemTextA(m_hWnd, kCallNowText, "");
  Show(kCallNowText, false);
  Show(kNumber, false);
  Show(kGoOnText, true);
  Buttons(PSWIZB_NEXT);
}

void CTvcfAudioFirst::OnCallNow() {
  ::SetDlgItemTextA(m_hWnd, kCallNowText, m_strSaved);
  Show(kCallNowText, true);
  Show(kNumber, true);
  Show(kGoOnText, false);
  Buttons(PSWIZB_FINISH);
  const HWND number = ::GetDlgItem(m_hWnd, kNumber);
  ::SetFocus(number);
  ::SendMessageA(number, EM_SETSEL, 0, -1);
}

BOOL CTvcfAudioFirst::OnWizardFinish() {
  char text[kNumberChars + 2] = "";
  ::GetDlgItemTextA(m_hWnd, kNumber, text, sizeof text);
  const std::string number = Trimmed(text);
  if (const UINT problem = NumberProblem(number)) {
    // After the box, the posted click runs once this handler has returned and leads to OnCallNow,
    // which puts the focus back on the number. FALSE keeps the wizard open.
    Box(problem);
    // The call-now choice is made again, as a press of its radio.
    ::PostMessageA(::GetDlgItem(m_hWnd, kCallNow), BM_CLICK, 0, 0);
    return FALSE;
  }
  m_pWizard->SetRequestedCall(number.c_str());
  return TRUE;
}

// ---- 420: is the voice call already up? ----

IMPLEMENT_DYNAMIC(CTvcfAreYouTalking, CTvcfPage)

BEGIN_MESSAGE_MAP(CTvcfAreYouTalking, CTvcfPage)
ON_BN_CLICKED(kTalking, OnRadio)
ON_BN_CLICKED(kNotTalking, OnRadio)
END_MESSAGE_MAP()

CTvcfAreYouTalking::CTvcfAreYouTalking(CTvcfWizard* wizard) : CTvcfPage(wizard, 420, {{1325, kTitlePercent}}) {}

// The wizard's constructor names 451 or 421 as the target, depending on the page shown first. With
// a zero target Back is left off and OnWizardBack answers -1.
DWORD CTvcfAreYouTalking::BackFlag() const { return m_nBackTarget != 0 ? PSWIZB_BACK : 0; }

BOOL CTvcfAreYouTalking::OnSetActive() {
  // Both answers are cleared on every arrival and Next stays off until OnRadio, so OnWizardNext
  // finds one of them checked.
  CheckDlgButton(kTalking, BST_UNCHECKED);
  CheckDlgButton(kNotTalking, BST_UNCHECKED);
  Buttons(BackFlag());
  return CTvcfPage::OnSetActive();
}

void CTvcfAreYouTalking::OnRadio() { Buttons(PSWIZB_NEXT | BackFlag()); }

// Without a call, 0 leads to page 423, the next in order, whose own Next returns to 420, so the
// question is put again after the handset call.
LRESULT CTvcfAreYouTalking::OnWizardNext() { return Checked(kTalking) ? 428 : 0; }

LRESULT CTvcfAreYouTalking::OnWizardBack() { return m_nBackTarget != 0 ? static_cast<LRESULT>(m_nBackTarget) : -1; }

// ---- 423: place the voice call on the handset first ----

IMPLEMENT_DYNAMIC(CTvcfHandsetCall, CTvcfPage)

CTvcfHandsetCall::CTvcfHandsetCall(CTvcfWizard* wizard) : CTvcfPage(wizard, 423, {{1328, kTitlePercent}}) {}

LRESULT CTvcfHandsetCall::OnWizardNext() { return 420; }

// ---- 428: who starts the video ----

IMPLEMENT_DYNAMIC(CTvcfWhoStarts, CTvcfPage)

BEGIN_MESSAGE_MAP(CTvcfWhoStarts, CTvcfPage)
ON_BN_CLICKED(kThisSideStarts, OnRadio)
ON_BN_CLICKED(kOtherSideStarts, OnRadio)
END_MESSAGE_MAP()

CTvcfWhoStarts::CTvcfWhoStarts(CTvcfWizard* wizard) : CTvcfPage(wizard, 428, {{1374, kTitlePercent}}) {}

BOOL CTvcfWhoStarts::OnSetActive() {
  CheckDlgButton(kThisSideStarts, BST_UNCHECKED);
  CheckDlgButton(kOtherSideStarts, BST_UNCHECKED);
  Buttons(PSWIZB_BACK);
  return CTvcfPage::OnSetActive();
}

void CTvcfWhoStarts::OnRadio() { Buttons(PSWIZB_BACK | PSWIZB_NEXT); }

LRESULT CTvcfWhoStarts::OnWizardNext() { return Checked(kOtherSideStarts) ? 452 : 0; }

LRESULT CTvcfWhoStarts::OnWizardBack() { return 420; }

// ---- 422 and 452: the take-over ----

IMPLEMENT_DYNAMIC(CTvcfGetReady, CTvcfPage)

CTvcfGetReady::CTvcfGetReady(CTvcfWizard* wizard, UINT nIDTemplate, int title, UINT back)
    : CTvcfPage(wizard, nIDTemplate, {{title, kTitlePercent}}), m_nBack(back) {}

BOOL CTvcfGetReady::OnSetActive() {
  Buttons(PSWIZB_BACK | PSWIZB_NEXT);
  return CTvcfPage::OnSetActive();
}

LRESULT CTvcfGetReady::OnWizardNext() {
  if (FAILED(Call(&ITvcfWizardCallback::AttachToVoiceCall))) {
    Box(kTakeOverFailedBox);
    return -1;
  }
  return 0;
}

// For page 422 m_nBack is 0, since 428 comes right before it. Page 452 follows 426 in the order,
// so it has to name 428.
LRESULT CTvcfGetReady::OnWizardBack() { return static_cast<LRESULT>(m_nBack); }

CTvcfTxGetReady::CTvcfTxGetReady(CTvcfWizard* wizard) : CTvcfGetReady(wizard, 422, 1327, 0) {}

CTvcfRxGetReady::CTvcfRxGetReady(CTvcfWizard* wizard) : CTvcfGetReady(wizard, 452, 1427, 428) {}

// ---- 424 and 425: hang up the handset ----

IMPLEMENT_DYNAMIC(CTvcfHangupHandset, CTvcfPage)

CTvcfHangupHandset::CTvcfHangupHandset(CTvcfWizard* wizard, UINT nIDTemplate, int title, Operation operation,
                                       UINT failureBox, bool backToVoiceOnCancel)
    : CTvcfPage(wizard, nIDTemplate, {{title, kTitlePercent}}),
      m_operation(operation),
      m_nFailureBox(failureBox),
      m_bBackToVoiceOnCancel(backToVoiceOnCancel) {}

BOOL CTvcfHangupHandset::OnInitDialog() {
  m_nCancelling = 0;
  return CTvcfPage::OnInitDialog();
}

BOOL CTvcfHangupHandset::OnSetActive() {
  Buttons(PSWIZB_NEXT);
  return CTvcfPage::OnSetActive();
}

LRESULT CTvcfHangupHandset::OnWizardNext() {
  // While a cancel is under way, the pressed Next must pass through without placing or answering
  // the call.
  if (m_nCancelling == 0 && FAILED(Call(m_operation))) {
    Box(m_nFailureBox);
    return -1;
  }
  return 0;
}

// The cancel reaches the progress page after this one, which stops the set-up there.
BOOL CTvcfHangupHandset::OnQueryCancel() {
  // The flag is set before the Next press, which comes back through OnWizardNext. The Cancel press
  // then meets the progress page, 426 or 429, whose own OnQueryCancel stops the set-up, and FALSE
  // keeps the wizard open to show that.
  m_nCancelling = 1;
  if (m_bBackToVoiceOnCancel) Call(&ITvcfWizardCallback::ReturnToVoice);
  if (CPropertySheet* sheet = GetSheet()) {
    sheet->PressButton(PSBTN_NEXT);
    sheet->PressButton(PSBTN_CANCEL);
  }
  return FALSE;
}

CTvcfHangupHandset1::CTvcfHangupHandset1(CTvcfWizard* wizard)
    : CTvcfHangupHandset(wizard, 424, 1329, &ITvcfWizardCallback::OriginateVideoCall, kOriginateFailedBox, false) {}

CTvcfHangupHandset2::CTvcfHangupHandset2(CTvcfWizard* wizard)
    : CTvcfHangupHandset(wizard, 425, 1330, &ITvcfWizardCallback::AnswerVideoCall, kAnswerFailedBox, true) {}

// ---- 427: waiting for the other side's video call ----

IMPLEMENT_DYNAMIC(CTvcfWaitingForVideo, CTvcfPage)

CTvcfWaitingForVideo::CTvcfWaitingForVideo(CTvcfWizard* wizard) : CTvcfPage(wizard, 427, {{1372, kTitlePercent}}) {}

BOOL CTvcfWaitingForVideo::OnSetActive() {
  // No button is offered: the page is left when OnCallArrived presses Next, or by a cancel, which
  // ends the call.
  Buttons(0);
  return CTvcfPage::OnSetActive();
}

BOOL CTvcfWaitingForVideo::OnQueryCancel() {
  Call(&ITvcfWizardCallback::EndCall);
  return TRUE;
}

// ---- 430: move a video call back to the handsets, or end it ----

IMPLEMENT_DYNAMIC(CTvcfMoveCall, CTvcfPage)

BEGIN_MESSAGE_MAP(CTvcfMoveCall, CTvcfPage)
ON_BN_CLICKED(kMoveToHandsets, OnMove)
ON_BN_CLICKED(kEndTheCall, OnEnd)
END_MESSAGE_MAP()

CTvcfMoveCall::CTvcfMoveCall(CTvcfWizard* wizard)
    : CTvcfPage(wizard, 430, {{kMoveTitle, kTitlePercent}, {kVideoEndedTitle, kTitlePercent}}) {}

BOOL CTvcfMoveCall::OnInitDialog() {
  CTvcfPage::OnInitDialog();
  CheckDlgButton(kMoveToHandsets, BST_CHECKED);
  CheckDlgButton(kEndTheCall, BST_UNCHECKED);
  return TRUE;
}

// Shows one title and hides the other by m_nVideoEnded. OnVideoResult calls it too, while this
// page is the active one.
void CTvcfMoveCall::ShowTitle() {
  Show(kMoveTitle, m_nVideoEnded == 0);
  Show(kVideoEndedTitle, m_nVideoEnded != 0);
}

BOOL CTvcfMoveCall::OnSetActive() {
  ShowTitle();
  if (Checked(kEndTheCall)) {
    OnEnd();
  } else {
    OnMove();
  }
  return CTvcfPage::OnSetActive();
}

void CTvcfMoveCall::OnMove() {
  Show(kMoveHint, true);
  // The checked radio decides the way out: moving the call offers Next and leads on to page 431,
  // ending it offers Finish and reaches OnWizardFinish.
  Buttons(PSWIZB_NEXT);
}

void CTvcfMoveCall::OnEnd() {
  Show(kMoveHint, false);
  Buttons(PSWIZB_FINISH);
}

LRESULT CTvcfMoveCall::OnWizardNext() {
  Call(&ITvcfWizardCallback::ReturnToVoice);
  return 0;
}

BOOL CTvcfMoveCall::OnWizardFinish() {
  Call(&ITvcfWizardCallback::EndCall);
  return TRUE;
}

BOOL CTvcfMoveCall::OnQueryCancel() {
  // Start mode 2 is the one in which the constructor marks the video as ended; a cancel then ends
  // the call too. In mode 1 a cancel closes the wizard and leaves the call alone.
  if (m_pWizard->GetStartMode() == 2) Call(&ITvcfWizardCallback::EndCall);
  return TRUE;
}

// ---- 431: pick up the handset ----

IMPLEMENT_DYNAMIC(CTvcfPickUpHandset, CTvcfPage)

CTvcfPickUpHandset::CTvcfPickUpHandset(CTvcfWizard* wizard) : CTvcfPage(wizard, 431, {{1378, kTitlePercent}}) {}

BOOL CTvcfPickUpHandset::OnSetActive() {
  Buttons(PSWIZB_FINISH);
  return CTvcfPage::OnSetActive();
}

BOOL CTvcfPickUpHandset::OnWizardFinish() {
  Call(&ITvcfWizardCallback::EndCall);
  return TRUE;
}

BOOL CTvcfPickUpHandset::OnQueryCancel() {
  Call(&ITvcfWizardCallback::EndCall);
  return TRUE;
}

// ---- CTvcfWizard ----

IMPLEMENT_DYNAMIC(CTvcfWizard, CWizardSheet)

BEGIN_MESSAGE_MAP(CTvcfWizard, CWizardSheet)
ON_WM_SHOWWINDOW()
ON_COMMAND(qz::afx::kIdHelp, OnHelp)
END_MESSAGE_MAP()

CTvcfWizard::CTvcfWizard(CWnd* pParentWnd, CPalette* palette, int startMode, LPCSTR phoneNumber)
    : CWizardSheet("", pParentWnd),
      m_strPhoneNumber(phoneNumber != nullptr ? phoneNumber : ""),
      m_pPalette(palette),
      m_nStartMode(startMode),
      m_guided(this),
      m_audioFirst(this),
      m_talking(this),
      m_handsetCall(this),
      m_whoStarts(this),
      m_txGetReady(this),
      m_hangup1(this),
      m_starting(this),
      m_rxGetReady(this),
      m_waiting(this),
      m_hangup2(this),
      m_receiving(this),
      m_moveCall(this),
      m_pickUp(this),
      m_busy(nullptr, TRUE),
      m_nBusyProperty(CBusyLock::GetStateProperty()) {
  // The order matters, since a page that returns 0 goes to the next entry: 422 must be followed by
  // 424 and 426, and 452 by 427, 425 and 429.
  for (CPropertyPage* page : std::initializer_list<CPropertyPage*>{
           &m_guided, &m_audioFirst, &m_talking, &m_handsetCall, &m_whoStarts, &m_txGetReady, &m_hangup1, &m_starting,
           &m_rxGetReady, &m_waiting, &m_hangup2, &m_receiving, &m_moveCall, &m_pickUp}) {
    AddPage(page);
  }
  // Start mode 1 or 2 opens 430, 3 opens 420, 5 opens 451 and any other value 421. Pages 451 and
  // 421 also become the Back target of page 420 when they are shown first.
  UINT first = 421;
  switch (startMode) {
    case 1:
      first = 430;
      break;
    case 2:
      first = 430;
      m_moveCall.SetVideoEnded(1);
      break;
    case 3:
      first = 420;
      break;
    case 5:
      first = 451;
      m_talking.SetBackTarget(451);
      break;
    default:
      m_talking.SetBackTarget(421);
      break;
  }
  for (int i = 0; i < GetPageCount(); ++i) {
    if (GetPage(i)->GetTemplateId() == first) SetActivePage(i);
  }
}

CTvcfWizard::~CTvcfWizard() {
  // The callback's context is this wizard, so it has to be removed before the object is gone, or a
  // later change would call into freed memory.
  if (m_bObserving) {
    if (CPropertyStore* store = GetShellStore()) store->RemoveCallback(this);
  }
}

BOOL CTvcfWizard::OnInitDialog() {
  const BOOL result = CWizardSheet::OnInitDialog();
  if (CPropertyStore* store = GetShellStore()) m_bObserving = store->AddCallback(this, &OnShellProperty, this, TRUE);
  return result;
}

int CTvcfWizard::OnShellProperty(void*, int id, void* context) {
  static_cast<CTvcfWizard*>(context)->OnBusyChanged(id);
  return 1;
}

// Work inside the wizard's own level keeps the user out of it until the work is done.
void CTvcfWizard::OnBusyChanged(int id) {
  // Changes of other properties are ignored, as are those that come before the window exists or
  // after it is gone.
  if (id != CBusyLock::GetStateProperty() || m_hWnd == nullptr || !::IsWindow(m_hWnd)) return;
  EnableWindow(!wizard::IsBusy(id));
  // Windows asks for a new cursor when the mouse moves. With the pointer at rest, the wizard is
  // sent the same WM_SETCURSOR by hand, naming the window under the pointer, so the cursor can fit
  // the new state at once.
  POINT at{};
  ::GetCursorPos(&at);
  const HWND over = ::WindowFromPoint(at);
  ::SendMessageA(m_hWnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(over), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

void CTvcfWizard::OnShowWindow(BOOL bShow, UINT nStatus) {
  CWizardSheet::OnShowWindow(bShow, nStatus);
  if (bShow) PlaceBelowMainWindow();
}

void CTvcfWizard::PlaceBelowMainWindow() {
  RECT main{};
  if (m_pCallback == nullptr || FAILED(m_pCallback->GetMainWindowRect(&main))) return;
  RECT wizard{};
  GetWindowRect(&wizard);
  RECT taskbar{};
  const HWND tray = ::FindWindowA(kTaskbarClass, nullptr);
  const bool haveTaskbar = tray != nullptr && ::GetWindowRect(tray, &taskbar);
  const int top = bitrate::PlacedTop(wizard, main, ::GetSystemMetrics(SM_CYSCREEN), haveTaskbar ? &taskbar : nullptr);
  SetWindowPos(nullptr, wizard.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

UINT CTvcfWizard::ActiveTemplate() const {
  const CPropertyPage* page = GetActivePage();
  return page != nullptr ? page->GetTemplateId() : 0;
}

int CTvcfWizard::OnCallArrived() {
  // A call counts only on page 427, where the user waits for it; the Next press leads to 425, and
  // the 0 elsewhere tells the caller that nothing was done.
  if (ActiveTemplate() != 427) return 0;
  PressButton(PSBTN_NEXT);
  return 1;
}

int CTvcfWizard::OnVideoResult(int) {
  // The two progress pages finish the wizard; on 430 the title is shown again by the page's
  // current flag.
  switch (ActiveTemplate()) {
    case 426:
      return m_starting.OnVideoConnected();
    case 429:
      return m_receiving.OnVideoConnected();
    case 430:
      m_moveCall.ShowTitle();
      return 1;
    default:
      return 0;
  }
}
