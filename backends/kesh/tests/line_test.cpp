// kesh20's line watching, on an exchange started by the test: two modems of one root, kesh20 watching
// the first for its voice registration, the test's own line application on both. A voice call offered,
// connected and ended gives 111, 108 and 109, and the voice state follows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "engine.h"
#include "kernel/comm.h"
#include "kernel/files.h"
#include "kernel/sync.h"
#include "kernel/clock.h"
#include "kesh_test_util.h"
#include "base/handles.h"
#include <cstring>
#include "tapi/exchange/tests/exchange_fixture.h"
#include "tapi/tapi.h"
#include "tapi/tests/tapi_settings.h"
#include "user/user.h"

namespace {

const std::string kClass = "System\\CurrentControlSet\\Services\\Class\\Modem";

// For call messages device holds the call's handle, not a line number; instance is the value given
// to lineOpen, 0xA or 0xB, and tells which of the test's lines the message belongs to.
struct LineEvent {
  DWORD device, message;
  DWORD_PTR instance, p1;
};
// Needs no lock: TAPI calls a lineInitialize callback from the application's message loop, which
// here is PumpUntil on the test's thread.
std::vector<LineEvent> gLine;
void OnLine(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR, DWORD_PTR) {
  gLine.push_back({device, message, instance, p1});
}

// Guards the two lists below, which OnKesh fills from the engine's side while the tests read them.
std::mutex gMutex;
std::vector<DWORD> gKesh;
std::vector<DWORD> gKeshData;
// Event and data are pushed together under the lock, so the last entries of the two lists belong
// to the same event.
DWORD OnKesh(void*, DWORD event, DWORD data, DWORD) {
  std::lock_guard lock(gMutex);
  gKesh.push_back(event);
  gKeshData.push_back(data);
  return 0;
}
void ClearKesh() {
  std::lock_guard lock(gMutex);
  gKesh.clear();
  gKeshData.clear();
}
// Asks whether the event has come since the last clear, whatever came around it; tests that care
// about order or extras compare Kesh() as a whole.
bool KeshSaw(DWORD event) {
  std::lock_guard lock(gMutex);
  return std::find(gKesh.begin(), gKesh.end(), event) != gKesh.end();
}
size_t KeshCount(DWORD event) {
  std::lock_guard lock(gMutex);
  return static_cast<size_t>(std::count(gKesh.begin(), gKesh.end(), event));
}
std::vector<DWORD> Kesh() {
  std::lock_guard lock(gMutex);
  return gKesh;
}

// Runs the thread's message loop until done holds. The line callbacks and the window procedure are
// called from here, so a plain sleep would leave them waiting. 2000 rounds of 5 ms make a limit of
// about ten seconds, plus the time the work itself takes.
template <class F>
bool PumpUntil(F done) {
  for (int i = 0; i < 2000; ++i) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Finds the first call offered on that line since gLine was last cleared; an earlier call's entry
// would be found before a newer one. The call's handle is rebuilt from the message's device field.
HCALL OfferedAt(DWORD_PTR instance) {
  for (const LineEvent& e : gLine)
    if (e.message == LINE_CALLSTATE && e.instance == instance && e.p1 == LINECALLSTATE_OFFERING)
      return reinterpret_cast<HCALL>(static_cast<uintptr_t>(e.device));
  return nullptr;
}

// Registers the two modems and names the exchange they belong to, so it must run before the engine
// or the test opens a line.
void InstallModems(const std::string& exchange) {
  for (const char* n : {"5550101", "5550102"}) {
    // n[6] is the number's last digit: "5550101" gives instance "0000" and "5550102" gives "0001".
    // The tests open them as line devices 0 and 1.
    const std::string instance = std::string("000") + (n[6] == '1' ? "0" : "1");
    tapitest::SetText(kClass + "\\" + instance, "FriendlyName", std::string("Modem ") + n);
    tapitest::SetText(kClass + "\\" + instance + "\\Stand-in", "Number", n);
  }
  tapitest::SetText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in", "Exchange", exchange);
}

// The test owns both lines and the engine merely watches the first. After each step the whole
// event list is compared, so an extra or repeated event would fail as well.
TEST(KeshLine, AVoiceCallOfferedConnectedAndEndedIsReportedAndFollowed) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  InstallModems(exchange.name());

  kesh::Engine& engine = kesh::Engine::Get();
  const uint32_t handle = engine.Open(OnKesh, nullptr);
  ASSERT_NE(handle, 0u);
  // Registering is what makes the engine open its line; with no window given, the events come
  // through OnKesh.
  const uint32_t voice = engine.Register(nullptr, 0);
  ASSERT_NE(voice, 0u);

  HLINEAPP app = nullptr;
  HLINE callee = nullptr, caller = nullptr;
  DWORD n = 0;
  ASSERT_EQ(lineInitialize(&app, nullptr, OnLine, "test", &n), 0);
  ASSERT_EQ(lineOpen(app, 0, &callee, TAPI_VERSION_1_4, 0, 0xA, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE,
                     nullptr),
            0);
  ASSERT_EQ(lineOpen(app, 1, &caller, TAPI_VERSION_1_4, 0, 0xB, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE,
                     nullptr),
            0);
  // The engine's line must be open before the call is made, or it could miss the offer.
  ASSERT_TRUE(PumpUntil([&] { return engine.LineOpen(); }));
  HCALL out = nullptr;
  // TAPI's asynchronous calls return a positive request number and a negative error, so success is
  // "greater than 0"; calls that finish at once return 0.
  ASSERT_GT(lineMakeCall(caller, &out, "T5550101", 0, nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return OfferedAt(0xA) != nullptr; }));
  ASSERT_TRUE(PumpUntil([&] { return Kesh() == std::vector<DWORD>{kesh::kVoiceOffered}; }));
  EXPECT_FALSE(engine.VoiceCallActive());

  ASSERT_GT(lineAnswer(OfferedAt(0xA), nullptr, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return Kesh().size() == 2; }));
  EXPECT_EQ(Kesh(), (std::vector<DWORD>{kesh::kVoiceOffered, kesh::kVoiceConnected}));
  EXPECT_TRUE(engine.VoiceCallActive());

  ASSERT_GT(lineDrop(out, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return Kesh().size() == 3; }));
  EXPECT_EQ(Kesh(), (std::vector<DWORD>{kesh::kVoiceOffered, kesh::kVoiceConnected, kesh::kVoiceEnded}));
  EXPECT_FALSE(engine.VoiceCallActive());

  EXPECT_TRUE(engine.Deregister(voice));
  // The first call used up the token, so the second is refused.
  EXPECT_FALSE(engine.Deregister(voice));
  // The line closes with the registration, while the engine's handle is still open.
  EXPECT_TRUE(PumpUntil([&] { return !engine.LineOpen(); }));
  engine.Close(handle);
  lineShutdown(app);
}

// Counts the two callbacks these tests wait for; SessionEvents' own versions serve for the rest.
struct PeerEvents : keshmux::SessionEvents {
  int ready = 0, ended = 0;
  void OnReady() override { ++ready; }
  void OnEnd(keshmux::EndReason, bool) override { ++ended; }
};

// Looks through everything recorded since gLine was cleared and uses nothing up, so a test that
// waits for the same message twice must clear the list in between. The handle is cut to a DWORD
// because that is how the callback delivers it.
bool Saw(HCALL call, DWORD message, DWORD p1) {
  for (const LineEvent& e : gLine)
    if (e.message == message && e.device == static_cast<DWORD>(reinterpret_cast<uintptr_t>(call)) && e.p1 == p1)
      return true;
  return false;
}

// The call's data port, read without waiting.
HANDLE OpenPort(HLINE line, HCALL call) {
  // VARSTRING is a header followed by its data, so the buffer gets 128 bytes beyond the structure
  // for the answer.
  std::vector<uint8_t> id(sizeof(VARSTRING) + 128);
  auto* v = reinterpret_cast<VARSTRING*>(id.data());
  v->dwTotalSize = static_cast<DWORD>(id.size());
  // The answer for this device class begins with the port's handle; fewer than four bytes cannot
  // hold one.
  if (lineGetID(line, 0, call, LINECALLSELECT_CALL, v, "comm/datamodem") != 0 || v->dwStringSize < 4) return nullptr;
  uint32_t token = 0;
  // Copied with memcpy because the offset need not be aligned for a direct read. The value is a
  // 32-bit token, which HandleOf turns into a HANDLE.
  std::memcpy(&token, id.data() + v->dwStringOffset, 4);
  HANDLE port = qz::HandleOf(token);
  COMMTIMEOUTS t{};
  // MAXDWORD with the other read timeouts at zero makes ReadFile return at once with whatever has
  // arrived, so Pump cannot block the message loop.
  t.ReadIntervalTimeout = MAXDWORD;
  SetCommTimeouts(port, &t);
  return port;
}

// The far end's multiplex over its call's data port (the test closes the port), pumped by the test.
struct Peer {
  // The members are initialised before this body runs, so the session is complete when it starts.
  explicit Peer(HANDLE p) : port(p) { session.Start(GetTickCount64()); }
  void Pump() {
    uint8_t buffer[1024];
    DWORD got = 0;
    if (ReadFile(port, buffer, sizeof buffer, &got, nullptr) && got > 0) session.Receive(buffer, got, GetTickCount64());
    session.Tick(GetTickCount64());
    keshmux::Bytes out;
    // The frames collect in out and go to the port in one write.
    while (session.NextFrame(out)) {
    }
    DWORD written = 0;
    if (!out.empty()) WriteFile(port, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  }
  HANDLE port;
  PeerEvents events;
  // Declared after events because it is built with a reference to it.
  keshmux::Session session{keshmux::SessionConfig{}, events};
};

// A multiplex session of the test's own over the port, until both ends are ready and kesh20 has given
// `events` events.
bool RunPeerUntilConnected(HANDLE port, size_t events) {
  // The peer lives only as long as this call. Afterwards nobody answers at the far end, so callers
  // go straight on to hang up.
  Peer peer(port);
  return PumpUntil([&] {
    peer.Pump();
    return peer.events.ready == 1 && Kesh().size() >= events;
  });
}

// A data call from `line` to the first modem.
HCALL DataCall(HLINE line) {
  LINECALLPARAMS params{};
  params.dwTotalSize = sizeof params;
  // Passthrough bearer together with the data modem medium is what marks this as a data call and
  // not a voice call.
  params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
  params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
  HCALL out = nullptr;
  EXPECT_GT(lineMakeCall(line, &out, "T5550101", 0, &params), 0);
  return out;
}

// The engine dials here and the test answers at the second modem. A number that fails comes first,
// to show that the engine can dial again after it.
TEST(KeshLine, AVideoCallDialledDirectlyStartsTheMultiplexOnItsCarrier) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  InstallModems(exchange.name());
  keshtest::MakeH324Settings();
  kesh::Engine& engine = kesh::Engine::Get();
  {
    std::lock_guard lock(gMutex);
    gKesh.clear();
  }
  const uint32_t handle = engine.Open(OnKesh, nullptr);
  const uint32_t voice = engine.Register(nullptr, 0);
  HLINEAPP app = nullptr;
  HLINE callee = nullptr;
  DWORD n = 0;
  // Entries left by an earlier test could be taken for this test's offer.
  gLine.clear();
  ASSERT_EQ(lineInitialize(&app, nullptr, OnLine, "test", &n), 0);
  ASSERT_EQ(lineOpen(app, 1, &callee, TAPI_VERSION_1_4, 0, 0xB, LINECALLPRIVILEGE_OWNER,
                     LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM, nullptr),
            0);
  ASSERT_TRUE(PumpUntil([&] { return engine.LineOpen(); }));

  // A number nobody has is unobtainable.
  ASSERT_TRUE(engine.StartVideo(handle, "T5559999"));
  ASSERT_TRUE(PumpUntil([&] { return Kesh().size() >= 2; }));
  EXPECT_EQ(Kesh(), (std::vector<DWORD>{kesh::kDialUnobtainable, kesh::kVideoNoCarrier}));
  // Asked repeatedly because the failed attempt may not be tidied up yet. PumpUntil stops at the
  // first true, so one call is placed.
  ASSERT_TRUE(PumpUntil([&] { return engine.StartVideo(handle, "T5550102"); }));

  ASSERT_TRUE(PumpUntil([&] { return OfferedAt(0xB) != nullptr; }));
  HCALL in = OfferedAt(0xB);
  ASSERT_GT(lineAnswer(in, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return Saw(in, LINE_CALLSTATE, LINECALLSTATE_CONNECTED); }));
  // The test's end has to enter data mode as well; the rate message awaited next shows that the
  // carrier is up, and only then is the port opened.
  ASSERT_GT(lineSetCallParams(in, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return Saw(in, LINE_CALLINFO, LINECALLINFOSTATE_RATE); }));
  HANDLE port = OpenPort(callee, in);
  ASSERT_NE(port, nullptr);
  // Three events: the two from the failed dial and the connection.
  ASSERT_TRUE(RunPeerUntilConnected(port, 3));
  EXPECT_EQ(Kesh(), (std::vector<DWORD>{kesh::kDialUnobtainable, kesh::kVideoNoCarrier, kesh::kVideoConnected}));
  EXPECT_GT(engine.LineBps(), 0u);

  // The far end hangs up: the carrier goes and the video with it.
  ASSERT_GT(lineDrop(in, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return Kesh().size() >= 4; }));
  EXPECT_EQ(Kesh().back(), kesh::kVideoNoCarrier);
  CloseHandle(port);
  engine.Deregister(voice);
  engine.Close(handle);
  // The engine releases the line and the link after Close has returned. Waiting here keeps them
  // from reaching into the next test, which has an exchange of its own.
  ASSERT_TRUE(PumpUntil([&] { return !engine.LineOpen() && engine.LineBps() == 0; }));
  lineShutdown(app);
}

// The test dials and the engine answers. The call must stay unanswered until AnswerVideo accepts
// it, and the first event must be the video's connection.
TEST(KeshLine, AnOfferedDataCallIsAnsweredInDataModeOnlyWhenAccepted) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  InstallModems(exchange.name());
  keshtest::MakeH324Settings();
  kesh::Engine& engine = kesh::Engine::Get();
  {
    std::lock_guard lock(gMutex);
    gKesh.clear();
  }
  const uint32_t handle = engine.Open(OnKesh, nullptr);
  const uint32_t voice = engine.Register(nullptr, 0);
  HLINEAPP app = nullptr;
  HLINE caller = nullptr;
  DWORD n = 0;
  gLine.clear();
  ASSERT_EQ(lineInitialize(&app, nullptr, OnLine, "test", &n), 0);
  ASSERT_EQ(lineOpen(app, 1, &caller, TAPI_VERSION_1_4, 0, 0xB, LINECALLPRIVILEGE_OWNER,
                     LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM, nullptr),
            0);
  ASSERT_TRUE(PumpUntil([&] { return engine.LineOpen(); }));
  // Nothing offered yet: taken, and with nothing to act on nothing follows.
  EXPECT_TRUE(engine.AnswerVideo(handle, true));

  HCALL out = DataCall(caller);
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return engine.AnswerVideo(handle, false); }));
  // Declined, it goes on ringing and no voice event came for it.
  ASSERT_TRUE(PumpUntil([&] { return Saw(out, LINE_CALLSTATE, LINECALLSTATE_RINGBACK); }));
  // The engine is registered for voice, yet a data call must not be reported as a voice call
  // offered.
  EXPECT_TRUE(Kesh().empty());
  // Declining did not settle the matter for good: the same ringing call can still be accepted.
  ASSERT_TRUE(engine.AnswerVideo(handle, true));
  ASSERT_TRUE(PumpUntil([&] { return Saw(out, LINE_CALLSTATE, LINECALLSTATE_CONNECTED); }));
  ASSERT_GT(lineSetCallParams(out, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return Saw(out, LINE_CALLINFO, LINECALLINFOSTATE_RATE); }));
  HANDLE port = OpenPort(caller, out);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(RunPeerUntilConnected(port, 1));
  EXPECT_EQ(Kesh(), (std::vector<DWORD>{kesh::kVideoConnected}));

  ASSERT_GT(lineDrop(out, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return Kesh().size() >= 2; }));
  EXPECT_EQ(Kesh().back(), kesh::kVideoNoCarrier);
  CloseHandle(port);
  engine.Deregister(voice);
  engine.Close(handle);
  ASSERT_TRUE(PumpUntil([&] { return !engine.LineOpen() && engine.LineBps() == 0; }));
  lineShutdown(app);
}

// The exchange's one call between the two modems.
std::optional<qz::exchange::ExchangeStatus::Call> TheCall(const std::string& exchange) {
  // Gives nothing when the exchange cannot be asked or has any number of calls other than one, so
  // callers needn't wonder which call they got.
  auto status = qz::exchange::ControlClient(exchange).Status();
  if (!status || status->calls.size() != 1) return std::nullopt;
  return status->calls.front();
}

// False also when there is no call, so "not in data mode" does not by itself show that the call
// goes on.
bool InDataMode(const std::string& exchange) {
  auto call = TheCall(exchange);
  return call && call->dataMode;
}

// Has the far end listen for both tones and for data mode. The first number in each entry comes
// back as the message's p1, so Saw(call, LINE_MONITORTONE, 1) means the request tone was heard and
// 2 the answer tone.
void WatchSwitch(HCALL call) {
  const LINEMONITORTONE tones[] = {{1, kesh::kToneMs, kesh::kRequestTone[0], kesh::kRequestTone[1], 0},
                                   {2, kesh::kToneMs, kesh::kAnswerTone[0], kesh::kAnswerTone[1], 0}};
  ASSERT_EQ(lineMonitorTones(call, tones, 2), 0);
  ASSERT_EQ(lineMonitorMedia(call, LINEMEDIAMODE_DATAMODEM), 0);
}

// Sends both frequencies of the pair at once for kToneMs, without a pause in the cadence and at
// full volume. Here it plays the far end's part, asking for video or accepting it.
LONG SendTone(HCALL call, const DWORD (&pair)[2]) {
  const LINEGENERATETONE tone[] = {{pair[0], kesh::kToneMs, 0, 0xFFFF}, {pair[1], kesh::kToneMs, 0, 0xFFFF}};
  return lineGenerateTone(call, LINETONEMODE_CUSTOM, kesh::kToneMs, 2, tone);
}

void PutSetting(const char* name, DWORD value) { keshtest::PutDword(kesh::kSettingsKey, name, value); }

// kesh20 watches modem 0 (a voice application of the test's own answers there); the test's far end
// is modem 1, with a voice call connected between them.
class KeshSwitch : public ::testing::Test {
 protected:
  // Leaves each test with a connected voice call, the far end listening for tones, and an empty
  // event list. The engine's line must be open before the call is made, and the call must be
  // connected before the tones are watched.
  void SetUp() override {
    InstallModems(exchange_.name());
    keshtest::MakeH324Settings();
    // Long enough not to run out during a test. It is set each time because one test shortens it.
    PutSetting("VideoAnswerSeconds", 90);
    ClearKesh();
    gLine.clear();
    handle_ = engine().Open(OnKesh, nullptr);
    voice_ = engine().Register(nullptr, 0);
    DWORD n = 0;
    ASSERT_EQ(lineInitialize(&app_, nullptr, OnLine, "test", &n), 0);
    ASSERT_EQ(lineOpen(app_, 0, &near_, TAPI_VERSION_1_4, 0, 0xA, LINECALLPRIVILEGE_OWNER,
                       LINEMEDIAMODE_INTERACTIVEVOICE, nullptr),
              0);
    ASSERT_EQ(lineOpen(app_, 1, &far_, TAPI_VERSION_1_4, 0, 0xB, LINECALLPRIVILEGE_OWNER,
                       LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM, nullptr),
              0);
    ASSERT_TRUE(PumpUntil([&] { return engine().LineOpen(); }));
    ASSERT_GT(lineMakeCall(far_, &out_, "T5550101", 0, nullptr), 0);
    ASSERT_TRUE(PumpUntil([&] { return OfferedAt(0xA) != nullptr; }));
    ASSERT_GT(lineAnswer(OfferedAt(0xA), nullptr, 0), 0);
    // Waits for the state and the event, so that a late voice event cannot land after the list is
    // cleared.
    ASSERT_TRUE(PumpUntil([&] { return engine().VoiceCallActive() && KeshSaw(kesh::kVoiceConnected); }));
    WatchSwitch(out_);
    // The tests compare complete lists, so the set-up's own voice events have to go.
    ClearKesh();
  }
  // The peer goes before its port is closed, and the engine has to give up the line and link
  // before the next test builds another exchange.
  void TearDown() override {
    peer_.reset();
    if (port_ != nullptr) CloseHandle(port_);
    engine().Deregister(voice_);
    engine().Close(handle_);
    EXPECT_TRUE(PumpUntil([&] { return !engine().LineOpen() && engine().LineBps() == 0; }));
    lineShutdown(app_);
  }
  static kesh::Engine& engine() { return kesh::Engine::Get(); }
  // The far end goes to data mode, and the two multiplexes meet once the exchange has trained.
  void FarEndIntoVideo() {
    // Call it after the two ends have agreed by tone; the engine's end must also go to data mode
    // for a rate to be reported. A failed ASSERT returns from this helper, not from the test.
    ASSERT_GT(lineSetCallParams(out_, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
    ASSERT_TRUE(PumpUntil([&] { return Saw(out_, LINE_CALLINFO, LINECALLINFOSTATE_RATE); }));
    if (port_ != nullptr) CloseHandle(port_);
    port_ = OpenPort(far_, out_);
    ASSERT_NE(port_, nullptr);
    peer_ = std::make_unique<Peer>(port_);
    ASSERT_TRUE(PumpUntil([&] {
      peer_->Pump();
      return peer_->events.ready == 1 && KeshSaw(kesh::kVideoConnected);
    }));
  }

  // Built before the other members and before SetUp, so it is destroyed last, after the lines that
  // depend on it.
  qz::exchange::Exchange exchange_{qz::exchange::UniqueName()};
  uint32_t handle_ = 0, voice_ = 0;
  HLINEAPP app_ = nullptr;
  HLINE near_ = nullptr, far_ = nullptr;
  HCALL out_ = nullptr;
  HANDLE port_ = nullptr;
  std::unique_ptr<Peer> peer_;
};

// Runs through the answers a request can get on one and the same call, so after each round the
// call must still be fit for the next. It ends with the video stopped and the voice call hung up.
TEST_F(KeshSwitch, AskingOnAVoiceCallIsDeclinedUnansweredOrAcceptedAndStoppingGoesBackToVoice) {
  // Declined: the far end enters and leaves data mode without the answer tone.
  ASSERT_TRUE(engine().StartVideo(handle_, ""));
  // The request has to have been heard before the far end reacts, or its change of mode would not
  // be a reply to it.
  ASSERT_TRUE(PumpUntil([&] { return Saw(out_, LINE_MONITORTONE, 1); }));
  ASSERT_GT(lineSetCallParams(out_, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
  ASSERT_GT(lineSetCallParams(out_, LINEBEARERMODE_VOICE, 0, 0, nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Kesh().empty(); }));
  // A declined request ends with the same event as a video that was stopped.
  EXPECT_EQ(Kesh(), std::vector<DWORD>{kesh::kVideoDisconnected});
  EXPECT_FALSE(InDataMode(exchange_.name()));

  // Unanswered within "VideoAnswerSeconds".
  PutSetting("VideoAnswerSeconds", 1);
  // gLine has to be cleared along with the events: the first round's tone 1 would otherwise
  // satisfy the next wait at once.
  ClearKesh();
  gLine.clear();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine().StartVideo(handle_, ""));
  ASSERT_TRUE(PumpUntil([&] { return Saw(out_, LINE_MONITORTONE, 1); }));
  ASSERT_TRUE(PumpUntil([&] { return !Kesh().empty(); }));
  // The setting is one second; 50 ms are allowed for the clocks to differ. asked was taken before
  // StartVideo, so the call's own time is included.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(950));
  EXPECT_EQ(Kesh(), std::vector<DWORD>{kesh::kVideoNoAnswer});

  // Accepted: the answer tone, then both ends in data mode and the multiplex on the carrier.
  PutSetting("VideoAnswerSeconds", 90);
  ClearKesh();
  gLine.clear();
  ASSERT_TRUE(engine().StartVideo(handle_, "T5550102"));  // the number is not dialled on a call
  ASSERT_TRUE(PumpUntil([&] { return Saw(out_, LINE_MONITORTONE, 1); }));
  // The answer tone goes first. Entering data mode without it is how the first round declined.
  ASSERT_EQ(SendTone(out_, kesh::kAnswerTone), 0);
  FarEndIntoVideo();
  EXPECT_EQ(Kesh(), std::vector<DWORD>{kesh::kVideoConnected});
  EXPECT_TRUE(InDataMode(exchange_.name()));
  EXPECT_FALSE(engine().StartVideo(handle_, ""));  // video is up

  // A retrain reports the new rate, and the video goes on.
  ASSERT_TRUE(qz::exchange::ControlClient(exchange_.name()).Retrain("5550101", 14400));
  // The far end is pumped during the wait so that its session keeps answering while the line
  // retrains.
  ASSERT_TRUE(PumpUntil([&] {
    peer_->Pump();
    return KeshSaw(kesh::kRateUpdate);
  }));
  EXPECT_EQ(Kesh(), (std::vector<DWORD>{kesh::kVideoConnected, kesh::kRetraining, kesh::kRateUpdate}));
  {
    std::lock_guard lock(gMutex);
    // The event's data carries the new line rate.
    EXPECT_EQ(gKeshData.back(), 14400u);
  }
  EXPECT_EQ(engine().LineBps(), 14400u);
  EXPECT_TRUE(engine().InSession());

  // Stopped here: the far end's session hears it, and the call goes on in voice at both ends.
  ASSERT_TRUE(engine().StopVideo(handle_));
  // Three things that may come in any order: the far end's session has ended, this end's user has
  // been told, and the exchange has left data mode.
  ASSERT_TRUE(PumpUntil([&] {
    peer_->Pump();
    return peer_->events.ended == 1 && KeshSaw(kesh::kVideoDisconnected) && !InDataMode(exchange_.name());
  }));
  auto call = TheCall(exchange_.name());
  // Needed because InDataMode is false for a missing call too; this shows that the call itself
  // survived.
  ASSERT_TRUE(call);
  EXPECT_EQ(call->callerState, LINECALLSTATE_CONNECTED);
  EXPECT_EQ(call->calleeState, LINECALLSTATE_CONNECTED);
  EXPECT_TRUE(engine().VoiceCallActive());
  peer_.reset();

  // The voice call ended by the far end afterwards is reported as such.
  ClearKesh();
  ASSERT_GT(lineDrop(out_, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return !Kesh().empty(); }));
  EXPECT_EQ(Kesh(), std::vector<DWORD>{kesh::kVoiceEnded});
}

// Both ends asking at once (one user's request crossing the other's accept, say) brings the video up
// instead of each end waiting out the other. The called end gives way: the far end's request heard
// while its own is out is taken as the answer.
TEST_F(KeshSwitch, RequestsThatCrossAreSettledByTheCalledEndAnswering) {
  // The engine is the called end here, as the fixture's call comes from the far modem.
  ASSERT_TRUE(engine().StartVideo(handle_, ""));
  ASSERT_TRUE(PumpUntil([&] { return Saw(out_, LINE_MONITORTONE, 1); }));
  ASSERT_EQ(SendTone(out_, kesh::kRequestTone), 0);
  // Tone 2 is the engine's answer, given although its own request was still open.
  ASSERT_TRUE(PumpUntil([&] { return Saw(out_, LINE_MONITORTONE, 2); }));
  FarEndIntoVideo();
  // The crossing request must not also appear as an incoming one: the connection is the sole
  // event.
  EXPECT_EQ(Kesh(), std::vector<DWORD>{kesh::kVideoConnected});
  EXPECT_TRUE(InDataMode(exchange_.name()));
}

// The far end's request heard before this end's own could go: asking answers it.
TEST_F(KeshSwitch, AskingAfterTheFarEndHasAskedAnswersItsRequest) {
  ASSERT_EQ(SendTone(out_, kesh::kRequestTone), 0);
  ASSERT_TRUE(PumpUntil([&] { return KeshSaw(kesh::kVideoIncoming); }));
  ASSERT_TRUE(engine().StartVideo(handle_, ""));
  ASSERT_TRUE(PumpUntil([&] { return Saw(out_, LINE_MONITORTONE, 2); }));
  // Asking gave the answer tone in place of a second request, so the far end has nothing to reply
  // to.
  EXPECT_FALSE(Saw(out_, LINE_MONITORTONE, 1));
  FarEndIntoVideo();
  EXPECT_EQ(Kesh(), (std::vector<DWORD>{kesh::kVideoIncoming, kesh::kVideoConnected}));
}

// The far end ends the telephone call right after this end stopped the video, while this end still
// tidies up before giving the link back: the voice call's end is reported all the same.
TEST_F(KeshSwitch, ACallEndedWhileTheStoppedVideoIsTidiedUpIsReportedAsTheVoiceCallsEnd) {
  // Longer than PumpUntil's limit of about ten seconds, so the voice call's end must be reported
  // during the tidy-up and not after it.
  PutSetting("StopSeconds", 30);
  ASSERT_EQ(SendTone(out_, kesh::kRequestTone), 0);
  ASSERT_TRUE(PumpUntil([&] { return KeshSaw(kesh::kVideoIncoming); }));
  ASSERT_TRUE(engine().AnswerVideo(handle_, true));
  ASSERT_TRUE(PumpUntil([&] { return Saw(out_, LINE_MONITORTONE, 2); }));
  FarEndIntoVideo();
  ClearKesh();
  // The far end's session never answers the end record, so this end waits out its tidy-up.
  ASSERT_TRUE(engine().StopVideo(handle_));
  // From here the peer is deliberately not pumped.
  ASSERT_TRUE(PumpUntil([&] { return KeshSaw(kesh::kVideoDisconnected); }));
  ASSERT_GT(lineDrop(out_, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return KeshSaw(kesh::kVoiceEnded); }));
  EXPECT_EQ(Kesh(), (std::vector<DWORD>{kesh::kVideoDisconnected, kesh::kVoiceEnded}));
  // The setting is shared with the tests that follow, so the long wait is taken back.
  PutSetting("StopSeconds", 5);
}

// The engine is the one asked in this test. It declines the first request and accepts the second
// on the same call, which shows that declining leaves it ready to be asked again.
TEST_F(KeshSwitch, TheFarEndsRequestIsReportedDeclinedOrAcceptedAndTheCallsEndTakesTheVideo) {
  EXPECT_FALSE(engine().AnswerVideo(handle_, false));  // nothing asked: nothing done

  ASSERT_EQ(SendTone(out_, kesh::kRequestTone), 0);
  ASSERT_TRUE(PumpUntil([&] { return KeshSaw(kesh::kVideoIncoming); }));
  ASSERT_TRUE(engine().AnswerVideo(handle_, false));
  // The decline: this end enters and leaves data mode, and nothing trains.
  ASSERT_TRUE(PumpUntil([&] { return Saw(out_, LINE_MONITORMEDIA, LINEMEDIAMODE_DATAMODEM); }));
  // Rate 0 tells that no carrier came up during the brief visit to data mode.
  ASSERT_TRUE(PumpUntil([&] {
    auto call = TheCall(exchange_.name());
    return call && !call->dataMode && call->rate == 0;
  }));
  EXPECT_FALSE(Saw(out_, LINE_MONITORTONE, 2));

  // Both lists are cleared so that the second request is judged by its own tone and events.
  ClearKesh();
  gLine.clear();
  ASSERT_EQ(SendTone(out_, kesh::kRequestTone), 0);
  ASSERT_TRUE(PumpUntil([&] { return KeshSaw(kesh::kVideoIncoming); }));
  ASSERT_TRUE(engine().AnswerVideo(handle_, true));
  ASSERT_TRUE(PumpUntil([&] { return Saw(out_, LINE_MONITORTONE, 2); }));
  FarEndIntoVideo();
  EXPECT_EQ(Kesh(), (std::vector<DWORD>{kesh::kVideoIncoming, kesh::kVideoConnected}));

  // The far end hangs up during the video: no carrier, and no voice event for it.
  ASSERT_GT(lineDrop(out_, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntil([&] {
    peer_->Pump();
    return KeshSaw(kesh::kVideoNoCarrier);
  }));
  // The list is compared only after the session and link are gone, so a voice event that came late
  // in the clean-up would still be caught.
  ASSERT_TRUE(PumpUntil([&] { return !engine().InSession() && engine().LineBps() == 0; }));
  EXPECT_EQ(Kesh(), (std::vector<DWORD>{kesh::kVideoIncoming, kesh::kVideoConnected, kesh::kVideoNoCarrier}));
}

// Filled by the window procedure, which runs inside PumpUntil on the test's thread; hence no lock.
std::vector<std::pair<WPARAM, LPARAM>> gWindow;
LRESULT RecordWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Windows gives the same number for the same name, so this matches the message the engine sends
  // under that name.
  static const UINT registered = RegisterWindowMessageA(kesh::kWindowMessage);
  if (message == registered) {
    gWindow.push_back({wParam, lParam});
    return 0;
  }
  // Other messages need the default handling; window creation itself depends on it.
  return DefWindowProcA(hwnd, message, wParam, lParam);
}
// Counts exact pairs, so a message with the right wParam and another lParam is not included.
size_t WindowGot(WPARAM wParam, LPARAM lParam) {
  return static_cast<size_t>(std::count(gWindow.begin(), gWindow.end(), std::make_pair(wParam, lParam)));
}

// Uses a window as well as the callback, as some news goes to one and some to the other: the
// incoming call and the line's being taken or freed to the window, rings and video events to
// OnKesh.
TEST(KeshVoiceFirst, AnOfferedDataCallIsAnnouncedOnceRingsStopsAndTheLineIsTakenAndGivenBack) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  InstallModems(exchange.name());
  keshtest::MakeH324Settings();
  kesh::Engine& engine = kesh::Engine::Get();
  // Set before Open and Register, and put back to 0 at the end, since the engine is shared with
  // the other tests.
  engine.modemType() = 1;
  ClearKesh();
  gLine.clear();
  gWindow.clear();
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordWindow;
  wc.lpszClassName = "KeshVoiceFirstWindow";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const uint32_t handle = engine.Open(OnKesh, nullptr);
  const uint32_t voice = engine.Register(window, 0);
  HLINEAPP app = nullptr;
  HLINE far = nullptr;
  DWORD n = 0;
  ASSERT_EQ(lineInitialize(&app, nullptr, OnLine, "test", &n), 0);
  ASSERT_EQ(lineOpen(app, 1, &far, TAPI_VERSION_1_4, 0, 0xB, LINECALLPRIVILEGE_OWNER,
                     LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM, nullptr),
            0);
  ASSERT_TRUE(PumpUntil([&] { return engine.LineOpen(); }));

  // Unanswered: 501 through the window once, 107 per ring, and 110 when it stops.
  HCALL first = DataCall(far);
  // Waiting for a second ring gives the check that follows its point: the window was told once,
  // not once per ring.
  ASSERT_TRUE(PumpUntil([&] { return KeshCount(kesh::kVideoRing) >= 2; }));
  EXPECT_EQ(WindowGot(0, kesh::kIncomingVideoRing), 1u);
  EXPECT_EQ(gWindow.size(), 1u);
  ASSERT_GT(lineDrop(first, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return KeshSaw(kesh::kVideoRingsStopped); }));
  EXPECT_EQ(WindowGot(0, kesh::kIncomingVideoRing), 1u);
  // Nothing else may come for an unanswered data call, a voice offer in particular.
  for (DWORD e : Kesh()) EXPECT_TRUE(e == kesh::kVideoRing || e == kesh::kVideoRingsStopped) << e;

  // Answered: the line is taken for the video and given back when it ends.
  ClearKesh();
  HCALL second = DataCall(far);
  // gWindow is not cleared between the calls, so the second announcement brings the count to 2.
  ASSERT_TRUE(PumpUntil([&] { return WindowGot(0, kesh::kIncomingVideoRing) == 2; }));
  ASSERT_TRUE(engine.AnswerVideo(handle, true));
  ASSERT_TRUE(PumpUntil([&] { return Saw(second, LINE_CALLSTATE, LINECALLSTATE_CONNECTED); }));
  ASSERT_GT(lineSetCallParams(second, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return Saw(second, LINE_CALLINFO, LINECALLINFOSTATE_RATE); }));
  HANDLE port = OpenPort(far, second);
  ASSERT_NE(port, nullptr);
  {
    // The inner scope ends the peer before its port is closed.
    Peer peer(port);
    ASSERT_TRUE(PumpUntil([&] {
      peer.Pump();
      return peer.events.ready == 1 && KeshSaw(kesh::kVideoConnected);
    }));
    EXPECT_EQ(WindowGot(kesh::kLineInUse, 0), 1u);
    // The line must not be reported free while the video is still running.
    EXPECT_EQ(WindowGot(kesh::kLineFree, 0), 0u);
    ASSERT_TRUE(engine.StopVideo(handle));
    ASSERT_TRUE(PumpUntil([&] {
      peer.Pump();
      return WindowGot(kesh::kLineFree, 0) == 1;
    }));
  }
  CloseHandle(port);
  EXPECT_FALSE(KeshSaw(kesh::kVideoRingsStopped));  // answered, so never "stopped unanswered"
  // Stopping the video did not end the telephone call, so the test hangs it up itself.
  ASSERT_GT(lineDrop(second, nullptr, 0), 0);
  engine.Deregister(voice);
  engine.Close(handle);
  ASSERT_TRUE(PumpUntil([&] { return !engine.LineOpen() && engine.LineBps() == 0; }));
  engine.modemType() = 0;
  lineShutdown(app);
  // Destroyed after the engine has dropped the registration that names it.
  DestroyWindow(window);
}

// The exchange plays the telephone set, lifted and put down by command. The engine's HookSwitch
// must hold the call when the set goes down, and releasing it must end the call.
TEST(KeshVoiceFirst, HoldingTheLineKeepsTheCallWhenTheSetIsPutDownAndLettingGoEndsIt) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  InstallModems(exchange.name());
  kesh::Engine& engine = kesh::Engine::Get();
  gLine.clear();
  EXPECT_FALSE(engine.HookSwitch(true));  // no line yet
  const uint32_t handle = engine.Open(OnKesh, nullptr);
  const uint32_t voice = engine.Register(nullptr, 0);
  HLINEAPP app = nullptr;
  HLINE far = nullptr;
  DWORD n = 0;
  ASSERT_EQ(lineInitialize(&app, nullptr, OnLine, "test", &n), 0);
  ASSERT_EQ(lineOpen(app, 1, &far, TAPI_VERSION_1_4, 0, 0xB, LINECALLPRIVILEGE_OWNER, LINEMEDIAMODE_INTERACTIVEVOICE,
                     nullptr),
            0);
  HPHONEAPP phones = nullptr;
  HPHONE watch = nullptr;
  ASSERT_EQ(phoneInitialize(&phones, nullptr, OnLine, "test", &n), 0);
  // Opened as a monitor, which can read the hook state but does not own the phone, so it doesn't
  // compete with the engine.
  ASSERT_EQ(phoneOpen(phones, 0, &watch, TAPI_VERSION_1_4, 0, 0, PHONEPRIVILEGE_MONITOR), 0);
  ASSERT_TRUE(PumpUntil([&] { return engine.LineOpen(); }));
  EXPECT_FALSE(engine.PhoneOpen());

  // The far end calls and the telephone set answers.
  HCALL out = nullptr;
  ASSERT_GT(lineMakeCall(far, &out, "T5550101", 0, nullptr), 0);
  qz::exchange::ControlClient control(exchange.name());
  ASSERT_TRUE(PumpUntil([&] {
    auto ringing = TheCall(exchange.name());
    return ringing && ringing->calleeState == LINECALLSTATE_OFFERING;
  }));
  ASSERT_TRUE(control.Set("5550101", "lift"));
  ASSERT_TRUE(PumpUntil([&] { return Saw(out, LINE_CALLSTATE, LINECALLSTATE_CONNECTED); }));

  ASSERT_TRUE(engine.HookSwitch(true));
  // The set may go down only once the engine's hold is seen on the phone itself; otherwise the
  // call would have nothing to keep it.
  ASSERT_TRUE(PumpUntil([&] {
    DWORD held = 0;
    return engine.PhoneOpen() && phoneGetHookSwitch(watch, &held) == 0 && (held & PHONEHOOKSWITCHDEV_HANDSET);
  }));
  ASSERT_TRUE(control.Set("5550101", "down"));
  // Time for a call that was wrongly ended to show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto call = TheCall(exchange.name());
  ASSERT_TRUE(call);
  EXPECT_EQ(call->calleeState, LINECALLSTATE_CONNECTED);  // the call outlives the set

  ASSERT_TRUE(engine.HookSwitch(false));
  // With the set already down, the engine's hold was the last one, so letting go disconnects the
  // far end.
  ASSERT_TRUE(PumpUntil([&] { return !engine.PhoneOpen() && Saw(out, LINE_CALLSTATE, LINECALLSTATE_DISCONNECTED); }));
  phoneClose(watch);
  phoneShutdown(phones);
  engine.Deregister(voice);
  engine.Close(handle);
  ASSERT_TRUE(PumpUntil([&] { return !engine.LineOpen(); }));
  lineShutdown(app);
}

// The thread is tied to the number of open handles: it runs while at least one is open, and the
// next Open starts it again.
TEST(KeshThread, TheEventThreadEndsWithTheLastCloseAndComesBackWithTheNextOpen) {
  kesh::Engine& engine = kesh::Engine::Get();
  const uint32_t a = engine.Open(OnKesh, nullptr);
  const uint32_t b = engine.Open(OnKesh, nullptr);
  ASSERT_TRUE(engine.Running());
  ASSERT_TRUE(engine.Close(a));
  // Gives a thread that wrongly ended with the first Close time to do so before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(engine.Running());  // one handle is left
  ASSERT_TRUE(engine.Close(b));
  // The thread ends some time after Close returns, so this is waited for and not checked at once.
  EXPECT_TRUE(PumpUntil([&] { return !engine.Running(); }));

  // Work queued after the restart runs on the new thread.
  const uint32_t c = engine.Open(OnKesh, nullptr);
  ASSERT_TRUE(engine.Running());
  std::atomic<bool> ran{false};
  // The posted work refers to a local variable, so the wait below also makes sure it has run
  // before the function returns.
  engine.Post([&] { ran = true; });
  EXPECT_TRUE(PumpUntil([&] { return ran.load(); }));
  engine.Close(c);
  EXPECT_TRUE(PumpUntil([&] { return !engine.Running(); }));
}

}  // namespace
