// The H.323 connection: its transition table cell by cell, each action as a trace of store writes,
// listener and call-control calls and the countdown, the refusals, and its own operations.
#include <gtest/gtest.h>

#include "base/winerror.h"
#include "conn_fixture.h"

namespace {

using namespace conntest;

// The table as the connection's description lists it (from, to, action).
struct Cell {
  // `from` and `to` are ConnectionState values. `action` is never 0 in a cell, because 0 is the
  // answer for a pair that has none.
  int from, to, action;
};
// Written out as numbers and not taken from C323Connection, so a changed transition there shows up
// as a mismatch. Number 3 has no cell.
const Cell kTable[] = {
    {0, 1, 1},   {0, 2, 2},   {0, 9, 4},   {0, 10, 5},  {1, 0, 6},   {1, 4, 7},   {2, 0, 8},   {2, 3, 9},
    {3, 0, 10},  {3, 4, 11},  {4, 0, 12},  {4, 5, 13},  {4, 6, 14},  {5, 0, 15},  {5, 4, 16},  {5, 8, 17},
    {6, 0, 18},  {6, 4, 19},  {6, 7, 20},  {7, 0, 21},  {7, 4, 22},  {7, 8, 23},  {8, 0, 24},  {8, 4, 25},
    {9, 0, 26},  {9, 12, 27}, {10, 0, 28}, {10, 11, 29}, {11, 0, 30}, {11, 12, 31}, {12, 0, 32},
};
// Finds the single cell for the pair: (4, 6) gives 14, while (6, 5) has no cell and gives 0. A
// state paired with itself also gives 0.
int TypedAction(int from, int to) {
  for (const Cell& c : kTable)
    if (c.from == from && c.to == to) return c.action;
  return 0;
}

struct C323Test : ConnFixture {
  void SetUp() override {
    // The base comes first, since Script writes to the call control that the fixture's set-up
    // provides.
    ConnFixture::SetUp();
    Script();
  }
  // What the fake peer answers about itself. All four texts differ, so a test can see which of
  // them the connection takes.
  void Script() {
    cc().remote.m_strName = "Bob";
    cc().remote.m_strAddress = "10.0.0.3";
    cc().remote.m_strServer = "ils.example.org";
    cc().remote.m_strEmail = "bob@example.org";
    // The minor number is in the high word and the major in the low one; VersionClass makes 4 of
    // it, the "RemoteEndpointVersion=4" of the traces below.
    cc().remoteVersion = 0x000B0002;  // 2.11
  }
  // Starts over with a new connection and call control. The recorder goes first because it holds a
  // pointer to the connection, whose destructor still writes to the store. Script runs again
  // because the answers live in the fake that was just replaced.
  void Fresh() {
    recorder.reset();
    conn.reset();
    Make();
    Script();
  }
};

// Tries every ordered pair of states, each from a fresh connection, so no pair depends on what an
// earlier one left behind.
TEST_F(C323Test, EveryCellOfTheTable) {
  for (int from = 0; from < kConnectionStateCount; ++from) {
    for (int to = 0; to < kConnectionStateCount; ++to) {
      SCOPED_TRACE(std::string(StateName(from)) + " -> " + StateName(to));
      Fresh();
      Reach(static_cast<ConnectionState>(from));
      const int action = TypedAction(from, to);
      // The static lookup, CanChangeState and ChangeState are checked against the same typed cell,
      // so the three cannot drift apart unnoticed.
      EXPECT_EQ(C323Connection::ActionFor(static_cast<ConnectionState>(from), static_cast<ConnectionState>(to)),
                action);
      // For a state paired with itself this is 0, although ChangeState to that state succeeds
      // below.
      EXPECT_EQ(conn->CanChangeState(static_cast<ConnectionState>(to)) != 0, action != 0);
      const HRESULT r = conn->ChangeState(TRUE, static_cast<ConnectionState>(to));
      if (from == to) {
        EXPECT_EQ(r, 0);
        EXPECT_TRUE(log.lines.empty());  // success without any step
      } else if (action == 0) {
        EXPECT_EQ(r, E_FAIL);
        // Reach leaves the log empty, so an empty log here means the refusal came before any store
        // write, listener report or peer call.
        EXPECT_TRUE(log.lines.empty());
        EXPECT_EQ(conn->GetState(), from);
      } else {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(conn->GetState(), to);
      }
    }
  }
}

// The trace of applying the audio settings once: the mixer writes, then three calls on the call
// control. In the rows below it follows directly after a write of "CallState". The order counts,
// because whole logs are compared.
const Lines kApply = {"mixer0=65280", "mixer2=65280", "mixer4=1", "mixer7=0", "mixer1=65280", "mixer6=65280",
                      "cc.UnMuteAudio(0)", "cc.SetAudioHalfDuplex(0)", "cc.SetVoxSensitivity(128)"};

// Concatenates the parts in order, so the shared sequences can sit in the middle of a row's trace.
Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs one transition per row and compares everything it records, split into what happens inside
// ChangeState and what waits for the next tick. "OnDisconnected" comes at once, while
// "OnCallOffered" and "OnConnected" are queued.
TEST_F(C323Test, EachActionAsATrace) {
  struct Row {
    int action;
    int from, to;
    // Decides the reason a hang-up reports: 10 when the user asked for it, 20 otherwise.
    BOOL byUser;
    Lines steps;    // store writes, immediate listener calls and call-control calls, in order
    Lines queued;   // what the next tick delivers
    int countdown;  // seconds armed after the action, 0 for none
    // The state the countdown falls back to when it runs out; compared only when one is expected.
    int target;
  };
  // An incoming offer only fetches the caller's data. "CallState" is not written until the offer
  // is answered or refused.
  const Lines offer = {"cc.GetRemoteInfo()"};
  // Recorded whenever a call becomes connected, before "CallState" is written. The version 4
  // follows from the 2.11 that Script sets.
  const Lines connected = {"cc.GetRemoteInfo()", "set RemoteEndpointLXQ=0 conn", "cc.GetRemoteVelorVersion()",
                           "set RemoteEndpointVersion=4 conn"};
  // The name, address and alias as listener reports show them; the alias is the e-mail address,
  // not the server.
  const std::string bob = "Bob,10.0.0.3,bob@example.org";
  // Placing a call arms 35 seconds, an offer 45, and an answer or video request that waits for the
  // peer 70. The fallback is idle, or the voice call when only video is being negotiated (actions
  // 13, 14 and 20). Ending a voice call along with its video, started or pending, hangs up twice
  // (15, 18, 21 and 24), while dropping just the video hangs up once (16, 22 and 25). Actions 1
  // and 4 log an empty address because ChangeState is called here without a MakeCall.
  const Row rows[] = {
      {1, 0, 1, 1, Join({{"set CallState=2 conn"}, kApply, {"cc.SetCallMode(2)", "cc.InitiateCall()", "set CallType=1 conn"}}), {}, 35, CONN_IDLE},
      {4, 0, 9, 1, Join({{"set CallState=7 conn"}, kApply, {"cc.SetCallMode(1)", "cc.InitiateCall()", "set CallType=1 conn"}}), {}, 35, CONN_IDLE},
      {2, 0, 2, 0, offer, {"OnCallOffered(0," + bob + ",1)"}, 45, CONN_IDLE},
      {5, 0, 10, 0, offer, {"OnCallOffered(0," + bob + ",2)"}, 45, CONN_IDLE},
      {6, 1, 0, 1, {"set CallState=6 conn", "set RemoteRing=0 conn", "cc.HangupCall()", "OnDisconnected(1,10)", "set CallState=1 conn"}, {}, 0, 0},
      {10, 3, 0, 0, {"set CallState=6 conn", "set RemoteRing=0 conn", "cc.HangupCall()", "OnDisconnected(1,20)", "set CallState=1 conn"}, {}, 0, 0},
      {7, 1, 4, 0, Join({connected, {"set CallState=5 conn"}, kApply}), {"OnConnected(1)"}, 0, 0},
      {11, 3, 4, 0, Join({connected, {"set CallState=5 conn"}, kApply}), {"OnConnected(1)"}, 0, 0},
      {8, 2, 0, 1, {"set CallState=6 conn", "set RemoteRing=0 conn", "cc.AnswerCallEx(0,0)", "set CallState=1 conn"}, {"OnCallOffered(3," + bob + ",1)"}, 0, 0},
      {9, 2, 3, 1, Join({{"set CallState=4 conn"}, kApply, {"cc.AnswerCall(1)", "set CallType=1 conn"}}), {}, 70, CONN_IDLE},
      {12, 4, 0, 0, {"set CallState=6 conn", "set RemoteRing=0 conn", "cc.HangupCall()", "OnDisconnected(1,20)", "set CallState=1 conn"}, {}, 0, 0},
      {13, 4, 5, 1, {"set CallState=7 conn", "cc.InitiateCall(10.0.0.2)", "set CallType=1 conn"}, {}, 70, CONN_VOICE_CONNECTED},
      {14, 4, 6, 0, {}, {"OnLineStatus(3)"}, 45, CONN_VOICE_CONNECTED},
      {15, 5, 0, 1, {"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "set RemoteRing=0 conn", "cc.HangupCall()", "cc.HangupCall()", "OnDisconnected(1,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {21, 7, 0, 0, {"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "set RemoteRing=0 conn", "cc.HangupCall()", "cc.HangupCall()", "OnDisconnected(1,20)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {16, 5, 4, 0, Join({{"set CallState=11 conn", "cc.HangupCall()", "OnLineStatus(6)", "set VideoEnding=0 conn", "set CallState=5 conn"}, kApply}), {"OnLineStatus(7)"}, 0, 0},
      {22, 7, 4, 1, Join({{"set CallState=11 conn", "cc.HangupCall()", "OnLineStatus(6)", "set VideoEnding=0 conn", "set CallState=5 conn"}, kApply}), {"OnLineStatus(7)"}, 0, 0},
      {17, 5, 8, 0, Join({{"set CallState=10 conn"}, kApply, {"OnLineStatus(5)"}}), {}, 0, 0},
      {23, 7, 8, 0, Join({{"set CallState=10 conn"}, kApply, {"OnLineStatus(5)"}}), {}, 0, 0},
      {18, 6, 0, 0, {"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "set RemoteRing=0 conn", "cc.HangupCall()", "cc.HangupCall()", "set VideoEnding=0 conn", "set CallState=1 conn"}, {"OnCallOffered(3," + bob + ",1)"}, 0, 0},
      {19, 6, 4, 0, Join({{"OnLineStatus(4)", "cc.AnswerCall(0)", "set CallState=5 conn"}, kApply}), {}, 0, 0},
      {20, 6, 7, 1, {"set CallState=9 conn", "cc.AnswerCall(1)"}, {}, 70, CONN_VOICE_CONNECTED},
      {24, 8, 0, 1, {"set CallState=11 conn", "set RemoteRing=0 conn", "set RemoteEndpointVersion=0 conn", "set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn", "set CommHandle=0 conn", "cc.HangupCall()", "OnLineStatus(6)", "cc.HangupCall()", "OnDisconnected(1,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {25, 8, 4, 1, Join({{"set CallState=11 conn", "set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn", "set CommHandle=0 conn", "cc.HangupCall()", "OnLineStatus(6)", "set VideoEnding=0 conn", "set CallState=5 conn"}, kApply}), {"OnLineStatus(7)"}, 0, 0},
      {26, 9, 0, 0, {"set CallState=11 conn", "set RemoteRing=0 conn", "set RemoteEndpointVersion=0 conn", "cc.HangupCall()", "OnDisconnected(2,20)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {30, 11, 0, 1, {"set CallState=11 conn", "set RemoteRing=0 conn", "set RemoteEndpointVersion=0 conn", "cc.HangupCall()", "OnDisconnected(2,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
      {27, 9, 12, 0, Join({connected, {"set CallState=10 conn"}, kApply}), {"OnConnected(2)"}, 0, 0},
      {31, 11, 12, 0, Join({connected, {"set CallState=10 conn"}, kApply}), {"OnConnected(2)"}, 0, 0},
      {28, 10, 0, 1, {"set RemoteEndpointVersion=0 conn", "set CallState=11 conn", "set RemoteRing=0 conn", "cc.AnswerCallEx(0,0)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {"OnCallOffered(3," + bob + ",2)"}, 0, 0},
      {29, 10, 11, 1, Join({{"set CallState=9 conn"}, kApply, {"cc.AnswerCall(1)", "set CallType=1 conn"}}), {}, 70, CONN_IDLE},
      {32, 12, 0, 1, {"set CallState=11 conn", "set RemoteRing=0 conn", "set RemoteEndpointVersion=0 conn", "set VidTxChanHandle=0 conn", "set VidRxChanHandle=0 conn", "set CommHandle=0 conn", "cc.HangupCall()", "OnLineStatus(6)", "OnDisconnected(2,10)", "set VideoEnding=0 conn", "set CallState=1 conn"}, {}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("action " + std::to_string(row.action));
    Fresh();
    Reach(static_cast<ConnectionState>(row.from));
    // Stops on a row whose states and action disagree with kTable, before its trace could be
    // blamed on the connection.
    ASSERT_EQ(TypedAction(row.from, row.to), row.action);
    EXPECT_EQ(conn->ChangeState(row.byUser, static_cast<ConnectionState>(row.to)), 0);
    EXPECT_EQ(log.lines, row.steps);
    EXPECT_EQ(wnd().IsCountdownRunning() != 0, row.countdown != 0);
    if (row.countdown) {
      // The countdown is kept in quarter-second ticks: 35 seconds read as 140. No tick has passed
      // yet, so the full value is expected.
      EXPECT_EQ(wnd().CountdownTicks(), row.countdown * 4);
      EXPECT_EQ(wnd().CountdownTarget(), row.target);
    }
    // Cleared so that the next comparison holds only what the tick delivers. Rows with an empty
    // `queued` thereby check that nothing was left waiting.
    log.Clear();
    Ticks(1);
    EXPECT_EQ(log.lines, row.queued);
  }
}

// The two targets are the only ones kTable has for this state.
TEST_F(C323Test, ActionsThatCancelStopARunningCountdown) {
  // A placed voice call runs the set-up countdown; every way out of placing cancels it.
  for (int to : {CONN_IDLE, CONN_VOICE_CONNECTED}) {
    Fresh();
    Reach(CONN_VOICE_PLACING);
    // Without this check, a countdown that never started would pass as a cancelled one.
    ASSERT_TRUE(wnd().IsCountdownRunning());
    conn->ChangeState(FALSE, static_cast<ConnectionState>(to));
    EXPECT_FALSE(wnd().IsCountdownRunning()) << to;
  }
}

// Covers four kinds of refusal in turn: a vetoed store write, an error from the call control, the
// flag that rejects incoming calls, and a connection that has no call control.
TEST_F(C323Test, RefusalsRestoreAndChangeNothing) {
  // A vetoed guarded write: a "CallState" observer refusing 7 stops a video call before the peer.
  recorder->vetoCallState = 7;
  // Kind 2 is a video call, which writes "CallState" 7 before it calls the peer. The veto at that
  // write therefore leaves the "cc." log empty and the stored value back at 1.
  EXPECT_EQ(conn->MakeCall("10.0.0.2", 2), E_FAIL);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  EXPECT_TRUE(log.With("cc.").empty());
  EXPECT_EQ(Store().GetInt(connprop::kCallState), 1);
  recorder->vetoCallState = -1;
  // A call control that refuses: "CallState" is put back, no countdown, no "CallType".
  for (const char* op : {"InitiateCall", "AnswerCall"}) {
    Fresh();
    // Has to follow Fresh, which replaces the fake and its scripted results.
    cc().results[op] = 7;
    if (std::string(op) == "AnswerCall") Reach(CONN_VOICE_OFFERED);
    log.Clear();
    const HRESULT r = std::string(op) == "AnswerCall" ? conn->AnswerCall(TRUE, FALSE) : conn->MakeCall("10.0.0.2", 1);
    EXPECT_EQ(r, E_FAIL) << op;
    // "CallType" is written only after the call control has accepted, so a refused call must not
    // show it.
    EXPECT_TRUE(log.With("set CallType").empty());
    if (std::string(op) == "InitiateCall") {
      // The state is written before the peer is called, so a refusal needs the second write to
      // restore it.
      EXPECT_EQ(log.With("set CallState"), (Lines{"set CallState=2 conn", "set CallState=1 conn"}));
      EXPECT_FALSE(wnd().IsCountdownRunning());
    } else {
      // The refused answer falls back to idle, which withdraws the offer.
      EXPECT_EQ(conn->GetState(), CONN_IDLE);
    }
  }
  // The refuse-incoming flag: the offer is answered 0 and refused.
  Fresh();
  conn->SetRejectIncoming(TRUE);
  Event(CFX_CB_AUDIO_INCOMING);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  // The offer is turned down without even asking for the caller's data.
  EXPECT_EQ(log.With("cc."), Lines{"cc.AnswerCall(0)"});
  // An offer is reported on the tick after it arrives, so one has to pass before the absence of a
  // report means anything.
  Ticks(1);
  EXPECT_TRUE(log.With("On").empty());
  // No call control at all.
  C323Connection bare(&listener);
  EXPECT_EQ(bare.MakeCall("10.0.0.2", 1), E_FAIL);
  EXPECT_EQ(bare.GetState(), CONN_IDLE);
}

// A property observer's veto of "CallState" is the guarded write's refusal: the request fails, nothing
// reaches the peer, and the old value stays.
TEST_F(C323Test, AnObserversVetoRefusesTheGuardedTransition) {
  // Refuses only 4, the value written when a voice offer is answered, and lets the 6 and 1 of the
  // fallback to idle through. Nothing here registers it explicitly; being constructed is enough
  // for it to receive the writes.
  struct Veto : CConnectionPropertyObserver {
    int refused = 0;
    int OnCallState(int v) override {
      if (v != 4) return 1;
      ++refused;
      return 0;
    }
  } observer;
  Reach(CONN_VOICE_OFFERED);
  EXPECT_EQ(conn->AnswerCall(TRUE, FALSE), E_FAIL);
  EXPECT_EQ(observer.refused, 1);
  // The parenthesis matters: without it the prefix would also match the AnswerCallEx call expected
  // on the next line.
  EXPECT_TRUE(log.With("cc.AnswerCall(").empty());
  EXPECT_FALSE(log.With("cc.AnswerCallEx").empty());  // the refused answer falls back to refusing the offer
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  EXPECT_EQ(Store().GetInt(connprop::kCallState), 1);
}

TEST_F(C323Test, ARequestTimeOutWithdrawsTheOfferAsTimedOut) {
  Reach(CONN_VIDEO_OFFERED);  // which took one tick of the countdown
  // 45 seconds are 180 ticks. One was spent in Reach and 178 pass here, so the offer stands at 179
  // and the single tick below is the one that ends it.
  Ticks(45 * 4 - 2);
  EXPECT_EQ(conn->GetState(), CONN_VIDEO_OFFERED);
  Ticks(1);
  EXPECT_EQ(conn->GetState(), CONN_IDLE);
  // The second argument of 1 marks the time-out; a refusal by the user sends (0,0), as in action
  // 28.
  EXPECT_EQ(log.With("cc."), Lines{"cc.AnswerCallEx(0,1)"});
  // The call was never connected, so its end is reported as a withdrawn offer and not as a
  // disconnection.
  EXPECT_TRUE(log.With("OnDisconnected").empty());
  // The peer's video offer in a call, unanswered, is declined.
  Fresh();
  Reach(CONN_VIDEO_OFFERED_IN_CALL);
  Ticks(45 * 4);
  EXPECT_EQ(conn->GetState(), CONN_VOICE_CONNECTED);
  // The prefix would match AnswerCallEx too, so this equality also shows that declining video
  // within a call does not use it.
  EXPECT_EQ(log.With("cc.AnswerCall"), Lines{"cc.AnswerCall(0)"});
  // A video call nobody answers ends at the set-up time-out.
  Fresh();
  Reach(CONN_VIDEO_PLACING);
  Ticks(35 * 4);
  // Kind 2 for a video call, and reason 20 because the countdown ended it and not the user.
  EXPECT_EQ(log.With("OnDisconnected"), Lines{"OnDisconnected(2,20)"});
}

TEST_F(C323Test, UserHangUpReportsTenWhateverReasonIsStored) {
  Reach(CONN_VOICE_CONNECTED);
  // The failed video call stores reason 22 but leaves the voice call up, so there is still
  // something to hang up.
  Event(CFX_CB_VIDEO_CALL_FAILED, 3);
  EXPECT_EQ(conn->GetFailureReason(), 22);
  EXPECT_EQ(conn->Hangup(), 0);
  EXPECT_EQ(log.With("OnDisconnected"), Lines{"OnDisconnected(1,10)"});
  EXPECT_EQ(conn->GetFailureReason(), 22);  // still readable
  // An event-driven end reports the stored one.
  Fresh();
  Reach(CONN_VOICE_CONNECTED);
  // The failure of the voice call ends the connection by itself, without a Hangup, and its stored
  // reason takes the place of the default 20.
  Event(CFX_CB_AUDIO_CALL_FAILED, 2);
  EXPECT_EQ(log.With("OnDisconnected"), Lines{"OnDisconnected(1,24)"});
}

TEST_F(C323Test, RemoteRingingOnlyWhilePlacingAVoiceCall) {
  Reach(CONN_VOICE_PLACING);
  Event(CFX_CB_AUDIO_CALL_RINGING);
  EXPECT_EQ(log.lines, (Lines{"set RemoteRing=1 conn", "OnLineStatus(8)"}));
  // Ringing replaces the 35-second set-up countdown with a new one of 70 seconds, 280 ticks, with
  // the same fallback.
  EXPECT_EQ(wnd().CountdownTicks(), 70 * 4);
  EXPECT_EQ(wnd().CountdownTarget(), CONN_IDLE);
  Fresh();
  Reach(CONN_VIDEO_PLACING);  // "CallState" 7: the set-up countdown keeps running
  Ticks(3);
  Event(CFX_CB_VIDEO_CALL_RINGING);
  EXPECT_TRUE(log.lines.empty());
  // 140 ticks less the one spent in Reach and the three above. A restarted countdown would read
  // higher.
  EXPECT_EQ(wnd().CountdownTicks(), 35 * 4 - 4);
}

// Checks the exact order in which the call control is set up, for each combination of the two
// options, and then what the connection answers when creation fails.
TEST_F(C323Test, CreateCallControlFlagsOrderAndFailure) {
  struct Row {
    BOOL dialUp, high;
    const char* flags;
  };
  // The options add up as bits: 4 for `high`, 16 for dial-up, and 20 for both.
  for (const Row& row : {Row{FALSE, FALSE, "0"}, Row{FALSE, TRUE, "4"}, Row{TRUE, FALSE, "16"}, Row{TRUE, TRUE, "20"}}) {
    recorder.reset();
    conn.reset();
    // Built directly so that CreateCallControl can be called with the row's own arguments.
    conn = std::make_unique<C323Connection>(&listener);
    recorder = std::make_unique<StoreRecorder>(log, conn.get());
    log.Clear();
    ASSERT_EQ(conn->CreateCallControl("Ann Lee", "ann@example.org", "ils.example.org", row.dialUp ? "10.9.9.9" : nullptr,
                                      row.dialUp, row.high),
              0);
    Lines expected = {"cc.SetWindow(wnd)"};
    // Only a dial-up connection passes an address, and it must be set before the create call. The
    // names follow after creation, and the initialized flag comes last.
    if (row.dialUp) expected.push_back("cc.SetIPAddress(10.9.9.9)");
    Lines rest = {std::string("cc.CreateWithFlags(") + row.flags + ",Ombrel\\3.3.0.X,Velor)",
                  "cc.SetUserName(Ann Lee)",
                  "cc.SetAliasName(Ann Lee)",
                  "cc.SetCanonicalName(ann@example.org)",
                  "cc.SetEmailAddress(ann@example.org)",
                  "cc.SetServerName(ils.example.org)",
                  "set 323StackInitialized=1 conn"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(log.lines, expected);
  }
  // A failed create leaves no call control.
  recorder.reset();
  conn.reset();
  // Applies to the next fake the factory makes, whose CreateWithFlags then answers 5; the
  // connection reports this as -1.
  internet.failCreate = true;
  conn = std::make_unique<C323Connection>(&listener);
  EXPECT_EQ(conn->CreateCallControl("a", "b", "c", nullptr, FALSE, FALSE), -1);
  EXPECT_EQ(conn->GetCallControl(), nullptr);
  DWORD rate = 0;
  // Without a call control the rate operations answer 90, the directory and e-mail setters -1, and
  // the local address is null.
  EXPECT_EQ(conn->SetBandwidth(20000), 90);
  EXPECT_EQ(conn->GetBandwidth(&rate), 90);
  EXPECT_EQ(conn->GetMaxBandwidth(&rate), 90);
  EXPECT_EQ(conn->CanAdjustBandwidth(), 0);
  EXPECT_EQ(conn->SetDirectoryServer("x"), -1);
  EXPECT_EQ(conn->SetEmailAddress("x"), -1);
  EXPECT_EQ(conn->GetLocalAddress(), nullptr);
  // Destroying the earlier connection put the flag back to 0, and a failed create must not raise
  // it.
  EXPECT_EQ(Store().GetInt(connprop::k323StackInitialized), 0);
}

TEST_F(C323Test, BitRateCallsReachTheCallControl) {
  Reach(CONN_VIDEO_CONNECTED);
  cc().flowRate = 64000;
  cc().maxFlowRate = 128000;
  cc().flowAvailable = true;
  // Returned to the caller unchanged, so a peer's refusal can be told from the 90 of a missing
  // call control.
  cc().results["SetFlowControlRate"] = 21;  // the peer refused the rate
  DWORD rate = 0, max = 0;
  EXPECT_EQ(conn->SetBandwidth(200000), 21);
  EXPECT_EQ(conn->GetBandwidth(&rate), 0);
  EXPECT_EQ(conn->GetMaxBandwidth(&max), 0);
  EXPECT_EQ(conn->CanAdjustBandwidth(), 1);
  EXPECT_EQ(rate, 64000u);
  EXPECT_EQ(max, 128000u);
  EXPECT_EQ(log.lines, (Lines{"cc.SetFlowControlRate(200000)", "cc.GetFlowControlRate()", "cc.GetMaxFlowControlRate()",
                              "cc.IsFlowControlAvailable()"}));
  // Changed on the same connection to show that availability is asked for anew each time and not
  // remembered.
  cc().flowAvailable = false;
  EXPECT_EQ(conn->CanAdjustBandwidth(), 0);
}

TEST_F(C323Test, VersionClasses) {
  // The low word selects the major version and the high word the minor. Major 1 is class 1
  // whatever the minor; major 2 is class 2 up to 2.9, 3 for 2.10 and 4 from 2.11 on (0x63 is 99).
  // Other majors, including 0 and 3, give 0.
  const std::pair<DWORD, int> rows[] = {{0x00000001, 1}, {0x00140001, 1}, {0x00090002, 2}, {0x00000002, 2},
                                        {0x000A0002, 3}, {0x000B0002, 4}, {0x00630002, 4}, {0x00000003, 0},
                                        {0x000A0000, 0}, {0, 0}};
  for (auto [v, c] : rows) EXPECT_EQ(VersionClass(v), c) << std::hex << v;
}

// The remote name, address and e-mail are kept, the last as the alias; the server text is passed
// over.
TEST_F(C323Test, RemoteInfoTakesTextsZeroOneAndThree) {
  conn->UpdateRemoteInfo();
  EXPECT_STREQ(conn->GetRemoteName(), "Bob");
  EXPECT_STREQ(conn->GetRemoteAddress(), "10.0.0.3");
  EXPECT_STREQ(conn->GetRemoteAlias(), "bob@example.org");
  cc().ipAddress = "127.0.0.1";
  EXPECT_STREQ(conn->GetLocalAddress(), "127.0.0.1");
  // The fake still fills in the address, so the null shows that the result code decides and not
  // the text.
  cc().results["GetIPAddress"] = 3;
  EXPECT_EQ(conn->GetLocalAddress(), nullptr);
  // The wave device is the call control's to judge; the base's line and digit answers stand.
  log.Clear();
  cc().results["IsWaveDeviceInUse"] = 0;
  EXPECT_EQ(conn->IsWaveDeviceInUse(), 0);
  EXPECT_EQ(log.lines, Lines{"cc.IsWaveDeviceInUse()"});
  EXPECT_EQ(conn->IsLineFree(), 1);
  EXPECT_EQ(conn->SendDigit('1'), E_FAIL);
  EXPECT_EQ(conn->RequiresVoiceSetup(), 1);
}

TEST_F(C323Test, CanRemoveVideoAsksTheCallControlOnlyWithVideoInACall) {
  // Logged below as 4660, the decimal form, which shows that the stored window handle is what gets
  // passed on.
  Store().SetInt(nullptr, connprop::kLocalWindowHandle, 0x1234);
  cc().results["CanRemoveVideo"] = 0;
  Reach(CONN_VOICE_CONNECTED);
  // With voice only there is no video to ask about, so the answer is 1 although the fake would say
  // 0.
  EXPECT_EQ(conn->CanRemoveVideo(), 1);
  EXPECT_TRUE(log.With("cc.CanRemoveVideo").empty());
  conn->RequestVideo();
  // The request takes the call from 4 to 5, and the acknowledged transmit channel from 5 to 8,
  // where the call control's answer counts.
  Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 3);
  ASSERT_EQ(conn->GetState(), CONN_VOICE_VIDEO_CONNECTED);
  EXPECT_EQ(conn->CanRemoveVideo(), 0);
  EXPECT_EQ(log.With("cc.CanRemoveVideo"), Lines{"cc.CanRemoveVideo(4660)"});
}

TEST_F(C323Test, DestructionGoesIdleThenReleases) {
  Reach(CONN_VOICE_CONNECTED);
  // A report still waiting at destruction must be dropped: the expected log has no "OnConnected".
  conn->QueueAdvise(std::make_unique<CConnectedConnectionAdvise>(&listener, conn.get(), 1));
  recorder->SetConnection(conn.get());
  // Unlike in Fresh, the recorder stays alive here to catch the writes the destructor makes.
  conn.reset();
  // The destructor ends the call as a user hang-up, reason 10, then clears the flag, and releases
  // the call control last, since the hang-up still needs it.
  EXPECT_EQ(log.lines, (Lines{"set CallState=6 conn", "set RemoteRing=0 conn", "cc.HangupCall()",
                              "OnDisconnected(1,10)", "set CallState=1 conn", "set 323StackInitialized=0 conn",
                              "cc.Release()"}));
  // The recorder still points to the destroyed connection, so it goes before any further store
  // write reaches it.
  recorder.reset();
}

TEST_F(C323Test, TwoAcknowledgementsWhilePlacingVideo) {
  Reach(CONN_VIDEO_PLACING);
  // The first acknowledgement both stores the handle and completes the call. The handle is written
  // without a sender, hence the "-".
  Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 11);
  EXPECT_EQ(conn->GetState(), CONN_VIDEO_CONNECTED);
  EXPECT_EQ(log.With("set VidTxChanHandle"), Lines{"set VidTxChanHandle=11 -"});
  log.Clear();
  Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 12);
  // The whole log is compared: the second acknowledgement replaces the handle and does not report
  // a connection again.
  EXPECT_EQ(log.lines, Lines{"set VidTxChanHandle=12 -"});
  // A repeated receive-channel request only replaces the handle.
  Event(CFX_CB_VIDEO_RX_CHANNEL_REQ, 21);
  Event(CFX_CB_VIDEO_RX_CHANNEL_REQ, 22);
  EXPECT_EQ(Store().GetInt(connprop::kVidRxChanHandle), 22);
  EXPECT_EQ(conn->GetState(), CONN_VIDEO_CONNECTED);
}

// kTable reaches a video offer only from idle (10) or from a connected voice call (6), so while a
// voice call is being placed the offer is answered 0 and the placing goes on.
TEST_F(C323Test, AVideoOfferInAStateThatCannotTakeItIsRejected) {
  Reach(CONN_VOICE_PLACING);
  Event(CFX_CB_VIDEO_INCOMING);
  EXPECT_EQ(conn->GetState(), CONN_VOICE_PLACING);
  EXPECT_EQ(log.lines, Lines{"cc.AnswerCall(0)"});
}

}  // namespace
