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
#include "kernel/clock.h"
#include "user/clipboard.h"
#include "user/user.h"

namespace {

using namespace conntest;

// One allowed transition: the state left, the state entered and the number of the action that runs
// between them. A pair that has no entry is not a transition at all.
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
// Looks a pair up by linear search and answers 0 when the table has no such cell, so 0 can't serve
// as an action number. For example (2, 11) gives 33 and (0, 3) gives 0.
int TypedAction(int from, int to) {
  for (const Cell& c : kTable)
    if (c.from == from && c.to == to) return c.action;
  return 0;
}
// These three are the cells that touch state 10: into it from 0, and out of it to 0 and to 11.
// They have no row in the trace test below for the same reason.
bool Refusing(int action) { return action == 5 || action == 28 || action == 29; }

// Fixture for the table and trace tests. Reach goes to a state along the route the table allows,
// so a change to one transition can break the set-up of every state behind it.
struct TapiTest : TelFixture<C324TapiConnection> {
  // Brings the connection into `s` by requests and events, delivers what was queued, clears the log.
  void Reach(ConnectionState s) {
    // States further along recurse through the ones before them, and each nested call settles its
    // own state before the next request goes out. CONN_VOICE_VIDEO_CONNECTED, for instance, passes
    // through 1, 4 and 5 before 8. Nothing here leads back to idle, so the connection has to be
    // idle when the outermost call begins.
    switch (s) {
      case CONN_IDLE: break;
      // The second argument of MakeCall picks the kind of call: 1 leads to voice placing, while 2,
      // used further down, leads to video placing.
      case CONN_VOICE_PLACING: conn->MakeCall("5550102", 1); break;
      case CONN_VOICE_OFFERED: Event(CFX_CB_AUDIO_INCOMING); break;
      // The first argument accepts the offer and the second asks for video. The same offered state
      // therefore leads to CONN_VOICE_ANSWERING with FALSE here and to CONN_VIDEO_ANSWERING with
      // TRUE below.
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
  // The checker gets the route to a state, the lookup that answers 0 for a pair outside the table,
  // and the predicate for cells that are listed but refuse to run.
  CheckEveryCell([this](ConnectionState s) { Reach(s); }, TypedAction, Refusing);
}

TEST_F(TapiTest, EachActionAsATrace) {
  // The caller's text followed by two empty fields. Put into a row it gives, for a new offer,
  // "OnCallOffered(0,Bob (5550199),,,1)".
  const std::string bob = "Bob (5550199),,";
  // These writes belong to leaving a connected video state, 8 or 12. Teardown from a state where
  // video was still being set up, such as 5 or 9, doesn't have them.
  const Lines handles = {"set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn", "set CommHandle=0 conn"};
  // The opening lines shared by the four actions that end with video connected: 17, 23, 27 and 31.
  const Lines videoUp = {"set RemoteEndpointLXQ=0 conn", "tc.GetRemoteVelorVersion()",
                         "set RemoteEndpointVersion=4 conn"};
  // A row holds the action, the two states, a flag, the lines logged at once, the lines delivered
  // later, and the countdown with the state it falls back to. Where OnDisconnected appears, flag 1
  // goes with reason 10 and flag 0 with reason 20. "CallState" has its own numbering: state 4 is
  // written as 5, and states 5 and 9 are both written as 7. Teardown writes 6 first for a plain
  // voice call and 11 once video is involved. Rows that end idle or connected have no countdown.
  const std::vector<TraceRow> rows = {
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
  // Except for 5, 28 and 29, each action of the table has a row above, so a new cell in kTable
  // needs a row here too if its action is to be traced.
  CheckTraces(rows, [this](ConnectionState s) { Reach(s); }, TypedAction);
}

TEST_F(TapiTest, RunTimeClassAndLineWindow) { CheckClassAndLineWindow("C324TapiConnection", "C324TapiConnectionWnd"); }

TEST_F(TapiTest, RefusalsRestoreAndChangeNothing) {
  // A vetoed guarded write: nothing reaches the line.
  recorder->vetoCallState = 2;
  // The vetoed value 2 is the first thing a voice call writes, ahead of the handset settings and
  // the dialling. A veto there must therefore leave the owner line without a single call.
  EXPECT_EQ(conn->MakeCall("5550102", 1), E_FAIL);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  EXPECT_TRUE(log.With("owner.").empty());
  recorder->vetoCallState = -1;
  // The line refuses to go off hook (an attach with an empty number): "CallState" back, no countdown.
  Make();
  // owner() is the line that connecting has opened, so its later failures are scripted after Make.
  // A failure of the opening itself has to be set in tel.lineResults before Connect, as is done
  // further down.
  owner().results["OffHook"] = 5;
  EXPECT_EQ(conn->MakeCall("", 1), E_FAIL);
  EXPECT_EQ(log.With("set CallState"), (Lines{"set CallState=2 conn", "set CallState=1 conn"}));
  EXPECT_FALSE(wnd().IsCountdownRunning());
  // In the trace of action 1 the call type is set after the line step, so its absence shows that
  // the action stopped at the refusal.
  EXPECT_TRUE(log.With("tc.SetCallType").empty());
  // A video call with an empty number is refused before the line dials.
  Make();
  EXPECT_EQ(conn->MakeCall("", 2), E_FAIL);
  EXPECT_TRUE(log.With("owner.MakeCall").empty());
  // The state is written before the number is checked: 7 for video placing, then 1 to put idle
  // back. Listeners to the property see both writes.
  EXPECT_EQ(log.With("set CallState"), (Lines{"set CallState=7 conn", "set CallState=1 conn"}));
  // The video call control refuses after the line dialled: the line call is hung up, then restored.
  Make();
  tc().results["InitiateCall"] = 3;
  EXPECT_EQ(conn->MakeCall("5550102", 2), E_FAIL);
  // Only the last three lines matter here, since the dialling and the settings before them are
  // covered by the trace of action 4. The subtraction needs at least three logged lines.
  const Lines tail(log.lines.end() - 3, log.lines.end());
  EXPECT_EQ(tail, (Lines{"tc.InitiateCall()", "owner.Hangup()", "set CallState=1 conn"}));
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  // An answer the call control refuses falls back to idle.
  Make();
  Reach(CONN_VOICE_OFFERED);
  tc().results["AnswerCall"] = 3;
  // This is action 33, whose first write has already left "CallState" at 9 when the call control
  // is asked. The refusal has to undo that step instead of leaving the connection answering.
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
  // The failure values differ by method: the calls above give E_FAIL, this one gives -1, and
  // IsLineFree answers 0, which reads as "not free".
  EXPECT_EQ(conn->EnableT120(TRUE), -1);
  EXPECT_EQ(conn->IsLineFree(), 0);
  tel.lineResults["owner.OpenModem"] = 1;
  Make(false);
  EXPECT_EQ(conn->Connect("Modem A", FALSE), E_FAIL);
  // Connect creates the call control before it opens the owner line, so at this point only the
  // line is lacking. That is a different case from the one above, where neither exists.
  EXPECT_EQ(conn->MakeCall("5550102", 1), E_FAIL);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
}

// The expected lists fix the order of connecting: probe for the device, create the call control,
// open the owner line, open the monitor line, then report the line's status. A failing step ends
// the list at that step, except for the probe, whose failure is tolerated.
TEST_F(TapiTest, ConnectOpensTheOwnerAndMonitorLines) {
  struct Row {
    const char* name;
    // Changes the second argument of the call control's Create from 1 to 5; the rest of the
    // sequence stays as it is.
    BOOL high;
    // Calls already on the line when it is opened. With 0 the final report is OnLineStatus(2),
    // with 1 it is OnLineStatus(1).
    DWORD activeCalls;
    std::string failing;  // a scripted failure
    HRESULT result;
    Lines expected;
  };
  // The prefix for a device that was found, with id 7, and with the high flag off. Rows that
  // differ in either spell their lines out.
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
    // "Create" is a call of the call control and is scripted in tel.results. Other names belong to
    // a line and go to tel.lineResults, with the "owner." or "monitor." prefix choosing which one
    // fails.
    if (row.failing == "Create") tel.results["Create"] = 4;
    else if (!row.failing.empty()) tel.lineResults[row.failing] = 1;
    tel.lineActiveCalls = row.activeCalls;
    if (row.name[0] == 0) tel.lineDevices.clear();  // nothing to find
    Make(false);
    log.Clear();
    EXPECT_EQ(conn->Connect(row.name, row.high), row.result);
    EXPECT_EQ(log.lines, row.expected);
    // After a failed creation no half-made call control may stay behind, because callers tell from
    // this pointer whether there is one.
    if (row.failing == "Create") {
      EXPECT_EQ(conn->GetCallControl(), nullptr);
    }
    if (row.failing == "monitor.OpenModem") {
      ASSERT_NE(conn->GetOwnerLine(), nullptr);
      EXPECT_EQ(conn->GetMonitorLine(), nullptr);
    }
    // The row with the empty name has emptied the list, so the device is put back for whatever
    // connects next.
    tel.lineDevices = {GoodLineDevice("Modem A")};
  }
  tel.lineResults.clear();
  tel.results.clear();
  tel.lineActiveCalls = 0;
  // The shared part on its own: 0, -1 when the call control cannot be made, E_FAIL for an empty name.
  Make(false);
  // The qualified name runs the base class's Connect, which makes the call control but is not the
  // one that opens the lines. Its result for a failed creation is -1, where the derived Connect
  // turns the same failure into E_FAIL.
  EXPECT_EQ(conn->C324Connection::Connect("Modem A", FALSE), 0);
  EXPECT_NE(conn->GetCallControl(), nullptr);
  tel.results["Create"] = 4;
  Make(false);
  EXPECT_EQ(conn->C324Connection::Connect("Modem A", TRUE), -1);
  EXPECT_EQ(conn->GetCallControl(), nullptr);
  tel.results.clear();
  Make(false);
  log.Clear();
  EXPECT_EQ(conn->C324Connection::Connect("", FALSE), E_FAIL);
  EXPECT_TRUE(log.lines.empty());
  // An empty name goes through the search: the first suitable device is taken.
  TelephonyLineDevice noFax = GoodLineDevice("Fax-less");
  // This device has a matching phone device as well, so the missing fax mode is the only thing
  // that rules it out.
  noFax.mediaModes &= ~LINEMEDIAMODE_G3FAX;
  tel.lineDevices = {noFax, GoodLineDevice("Modem B")};
  tel.phoneDevices = {GoodPhoneDevice("Fax-less"), GoodPhoneDevice("Modem B")};
  Make(false);
  EXPECT_EQ(conn->Connect("", FALSE), 0);
  // Both the opened line and the stored name must be the device that the search found, not the
  // empty name that was passed in.
  EXPECT_EQ(tel.Line("owner")->name, "Modem B");
  EXPECT_STREQ(conn->GetLineName(), "Modem B");
}

}  // namespace

namespace {

using namespace conntest;

// Fixture for the remaining operations. Voice leaves the connection in a connected voice call with
// an empty log, so a test can compare the whole log with what it does next.
struct TapiOps : TelFixture<C324TapiConnection> {
  void Voice() {
    conn->MakeCall("5550102", 1);
    Event(CFX_CB_AUDIO_CONNECTED);
    Settle(CONN_VOICE_CONNECTED);
  }
};

TEST_F(TapiOps, LineSuitabilityInTheOrderOfItsTests) {
  struct Row {
    const char* what;
    // Bits to take away from an otherwise suitable device; 0 takes nothing away.
    DWORD dropBearer, dropMedia, dropHook;
    bool noLine, noPhone;
    // The result of the first test that fails, or 0. The numbers do not follow the order of
    // testing: a device without fax and without a phone gives 8, not 2, and one without either
    // voice media mode gives 7, not 6. Reordering the tests by number would change these answers.
    int code;
  };
  const Row rows[] = {
      {"suitable", 0, 0, 0, false, false, 0},
      {"no line device", 0, 0, 0, true, false, 1},
      {"no phone device", 0, 0, 0, false, true, 2},
      {"no voice bearer", LINEBEARERMODE_VOICE, 0, 0, false, false, 3},
      {"no passthrough", LINEBEARERMODE_PASSTHROUGH, 0, 0, false, false, 4},
      {"no unknown media", 0, LINEMEDIAMODE_UNKNOWN, 0, false, false, 5},
      {"no automated voice", 0, LINEMEDIAMODE_AUTOMATEDVOICE, 0, false, false, 6},
      {"no interactive voice", 0, LINEMEDIAMODE_INTERACTIVEVOICE, 0, false, false, 7},
      {"no fax", 0, LINEMEDIAMODE_G3FAX, 0, false, false, 8},
      {"no speakerphone", 0, 0, PHONEHOOKSWITCHDEV_SPEAKER, false, false, 9},
      // Several missing: the first test in order decides.
      {"no fax and no speaker", 0, LINEMEDIAMODE_G3FAX, PHONEHOOKSWITCHDEV_SPEAKER, false, false, 8},
      {"no fax and no phone", 0, LINEMEDIAMODE_G3FAX, 0, false, true, 8},
      {"neither voice nor passthrough", LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH, LINEMEDIAMODE_UNKNOWN, 0,
       false, false, 3},
      {"interactive and automated voice missing", 0, LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE,
       0, false, false, 7},
      {"no speaker and no phone", 0, 0, PHONEHOOKSWITCHDEV_SPEAKER, false, true, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TelephonyLineDevice line = GoodLineDevice(row.noLine ? "Other modem" : "Modem A");
    line.bearerModes &= ~row.dropBearer;
    line.mediaModes &= ~row.dropMedia;
    TelephonyPhoneDevice phone = GoodPhoneDevice(row.noPhone ? "Other phone" : "Modem A");
    phone.hookSwitchDevs &= ~row.dropHook;
    // A fully suitable device stands first in both lists. A check that took the first entry
    // instead of matching the name would answer 0 for the failing rows.
    tel.lineDevices = {GoodLineDevice("Before"), line};
    tel.phoneDevices = {GoodPhoneDevice("Before"), phone};
    EXPECT_EQ(conn->IsLineSuitable("Modem A"), row.code);
  }
}

TEST_F(TapiOps, TheLineSearchTakesTheFirstSuitableDevice) {
  TelephonyLineDevice noVoice = GoodLineDevice("Data only");
  noVoice.bearerModes = LINEBEARERMODE_PASSTHROUGH;
  tel.lineDevices = {noVoice, GoodLineDevice("No phone"), GoodLineDevice("Modem B"), GoodLineDevice("Modem C")};
  // The phones are listed the other way round from the lines. Modem B still wins, so the order of
  // the line devices decides: "Data only" lacks the voice bearer, "No phone" has no phone device,
  // and Modem B is next.
  tel.phoneDevices = {GoodPhoneDevice("Modem C"), GoodPhoneDevice("Modem B")};
  // Starts with a text so that the failing searches below prove the name is emptied, not merely
  // left alone.
  CString name = "stale";
  EXPECT_EQ(conn->FindSuitableLine(&name), 1);
  EXPECT_STREQ(name, "Modem B");
  tel.lineDevices = {noVoice};
  EXPECT_EQ(conn->FindSuitableLine(&name), 0);
  EXPECT_STREQ(name, "");
  // Without a TAPI application (its initialisation failed) no line is found and Connect fails cleanly.
  tel.noTelephony = true;
  name = "stale";
  EXPECT_EQ(conn->FindSuitableLine(&name), 0);
  EXPECT_STREQ(name, "");
  // With no telephony at all the answer is the same code as for a line device that isn't there.
  EXPECT_EQ(conn->IsLineSuitable("Modem A"), 1);
  Make(false);
  EXPECT_EQ(conn->Connect("", FALSE), E_FAIL);
  EXPECT_EQ(conn->GetCallControl(), nullptr);
}

TEST_F(TapiOps, LineFreeRemoteInfoAndDigits) {
  EXPECT_EQ(conn->IsLineFree(), 1);
  owner().activeCalls = 1;
  EXPECT_EQ(conn->IsLineFree(), 0);
  owner().activeCalls = 0;
  // A status that can't be read counts as a busy line, even though no call is active.
  owner().results["GetAddressStatus"] = LINEERR_OPERATIONFAILED;
  EXPECT_EQ(conn->IsLineFree(), 0);
  // "name (number)", the number alone without a name, nothing without a current call.
  conn->UpdateRemoteInfo();
  EXPECT_STREQ(conn->GetRemoteName(), "Bob (5550199)");
  owner().callerName = "";
  conn->UpdateRemoteInfo();
  EXPECT_STREQ(conn->GetRemoteName(), "5550199");
  // The number is changed as well, so the unchanged "5550199" below shows that without a current
  // call the line's caller data is not taken over.
  owner().currentCall = FALSE;
  owner().callerNumber = "0";
  conn->UpdateRemoteInfo();
  EXPECT_STREQ(conn->GetRemoteName(), "5550199");
  EXPECT_STREQ(conn->GetRemoteAddress(), "");
  // Texts longer than the caller block's fields are cut to them.
  owner().currentCall = TRUE;
  owner().callerName = std::string(300, 'n');
  owner().callerNumber = std::string(300, '5');
  conn->UpdateRemoteInfo();
  // Name and number are each cut from 300 to 127 characters before they are joined, so the result
  // has 127 + 2 + 127 + 1 = 257 characters.
  EXPECT_EQ(std::string(conn->GetRemoteName()), std::string(127, 'n') + " (" + std::string(127, '5') + ")");
  // Touch tones only in a connected voice call.
  log.Clear();
  EXPECT_EQ(conn->SendDigit('5'), E_FAIL);
  Voice();
  EXPECT_EQ(conn->SendDigit('5'), 0);
  EXPECT_EQ(log.lines, Lines{"owner.GenerateDigit(5)"});
  // The handle 0x51 is 81 in decimal, which is how it appears in the expected line below.
  Store().SetInt(nullptr, connprop::kLocalWindowHandle, 0x51);
  log.Clear();
  EXPECT_EQ(conn->EnableT120(TRUE), 0);
  EXPECT_EQ(log.lines, Lines{"tc.EnableT120(1,81)"});
}

TEST_F(TapiOps, HandsetSettingsWhileAVoiceCallRunsOnTheTelephone) {
  struct Row {
    // The raw "CallState" value, not a ConnectionState: 2, 4 and 5 are what the voice actions
    // write for placing, answering and connected.
    int callState;
    int mute;
    Lines expected;
  };
  // Levels go out multiplied by 256: the volume of 128 becomes 32768 and a microphone gain of 200
  // becomes 51200. The mute value changes only the audio route: 1 gives route 2, 3 gives route 0,
  // and 0, 2 and 7 give route 3.
  const Row rows[] = {
      {2, 0, {"owner.SetGainVolume(2,32768)", "owner.SetGainVolume(1,51200)", "owner.SetAudioRoute(3)"}},
      {4, 2, {"owner.SetGainVolume(2,32768)", "owner.SetGainVolume(1,51200)", "owner.SetAudioRoute(3)"}},
      {5, 0, {"owner.SetGainVolume(2,32768)", "owner.SetGainVolume(1,51200)", "owner.SetAudioRoute(3)"}},
      {5, 1, {"owner.SetGainVolume(2,32768)", "owner.SetGainVolume(1,51200)", "owner.SetAudioRoute(2)"}},
      {5, 3, {"owner.SetGainVolume(2,32768)", "owner.SetGainVolume(1,51200)", "owner.SetAudioRoute(0)"}},
      {5, 7, {"owner.SetGainVolume(2,32768)", "owner.SetGainVolume(1,51200)", "owner.SetAudioRoute(3)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.callState) + "/" + std::to_string(row.mute));
    Make();
    conn->SetVolume(128);
    conn->SetMicMute(row.mute);
    // The property is written directly and no call is made, which shows that the choice between
    // telephone and call control rests on this value.
    Store().SetInt(nullptr, connprop::kCallState, row.callState);
    log.Clear();
    EXPECT_EQ(conn->ApplySettings(TRUE), 0);
    EXPECT_EQ(log.lines, row.expected);
    // Unforced, only what changed goes out; the gain comes from "TapiMicGain", clamped.
    log.Clear();
    Store().SetInt(nullptr, connprop::kTapiMicGain, 400);
    conn->ApplySettings(FALSE);
    // The gain of 400 is limited to 255 before scaling, and 255 * 256 is 65280. The volume and the
    // route have not changed, so neither is sent again.
    EXPECT_EQ(log.With("owner."), Lines{"owner.SetGainVolume(1,65280)"});
    // Goes back to the gain behind the 51200 that the next row expects.
    Store().SetInt(nullptr, connprop::kTapiMicGain, 200);
  }
  // In any other call state the call control and the mixer take them.
  Make();
  // 10 is the value written once video is connected, so the owner line gets nothing here.
  Store().SetInt(nullptr, connprop::kCallState, 10);
  log.Clear();
  conn->ApplySettings(TRUE);
  EXPECT_EQ(log.lines, kApply324);
  // Lip synchronisation is pushed once a change, with the local video's token.
  Store().SetInt(nullptr, connprop::kLocalWindowHandle, 0x44);
  log.Clear();
  conn->SetLipSync(1);
  EXPECT_EQ(log.lines, Lines{"tc.EnableLipSync(1,68)"});
}

TEST_F(TapiOps, LineMessages) {
  struct Row {
    const char* what;
    const char* source;  // "owner", "monitor" or "other"
    UINT message;
    // The ring count for a ring message, or the reported line call state for a call state message.
    WPARAM wParam;
    ConnectionState state;
    // What the owner line itself says its call state is, whichever line the message comes from.
    int lineState;
    BOOL currentCall;
    Lines expected;  // what the connection does at once, and the state it ends in
    ConnectionState after;
  };
  // BUSY and CONNECTED count only if the owner's own state agrees, 4 and 6 in these rows; with 5
  // they are taken for another call's and dropped. IDLE counts only without a current call, and
  // its effect depends on the state: placing and answering become a connected voice call, an offer
  // is withdrawn, and at rest only the line status is reported. The first ring logs nothing at
  // once because the offer is delivered later.
  const Row rows[] = {
      {"first ring", "owner", kModemMsgRing, 1, CONN_IDLE, 0, TRUE, {}, CONN_VOICE_OFFERED},
      {"second ring", "owner", kModemMsgRing, 2, CONN_IDLE, 0, TRUE, {}, CONN_IDLE},
      {"monitor idle", "monitor", kModemMsgCallState, LINECALLSTATE_IDLE, CONN_IDLE, 0, FALSE, {"OnLineStatus(2)"}, CONN_IDLE},
      {"monitor in use", "monitor", kModemMsgCallState, LINECALLSTATE_CONNECTED, CONN_IDLE, 0, FALSE, {"OnLineStatus(1)"}, CONN_IDLE},
      {"monitor sees our own call", "monitor", kModemMsgCallState, LINECALLSTATE_CONNECTED, CONN_IDLE, 6, TRUE, {"OnLineStatus(2)"}, CONN_IDLE},
      {"owner idle while placing", "owner", kModemMsgCallState, LINECALLSTATE_IDLE, CONN_VOICE_PLACING, 0, FALSE, {"set RemoteEndpointVersion=3 conn", "set CallState=5 conn"}, CONN_VOICE_CONNECTED},
      {"another call's idle while placing", "owner", kModemMsgCallState, LINECALLSTATE_IDLE, CONN_VOICE_PLACING, 5, TRUE, {}, CONN_VOICE_PLACING},
      {"owner idle while offered", "owner", kModemMsgCallState, LINECALLSTATE_IDLE, CONN_VOICE_OFFERED, 0, FALSE, {"set CallState=1 conn"}, CONN_IDLE},
      {"owner idle at rest", "owner", kModemMsgCallState, LINECALLSTATE_IDLE, CONN_IDLE, 0, FALSE, {"OnLineStatus(2)"}, CONN_IDLE},
      {"owner busy while placing", "owner", kModemMsgCallState, LINECALLSTATE_BUSY, CONN_VOICE_PLACING, 4, TRUE, {"set CallState=6 conn", "tc.SetCallType(1)", "owner.Hangup()", "OnDisconnected(1,21)", "set CallState=1 conn"}, CONN_IDLE},
      {"another call's busy", "owner", kModemMsgCallState, LINECALLSTATE_BUSY, CONN_VOICE_PLACING, 5, TRUE, {}, CONN_VOICE_PLACING},
      {"owner connected while answering", "owner", kModemMsgCallState, LINECALLSTATE_CONNECTED, CONN_VOICE_ANSWERING, 6, TRUE, {"set RemoteEndpointVersion=3 conn", "set CallState=5 conn"}, CONN_VOICE_CONNECTED},
      {"owner idle while answering", "owner", kModemMsgCallState, LINECALLSTATE_IDLE, CONN_VOICE_ANSWERING, 0, FALSE, {"set RemoteEndpointVersion=3 conn", "set CallState=5 conn"}, CONN_VOICE_CONNECTED},
      {"owner connected while placing", "owner", kModemMsgCallState, LINECALLSTATE_CONNECTED, CONN_VOICE_PLACING, 6, TRUE, {"set RemoteEndpointVersion=3 conn", "set CallState=5 conn"}, CONN_VOICE_CONNECTED},
      {"owner busy while answering", "owner", kModemMsgCallState, LINECALLSTATE_BUSY, CONN_VOICE_ANSWERING, 4, TRUE, {}, CONN_VOICE_ANSWERING},
      {"owner idle in a voice call", "owner", kModemMsgCallState, LINECALLSTATE_IDLE, CONN_VOICE_CONNECTED, 0, FALSE, {}, CONN_VOICE_CONNECTED},
      {"another call's connected", "owner", kModemMsgCallState, LINECALLSTATE_CONNECTED, CONN_VOICE_ANSWERING, 5, TRUE, {}, CONN_VOICE_ANSWERING},
      {"connected while connected", "owner", kModemMsgCallState, LINECALLSTATE_CONNECTED, CONN_VOICE_CONNECTED, 6, TRUE, {}, CONN_VOICE_CONNECTED},
      {"a line of no one", "other", kModemMsgCallState, LINECALLSTATE_IDLE, CONN_IDLE, 0, FALSE, {}, CONN_IDLE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Make();
    switch (row.state) {
      case CONN_VOICE_PLACING: conn->MakeCall("5550102", 1); break;
      case CONN_VOICE_OFFERED: Event(CFX_CB_AUDIO_INCOMING); break;
      case CONN_VOICE_ANSWERING: Event(CFX_CB_AUDIO_INCOMING); conn->AnswerCall(TRUE, FALSE); break;
      case CONN_VOICE_CONNECTED: conn->MakeCall("5550102", 1); Event(CFX_CB_AUDIO_CONNECTED); break;
      default: break;
    }
    // Delivers and clears what the set-up caused, so the log afterwards holds only the reaction to
    // the one message.
    Settle(row.state);
    owner().callState = row.lineState;
    owner().currentCall = row.currentCall;
    // A line that is neither the owner nor the monitor, though it has the same device name.
    // Messages must be matched by the line object, not by name.
    FakeConnectionLine stranger(log, "Modem A");
    FakeConnectionLine* source = std::string(row.source) == "owner"     ? &owner()
                                 : std::string(row.source) == "monitor" ? tel.Line("monitor")
                                                                        : &stranger;
    LineMessage(row.message, row.wParam, source);
    EXPECT_EQ(log.lines, row.expected);
    EXPECT_EQ(conn->GetState(), row.after);
  }
}

TEST_F(TapiOps, CallerIdentificationIsFreedAndNeverReadAsAState) {
  Event(CFX_CB_AUDIO_INCOMING);
  Settle(CONN_VOICE_OFFERED);
  // A block whose handle could read as IDLE, BUSY or CONNECTED changes nothing but the offer's texts.
  HGLOBAL block = GlobalAlloc(GPTR, kCallerIdBlockSize);
  ASSERT_NE(block, nullptr);
  owner().currentCall = FALSE;  // an IDLE read here would withdraw the offer
  owner().callerName = "Carol";
  LineMessage(kModemMsgCallerId, reinterpret_cast<WPARAM>(block), &owner());
  EXPECT_EQ(conn->GetState(), CONN_VOICE_OFFERED);
  EXPECT_STREQ(conn->GetRemoteName(), "Bob (5550199)");  // no current call: kept
  owner().currentCall = TRUE;
  LineMessage(kModemMsgCallerId, reinterpret_cast<WPARAM>(GlobalAlloc(GPTR, kCallerIdBlockSize)), &owner());
  Ticks(1);
  // The first argument tells the reports apart: 0 for a new offer, 2 for new caller data, 3 for an
  // offer withdrawn. Each report has the name as it stood when its own message arrived.
  EXPECT_EQ(log.lines, (Lines{"OnCallOffered(2,Bob (5550199),,,1)", "OnCallOffered(2,Carol (5550199),,,1)"}));
  // The monitor line's copy of the same block is freed and reported by no one.
  log.Clear();
  LineMessage(kModemMsgCallerId, reinterpret_cast<WPARAM>(GlobalAlloc(GPTR, kCallerIdBlockSize)), tel.Line("monitor"));
  Ticks(1);
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(TapiOps, TheVideoOfferGateAndItsTimer) {
  Voice();
  // The first offer passes and starts the 10 s timer.
  Event(CFX_CB_VIDEO_INCOMING);
  ASSERT_EQ(conn->GetState(), CONN_VIDEO_OFFERED_IN_CALL);
  EXPECT_TRUE(conn->GetLineWnd()->VideoTimerRunning());
  // This is not simply the opposite of VideoTimerRunning. After the decline further down the timer
  // is off and this still answers 0, and that is what makes the next offer be dropped.
  EXPECT_EQ(conn->VideoTimerStopped(), 0);
  // A second one while it is pending is dropped and restarts the timer, with no bearer toggle.
  log.Clear();
  Event(CFX_CB_VIDEO_INCOMING);
  EXPECT_EQ(conn->GetState(), CONN_VIDEO_OFFERED_IN_CALL);
  EXPECT_TRUE(log.With("owner.SetBearerMode").empty());
  // The timer runs out: the pending offer is cancelled and declined (action 19), well before the
  // 30 s request time-out.
  log.Clear();
  // Calls the timer's handler directly instead of waiting ten seconds; the test after this one
  // takes the way through the message loop.
  conn->GetLineWnd()->OnVideoTimer();
  EXPECT_EQ(conn->GetState(), CONN_VOICE_CONNECTED);
  EXPECT_EQ(log.With("OnLineStatus"), Lines{"OnLineStatus(4)"});
  EXPECT_FALSE(conn->GetLineWnd()->VideoTimerRunning());
  // The decline reopened the drop window without a timer: the next offer is dropped with the bearer
  // toggled, and the timer runs again.
  EXPECT_EQ(conn->VideoTimerStopped(), 0);
  log.Clear();
  Event(CFX_CB_VIDEO_INCOMING);
  EXPECT_EQ(conn->GetState(), CONN_VOICE_CONNECTED);
  EXPECT_EQ(log.lines, (Lines{"owner.SetBearerMode(64)", "owner.SetBearerMode(1)"}));
  EXPECT_TRUE(conn->GetLineWnd()->VideoTimerRunning());
  // Meanwhile the user asks for video; the timer running out then only stops it.
  ASSERT_EQ(conn->RequestVideo(), 0);
  log.Clear();
  conn->GetLineWnd()->OnVideoTimer();
  EXPECT_EQ(conn->GetState(), CONN_VIDEO_REQUESTING);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(conn->VideoTimerStopped(), 1);
  // Back in voice, an offer is taken again once the timer has run out.
  conn->EndVideo();
  Settle(CONN_VOICE_CONNECTED);
  Event(CFX_CB_VIDEO_INCOMING);
  EXPECT_EQ(conn->GetState(), CONN_VIDEO_OFFERED_IN_CALL);
  // Accepting stops the timer.
  conn->AnswerVideo(TRUE);
  EXPECT_FALSE(conn->GetLineWnd()->VideoTimerRunning());
  EXPECT_EQ(conn->VideoTimerStopped(), 1);
}

TEST_F(TapiOps, TheVideoTimerFiresThroughTheMessageLoop) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  Voice();
  Event(CFX_CB_VIDEO_INCOMING);
  ASSERT_EQ(conn->GetState(), CONN_VIDEO_OFFERED_IN_CALL);
  // Exactly the ten seconds of the offer timer, moved forward on the manual clock without real
  // waiting.
  qz::clock::Advance(10000);
  MSG msg{};
  // The number of passes is limited, so a timer that doesn't fire ends in a failed expectation and
  // not in an endless loop.
  for (int i = 0; i < 100 && conn->GetState() == CONN_VIDEO_OFFERED_IN_CALL; ++i) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  EXPECT_EQ(conn->GetState(), CONN_VOICE_CONNECTED);
}

// A hang-up that waits until the test lets it go.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Atomic because the test's helper threads poll it without taking the mutex.
  std::atomic<bool> entered{false};
  void Wait() {
    entered = true;
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers a gate that was opened before the wait began, when the notification has
    // already gone by. Once open it stays open, so later hang-ups pass straight through.
    cv.wait(lock, [&] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST_F(TapiOps, HangUpOnAWorkerWhileTheUserInterfaceRuns) {
  Voice();
  conn->RequestVideo();
  Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 5);
  Settle(CONN_VOICE_VIDEO_CONNECTED);
  Gate gate;
  tc().onHangup = [&] { gate.Wait(); };
  // While the worker blocks, the pump delivers a posted event and a request from it is refused.
  std::vector<HRESULT> during;
  // Runs when the pump delivers the event in the middle of EndVideo. Hangup is thus called while
  // another hang-up is in progress, and must be refused rather than nested.
  listener.after = [&](const std::string& line) {
    if (line == "OnRetrain(7)") during.push_back(conn->Hangup());
  };
  HWND hidden = wnd().GetSafeHwnd();
  std::thread poster([&] {
    while (!gate.entered) std::this_thread::yield();
    // Registering the same text again gives the same message number, so this post reaches the
    // connection's handler. It is sent only after the worker has entered the gate, which puts the
    // event inside the wait.
    PostMessageA(hidden, RegisterWindowMessageA(kPotsCallControlMessage), CFX_CB_VIDEO_RX_RETRAIN_INDIC, 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.Open();
  });
  // Returns only after the helper thread has opened the gate, so the thread has to be running
  // before this call.
  EXPECT_EQ(conn->EndVideo(), 0);
  poster.join();
  EXPECT_EQ(during, std::vector<HRESULT>{E_FAIL});
  EXPECT_EQ(conn->GetState(), CONN_VOICE_CONNECTED);
  const Lines order = log.With("OnRetrain");
  EXPECT_EQ(order, Lines{"OnRetrain(7)"});
  // The hooks hold references to locals of this test while the fixture outlives its body, so they
  // are removed before those locals go.
  listener.after = nullptr;
  tc().onHangup = nullptr;
}

// The connection's own 250 ms timer keeps ticking its countdown while the pump waits for the worker.
TEST_F(TapiOps, TheCountdownTicksWhileTheHangUpWaits) {
  Voice();
  conn->RequestVideo();
  Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 5);
  Settle(CONN_VOICE_VIDEO_CONNECTED);
  ASSERT_TRUE(wnd().StartCountdown(100, CONN_IDLE));
  // The starting count; any lower value seen from the pump proves that a tick got through while
  // the worker was blocked.
  const int armed = wnd().CountdownTicks();
  Gate gate;
  tc().onHangup = [&] { gate.Wait(); };
  // Each posted event lets the test look at the countdown from the pump, on the user interface thread.
  std::atomic<bool> ticked{false};
  listener.after = [&](const std::string& line) {
    if (line == "OnRetrain(8)" && wnd().CountdownTicks() < armed) ticked = true;
  };
  HWND hidden = wnd().GetSafeHwnd();
  std::thread poster([&] {
    while (!gate.entered) std::this_thread::yield();
    // Gives up after 200 posts at 50 ms, about ten seconds, and opens the gate anyway. A countdown
    // that stands still then fails the test instead of hanging it.
    for (int i = 0; i < 200 && !ticked; ++i) {
      PostMessageA(hidden, RegisterWindowMessageA(kPotsCallControlMessage), CFX_CB_VIDEO_RX_RETRAIN_INDIC, 8);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    gate.Open();
  });
  EXPECT_EQ(conn->EndVideo(), 0);
  poster.join();
  EXPECT_TRUE(ticked);
  EXPECT_EQ(conn->GetState(), CONN_VOICE_CONNECTED);
  listener.after = nullptr;
  tc().onHangup = nullptr;
}

TEST_F(TapiOps, AHangUpThatCannotGetAThreadRunsOnTheUserInterfaceThread) {
  // Stands in for a system that can't create a thread, by returning a null handle.
  SetHangupThreadStarter([](LPTHREAD_START_ROUTINE, LPVOID) -> HANDLE { return nullptr; });
  Voice();
  conn->RequestVideo();
  Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 5);
  Settle(CONN_VOICE_VIDEO_CONNECTED);
  const DWORD ui = GetCurrentThreadId();
  DWORD ranOn = 0;
  tc().onHangup = [&] { ranOn = GetCurrentThreadId(); };
  EXPECT_EQ(conn->Hangup(), 0);
  // The hang-up must still reach the call control, and on the calling thread, since there is no
  // worker to do it.
  EXPECT_EQ(ranOn, ui);
  EXPECT_EQ(log.With("tc.HangupCall"), Lines{"tc.HangupCall()"});
  EXPECT_EQ(conn->HangupOnThread(), E_FAIL);  // reported, and the call control still asked
  EXPECT_EQ(log.With("tc.HangupCall").size(), 2u);
  // The starter is set outside the fixture, so it is undone here and does not carry over to later
  // tests.
  SetHangupThreadStarter(nullptr);
  tc().onHangup = nullptr;
}

TEST_F(TapiOps, AHangUpThatNeverEndsIsWaitedForWithinABound) {
  // Shortens the wait to 200 ms, so a blocked worker costs the test little time.
  SetHangupPumpLimitMs(200);
  Voice();
  Gate gate;
  tc().onHangup = [&] { gate.Wait(); };
  // The result is 0 although the worker is still held at the gate: running into the bound is not
  // reported as a failure.
  EXPECT_EQ(conn->HangupOnThread(), 0);  // back after the bound
  EXPECT_TRUE(gate.entered);
  // A second hang-up waits for the first within the same bound, then runs.
  std::thread opener([&] {
    // 50 ms lies well inside the 200 ms bound, so the second hang-up sees the first one finish
    // before its own wait would give up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.Open();
  });
  EXPECT_EQ(conn->HangupOnThread(), 0);
  opener.join();
  SetHangupPumpLimitMs(20000);
  // Both hang-ups reached the call control: the late one was not cancelled and the second was not
  // skipped.
  EXPECT_EQ(log.With("tc.HangupCall").size(), 2u);
}

TEST_F(TapiOps, DestructionHandlesTheLinesAndLeavesTheCallPropertiesAtRest) {
  Voice();
  conn->RequestVideo();
  Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 5);
  Event(CFX_CB_VIDEO_RX_CHANNEL_REQ, 6);
  Event(CFX_CB_VIDEO_CONNECTED, 0);
  Settle(CONN_VOICE_VIDEO_CONNECTED);
  // Makes the owner line report that it is not at rest, which is why "owner.Hangup()" comes before
  // the closing below. The second half of the test leaves this alone and gets no hang-up.
  owner().restState = FALSE;
  // A notification still waiting when the connection goes away. It refers to the connection, so it
  // has to be dropped: no OnConnected line may show up in the log.
  conn->QueueAdvise(std::make_unique<CConnectedConnectionAdvise>(&listener, conn.get(), 1));
  conn.reset();
  // The order is part of the check: the lines are closed first, then the properties are put to
  // rest, and the call control is released last.
  EXPECT_EQ(log.lines, (Lines{"owner.Hangup()", "owner.CloseModem()", "monitor.CloseModem()", "set CallState=1 conn",
                              "set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn", "set CommHandle=0 conn",
                              "tc.Release()"}));
  // The store outlives the connection, so whoever reads it next must find an idle call and no old
  // handles.
  EXPECT_EQ(Store().GetInt(connprop::kCallState), 1);
  EXPECT_EQ(Store().GetInt(connprop::kVidRxChanHandle), 0);
  // At rest nothing is written.
  Make();
  conn.reset();
  EXPECT_EQ(log.lines, (Lines{"owner.CloseModem()", "monitor.CloseModem()", "tc.Release()"}));
}

}  // namespace
