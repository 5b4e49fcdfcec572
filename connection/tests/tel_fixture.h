// A telephone connection over the recording fakes of the H.324 call control, the modem lines and the
// TAPI devices, with its store writes, listener, mixer, call-control and line calls in one log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "c324connection.h"
#include "c324tvcfconnection.h"
#include "callcontrol/cfxcodes.h"
#include "callcontrol/modemline.h"
#include "conn_fixture.h"
#include "connection_fakes.h"
#include "connection_store.h"
#include "shellbase/property_store.h"
#include "telephony_fakes.h"

namespace conntest {

using Lines = std::vector<std::string>;

inline Lines Join(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The settings pushed to the call control and the wave mixer (forced, audio device 2).
inline const Lines kApply324 = {"tc.EnableLipSync(0,0)", "mixer0=65280",       "mixer2=65280",
                                "mixer4=1",              "mixer7=0",           "mixer1=65280",
                                "mixer6=65280",          "tc.UnMuteAudio(0)", "tc.SetAudioHalfDuplex(0)",
                                "tc.SetVoxSensitivity(128)"};
// The settings pushed to the handset while a voice call runs on the telephone ("TapiMicGain" 200).
inline const Lines kHandset = {"owner.SetGainVolume(2,65280)", "owner.SetGainVolume(1,51200)",
                               "owner.SetAudioRoute(3)"};

template <class Conn>
class Exposed : public Conn {
 public:
  using Conn::Conn;
  void Force(ConnectionState s) { this->m_state = s; }
};

template <class Conn>
struct TelFixture : ::testing::Test {
  CallLog log;
  TelephonyFactoryScope tel{log};
  MixerFactoryScope mixers{log};
  RecordingListener listener{log};
  std::unique_ptr<StoreRecorder> recorder;
  std::unique_ptr<Exposed<Conn>> conn;

  void SetUp() override {
    ResetLastAppliedAudio();
    ASSERT_EQ(CreateConnectionProperties(), 1);
    Store().SetInt(nullptr, connprop::kEnableAudioIndicators, 0);
    Store().SetInt(nullptr, connprop::kTapiMicGain, 200);
    tel.lineDevices = {GoodLineDevice("Modem A")};
    tel.phoneDevices = {GoodPhoneDevice("Modem A")};
    Make();
  }
  void TearDown() override {
    recorder.reset();
    conn.reset();
    DestroyConnectionProperties();
  }
  void Make(bool connect = true) {
    recorder.reset();
    conn.reset();
    conn = std::make_unique<Exposed<Conn>>(&listener);
    if (connect) {
      ASSERT_EQ(conn->Connect("Modem A", FALSE), 0);
      owner().currentCall = TRUE;
      owner().callerNumber = "5550199";
      owner().callerName = "Bob";
      tc().remoteVersion = 0x000B0002;  // 2.11
    }
    recorder = std::make_unique<StoreRecorder>(log, conn.get());
    conn->DeliverNotifications();
    log.Clear();
  }
  static CPropertyStore& Store() { return *GetConnectionStore(); }
  FakeTelephonyCallControl& tc() { return *tel.last; }
  FakeConnectionLine& owner() { return *tel.Line("owner"); }
  CConnectionWnd& wnd() { return *conn->GetConnectionWnd(); }
  void Event(int code, LPARAM datum = 0) { wnd().OnCallControlCallback(static_cast<WPARAM>(code), datum); }
  void LineMessage(UINT message, WPARAM wParam, FakeConnectionLine* line) {
    conn->GetLineWnd()->OnLineMessage(message, wParam, line ? line->Identity() : 0);
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) wnd().Tick();
  }
  // Keeps a dialled number without a call: MakeCall keeps its address even when it is refused.
  void Dialled(LPCSTR number) {
    const ConnectionState s = conn->GetState();
    conn->Force(CONN_VOICE_CONNECTED);
    conn->MakeCall(number, 1);
    conn->Force(s);
  }
  void Settle(ConnectionState s) {
    ASSERT_EQ(conn->GetState(), s);
    Ticks(1);
    log.Clear();
  }

  // The connection's run-time class and its hidden line window (title, hidden, 10 x 10).
  void CheckClassAndLineWindow(const char* className, const char* windowTitle) {
    EXPECT_STREQ(conn->GetRuntimeClass()->m_lpszClassName, className);
    EXPECT_TRUE(conn->IsKindOf(RUNTIME_CLASS(C324Connection)));
    EXPECT_TRUE(conn->IsKindOf(RUNTIME_CLASS(CConnection)));
    EXPECT_STREQ(RUNTIME_CLASS(C324Connection)->m_lpszClassName, "C324Connection");
    HWND w = conn->GetLineWnd()->GetSafeHwnd();
    ASSERT_NE(w, nullptr);
    char title[40] = {};
    GetWindowTextA(w, title, sizeof title);
    EXPECT_STREQ(title, windowTitle);
    EXPECT_FALSE(IsWindowVisible(w));
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, 10);
    EXPECT_EQ(r.bottom - r.top, 10);
  }

  // Every cell of the connection's table, from each state `reach` brings a fresh connection to: the
  // action the table holds (`typed`), CanChangeState's answer, and what ChangeState does (an action
  // that `refuses` leaves the state as it was).
  template <class Reach, class Typed, class Refuses>
  void CheckEveryCell(Reach reach, Typed typed, Refuses refuses) {
    for (int from = 0; from < kConnectionStateCount; ++from) {
      for (int to = 0; to < kConnectionStateCount; ++to) {
        SCOPED_TRACE(std::string(StateName(from)) + " -> " + StateName(to));
        Make();
        reach(static_cast<ConnectionState>(from));
        Dialled("5550102");
        const int action = typed(from, to);
        EXPECT_EQ(Conn::ActionFor(static_cast<ConnectionState>(from), static_cast<ConnectionState>(to)), action);
        EXPECT_EQ(conn->CanChangeState(static_cast<ConnectionState>(to)) != 0, action != 0);
        const HRESULT r = conn->ChangeState(TRUE, static_cast<ConnectionState>(to));
        if (from == to) {
          EXPECT_EQ(r, 0);
          EXPECT_TRUE(log.lines.empty());
        } else if (action == 0 || refuses(action)) {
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

  // One action as a trace: its steps at once, the countdown it leaves, and what the next tick delivers.
  struct TraceRow {
    int action;
    int from, to;
    BOOL byUser;
    Lines steps;
    Lines queued;
    int countdown;
    int target;
  };
  template <class Reach, class Typed>
  void CheckTraces(const std::vector<TraceRow>& rows, Reach reach, Typed typed) {
    for (const TraceRow& row : rows) {
      SCOPED_TRACE("action " + std::to_string(row.action));
      Make();
      reach(static_cast<ConnectionState>(row.from));
      Dialled("5550102");
      ASSERT_EQ(typed(row.from, row.to), row.action);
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
};

}  // namespace conntest
