// The call-event dispatch: every code in every state, over a connection whose transitions record what
// they are asked for, and the failure reasons.
#include <gtest/gtest.h>

#include "base/winerror.h"
#include "conn_fixture.h"

namespace {

using namespace conntest;

TEST(FailureReason, EachCodeGivesItsReason) {
  // The reasons don't follow from the codes by a fixed offset: 2 gives 24 but 3 gives 22, and 91
  // and 92 give 101 and 100. Codes without a reason of their own, such as -1, 17, 90 and 93, give
  // 20, the same as code 0.
  const std::pair<LPARAM, int> rows[] = {{0, 20},  {1, 21},  {2, 24},  {3, 22},  {4, 25},  {5, 23},
                                         {6, 26},  {7, 27},  {8, 28},  {9, 29},  {10, 31}, {11, 32},
                                         {12, 33}, {13, 34}, {14, 35}, {15, 36}, {16, 20}, {91, 101},
                                         {92, 100}, {17, 20}, {-1, 20}, {90, 20}, {93, 20}};
  for (auto [code, reason] : rows) EXPECT_EQ(FailureReasonForCode(code), reason) << code;
}

// Puts a store recorder made for the probe in place of the fixture's, so store writes land in the
// same log as listener and call-control lines. The recorder holds the probe's address and is
// therefore destroyed first.
struct DispatchTest : ConnFixture {
  std::unique_ptr<ProbeConnection> probe;
  void SetUp() override {
    ConnFixture::SetUp();
    probe = std::make_unique<ProbeConnection>(&listener, log);
    recorder = std::make_unique<StoreRecorder>(log, probe.get());
    log.Clear();
  }
  void TearDown() override {
    recorder.reset();
    probe.reset();
    ConnFixture::TearDown();
  }
  // SendMessage returns only when the window has handled the message, so the checks can follow at
  // once without a wait.
  void Send(int code, LPARAM datum) {
    // Through the window, as the call controls deliver them.
    SendMessageA(probe->GetConnectionWnd()->GetSafeHwnd(), RegisterWindowMessageA(kInternetCallControlMessage),
                 static_cast<WPARAM>(code), datum);
  }
};

// Both tests compare positions in the state enum, so they hold only while the video states keep
// their order there. A state added or moved needs a look at both.
bool VideoInCall(int s) { return s >= CONN_VIDEO_REQUESTING && s <= CONN_VOICE_VIDEO_CONNECTED; }
bool VideoCall(int s) { return s >= CONN_VIDEO_PLACING; }

// What the call-event dispatch table makes of `code` in state `s`, with transitions that all succeed and
// CanChangeState 1: the states asked for, then the log lines (listener, store writes, call control).
struct Expect {
  std::vector<int> asked;
  Lines lines;
};
Expect ExpectedFor(int code, int s, LPARAM datum) {
  // Where the events that end video lead: video inside a voice call falls back to the voice call,
  // another video call goes idle, and a state without video asks for nothing.
  const std::vector<int> backToVoice =
      VideoInCall(s) ? std::vector<int>{CONN_VOICE_CONNECTED} : VideoCall(s) ? std::vector<int>{CONN_IDLE} : std::vector<int>{};
  // States in which a video offer is not rejected. Two of them move on to an offered state. In the
  // other two an offer is already waiting, so a repeated one is ignored, while elsewhere it is
  // answered with cc.AnswerCall(0).
  const bool offerState = s == CONN_IDLE || s == CONN_VOICE_CONNECTED || s == CONN_VIDEO_OFFERED_IN_CALL ||
                          s == CONN_VIDEO_OFFERED;
  // The first channel to come up, sending or receiving, connects the video: the audio mode is
  // written, then the connected state is asked for. If video is already connected only the handle
  // is stored, so the second channel asks for nothing more.
  auto channelUp = [&](const char* name, bool rx) -> Expect {
    Expect e;
    if (s == CONN_VOICE_VIDEO_CONNECTED || s == CONN_VIDEO_CONNECTED) {
    } else if (s == CONN_VIDEO_REQUESTING || s == CONN_VIDEO_ACCEPTING) {
      e.lines.push_back("set AudioOperationMode=0 -");
      e.asked = {CONN_VOICE_VIDEO_CONNECTED};
    } else if (s == CONN_VIDEO_PLACING || s == CONN_VIDEO_ANSWERING) {
      e.lines.push_back("set AudioOperationMode=0 -");
      e.asked = {CONN_VIDEO_CONNECTED};
    } else {
      // In a state that expects no video the channel is ignored altogether: no handle is stored
      // and no receive channel accepted.
      return e;
    }
    e.lines.push_back(std::string("set ") + name + "=" + std::to_string(datum) + " -");
    if (rx) e.lines.push_back("cc.AcceptChannel(0)");
    return e;
  };
  // Events that connect or end the call ask for their state whatever the current one is. Even in
  // CONN_IDLE a hang-up is expected to ask for CONN_IDLE again.
  switch (code) {
    case 0: return {{CONN_VOICE_CONNECTED}, {}};
    case 1: case 5: case 6: case 7: case 8: case 13: case 34: return {{CONN_IDLE}, {}};
    case 2: return {{CONN_VOICE_OFFERED}, {}};
    case 9: return {{}, {"cc.GetCommHandle()", "set CommHandle=0 wnd"}};  // datum 0
    case 10: case 11: case 19: case 20: return {backToVoice, {}};
    case 12: case 17:
      if (!offerState) return {{}, {"cc.AnswerCall(0)"}};
      if (s == CONN_IDLE) return {{CONN_VIDEO_OFFERED}, {}};
      if (s == CONN_VOICE_CONNECTED) return {{CONN_VIDEO_OFFERED_IN_CALL}, {}};
      return {{}, {}};
    case 30: return {{}, {"OnChannelOpened()"}};  // datum 0x10000
    case 31: return {{}, {"OnChannelClosed()"}};
    case 32: return {{}, {"OnLineStatus(1)"}};
    case 33: return {{}, {"OnLineStatus(2)"}};
    // The datum is passed on whole: 0x1002A arrives as 65578.
    case 35: return {{}, {"OnLineQuality(1," + std::to_string(datum) + ")"}};
    case 37: return channelUp("VidTxChanHandle", false);
    case 38: return channelUp("VidRxChanHandle", true);
    case 41: return {{}, {"OnRetrain(" + std::to_string(datum) + ")"}};
    case 42: return {{}, {"OnNewBitRate(" + std::to_string(datum) + ")"}};
    default: return {{}, {}};  // 3, 4 and 14 (the base's ringing does nothing), 15, 16, 18, 21-29, 36, 39, 40, > 42
  }
}

TEST_F(DispatchTest, EveryCodeInEveryState) {
  for (int s = 0; s < kConnectionStateCount; ++s) {
    // Goes one past 42, the last code with an entry, to show that a higher one is ignored.
    for (int code = 0; code <= 43; ++code) {
      LPARAM datum = 0;
      // Some codes act only on a suitable datum or pass it on, so they get one that shows up in
      // the log. The rest are sent 0.
      if (code == 30 || code == 31) datum = 0x10000;
      if (code == 35) datum = 0x1002A;
      if (code == 37 || code == 38 || code == 41 || code == 42) datum = 77;
      SCOPED_TRACE(std::string(StateName(s)) + " code " + std::to_string(code));
      // The previous code may have moved the state, so it is forced again for each one.
      probe->Force(static_cast<ConnectionState>(s));
      probe->asked.clear();
      log.Clear();
      Send(code, datum);
      const Expect e = ExpectedFor(code, s, datum);
      std::vector<int> asked;
      for (auto [u, st] : probe->asked) {
        EXPECT_EQ(u, 0) << "events never count as the user's";
        asked.push_back(st);
      }
      EXPECT_EQ(asked, e.asked);
      // The complete log is compared, so a stray store write or call-control call fails the test
      // too.
      EXPECT_EQ(log.lines, e.lines);
    }
  }
}

TEST_F(DispatchTest, DataThatFailTheirTestsDoNothing) {
  probe->Force(CONN_VOICE_CONNECTED);
  // The channel events need a high word of 1 and a low word of 0, as in 0x10000. Each value here
  // misses at least one of the two.
  for (LPARAM d : {0, 1, 0x10001, 0x20000}) {
    Send(CFX_CB_OPEN_CHANNEL_INDICATION, d);
    Send(CFX_CB_CLOSE_CHANNEL_INDICATION, d);
  }
  Send(CFX_CB_VIDEO_CONNECTED, 1);
  EXPECT_TRUE(log.lines.empty());
  // Board audio makes "AudioOperationMode" 1.
  probe->SetAudioDevice(1);
  probe->Force(CONN_VIDEO_PLACING);
  log.Clear();
  Send(CFX_CB_VIDEO_TX_CHANNEL_ACK, 9);
  // The device was set to 1 above. With the default device the table test expects a 0 in the same
  // place.
  EXPECT_EQ(log.lines, (Lines{"set AudioOperationMode=1 -", "set VidTxChanHandle=9 -"}));
}

TEST_F(DispatchTest, FailuresStoreTheirReasonBeforeGoingIdle) {
  struct Row {
    int code;
    LPARAM datum;
    int reason;
  };
  const Row rows[] = {{CFX_CB_AUDIO_CALL_FAILED, 3, 22},  {CFX_CB_AUDIO_CALL_FAILED, 91, 101},
                      {CFX_CB_AUDIO_CALL_FAILED, 0, 20},  {CFX_CB_AUDIO_CALL_FAILED, 16, 20},
                      {CFX_CB_VIDEO_CALL_FAILED, 92, 100}, {CFX_CB_NETWORK_NOT_RESPONDING, 0, 37}};
  for (const Row& row : rows) {
    int seen = -1;
    // Reads the reason while the transition is under way. If it were stored only afterwards, seen
    // would be the 0 set below and not the row's reason.
    probe->during = [&](ConnectionState) { seen = probe->GetFailureReason(); };
    probe->Force(CONN_VOICE_PLACING);
    probe->SetFailureReason(0);
    Send(row.code, row.datum);
    EXPECT_EQ(probe->GetFailureReason(), row.reason) << row.code << "/" << row.datum;
    // A video failure asks for no transition while a voice call is being placed, so the hook
    // doesn't run and seen stays -1. Its reason must be stored all the same.
    if (row.code != CFX_CB_VIDEO_CALL_FAILED) {
      EXPECT_EQ(seen, row.reason);
    }
  }
  // A video failure in a voice call stores its reason and changes nothing.
  probe->Force(CONN_VOICE_CONNECTED);
  probe->asked.clear();
  Send(CFX_CB_VIDEO_CALL_FAILED, 3);
  EXPECT_EQ(probe->GetFailureReason(), 22);
  EXPECT_TRUE(probe->asked.empty());
}

TEST_F(DispatchTest, AGoIdleRefusedDuringAChangeIsCarriedOutLater) {
  CConnectionWnd& w = *probe->GetConnectionWnd();
  // The remote hang-up arrives inside a change (a call control sends it while an action waits).
  probe->during = [&](ConnectionState s) {
    // The state check keeps the hang-up to this one transition.
    if (s == CONN_VIDEO_REQUESTING) Send(CFX_CB_AUDIO_REMOTE_HANGUP, 0);
  };
  probe->Force(CONN_VOICE_CONNECTED);
  probe->RequestVideo();
  // The hang-up could not be carried out inside the change, so it is kept as a flag. The record
  // holds only the video request.
  EXPECT_EQ(w.GoIdleFlag(), 1);
  EXPECT_EQ(probe->asked.size(), 1u);
  // In a voice-only call nothing else would end it: the next tick does.
  probe->during = nullptr;
  w.Tick();
  ASSERT_EQ(probe->asked.size(), 2u);
  EXPECT_EQ(probe->asked[1], (std::pair<int, int>{0, CONN_IDLE}));
  EXPECT_EQ(w.GoIdleFlag(), 0);
  w.Tick();
  EXPECT_EQ(probe->asked.size(), 2u);  // once only
}

TEST_F(DispatchTest, BackToVoiceCarriesAPendingGoIdleOut) {
  CConnectionWnd& w = *probe->GetConnectionWnd();
  probe->during = [&](ConnectionState s) {
    // Sets up a pending hang-up as above, but here a later event carries it out and not a tick.
    if (s == CONN_VOICE_VIDEO_CONNECTED) Send(CFX_CB_AUDIO_REMOTE_HANGUP, 0);
  };
  probe->Force(CONN_VIDEO_REQUESTING);
  Send(CFX_CB_VIDEO_TX_CHANNEL_ACK, 4);  // asks for voice and video, during which the hang-up comes
  ASSERT_EQ(w.GoIdleFlag(), 1);
  probe->during = nullptr;
  probe->asked.clear();
  Send(CFX_CB_VIDEO_DISCONNECTED, 0);
  // A single event asks for both states, voice first and then idle, without a tick between them.
  EXPECT_EQ(probe->asked, (std::vector<std::pair<int, int>>{{0, CONN_VOICE_CONNECTED}, {0, CONN_IDLE}}));
  EXPECT_EQ(w.GoIdleFlag(), 0);
}

TEST_F(DispatchTest, VideoOffersDuringAChangeOrWhenRefusedAreDropped) {
  struct NoOffers : ProbeConnection {
    using ProbeConnection::ProbeConnection;
    int CanAcceptVideoOffer() override { return 0; }
  };
  NoOffers closed(&listener, log);
  // Send goes to the probe's window, so the event is handed directly to this connection's own
  // window object.
  closed.GetConnectionWnd()->OnCallControlCallback(CFX_CB_VIDEO_INCOMING, 0);
  EXPECT_TRUE(closed.asked.empty());
  // During a change: dropped, not rejected.
  probe->during = [&](ConnectionState) { Send(CFX_CB_VIDEO_RING, 0); };
  probe->Force(CONN_IDLE);
  log.Clear();
  probe->MakeCall("a", 1);
  EXPECT_EQ(probe->asked.size(), 1u);
  // A rejected offer would have logged cc.AnswerCall(0), so no call-control line means that the
  // offer was simply dropped.
  EXPECT_TRUE(log.With("cc.").empty());
}

}  // namespace

namespace {

using namespace conntest;

// "Back to voice" in a call whose table has no way back to the voice call ends the call instead.
TEST_F(DispatchTest, BackToVoiceWithoutAWayBackGoesIdle) {
  struct NoWayBack : ProbeConnection {
    using ProbeConnection::ProbeConnection;
    // Refuses only the voice call and allows every other state, which leaves CONN_IDLE as the way
    // out.
    int CanChangeState(ConnectionState s) override { return s != CONN_VOICE_CONNECTED; }
  };
  NoWayBack c(&listener, log);
  for (int code : {CFX_CB_VIDEO_DISCONNECTED, CFX_CB_VIDEO_REMOTE_HANGUP, CFX_CB_VIDEO_CALL_FAILED,
                   CFX_CB_VIDEO_CALL_CANCELLED}) {
    for (int s = CONN_VIDEO_REQUESTING; s <= CONN_VOICE_VIDEO_CONNECTED; ++s) {
      SCOPED_TRACE(std::string(StateName(s)) + " code " + std::to_string(code));
      c.Force(static_cast<ConnectionState>(s));
      c.asked.clear();
      c.GetConnectionWnd()->OnCallControlCallback(static_cast<WPARAM>(code), 0);
      // The voice call is ruled out by CanChangeState beforehand, so it doesn't appear in the
      // record as a failed attempt. Only CONN_IDLE is asked for.
      EXPECT_EQ(c.asked, (std::vector<std::pair<int, int>>{{0, CONN_IDLE}}));
    }
  }
}

}  // namespace
