// The main dialog's call side over recording connections and a scripted environment on a virtual
// clock: the rules as tables, placing (each failure with its box), answering, video offered and
// declined, hang-up nested and during a resolve or a lookup, the listener's reports, the wave-device
// wait, the screen saver, the two sides and the telephone volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "directory_host.h"
#include "main_dlg_calls_support.h"
#include "phone_app_forward.h"
#include "shellbase/dib_button.h"
#include "shellbase/registry_key.h"

namespace {

using namespace callstest;
using namespace shellid;
using maindlg::Modal;

// --- Rules, typed from their tables ---

TEST(CallRules, TheReasonTableGivesEachReasonItsBox) {
  // A specific reason wins over ringing: 33 gives 62203 although the far end rang. Reasons 10, 20
  // and 30 give 62123 on the Internet side after ringing, while 35 on the telephone side gives the
  // general 62131 even with ringing set.
  const struct {
    int reason;
    bool internet, ringing;
    UINT box;
  } rows[] = {
      {21, true, false, 61154},  {22, true, false, 62123},  {23, true, false, 62203},  {31, true, false, 62203},
      {32, false, false, 62203}, {33, true, true, 62203},   {24, true, false, 61153},  {25, true, false, 62124},
      {26, true, false, 62199},  {27, true, false, 62200},  {28, true, false, 62201},  {29, true, false, 62202},
      {100, true, false, 62232}, {101, true, false, 62233}, {37, false, false, 61151}, {10, true, true, 62123},
      {20, true, true, 62123},   {30, true, true, 62123},   {34, true, false, 62131},  {35, false, true, 62131},
      {36, false, false, 62131},
  };
  for (const auto& r : rows)
    EXPECT_EQ(maindlg::DisconnectReasonBox(r.reason, r.internet, r.ringing), r.box) << r.reason;
}

TEST(CallRules, TheStartUpStageChoosesItsSides) {
  using maindlg::StartupFacts;
  using maindlg::StartupPlan;
  // pending, type, guided, have internet, internet-only, AutoStartPots, CallType, telephone video.
  const struct {
    // A plan is read as the pending call's part first, then the Internet side, then the telephone
    // side. The row with internet-only set and nothing pending gives {0, true, false}.
    StartupFacts f;
    StartupPlan plan;
  } rows[] = {
      {{true, 1, false, false, false, 1, 2, true}, {1, false, false}},
      {{true, 2, false, false, false, 1, 2, true}, {1, false, false}},
      {{true, 3, false, false, false, 1, 2, true}, {2, false, false}},
      {{true, 7, false, false, true, 0, 1, false}, {2, false, false}},
      // A guided first call that started a call leaves the pending one; the sides as without one.
      {{true, 1, true, false, false, 1, 2, true}, {0, false, true}},
      {{false, 0, false, false, true, 1, 2, false}, {0, true, false}},
      {{false, 0, false, false, false, 0, 2, true}, {0, true, true}},
      {{false, 0, false, false, false, 1, 1, true}, {0, true, true}},
      {{false, 0, false, false, false, 1, 2, true}, {0, false, true}},
      {{false, 0, false, false, false, 1, 2, false}, {0, false, false}},
      {{false, 0, false, true, true, 0, 1, true}, {0, false, false}},
  };
  // The index is printed because the rows carry no text; count from 0 to find the failing one.
  for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(maindlg::PlanStartup(rows[i].f), rows[i].plan) << i;
}

TEST(CallRules, TheConferencingVersionTurnsToolsAndDirectoryOff) {
  const struct {
    int version;
    // True means turned off. Version 0 loses both, 1 and 2 keep both, and from the rows for 3 and
    // 7 a later version loses only the tools.
    bool tools, directory;
  } rows[] = {{0, true, true}, {1, false, false}, {2, false, false}, {3, true, false}, {7, true, false}};
  for (const auto& r : rows) {
    const auto c = maindlg::CheckConferencingVersion(r.version);
    EXPECT_EQ(c.toolsOff, r.tools) << r.version;
    EXPECT_EQ(c.directoryOff, r.directory) << r.version;
  }
}

TEST(CallRules, CallLengthsFitATimerAndReportTextsFitTheirField) {
  // Seconds go in and milliseconds come out; zero and negative lengths both give 0.
  EXPECT_EQ(maindlg::CallLengthMs(0), 0u);
  EXPECT_EQ(maindlg::CallLengthMs(-5), 0u);
  EXPECT_EQ(maindlg::CallLengthMs(90), 90000u);
  // 2147483647 seconds would overflow when multiplied by 1000. The result is the largest whole
  // number of seconds whose milliseconds still fit a signed 32-bit value: 2147483 s.
  EXPECT_EQ(maindlg::CallLengthMs(0x7FFFFFFF), 2147483000u) << "clamped, not wrapped";
  // The separators stay even when all three parts are empty, so a reader of the report can always
  // split it the same way.
  EXPECT_EQ(maindlg::AutomationText("", "", "", 512), ", , ");
  EXPECT_EQ(maindlg::AutomationText("Ann", "5550101", "x", 512), "Ann, 5550101, x");
  const std::string longName(600, 'a');
  // The last argument is the field's size including the terminating zero: 512 leaves room for 511
  // characters, and the number and third text are cut away entirely.
  EXPECT_EQ(maindlg::AutomationText(longName.c_str(), "1", "2", 512), std::string(511, 'a'));
  // A two-byte character across the cut is left out whole.
  const std::string wide = std::string(510, 'a') + "\xC3\xA9";
  // Byte 511 would still fit, but it is only the first half of the character, so the text ends at
  // 510.
  EXPECT_EQ(maindlg::AutomationText(wide.c_str(), "", "", 512), std::string(510, 'a'));
}

TEST(CallRules, TheStoredModeGivesTheCall) {
  maindlg::DialledMode m;
  // The arguments are the stored mode, the server typed by the user, the secondary server and the
  // result. Mode 0 ignores the secondary server, while mode 1 falls back on it when no server was
  // typed. The addressKind values are the ones StartCall takes as its third argument.
  ASSERT_TRUE(maindlg::ModeToCall(0, "", "sec", m));
  EXPECT_EQ(m.recordType, 2);
  EXPECT_EQ(m.addressKind, 3);
  EXPECT_STREQ(m.server, "");
  ASSERT_TRUE(maindlg::ModeToCall(1, "", "sec", m));
  EXPECT_EQ(m.recordType, 3);
  EXPECT_STREQ(m.server, "sec");
  ASSERT_TRUE(maindlg::ModeToCall(1, "mine", "sec", m));
  EXPECT_STREQ(m.server, "mine");
  ASSERT_TRUE(maindlg::ModeToCall(2, "", "", m));
  EXPECT_EQ(m.addressKind, 4);
  ASSERT_TRUE(maindlg::ModeToCall(3, "", "", m));
  EXPECT_EQ(m.recordType, 5);
  EXPECT_EQ(m.addressKind, 1);
  // Modes outside 0 to 3 return false, and the Call command then places nothing.
  EXPECT_FALSE(maindlg::ModeToCall(4, "", "", m));
  EXPECT_FALSE(maindlg::ModeToCall(-1, "", "", m));
}

// --- Placing calls ---

using PlaceCalls = CallsTest;

TEST_F(PlaceCalls, BadRequestsAndMissingSidesChangeNothing) {
  EXPECT_EQ(dlg_->BeginCall("127.0.0.3", 1, 1, 0, ""), -1);
  EXPECT_EQ(dlg_->BeginCall("127.0.0.3", 1, 0, 1, ""), -1);
  EXPECT_EQ(dlg_->BeginCall("127.0.0.3", 1, 1, 1, ""), -1) << "no Internet side";
  // BeginCall reports its failures only through its result. StartCall adds the box, which is why
  // the four calls together leave a single id in the list.
  EXPECT_EQ(dlg_->StartCall("5550101", 2, 2, 1, ""), -1);
  EXPECT_EQ(env_->boxes, std::vector<UINT>{61177}) << "a telephone call that does not start says so";
  EXPECT_EQ(State(), 1);
  EXPECT_FALSE(dlg_->HasActiveConnection());
}

TEST_F(PlaceCalls, AnAddressIsCalledWithTheAudioSettingsAndTheSaverOff) {
  CFakeConnection* c = Internet();
  // Changed after the side is up and before the call, so the checks below show that starting a
  // call hands the current settings to the connection.
  Set(kVolume, 90);
  Set(kMicMute, 1);
  ASSERT_EQ(dlg_->StartCall("127.0.0.3", 1, 1, 1, ""), 0);
  EXPECT_EQ(State(), 2);
  EXPECT_EQ(Get(kCallType), 1);
  EXPECT_EQ(c->GetCallKind(), 1);
  EXPECT_STREQ(c->GetDialledAddress(), "127.0.0.3");
  int v = 0;
  c->GetVolume(&v);
  EXPECT_EQ(v, 90);
  c->GetMicMute(&v);
  EXPECT_EQ(v, 1);
  c->GetAudioDevice(&v);
  EXPECT_EQ(v, 1) << "UseWaveAudio 0: the sound-card path";
  // All three saver settings start at 1 in the fake, and each is written once when the call
  // starts.
  EXPECT_EQ(env_->With("saver"), (Log{"saver 0=0", "saver 1=0", "saver 2=0"}));
  EXPECT_EQ(dlg_->GetActiveConnection(), c);
}

TEST_F(PlaceCalls, EachFailureShowsItsBoxAndLeavesNoCall) {
  const struct {
    const char* what;
    // Breaks one thing for its row. Whatever a new row changes must also be put back at the end of
    // the loop, because the dialog and the connection serve all rows.
    std::function<void(CallsTest&, CFakeEnvironment&, CFakeConnection&)> setup;
    const char* address;
    int kind;
    int result;
    std::vector<UINT> boxes;
  } rows[] = {
      {"wave devices busy 6 s",
       [](CallsTest& t, CFakeEnvironment& e, CFakeConnection&) {
         // The wait gives up after 5000 ms, before the devices come free at 6000.
         e.waveFreeAt = 6000;
         t.store_.SetInt(nullptr, kUseWaveAudio, 1);
       },
       "127.0.0.3", 1, E_FAIL, {62211}},
      {"directory name with the directory off", [](CallsTest&, CFakeEnvironment&, CFakeConnection&) {}, "ann", 3, -1,
       {61144}},
      {"resolve cannot start",
       [](CallsTest& t, CFakeEnvironment& e, CFakeConnection&) {
         t.store_.SetInt(nullptr, kEnableILS, 1);
         e.resolveResult = 5;
       },
       "ann", 3, 5, {61145}},
      {"own address", [](CallsTest&, CFakeEnvironment&, CFakeConnection&) {}, "127.0.0.2", 1, E_FAIL, {62204}},
      {"connection refuses the call",
       [](CallsTest&, CFakeEnvironment&, CFakeConnection& c) { c.refuse[CONN_VOICE_PLACING] = true; }, "127.0.0.3", 1,
       -1, {62124}},
  };
  CFakeConnection* c = Internet();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The boxes have to be emptied for each row, or the exact comparison would also see those of
    // the rows before.
    env_->boxes.clear();
    r.setup(*this, *env_, *c);
    EXPECT_EQ(dlg_->StartCall(r.address, 1, r.kind, 1, ""), r.result);
    EXPECT_EQ(env_->boxes, r.boxes);
    EXPECT_EQ(State(), 1);
    EXPECT_FALSE(dlg_->HasActiveConnection()) << "the next Call can start a call";
    // Undoes the row's set-up. waveFreeAt can stay at 6000, because the wave devices are not tried
    // once UseWaveAudio is 0 again.
    c->refuse.clear();
    Set(kUseWaveAudio, 0);
    Set(kEnableILS, 0);
    env_->resolveResult = 0;
  }
}

TEST_F(PlaceCalls, WaveDevicesAreTriedEvery250MsForFiveSeconds) {
  Set(kUseWaveAudio, 1);
  const struct {
    DWORD freeAt;
    BOOL ok;
    int tries;
    // The first try comes at once and then one every 250 ms. Devices free at 1000 are found by the
    // tries at 0, 250, 500, 750 and 1000, which makes five; free at 1100 means the sixth try, at
    // 1250. The failing row makes 21 tries, the last at 5000, and sleeps no further.
    DWORD at;
  } rows[] = {{0, TRUE, 1, 0}, {1000, TRUE, 5, 1000}, {1100, TRUE, 6, 1250}, {6000, FALSE, 21, 5000}};
  for (const auto& r : rows) {
    // The virtual clock still stands where the last row stopped, so it goes back to 0 before the
    // next free time is measured.
    env_->clock = 0;
    env_->waveTries = 0;
    env_->waveFreeAt = r.freeAt;
    EXPECT_EQ(dlg_->WaitForWaveDevices(), r.ok) << r.freeAt;
    EXPECT_EQ(env_->waveTries, r.tries) << r.freeAt;
    EXPECT_EQ(env_->clock, r.at) << r.freeAt;
  }
  Set(kUseWaveAudio, 0);
  env_->waveTries = 0;
  // Far beyond the five seconds, so the wait could only succeed by not trying the devices at all.
  env_->waveFreeAt = 99999;
  EXPECT_TRUE(dlg_->WaitForWaveDevices());
  EXPECT_EQ(env_->waveTries, 0) << "UseWaveAudio 0 opens nothing";
}

TEST_F(PlaceCalls, ADirectoryNameIsResolvedThenPlacedAndRefusesOffersMeanwhile) {
  CFakeConnection* c = Internet();
  Set(kEnableILS, 1);
  // Media 2 asks for video, hence the waiting state 13 instead of 12. The last argument is the
  // secondary directory server and goes into the resolve request.
  ASSERT_EQ(dlg_->StartCall("ann@example.org", 1, 3, 2, "ds2"), 0);
  EXPECT_EQ(env_->With("resolve"), Log{"resolve ann@example.org|ds2"});
  EXPECT_EQ(State(), 13);
  EXPECT_TRUE(c->GetRejectIncoming()) << "offers are refused while resolving";
  env_->resolving = false;
  // PlaceCall is the second half of the same call. It gets only the address; that the call is
  // video was kept from StartCall, as state 7 and call kind 2 show.
  ASSERT_EQ(dlg_->PlaceCall("127.0.0.3"), 0);
  EXPECT_EQ(State(), 7);
  EXPECT_FALSE(c->GetRejectIncoming()) << "and taken again once the call is placed";
  EXPECT_EQ(c->GetCallKind(), 2);
}

// The directory's own host is where a lookup's answer goes: it reaches this dialog, and none once the
// dialog is gone.
TEST_F(PlaceCalls, TheDirectorysAnswerAndItsHangUpReachTheDialog) {
  CFakeConnection* c = Internet();
  Set(kEnableILS, 1);
  ASSERT_EQ(dlg_->StartCall("ann@example.org", 1, 3, 2, ""), 0);
  env_->resolving = false;
  // Goes through the directory's host instead of calling the dialog directly, so the link between
  // the two is tested as well.
  DefaultDirectoryHost().PlaceCall("127.0.0.3");
  EXPECT_EQ(State(), 7);
  EXPECT_EQ(c->GetCallKind(), 2);
  // The first call has to end before the second StartCall can succeed.
  ASSERT_EQ(dlg_->HangUp(), 0);
  ASSERT_EQ(dlg_->StartCall("ann@example.org", 1, 3, 2, ""), 0);
  env_->resolving = false;
  DefaultDirectoryHost().HangUp();
  EXPECT_EQ(State(), 1) << "a failed lookup's hang-up ends the waiting call";
  // The two calls after this have no check: the test passes when the host no longer reaches for
  // the destroyed dialog.
  dlg_->DestroyWindow();
  DefaultDirectoryHost().PlaceCall("127.0.0.3");
  DefaultDirectoryHost().HangUp();
}

TEST_F(PlaceCalls, APlaceCallAfterAResolveThatFailsGoesBackToIdle) {
  CFakeConnection* c = Internet();
  Set(kEnableILS, 1);
  ASSERT_EQ(dlg_->StartCall("ann", 1, 3, 1, ""), 0);
  ASSERT_EQ(State(), 12);
  env_->resolving = false;
  // The resolve succeeds but the connection then refuses to place the call, so the failure falls
  // after the dialog has left its idle state.
  c->refuse[CONN_VOICE_PLACING] = true;
  EXPECT_EQ(dlg_->PlaceCall("127.0.0.3"), -1);
  EXPECT_EQ(State(), 1) << "not left at 12, where Hang up finds nothing to end";
  EXPECT_FALSE(dlg_->HasActiveConnection());
  ASSERT_EQ(dlg_->StartCall("ann", 1, 3, 1, ""), 0);
  env_->resolving = false;
  // An empty answer counts as a failure and also ends the waiting call.
  EXPECT_EQ(dlg_->PlaceCall(""), -1);
  EXPECT_EQ(State(), 1);
  // The refused attempt above was logged too, so the log is emptied before checking that nothing
  // more is placed.
  env_->log.clear();
  // A result arriving after the call was given up places nothing.
  EXPECT_EQ(dlg_->PlaceCall("127.0.0.3"), -1);
  EXPECT_TRUE(env_->With("internet to").empty());
}

TEST_F(PlaceCalls, AHostNameIsLookedUpAndItsAnswerCalled) {
  CFakeConnection* c = Internet();
  env_->hosts["far.example"] = "127.0.0.9";
  ASSERT_EQ(dlg_->StartCall("far.example", 1, 4, 1, ""), 0);
  EXPECT_EQ(State(), 12) << "looking up";
  // The answer comes back to the dialog through its message queue, so the loop has to pump
  // messages for the state to change. It gives up after 200 rounds of 5 ms, about a second.
  for (int i = 0; i < 200 && State() == 12; ++i) {
    maindlgtest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(State(), 2);
  EXPECT_STREQ(c->GetDialledAddress(), "127.0.0.9");
  // No answer (127.0.0.1 counts as none in the lookup itself): box 61178 and idle.
  ASSERT_EQ(dlg_->HangUp(), 0);
  // This host has no entry in `hosts`, so the lookup gives an empty answer.
  ASSERT_EQ(dlg_->StartCall("nowhere.example", 1, 4, 1, ""), 0);
  for (int i = 0; i < 200 && State() == 12; ++i) {
    maindlgtest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(State(), 1);
  EXPECT_EQ(env_->boxes, std::vector<UINT>{61178});
  EXPECT_FALSE(dlg_->HasActiveConnection());
}

TEST_F(PlaceCalls, HangUpDuringALookupIsImmediateAndItsLateAnswerIsDropped) {
  CFakeConnection* c = Internet();
  env_->hosts["slow.example"] = "127.0.0.9";
  std::promise<void> release;
  // A shared_future, because std::function needs a callable that can be copied and a plain future
  // cannot be. The lookup waits on it until release is set.
  std::shared_future<void> gate = release.get_future().share();
  env_->duringLookup = [gate] { gate.wait(); };
  ASSERT_EQ(dlg_->StartCall("slow.example", 1, 4, 1, ""), 0);
  ASSERT_EQ(State(), 12);
  // The lookup is still blocked at the gate here, so a HangUp that waited for it would never
  // return.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(dlg_->HangUp(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << "the lookup is not waited for";
  EXPECT_EQ(State(), 1);
  EXPECT_FALSE(dlg_->HasActiveConnection());
  EXPECT_TRUE(env_->With("internet to").empty()) << "no connection was touched";
  // Has to happen before the test ends, or the lookup would stay blocked for good.
  release.set_value();
  for (int i = 0; i < 100 && dlg_->IsLookupPending(); ++i) maindlgtest::Pump();
  // The lookup is over by now, but its message may still be on the way; another 200 ms of pumping
  // gives a wrongly kept answer the time to show itself.
  for (int i = 0; i < 40; ++i) {
    maindlgtest::Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(env_->With("internet to").empty()) << "the abandoned answer places no call";
  EXPECT_EQ(State(), 1);
  (void)c;
}

TEST_F(PlaceCalls, HangUpDuringAResolveCancelsItWithoutTouchingTheConnection) {
  Internet();
  Set(kEnableILS, 1);
  ASSERT_EQ(dlg_->StartCall("ann", 1, 3, 1, ""), 0);
  EXPECT_EQ(dlg_->HangUp(), 0);
  EXPECT_EQ(env_->With("cancel"), Log{"cancel resolve"});
  EXPECT_EQ(State(), 1);
  // Hanging up while the name is resolved must not ask the connection for idle, since it was never
  // asked to place anything.
  EXPECT_TRUE(env_->With("internet to").empty());
}

TEST_F(PlaceCalls, ANestedHangUpReturnsAtOnceAndAFailedOneKeepsTheCall) {
  CFakeConnection* c = InternetCall();
  // Starts at -1, so the 0 checked below proves that the inner HangUp ran and returned.
  int nested = -1;
  // Runs while the connection is on its way to idle, which is when a second hang-up from the user
  // or a report would arrive.
  c->during = [&](ConnectionState to) {
    if (to == CONN_IDLE) nested = dlg_->HangUp();
  };
  EXPECT_EQ(dlg_->HangUp(), 0);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(env_->With("internet to 0").size(), 1u) << "one hang-up of the connection";
  EXPECT_EQ(State(), 1);
  EXPECT_TRUE(env_->boxes.empty()) << "the user's own hang-up shows no box";
  // The lambda would otherwise run again in the hang-up below and call HangUp from inside it.
  c->during = nullptr;

  // A connection whose hang-up fails: the call goes on in the state it was in.
  ASSERT_EQ(dlg_->StartCall("127.0.0.3", 1, 1, 1, ""), 0);
  dlg_->OnConnected(c, kMediaVoice);
  ASSERT_EQ(State(), 5);
  c->refuse[CONN_IDLE] = true;
  // HangUp returns 0 even though the connection refused. Only the state and the active connection
  // tell that the call goes on.
  EXPECT_EQ(dlg_->HangUp(), 0);
  EXPECT_EQ(State(), 5);
  EXPECT_EQ(dlg_->GetActiveConnection(), c);
}

// --- Answering, video and the listener ---

using Listener = CallsTest;

TEST_F(Listener, OffersAreTakenOrRefusedByTheRules) {
  const struct {
    const char* what;
    // 0 is no telephone video, 2 a voice-first modem and 3 one that switches from voice to video.
    int modem;
    bool internet;
    bool fromPots;
    int media;
    int videoFirst;
    int state;  // after the offer; 1: refused or ignored
    // Tells a refusal from an offer that is merely ignored: both leave state 1, but only a refused
    // one sends the connection to idle. The telephone offer made while the Internet side is up is
    // ignored.
    bool hungUp;
  } rows[] = {
      {"Internet voice", 0, true, false, 1, 0, 3, false},
      {"Internet video", 0, true, false, 2, 0, 8, false},
      {"telephone voice on a switch modem", 3, false, true, 1, 0, 3, false},
      {"telephone while the Internet side is up", 3, true, true, 1, 0, 1, false},
      {"voice on a voice-first modem", 2, false, true, 1, 1, 1, true},
      {"video on a voice-first modem, video first off", 2, false, true, 2, 0, 1, true},
      {"video on a voice-first modem, video first on", 2, false, true, 2, 1, 8, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Both sides go down before the modem capability changes, because changing it with the
    // telephone side up starts that side again.
    dlg_->StopInternetSide(TRUE);
    dlg_->EnablePotsStack(FALSE, FALSE);
    Set(kCallState, 1);
    SetText(kCallerIDName, "");
    SetText(kCallerIDNumber, "");
    Set(kModemCapability, r.modem);
    Set(kAllowVideoCallFirst, r.videoFirst);
    // The Internet side starts before the telephone side, so the fourth row really has both up
    // when the telephone offer arrives.
    CFakeConnection* net = r.internet ? Internet() : nullptr;
    CFakeConnection* pots = nullptr;
    if (r.fromPots) {
      ASSERT_EQ(dlg_->EnablePotsStack(TRUE, TRUE), 0);
      pots = env_->pots;
      // The offer is a report from the connection, so the connection itself must already be in the
      // offered state when the dialog hears of it.
      pots->Force(r.media == 1 ? CONN_VOICE_OFFERED : CONN_VIDEO_OFFERED);
    } else {
      net->Force(r.media == 1 ? CONN_VOICE_OFFERED : CONN_VIDEO_OFFERED);
    }
    CFakeConnection* from = r.fromPots ? pots : net;
    // Starting the sides may have written lines that look like the ones checked below.
    env_->log.clear();
    dlg_->OnCallOffered(from, kOfferCall, "Ann", "5550101", "", r.media);
    EXPECT_EQ(State(), r.state);
    EXPECT_EQ(!env_->With(r.fromPots ? "pots to 0" : "internet to 0").empty(), r.hungUp);
    // The prefix also matches "ring off", so a refused or ignored offer must leave no ring line of
    // either kind.
    EXPECT_EQ(!env_->With("ring").empty(), r.state != 1);
    if (r.state != 1) {
      EXPECT_EQ(Text(kCallerIDName), "Ann");
      EXPECT_EQ(Text(kCallerIDNumber), "5550101");
      EXPECT_EQ(dlg_->GetActiveConnection(), from);
    } else {
      EXPECT_FALSE(dlg_->HasActiveConnection());
    }
  }
}

TEST_F(Listener, AnsweringStopsTheRingAndDecliningLeavesNoCall) {
  CFakeConnection* c = Internet();
  c->Force(CONN_VOICE_OFFERED);
  dlg_->OnCallOffered(c, kOfferCall, "", "", "", kMediaVoice);
  EXPECT_EQ(State(), 3);
  EXPECT_EQ(Text(kCallerIDName), "");
  // Answered through the button's command, as a user would do it.
  dlg_->SendMessage(WM_COMMAND, IDC_MAIN_ANSWER, 0);
  EXPECT_EQ(env_->With("internet to").back(), "internet to 3") << "answered";
  EXPECT_FALSE(env_->With("ring off").empty());
  EXPECT_EQ(State(), 4);
  dlg_->OnConnected(c, kMediaVoice);
  EXPECT_EQ(State(), 5);
  // The fake does not move its own state on a report. Without this the hang-up would start from
  // the offered state instead of a connected call.
  c->Force(CONN_VOICE_CONNECTED);
  dlg_->HangUp();

  c->Force(CONN_VOICE_OFFERED);
  dlg_->OnCallOffered(c, kOfferCall, "Bob", "", "", kMediaVoice);
  // The decline command. The offer ends without the call ever reaching the answering state.
  dlg_->SendMessage(WM_COMMAND, 32868, 0);
  EXPECT_EQ(State(), 1);
  EXPECT_FALSE(dlg_->HasActiveConnection());

  // A withdrawn offer: idle, the texts emptied, the ring stopped.
  c->Force(CONN_VOICE_OFFERED);
  dlg_->OnCallOffered(c, kOfferCall, "Cy", "1", "2", kMediaVoice);
  // Emptied so the exact comparison below shows that a withdrawn offer only stops the ring and
  // does not touch the connection.
  env_->log.clear();
  dlg_->OnCallOffered(c, kOfferWithdrawn, "", "", "", kMediaVoice);
  EXPECT_EQ(State(), 1);
  EXPECT_EQ(Text(kCallerIDName), "");
  EXPECT_EQ(env_->log, Log{"ring off"});
  EXPECT_FALSE(dlg_->HasActiveConnection());
}

TEST_F(Listener, DisconnectionsShowTheBoxTheirCaseCalls) {
  const struct {
    const char* what;
    int reason;
    int autoAnswer;
    bool own, connected, ringing;
    std::vector<UINT> boxes;
    // The reason as eight lower-case hexadecimal digits: 21 is written as 00000015 and 30 as
    // 0000001e. It is recorded only for calls that never connected, and not for the user's own
    // hang-up or with auto-answer on.
    const char* error;  // "CallControlError" written, or null
  } rows[] = {
      {"never connected", 21, 0, false, false, false, {61154}, "00000015"},
      {"never connected, other reason, the far end rang", 30, 0, false, false, true, {62123}, "0000001e"},
      {"never connected, other reason", 34, 0, false, false, false, {62131}, "00000022"},
      {"network gone, even on the user's own hang-up", 37, 0, true, false, false, {61151}, nullptr},
      {"own hang-up", 10, 0, true, false, false, {}, nullptr},
      {"connected call ended by the far end", 20, 0, false, true, false, {61148}, nullptr},
      {"auto-answer shows nothing", 21, 1, false, false, false, {}, nullptr},
  };
  CFakeConnection* c = Internet();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    {
      // A known text goes in first so that "nothing written" can be told from a value left by the
      // row before. The inner block closes the key before the dialog writes its own.
      CRegistryKey key(HKEY_CURRENT_USER, kShellStoreRoot);
      key.SetString("CallControlError", "none");
    }
    env_->boxes.clear();
    Set(kAutoAnswer, r.autoAnswer);
    ASSERT_EQ(dlg_->StartCall("127.0.0.3", 1, 1, 1, ""), 0);
    if (r.ringing) dlg_->OnLineStatus(c, kLineRemoteRinging);
    if (r.connected) dlg_->OnConnected(c, kMediaVoice);
    if (r.own) {
      // The user's hang-up goes through the connection, which reports this reason from inside its
      // change to idle.
      c->hangUpReason = r.reason;
      dlg_->HangUp();
    } else {
      // The far end's disconnection is only reported to the dialog. The fake's own state stays as
      // it was, so Force puts it back to idle for the next row.
      dlg_->OnDisconnected(c, kMediaVoice, r.reason);
      c->Force(CONN_IDLE);
    }
    EXPECT_EQ(env_->boxes, r.boxes);
    EXPECT_EQ(State(), 1);
    EXPECT_EQ(Get(kRemoteRinging), 0);
    EXPECT_FALSE(dlg_->HasActiveConnection());
    CRegistryKey key(HKEY_CURRENT_USER, kShellStoreRoot);
    CString error;
    key.GetString("CallControlError", error);
    EXPECT_STREQ(error, r.error ? r.error : "none");
    // Put back because the fake reports this reason for any later hang-up.
    c->hangUpReason = kReasonByUser;
  }
}

TEST_F(Listener, AVideoOfferIsAskedAndADeclineRestoresTheStateBefore) {
  CFakeConnection* c = InternetCall();
  dlg_->OnConnected(c, kMediaVoice);
  c->Force(CONN_VOICE_CONNECTED);
  ASSERT_EQ(State(), 5);
  // Declined: the connection is told no, and the declined report goes back to exactly 5.
  c->Force(CONN_VIDEO_OFFERED_IN_CALL);
  // The answer must be scripted before the report, since the question is asked and answered inside
  // OnLineStatus.
  env_->boxAnswers[61136] = IDNO;
  dlg_->OnLineStatus(c, kLineVideoOffered);
  EXPECT_EQ(env_->boxes, std::vector<UINT>{61136});
  // Declining asks the connection to go back to its connected voice state. The call state itself
  // is restored only by the declined report that follows.
  EXPECT_EQ(env_->log.back(), "internet to 4");
  dlg_->OnLineStatus(c, kLineVideoDeclined);
  EXPECT_EQ(State(), 5);
  // Accepted: video answered, the normal view, then connected video.
  Set(kViewMode, 1);
  c->Force(CONN_VIDEO_OFFERED_IN_CALL);
  env_->boxAnswers[61136] = IDYES;
  dlg_->OnLineStatus(c, kLineVideoOffered);
  EXPECT_EQ(env_->log.back(), "internet to 7");
  EXPECT_EQ(State(), 9);
  EXPECT_EQ(Get(kViewMode), 0);
  dlg_->OnLineStatus(c, kLineVideoConnected);
  EXPECT_EQ(State(), 10);
  // Video added to a voice call can be dropped from the Video button while the connection allows it.
  c->Force(CONN_VOICE_VIDEO_CONNECTED);
  for (int can : {1, 0}) {
    c->canRemoveVideo = can;
    // The connection's answer is read when the controls are updated; changing canRemoveVideo alone
    // does not alter the button.
    dlg_->UpdateControls();
    EXPECT_EQ(dlg_->GetButton(IDC_MAIN_VIDEO)->IsEnabled() != FALSE, can == 1) << can;
  }
  // The loop ends with removal forbidden, so it is allowed again here.
  c->canRemoveVideo = 1;
  // Video ended with the call going on, then requested from here.
  dlg_->OnLineStatus(c, kLineVideoEnded);
  EXPECT_EQ(State(), 5);
  c->Force(CONN_VOICE_CONNECTED);
  // The Video button now works the other way round: in a voice call it asks for video, while in a
  // video call it would drop it.
  dlg_->SendMessage(WM_COMMAND, IDC_MAIN_VIDEO, 0);
  EXPECT_EQ(State(), 7);
  EXPECT_EQ(env_->log.back(), "internet to 5");
}

TEST_F(Listener, EndingVideoGoesBackToVoiceOrToTheStateBefore) {
  CFakeConnection* c = InternetCall();
  dlg_->OnConnected(c, kMediaVoice);
  c->Force(CONN_VOICE_VIDEO_CONNECTED);
  // The state is written directly to skip the steps that lead to connected video; the connection
  // is forced to match on the line above.
  Set(kCallState, 10);
  EXPECT_EQ(dlg_->EndVideo(), 0);
  EXPECT_EQ(State(), 5);
  c->Force(CONN_VOICE_VIDEO_CONNECTED);
  Set(kCallState, 10);
  c->refuse[CONN_VOICE_CONNECTED] = true;
  // The connection refuses to drop its video, so the result is E_FAIL and the state goes back to
  // 10.
  EXPECT_EQ(dlg_->EndVideo(), E_FAIL);
  EXPECT_EQ(State(), 10);
}

TEST_F(Listener, LineStatusesLevelsAndRates) {
  Set(kModemCapability, 3);
  CFakeConnection* pots = Pots();
  dlg_->OnLineStatus(pots, kLineInUse);
  EXPECT_EQ(Get(kH324State), 2);
  dlg_->OnLineStatus(pots, kLineFree);
  EXPECT_EQ(Get(kH324State), 1);
  dlg_->OnLineStatus(pots, kLineRemoteRinging);
  EXPECT_EQ(Get(kRemoteRinging), 0) << "only the Internet side's far end rings";
  // The old connection is replaced by this change, so the pointer has to be read again from the
  // environment on the next line.
  Set(kModemCapability, 2);  // the side starts again on the voice-first modem
  pots = env_->pots;
  // Set by hand so that the check shows the in-use report changing nothing, whatever the restart
  // left there.
  Set(kH324State, 1);
  dlg_->OnLineStatus(pots, kLineInUse);
  EXPECT_EQ(Get(kH324State), 1) << "in use only on a switch-to-video modem";

  const struct {
    int transmit, active, level;
    WORD id;
    // While active, the value is the level plus one, capped at 100: 0 gives 1, 98 gives 99, and
    // both 99 and 255 give 100. Inactive gives 0, so the lowest active level stays apart from
    // silence.
    int value;
  } levels[] = {{1, 1, 0, kMicEnergy, 1},      {1, 1, 98, kMicEnergy, 99},     {1, 1, 99, kMicEnergy, 100},
                {0, 1, 255, kVolumeEnergy, 100}, {0, 0, 50, kVolumeEnergy, 0}, {1, 0, 99, kMicEnergy, 0}};
  for (const auto& l : levels) {
    dlg_->OnAudioLevel(pots, l.transmit, l.active, static_cast<BYTE>(l.level));
    EXPECT_EQ(Get(l.id), l.value) << l.transmit << l.active << l.level;
  }
  dlg_->OnRetrain(14400);
  EXPECT_EQ(Get(kMaxBitRate), 14400);
  dlg_->OnNewBitRate(9600);
  EXPECT_EQ(Get(kCurrentBitRate), 9600);
}

TEST_F(Listener, TheLineQualityWarningComesOncePerCall) {
  CFakeConnection* c = InternetCall();
  // A first argument of 0 gives no warning and does not use up the one for this call: the next
  // line still shows it, and the third report is then silent.
  dlg_->OnLineQuality(0, 0);
  dlg_->OnLineQuality(1, 0);
  dlg_->OnLineQuality(1, 7);
  EXPECT_EQ(env_->boxes, std::vector<UINT>{61162});
  dlg_->HangUp();
  ASSERT_EQ(dlg_->StartCall("127.0.0.3", 1, 1, 1, ""), 0);
  dlg_->OnLineQuality(1, 0);
  EXPECT_EQ(env_->boxes, (std::vector<UINT>{61162, 61162})) << "a new call warns again";
  (void)c;
}

TEST_F(Listener, TheScreenSaverIsOffDuringACallAndAsBeforeAfterIt) {
  // The middle setting is off from the start. A restore that simply switched all three on would
  // fail the check after the hang-up.
  env_->saver = {{0, 1}, {1, 0}, {2, 1}};
  CFakeConnection* c = InternetCall();
  // The settings read as 0 by now; saving them again would lose the real ones and leave the saver
  // off after the call.
  dlg_->OnConnected(c, kMediaVoice);  // suspends a second time
  EXPECT_EQ(env_->saver, (std::map<int, int>{{0, 0}, {1, 0}, {2, 0}}));
  dlg_->HangUp();
  EXPECT_EQ(env_->saver, (std::map<int, int>{{0, 1}, {1, 0}, {2, 1}})) << "not left off for good";
  env_->log.clear();
  dlg_->RestoreScreenSaver();
  EXPECT_TRUE(env_->With("saver").empty()) << "nothing saved, nothing written";
}

TEST_F(Listener, CallLengthTimersEndTheCallAndAutoAnswerAsksForVideo) {
  CFakeConnection* c = InternetCall();
  // Set before the call connects, which is when the length counts.
  Set(kAudioCallLength, 30);
  dlg_->OnConnected(c, kMediaVoice);
  c->Force(CONN_VOICE_CONNECTED);
  // The timer's message is sent by hand, so the test does not wait 30 seconds.
  dlg_->SendMessage(WM_TIMER, 3, 0);
  EXPECT_EQ(env_->With("internet to").back(), "internet to 0");
  EXPECT_EQ(State(), 1);
  // Auto-answer: taken at once, and video asked for by timer 2.
  Set(kAutoAnswer, 1);
  c->Force(CONN_VOICE_OFFERED);
  dlg_->OnCallOffered(c, kOfferCall, "", "", "", kMediaVoice);
  // Auto-answer goes straight to answering and never waits in state 3.
  EXPECT_EQ(State(), 4);
  dlg_->OnConnected(c, kMediaVoice);
  c->Force(CONN_VOICE_CONNECTED);
  dlg_->SendMessage(WM_TIMER, 2, 0);
  EXPECT_EQ(env_->With("internet to").back(), "internet to 5");
}

TEST_F(Listener, AConnectedCallToAnAddressNotInSpeedDialOffersIt) {
  Set(kSpeedDialAutoQuery, 1);
  CFakeConnection* c = InternetCall();
  // Never connected: no offer.
  dlg_->OnDisconnected(c, kMediaVoice, 20);
  c->Force(CONN_IDLE);
  EXPECT_TRUE(env_->modals.empty());
  ASSERT_EQ(dlg_->StartCall("127.0.0.3", 1, 1, 1, ""), 0);
  dlg_->OnConnected(c, kMediaVoice);
  // OK on the offer opens the editor as a second dialog; the editor is then cancelled by its
  // default answer.
  env_->modalAnswers[Modal::kSpeedDialOffer] = IDOK;
  env_->dontShow[Modal::kSpeedDialOffer] = 1;
  dlg_->OnDisconnected(c, kMediaVoice, 20);
  EXPECT_EQ(env_->modals, (std::vector<Modal>{Modal::kSpeedDialOffer, Modal::kSpeedDialEditor}));
  EXPECT_EQ(Get(kSpeedDialAutoQuery), 0) << "the don't-show-again box was ticked";
  EXPECT_EQ(State(), 1);
}

// --- Commands ---

using Commands = CallsTest;

TEST_F(Commands, TheCallCommandPlacesTheDialogsChoice) {
  Internet();
  // The fake dial dialog returns only a result, so the test writes the address and mode that a
  // real one would have stored.
  SetText(kLastH323StringDialed, "127.0.0.3");
  Set(kLastH323ModeDialed, 3);
  env_->dialResult = 2;
  dlg_->SendMessage(WM_COMMAND, IDC_MAIN_CALL, 0);
  EXPECT_EQ(State(), 1) << "cancelled";
  env_->dialResult = -1;
  dlg_->SendMessage(WM_COMMAND, IDC_MAIN_CALL, 0);
  EXPECT_EQ(State(), 1) << "a dialog that could not be made places nothing";
  // The mode is checked after the dialog was accepted, so an invalid stored value ends the command
  // without a call.
  Set(kLastH323ModeDialed, 9);
  env_->dialResult = 1;
  dlg_->SendMessage(WM_COMMAND, IDC_MAIN_CALL, 0);
  EXPECT_EQ(State(), 1) << "a stored mode outside 0-3 places nothing";
  Set(kLastH323ModeDialed, 3);
  dlg_->SendMessage(WM_COMMAND, IDC_MAIN_CALL, 0);
  EXPECT_EQ(State(), 2);
  // The address of the fourth attempt, the first one with a valid mode and an accepted dialog.
  EXPECT_STREQ(env_->internet->GetDialledAddress(), "127.0.0.3");
  // With a call up the command does nothing.
  env_->modals.clear();
  dlg_->SendMessage(WM_COMMAND, IDC_MAIN_CALL, 0);
  EXPECT_TRUE(env_->modals.empty());
}

TEST_F(Commands, ATelephoneCallAsksTheNumberAndTheVideoFirstQuestion) {
  CFakeConnection* pots = Pots();
  env_->modalAnswers[Modal::kAddressDlg] = IDCANCEL;
  dlg_->SendMessage(WM_COMMAND, IDC_MAIN_CALL, 0);
  EXPECT_EQ(State(), 1);
  // The line is checked before the number is asked for: with it in use the box appears and no
  // dialog opens.
  pots->lineFree = 0;
  env_->modals.clear();
  dlg_->SendMessage(WM_COMMAND, IDC_MAIN_CALL, 0);
  EXPECT_EQ(env_->boxes, std::vector<UINT>{61168});
  EXPECT_TRUE(env_->modals.empty());
  pots->lineFree = 1;
  Set(kAllowVideoCallFirst, 1);
  env_->modalAnswers[Modal::kAddressDlg] = IDOK;
  env_->modalAnswers[Modal::kVideoFirst] = IDCANCEL;
  dlg_->SendMessage(WM_COMMAND, IDC_MAIN_CALL, 0);
  // The question comes after the number dialog, and only with kAllowVideoCallFirst on. Cancelling
  // it drops the number just given.
  EXPECT_EQ(env_->modals.back(), Modal::kVideoFirst);
  EXPECT_EQ(State(), 1) << "cancelled question, no call";
}

// Keys typed during a call: the touch-tone characters go to the active connection; no other key, no
// key with no call up, and none with touch-tone dialling off.
TEST_F(Commands, TouchToneKeysGoToTheActiveConnection) {
  CFakeConnection* pots = Pots();
  const auto type = [&](const std::string& keys) {
    for (char c : keys) {
      // The detour through unsigned char keeps a character above 127 from turning into a huge
      // WPARAM by sign extension.
      MSG m{dlg_->m_hWnd, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 0};
      static_cast<CWnd*>(dlg_.get())->PreTranslateMessage(&m);  // as the message loop calls it
    }
  };
  Set(kDTMFDialing, 1);
  env_->log.clear();
  type("5");
  EXPECT_TRUE(env_->log.empty()) << "no call up";
  pots->Force(CONN_VOICE_OFFERED);
  dlg_->OnCallOffered(pots, kOfferCall, "", "5550101", "", kMediaVoice);
  // Answered through the method, as the command would do it; the call must be connected before the
  // digits count.
  dlg_->AnswerCall(TRUE, FALSE);
  dlg_->OnConnected(pots, kMediaVoice);
  env_->log.clear();
  type("0a9+* #");
  Set(kDTMFDialing, 0);
  type("7");
  // From "0a9+* #" the letter, the plus sign and the space are dropped. The 7 is missing because
  // touch-tone dialling was off when it was typed.
  EXPECT_EQ(env_->log, (Log{"pots digit 0", "pots digit 9", "pots digit *", "pots digit #"}));
}

TEST_F(Commands, PrivacyFollowsReceiveOnlyAndTheMinimisedPause) {
  // Columns: the command, receive-only, mute and pause before, whether the window is minimised,
  // then mute and pause after. For 1151 without receive-only a pause alone counts as privacy, so
  // mute 0 and pause 1 go to 0 and 0. With receive-only just the microphone counts, and the same
  // start goes to 1 and 1.
  const struct {
    UINT command;
    int receiveOnly, mic, pause;
    bool minimised;
    int micAfter, pauseAfter;
  } rows[] = {
      {32852, 0, 0, 1, false, 1, 0}, {32852, 1, 1, 1, false, 0, 1}, {32853, 0, 1, 0, false, 0, 1},
      {32853, 0, 1, 0, true, 1, 0},  {32853, 1, 1, 0, true, 1, 0},  {32854, 0, 0, 0, false, 1, 1},
      {32855, 1, 1, 1, false, 0, 0}, {1151, 0, 0, 0, false, 1, 1},  {1151, 0, 0, 1, false, 0, 0},
      {1151, 1, 0, 1, false, 1, 1},  {1151, 1, 1, 0, false, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.command << " receive-only " << r.receiveOnly << " mic " << r.mic << " pause "
                                    << r.pause << " minimised " << r.minimised);
    Set(kReceiveOnly, r.receiveOnly);
    if (r.minimised) {
      // Cleared first so that it is the minimising that pauses the video; a pause made by the user
      // would not count as one.
      Set(kVideoPause, 0);
      dlg_->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
      ASSERT_TRUE(dlg_->IsPausedByMinimize());
    }
    // Written after the window was minimised, since minimising changes the pause itself.
    Set(kMicMute, r.mic);
    Set(kVideoPause, r.pause);
    dlg_->SendMessage(WM_COMMAND, r.command, 0);
    EXPECT_EQ(Get(kMicMute), r.micAfter);
    EXPECT_EQ(Get(kVideoPause), r.pauseAfter);
    if (r.minimised) {
      // The window is restored before the next row, which may expect it not to be minimised.
      dlg_->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
      maindlgtest::Pump();
    }
  }
}

// --- The sides ---

using Sides = CallsTest;

TEST_F(Sides, TheTelephoneSidesResultsAndBoxes) {
  const struct {
    const char* what;
    int modem;
    bool made;
    int line;
    BOOL quiet;
    // The line's own result comes back unchanged: 7 for a line in use, negative values for other
    // failures. E_FAIL stands for a side that could not even be tried.
    int result;
    int h324;
    std::vector<UINT> boxes;
  } rows[] = {
      {"no telephone video", 0, true, 0, FALSE, E_FAIL, 0, {}},
      {"cannot be made", 3, false, 0, FALSE, E_FAIL, 0, {61169}},
      {"side unavailable", 3, true, -1, FALSE, -1, 0, {61172}},
      {"no line name", 3, true, E_FAIL, FALSE, E_FAIL, 0, {61172}},
      {"line in use", 3, true, 7, FALSE, 7, 2, {61168}},
      {"line in use, quiet", 3, true, 7, TRUE, 7, 2, {}},
      {"started", 3, true, 0, FALSE, 0, 0, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Takes the side down first so that each row starts it anew.
    dlg_->EnablePotsStack(FALSE, FALSE);
    env_->boxes.clear();
    Set(kCallType, 1);
    // 9 is not among the expected results, so a missing write shows up in the check.
    Set(kH324State, 9);
    Set(kModemCapability, r.modem);
    env_->potsMade = r.made;
    env_->lineResult = r.line;
    EXPECT_EQ(dlg_->EnablePotsStack(TRUE, r.quiet), r.result);
    EXPECT_EQ(env_->boxes, r.boxes);
    // Once the connection was made the call type switches to the telephone, even when the line
    // then fails.
    if (r.modem != 0 && r.made) {
      EXPECT_EQ(Get(kCallType), 2);
    }
    // The row that starts has no claim about kH324State, so it is left out here.
    if (r.line != 0 || r.modem == 0) {
      EXPECT_EQ(Get(kH324State), r.h324);
    }
    // A failed start must not keep its connection: only the result 0 leaves one behind.
    EXPECT_EQ(dlg_->HasPotsConnection() != FALSE, r.result == 0);
  }
}

TEST_F(Sides, TheInternetSideStartsOnEachPath) {
  // Automatic with an address: neither a question nor a dial.
  EXPECT_EQ(dlg_->StartInternetSide(TRUE), 1);
  EXPECT_TRUE(env_->modals.empty());
  ASSERT_EQ(env_->With("call control").size(), 1u);
  // The two digits at the end are the dial-up and high-bandwidth flags, both 0 on a LAN start.
  EXPECT_NE(env_->With("call control")[0].find("|127.0.0.2|00"), std::string::npos) << "the local address, LAN";
  EXPECT_EQ(Get(kInternetConnecting), 3) << "no directory: up without it";
  EXPECT_EQ(Get(kCallType), 1);
  dlg_->StopInternetSide(TRUE);
  EXPECT_FALSE(dlg_->HasInternetConnection());

  // Dial-up, by hand: the log-on question, then the dial.
  Set(kPreferredInternetConnectionType, 0);
  SetText(kPreferredDialUpConnection, "Work");
  env_->modalAnswers[Modal::kLogOnQuestion] = IDOK;
  EXPECT_EQ(dlg_->StartInternetSide(FALSE), 1);
  EXPECT_EQ(env_->modals, std::vector<Modal>{Modal::kLogOnQuestion});
  EXPECT_EQ(env_->With("dial"), Log{"dial Work"});
  dlg_->StopInternetSide(TRUE);

  // The question cancelled: the side stays off.
  env_->log.clear();
  env_->modalAnswers[Modal::kLogOnQuestion] = IDCANCEL;
  EXPECT_EQ(dlg_->StartInternetSide(FALSE), 0);
  EXPECT_EQ(Get(kInternetConnecting), 0);
  EXPECT_TRUE(env_->With("dial").empty());
  EXPECT_FALSE(dlg_->HasInternetConnection());

  // A failed dial, and no dial-up library at all: box 61139, the side off.
  Set(kDontDisplayILSLogonAuto, 1);
  // With the library present the dial itself fails; without it there is no way to dial. The user
  // sees the same box in both cases.
  for (const bool library : {true, false}) {
    env_->boxes.clear();
    env_->canDial = library;
    env_->dialResultCode = E_FAIL;
    EXPECT_EQ(dlg_->StartInternetSide(FALSE), 0);
    EXPECT_EQ(env_->boxes, std::vector<UINT>{61139});
    EXPECT_EQ(Get(kInternetConnecting), 0);
    EXPECT_FALSE(dlg_->HasInternetConnection());
  }

  // A dial-up connection already up with an address: no dial, the network is waited for.
  env_->log.clear();
  env_->canDial = true;
  // dialResultCode is still E_FAIL from the loop above, so a dial made by mistake would fail and
  // the start would return 0.
  env_->dialUpUp = true;
  env_->dialUpAddress = "10.1.1.1";
  EXPECT_EQ(dlg_->StartInternetSide(FALSE), 1);
  EXPECT_TRUE(env_->With("dial").empty());
  EXPECT_TRUE(dlg_->HasInternetConnection());
}

TEST_F(Sides, AnInternetSideThatFailsIsReallyOff) {
  const struct {
    const char* what;
    std::function<void(CallsTest&, CFakeEnvironment&)> setup;
    std::vector<UINT> boxes;
    // The route is given back only if it was changed: the first two rows fail before or while
    // setting it, the others after.
    bool routeRestored;
  } rows[] = {
      {"several addresses", [](CallsTest&, CFakeEnvironment& e) { e.addressCount = 2; }, {61179}, false},
      {"no default route", [](CallsTest&, CFakeEnvironment& e) { e.routeOk = false; }, {61170}, false},
      {"call control fails", [](CallsTest&, CFakeEnvironment& e) { e.callControlResult = -1; }, {61170}, true},
      {"directory log-on fails",
       [](CallsTest& t, CFakeEnvironment& e) {
         t.store_.SetInt(nullptr, kEnableILS, 1);
         e.logOnResult = -1;
       },
       {62193},
       true},
      {"directory log-on fails otherwise",
       [](CallsTest& t, CFakeEnvironment& e) {
         t.store_.SetInt(nullptr, kEnableILS, 1);
         // Unlike -1 this result brings no box, yet the side is taken down and the route restored
         // in the same way.
         e.logOnResult = -13;
       },
       {},
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    env_->log.clear();
    env_->boxes.clear();
    r.setup(*this, *env_);
    EXPECT_EQ(dlg_->StartInternetSide(TRUE), 0);
    EXPECT_EQ(env_->boxes, r.boxes);
    EXPECT_FALSE(dlg_->HasInternetConnection());
    EXPECT_EQ(!env_->With("restore route").empty(), r.routeRestored);
    // Puts each scripted failure right again, so that a row fails only through its own set-up.
    env_->addressCount = 1;
    env_->routeOk = true;
    env_->callControlResult = 0;
    env_->logOnResult = 0;
    Set(kEnableILS, 0);
  }
  // And the next start really starts.
  EXPECT_EQ(dlg_->StartInternetSide(TRUE), 1);
  EXPECT_TRUE(dlg_->HasInternetConnection());
}

TEST_F(Sides, TheLocalAddressIsFollowed) {
  Set(kPreferredInternetConnectionType, 0);
  Set(kModemCapability, 3);
  CFakeConnection* c = Internet();
  // Ignored while the call's connection changes state.
  ASSERT_EQ(dlg_->StartCall("127.0.0.3", 1, 1, 1, ""), 0);
  // An address change in the middle of a connection's state change is turned away with FALSE, and
  // the call is left as it is.
  c->SetChanging(1);
  EXPECT_FALSE(dlg_->OnLocalAddressChanged("10.9.9.9"));
  c->SetChanging(0);
  // Lost during an Internet call: hung up, box 61150, the side off, the telephone side started.
  env_->address = false;
  EXPECT_TRUE(dlg_->OnLocalAddressChanged(""));
  EXPECT_EQ(env_->boxes, std::vector<UINT>{61150});
  EXPECT_EQ(State(), 1);
  EXPECT_FALSE(dlg_->HasInternetConnection());
  EXPECT_TRUE(dlg_->HasPotsConnection());
  EXPECT_EQ(Get(kSystemInternetState), 0);
  // Lost without a call: box 62129.
  dlg_->EnablePotsStack(FALSE, FALSE);
  env_->address = true;
  Internet();
  env_->boxes.clear();
  env_->address = false;
  // The reported text is not empty although the environment has no address. The side goes off all
  // the same, but kSystemInternetState ends at 1 here, where the empty text left it at 0.
  EXPECT_TRUE(dlg_->OnLocalAddressChanged("10.0.0.4"));
  EXPECT_EQ(env_->boxes, std::vector<UINT>{62129});
  EXPECT_TRUE(dlg_->HasPotsConnection());
  EXPECT_EQ(Get(kSystemInternetState), 1);
}

TEST_F(Sides, TheVolumeSwapsOverATelephoneCall) {
  CFakeConnection* pots = Pots();
  // 200 is the loudspeaker's volume and 60 the telephone's. Connecting puts 60 on the slider and
  // keeps 200 aside.
  Set(kVolume, 200);
  Set(kTapiVolume, 60);
  pots->Force(CONN_VOICE_OFFERED);
  dlg_->OnCallOffered(pots, kOfferCall, "", "5550101", "", kMediaVoice);
  dlg_->AnswerCall(TRUE, FALSE);
  dlg_->OnConnected(pots, kMediaVoice);
  EXPECT_EQ(Get(kVolume), 60) << "the slider drives the telephone volume";
  // Moved during the call, so the change goes to the connection. After the hang-up 75 is kept as
  // the telephone volume and the slider returns to 200.
  Set(kVolume, 75);
  int v = 0;
  pots->GetVolume(&v);
  EXPECT_EQ(v, 75);
  pots->Force(CONN_VOICE_CONNECTED);
  dlg_->HangUp();
  EXPECT_EQ(Get(kVolume), 200);
  EXPECT_EQ(Get(kTapiVolume), 75);
  // Without a saved volume nothing is given back: the loudspeaker is never set to 0.
  dlg_->RestoreVolume();
  EXPECT_EQ(Get(kVolume), 200);
}

TEST_F(Sides, TheGuidedFirstCallIsOfferedUntilItIsDoneOrDeclined) {
  Set(kModemCapability, 3);
  env_->country = "1";
  const struct {
    const char* what;
    int line;
    // The notice's result: OK places the call, cancel asks with box 61138 whether to offer it
    // again, and 4 is how an arriving call ends it.
    INT_PTR notice;
    int again;  // the answer to 61138
    int result;
    DWORD stored;  // "ShowGuidedFirstCall" afterwards; 1 when left missing
  } rows[] = {
      {"the side cannot start: offered again next time", -1, IDOK, IDNO, 0, 1},
      {"ended by an arriving call", 0, 4, IDNO, 1, 1},
      {"cancelled, and asked again", 0, IDCANCEL, IDYES, 1, 1},
      {"cancelled for good", 0, IDCANCEL, IDNO, 1, 0},
      {"placed", 0, IDOK, IDNO, 1, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    dlg_->EnablePotsStack(FALSE, FALSE);
    {
      CRegistryKey key(HKEY_CURRENT_USER, kShellStoreRoot);
      // Each row starts with the value missing, the state in which the guided call is still to be
      // offered.
      RegDeleteValueA(key.GetHandle(), "ShowGuidedFirstCall");
    }
    env_->lineResult = r.line;
    env_->modalAnswers[Modal::kGuidedCallNotice] = r.notice;
    env_->boxAnswers[61138] = r.again;
    EXPECT_EQ(dlg_->RunGuidedFirstCall(), r.result);
    // Preset to 1, so a value that was never written reads as "offer again".
    DWORD stored = 1;
    CRegistryKey key(HKEY_CURRENT_USER, kShellStoreRoot);
    key.GetDWORD("ShowGuidedFirstCall", &stored);
    EXPECT_EQ(stored, r.stored);
  }
}

// --- Closing, the session's end and devices ---

using Shutdown = CallsTest;

TEST_F(Shutdown, ClosingAsksAndTidiesUp) {
  CFakeConnection* c = InternetCall();
  // A close is dropped without a question while the connection is between states, so the user has
  // to ask again later.
  c->SetChanging(1);
  dlg_->SendMessage(WM_CLOSE);
  EXPECT_TRUE(env_->boxes.empty()) << "nothing while the connection changes state";
  c->SetChanging(0);
  env_->boxAnswers[61115] = IDNO;
  dlg_->SendMessage(WM_CLOSE);
  EXPECT_EQ(env_->boxes, std::vector<UINT>{61115});
  EXPECT_EQ(State(), 2) << "No: the call goes on";
  env_->boxAnswers[61115] = IDYES;
  // The order checked below is the whole way out: the call ended, the side stopped, and then the
  // request to quit.
  dlg_->SendMessage(WM_CLOSE);
  EXPECT_EQ(State(), 1);
  EXPECT_TRUE(dlg_->IsShuttingDown());
  EXPECT_FALSE(dlg_->HasInternetConnection());
  MSG msg;
  // PM_REMOVE takes the quit message off the thread's queue, where the next test's message loop
  // would otherwise find it.
  EXPECT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the program quits";
}

TEST_F(Shutdown, IdleCloseAsksTheOtherQuestionAndTheSessionEndAsksNothing) {
  env_->boxAnswers[61167] = IDNO;
  // With no call up the question is 61167 instead of the 61115 asked during a call.
  dlg_->SendMessage(WM_COMMAND, 32975, 0);
  EXPECT_EQ(env_->boxes, std::vector<UINT>{61167});
  // During a connected call that would offer speed dial afterwards: hung up, and nothing asked.
  Set(kSpeedDialAutoQuery, 1);
  CFakeConnection* c = InternetCall();
  dlg_->OnConnected(c, kMediaVoice);
  env_->boxes.clear();
  // The result has to be TRUE to let the session end. No box may appear here, because Windows is
  // waiting for the answer.
  EXPECT_TRUE(dlg_->SendMessage(WM_QUERYENDSESSION, 0, 0));
  EXPECT_TRUE(env_->boxes.empty());
  EXPECT_TRUE(env_->modals.empty()) << "no speed-dial offer";
  EXPECT_EQ(State(), 1);
  // One hang-up only, although both the call and its side are taken down.
  EXPECT_EQ(env_->With("internet to 0").size(), 1u);
  EXPECT_FALSE(dlg_->HasInternetConnection());
}

// The query tidies up first (the call must end before the session does); when another program refuses
// the session's end, the program runs on as one that is not leaving: it offers speed dial after a call
// and takes forwarded calls again.
TEST_F(Shutdown, ARefusedSessionEndLeavesTheProgramRunningAsBefore) {
  Set(kSpeedDialAutoQuery, 1);
  CFakeConnection* c = InternetCall();
  dlg_->OnConnected(c, kMediaVoice);
  EXPECT_TRUE(dlg_->SendMessage(WM_QUERYENDSESSION, 0, 0));
  EXPECT_EQ(State(), 1);
  EXPECT_FALSE(dlg_->HasInternetConnection());
  // FALSE in wParam means that the session is not ending after all, so the shutting-down mark set
  // by the query has to go.
  dlg_->SendMessage(WM_ENDSESSION, FALSE, 0);
  EXPECT_FALSE(dlg_->IsShuttingDown());
  env_->modals.clear();
  // The query removed the Internet side, so it is started again here and `c` takes the new
  // connection.
  c = InternetCall();
  dlg_->OnConnected(c, kMediaVoice);
  env_->modalAnswers[Modal::kSpeedDialOffer] = IDCANCEL;
  dlg_->OnDisconnected(c, kMediaVoice, 20);
  EXPECT_EQ(env_->modals, std::vector<Modal>{Modal::kSpeedDialOffer}) << "offered as after any call";
}

TEST_F(Shutdown, RemovingTheCameraEndsVideoOrTheCallAndArrivalUnpauses) {
  env_->devices[0x1A] = "Cam";
  SetText(kCaptureDriverName, "Cam");
  // The start of the record Windows passes with a device message: its size, the device type, a
  // reserved field and the device node.
  struct Notice {
    DWORD size, type, reserved, node;
  };
  Notice notice{sizeof(Notice), 1, 0, 0x1A};
  // A video call that began as voice loses only its video.
  CFakeConnection* c = InternetCall();
  dlg_->OnConnected(c, kMediaVoice);
  c->Force(CONN_VOICE_VIDEO_CONNECTED);
  Set(kCallState, 10);
  // 0x0219 is WM_DEVICECHANGE; 0x8004 reports a device removed and 0x8000 one that has arrived.
  // The node 0x1A is turned into "Cam" by the environment and matches the capture driver's name.
  EXPECT_TRUE(dlg_->SendMessage(0x0219, 0x8004, reinterpret_cast<LPARAM>(&notice)));
  EXPECT_EQ(State(), 5);
  EXPECT_EQ(Get(kVideoPause), 1);
  c->Force(CONN_VOICE_CONNECTED);
  dlg_->HangUp();
  // A call that was video from the start is hung up.
  ASSERT_EQ(dlg_->StartCall("127.0.0.3", 1, 1, 2, ""), 0);
  dlg_->OnConnected(c, kMediaVideo);
  c->Force(CONN_VIDEO_CONNECTED);
  dlg_->SendMessage(0x0219, 0x8004, reinterpret_cast<LPARAM>(&notice));
  EXPECT_EQ(State(), 1);
  // Arrival while idle unpauses; another device or a short record changes nothing.
  dlg_->SendMessage(0x0219, 0x8000, reinterpret_cast<LPARAM>(&notice));
  EXPECT_EQ(Get(kVideoPause), 0);
  Notice other{sizeof(Notice), 1, 0, 0x2B};
  Set(kVideoPause, 1);
  dlg_->SendMessage(0x0219, 0x8000, reinterpret_cast<LPARAM>(&other));
  // The node matches the camera, but a size of 8 ends before the node field at offset 12, so the
  // record must be ignored because of its size alone.
  Notice shortRecord{8, 1, 0, 0x1A};
  dlg_->SendMessage(0x0219, 0x8000, reinterpret_cast<LPARAM>(&shortRecord));
  EXPECT_EQ(Get(kVideoPause), 1);
}

TEST_F(Shutdown, TheStartUpStageStartsTheSideAndForwardedCallsArePlacedOnlyWhenIdle) {
  Set(kEnableILS, 1);
  env_->modalAnswers[Modal::kLogOnQuestion] = IDOK;
  // Called directly, since the fixture has stopped the timer that would start this stage.
  dlg_->OnStartupTimer();
  // No conferencing program here: tools and the directory off for the run, with box 61158.
  EXPECT_NE(std::find(env_->boxes.begin(), env_->boxes.end(), 61158u), env_->boxes.end());
  EXPECT_EQ(Get(kEnableILS), 0);
  EXPECT_EQ(Get(kShowTools), 0);
  EXPECT_TRUE(dlg_->HasInternetConnection()) << "Internet-only: the Internet side, after its log-on question";

  ForwardedCallRecord record;
  ASSERT_TRUE(BuildForwardedCall("127.0.0.3", 2, record));
  // The record travels as a WM_COPYDATA block, the form in which a second start of the program
  // would hand its call over.
  COPYDATASTRUCT data{kForwardedCallTag, kForwardedCallBytes, record.data()};
  dlg_->SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  EXPECT_EQ(State(), 2);
  EXPECT_STREQ(env_->internet->GetDialledAddress(), "127.0.0.3");
  // While a call is up a forwarded call is dropped.
  ASSERT_TRUE(BuildForwardedCall("127.0.0.4", 2, record));
  dlg_->SendMessage(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  EXPECT_STREQ(env_->internet->GetDialledAddress(), "127.0.0.3");
  // One placing in the log: the second record did not reach the connection.
  EXPECT_EQ(env_->With("internet to 1").size(), 1u);
}

// The automation report reaches a window of the class, one per change.
std::vector<std::string> g_reports;
// Globals, because a window procedure has no access to the fixture. Both lists grow together, so
// equal positions belong to the same report.
std::vector<DWORD> g_reportStates;
LRESULT ReportProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // The block is 520 bytes: a 4-byte size, a 4-byte call state and 512 bytes of text. The size
    // is checked twice, in the message here and in the record's own first field below.
    if (data && data->cbData == 520 && data->dwData == TestProbeMessage()) {
      const auto* bytes = static_cast<const BYTE*>(data->lpData);
      DWORD size = 0, state = 0;
      memcpy(&size, bytes, 4);
      memcpy(&state, bytes + 4, 4);
      if (size == 520) {
        g_reportStates.push_back(state);
        // The text is copied, since the block is valid only while the message is handled; strnlen
        // keeps the read inside the field if it has no terminating zero.
        g_reports.emplace_back(reinterpret_cast<const char*>(bytes + 8), strnlen(reinterpret_cast<const char*>(bytes + 8), 512));
      }
    }
    (void)wParam;
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Shutdown, TheAutomationReportGoesToTheClassWindow) {
  Set(kCallState, 5);  // no window yet: nothing sent, nothing fails
  Set(kCallState, 1);
  WNDCLASSA wc{};
  wc.lpfnWndProc = ReportProc;
  wc.lpszClassName = "QzCallsProbe";
  RegisterClassA(&wc);
  const HWND probe = CreateWindowA("QzCallsProbe", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(probe);
  // The class is named only now that its window exists, so the two state changes at the start of
  // the test found nobody to report to.
  SetText(kAutomationWindowClass, "QzCallsProbe");
  g_reports.clear();
  g_reportStates.clear();
  // One report for the new state and one for the caller's name on the next line. The second still
  // carries state 5, because a report always holds the state together with all the texts.
  Set(kCallState, 5);
  SetText(kCallerIDName, "Ann");
  EXPECT_EQ(g_reportStates, (std::vector<DWORD>{5, 5}));
  EXPECT_EQ(g_reports, (std::vector<std::string>{", , ", "Ann, , "}));
  DestroyWindow(probe);
  SetText(kAutomationWindowClass, "");
}

}  // namespace
