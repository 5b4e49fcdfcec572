// The switch-modem telephone connection: its table cell by cell, each action as a trace, the refusals,
// connecting its lines, the line search, the line messages, the video offer gate with its timer, the
// hang-up worker, the handset settings and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/winerror.h"
#include "tapi/tapiconst.h"
#include "tel_fixture.h"
#include "user/clipboard.h"

namespace {

using namespace conntest;

struct Cell {
  int from, to, action;
};
// The table as the connection's description lists it.
const Cell kTable[] = {
    {0, 1, 1},    {0, 2, 2},    {0, 9, 4},   {0, 10, 5},  {1, 0, 6},   {1, 4, 7},   {2, 0, 8},
    {2, 3, 9},    {2, 11, 33},  {3, 0, 10},  {3, 4, 11},  {4, 0, 12},  {4, 5, 13},  {4, 6, 14},
    {5, 0, 15},   {5, 4, 16},   {5, 8, 17},  {6, 0, 18},  {6, 4, 19},  {6, 7, 20},  {7, 0, 21},
    {7, 4, 22},   {7, 8, 23},   {8, 0, 24},  {8, 4, 25},  {9, 0, 26},  {9, 12, 27}, {10, 0, 28},
    {10, 11, 29}, {11, 0, 30},  {11, 12, 31}, {12, 0, 32},
};
int TypedAction(int from, int to) {
  for (const Cell& c : kTable)
    if (c.from == from && c.to == to) return c.action;
  return 0;
}
bool Refusing(int action) { return action == 5 || action == 28 || action == 29; }

struct TapiTest : TelFixture<C324TapiConnection> {
  // Brings the connection into `s` by requests and events, delivers what was queued, clears the log.
  void Reach(ConnectionState s) {
    switch (s) {
      case CONN_IDLE: break;
      case CONN_VOICE_PLACING: conn->MakeCall("5550102", 1); break;
      case CONN_VOICE_OFFERED: Event(CFX_CB_AUDIO_INCOMING); break;
      case CONN_VOICE_ANSWERING: Reach(CONN_VOICE_OFFERED); conn->AnswerCall(TRUE, FALSE); break;
      case CONN_VOICE_CONNECTED: Reach(CONN_VOICE_PLACING); Event(CFX_CB_AUDIO_CONNECTED); break;
      case CONN_VIDEO_REQUESTING: Reach(CONN_VOICE_CONNECTED); conn->RequestVideo(); break;
      case CONN_VIDEO_OFFERED_IN_CALL: Reach(CONN_VOICE_CONNECTED); Event(CFX_CB_VIDEO_INCOMING); break;
      case CONN_VIDEO_ACCEPTING: Reach(CONN_VIDEO_OFFERED_IN_CALL); conn->AnswerVideo(TRUE); break;
      case CONN_VOICE_VIDEO_CONNECTED: Reach(CONN_VIDEO_REQUESTING); Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 5); break;
      case CONN_VIDEO_PLACING: conn->MakeCall("5550102", 2); break;
      case CONN_VIDEO_OFFERED: conn->Force(CONN_VIDEO_OFFERED); break;  // the table never enters it
      case CONN_VIDEO_ANSWERING: Reach(CONN_VOICE_OFFERED); conn->AnswerCall(TRUE, TRUE); break;
      case CONN_VIDEO_CONNECTED: Reach(CONN_VIDEO_PLACING); Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 5); break;
    }
    Settle(s);
  }
};

TEST_F(TapiTest, EveryCellOfTheTable) {
  for (int from = 0; from < kConnectionStateCount; ++from) {
    for (int to = 0; to < kConnectionStateCount; ++to) {
      SCOPED_TRACE(std::string(StateName(from)) + " -> " + StateName(to));
      Make();
      Reach(static_cast<ConnectionState>(from));
      Dialled("5550102");
      const int action = TypedAction(from, to);
      EXPECT_EQ(C324TapiConnection::ActionFor(static_cast<ConnectionState>(from), static_cast<ConnectionState>(to)),
                action);
      EXPECT_EQ(conn->CanChangeState(static_cast<ConnectionState>(to)) != 0, action != 0);
      const HRESULT r = conn->ChangeState(TRUE, static_cast<ConnectionState>(to));
      if (from == to) {
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(log.lines.empty());
      } else if (action == 0 || Refusing(action)) {
        EXPECT_EQ(r, E_FAIL);
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ(conn->GetState(), from);
      } else {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(conn->GetState(), to);
      }
    }
  }
}

TEST_F(TapiTest, EachActionAsATrace) {
  struct Row {
    int action;
    int from, to;
    BOOL byUser;
    Lines steps;
    Lines queued;
    int countdown;
    int target;
  };
  const std::string bob = "Bob (5550199),,";
  const Lines handles = {"set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn", "set CommHandle=0 conn"};
  const Lines videoUp = {"set RemoteEndpointLXQ=0 conn", "tc.GetRemoteVelorVersion()",
                         "set RemoteEndpointVersion=4 conn"};
  const Row rows[] = {
      {1, 0, 1, 1, Join({{"set CallState=2 conn"}, kHandset, {"owner.MakeCall(5550102,5550102,5550102,0)", "tc.SetCallType(2)", "set CallType=2 conn"}}), {}, 60, CONN_IDLE},
      {2, 0, 2, 0, {}, {"OnCallOffered(0," + bob + ",1)"}, 0, 0},
      {4, 0, 9, 1, Join({{"set CallState=7 conn", "owner.MakeCall(5550102,5550102,5550102,4)"}, kApply324, {"tc.InitiateCall()", "set CallType=2 conn"}}), {}, 60, CONN_IDLE},
      {6, 1, 0, 1, {"set CallState=6 conn", "tc.SetCallType(1)", "owner.Hangup()", "OnDisconnected(1,10)", "set CallState=1 conn"}, {}, 0, 0},
      {10, 3, 0, 0, {"set CallState=6 conn", "tc.SetCallType(1)", "owner.Hangup()", "OnDisconnected(1,20)", "set CallState=1 conn"}, {}, 0, 0},
      {7, 1, 4, 0, {"set RemoteEndpointVersion=3 conn", "set CallState=5 conn"}, {"OnConnected(1)"}, 0, 0},
      {11, 3, 4, 0, {"set RemoteEndpointVersion=3 conn", "set CallState=5 conn"}, {"OnConnected(1)"}, 0, 0},
      {8, 2, 0, 1, {"OnLineStatus(1)", "set CallState=1 conn"}, {"OnCallOffered(3," + bob + ",1)"}, 0, 0},
      {9, 2, 3, 1, Join({{"set CallState=4 conn"}, kHandset, {"owner.OffHook(0)", "tc.SetCallType(2)", "set CallType=2 conn"}}), {}, 60, CONN_IDLE},
      {12, 4, 0, 0, {"set CallState=6 conn", "tc.SetCallType(1)", "owner.Hangup()", "OnDisconnected(1,20)", "set CallState=1 conn"}, {}, 0, 0},
      {13, 4, 5, 1, Join({{"set CallState=7 conn"}, kApply324, {"tc.InitiateCall()", "set CallType=2 conn"}}), {}, 60, CONN_VOICE_CONNECTED},
      {14, 4, 6, 0, {}, {"OnLineStatus(3)"}, 30, CONN_VOICE_CONNECTED},
      {15, 5, 0, 1, {"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "tc.HangupCall()", "tc.SetCallType(1)", "owner.Hangup()", "OnDisconnected(1,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {21, 7, 0, 0, {"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "tc.HangupCall()", "tc.SetCallType(1)", "owner.Hangup()", "OnDisconnected(1,20)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {16, 5, 4, 0, Join({{"set CallState=11 conn", "tc.HangupCall()", "OnLineStatus(6)", "tc.SetCallType(2)", "set VideoEnding=0 conn", "set CallState=5 conn"}, kHandset}), {"OnLineStatus(7)"}, 0, 0},
      {22, 7, 4, 1, Join({{"set CallState=11 conn", "tc.HangupCall()", "OnLineStatus(6)", "tc.SetCallType(2)", "set VideoEnding=0 conn", "set CallState=5 conn"}, kHandset}), {"OnLineStatus(7)"}, 0, 0},
      {17, 5, 8, 0, Join({videoUp, {"set CallType=2 conn", "set CallState=10 conn"}, kApply324, {"OnLineStatus(5)"}}), {}, 0, 0},
      {23, 7, 8, 0, Join({videoUp, {"set CallType=2 conn", "set CallState=10 conn"}, kApply324, {"OnLineStatus(5)"}}), {}, 0, 0},
      {18, 6, 0, 0, {"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "tc.HangupCall()", "tc.SetCallType(1)", "owner.Hangup()", "set VideoEnding=0 conn", "set CallState=1 conn"}, {"OnCallOffered(3," + bob + ",1)"}, 0, 0},
      {19, 6, 4, 1, Join({{"owner.SetBearerMode(64)", "owner.SetBearerMode(1)", "OnLineStatus(4)", "set CallState=5 conn"}, kHandset}), {}, 0, 0},
      {20, 6, 7, 1, Join({{"set CallState=9 conn"}, kApply324, {"tc.AnswerCall(1)"}}), {}, 60, CONN_VOICE_CONNECTED},
      {24, 8, 0, 1, Join({{"set CallState=11 conn", "set RemoteEndpointVersion=0 conn"}, handles, {"tc.HangupCall()", "tc.SetCallType(1)", "owner.Hangup()", "OnLineStatus(6)", "OnDisconnected(1,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}}), {}, 0, 0},
      {25, 8, 4, 1, Join({{"set CallState=11 conn"}, handles, {"tc.HangupCall()", "OnLineStatus(6)", "tc.SetCallType(2)", "set VideoEnding=0 conn", "set CallState=5 conn"}, kHandset}), {"OnLineStatus(7)"}, 0, 0},
      {26, 9, 0, 0, {"set CallState=11 conn", "set RemoteEndpointVersion=0 conn", "tc.HangupCall()", "owner.Hangup()", "OnDisconnected(2,20)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {30, 11, 0, 1, {"set CallState=11 conn", "set RemoteEndpointVersion=0 conn", "tc.HangupCall()", "owner.Hangup()", "OnDisconnected(2,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {27, 9, 12, 0, Join({videoUp, {"set CallState=10 conn"}, kApply324}), {"OnConnected(2)"}, 0, 0},
      {31, 11, 12, 0, Join({videoUp, {"set CallState=10 conn"}, kApply324}), {"OnConnected(2)"}, 0, 0},
      {32, 12, 0, 1, Join({{"set CallState=11 conn", "set RemoteEndpointVersion=0 conn"}, handles, {"tc.HangupCall()", "owner.Hangup()", "OnLineStatus(6)", "OnDisconnected(2,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}}), {}, 0, 0},
      {33, 2, 11, 1, Join({{"set CallState=9 conn"}, kApply324, {"tc.AnswerCall(1)", "set CallType=2 conn"}}), {}, 60, CONN_IDLE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("action " + std::to_string(row.action));
    Make();
    Reach(static_cast<ConnectionState>(row.from));
    Dialled("5550102");
    ASSERT_EQ(TypedAction(row.from, row.to), row.action);
    EXPECT_EQ(conn->ChangeState(row.byUser, static_cast<ConnectionState>(row.to)), 0);
    EXPECT_EQ(log.lines, row.steps);
    EXPECT_EQ(wnd().IsCountdownRunning() != 0, row.countdown != 0);
    if (row.countdown) {
      EXPECT_EQ(wnd().CountdownTicks(), row.countdown * 4);
      EXPECT_EQ(wnd().CountdownTarget(), row.target);
    }
    log.Clear();
    Ticks(1);
    EXPECT_EQ(log.lines, row.queued);
  }
}

TEST_F(TapiTest, RefusalsRestoreAndChangeNothing) {
  // A vetoed guarded write: nothing reaches the line.
  recorder->vetoCallState = 2;
  EXPECT_EQ(conn->MakeCall("5550102", 1), E_FAIL);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  EXPECT_TRUE(log.With("owner.").empty());
  recorder->vetoCallState = -1;
  // The line refuses to go off hook (an attach with an empty number): "CallState" back, no countdown.
  Make();
  owner().results["OffHook"] = 5;
  EXPECT_EQ(conn->MakeCall("", 1), E_FAIL);
  EXPECT_EQ(log.With("set CallState"), (Lines{"set CallState=2 conn", "set CallState=1 conn"}));
  EXPECT_FALSE(wnd().IsCountdownRunning());
  EXPECT_TRUE(log.With("tc.SetCallType").empty());
  // A video call with an empty number is refused before the line dials.
  Make();
  EXPECT_EQ(conn->MakeCall("", 2), E_FAIL);
  EXPECT_TRUE(log.With("owner.MakeCall").empty());
  EXPECT_EQ(log.With("set CallState"), (Lines{"set CallState=7 conn", "set CallState=1 conn"}));
  // The video call control refuses after the line dialled: the line call is hung up, then restored.
  Make();
  tc().results["InitiateCall"] = 3;
  EXPECT_EQ(conn->MakeCall("5550102", 2), E_FAIL);
  const Lines tail(log.lines.end() - 3, log.lines.end());
  EXPECT_EQ(tail, (Lines{"tc.InitiateCall()", "owner.Hangup()", "set CallState=1 conn"}));
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  // An answer the call control refuses falls back to idle.
  Make();
  Reach(CONN_VOICE_OFFERED);
  tc().results["AnswerCall"] = 3;
  EXPECT_EQ(conn->AnswerCall(TRUE, TRUE), E_FAIL);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  // The refuse-incoming flag: while the owner line has the call, the line is reported in use.
  Make();
  conn->SetRejectIncoming(TRUE);
  Event(CFX_CB_AUDIO_INCOMING);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  EXPECT_EQ(log.lines, Lines{"OnLineStatus(1)"});
  // Without Connect (no call control, no lines) and with no owner line, everything is refused.
  Make(false);
  EXPECT_EQ(conn->MakeCall("5550102", 1), E_FAIL);
  EXPECT_EQ(conn->SendDigit('1'), E_FAIL);
  EXPECT_EQ(conn->EnableT120(TRUE), -1);
  EXPECT_EQ(conn->IsLineFree(), 0);
  tel.lineResults["owner.OpenModem"] = 1;
  Make(false);
  EXPECT_EQ(conn->Connect("Modem A", FALSE), E_FAIL);
  EXPECT_EQ(conn->MakeCall("5550102", 1), E_FAIL);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
}

TEST_F(TapiTest, ConnectOpensTheOwnerAndMonitorLines) {
  struct Row {
    const char* name;
    BOOL high;
    DWORD activeCalls;
    std::string failing;  // a scripted failure
    HRESULT result;
    Lines expected;
  };
  const Lines create = {"probe.SelectDeviceId()", "tc.SetWindow(wnd)", "tc.Create(wnd,1,7,Ombrel\\3.3.0.X,Velor)"};
  const Row rows[] = {
      {"Modem A", FALSE, 0, "", 0, Join({create, {"tc.SetModemType(0)", "owner.OpenModem(wnd,4,46)", "monitor.OpenModem(wnd,2,32766)", "monitor.GetAddressStatus()", "OnLineStatus(2)"}})},
      {"Modem A", TRUE, 1, "", 0, {"probe.SelectDeviceId()", "tc.SetWindow(wnd)", "tc.Create(wnd,5,7,Ombrel\\3.3.0.X,Velor)", "tc.SetModemType(0)", "owner.OpenModem(wnd,4,46)", "monitor.OpenModem(wnd,2,32766)", "monitor.GetAddressStatus()", "OnLineStatus(1)"}},
      // The device is not found: the call control gets -1.
      {"Modem A", FALSE, 0, "SelectDeviceId", 0, {"probe.SelectDeviceId()", "tc.SetWindow(wnd)", "tc.Create(wnd,1,-1,Ombrel\\3.3.0.X,Velor)", "tc.SetModemType(0)", "owner.OpenModem(wnd,4,46)", "monitor.OpenModem(wnd,2,32766)", "monitor.GetAddressStatus()", "OnLineStatus(2)"}},
      {"Modem A", FALSE, 0, "Create", E_FAIL, create},
      {"Modem A", FALSE, 0, "owner.OpenModem", E_FAIL, Join({create, {"tc.SetModemType(0)", "owner.OpenModem(wnd,4,46)"}})},
      // A monitor line that cannot open leaves the owner line open.
      {"Modem A", FALSE, 0, "monitor.OpenModem", E_FAIL, Join({create, {"tc.SetModemType(0)", "owner.OpenModem(wnd,4,46)", "monitor.OpenModem(wnd,2,32766)"}})},
      {"", FALSE, 0, "", E_FAIL, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.failing);
    tel.results.clear();
    tel.lineResults.clear();
    if (row.failing == "Create") tel.results["Create"] = 4;
    else if (!row.failing.empty()) tel.lineResults[row.failing] = 1;
    tel.lineActiveCalls = row.activeCalls;
    if (row.name[0] == 0) tel.lineDevices.clear();  // nothing to find
    Make(false);
    log.Clear();
    EXPECT_EQ(conn->Connect(row.name, row.high), row.result);
    EXPECT_EQ(log.lines, row.expected);
    if (row.failing == "Create") EXPECT_EQ(conn->GetCallControl(), nullptr);
    if (row.failing == "monitor.OpenModem") {
      ASSERT_NE(conn->GetOwnerLine(), nullptr);
      EXPECT_EQ(conn->GetMonitorLine(), nullptr);
    }
    tel.lineDevices = {GoodLineDevice("Modem A")};
  }
  tel.lineResults.clear();
  tel.results.clear();
  tel.lineActiveCalls = 0;
  // An empty name goes through the search: the first suitable device is taken.
  TelephonyLineDevice noFax = GoodLineDevice("Fax-less");
  noFax.mediaModes &= ~LINEMEDIAMODE_G3FAX;
  tel.lineDevices = {noFax, GoodLineDevice("Modem B")};
  tel.phoneDevices = {GoodPhoneDevice("Fax-less"), GoodPhoneDevice("Modem B")};
  Make(false);
  EXPECT_EQ(conn->Connect("", FALSE), 0);
  EXPECT_EQ(tel.Line("owner")->name, "Modem B");
  EXPECT_STREQ(conn->GetLineName(), "Modem B");
}

}  // namespace
