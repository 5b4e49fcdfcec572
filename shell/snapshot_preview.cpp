/*
 * Shows the live preview, takes stills from it into the album and sends an album picture to the
 * other side. SendPicture reads as a straight sequence but waits in WaitFlag, which goes on
 * dispatching messages, so other handlers, even the destructor, may run in the middle of it.
 * OnStillNotice and OnResponse store answers in m_beginAnswer, m_pictureAnswer and m_keyFrame, and
 * the waiting call watches one of these bytes. A timer bounds the transfer itself, and the picture
 * sent is a copy in the sender's list that FreeSendPicture releases.
 */
#include "snapshot_preview.h"

#include <algorithm>

#include "callcontrol/cfxcodes.h"
#include "connection_store.h"
#include "kernel/clock.h"
#include "shellbase/property_store.h"
#include "snapshot_album.h"
#include "snapshot_mode.h"

namespace prop = snapshot::prop;

BEGIN_MESSAGE_MAP(CSnapshotPreviewWnd, CSnapshotStillWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_DESTROY()
ON_WM_TIMER()
END_MESSAGE_MAP()

CSnapshotPreviewWnd::CSnapshotPreviewWnd(CSnapshotAlbum* album, CSnapshotMode* mode,
                                         std::unique_ptr<snapshot::ISnapshotSender> sender, CPropertyStore* store)
    : m_album(album), m_mode(mode), m_store(store), m_sender(std::move(sender)) {
  const CPropertyStore* s = Store();
  const int minutes = s != nullptr ? s->GetInt(prop::kSendSnapTimeOut) : 0;
  // No store, or a value of 0 or less, gives 5 minutes; the upper cut bounds the product in
  // StartSendTimer.
  m_timeoutMinutes = minutes <= 0 ? 5 : std::min(minutes, snapshot::kMaxSendMinutes);
}

// Clearing the shared flag first tells a WaitFlag still on the stack that its object is gone. The
// window is destroyed while m_sender exists, since OnDestroy uses it.
CSnapshotPreviewWnd::~CSnapshotPreviewWnd() {
  *m_alive = false;
  if (m_hWnd != nullptr) DestroyWindow();
  FreeSendPicture();
}

CPropertyStore* CSnapshotPreviewWnd::Store() const { return m_store != nullptr ? m_store : GetConnectionStore(); }

BOOL CSnapshotPreviewWnd::Create(int x, int y, CWnd* parent) {
  return CreateEx(WS_EX_TOPMOST, nullptr, "preview", WS_CHILD, x, y, 320, 240,
                  parent != nullptr ? parent->m_hWnd : nullptr, nullptr);
}

int CSnapshotPreviewWnd::OnCreate(LPCREATESTRUCT create) {
  if (CSnapshotStillWnd::OnCreate(create) == -1) return -1;
  if (m_sender == nullptr || m_sender->Create(m_hWnd) != 0) return -1;
  m_display = CreateWindowExA(0, "STATIC", "SnapShowWindow", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, m_hWnd,
                              reinterpret_cast<HMENU>(1), nullptr, nullptr);
  return m_display != nullptr ? 0 : -1;
}

void CSnapshotPreviewWnd::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  if (!m_running) snapshot::FillClient(m_hWnd, dc, RGB(0, 0, 0));
  EndPaint(m_hWnd, &ps);
}

void CSnapshotPreviewWnd::OnDestroy() {
  // A wait under way must not resume on a window that is gone.
  CancelWait();
  StopSendTimer();
  CSnapshotStillWnd::OnDestroy();
  if (m_sender != nullptr) m_sender->Destroy();
}

int CSnapshotPreviewWnd::StartLivePreview(LPARAM channel, LPARAM localVideo) {
  ::ShowWindow(m_display, SW_SHOW);
  ::UpdateWindow(m_display);
  if (m_mode->IsReceiveOnly()) {
    m_receiveOnly = true;
    return 0;
  }
  if (!m_running) {
    m_grabAllowed = false;
    m_running = true;
    if (m_sender->StartPreview(localVideo, channel, m_hWnd, m_display) != 0) {
      m_running = false;
      return 0;
    }
    m_grabAllowed = true;
  }
  m_sender->ShowStillWindow(true);
  return 1;
}

int CSnapshotPreviewWnd::StopLivePreview() {
  if (m_receiveOnly) return 1;
  m_sender->ShowStillWindow(false);
  m_running = false;
  const DWORD flags = m_mode->Get(prop::kPauseVideo) == 1 ? 1044 : 1028;
  const bool connected = m_mode->IsVideoConnected();
  int r = m_sender->StopPreview(flags, connected ? FALSE : TRUE);
  // On a connected call the first stop passes FALSE, and only this one error leads to a second try
  // with TRUE.
  if (connected && r == VFX_ERR_STILL_CONTROL_ZQV) r = m_sender->StopPreview(flags, TRUE);
  if (r != 0) return 0;
  m_keyFrame = snapshot::kNoAnswer;
  // The result is ignored: when no key frame comes within 5 seconds the preview still counts as
  // stopped.
  WaitFlag(m_keyFrame, 5);
  return 1;
}

int CSnapshotPreviewWnd::GrabIntoAlbum(CSnapshotList::Position position) {
  if (!m_grabAllowed || m_album == nullptr) return 0;
  // Position 0 asks for the still now shown; GrabShown fills in its position.
  if (position == 0 && m_sender->GrabShown(&position) != 0) return 0;
  const int taken = m_album->TakeFromStill(m_sender->Still(), position);
  m_sender->ShowStillWindow(false);
  return taken == 0 ? 1 : 0;
}

// Dispatches messages until the byte turns 1 or 0, the time is up, the wait is cancelled or
// WM_QUIT comes; only 1 gives kWaitYes. The copied shared pointer outlives the window object, and
// after each dispatch *alive is tested before `flag` or a member is read, because both die with
// the object. A nested wait leaves m_waiting set for the outer one.
CSnapshotPreviewWnd::WaitResult CSnapshotPreviewWnd::WaitFlag(const BYTE& flag, int seconds) {
  const std::shared_ptr<bool> alive = m_alive;
  const unsigned cancels = m_cancels;
  const DWORD start = GetTickCount();
  const DWORD limit = static_cast<DWORD>(seconds) * 1000;
  const bool outer = !m_waiting;
  m_waiting = true;
  WaitResult result = kWaitNo;
  for (;;) {
    MSG msg;
    bool quit = false;
    while (*alive && m_cancels == cancels && flag == snapshot::kNoAnswer && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Posted again, so the program's own message loop also ends.
        PostQuitMessage(static_cast<int>(msg.wParam));
        quit = true;
        break;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (!*alive) return kWaitGone;
    if (quit || m_cancels != cancels) break;
    if (flag == 1) {
      result = kWaitYes;
      break;
    }
    if (flag == 0) break;
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFF00 to 0x100 is 0x200, or
    // 512 ms.
    const DWORD passed = GetTickCount() - start;
    if (passed >= limit) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, limit - passed, QS_ALLINPUT);
  }
  if (outer) m_waiting = false;
  return result;
}

// An empty list returns without counting, so several endings of one send may each call this.
void CSnapshotPreviewWnd::FreeSendPicture() {
  if (m_sender == nullptr) return;
  CSnapshotList* list = m_sender->Still().ListInUse();
  if (list == nullptr || list->IsEmpty()) return;
  while (!list->IsEmpty()) {
    const CSnapshotList::Position p = list->Head();
    CSnapshotAlbum::FreePicture(list->At(p));
    list->Remove(p);
  }
  ++m_freed;
}

int CSnapshotPreviewWnd::FailSend() {
  m_mode->RestoreMode(snapshot::kModeSending);
  m_mode->Set(prop::kPhotoSendInProgress, 0);
  FreeSendPicture();
  return 0;
}

// Asks in two steps, session then picture, waiting up to 30 seconds for each; an accepted session
// stays open, so the next picture skips the first step. After kWaitGone the object no longer
// exists, so the method returns without touching a member. Each answer is reset after its wait so
// that a later send cannot read it.
int CSnapshotPreviewWnd::SendPicture(int index) {
  SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER | SWP_SHOWWINDOW);
  ::ShowWindow(m_display, SW_HIDE);
  m_mode->Set(prop::kPhotoSendInProgress, 1);
  CSnapshotList* list = m_sender->Still().ListInUse();
  if (m_album == nullptr || list == nullptr || m_album->CopyToSendList(*list, index) == 0) return FailSend();
  m_sender->SetCallType(m_mode->Get(prop::kCallType));
  if (!m_sessionBegun) {
    if (m_sender->QueryBeginSession() != 0) return FailSend();
    const WaitResult begun = WaitFlag(m_beginAnswer, 30);
    if (begun == kWaitGone) return 0;
    m_beginAnswer = snapshot::kNoAnswer;
    if (begun != kWaitYes) return FailSend();
    m_sessionBegun = true;
  }
  if (m_sender->QueryIncoming() != 0) return FailSend();
  const WaitResult accepted = WaitFlag(m_pictureAnswer, 30);
  if (accepted == kWaitGone) return 0;
  m_pictureAnswer = snapshot::kNoAnswer;
  if (accepted != kWaitYes) return FailSend();
  // Started before SendFirst, so that a done notice arriving within that call finds a timer to
  // stop.
  StartSendTimer();
  if (m_sender->SendFirst() == 0) return 1;
  StopSendTimer();
  return FailSend();
}

void CSnapshotPreviewWnd::StartSendTimer() {
  m_timerId = SetTimer(snapshot::kSendTimer, static_cast<UINT>(m_timeoutMinutes) * 60000u, nullptr);
  m_timerStopped = false;
}

void CSnapshotPreviewWnd::StopSendTimer() {
  if (m_timerId != 0 && m_hWnd != nullptr) KillTimer(m_timerId);
  m_timerId = 0;
  m_timerStopped = true;
}

void CSnapshotPreviewWnd::OnTimer(UINT_PTR id) {
  CSnapshotStillWnd::OnTimer(id);
  // KillTimer does not remove a WM_TIMER already in the queue; m_timerStopped makes such a late
  // one do nothing.
  if (id != snapshot::kSendTimer || m_timerStopped) return;
  AbortSend();
  StopSendTimer();
  // Set before FinishSend notifies the panel, so the panel can already read it.
  m_mode->Set(prop::kSnapshotSendAborted, 1);
  FinishSend();
  FreeSendPicture();
}

int CSnapshotPreviewWnd::AbortSend() {
  if (m_sender->AbortSending() != 0) return 0;
  m_mode->Set(prop::kPhotoSendInProgress, 0);
  return 1;
}

void CSnapshotPreviewWnd::FinishSend() {
  NotifyPanel(snapshot::kSessionEnded);
  m_mode->Set(prop::kPhotoSendInProgress, 0);
}

int CSnapshotPreviewWnd::EndSend() {
  m_sessionBegun = false;
  m_beginAnswer = m_pictureAnswer = m_keyFrame = snapshot::kNoAnswer;
  // A SendPicture still waiting gets kWaitNo and goes through FailSend, which frees its picture.
  CancelWait();
  if (m_mode->Get(prop::kPhotoSendInProgress) != 0) AbortSend();
  StopSendTimer();
  m_mode->Set(prop::kPhotoSendInProgress, 0);
  return m_sender->Shutdown() == 0 ? 1 : 0;
}

void CSnapshotPreviewWnd::OnResponse(int code) {
  switch (code) {
    case 0:  // session declined
      m_mode->Pulse(prop::kGuestrRejectedPhoto);
      m_beginAnswer = 0;
      break;
    case 1:  // session accepted
      m_beginAnswer = 1;
      break;
    case 2:  // picture declined
      m_pictureAnswer = 0;
      break;
    case 3:  // album full
      // A waiting SendPicture still runs FailSend after this; the list is empty by then, so
      // freeing again does nothing.
      m_pictureAnswer = 0;
      m_mode->Set(prop::kGuestDeclinedPhoto, 1);
      AbortSend();
      StopSendTimer();
      FinishSend();
      FreeSendPicture();
      break;
    case 4:  // picture accepted
      m_pictureAnswer = 1;
      break;
    default:
      break;
  }
}

void CSnapshotPreviewWnd::OnSnapshotButton(CSnapshotList::Position position) {
  if (position == 0 || m_album == nullptr) return;
  if (m_album->IsFull()) {
    m_mode->Pulse(prop::kQueryAlbum);
    m_sender->Still().DeleteStill(static_cast<LPARAM>(position));
    return;
  }
  m_mode->Set(prop::kInternalChangeToSnapmode, 1);
  m_mode->SetMode(snapshot::kModePicture);
  if (GrabIntoAlbum(position)) {
    NotifyPanel(snapshot::kButtonPicture);
    if (m_album->IsNearlyFull()) m_mode->Pulse(prop::kQueryAlbum);
  }
}

void CSnapshotPreviewWnd::OnStillNotice(int code, LPARAM datum) {
  switch (code) {
    case ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME:
      m_keyFrame = 1;
      break;
    case ZQV_CB_RX_TO_TX_STILL_QUERY_RESP:
      OnResponse(static_cast<int>(datum));
      break;
    case ZQV_CB_RX_TO_TX_STILL_SHUTDOWN:
      m_sender->StopStill();
      StopSendTimer();
      FinishSend();
      FreeSendPicture();
      // A shutdown ends the session too, so the next SendPicture asks for it again; the done and
      // abort notices leave it open.
      m_sessionBegun = false;
      m_beginAnswer = m_pictureAnswer = m_keyFrame = snapshot::kNoAnswer;
      break;
    case ZQV_CB_TX_TO_TX_STILL_DONE_SENDING:
      StopSendTimer();
      m_mode->Set(prop::kPhotoSendInProgress, 0);
      FinishSend();
      FreeSendPicture();
      break;
    case ZQV_CB_RX_TO_TX_STILL_ABORT:
      AbortSend();
      StopSendTimer();
      FinishSend();
      FreeSendPicture();
      break;
    case ZQV_CB_TX_TO_TX_STILL_PROGRESS:
      // A late percentage above 1 is dropped by the progress rule once the property is back at 0.
      if (datum > 0) m_mode->SetSendProgress(static_cast<int>(datum));
      break;
    case ZQV_CB_FOTREL_SNAPSHOT:
      OnSnapshotButton(static_cast<CSnapshotList::Position>(datum));
      break;
    default:
      break;
  }
}
