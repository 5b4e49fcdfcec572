// kesh20's line watching, on an exchange started by the test: two modems of one root, kesh20 watching
// the first for its voice registration, the test's own line application on both. A voice call offered,
// connected and ended gives 111, 108 and 109, and the voice state follows it.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine.h"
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
void OnKesh(void*, DWORD event, DWORD, DWORD) {
  std::lock_guard lock(gMutex);
  gKesh.push_back(event);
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

TEST(KeshLine, AVoiceCallOfferedConnectedAndEndedIsReportedAndFollowed) {
  qz::exchange::Exchange exchange{qz::exchange::UniqueName()};
  for (const char* n : {"5550101", "5550102"}) {
    const std::string instance = std::string("000") + (n[6] == '1' ? "0" : "1");
    tapitest::SetText(kClass + "\\" + instance, "FriendlyName", std::string("Modem ") + n);
    tapitest::SetText(kClass + "\\" + instance + "\\Stand-in", "Number", n);
  }
  tapitest::SetText("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in", "Exchange", exchange.name());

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

}  // namespace
