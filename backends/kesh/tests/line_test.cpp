// kesh20's line watching, on an exchange started by the test: two modems of one root, kesh20 watching
// the first for its voice registration, the test's own line application on both. A voice call offered,
// connected and ended gives 111, 108 and 109, and the voice state follows it.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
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

struct LineEvent {
  DWORD device, message;
  DWORD_PTR instance, p1;
};
std::vector<LineEvent> gLine;
void OnLine(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR, DWORD_PTR) {
  gLine.push_back({device, message, instance, p1});
}

std::mutex gMutex;
std::vector<DWORD> gKesh;
DWORD OnKesh(void*, DWORD event, DWORD, DWORD) {
  std::lock_guard lock(gMutex);
  gKesh.push_back(event);
  return 0;
}
std::vector<DWORD> Kesh() {
  std::lock_guard lock(gMutex);
  return gKesh;
}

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

HCALL OfferedAt(DWORD_PTR instance) {
  for (const LineEvent& e : gLine)
    if (e.message == LINE_CALLSTATE && e.instance == instance && e.p1 == LINECALLSTATE_OFFERING)
      return reinterpret_cast<HCALL>(static_cast<uintptr_t>(e.device));
  return nullptr;
}

void InstallModems(const std::string& exchange) {
  for (const char* n : {"5550101", "5550102"}) {
    const std::string instance = std::string("000") + (n[6] == '1' ? "0" : "1");
    tapitest::SetText(kClass + "\\" + instance, "FriendlyName", std::string("Modem ") + n);
    tapitest::SetText(kClass + "\\" + instance + "\\Stand-in", "Number", n);
  }
  tapitest::SetText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in", "Exchange", exchange);
}

TEST(KeshLine, AVoiceCallOfferedConnectedAndEndedIsReportedAndFollowed) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  InstallModems(exchange.name());

  kesh::Engine& engine = kesh::Engine::Get();
  const uint32_t handle = engine.Open(OnKesh, nullptr);
  ASSERT_NE(handle, 0u);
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
  ASSERT_TRUE(PumpUntil([&] { return engine.LineOpen(); }));
  HCALL out = nullptr;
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
  EXPECT_FALSE(engine.Deregister(voice));
  EXPECT_TRUE(PumpUntil([&] { return !engine.LineOpen(); }));
  engine.Close(handle);
  lineShutdown(app);
}

struct PeerEvents : keshmux::SessionEvents {
  int ready = 0;
  void OnReady() override { ++ready; }
};

bool Saw(HCALL call, DWORD message, DWORD p1) {
  for (const LineEvent& e : gLine)
    if (e.message == message && e.device == static_cast<DWORD>(reinterpret_cast<uintptr_t>(call)) && e.p1 == p1)
      return true;
  return false;
}

// The call's data port, read without waiting.
HANDLE OpenPort(HLINE line, HCALL call) {
  std::vector<uint8_t> id(sizeof(VARSTRING) + 128);
  auto* v = reinterpret_cast<VARSTRING*>(id.data());
  v->dwTotalSize = static_cast<DWORD>(id.size());
  if (lineGetID(line, 0, call, LINECALLSELECT_CALL, v, "comm/datamodem") != 0 || v->dwStringSize < 4) return nullptr;
  uint32_t token = 0;
  std::memcpy(&token, id.data() + v->dwStringOffset, 4);
  HANDLE port = qz::HandleOf(token);
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  SetCommTimeouts(port, &t);
  return port;
}

// A multiplex session of the test's own over the port, until both ends are ready and kesh20 has given
// `events` events.
bool RunPeerUntilConnected(HANDLE port, size_t events) {
  PeerEvents peerEvents;
  keshmux::Session peer(keshmux::SessionConfig{}, peerEvents);
  peer.Start(GetTickCount64());
  return PumpUntil([&] {
    uint8_t buffer[1024];
    DWORD got = 0;
    if (ReadFile(port, buffer, sizeof buffer, &got, nullptr) && got > 0) peer.Receive(buffer, got, GetTickCount64());
    peer.Tick(GetTickCount64());
    keshmux::Bytes out;
    while (peer.NextFrame(out)) {
    }
    DWORD written = 0;
    if (!out.empty()) WriteFile(port, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    return peerEvents.ready == 1 && Kesh().size() >= events;
  });
}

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
  gLine.clear();
  ASSERT_EQ(lineInitialize(&app, nullptr, OnLine, "test", &n), 0);
  ASSERT_EQ(lineOpen(app, 1, &callee, TAPI_VERSION_1_4, 0, 0xB, LINECALLPRIVILEGE_OWNER,
                     LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM, nullptr),
            0);
  ASSERT_TRUE(PumpUntil([&] { return engine.LineOpen(); }));

  // A number nobody has is unobtainable.
  ASSERT_TRUE(engine.DialVideo(handle, "T5559999"));
  ASSERT_TRUE(PumpUntil([&] { return Kesh().size() >= 2; }));
  EXPECT_EQ(Kesh(), (std::vector<DWORD>{kesh::kDialUnobtainable, kesh::kVideoNoCarrier}));
  ASSERT_TRUE(PumpUntil([&] { return engine.DialVideo(handle, "T5550102"); }));

  ASSERT_TRUE(PumpUntil([&] { return OfferedAt(0xB) != nullptr; }));
  HCALL in = OfferedAt(0xB);
  ASSERT_GT(lineAnswer(in, nullptr, 0), 0);
  ASSERT_TRUE(PumpUntil([&] { return Saw(in, LINE_CALLSTATE, LINECALLSTATE_CONNECTED); }));
  ASSERT_GT(lineSetCallParams(in, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr), 0);
  ASSERT_TRUE(PumpUntil([&] { return Saw(in, LINE_CALLINFO, LINECALLINFOSTATE_RATE); }));
  HANDLE port = OpenPort(callee, in);
  ASSERT_NE(port, nullptr);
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
  ASSERT_TRUE(PumpUntil([&] { return !engine.LineOpen() && engine.LineBps() == 0; }));
  lineShutdown(app);
}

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
  EXPECT_FALSE(engine.AnswerVideo(handle, true));  // nothing offered

  LINECALLPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
  params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
  HCALL out = nullptr;
  ASSERT_GT(lineMakeCall(caller, &out, "T5550101", 0, &params), 0);
  ASSERT_TRUE(PumpUntil([&] { return engine.AnswerVideo(handle, false); }));
  // Declined, it goes on ringing and no voice event came for it.
  ASSERT_TRUE(PumpUntil([&] { return Saw(out, LINE_CALLSTATE, LINECALLSTATE_RINGBACK); }));
  EXPECT_TRUE(Kesh().empty());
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

}  // namespace
