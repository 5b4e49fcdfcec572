// The voice-first telephone connection: its table cell by cell, each action as a trace, attaching to
// the sets' call, the owner line's messages, the time-outs and destruction.
#include <gtest/gtest.h>

#include "base/winerror.h"
#include "tapi/tapiconst.h"
#include "tel_fixture.h"
#include "user/clipboard.h"

namespace {

using namespace conntest;

struct Cell {
  int from, to, action;
};
const Cell kTable[] = {
    {0, 4, 1},   {0, 9, 2},   {0, 10, 25}, {2, 11, 6},  {4, 0, 3},   {4, 5, 4},   {4, 6, 5},
    {5, 0, 7},   {5, 4, 8},   {5, 8, 9},   {6, 0, 10},  {6, 4, 11},  {6, 7, 12},  {7, 0, 13},
    {7, 4, 14},  {7, 8, 15},  {8, 0, 16},  {8, 4, 17},  {9, 0, 18},  {9, 12, 19}, {10, 0, 20},
    {10, 11, 21}, {11, 0, 22}, {11, 12, 23}, {12, 0, 24},
};
int TypedAction(int from, int to) {
  for (const Cell& c : kTable)
    if (c.from == from && c.to == to) return c.action;
  return 0;
}

struct TvcfTest : TelFixture<C324TVCFConnection> {
  void Reach(ConnectionState s) {
    switch (s) {
      case CONN_IDLE: break;
      case CONN_VOICE_CONNECTED: conn->MakeCall("", 1); break;
      case CONN_VIDEO_REQUESTING: Reach(CONN_VOICE_CONNECTED); conn->RequestVideo(); break;
      case CONN_VIDEO_OFFERED_IN_CALL: Reach(CONN_VOICE_CONNECTED); Event(CFX_CB_VIDEO_INCOMING); break;
      case CONN_VIDEO_ACCEPTING: Reach(CONN_VIDEO_OFFERED_IN_CALL); conn->AnswerVideo(TRUE); break;
      case CONN_VOICE_VIDEO_CONNECTED: Reach(CONN_VIDEO_REQUESTING); Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 5); break;
      case CONN_VIDEO_PLACING: conn->MakeCall("5550102", 2); break;
      case CONN_VIDEO_OFFERED: Event(CFX_CB_VIDEO_INCOMING); break;
      case CONN_VIDEO_ANSWERING: Reach(CONN_VIDEO_OFFERED); conn->AnswerCall(TRUE, FALSE); break;
      case CONN_VIDEO_CONNECTED: Reach(CONN_VIDEO_PLACING); Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 5); break;
      default: conn->Force(s); break;  // never entered by this connection
    }
    Settle(s);
  }
};

TEST_F(TvcfTest, EveryCellOfTheTable) {
  CheckEveryCell([this](ConnectionState s) { Reach(s); }, TypedAction, [](int action) { return action == 6; });
}

TEST_F(TvcfTest, EachActionAsATrace) {
  const std::string bob = "Bob (5550199),,";
  const Lines handles = {"set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn", "set CommHandle=0 conn"};
  const Lines videoUp = {"set RemoteEndpointLXQ=0 conn", "tc.GetRemoteVelorVersion()",
                         "set RemoteEndpointVersion=4 conn"};
  const std::vector<TraceRow> rows = {
      {1, 0, 4, 1, {"tc.HookSwitchControl(1)", "tc.SetCallType(2)"}, {}, 0, 0},
      {2, 0, 9, 1, Join({{"set CallState=7 conn"}, kApply324, {"tc.InitiateCall(5550102)", "set CallType=2 conn"}}), {}, 60, CONN_IDLE},
      {25, 0, 10, 0, {}, {"OnCallOffered(0," + bob + ",2)"}, 0, 0},
      {3, 4, 0, 0, {"tc.SetCallType(1)", "tc.HookSwitchControl(0)", "set CallState=1 conn"}, {}, 0, 0},
      {4, 4, 5, 1, Join({{"set CallState=7 conn"}, kApply324, {"tc.InitiateCall(5550102)", "set CallType=2 conn"}}), {}, 60, CONN_VOICE_CONNECTED},
      {5, 4, 6, 0, {}, {"OnLineStatus(3)"}, 30, CONN_VOICE_CONNECTED},
      {7, 5, 0, 1, {"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "tc.HangupCall()", "tc.SetCallType(1)", "tc.HookSwitchControl(0)", "OnDisconnected(1,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {13, 7, 0, 0, {"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "tc.HangupCall()", "tc.SetCallType(1)", "tc.HookSwitchControl(0)", "OnDisconnected(1,20)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {8, 5, 4, 0, Join({{"set CallState=11 conn", "tc.HangupCall()", "tc.SetCallType(2)", "OnLineStatus(6)", "set VideoEnding=0 conn", "set CallState=5 conn"}, kApply324}), {"OnLineStatus(7)"}, 0, 0},
      {14, 7, 4, 1, Join({{"set CallState=11 conn", "tc.HangupCall()", "tc.SetCallType(2)", "OnLineStatus(6)", "set VideoEnding=0 conn", "set CallState=5 conn"}, kApply324}), {"OnLineStatus(7)"}, 0, 0},
      {9, 5, 8, 0, Join({videoUp, {"set CallState=10 conn"}, kApply324, {"OnLineStatus(5)"}}), {}, 0, 0},
      {15, 7, 8, 0, Join({videoUp, {"set CallState=10 conn"}, kApply324, {"OnLineStatus(5)"}}), {}, 0, 0},
      {10, 6, 0, 0, {"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "OnLineStatus(4)", "tc.HangupCall()", "tc.SetCallType(1)", "tc.HookSwitchControl(0)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {"OnCallOffered(3,,,,1)"}, 0, 0},
      {11, 6, 4, 1, Join({{"OnLineStatus(4)", "tc.AnswerCall(0)", "set CallState=5 conn"}, kApply324}), {}, 0, 0},
      {12, 6, 7, 1, Join({{"set CallState=9 conn"}, kApply324, {"tc.AnswerCall(1)", "set CallType=2 conn"}}), {}, 60, CONN_IDLE},
      {16, 8, 0, 1, Join({{"set CallState=11 conn", "set RemoteEndpointVersion=0 conn"}, handles, {"tc.HangupCall()", "tc.SetCallType(1)", "tc.HookSwitchControl(0)", "OnLineStatus(6)", "OnDisconnected(1,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}}), {}, 0, 0},
      {17, 8, 4, 1, Join({{"set CallState=11 conn"}, handles, {"tc.HangupCall()", "tc.SetCallType(1)", "OnLineStatus(6)", "set VideoEnding=0 conn", "set CallState=5 conn"}, kApply324}), {"OnLineStatus(7)"}, 0, 0},
      {18, 9, 0, 0, {"set CallState=11 conn", "set RemoteEndpointVersion=0 conn", "tc.HangupCall()", "OnDisconnected(2,20)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {22, 11, 0, 1, {"set CallState=11 conn", "set RemoteEndpointVersion=0 conn", "tc.HangupCall()", "OnDisconnected(2,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {19, 9, 12, 0, Join({videoUp, {"set CallState=10 conn"}, kApply324}), {"OnConnected(2)"}, 0, 0},
      {23, 11, 12, 0, Join({videoUp, {"set CallState=10 conn"}, kApply324}), {"OnConnected(2)"}, 0, 0},
      {20, 10, 0, 0, {"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "set VideoEnding=0 conn", "set CallState=1 conn"}, {"OnCallOffered(3," + bob + ",2)"}, 0, 0},
      {21, 10, 11, 1, Join({{"set CallState=9 conn"}, kApply324, {"tc.AnswerCall(1)", "set CallType=2 conn"}}), {}, 60, CONN_IDLE},
      {24, 12, 0, 1, Join({{"set CallState=11 conn", "set RemoteEndpointVersion=0 conn"}, handles, {"tc.HangupCall()", "OnLineStatus(6)", "OnDisconnected(2,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}}), {}, 0, 0},
  };
  CheckTraces(rows, [this](ConnectionState s) { Reach(s); }, TypedAction);
}

TEST_F(TvcfTest, RunTimeClassAndLineWindow) { CheckClassAndLineWindow("C324TVCFConnection", "C324TVCFConnectionWnd"); }

// What the telephone connections take from the base: removing video as "EnableRemoveVideo" says, the
// wave device counted as in use, no local address, and the offers the base lets through.
TEST_F(TvcfTest, TheBasesAnswers) {
  for (int allowed : {0, 1}) {
    Store().SetInt(nullptr, connprop::kEnableRemoveVideo, allowed);
    EXPECT_EQ(conn->CanRemoveVideo(), allowed);
  }
  EXPECT_EQ(conn->IsWaveDeviceInUse(), 1);
  EXPECT_EQ(conn->GetLocalAddress(), nullptr);
  EXPECT_EQ(conn->CanAcceptVideoOffer(), 1);
  EXPECT_EQ(conn->RequiresVoiceSetup(), 0);
  EXPECT_EQ(conn->SendDigit('1'), E_FAIL);
  EXPECT_EQ(conn->OnRemoteRinging(), 1);
  EXPECT_TRUE(log.With("tc.").empty());
  EXPECT_TRUE(log.With("owner.").empty());
  EXPECT_TRUE(log.With("On").empty());
}

TEST_F(TvcfTest, RefusalsRestoreAndChangeNothing) {
  // A vetoed guarded write: the video call is not placed.
  recorder->vetoCallState = 7;
  EXPECT_EQ(conn->MakeCall("5550102", 2), E_FAIL);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  EXPECT_TRUE(log.With("tc.").empty());
  EXPECT_EQ(Store().GetInt(connprop::kCallState), 1);
  recorder->vetoCallState = -1;
  // A video call with an empty number is put back before the call control is asked.
  Make();
  EXPECT_EQ(conn->MakeCall("", 2), E_FAIL);
  EXPECT_EQ(log.lines, (Lines{"set CallState=7 conn", "set CallState=1 conn"}));
  // The call control refuses the request for video: "CallState" back to what it was (the attach left 1),
  // no countdown, no "CallType", still in the voice call.
  Make();
  Reach(CONN_VOICE_CONNECTED);
  tc().results["InitiateCall"] = 3;
  EXPECT_EQ(conn->RequestVideo(), E_FAIL);
  EXPECT_EQ(conn->GetState(), CONN_VOICE_CONNECTED);
  EXPECT_EQ(log.With("set CallState"), (Lines{"set CallState=7 conn", "set CallState=1 conn"}));
  EXPECT_TRUE(log.With("set CallType").empty());
  EXPECT_FALSE(wnd().IsCountdownRunning());
  // A refused accept of the peer's offer falls back to declining it (action 11).
  Make();
  Reach(CONN_VIDEO_OFFERED_IN_CALL);
  tc().results["AnswerCall"] = 3;
  EXPECT_EQ(conn->AnswerVideo(TRUE), E_FAIL);
  EXPECT_EQ(conn->GetState(), CONN_VOICE_CONNECTED);
  EXPECT_EQ(log.With("tc.AnswerCall"), (Lines{"tc.AnswerCall(1)", "tc.AnswerCall(0)"}));
  EXPECT_EQ(log.With("OnLineStatus"), Lines{"OnLineStatus(4)"});
  // A refused answer of a video call withdraws the offer (action 20).
  Make();
  Reach(CONN_VIDEO_OFFERED);
  tc().results["AnswerCall"] = 3;
  EXPECT_EQ(conn->AnswerCall(TRUE, FALSE), E_FAIL);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  EXPECT_FALSE(wnd().IsCountdownRunning());
  Ticks(1);
  EXPECT_EQ(log.With("OnCallOffered"), Lines{"OnCallOffered(3,Bob (5550199),,,2)"});
  // The refuse-incoming flag: a ring offers nothing.
  Make();
  conn->SetRejectIncoming(TRUE);
  LineMessage(kModemMsgRing, 1, &owner());
  Ticks(1);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  EXPECT_TRUE(log.With("On").empty());
  // Without a call control (no Connect) even the attach is refused.
  Make(false);
  EXPECT_EQ(conn->MakeCall("", 1), E_FAIL);
  EXPECT_EQ(conn->MakeCall("5550102", 2), E_FAIL);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(TvcfTest, ConnectOpensTheOwnerLineForDataCalls) {
  Make(false);
  EXPECT_EQ(conn->Connect("Modem A", TRUE), 0);
  EXPECT_EQ(log.lines, (Lines{"probe.SelectDeviceId()", "tc.SetWindow(wnd)", "tc.Create(wnd,5,7,Ombrel\\3.3.0.X,Velor)",
                              "tc.SetModemType(1)", "owner.OpenModem(wnd,4,16)", "OnLineStatus(2)"}));
  EXPECT_EQ(tel.Line("monitor"), nullptr);
  EXPECT_STREQ(conn->GetLineName(), "Modem A");
  tel.lineResults["owner.OpenModem"] = 1;
  Make(false);
  EXPECT_EQ(conn->Connect("Modem A", FALSE), E_FAIL);
  EXPECT_EQ(conn->GetOwnerLine(), nullptr);
  tel.lineResults.clear();
  // An empty name goes through the search.
  tel.lineDevices = {GoodLineDevice("Modem Z")};
  tel.phoneDevices = {GoodPhoneDevice("Modem Z")};
  Make(false);
  EXPECT_EQ(conn->Connect("", FALSE), 0);
  EXPECT_STREQ(conn->GetLineName(), "Modem Z");
}

TEST_F(TvcfTest, AttachingToTheSetsCallDialsNothing) {
  Store().SetInt(nullptr, connprop::kCallState, 1);
  log.Clear();
  EXPECT_EQ(conn->MakeCall("5550102", 1), 0);
  EXPECT_EQ(conn->GetState(), CONN_VOICE_CONNECTED);
  EXPECT_EQ(log.lines, (Lines{"tc.HookSwitchControl(1)", "tc.SetCallType(2)"}));
  EXPECT_EQ(Store().GetInt(connprop::kCallState), 1);  // left as it was
  // The attach of the main dialog (an empty address) is the same action.
  Make();
  EXPECT_EQ(conn->MakeCall("", 1), 0);
  EXPECT_EQ(conn->GetState(), CONN_VOICE_CONNECTED);
}

TEST_F(TvcfTest, OwnerLineMessages) {
  // A first ring while idle is a video call offer; the caller identification follows with media 2.
  LineMessage(kModemMsgRing, 2, &owner());
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  LineMessage(kModemMsgRing, 1, &owner());
  EXPECT_EQ(conn->GetState(), CONN_VIDEO_OFFERED);
  LineMessage(kModemMsgCallerId, reinterpret_cast<WPARAM>(GlobalAlloc(GPTR, kCallerIdBlockSize)), &owner());
  Ticks(1);
  EXPECT_EQ(log.lines, (Lines{"OnCallOffered(0,Bob (5550199),,,2)", "OnCallOffered(2,Bob (5550199),,,2)"}));
  // Another call's IDLE leaves the offer; the line's own call going idle withdraws it (action 20) without
  // a disconnection report and without telling the call control.
  log.Clear();
  LineMessage(kModemMsgCallState, LINECALLSTATE_IDLE, &owner());
  EXPECT_EQ(conn->GetState(), CONN_VIDEO_OFFERED);
  owner().currentCall = FALSE;
  LineMessage(kModemMsgCallState, LINECALLSTATE_IDLE, &owner());
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  Ticks(1);
  EXPECT_TRUE(log.With("tc.").empty());
  EXPECT_TRUE(log.With("OnDisconnected").empty());
  EXPECT_EQ(log.With("OnCallOffered"), Lines{"OnCallOffered(3,Bob (5550199),,,2)"});
  // A ring during a voice call is a video offer in the call; in a state that cannot take one it is
  // answered 0.
  Make();
  conn->MakeCall("", 1);
  Settle(CONN_VOICE_CONNECTED);
  LineMessage(kModemMsgRing, 1, &owner());
  EXPECT_EQ(conn->GetState(), CONN_VIDEO_OFFERED_IN_CALL);
  conn->AnswerVideo(TRUE);
  Settle(CONN_VIDEO_ACCEPTING);
  LineMessage(kModemMsgRing, 1, &owner());
  EXPECT_EQ(log.lines, Lines{"tc.AnswerCall(0)"});
}

// The first ring is an offer only while its call still rings. A set lifted at once answers the call
// before its queued ring is handled: the sets' call connecting has attached, and that ring must not
// become a video offer within the call (declined, it would take the voice call down at the far end).
TEST_F(TvcfTest, AFirstRingIsAnOfferOnlyWhileItsCallStillRings) {
  struct Row {
    const char* name;
    BOOL currentCall;
    DWORD callState;
    bool attached;  // the call control's voice connected came first
    ConnectionState after;
  };
  const Row rows[] = {
      {"offering", TRUE, LINECALLSTATE_OFFERING, false, CONN_VIDEO_OFFERED},
      {"accepted", TRUE, LINECALLSTATE_ACCEPTED, false, CONN_VIDEO_OFFERED},
      {"offering, attached by the main dialog", TRUE, LINECALLSTATE_OFFERING, true, CONN_VIDEO_OFFERED_IN_CALL},
      {"answered by the set", TRUE, LINECALLSTATE_CONNECTED, false, CONN_IDLE},
      {"gone", TRUE, LINECALLSTATE_IDLE, false, CONN_IDLE},
      {"no current call", FALSE, LINECALLSTATE_OFFERING, false, CONN_IDLE},
      {"answered by the set, attached", TRUE, LINECALLSTATE_CONNECTED, true, CONN_VOICE_CONNECTED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Make();
    owner().currentCall = row.currentCall;
    owner().currentCallState = row.callState;
    if (row.attached) {
      Event(CFX_CB_AUDIO_CONNECTED);
      Settle(CONN_VOICE_CONNECTED);
    }
    LineMessage(kModemMsgRing, 1, &owner());
    EXPECT_EQ(conn->GetState(), row.after);
    Ticks(1);
    if (row.after == CONN_IDLE || row.after == CONN_VOICE_CONNECTED) {
      EXPECT_EQ(log.lines, Lines{});
      EXPECT_FALSE(wnd().IsCountdownRunning());
    }
  }
  // The stale ring (the last row) left the attached call as it was: asking for video goes ahead.
  EXPECT_EQ(conn->RequestVideo(), 0);
  EXPECT_EQ(conn->GetState(), CONN_VIDEO_REQUESTING);
}

TEST_F(TvcfTest, AnAcceptWhoseChannelsNeverComeEndsTheCall) {
  Store().SetInt(nullptr, connprop::k324ConnectTimeOut, 5);
  Make();
  conn->MakeCall("", 1);
  Event(CFX_CB_VIDEO_INCOMING);
  ASSERT_EQ(conn->AnswerVideo(TRUE), 0);
  Settle(CONN_VIDEO_ACCEPTING);
  Ticks(5 * 4 - 2);
  EXPECT_EQ(conn->GetState(), CONN_VIDEO_ACCEPTING);
  Ticks(1);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  EXPECT_EQ(log.With("OnDisconnected"), Lines{"OnDisconnected(1,20)"});
  EXPECT_EQ(log.With("tc.HookSwitchControl"), Lines{"tc.HookSwitchControl(0)"});
}

TEST_F(TvcfTest, DestructionClosesTheLineWithoutHangingUp) {
  conn->MakeCall("", 1);
  conn->RequestVideo();
  Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 5);
  Settle(CONN_VOICE_VIDEO_CONNECTED);
  owner().restState = FALSE;
  conn.reset();
  EXPECT_EQ(log.lines, (Lines{"owner.CloseModem()", "set CallState=1 conn", "set VidTxChanHandle=0 conn",
                              "set VidRxChanHandle=0 conn", "set CommHandle=0 conn", "tc.Release()"}));
}

}  // namespace
