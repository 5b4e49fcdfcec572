// One H.323 connection over the recording fakes, with its store writes, listener calls, mixer writes
// and call-control calls in one log. The tick is driven by the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "c323connection.h"
#include "callcontrol/cfxcodes.h"
#include "connection_fakes.h"
#include "connection_store.h"
#include "shellbase/property_store.h"

namespace conntest {

using Lines = std::vector<std::string>;

// Drives a connection synchronously from a test: requests go to conn, call-control events go
// straight into its window's callback, and Tick is called by hand, so no timer or message loop is
// waited for. SetUp creates the property store before the connection, and TearDown undoes this in
// reverse: the recorder, which was given the raw connection pointer, goes first, then the
// connection, then the store. The log is declared first because the members after it are built on
// it, so it is also destroyed last.
struct ConnFixture : ::testing::Test {
  CallLog log;
  InternetFactoryScope internet{log};
  MixerFactoryScope mixers{log};
  RecordingListener listener{log};
  std::unique_ptr<StoreRecorder> recorder;
  std::unique_ptr<C323Connection> conn;

  void SetUp() override {
    ResetLastAppliedAudio();
    ASSERT_EQ(CreateConnectionProperties(), 1);
    Store().SetInt(nullptr, connprop::kEnableAudioIndicators, 0);
    Make();
  }
  void TearDown() override {
    recorder.reset();
    conn.reset();
    DestroyConnectionProperties();
  }
  // Clears the log at the end, so what construction and CreateCallControl recorded does not appear
  // in a test's expectations.
  void Make() {
    conn = std::make_unique<C323Connection>(&listener);
    ASSERT_EQ(conn->CreateCallControl("Ann", "ann@example.org", "ils.example.org", nullptr, FALSE, FALSE), 0);
    recorder = std::make_unique<StoreRecorder>(log, conn.get());
    log.Clear();
  }
  static CPropertyStore& Store() { return *GetConnectionStore(); }
  FakeInternetCallControl& cc() { return *internet.last; }
  CConnectionWnd& wnd() { return *conn->GetConnectionWnd(); }
  void Event(int code, LPARAM datum = 0) { wnd().OnCallControlCallback(static_cast<WPARAM>(code), datum); }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) wnd().Tick();
  }
  // Brings the connection into `s` by requests and events, then delivers what was queued and clears
  // the log.
  void Reach(ConnectionState s) {
    // Each case first reaches its predecessor by recursion, starting from an idle connection;
    // nothing here returns it to idle. CONN_VOICE_VIDEO_CONNECTED passes through VOICE_PLACING,
    // VOICE_CONNECTED and VIDEO_REQUESTING, so four levels each check their state and tick once.
    switch (s) {
      case CONN_IDLE: break;
      case CONN_VOICE_PLACING: conn->MakeCall("10.0.0.2", 1); break;
      case CONN_VOICE_OFFERED: Event(CFX_CB_AUDIO_INCOMING); break;
      case CONN_VOICE_ANSWERING: Reach(CONN_VOICE_OFFERED); conn->AnswerCall(TRUE, FALSE); break;
      case CONN_VOICE_CONNECTED: Reach(CONN_VOICE_PLACING); Event(CFX_CB_AUDIO_CONNECTED); break;
      case CONN_VIDEO_REQUESTING: Reach(CONN_VOICE_CONNECTED); conn->RequestVideo(); break;
      case CONN_VIDEO_OFFERED_IN_CALL: Reach(CONN_VOICE_CONNECTED); Event(CFX_CB_VIDEO_INCOMING); break;
      case CONN_VIDEO_ACCEPTING: Reach(CONN_VIDEO_OFFERED_IN_CALL); conn->AnswerVideo(TRUE); break;
      case CONN_VOICE_VIDEO_CONNECTED: Reach(CONN_VIDEO_REQUESTING); Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 5); break;
      case CONN_VIDEO_PLACING: conn->MakeCall("10.0.0.2", 2); break;
      case CONN_VIDEO_OFFERED: Event(CFX_CB_VIDEO_INCOMING); break;
      case CONN_VIDEO_ANSWERING: Reach(CONN_VIDEO_OFFERED); conn->AnswerCall(TRUE, FALSE); break;
      case CONN_VIDEO_CONNECTED: Reach(CONN_VIDEO_PLACING); Event(CFX_CB_VIDEO_TX_CHANNEL_ACK, 5); break;
    }
    // Checked before the tick, so the state must already have changed inside the request or event
    // call. On failure the function returns here and leaves the log uncleared.
    ASSERT_EQ(conn->GetState(), s);
    Ticks(1);
    log.Clear();
  }
};

// A connection whose transitions only record what was asked and answer as told.
class ProbeConnection : public CConnection {
 public:
  ProbeConnection(IConnectionListener* l, CallLog& log) : CConnection(l) {
    fake = new FakeInternetCallControl(log);
    m_pCallControl = fake;
  }
  FakeInternetCallControl* fake;
  std::vector<std::pair<int, int>> asked;  // (by user, state)
  int answer = 1;
  int voiceSetup = 1;
  std::function<void(ConnectionState)> during;
  int CanChangeState(ConnectionState) override { return 1; }
  // Records the request before running the hook, so a nested transition is listed after its outer
  // one. The answer is read last, which lets the hook change it. m_state stays as it was; a test
  // moves it with Force.
  int DoTransition(BOOL byUser, ConnectionState s) override {
    asked.emplace_back(byUser, s);
    if (during) during(s);
    return answer;
  }
  int RequiresVoiceSetup() override { return voiceSetup; }
  void Force(ConnectionState s) { m_state = s; }
  using CConnection::QueueConnected;
  using CConnection::QueueLineStatus;
};

// Indexes the names by numeric state, so their order must match ConnectionState and the bound must
// match the 13 entries: 5 gives "VIDEO_REQUESTING", while -1 and 13 give "?".
inline const char* StateName(int s) {
  static const char* kNames[] = {"IDLE",           "VOICE_PLACING",         "VOICE_OFFERED",   "VOICE_ANSWERING",
                                 "VOICE_CONNECTED", "VIDEO_REQUESTING",     "VIDEO_OFFERED_IN_CALL",
                                 "VIDEO_ACCEPTING", "VOICE_VIDEO_CONNECTED", "VIDEO_PLACING",  "VIDEO_OFFERED",
                                 "VIDEO_ANSWERING", "VIDEO_CONNECTED"};
  return s >= 0 && s < 13 ? kNames[s] : "?";
}

}  // namespace conntest
