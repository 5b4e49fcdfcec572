/*
 * Runs a connection over the H.323 call control. A requested state change enters DoTransition,
 * which looks up the (from, to) pair in kCells and has RunAction carry out the numbered action; a
 * result of 0 means the move was refused. Actions make themselves known through the kCallState
 * property, through queued or reported events, and through a countdown that names the state to
 * fall back to. CreateCallControl has to succeed before a call can be placed or answered. The call
 * control is held both as m_pInternet and as the base's m_pCallControl, so the two are set and
 * cleared together.
 */
#include "c323connection.h"

#include "action_cells.h"

#include "base/handles.h"
#include "callcontrol/capregistry.h"
#include "callcontrol/cfxcodes.h"
#include "callcontrol/internetcallcontrol.h"
#include "shellbase/property_store.h"

IMPLEMENT_DYNAMIC(C323Connection, CConnection)

namespace {

InternetCallControlFactory g_factory = nullptr;

// The connection later deletes what the factory returns, so a factory has to allocate with new.
CInternetCallControl* MakeInternetCallControl() {
  return g_factory ? g_factory() : new CInternetCallControl;
}

// Action 3 has no cell.
constexpr ActionCell kCells[] = {
    {CONN_IDLE, CONN_VOICE_PLACING, 1},
    {CONN_IDLE, CONN_VOICE_OFFERED, 2},
    {CONN_IDLE, CONN_VIDEO_PLACING, 4},
    {CONN_IDLE, CONN_VIDEO_OFFERED, 5},
    {CONN_VOICE_PLACING, CONN_IDLE, 6},
    {CONN_VOICE_PLACING, CONN_VOICE_CONNECTED, 7},
    {CONN_VOICE_OFFERED, CONN_IDLE, 8},
    {CONN_VOICE_OFFERED, CONN_VOICE_ANSWERING, 9},
    {CONN_VOICE_ANSWERING, CONN_IDLE, 10},
    {CONN_VOICE_ANSWERING, CONN_VOICE_CONNECTED, 11},
    {CONN_VOICE_CONNECTED, CONN_IDLE, 12},
    {CONN_VOICE_CONNECTED, CONN_VIDEO_REQUESTING, 13},
    {CONN_VOICE_CONNECTED, CONN_VIDEO_OFFERED_IN_CALL, 14},
    {CONN_VIDEO_REQUESTING, CONN_IDLE, 15},
    {CONN_VIDEO_REQUESTING, CONN_VOICE_CONNECTED, 16},
    {CONN_VIDEO_REQUESTING, CONN_VOICE_VIDEO_CONNECTED, 17},
    {CONN_VIDEO_OFFERED_IN_CALL, CONN_IDLE, 18},
    {CONN_VIDEO_OFFERED_IN_CALL, CONN_VOICE_CONNECTED, 19},
    {CONN_VIDEO_OFFERED_IN_CALL, CONN_VIDEO_ACCEPTING, 20},
    {CONN_VIDEO_ACCEPTING, CONN_IDLE, 21},
    {CONN_VIDEO_ACCEPTING, CONN_VOICE_CONNECTED, 22},
    {CONN_VIDEO_ACCEPTING, CONN_VOICE_VIDEO_CONNECTED, 23},
    {CONN_VOICE_VIDEO_CONNECTED, CONN_IDLE, 24},
    {CONN_VOICE_VIDEO_CONNECTED, CONN_VOICE_CONNECTED, 25},
    {CONN_VIDEO_PLACING, CONN_IDLE, 26},
    {CONN_VIDEO_PLACING, CONN_VIDEO_CONNECTED, 27},
    {CONN_VIDEO_OFFERED, CONN_IDLE, 28},
    {CONN_VIDEO_OFFERED, CONN_VIDEO_ANSWERING, 29},
    {CONN_VIDEO_ANSWERING, CONN_IDLE, 30},
    {CONN_VIDEO_ANSWERING, CONN_VIDEO_CONNECTED, 31},
    {CONN_VIDEO_CONNECTED, CONN_IDLE, 32},
};

}  // namespace

void SetInternetCallControlFactory(InternetCallControlFactory factory) { g_factory = factory; }

int C323Connection::ActionFor(ConnectionState from, ConnectionState to) {
  return FindAction(kCells, from, to);
}

C323Connection::C323Connection(IConnectionListener* listener) : CConnection(listener) {
  ReadTimeOuts(connprop::kConnectTimeOut, 70, connprop::kRequestTimeOut, 45, connprop::kQ931SetupTimeOut, 35);
}

C323Connection::~C323Connection() {
  // Goes idle while the call control still exists, because the ending actions hang up through it.
  // It has to happen in this destructor: once the base destructor runs, the overrides of this
  // class are no longer reached.
  ChangeState(TRUE, CONN_IDLE);
  Write(connprop::k323StackInitialized, 0);
  if (m_pInternet) {
    m_pInternet->Release();
    delete m_pInternet;
  }
  m_pInternet = nullptr;
  m_pCallControl = nullptr;
}

int C323Connection::CreateCallControl(LPCSTR userName, LPCSTR email, LPCSTR directoryServer, LPCSTR localAddress,
                                      BOOL dialUp, BOOL highBandwidth) {
  CInternetCallControl* cc = MakeInternetCallControl();
  if (!cc) return -1;
  cc->SetWindow(GetConnectionWnd()->GetSafeHwnd());
  if (localAddress) cc->SetIPAddress(localAddress);
  DWORD flags = 0;
  if (highBandwidth) flags |= 4;
  if (dialUp) flags |= 0x10;
  // The flags combine: high bandwidth and dial-up together give 4 | 0x10 = 0x14. The members are
  // set after this succeeds, so on failure the new object is deleted and the connection's pointers
  // stay as they were.
  if (cc->CreateWithFlags(flags, "Ombrel\\3.3.0.X", "Velor") != 0) {
    delete cc;
    return -1;
  }
  cc->SetUserName(userName);
  cc->SetAliasName(userName);
  cc->SetCanonicalName(email);
  cc->SetEmailAddress(email);
  cc->SetServerName(directoryServer);
  m_pInternet = cc;
  m_pCallControl = cc;
  Write(connprop::k323StackInitialized, 1);
  return 0;
}

LPCSTR C323Connection::GetLocalAddress() {
  if (!m_pInternet) return nullptr;
  CString address;
  if (m_pInternet->GetIPAddress(address) != 0) return nullptr;
  // The text is kept in a member because the caller gets a bare pointer; it lasts until the next
  // successful call or the end of the connection.
  m_strLocalAddress = address;
  return m_strLocalAddress;
}

int C323Connection::CanRemoveVideo() {
  // Outside a voice call with video the answer is 1 without asking the call control.
  if (m_state != CONN_VOICE_VIDEO_CONNECTED) return 1;
  if (!m_pInternet) return 0;
  const auto token = static_cast<uint32_t>(ReadInt(connprop::kLocalWindowHandle));
  return m_pInternet->CanRemoveVideo(qz::HandleOf<CVideoBase*>(token));
}

int C323Connection::IsWaveDeviceInUse() { return m_pInternet ? m_pInternet->IsWaveDeviceInUse() : 0; }

int C323Connection::OnRemoteRinging() {
  // Call state 2 is what action 1 writes, so ringing counts for a voice call being placed and is
  // ignored for a video call (7). Place started the countdown with the set-up time-out; ringing
  // shows the remote was reached, so it starts again with the connect time-out.
  if (ReadInt(connprop::kCallState) == 2) {
    Cancel();
    Countdown(m_nConnectTimeOut, CONN_IDLE);
    Write(connprop::kRemoteRing, 1);
    ReportLineStatus(kLineRemoteRinging);
  }
  return 1;
}

// Consults the table alone. No cell leads from a state to itself, so idle to idle is false here
// while DoTransition returns 1 for it. A true result is no promise: action 2 is refused when
// incoming calls are rejected.
int C323Connection::CanChangeState(ConnectionState newState) { return ActionFor(m_state, newState) != 0; }

int C323Connection::DoTransition(BOOL byUser, ConnectionState newState) {
  if (newState == m_state) return 1;
  const int action = ActionFor(m_state, newState);
  if (action == 0) return 0;
  return RunAction(action, byUser);
}

void C323Connection::UpdateRemoteInfo() {
  if (!m_pInternet) return;
  CRemoteInfo info;
  m_pInternet->GetRemoteInfo(&info);
  m_strRemoteName = info.m_strName;
  m_strRemoteAddress = info.m_strAddress;
  m_strRemoteAlias = info.m_strEmail;
}

int C323Connection::SetDirectoryServer(LPCSTR name) { return m_pInternet ? m_pInternet->SetServerName(name) : -1; }
int C323Connection::SetEmailAddress(LPCSTR address) {
  return m_pInternet ? m_pInternet->SetEmailAddress(address) : -1;
}
int C323Connection::SetBandwidth(DWORD rate) {
  return m_pInternet ? m_pInternet->SetFlowControlRate(rate) : VFX_ERR_FLOWCONT_FAILED;
}
int C323Connection::GetBandwidth(DWORD* rate) {
  return m_pInternet ? m_pInternet->GetFlowControlRate(rate) : VFX_ERR_FLOWCONT_FAILED;
}
int C323Connection::GetMaxBandwidth(DWORD* rate) {
  return m_pInternet ? m_pInternet->GetMaxFlowControlRate(rate) : VFX_ERR_FLOWCONT_FAILED;
}
int C323Connection::CanAdjustBandwidth() { return m_pInternet ? m_pInternet->IsFlowControlAvailable() : 0; }

// Actions 1 and 4.
bool C323Connection::Place(int callState, int callMode) {
  int old = 0;
  // GuardedCallState hands back the earlier call state in old; both failures below write it back,
  // so kCallState does not go on showing a call that did not start.
  if (!GuardedCallState(callState, &old)) return false;
  ApplySettings(TRUE);
  if (!m_pInternet) {
    Write(connprop::kCallState, old);
    return false;
  }
  m_pInternet->SetCallMode(callMode);
  if (m_pInternet->InitiateCall(m_strAddress) != 0) {
    Write(connprop::kCallState, old);
    return false;
  }
  Countdown(m_nSetupTimeOut, CONN_IDLE);
  Write(connprop::kCallType, 1);
  return true;
}

// Actions 9 and 29 (ApplySettings before answering) and 20 (without).
bool C323Connection::Answer(int callState, bool applyFirst) {
  Cancel();
  int old = 0;
  if (!GuardedCallState(callState, &old)) return false;
  if (applyFirst) ApplySettings(TRUE);
  // A missing call control is treated like a failed answer. The caller starts the countdown, as
  // actions 9 and 29 fall back to idle and action 20 to voice.
  if (!m_pInternet || m_pInternet->AnswerCall(TRUE) != 0) {
    Write(connprop::kCallState, old);
    return false;
  }
  return true;
}

// Actions 7, 11, 27 and 31.
void C323Connection::Connected(int callState, int kind) {
  Cancel();
  UpdateRemoteInfo();
  Write(connprop::kRemoteEndpointLXQ, static_cast<int>(CRegistry::RemoteHasLXQ()));
  Write(connprop::kRemoteEndpointVersion, VersionClassNow());
  Write(connprop::kCallState, callState);
  ApplySettings(TRUE);
  QueueConnected(kind);
}

// Carries out one action of the table and returns 1 when the move stands, 0 when it is refused. In
// kCallState, 6 marks a voice call going down and 11 video going down; plain voice endings then
// write 1 themselves, while a call that ends together with its video leaves the last step to
// FinishCallEnd.
int C323Connection::RunAction(int action, BOOL byUser) {
  CInternetCallControl* cc = m_pInternet;
  switch (action) {
    case 1:
      return Place(2, kCallModeAudio);
    case 4:
      return Place(7, kCallModeVideo);
    case 2:
    case 5:
      // Rejecting answers the call with FALSE and returns 0, so no offer is queued and no
      // countdown starts.
      if (m_bRejectIncoming) {
        if (cc) cc->AnswerCall(FALSE);
        return 0;
      }
      UpdateRemoteInfo();
      QueueOffer(kOfferCall, action == 2 ? kMediaVoice : kMediaVideo);
      Countdown(m_nRequestTimeOut, CONN_IDLE);
      return 1;
    case 6:
    case 10:
      Cancel();
      Write(connprop::kCallState, 6);
      Write(connprop::kRemoteRing, 0);
      HangUp();
      ReportDisconnected(kMediaVoice, Reason(byUser));
      Write(connprop::kCallState, 1);
      return 1;
    case 7:
    case 11:
      Connected(5, kMediaVoice);
      return 1;
    case 8: {
      // The time-out mark goes to AnswerCallEx with the refusal, so the call control learns
      // whether the offer ran out or was declined.
      const BOOL timedOut = TakeTimedOut();
      Write(connprop::kCallState, 6);
      Write(connprop::kRemoteRing, 0);
      QueueOffer(kOfferWithdrawn, kMediaVoice);
      if (cc) cc->AnswerCallEx(FALSE, timedOut);
      Write(connprop::kCallState, 1);
      return 1;
    }
    case 9:
      if (!Answer(4, true)) return 0;
      Countdown(m_nConnectTimeOut, CONN_IDLE);
      Write(connprop::kCallType, 1);
      return 1;
    // No Cancel is needed: actions 7, 11, 16, 19 and 22 stopped the countdown on the way into the
    // voice call, and 25 comes from a state that 17 or 23 entered after stopping it.
    case 12:
      Write(connprop::kCallState, 6);
      Write(connprop::kRemoteRing, 0);
      HangUp();
      ReportDisconnected(kMediaVoice, Reason(byUser));
      Write(connprop::kCallState, 1);
      return 1;
    case 13: {
      int old = 0;
      if (!GuardedCallState(7, &old)) return 0;
      if (!cc || cc->InitiateCall(m_strAddress) != 0) {
        Write(connprop::kCallState, old);
        return 0;
      }
      // The voice call is still up, so the fallback is voice and not idle: running out leads from
      // requesting to voice connected, which is action 16.
      Countdown(m_nConnectTimeOut, CONN_VOICE_CONNECTED);
      Write(connprop::kCallType, 1);
      return 1;
    }
    case 14:
      QueueLineStatus(kLineVideoOffered);
      // An offer nobody answers falls back to voice through action 19, which declines it.
      Countdown(m_nRequestTimeOut, CONN_VOICE_CONNECTED);
      return 1;
    case 15:
    case 21:
      Cancel();
      Write(connprop::kRemoteEndpointVersion, 0);
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteRing, 0);
      HangUp();  // the video
      HangUp();  // the call
      ReportDisconnected(kMediaVoice, Reason(byUser));
      FinishCallEnd();
      return 1;
    case 16:
    case 22:
      Cancel();
      Write(connprop::kCallState, 11);
      VideoDownBackToVoice();
      return 1;
    case 17:
    case 23:
      Cancel();
      Write(connprop::kCallState, 10);
      ApplySettings(TRUE);
      ReportLineStatus(kLineVideoConnected);
      return 1;
    case 18:
      Cancel();
      Write(connprop::kRemoteEndpointVersion, 0);
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteRing, 0);
      QueueOffer(kOfferWithdrawn, kMediaVoice);
      HangUp();
      HangUp();
      FinishCallEnd();
      return 1;
    case 19:
      Cancel();
      ReportLineStatus(kLineVideoDeclined);
      // The refusal concerns the video; the voice call stays up and kCallState returns to 5.
      if (cc) cc->AnswerCall(FALSE);
      Write(connprop::kCallState, 5);
      ApplySettings(TRUE);
      return 1;
    case 20:
      if (!Answer(9, false)) return 0;
      Countdown(m_nConnectTimeOut, CONN_VOICE_CONNECTED);
      return 1;
    case 24:
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteRing, 0);
      Write(connprop::kRemoteEndpointVersion, 0);
      ClearVideoHandles();
      // As in action 15, the first hang-up takes down the video and the second the call; the
      // report of the ended video goes between them.
      HangUp();
      ReportLineStatus(kLineVideoEnded);
      HangUp();
      ReportDisconnected(kMediaVoice, Reason(byUser));
      FinishCallEnd();
      return 1;
    case 25:
      Write(connprop::kCallState, 11);
      ClearVideoHandles();
      VideoDownBackToVoice();
      return 1;
    case 26:
    case 30:
      Cancel();
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteRing, 0);
      Write(connprop::kRemoteEndpointVersion, 0);
      HangUp();
      ReportDisconnected(kMediaVideo, Reason(byUser));
      FinishCallEnd();
      return 1;
    case 27:
    case 31:
      Connected(10, kMediaVideo);
      return 1;
    case 28: {
      const BOOL timedOut = TakeTimedOut();
      Write(connprop::kRemoteEndpointVersion, 0);
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteRing, 0);
      QueueOffer(kOfferWithdrawn, kMediaVideo);
      if (cc) cc->AnswerCallEx(FALSE, timedOut);
      FinishCallEnd();
      return 1;
    }
    case 29:
      if (!Answer(9, true)) return 0;
      Countdown(m_nConnectTimeOut, CONN_IDLE);
      Write(connprop::kCallType, 1);
      return 1;
    case 32:
      Cancel();
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteRing, 0);
      Write(connprop::kRemoteEndpointVersion, 0);
      ClearVideoHandles();
      HangUp();
      ReportLineStatus(kLineVideoEnded);
      ReportDisconnected(kMediaVideo, Reason(byUser));
      FinishCallEnd();
      return 1;
    default:  // 3
      return 0;
  }
}
