/*
 * Moves a telephone call between voice and video through a table: DoTransition looks up the pair
 * (current, requested) in kCells, and RunAction carries out the numbered action on the call
 * control, the call properties and the reports. The result says whether the move is accepted;
 * m_state is only read here. Connect has to succeed first, as it sets up the call control, the
 * line window and the owner line, in that order. After that the line's messages reach the window,
 * which turns them into call events for the connection.
 */
#include "c324tvcfconnection.h"

#include "action_cells.h"

#include "base/winerror.h"
#include "callcontrol/capregistry.h"
#include "callcontrol/cfxcodes.h"
#include "callcontrol/modemline.h"
#include "callcontrol/telephonycallcontrol.h"
#include "shellbase/property_store.h"
#include "tapi/tapiconst.h"
#include "user/clipboard.h"
#include "user/user.h"

IMPLEMENT_DYNAMIC(C324TVCFConnection, C324Connection)

namespace {

// The voice call is never placed or answered here: the placing and answering voice states are not in it.
constexpr ActionCell kCells[] = {
    {CONN_IDLE, CONN_VOICE_CONNECTED, 1},
    {CONN_IDLE, CONN_VIDEO_PLACING, 2},
    {CONN_IDLE, CONN_VIDEO_OFFERED, 25},
    {CONN_VOICE_OFFERED, CONN_VIDEO_ANSWERING, 6},
    {CONN_VOICE_CONNECTED, CONN_IDLE, 3},
    {CONN_VOICE_CONNECTED, CONN_VIDEO_REQUESTING, 4},
    {CONN_VOICE_CONNECTED, CONN_VIDEO_OFFERED_IN_CALL, 5},
    {CONN_VIDEO_REQUESTING, CONN_IDLE, 7},
    {CONN_VIDEO_REQUESTING, CONN_VOICE_CONNECTED, 8},
    {CONN_VIDEO_REQUESTING, CONN_VOICE_VIDEO_CONNECTED, 9},
    {CONN_VIDEO_OFFERED_IN_CALL, CONN_IDLE, 10},
    {CONN_VIDEO_OFFERED_IN_CALL, CONN_VOICE_CONNECTED, 11},
    {CONN_VIDEO_OFFERED_IN_CALL, CONN_VIDEO_ACCEPTING, 12},
    {CONN_VIDEO_ACCEPTING, CONN_IDLE, 13},
    {CONN_VIDEO_ACCEPTING, CONN_VOICE_CONNECTED, 14},
    {CONN_VIDEO_ACCEPTING, CONN_VOICE_VIDEO_CONNECTED, 15},
    {CONN_VOICE_VIDEO_CONNECTED, CONN_IDLE, 16},
    {CONN_VOICE_VIDEO_CONNECTED, CONN_VOICE_CONNECTED, 17},
    {CONN_VIDEO_PLACING, CONN_IDLE, 18},
    {CONN_VIDEO_PLACING, CONN_VIDEO_CONNECTED, 19},
    {CONN_VIDEO_OFFERED, CONN_IDLE, 20},
    {CONN_VIDEO_OFFERED, CONN_VIDEO_ANSWERING, 21},
    {CONN_VIDEO_ANSWERING, CONN_IDLE, 22},
    {CONN_VIDEO_ANSWERING, CONN_VIDEO_CONNECTED, 23},
    {CONN_VIDEO_CONNECTED, CONN_IDLE, 24},
};

}  // namespace

// For example (CONN_VIDEO_CONNECTED, CONN_IDLE) gives 24, while (CONN_IDLE, CONN_VOICE_OFFERED)
// has no cell and gives 0.
int C324TVCFConnection::ActionFor(ConnectionState from, ConnectionState to) {
  return FindAction(kCells, from, to);
}

C324TVCFConnection::C324TVCFConnection(IConnectionListener* listener) : C324Connection(listener) {}

C324TVCFConnection::~C324TVCFConnection() {
  const bool inCall = m_state != CONN_IDLE;
  if (m_pOwnerLine) {
    // The line goes before the window because it was opened with that window's handle.
    m_pOwnerLine->CloseModem();
    m_pOwnerLine.reset();
  }
  if (inCall) ClearCallProperties();
  m_pLineWnd.reset();
}

int C324TVCFConnection::Connect(LPCSTR lineName, BOOL highBandwidth) {
  // The search runs first: the shared connect needs the name for the device id.
  CString name = lineName ? lineName : "";
  // When no suitable line is found the name stays empty, and the shared connect below refuses it
  // with E_FAIL.
  if (name.IsEmpty()) FindSuitableLine(&name);
  if (C324Connection::Connect(name, highBandwidth) < 0) return E_FAIL;
  m_pTelephony->SetModemType(1);
  // The window must exist before OpenModem, which takes its handle as the target for the line's
  // messages.
  m_pLineWnd = std::make_unique<C324TVCFConnectionWnd>(this);
  std::unique_ptr<IConnectionLine> owner = CreateConnectionLine(name);
  if (!owner || !owner->OpenModem(m_pLineWnd->GetSafeHwnd(), LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_DATAMODEM))
    return E_FAIL;
  // The line becomes a member only once it is open; until then OnLineMessage takes no message as
  // coming from the owner line.
  m_pOwnerLine = std::move(owner);
  m_strLineName = name;
  SendPotsEvent(this, CFX_CB_TAPI_FREE, 0);
  return 0;
}

int C324TVCFConnection::CanChangeState(ConnectionState newState) { return ActionFor(m_state, newState) != 0; }

int C324TVCFConnection::DoTransition(BOOL byUser, ConnectionState newState) {
  // Asking for the current state succeeds without an action, although CanChangeState returns 0 for
  // it: the table has no cell from a state to itself.
  if (newState == m_state) return 1;
  if (!m_pTelephony) return 0;
  const int action = ActionFor(m_state, newState);
  if (action == 0) return 0;
  return RunAction(action, byUser);
}

// Uses the call control unchecked; DoTransition has already refused when it is null.
void C324TVCFConnection::Handset(bool on) { m_pTelephony->HookSwitchControl(on ? 1 : 0); }

int C324TVCFConnection::RunAction(int action, BOOL byUser) {
  CTelephonyCallControl* cc = m_pTelephony;
  int old = 0;
  switch (action) {
    case 1:
      Handset(true);
      VoiceCall(true);
      return 1;
    case 2:
      // old receives the value that RestoreCallState puts back when the address is empty or
      // InitiateCall returns nonzero.
      if (!GuardedCallState(7, &old)) return 0;
      if (m_strAddress.IsEmpty()) return RestoreCallState(old);
      ApplySettings(TRUE);
      if (cc->InitiateCall(m_strAddress) != 0) return RestoreCallState(old);
      Countdown(m_nConnectTimeOut, CONN_IDLE);
      Write(connprop::kCallType, 2);
      return 1;
    case 3:
      VoiceCall(false);
      Handset(false);
      Write(connprop::kCallState, 1);
      return 1;
    case 4:
      if (!GuardedCallState(7, &old)) return 0;
      ApplySettings(TRUE);
      if (cc->InitiateCall(m_strAddress) != 0) return RestoreCallState(old);
      // A voice call lies under this request, so the countdown falls back to it, not to idle as in
      // action 2.
      Countdown(m_nConnectTimeOut, CONN_VOICE_CONNECTED);
      Write(connprop::kCallType, 2);
      return 1;
    case 5:
      QueueLineStatus(kLineVideoOffered);
      // An offer left unanswered leads to CONN_VOICE_CONNECTED, which from this state is action
      // 11: the video is declined and the talk goes on.
      Countdown(m_nRequestTimeOut, CONN_VOICE_CONNECTED);
      return 1;
    case 7:
    case 13:
      Cancel();
      Write(connprop::kRemoteEndpointVersion, 0);
      Write(connprop::kCallState, 11);
      // The UI thread keeps pumping messages during this wait, so "CallState" is set to 11
      // beforehand. The result is not checked: the closing steps below run even after E_FAIL.
      HangupOnThread();
      VoiceCall(false);
      Handset(false);
      ReportDisconnected(kMediaVoice, Reason(byUser));
      FinishCallEnd();
      return 1;
    case 8:
    case 14:
      Cancel();
      Write(connprop::kCallState, 11);
      HangupOnThread();
      // Only the video attempt ends here; the handset is left alone and BackInVoiceCall returns
      // "CallState" to 5.
      VoiceCall(true);
      ReportLineStatus(kLineVideoEnded);
      BackInVoiceCall();
      return 1;
    case 9:
    case 15:
      Cancel();
      Write(connprop::kRemoteEndpointLXQ, static_cast<int>(CRegistry::RemoteHasLXQ()));
      Write(connprop::kRemoteEndpointVersion, VersionClassNow());
      Write(connprop::kCallState, 10);
      ApplySettings(TRUE);
      ReportLineStatus(kLineVideoConnected);
      return 1;
    case 10:
      Cancel();
      Write(connprop::kRemoteEndpointVersion, 0);
      Write(connprop::kCallState, 11);
      ReportLineStatus(kLineVideoDeclined);
      QueueOffer(kOfferWithdrawn, kMediaVoice);
      HangupOnThread();
      VoiceCall(false);
      Handset(false);
      FinishCallEnd();
      return 1;
    case 11:
      Cancel();
      ReportLineStatus(kLineVideoDeclined);
      // Refuses the video without HangupOnThread, because hanging up is kept for the moves that
      // end a call or a video attempt already under way.
      cc->AnswerCall(FALSE);
      Write(connprop::kCallState, 5);
      ApplySettings(TRUE);
      return 1;
    case 12:
    case 21:
      return AnswerVideoCall();
    case 16:
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteEndpointVersion, 0);
      ClearVideoHandles();
      HangupOnThread();
      VoiceCall(false);
      Handset(false);
      // Two things end at once, so two reports follow: first the video, then the voice call.
      ReportLineStatus(kLineVideoEnded);
      ReportDisconnected(kMediaVoice, Reason(byUser));
      FinishCallEnd();
      return 1;
    case 17:
      Write(connprop::kCallState, 11);
      ClearVideoHandles();
      HangupOnThread();
      VoiceCall(false);
      ReportLineStatus(kLineVideoEnded);
      BackInVoiceCall();
      return 1;
    case 18:
    case 22:
      Cancel();
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteEndpointVersion, 0);
      HangupOnThread();
      ReportDisconnected(kMediaVideo, Reason(byUser));
      FinishCallEnd();
      return 1;
    case 19:
    case 23:
      VideoCallConnected();
      return 1;
    case 20:
      Cancel();
      Write(connprop::kRemoteEndpointVersion, 0);
      Write(connprop::kCallState, 11);
      // The offer was never answered, so it is withdrawn without a hang-up. The media is video
      // here, but voice in action 10, where the offer came inside a voice call.
      QueueOffer(kOfferWithdrawn, kMediaVideo);
      FinishCallEnd();
      return 1;
    case 24:
      Cancel();
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteEndpointVersion, 0);
      ClearVideoHandles();
      HangupOnThread();
      ReportLineStatus(kLineVideoEnded);
      ReportDisconnected(kMediaVideo, Reason(byUser));
      FinishCallEnd();
      return 1;
    case 25:
      // Returning 0 refuses the move to CONN_VIDEO_OFFERED before any offer is queued.
      if (m_bRejectIncoming) return 0;
      UpdateRemoteInfo();
      QueueOffer(kOfferCall, kMediaVideo);
      return 1;
    // Action 6 has a cell, so CanChangeState accepts it, yet DoTransition returns 0 for it.
    default:  // 6
      return 0;
  }
}

// --- the line window ---

C324TVCFConnectionWnd::C324TVCFConnectionWnd(C324TVCFConnection* owner)
    : C324LineWnd("C324TVCFConnectionWnd"), m_pConnection(owner) {}

LRESULT C324TVCFConnectionWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Only the ring stops here; caller-id and call-state messages also go on to CWnd after being
  // handled.
  if (OnLineMessage(message, wParam, lParam) && message == kModemMsgRing) return 0;
  return CWnd::WindowProc(message, wParam, lParam);
}

BOOL C324TVCFConnectionWnd::OnLineMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  C324TVCFConnection& c = *m_pConnection;
  const bool fromOwner = c.m_pOwnerLine && c.m_pOwnerLine->Identity() == lParam;
  switch (message) {
    case kModemMsgRing: {
      // A ring still queued when the set answers belongs to a call now connected: taken as an offer it
      // would meet an attached voice call and be declined into it.
      const DWORD callState = fromOwner ? c.m_pOwnerLine->GetCurrentCallState() : 0;
      // With wParam 1, a line in LINECALLSTATE_OFFERING raises the incoming event, while one
      // already connected raises nothing. A ring from another line leaves callState 0 and matches
      // neither.
      const bool stillOffered = callState == LINECALLSTATE_OFFERING || callState == LINECALLSTATE_ACCEPTED;
      if (wParam == 1 && stillOffered) SendPotsEvent(&c, CFX_CB_VIDEO_INCOMING, 0);
      return TRUE;
    }
    case kModemMsgCallerId:
      // Passed on whichever line sent it, since TakeCallerId also frees the block.
      c.TakeCallerId(wParam, lParam, kMediaVideo);
      return TRUE;
    case kModemMsgCallState:
      // The caller gave up before an answer: the line is idle, holds no call, and the offer still
      // stands. In other states an idle line sends no event from here.
      if (fromOwner && wParam == LINECALLSTATE_IDLE && !c.m_pOwnerLine->HasCurrentCall() &&
          c.GetState() == CONN_VIDEO_OFFERED)
        SendPotsEvent(&c, CFX_CB_VIDEO_CALL_CANCELLED, 0);
      return TRUE;
    default:
      return FALSE;
  }
}
