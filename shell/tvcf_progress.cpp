/*
 * Plays a small animation while a video call is set up and turns the outcome into wizard steps;
 * one class serves two pages that differ by their TvcfProgressIds. OnSetActive starts a timer,
 * each tick goes through NextState and SetState, and SetState invalidates the strip that OnPaint
 * then draws. Leaving the page, a connected video or a cancel stops the timer, and a zero m_nTimer
 * then means the wait is over. m_nConnected decides whether finishing or cancelling still ends the
 * call.
 */
#include "tvcf_progress.h"

#include "framework/winapp.h"

namespace {

constexpr UINT kTimerMs = 300;
constexpr int kTitlePercent = 133;
// Left, right, success, failure, then the five frames.
constexpr std::array<int, 9> kBitmaps = {412, 413, 411, 410, 405, 406, 407, 408, 409};

// The values follow the field order of TvcfProgressIds, so in the first row 1369 is the
// back-to-voice radio and 1356 the end-call radio.
constexpr TvcfProgressIds kStarting = {426, 1370, 1361, 20, 1369, 1356, 1353, 1360, 1355, 1354, 1352, 1351, true};
constexpr TvcfProgressIds kReceiving = {429, 1350, 1341, 10, 1349, 1336, 1333, 1340, 1335, 1334, 1332, 1331, false};

void Repaint(HWND window) {
  ::InvalidateRect(window, nullptr, TRUE);
  ::UpdateWindow(window);
}

}  // namespace

IMPLEMENT_DYNAMIC(CTvcfProgressPage, CTvcfPage)

BEGIN_MESSAGE_MAP(CTvcfProgressPage, CTvcfPage)
ON_WM_TIMER()
ON_WM_PAINT()
END_MESSAGE_MAP()

CTvcfProgressPage::CTvcfProgressPage(CTvcfWizard* wizard, const TvcfProgressIds& ids)
    : CTvcfPage(wizard, ids.templateId, {{ids.title, kTitlePercent}}), m_ids(ids) {
  const HMODULE module = AfxGetResourceHandle();
  for (size_t i = 0; i < kBitmaps.size(); ++i) {
    auto picture = std::make_unique<C8DIB>();
    if (!picture->LoadFromResource(module, MAKEINTRESOURCEA(kBitmaps[i]))) {
      // One failed load drops the pictures already loaded: HasPictures looks at the first slot
      // alone, so a partly filled array would pass for a full one.
      for (auto& loaded : m_pictures) loaded.reset();
      return;
    }
    m_pictures[i] = std::move(picture);
  }
}

CTvcfProgressPage::~CTvcfProgressPage() = default;

// The radios are told apart by the ids of this page, so they are routed here rather than by a map.
BOOL CTvcfProgressPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == m_ids.backToVoice) {
      OnBackToVoice();
      return TRUE;
    }
    if (LOWORD(wParam) == m_ids.endCall) {
      OnEndCall();
      return TRUE;
    }
  }
  return CTvcfPage::OnCommand(wParam, lParam);
}

BOOL CTvcfProgressPage::OnInitDialog() {
  CTvcfPage::OnInitDialog();
  m_nTimer = 0;
  m_nConnected = 0;
  if (!HasPictures()) return FALSE;
  for (auto& picture : m_pictures) picture->MapToPalette(WizardPalette());
  const CRect left = m_pictures[kLeft]->GetRect();
  const CRect right = m_pictures[kRight]->GetRect();
  const CRect frame = m_pictures[kFrame1]->GetRect();
  RECT place{};
  ::GetWindowRect(::GetDlgItem(m_hWnd, m_ids.placeholder), &place);
  POINT origin{place.left, place.top};
  ::ScreenToClient(m_hWnd, &origin);
  const int x0 = origin.x, y0 = origin.y;
  m_left = CRect(x0, y0, x0 + left.Width(), y0 + left.Height());
  const int middleX = x0 + left.Width();
  // Centres the frame on the left picture's height: a frame 60 high beside a picture 100 high
  // starts 20 below its top.
  const int middleY = y0 + (left.Height() - frame.Height()) / 2;
  m_middle = CRect(middleX, middleY, middleX + frame.Width(), middleY + frame.Height());
  const int rightX = middleX + frame.Width();
  m_right = CRect(rightX, y0, rightX + right.Width(), y0 + right.Height());
  return FALSE;
}

BOOL CTvcfProgressPage::OnSetActive() {
  Buttons(0);
  // The page opens in kNothing, which NextState turns into 0, so the first frame appears with the
  // first tick, 300 ms later. The zero check keeps a second activation from starting another
  // timer.
  if (m_nTimer == 0) m_nTimer = SetTimer(m_ids.timer, kTimerMs, nullptr);
  return CTvcfPage::OnSetActive();
}

void CTvcfProgressPage::StopTimer() {
  if (m_nTimer != 0) KillTimer(m_nTimer);
  m_nTimer = 0;
}

BOOL CTvcfProgressPage::OnKillActive() {
  StopTimer();
  return CTvcfPage::OnKillActive();
}

void CTvcfProgressPage::OnReset() { StopTimer(); }

void CTvcfProgressPage::OnTimer(UINT_PTR nIDEvent) {
  // KillTimer does not take back a WM_TIMER already queued, so a late tick can still come and is
  // dropped here.
  if (m_nTimer != 0 && nIDEvent == m_nTimer) SetState(NextState(m_nState));
}

int CTvcfProgressPage::NextState(int state) {
  switch (state) {
    case 0:
    case 1:
    case 2:
    case 3:
      return state + 1;
    case 4:
      return 2;
    case kSuccess:
    case kFailure:
      return state;
    default:
      return 0;
  }
}

// Only the middle picture's strip is redrawn; without pictures there is nothing of ours to redraw.
void CTvcfProgressPage::SetState(int state) {
  m_nState = state;
  if (!HasPictures() || m_hWnd == nullptr) return;
  RECT strip{m_middle.left, m_left.top, m_middle.left + m_pictures[kFrame1]->GetWidth(),
             m_left.top + m_pictures[kLeft]->GetHeight()};
  ::InvalidateRect(m_hWnd, &strip, TRUE);
  ::UpdateWindow(m_hWnd);
}

C8DIB* CTvcfProgressPage::StatePicture() const {
  if (!HasPictures()) return nullptr;
  if (m_nState >= 0 && m_nState <= 4) return m_pictures[kFrame1 + static_cast<size_t>(m_nState)].get();
  if (m_nState == kSuccess) return m_pictures[kSuccessPicture].get();
  if (m_nState == kFailure) return m_pictures[kFailurePicture].get();
  return nullptr;
}

CRect CTvcfProgressPage::MiddlePictureRect() const {
  const C8DIB* picture = StatePicture();
  if (picture == nullptr) return CRect();
  // Uses the picture's own height, since the success and failure pictures need not match the
  // frame: a picture 40 high in a frame 60 high moves down by 10.
  const int y = m_ids.centred ? m_middle.top + (m_middle.Height() - picture->GetHeight()) / 2 : m_middle.top;
  return CRect(m_middle.left, y, m_middle.left + picture->GetWidth(), y + picture->GetHeight());
}

void CTvcfProgressPage::OnPaint() {
  CPaintDC dc(this);
  if (!HasPictures()) return;
  CPalette* palette = WizardPalette();
  m_pictures[kLeft]->DrawClipped(&dc, palette, m_left.left, m_left.top);
  m_pictures[kRight]->DrawClipped(&dc, palette, m_right.left, m_right.top);
  if (C8DIB* picture = StatePicture()) {
    const CRect at = MiddlePictureRect();
    picture->DrawClipped(&dc, palette, at.left, at.top);
  }
}

void CTvcfProgressPage::OnBackToVoice() {
  Show(m_ids.hint, true);
  Buttons(PSWIZB_NEXT);
}

void CTvcfProgressPage::OnEndCall() {
  Show(m_ids.hint, false);
  Buttons(PSWIZB_FINISH);
}

int CTvcfProgressPage::OnVideoConnected() {
  StopTimer();
  Show(m_ids.hint, false);
  Show(m_ids.hiddenOnceDone, false);
  Buttons(PSWIZB_FINISH);
  Show(m_ids.connected1, true);
  Show(m_ids.connected2, true);
  // Set before Finish is pressed: OnWizardFinish would otherwise call EndCall and hang up the call
  // that has just connected.
  m_nConnected = 1;
  SetState(kSuccess);
  Repaint(m_hWnd);
  if (CPropertySheet* sheet = GetSheet()) sheet->PressButton(PSBTN_FINISH);
  return 1;
}

LRESULT CTvcfProgressPage::OnWizardNext() {
  Call(&ITvcfWizardCallback::ReturnToVoice);
  // A template id, the page that asks to pick up the handset; it is shown whether or not the
  // callback succeeded.
  return 431;
}

BOOL CTvcfProgressPage::OnWizardFinish() {
  if (m_nConnected == 0) Call(&ITvcfWizardCallback::EndCall);
  return TRUE;
}

BOOL CTvcfProgressPage::OnQueryCancel() {
  // The first cancel during the wait turns the page into its stopped form and keeps the wizard
  // open. A second one finds no timer, ends the call unless the video connected, and lets the
  // wizard close.
  if (m_nTimer == 0) {
    if (m_nConnected == 0) Call(&ITvcfWizardCallback::EndCall);
    return TRUE;
  }
  // Still waiting: the set-up stops here and Finish is the only way on.
  StopTimer();
  Call(&ITvcfWizardCallback::ReturnToVoice);
  Show(m_ids.hint, false);
  Show(m_ids.hiddenOnceDone, false);
  SetState(kFailure);
  Show(m_ids.shownOnceStopped, true);
  Show(m_ids.hiddenOnceStopped, false);
  Show(m_ids.backToVoice, false);
  // CheckDlgButton sends no click, so OnEndCall does not run; the Finish button is set further
  // down.
  CheckDlgButton(m_ids.endCall, BST_CHECKED);
  CheckDlgButton(m_ids.backToVoice, BST_UNCHECKED);
  Show(m_ids.endCall, false);
  Repaint(m_hWnd);
  Buttons(PSWIZB_FINISH);
  if (CPropertySheet* sheet = GetSheet()) {
    Repaint(sheet->m_hWnd);
  }
  return FALSE;
}

IMPLEMENT_DYNAMIC(CTvcfStartingVideo, CTvcfProgressPage)
CTvcfStartingVideo::CTvcfStartingVideo(CTvcfWizard* wizard) : CTvcfProgressPage(wizard, kStarting) {}

IMPLEMENT_DYNAMIC(CTvcfReceivingVideo, CTvcfProgressPage)
CTvcfReceivingVideo::CTvcfReceivingVideo(CTvcfWizard* wizard) : CTvcfProgressPage(wizard, kReceiving) {}
