/*
 * Turns the peer's still notices into responses, mode and banner changes, and album pictures.
 * Notices enter at OnStillNotice; queries go on to OnQuery, which either responds at once or
 * pulses a property and starts the answer timer, so that the user's decision comes back later
 * through Answer or AnswerVersion1. Two flags carry the consent between these calls:
 * m_sessionAccepted lets picture queries through, and m_pictureExpected lets one picture into the
 * album. Both must fall when a session ends, which EndConsent does.
 */
#include "snapshot_receive.h"

#include "callcontrol/cfxcodes.h"
#include "snapshot_album.h"
#include "snapshot_mode.h"

namespace prop = snapshot::prop;

namespace {
// Still-query responses by their wire codes.
enum Response : int { kSessionDeclined = 0, kSessionAccepted = 1, kPictureDeclined = 2, kAlbumFull = 3, kPictureAccepted = 4 };
}  // namespace

BEGIN_MESSAGE_MAP(CSnapshotReceiveWnd, CSnapshotStillWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_DESTROY()
ON_WM_TIMER()
END_MESSAGE_MAP()

CSnapshotReceiveWnd::CSnapshotReceiveWnd(CSnapshotAlbum* album, CSnapshotMode* mode,
                                         std::unique_ptr<snapshot::ISnapshotReceiver> receiver, CPropertyStore* store)
    : m_album(album), m_mode(mode), m_store(store), m_receiver(std::move(receiver)) {}

// Destroying the window here, while the members still exist, lets OnDestroy stop the timer and
// tear down the receiver before m_receiver is freed.
CSnapshotReceiveWnd::~CSnapshotReceiveWnd() {
  if (m_hWnd != nullptr) DestroyWindow();
}

BOOL CSnapshotReceiveWnd::Create(int x, int y, CWnd* parent) {
  return CreateEx(0, nullptr, "", WS_CHILD | WS_CLIPCHILDREN, x, y, 320, 240, parent != nullptr ? parent->m_hWnd : nullptr,
                  nullptr);
}

int CSnapshotReceiveWnd::OnCreate(LPCREATESTRUCT create) {
  if (CSnapshotStillWnd::OnCreate(create) == -1) return -1;
  // -1 makes window creation fail, so Create gives no window when the receiver is missing or
  // cannot be made.
  return m_receiver != nullptr && m_receiver->Create(m_hWnd) == 0 ? 0 : -1;
}

void CSnapshotReceiveWnd::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(m_hWnd, &ps);
  snapshot::FillClient(m_hWnd, dc, 0x02000000);  // palette black
  EndPaint(m_hWnd, &ps);
}

void CSnapshotReceiveWnd::OnDestroy() {
  StopAnswerTimer();
  CSnapshotStillWnd::OnDestroy();
  if (m_receiver != nullptr) m_receiver->Destroy();
}

// Clears a former expiry, so that it does not count against the new offer. SetTimer with the same
// id replaces a timer still running, so a second offer gets its full 30 seconds.
void CSnapshotReceiveWnd::StartAnswerTimer() {
  m_expired = false;
  m_timerId = SetTimer(snapshot::kAnswerTimer, snapshot::kAnswerMs, nullptr);
}

void CSnapshotReceiveWnd::StopAnswerTimer() {
  if (m_timerId != 0 && m_hWnd != nullptr) KillTimer(m_timerId);
  m_timerId = 0;
}

void CSnapshotReceiveWnd::OnTimer(UINT_PTR id) {
  CSnapshotStillWnd::OnTimer(id);
  if (id != snapshot::kAnswerTimer) return;
  // Once is enough: the answer time has passed.
  m_expired = true;
  StopAnswerTimer();
}

// Reads the expiry once and clears it. An answer after 10 seconds finds the timer running, kills
// it and gives 1; an answer after 40 seconds finds m_expired set by OnTimer at 30 and gives 0.
int CSnapshotReceiveWnd::CheckAnswerTime() {
  StopAnswerTimer();
  if (m_expired) {
    m_expired = false;
    m_mode->ShowBanner(snapshot::kBannerTooLate);
    return 0;
  }
  return 1;
}

void CSnapshotReceiveWnd::EndConsent() {
  m_sessionAccepted = false;
  m_pictureExpected = false;
  m_accepted = false;
}

int CSnapshotReceiveWnd::Answer(int answer) {
  // OnQuery accepts a first-version peer's session itself without starting a timer, so no answer
  // time applies there. A late answer returns here before anything is sent to the peer.
  if (!m_mode->IsVersion1Peer() && CheckAnswerTime() == 0) return 0;
  if (answer != 1) {
    EndConsent();
    if (m_receiver->Respond(kSessionDeclined) != 0) return 0;
    m_mode->RestoreMode(snapshot::kModeReceiving);
    return 1;
  }
  // Reception is set up before the acceptance goes out, because the peer may begin once it has it.
  // The consent flag waits until the response was sent.
  StartReceiving();
  if (m_receiver->Respond(kSessionAccepted) != 0) return 0;
  m_sessionAccepted = true;
  m_mode->ShowBanner(snapshot::kBannerReceiving);
  m_mode->Set(prop::kPhotoRecvInProgress, 1);
  return 1;
}

int CSnapshotReceiveWnd::AnswerVersion1(int answer) {
  if (CheckAnswerTime() == 0) return 0;
  if (answer != 0) {
    m_receiver->Respond(kPictureAccepted);
    m_mode->Set(prop::kPhotoRecvInProgress, 1);
    m_accepted = true;
    m_pictureExpected = true;
    return 1;
  }
  m_receiver->Respond(kPictureDeclined);
  m_mode->Set(prop::kPhotoRecvInProgress, 0);
  m_accepted = false;
  return 0;
}

int CSnapshotReceiveWnd::StartReceiving() {
  m_mode->BeginReceiveSession();
  const LPARAM channel = m_mode->Get(prop::kVidRxChanHandle);
  const LPARAM remote = m_mode->GetRemoteVideo();
  m_receiver->ShowRemoteWindow(remote);
  // The receiver's 0 means success, while this method gives 1. m_ended falls only on success, so a
  // failed first start leaves End nothing to stop.
  if (m_receiver->StartReceiving(remote, channel, m_hWnd) != 0) return 0;
  m_ended = false;
  return 1;
}

int CSnapshotReceiveWnd::StopReceivingSession() {
  m_ended = true;
  EndConsent();
  const bool connected = m_mode->IsVideoConnected();
  // TRUE skips the shutdown, which is tried only while the video is connected. If that attempt
  // gives VFX_ERR_STILL_CONTROL_ZQV, a second call stops without the shutdown, and its result is
  // the one that counts.
  int r = m_receiver->StopReceiving(connected ? FALSE : TRUE);
  if (connected && r == VFX_ERR_STILL_CONTROL_ZQV) r = m_receiver->StopReceiving(TRUE);
  m_mode->Set(prop::kPhotoRecvInProgress, 0);
  m_receiver->SetNotifyWindow(m_hWnd);
  return r == 0 ? 1 : 0;
}

int CSnapshotReceiveWnd::End() {
  StopAnswerTimer();
  EndConsent();
  // After the sender's shutdown the session has already been stopped, so End gives 1 without
  // stopping the receiver twice.
  return m_ended ? 1 : StopReceivingSession();
}

void CSnapshotReceiveWnd::OnQuery(int kind) {
  const bool version1 = m_mode->IsVersion1Peer();
  switch (kind) {
    case STILL_REMOTE_CAMERA_BUSY:
      m_mode->Set(prop::kRemoteCameraLive, 1);
      break;
    case STILL_REMOTE_VIDEO_RESUMING:
      m_mode->Set(prop::kRemoteCameraLive, 0);
      break;
    case STILL_BEGIN_SESSION:
      if (version1) {
        Answer(1);
        m_accepted = false;
      } else {
        // A new offer: any former acceptance is over until the user answers this one.
        m_sessionAccepted = false;
        StartAnswerTimer();
        m_mode->Pulse(prop::kSnapQueryBeginSession);
      }
      break;
    case STILL_INCOMING_QUERY:
      // Consent is tested before the album, so a peer without an accepted session is not told that
      // the album is full.
      if (!version1 && !m_sessionAccepted) {
        // No session the user accepted: declined, and the user sees nothing of it.
        m_receiver->Respond(kPictureDeclined);
      } else if (m_album != nullptr && m_album->IsFull()) {
        m_receiver->Respond(kAlbumFull);
        m_mode->Set(prop::kPhotoRecvInProgress, 0);
        m_mode->RestoreMode(snapshot::kModeReceiving);
        m_mode->HideBanner();
        m_mode->Pulse(prop::kQueryAlbum);
        m_mode->Set(prop::kInternalChangeToSnapmode, 0);
      } else if (!version1) {
        m_receiver->Respond(kPictureAccepted);
        m_pictureExpected = true;
        m_mode->ShowBanner(snapshot::kBannerReceiving);
        m_mode->SetMode(snapshot::kModeReceiving);
        m_mode->Set(prop::kPhotoRecvInProgress, 1);
      } else {
        // A first-version peer: the user accepts each picture.
        m_pictureExpected = false;
        m_mode->Pulse(prop::kSnapQueryBeginSession);
        StartAnswerTimer();
      }
      break;
    default:
      return;  // not a query of the table
  }
  if (m_mode->GetMode() == snapshot::kModeReceiving) NotifyPanel(snapshot::kReceiveShown);
}

void CSnapshotReceiveWnd::OnStillNotice(int code, LPARAM datum) {
  switch (code) {
    case ZQV_CB_TX_TO_RX_STILL_QUERY:
      OnQuery(static_cast<int>(datum));
      break;
    case ZQV_CB_TX_TO_RX_STILL_SHUTDOWN:
      StopReceivingSession();
      if (m_mode->GetMode() == snapshot::kModeReceiving) NotifyPanel(snapshot::kSessionEnded);
      m_mode->HideBanner();
      m_mode->Set(prop::kPhotoRecvInProgress, 0);
      break;
    case ZQV_CB_TX_TO_RX_STILL_BEGIN_RECEIVING:
      if (m_pictureExpected) m_mode->Pulse(prop::kQueryAlbum);
      break;
    case ZQV_CB_TX_TO_RX_STILL_DONE_RECEIVING:
      // A picture nobody accepted is dropped unseen.
      if (!m_pictureExpected) break;
      // Cleared before the grab, so one acceptance admits one picture. The session's acceptance
      // stays, and its next picture query can be accepted without asking the user again.
      m_pictureExpected = false;
      if (m_receiver->GrabShown() == 0 && m_album != nullptr) m_album->TakeReceived(m_receiver->Still());
      m_mode->HideBanner();
      m_mode->Set(prop::kPhotoRecvInProgress, 0);
      NotifyPanel(snapshot::kPictureReceived);
      break;
    case ZQV_CB_TX_TO_RX_STILL_ABORT:
      if (!m_pictureExpected) break;
      m_pictureExpected = false;
      m_mode->Pulse(prop::kSnapshotrRcvInterrupted);
      NotifyPanel(snapshot::kSessionEnded);
      m_mode->HideBanner();
      m_mode->Set(prop::kPhotoRecvInProgress, 0);
      break;
    case ZQV_CB_TX_TO_RX_STILL_PROGRESS:
      if (m_pictureExpected) m_mode->SetReceiveProgress(static_cast<int>(datum));
      break;
    default:
      break;
  }
}
