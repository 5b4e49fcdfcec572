// The scripted fake TAPI32.DLL, reached through the run-time binding as the class library reaches it.
#include "faketapi.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kernel/threads.h"
#include "tapi/binding/tapibinding.h"
#include "user/user.h"

namespace {

using cfxtest::FakeCall;
using cfxtest::FakeTapi;

// One callback as Record received it. The thread id is taken inside the callback, so a test can
// prove where the delivery ran and not merely that it arrived. The last two parameters are
// dropped.
struct Seen {
  DWORD thread, device, message;
  DWORD_PTR instance, p1;
};
// Shared by the tests of this file and never emptied automatically, so a test that counts entries
// clears it first. It has no lock: Record is expected to run on the pumping thread.
std::vector<Seen> gSeen;
void Record(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR, DWORD_PTR) {
  gSeen.push_back({GetCurrentThreadId(), device, message, instance, p1});
}

// Dispatches until the queue is empty and returns without waiting. The fake's callbacks travel as
// window messages, so Record does not run before this does.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

TEST(FakeTapi, RecordsCallsAndAnswersScriptedResultsAndRecords) {
  FakeTapi fake;
  fake.SetDevices(2, 1);
  HLINEAPP app = nullptr;
  DWORD lines = 0;
  ASSERT_EQ(qztapi::lineInitialize(&app, nullptr, Record, "qz30.exe", &lines), 0);
  EXPECT_EQ(app, FakeTapi::LineApp());
  EXPECT_EQ(lines, 2u);

  // A positive result, which TAPI uses as the request id of an asynchronous call, must come back
  // from the binding unchanged.
  fake.SetResult("lineMakeCall", 17);
  fake.SetHandler("lineGetCallStatus", [](const FakeCall& call) -> int64_t {
    auto* status = call.Pointer<LINECALLSTATUS>(1);
    status->dwNeededSize = status->dwUsedSize = sizeof(LINECALLSTATUS);
    status->dwCallState = LINECALLSTATE_CONNECTED;
    return 0;
  });
  HCALL call = nullptr;
  EXPECT_EQ(qztapi::lineMakeCall(nullptr, &call, "5550101", 1, nullptr), 17);
  // TAPI expects the caller to state the record's size in its first member before the call.
  LINECALLSTATUS status{sizeof(status)};
  EXPECT_EQ(qztapi::lineGetCallStatus(call, &status), 0);
  EXPECT_EQ(status.dwCallState, LINECALLSTATE_CONNECTED);
  EXPECT_EQ(qztapi::lineDrop(call, nullptr, 0), 0) << "unscripted: 0";

  auto made = fake.CallsTo("lineMakeCall");
  ASSERT_EQ(made.size(), 1u);
  // Texts are keyed by argument position: the number dialled is the third argument, so 2.
  EXPECT_EQ(made[0].texts.at(2), "5550101");
  EXPECT_EQ(made[0].args.at(3), 1u);
  EXPECT_EQ(made[0].threadId, GetCurrentThreadId());
  EXPECT_EQ(fake.CallNames(),
            (std::vector<std::string>{"lineInitialize", "lineMakeCall", "lineGetCallStatus", "lineDrop"}));
}

TEST(FakeTapi, DeliversCallbacksOnTheInitialisingThreadWhenItDispatches) {
  FakeTapi fake;
  HLINEAPP app = nullptr;
  HPHONEAPP phoneApp = nullptr;
  DWORD n = 0;
  EXPECT_FALSE(fake.DeliverLine(0, LINE_REPLY, 0, 1, 0, 0)) << "nothing initialised yet";
  ASSERT_EQ(qztapi::lineInitialize(&app, nullptr, Record, "x", &n), 0);
  ASSERT_EQ(qztapi::phoneInitialize(&phoneApp, nullptr, Record, "x", &n), 0);
  EXPECT_NE(FindWindowA("TapiDllWinClass", nullptr), nullptr);
  gSeen.clear();

  std::thread other([&] {
    // Posted from a second thread to prove that delivery moves to the thread that initialised.
    EXPECT_TRUE(fake.DeliverLine(3, LINE_REPLY, 0x55, 7, 0, 0));
    EXPECT_TRUE(fake.DeliverPhone(1, PHONE_STATE, 0x66, PHONESTATE_HANDSETHOOKSWITCH, 0, 0));
  });
  other.join();
  EXPECT_TRUE(gSeen.empty()) << "delivered only when this thread dispatches";
  Pump();
  ASSERT_EQ(gSeen.size(), 2u);
  EXPECT_EQ(gSeen[0].thread, GetCurrentThreadId());
  EXPECT_EQ(gSeen[0].message, LINE_REPLY);
  EXPECT_EQ(gSeen[0].device, 3u);
  EXPECT_EQ(gSeen[0].instance, 0x55u);
  EXPECT_EQ(gSeen[0].p1, 7u);
  EXPECT_EQ(gSeen[1].message, PHONE_STATE) << "in posting order";
}

TEST(FakeTapi, AMissingFunctionOrModuleGivesTheBindingsCode) {
  FakeTapi fake;
  // The named functions are left out of the module while the others, such as lineDrop below, still
  // work.
  ASSERT_TRUE(fake.Reinstall({"lineAnswer", "phoneSetGain"}));
  EXPECT_EQ(qztapi::lineAnswer(nullptr, nullptr, 0), LINEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(qztapi::phoneSetGain(nullptr, PHONEHOOKSWITCHDEV_SPEAKER, 1), PHONEERR_OPERATIONUNAVAIL);
  EXPECT_EQ(qztapi::lineDrop(nullptr, nullptr, 0), 0);
  ASSERT_TRUE(fake.Remove());
  char country[8], city[8];
  EXPECT_EQ(qztapi::tapiGetLocationInfo(country, city), TAPIERR_REQUESTFAILED);
  // The functions that could not be reached failed in the binding, so the fake recorded nothing
  // for them.
  EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"lineDrop"}) << "nothing else was called";
}

}  // namespace
