// The connection core: which state each request asks for, the state-change frame, the queued
// notifications, the countdown, the audio settings and the audio levels.
#include <gtest/gtest.h>

#include <functional>

#include "base/winerror.h"
#include "conn_fixture.h"
#include "fakebackends.h"

namespace {

using namespace conntest;

// The probe takes the fixture's listener and log, so it is built after the fixture's set-up and
// destroyed before its tear-down. The log is cleared last, so that no line written while the probe
// is built counts in a test.
struct CoreTest : ConnFixture {
  std::unique_ptr<ProbeConnection> probe;
  void SetUp() override {
    ConnFixture::SetUp();
    probe = std::make_unique<ProbeConnection>(&listener, log);
    log.Clear();
  }
  void TearDown() override {
    probe.reset();
    ConnFixture::TearDown();
  }
  // Drops the user flag from each recorded request and returns the states in the order asked,
  // checking on the way that the flag is 1. A countdown's expiry is recorded with 0, so the tests
  // of expiries read probe->asked directly.
  std::vector<int> Asked() {
    std::vector<int> out;
    for (auto [u, s] : probe->asked) {
      EXPECT_EQ(u, 1) << "requests count as asked by the user";
      out.push_back(s);
    }
    return out;
  }
};

// States count up from 0, so -1 can't be mistaken for one of them.
constexpr int kAll = -1;
enum Req { kMakeVoice, kMakeVideo, kAnswer, kAnswerAsVideo, kRefuse, kRefuseAsVideo, kRequestVideo, kAcceptVideo,
           kDeclineVideo, kEndVideo, kHangup };

// AnswerCall takes two flags, accept and then as video, so the four answer requests are their four
// combinations. The E_FAIL at the end is reached only by a value outside the enum.
HRESULT RunRequest(ProbeConnection& c, Req r) {
  switch (r) {
    case kMakeVoice: return c.MakeCall("a", 1);
    case kMakeVideo: return c.MakeCall("a", 2);
    case kAnswer: return c.AnswerCall(TRUE, FALSE);
    case kAnswerAsVideo: return c.AnswerCall(TRUE, TRUE);
    case kRefuse: return c.AnswerCall(FALSE, FALSE);
    case kRefuseAsVideo: return c.AnswerCall(FALSE, TRUE);
    case kRequestVideo: return c.RequestVideo();
    case kAcceptVideo: return c.AnswerVideo(TRUE);
    case kDeclineVideo: return c.AnswerVideo(FALSE);
    case kEndVideo: return c.EndVideo();
    case kHangup: return c.Hangup();
  }
  return E_FAIL;
}

// Runs the table against every state. A request's specific rows must stand before its kAll row,
// because that row covers only the states not yet met when the loop gets to it.
TEST_F(CoreTest, EachRequestAsksForItsStateOrIsRefusedAtOnce) {
  struct Row {
    Req req;
    int state;   // kAll: every state not listed before for this request
    int answer;  // what the transitions answer
    std::vector<int> asked;
    HRESULT result;
  };
  // When the transitions answer 0, the answering rows list two states: kAnswer in
  // CONN_VOICE_OFFERED asks for CONN_VOICE_ANSWERING and, once that is refused, for CONN_IDLE. A
  // row with an empty list is a request turned down without any transition being asked for.
  const Row rows[] = {
      {kMakeVoice, CONN_IDLE, 1, {CONN_VOICE_PLACING}, 0},
      {kMakeVoice, CONN_IDLE, 0, {CONN_VOICE_PLACING}, E_FAIL},
      {kMakeVoice, kAll, 1, {}, E_FAIL},
      {kMakeVideo, CONN_IDLE, 1, {CONN_VIDEO_PLACING}, 0},
      {kMakeVideo, kAll, 1, {}, E_FAIL},
      {kAnswer, CONN_VOICE_OFFERED, 1, {CONN_VOICE_ANSWERING}, 0},
      {kAnswer, CONN_VOICE_OFFERED, 0, {CONN_VOICE_ANSWERING, CONN_IDLE}, E_FAIL},
      {kAnswer, CONN_VIDEO_OFFERED, 1, {CONN_VIDEO_ANSWERING}, 0},
      {kAnswer, CONN_VIDEO_OFFERED, 0, {CONN_VIDEO_ANSWERING, CONN_IDLE}, E_FAIL},
      {kAnswer, kAll, 1, {}, E_FAIL},
      {kAnswerAsVideo, CONN_VOICE_OFFERED, 1, {CONN_VIDEO_ANSWERING}, 0},
      {kAnswerAsVideo, CONN_VOICE_OFFERED, 0, {CONN_VIDEO_ANSWERING, CONN_IDLE}, E_FAIL},
      {kAnswerAsVideo, CONN_VIDEO_OFFERED, 1, {CONN_VIDEO_ANSWERING}, 0},
      {kAnswerAsVideo, kAll, 1, {}, E_FAIL},  // never hangs a running call up
      {kRefuse, kAll, 1, {CONN_IDLE}, E_FAIL},
      {kRefuseAsVideo, kAll, 1, {CONN_IDLE}, E_FAIL},
      {kRequestVideo, CONN_VOICE_CONNECTED, 1, {CONN_VIDEO_REQUESTING}, 0},
      {kRequestVideo, kAll, 1, {}, E_FAIL},
      {kAcceptVideo, CONN_VIDEO_OFFERED_IN_CALL, 1, {CONN_VIDEO_ACCEPTING}, 0},
      {kAcceptVideo, CONN_VIDEO_OFFERED_IN_CALL, 0, {CONN_VIDEO_ACCEPTING, CONN_VOICE_CONNECTED}, E_FAIL},
      {kAcceptVideo, kAll, 1, {}, E_FAIL},
      {kDeclineVideo, CONN_VIDEO_OFFERED_IN_CALL, 1, {CONN_VOICE_CONNECTED}, 0},
      {kDeclineVideo, kAll, 1, {}, E_FAIL},
      {kEndVideo, CONN_VIDEO_REQUESTING, 1, {CONN_VOICE_CONNECTED}, 0},
      {kEndVideo, CONN_VIDEO_ACCEPTING, 1, {CONN_VOICE_CONNECTED}, 0},
      {kEndVideo, CONN_VOICE_VIDEO_CONNECTED, 0, {CONN_VOICE_CONNECTED}, E_FAIL},
      {kEndVideo, kAll, 1, {}, E_FAIL},
      {kHangup, kAll, 1, {CONN_IDLE}, 0},
  };
  for (int s = 0; s < kConnectionStateCount; ++s) {
    // Holds the request and state pairs already run. It is rebuilt for each state, as a kAll row
    // may be used up in one state and still be due in the next.
    std::vector<std::pair<Req, int>> seen;
    for (const Row& row : rows) {
      bool listed = false;
      for (auto [r, st] : seen) listed |= r == row.req && st == s;
      if (row.state != kAll && row.state != s) continue;
      // Only kAll rows are skipped as listed. Two specific rows for the same state, such as
      // kMakeVoice in CONN_IDLE with answers 1 and 0, both run.
      if (row.state == kAll && listed) continue;
      seen.emplace_back(row.req, s);
      // The row before may have moved the state, so each row forces its own starting state and
      // empties the record.
      probe->Force(static_cast<ConnectionState>(s));
      probe->asked.clear();
      probe->answer = row.answer;
      const HRESULT r = RunRequest(*probe, row.req);
      SCOPED_TRACE(std::string(StateName(s)) + " request " + std::to_string(row.req));
      EXPECT_EQ(r, row.result);
      EXPECT_EQ(Asked(), row.asked);
      // The state moves only to the one a successful transition was asked for.
      const int expected = row.result == 0 ? row.asked.front() : (row.answer == 1 && !row.asked.empty() ? row.asked.back() : s);
      // The result alone doesn't tell the state: kRefuse returns E_FAIL, yet its transition to
      // CONN_IDLE succeeds and the state follows. With answer 0 nothing is taken, so kAnswer stays
      // in CONN_VOICE_OFFERED although two states were asked for.
      EXPECT_EQ(probe->GetState(), expected);
    }
  }
}

TEST_F(CoreTest, MakeCallKeepsAddressAndKindEvenWhenRefusedAndFollowsVoiceSetup) {
  probe->Force(CONN_VOICE_CONNECTED);
  // A call is refused while another is connected, but the address and kind are stored before that
  // is decided, so both getters already show the new values.
  EXPECT_EQ(probe->MakeCall("10.1.1.1", 2), E_FAIL);
  EXPECT_STREQ(probe->GetDialledAddress(), "10.1.1.1");
  EXPECT_EQ(probe->GetCallKind(), 2);
  probe->Force(CONN_IDLE);
  // With voiceSetup 0 a voice call skips CONN_VOICE_PLACING and asks for CONN_VOICE_CONNECTED
  // straight away.
  probe->voiceSetup = 0;
  probe->SetFailureReason(31);
  EXPECT_EQ(probe->MakeCall("", 1), 0);
  // The record was not cleared since the refused call above, so the single entry also shows that
  // the refused call asked for nothing.
  EXPECT_EQ(Asked(), std::vector<int>{CONN_VOICE_CONNECTED});
  EXPECT_EQ(probe->GetFailureReason(), 0);
  // Without voice set-up a video call is still placed as one.
  probe->Force(CONN_IDLE);
  probe->asked.clear();
  EXPECT_EQ(probe->MakeCall("b", 2), 0);
  EXPECT_EQ(Asked(), std::vector<int>{CONN_VIDEO_PLACING});
  // Answering clears the reason as well, even when it is refused.
  probe->SetFailureReason(31);
  // The video call just placed has left the connection in a state with no offer to answer, hence
  // the refusal.
  EXPECT_EQ(probe->AnswerCall(TRUE, FALSE), E_FAIL);
  EXPECT_EQ(probe->GetFailureReason(), 0);
}

// An accept the transition refuses is reported as failed, though the fall-back it leads to succeeds.
TEST_F(CoreTest, AFailedAcceptIsReportedEvenWhenItsFallBackSucceeds) {
  // The last entry of asked is the fall-back, which is also the state the connection must end in.
  struct Row {
    ConnectionState state;
    Req req;
    ConnectionState refused;
    std::vector<int> asked;
  };
  const Row rows[] = {
      {CONN_VIDEO_OFFERED_IN_CALL, kAcceptVideo, CONN_VIDEO_ACCEPTING, {CONN_VIDEO_ACCEPTING, CONN_VOICE_CONNECTED}},
      {CONN_VOICE_OFFERED, kAnswer, CONN_VOICE_ANSWERING, {CONN_VOICE_ANSWERING, CONN_IDLE}},
      {CONN_VIDEO_OFFERED, kAnswer, CONN_VIDEO_ANSWERING, {CONN_VIDEO_ANSWERING, CONN_IDLE}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(StateName(row.state));
    probe->Force(row.state);
    probe->asked.clear();
    // The hook runs while a transition is being asked for and sets the answer by its target. For
    // kAcceptVideo, CONN_VIDEO_ACCEPTING gets 0 and CONN_VOICE_CONNECTED gets 1, which a fixed
    // answer could not give.
    probe->during = [&](ConnectionState s) { probe->answer = s == row.refused ? 0 : 1; };
    EXPECT_EQ(RunRequest(*probe, row.req), E_FAIL);
    EXPECT_EQ(Asked(), row.asked);
    EXPECT_EQ(probe->GetState(), row.asked.back());
  }
}

TEST_F(CoreTest, VideoEndingIsWrittenAroundTheEndOfVideo) {
  // This recorder is made for the probe. The fixture's own is dropped on the next line, so that a
  // store write isn't logged by both.
  StoreRecorder rec(log, probe.get());
  recorder.reset();
  for (int s : {CONN_VIDEO_REQUESTING, CONN_VIDEO_ACCEPTING, CONN_VOICE_VIDEO_CONNECTED}) {
    probe->Force(static_cast<ConnectionState>(s));
    log.Clear();
    EXPECT_EQ(probe->BeginEndVideo(), 0);
    // EndVideo must write VideoEnding back to 0 even when its transition is refused. Otherwise the
    // 1 from BeginEndVideo would stay in the store while the video goes on.
    probe->answer = 0;
    EXPECT_EQ(probe->EndVideo(), E_FAIL);
    EXPECT_EQ(log.lines, (Lines{"set VideoEnding=1 conn", "set VideoEnding=0 conn"}));
    probe->answer = 1;
  }
  // With no video to end, both calls fail before they write anything, so VideoEnding never becomes
  // 1 here.
  probe->Force(CONN_VOICE_CONNECTED);
  log.Clear();
  EXPECT_EQ(probe->BeginEndVideo(), E_FAIL);
  EXPECT_EQ(probe->EndVideo(), E_FAIL);
  EXPECT_TRUE(log.lines.empty());
  // Hangup writes the 0 without a BeginEndVideo before it, so a hang-up leaves no stale 1 behind.
  EXPECT_EQ(probe->Hangup(), 0);
  EXPECT_EQ(log.lines, Lines{"set VideoEnding=0 conn"});
}

TEST_F(CoreTest, NoRequestNestsInsideAChange) {
  // Starts at 0, the success value, so the E_FAIL check below also proves that the hook ran.
  HRESULT inner = 0;
  probe->during = [&](ConnectionState) { inner = probe->Hangup(); };
  EXPECT_EQ(probe->MakeCall("a", 1), 0);
  EXPECT_EQ(inner, E_FAIL);
  // The inner Hangup is turned down before it reaches a transition: CONN_IDLE is missing from the
  // record, and the outer change completes as if nothing had happened.
  EXPECT_EQ(Asked(), std::vector<int>{CONN_VOICE_PLACING});
  EXPECT_EQ(probe->GetState(), CONN_VOICE_PLACING);
  // From a store observer during the change, too.
  probe->during = [&](ConnectionState) { Store().SetInt(nullptr, connprop::kCallState, 3); };
  // Makes a request from inside a store notification. As with inner, got starts at 0, so finding
  // E_FAIL shows that OnCallState was really called during the change.
  struct Nested : CConnectionPropertyObserver {
    ProbeConnection* c;
    HRESULT got = 0;
    int OnCallState(int) override {
      got = c->RequestVideo();
      return 1;
    }
  } observer;
  observer.c = probe.get();
  probe->Force(CONN_VOICE_CONNECTED);
  probe->asked.clear();
  EXPECT_EQ(probe->RequestVideo(), 0);
  EXPECT_EQ(observer.got, E_FAIL);
  EXPECT_EQ(probe->asked.size(), 1u);
}

// Queues two notifications inside a change and tries both ways of sending them there,
// DeliverNotifications and a tick. Neither may reach the listener until the change is over.
TEST_F(CoreTest, QueuedNotificationsFireOnTheFirstTickAfterTheChangeInOrder) {
  probe->during = [&](ConnectionState) {
    probe->QueueLineStatus(3);
    probe->QueueConnected(1);
    probe->DeliverNotifications();  // inside a change nothing goes out
    probe->GetConnectionWnd()->Tick();
  };
  probe->MakeCall("a", 1);
  EXPECT_TRUE(log.lines.empty());
  // The hook is removed first, so the tick below runs outside any change and sends what is queued,
  // oldest first.
  probe->during = nullptr;
  probe->GetConnectionWnd()->Tick();
  EXPECT_EQ(log.lines, (Lines{"OnLineStatus(3)", "OnConnected(1)"}));
  log.Clear();
  probe->QueueConnected(2);
  probe.reset();  // discarded, never fired
  EXPECT_TRUE(log.lines.empty());
}

// A countdown is given in seconds and counted in ticks, four to the second: 35 seconds are 140
// ticks, so 139 must do nothing and the next one expires.
TEST_F(CoreTest, TheCountdownExpiresAfterFourTicksASecond) {
  CConnectionWnd& w = *probe->GetConnectionWnd();
  probe->Force(CONN_VOICE_PLACING);
  // A time of 0 cancels, and the result tells whether a countdown was running: FALSE here, TRUE
  // further down where one of 2 seconds is stopped.
  EXPECT_EQ(w.StartCountdown(0, CONN_IDLE), FALSE);  // nothing to cancel
  EXPECT_EQ(w.StartCountdown(35, CONN_IDLE), TRUE);
  // A countdown that is running is not replaced. The second start is refused, and the first one's
  // time and target stay.
  EXPECT_EQ(w.StartCountdown(10, CONN_VOICE_CONNECTED), FALSE);
  EXPECT_EQ(w.CountdownTarget(), CONN_IDLE);
  for (int i = 0; i < 139; ++i) w.Tick();
  EXPECT_TRUE(probe->asked.empty());
  EXPECT_FALSE(w.HasTimedOut());
  probe->answer = 1;
  w.Tick();
  // The 0 in the pair marks the request as not the user's.
  EXPECT_EQ(probe->asked, (std::vector<std::pair<int, int>>{{0, CONN_IDLE}}));
  EXPECT_FALSE(w.IsCountdownRunning());  // taken
  EXPECT_EQ(w.StartCountdown(2, CONN_IDLE), TRUE);
  EXPECT_EQ(w.StartCountdown(0, CONN_IDLE), TRUE);
  // The cancelled 2 seconds would have run out after 8 ticks, so 20 leave no doubt that nothing
  // expires.
  for (int i = 0; i < 20; ++i) w.Tick();
  EXPECT_EQ(probe->asked.size(), 1u);
  // Stored time-outs are clamped so seconds x 4 always fits.
  EXPECT_EQ(w.StartCountdown(1 << 30, CONN_IDLE), TRUE);
  // 1 << 30 seconds times 4 is 2 to the 32nd, too much for a 32-bit int. Clamped to 3600 seconds
  // first, the count is 14400 ticks.
  EXPECT_EQ(w.CountdownTicks(), 3600 * 4);
  // The second argument is the default, used when the stored value is 0 or negative. Values above
  // 3600 become 3600, and those between are kept.
  EXPECT_EQ(ClampTimeOut(0, 35), 35);
  EXPECT_EQ(ClampTimeOut(-5, 45), 45);
  EXPECT_EQ(ClampTimeOut(9999, 45), 3600);
  EXPECT_EQ(ClampTimeOut(12, 45), 12);
}

TEST_F(CoreTest, AnExpiryRefusedDuringAChangeIsAskedAgainUntilTaken) {
  CConnectionWnd& w = *probe->GetConnectionWnd();
  // One second is four ticks. Three are used up here, so that the fourth can be made to fall
  // inside a change.
  w.StartCountdown(1, CONN_IDLE);
  w.Tick();
  w.Tick();
  w.Tick();
  // The fourth tick runs inside another change, as the hang-up pump's ticks do.
  probe->during = [&](ConnectionState) {
    // The size check lets the tick run only within RequestVideo's own transition. When the expiry
    // is asked for again later the record has two entries, and the hook stays quiet.
    if (probe->asked.size() == 1) w.Tick();
  };
  probe->Force(CONN_VOICE_CONNECTED);
  probe->RequestVideo();
  EXPECT_EQ(probe->asked.size(), 1u);  // the expiry was refused
  EXPECT_TRUE(w.IsCountdownRunning());
  // The refused expiry stays pending with the countdown still running, which is what makes the
  // next tick ask again.
  EXPECT_TRUE(w.HasTimedOut());
  w.Tick();
  ASSERT_EQ(probe->asked.size(), 2u);
  EXPECT_EQ(probe->asked[1], (std::pair<int, int>{0, CONN_IDLE}));
  EXPECT_FALSE(w.IsCountdownRunning());
  EXPECT_EQ(w.StartCountdown(5, CONN_IDLE), TRUE);  // time-outs work again
  // A refused expiry that is cancelled before a later tick is not asked again.
  for (int i = 0; i < 19; ++i) w.Tick();
  probe->during = [&](ConnectionState) {
    if (probe->asked.size() == 3) w.Tick();
  };
  probe->Force(CONN_VOICE_CONNECTED);
  probe->RequestVideo();
  ASSERT_EQ(probe->asked.size(), 3u);
  ASSERT_TRUE(w.HasTimedOut());
  // Cancelling also clears the timed-out mark. If it stayed, the ticks below would still ask for
  // CONN_IDLE and end a call whose time-out had been called off.
  EXPECT_EQ(w.StartCountdown(0, CONN_IDLE), TRUE);
  EXPECT_FALSE(w.HasTimedOut());
  probe->during = nullptr;
  for (int i = 0; i < 8; ++i) w.Tick();
  EXPECT_EQ(probe->asked.size(), 3u);
}

TEST_F(CoreTest, SettersKeepValuesAndGettersRefuseNull) {
  EXPECT_EQ(probe->SetVolume(300), 0);  // clamped to 255, the kept value: nothing pushed
  int v = 0;
  EXPECT_EQ(probe->GetVolume(&v), 0);
  EXPECT_EQ(v, 255);
  // Gain is clamped at the lower end, so -4 is kept as 0.
  probe->SetMicGain(-4);
  probe->GetMicGain(&v);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(probe->GetAudioDevice(nullptr), E_FAIL);
  EXPECT_EQ(probe->GetAudioDevice(&v), 0);
  // The device is 2 without having been set. The next test shows that this is wave audio, where
  // volume goes to the mixer.
  EXPECT_EQ(v, 2);
  EXPECT_EQ(probe->SetRejectIncoming(TRUE), 0);
  EXPECT_EQ(probe->GetRejectIncoming(), 1);
}

// ApplySettings over the H.323 connection's fake call control and the fake mixer controls.
TEST_F(CoreTest, ApplySettingsPushesWhatDiffersFromTheProgramWideLastApplied) {
  // The rows are steps on one connection, run in order. Each expects only what its own change adds
  // to the state the rows before have left, so they can't be reordered or run alone.
  struct Row {
    const char* name;
    std::function<HRESULT(CConnection&)> act;
    Lines expected;
  };
  // The audio-device override goes to the audio-stack module, bound here to recording back ends.
  cfxtest::FakeBackends backends;
  backends.SetHandler(cfx::Backend::Morvek, "SetAudioMediaOverride", [this](const cfxtest::FakeCall& c) {
    log.Add("cc.SetAudioMediaOverride(" + std::to_string(c.args.at(0)) + ")");
    return int64_t{0};
  });
  ASSERT_TRUE(cc().BindAudioStack());
  // Mixer values are the setting times 256: volume 255 gives 65280, 128 gives 32768 and gain 16
  // gives 4096. A duplex mode set under wave audio is only kept, and is pushed once
  // SetAudioDevice(1) selects the board. Mute 2 to 3 is pushed again because the values differ,
  // though the call it leads to is the same.
  const Row rows[] = {
      {"wave audio, forced",
       [](CConnection& c) { return c.ApplySettings(TRUE); },
       {"cc.SetAudioMediaOverride(1)", "mixer0=65280", "mixer2=65280", "mixer4=1", "mixer7=0", "mixer1=65280", "mixer6=65280", "cc.UnMuteAudio(0)",
        "cc.SetAudioHalfDuplex(0)", "cc.SetVoxSensitivity(128)"}},
      {"nothing changed", [](CConnection& c) { return c.ApplySettings(FALSE); }, {}},
      {"volume", [](CConnection& c) { return c.SetVolume(128); }, {"mixer0=32768", "mixer2=32768"}},
      {"same volume", [](CConnection& c) { return c.SetVolume(128); }, {}},
      {"gain", [](CConnection& c) { return c.SetMicGain(16); }, {"mixer4=1", "mixer7=0", "mixer1=4096", "mixer6=4096"}},
      {"mute", [](CConnection& c) { return c.SetMicMute(2); }, {"cc.MuteAudio(0)"}},
      {"mute changed within on", [](CConnection& c) { return c.SetMicMute(3); }, {"cc.MuteAudio(0)"}},
      {"vox", [](CConnection& c) { return c.SetVoxSensitivity(40); }, {"cc.SetVoxSensitivity(40)"}},
      {"board duplex mode with wave audio", [](CConnection& c) { return c.SetNoEchoCancel(1); }, {}},
      {"board audio",
       [](CConnection& c) { return c.SetAudioDevice(1); },
       {"cc.SetAudioMediaOverride(0)", "cc.SetAudioDuplexMode(1)"}},
      {"volume on the board", [](CConnection& c) { return c.SetVolume(200); }, {"cc.SetAudioVolume(200)"}},
      {"lip sync", [](CConnection& c) { return c.SetLipSync(1); }, {"cc.EnableLipSync(1,0)"}},
      {"board audio, forced",
       [](CConnection& c) { return c.ApplySettings(TRUE); },
       {"cc.SetAudioMediaOverride(0)", "cc.SetAudioVolume(200)", "mixer4=1", "mixer7=0", "mixer1=4096", "mixer6=4096", "cc.MuteAudio(0)",
        "cc.SetAudioDuplexMode(1)", "cc.EnableLipSync(1,0)"}},
  };
  for (const Row& row : rows) {
    log.Clear();
    EXPECT_EQ(row.act(*conn), 0) << row.name;
    // The whole log is compared, so an extra push or a changed order fails as well as a missing
    // one.
    EXPECT_EQ(log.lines, row.expected) << row.name;
  }
  // A mute outside 0-3 fails, and is still taken as applied.
  log.Clear();
  EXPECT_EQ(conn->SetMicMute(7), E_FAIL);
  EXPECT_TRUE(log.lines.empty());
  // The failed 7 counts as last applied, so it no longer differs and is not tried again, and
  // ApplySettings succeeds.
  EXPECT_EQ(conn->ApplySettings(FALSE), 0);
  EXPECT_EQ(LastAppliedAudio().micMute, 7);
  // The back ends are local to this test, so the binding to them is undone before they go out of
  // scope.
  cc().UnbindAudioStack();
}

TEST_F(CoreTest, TwoConnectionsShareTheLastAppliedValues) {
  conn->ApplySettings(TRUE);
  conn->SetVolume(100);
  log.Clear();
  // The second connection's own value differs from its kept one, but equals what was applied last.
  C323Connection second(&listener);
  // Drops whatever creating the second connection logged, so that only its setters are looked at.
  log.Clear();
  EXPECT_EQ(second.SetVolume(100), 0);
  EXPECT_TRUE(log.With("mixer").empty());
  EXPECT_EQ(second.SetVolume(90), 0);
  // 90 times 256 is 23040. This value differs from the 100 the first connection applied, so it is
  // pushed.
  EXPECT_EQ(log.With("mixer"), (Lines{"mixer0=23040", "mixer2=23040"}));
  ResetLastAppliedAudio();
  EXPECT_EQ(LastAppliedAudio().volume, 0);
  EXPECT_EQ(LastAppliedAudio().voxSensitivity, 128);
}

TEST_F(CoreTest, AudioLevelsReportOnlyChangesAndOnlyWhenEnabled) {
  // Writes a DWORD into the indicator block lowest byte first, four bytes from the given offset.
  auto put = [&](int offset, DWORD v) {
    for (int i = 0; i < 4; ++i) cc().indicators[offset + i] = static_cast<BYTE>(v >> (8 * i));
  };
  // Offsets 8 and 20 hold the flag and level reported with a first argument of 1, and offsets 12
  // and 24 those reported with 0. Of 0x1234 only 0x34 counts, which is 52.
  put(8, 1);
  put(20, 0x1234);  // the level byte is the low byte
  put(24, 77);
  Ticks(1);
  EXPECT_TRUE(log.lines.empty());  // "EnableAudioIndicators" is 0
  Store().SetInt(nullptr, connprop::kEnableAudioIndicators, 1);
  log.Clear();
  Ticks(1);
  EXPECT_EQ(log.lines, (Lines{"OnAudioLevel(1,1,52)", "OnAudioLevel(0,0,77)"}));
  log.Clear();
  Ticks(3);
  EXPECT_TRUE(log.lines.empty());
  put(12, 1);
  Ticks(1);
  // Only the flag at offset 12 changed, so only that side is reported, with its unchanged level
  // 77.
  EXPECT_EQ(log.lines, Lines{"OnAudioLevel(0,1,77)"});
  log.Clear();
  // A new call clears the cache, so the same levels are reported again.
  conn->MakeCall("10.0.0.9", 1);
  log.Clear();
  Ticks(1);
  EXPECT_EQ(log.With("OnAudioLevel"), (Lines{"OnAudioLevel(1,1,52)", "OnAudioLevel(0,1,77)"}));
}

TEST_F(CoreTest, TheHiddenWindowAndItsEvents) {
  // The window exists as soon as the connection does, without a call having been made.
  HWND w = probe->GetConnectionWnd()->GetSafeHwnd();
  ASSERT_NE(w, nullptr);
  char title[32] = {};
  GetWindowTextA(w, title, sizeof title);
  EXPECT_STREQ(title, "ConnectionWnd");
  EXPECT_FALSE(IsWindowVisible(w));
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 10);
  EXPECT_EQ(r.bottom - r.top, 10);
  // Both registered messages reach the dispatch; the result is always 0.
  probe->Force(CONN_VOICE_CONNECTED);
  // Registering a name again gives the same message number, so the test reaches the window's
  // handler by name alone. Each of the two messages must cause one OnLineStatus(2).
  for (const char* name : {kInternetCallControlMessage, kPotsCallControlMessage}) {
    EXPECT_EQ(SendMessageA(w, RegisterWindowMessageA(name), CFX_CB_TAPI_FREE, 0), 0);
  }
  EXPECT_EQ(log.lines, (Lines{"OnLineStatus(2)", "OnLineStatus(2)"}));
}

TEST_F(CoreTest, RunTimeClassNames) {
  EXPECT_STREQ(conn->GetRuntimeClass()->m_lpszClassName, "C323Connection");
  EXPECT_TRUE(conn->IsKindOf(RUNTIME_CLASS(CConnection)));
  // Each notification class must name itself. One without its own run-time class information would
  // report its base's name instead.
  CCallOfferingConnectionAdvise offer(&listener, conn.get(), 0, "a", "b", "c", 1);
  CConnectedConnectionAdvise connected(&listener, conn.get(), 1);
  CLineStatusConnectionAdvise status(&listener, conn.get(), 3);
  EXPECT_STREQ(offer.GetRuntimeClass()->m_lpszClassName, "CCallOfferingConnectionAdvise");
  EXPECT_STREQ(connected.GetRuntimeClass()->m_lpszClassName, "CConnectedConnectionAdvise");
  EXPECT_STREQ(status.GetRuntimeClass()->m_lpszClassName, "CLineStatusConnectionAdvise");
  EXPECT_TRUE(status.IsKindOf(RUNTIME_CLASS(CConnectionAdvise)));
}

}  // namespace
