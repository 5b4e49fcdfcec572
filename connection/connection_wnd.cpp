// The connection's hidden window: the countdown, the tick and the call-event dispatch.
#include <cstdint>

#include "base/handles.h"
#include "callcontrol/callcontrol.h"
#include "callcontrol/cfxcodes.h"
#include "connection.h"
#include "shellbase/property_store.h"

namespace {

constexpr UINT_PTR kTickTimer = 1;
constexpr UINT kTickMs = 250;
// Upper limit for one countdown. At four ticks a second it keeps the count at 14400 or less.
constexpr int kMaxTimeOutSeconds = 3600;

UINT InternetMessage() {
  // Windows gives the same id for the same string, so the sender and this window agree on it
  // without a shared constant. It is looked up once and kept.
  static const UINT id = RegisterWindowMessageA(kInternetCallControlMessage);
  return id;
}
UINT PotsMessage() {
  static const UINT id = RegisterWindowMessageA(kPotsCallControlMessage);
  return id;
}

bool InVideoInCall(ConnectionState s) {
  return s == CONN_VIDEO_REQUESTING || s == CONN_VIDEO_OFFERED_IN_CALL || s == CONN_VIDEO_ACCEPTING ||
         s == CONN_VOICE_VIDEO_CONNECTED;
}
// A range test, so it depends on the video call states staying together in the enum, from placing
// to connected.
bool InVideoCall(ConnectionState s) { return s >= CONN_VIDEO_PLACING && s <= CONN_VIDEO_CONNECTED; }

}  // namespace

CConnectionWnd::CConnectionWnd(CConnection* owner) : m_pConnection(owner) {
  CreateEx(0, AfxRegisterWndClass(0), "ConnectionWnd", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr);
  // The timer runs for the window's whole life, not just during a countdown, because the audio
  // levels and notifications are driven by it too.
  if (m_hWnd) SetTimer(kTickTimer, kTickMs);
}

CConnectionWnd::~CConnectionWnd() {
  if (m_hWnd) {
    KillTimer(kTickTimer);
    DestroyWindow();
  }
}

LRESULT CConnectionWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kTickTimer) {
    Tick();
    return 0;
  }
  // The registered ids are known only at run time, so they are compared here and cannot be case
  // labels. Both kinds of call control share one handler.
  if (message == InternetMessage() || message == PotsMessage()) return OnCallControlCallback(wParam, lParam);
  return CWnd::WindowProc(message, wParam, lParam);
}

// Starts or, with 0 seconds, cancels the countdown that moves the connection to the target state.
// Returns FALSE when there is nothing to cancel, when one is already running, or for negative
// seconds. To replace a running countdown, cancel it first.
BOOL CConnectionWnd::StartCountdown(int seconds, ConnectionState target) {
  if (seconds == 0) {
    if (!m_bRunning) return FALSE;
    m_nTicks = 0;
    m_bRunning = FALSE;
    m_bTimedOut = FALSE;
    return TRUE;
  }
  if (seconds < 0 || m_bRunning) return FALSE;
  if (seconds > kMaxTimeOutSeconds) seconds = kMaxTimeOutSeconds;
  // Four ticks of 250 ms make a second, so 70 seconds become 280 ticks. The timer is already
  // running, so the first tick can come early and the wait be up to a tick short.
  m_nTicks = seconds * 4;
  m_bTimedOut = FALSE;
  m_bRunning = TRUE;
  m_target = target;
  return TRUE;
}

void CConnectionWnd::Tick() {
  CConnection& c = *m_pConnection;
  if (m_nTicks > 0 && --m_nTicks == 0) m_bTimedOut = TRUE;
  // An expiry refused because another change ran is asked again on every tick until it is taken or
  // cancelled, so the time-outs never stop for good.
  if (m_bRunning && m_bTimedOut && m_nTicks == 0) {
    // ChangeState answers 0 when the change was taken. The running flag is tested again because
    // the change may have cancelled the countdown itself.
    if (c.ChangeState(FALSE, m_target) == 0 && m_bRunning) StartCountdown(0, CONN_IDLE);
  }
  // A go-idle refused during a change is carried out once the change is over: in a voice-only call no
  // "back to voice" would ever come to do it.
  if (m_nGoIdle && !c.IsChangingState()) {
    // Cleared before the attempt, so the deferred request is made once here and not on each later
    // tick.
    m_nGoIdle = 0;
    if (c.GetState() != CONN_IDLE) c.ChangeState(FALSE, CONN_IDLE);
  }
  c.PollAudioLevels();
  c.DeliverNotifications();
}

// Remembers a refused change in m_nGoIdle, for Tick or BackToVoice to carry out later.
void CConnectionWnd::GoIdle() { m_nGoIdle = m_pConnection->ChangeState(FALSE, CONN_IDLE) == 0 ? 0 : 1; }

// Ends the video part of a call. A voice call with video returns to voice where that is allowed
// and otherwise goes idle; a video-only call goes idle. In other states nothing happens.
void CConnectionWnd::BackToVoice() {
  CConnection& c = *m_pConnection;
  const ConnectionState s = c.GetState();
  if (InVideoInCall(s)) {
    if (c.CanChangeState(CONN_VOICE_CONNECTED)) {
      c.ChangeState(FALSE, CONN_VOICE_CONNECTED);
      // A hang-up that was refused earlier is completed now. With m_nGoIdle at 1, a voice and
      // video call passes through CONN_VOICE_CONNECTED to CONN_IDLE, and the flag returns to 0.
      if (m_nGoIdle) {
        c.ChangeState(FALSE, CONN_IDLE);
        m_nGoIdle = 0;
      }
    } else {
      c.ChangeState(FALSE, CONN_IDLE);
    }
  } else if (InVideoCall(s)) {
    c.ChangeState(FALSE, CONN_IDLE);
  }
}

void CConnectionWnd::VideoOffer() {
  CConnection& c = *m_pConnection;
  const ConnectionState s = c.GetState();
  if (s == CONN_IDLE || s == CONN_VOICE_CONNECTED || s == CONN_VIDEO_OFFERED_IN_CALL || s == CONN_VIDEO_OFFERED) {
    // An offer that cannot be taken now is dropped without an answer to the call control.
    if (c.IsChangingState() || c.CanAcceptVideoOffer() != 1) return;
    // In the two offered states neither test matches, so a repeated ring changes nothing. The
    // tests use the state read on entry, so at most one of them changes it.
    if (s == CONN_VOICE_CONNECTED) c.ChangeState(FALSE, CONN_VIDEO_OFFERED_IN_CALL);
    if (s == CONN_IDLE) c.ChangeState(FALSE, CONN_VIDEO_OFFERED);
    return;
  }
  // In any other state the offer is turned down at once.
  if (c.m_pCallControl) c.m_pCallControl->AnswerCall(FALSE);
}

// Handles both directions of the video channel. The first to come up moves a pending call to its
// connected state; the second finds it connected and only adds its handle. From
// CONN_VIDEO_REQUESTING, a transmit acknowledgement leads to CONN_VOICE_VIDEO_CONNECTED, and the
// receive request then leaves the state alone.
void CConnectionWnd::VideoChannelUp(WORD handleId, LPARAM datum) {
  CConnection& c = *m_pConnection;
  const ConnectionState s = c.GetState();
  CPropertyStore* store = CConnection::Store();
  switch (s) {
    case CONN_VOICE_VIDEO_CONNECTED:
    case CONN_VIDEO_CONNECTED:
      break;
    case CONN_VIDEO_REQUESTING:
    case CONN_VIDEO_ACCEPTING:
    case CONN_VIDEO_PLACING:
    case CONN_VIDEO_ANSWERING:
      if (store) store->SetInt(nullptr, connprop::kAudioOperationMode, c.m_nAudioDevice == 1 ? 1 : 0);
      c.ChangeState(FALSE, s == CONN_VIDEO_REQUESTING || s == CONN_VIDEO_ACCEPTING ? CONN_VOICE_VIDEO_CONNECTED
                                                                                      : CONN_VIDEO_CONNECTED);
      break;
    default:
      // With no video pending or connected, the channel is ignored: its handle is not stored and
      // it is not accepted.
      return;
  }
  if (store) store->SetInt(nullptr, handleId, static_cast<int>(static_cast<uint32_t>(datum)));
  if (handleId == connprop::kVidRxChanHandle && c.m_pCallControl) {
    // The window is read from the store at this moment, so it must have been stored before the
    // receive request arrives.
    const auto remote = static_cast<uint32_t>(CConnection::ReadInt(connprop::kRemoteWindowHandle));
    c.m_pCallControl->AcceptChannel(qz::HandleOf<HWND>(remote));
  }
}

LRESULT CConnectionWnd::OnCallControlCallback(WPARAM code, LPARAM datum) {
  CConnection& c = *m_pConnection;
  IConnectionListener* listener = c.m_pListener;
  // True when the low word is 0 and the next word is 1: 0x00010000 passes, 0x00010001 and
  // 0x00020000 do not.
  const bool channelTest = (datum & 0xFFFF) == 0 && ((datum >> 16) & 0xFFFF) == 1;
  switch (code) {
    case CFX_CB_AUDIO_CONNECTED:
      c.ChangeState(FALSE, CONN_VOICE_CONNECTED);
      break;
    case CFX_CB_AUDIO_DISCONNECTED:
    case CFX_CB_AUDIO_DISCONNECT_UNKNOWN:
    case CFX_CB_AUDIO_REMOTE_HANGUP:
    case CFX_CB_AUDIO_CALL_CANCELLED:
    case CFX_CB_VIDEO_NOCARRIER:
      // These codes end the whole call, whereas the video disconnect codes below go through
      // BackToVoice, which can keep the voice part.
      GoIdle();
      break;
    case CFX_CB_AUDIO_INCOMING:
      c.ChangeState(FALSE, CONN_VOICE_OFFERED);
      break;
    case CFX_CB_AUDIO_CALL_RINGING:
    case CFX_CB_VIDEO_CALL_RINGING:
      c.OnRemoteRinging();
      break;
    case CFX_CB_AUDIO_CALL_FAILED:
      // The reason is set first, so that it is in place when the state change runs.
      c.SetFailureReason(FailureReasonForCode(datum));
      GoIdle();
      break;
    case CFX_CB_VIDEO_CONNECTED:
      if (datum == 0) {
        if (CPropertyStore* store = CConnection::Store())
          store->SetInt(this, connprop::kCommHandle, static_cast<int>(c.GetCommHandle()));
      }
      break;
    case CFX_CB_VIDEO_DISCONNECTED:
    case CFX_CB_VIDEO_REMOTE_HANGUP:
    case CFX_CB_VIDEO_CALL_CANCELLED:
      BackToVoice();
      break;
    case CFX_CB_VIDEO_INCOMING:
    case CFX_CB_VIDEO_RING:
      VideoOffer();
      break;
    case CFX_CB_VIDEO_CALL_FAILED:
      c.SetFailureReason(FailureReasonForCode(datum));
      BackToVoice();
      break;
    case CFX_CB_OPEN_CHANNEL_INDICATION:
      if (channelTest && listener) listener->OnChannelOpened(&c);
      break;
    case CFX_CB_CLOSE_CHANNEL_INDICATION:
      if (channelTest && listener) listener->OnChannelClosed(&c);
      break;
    case CFX_CB_TAPI_INUSE:
      c.ReportLineStatus(kLineInUse);
      break;
    case CFX_CB_TAPI_FREE:
      c.ReportLineStatus(kLineFree);
      break;
    case CFX_CB_NETWORK_NOT_RESPONDING:
      c.SetFailureReason(kReasonNetwork);
      GoIdle();
      break;
    case CFX_CB_VIDEO_LINE_QUALITY:
      // The listener gets the upper part separately and then the whole value, not just its low
      // word.
      if (listener) listener->OnLineQuality(datum >> 16, datum);
      break;
    case CFX_CB_VIDEO_TX_CHANNEL_ACK:
      VideoChannelUp(connprop::kVidTxChanHandle, datum);
      break;
    case CFX_CB_VIDEO_RX_CHANNEL_REQ:
      VideoChannelUp(connprop::kVidRxChanHandle, datum);
      break;
    case CFX_CB_VIDEO_RX_RETRAIN_INDIC:
      if (listener) listener->OnRetrain(datum);
      break;
    case CFX_CB_VIDEO_RX_NEW_BIT_RATE:
      if (listener) listener->OnNewBitRate(datum);
      break;
    default:  // the ignored codes, and every code above 42
      break;
  }
  return 0;
}
