// The frame's calls to the echo canceller and the engine, through stand-ins that report them: the
// canceller made at open when CALLCORE is set and given SETMODE, reset and destroyed at close, the
// vendor items; the worker and the I/O timer from the first pin to the last; state changes.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "kernel/clock.h"
#include "kernelmode/kernel.h"
#include "kernelmode/ks/ks.h"
#include "kshost.h"
#include "test_env.h"

namespace {

// Item 2 of this set takes a mode and item 3 returns a 16-byte record whose second DWORD is the
// mode.
const GUID kVendorSet = {0xE3DCA760, 0xACB2, 0x11D1, {0x95, 0xBF, 0x00, 0xA0, 0xC9, 0x24, 0x79, 0x47}};
const char kServiceAnsi[] = "SYSTEM\\CurrentControlSet\\Services\\hushwell";

// The debug output of the stand-ins, from whichever thread prints; each timer tick also sets `tick`.
struct Calls {
  // Guards `text` only; `tick` is a kernel event and needs no lock.
  std::mutex mutex;
  std::string text;
  KEVENT tick;

  // Moves the text out under the lock, so a report printed meanwhile by another thread lands in
  // this batch or in the next one, not half in each.
  std::string Take() {
    std::lock_guard lock(mutex);
    return std::move(text);
  }
};

void Capture(const char* text, void* context) {
  auto* calls = static_cast<Calls*>(context);
  const std::string_view printed(text);
  // Ticks stay out of the text because their number depends on how long a test waits, which would
  // make the exact string comparisons fail.
  if (printed == "tick;") {
    KeSetEvent(&calls->tick, 0, FALSE);
    return;
  }
  std::lock_guard lock(calls->mutex);
  calls->text += printed;
}

class FrameHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The event must be initialised before the sink is attached, since Capture may set it. As a
    // synchronization event it is reset by the wait it satisfies, so several ticks before one wait
    // count as one.
    KeInitializeEvent(&calls_.tick, SynchronizationEvent, FALSE);
    qz::kernelmode::SetDebugSink(Capture, &calls_);
    const std::string self = qztest::SelfPath();
    ASSERT_EQ(host_.Load(self.substr(0, self.rfind('/')) + "/hushwell_testaec.sys"), STATUS_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServiceAnsi, 0, KEY_ALL_ACCESS, &key_), ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    // The loader keeps one bus driver object for the process, made at the first device added.
    for (const auto& [tag, count] : host_.Unload()) {
      if (tag == qz::kernelmode::Tag("IoDr") && count == 1) continue;
      ADD_FAILURE() << qz::kernelmode::TagText(tag) << " holds " << count;
    }
    EXPECT_EQ(qz::kernelmode::ContiguousLiveCount(), 0u);
    // Detached last, after the unload, because the sink points at calls_, which goes away with the
    // fixture.
    qz::kernelmode::SetDebugSink(nullptr, nullptr);
  }
  void SetDword(const char* name, DWORD value) {
    ASSERT_EQ(RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  }
  // Sends one vendor item to the filter with node 0. The status is returned; the byte count goes
  // to `information` if given.
  NTSTATUS Vendor(HANDLE filter, ULONG id, ULONG verb, void* data, ULONG length, ULONG_PTR* information = nullptr) {
    const KSP_NODE property = {{kVendorSet, id, verb}, 0, 0};
    const kshost::Answer a = host_.Property(filter, &property, sizeof property, data, length);
    if (information != nullptr) *information = a.information;
    return a.status;
  }
  Calls calls_;
  kshost::Host host_;
  HKEY key_ = nullptr;
};

TEST_F(FrameHooks, MadeAtOpenWithTheConfiguredModeAndGoneAtClose) {
  struct Case {
    const char* label;
    DWORD callCore;
    DWORD setMode;
    std::string calls;  // at open, then at close
  };
  const std::string create = "create \\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\hushwell;";
  // The expected text joins the calls of open and close. A mode call appears for 3 and for the
  // refused 12 but not for 0, and CALLCORE 0 leaves the text empty.
  const Case cases[] = {
      {"defaults", 1, 3, create + "mode 3;" + "reset;destroy;"},
      {"mode 0 keeps the canceller's own", 1, 0, create + "reset;destroy;"},
      {"a refused mode does not fail the open", 1, 12, create + "mode 12;" + "reset;destroy;"},
      {"no canceller", 0, 3, ""},
  };
  for (const Case& c : cases) {
    SetDword("CALLCORE", c.callCore);
    SetDword("SETMODE", c.setMode);
    // Discards earlier output so that the text taken after the close belongs to this round alone.
    calls_.Take();
    HANDLE filter = nullptr;
    ASSERT_EQ(host_.OpenFilter(&filter), STATUS_SUCCESS) << c.label;
    EXPECT_EQ(host_.Close(filter), STATUS_SUCCESS) << c.label;
    EXPECT_EQ(calls_.Take(), c.calls) << c.label;
    EXPECT_EQ(qz::kernelmode::ContiguousLiveCount(), 0u) << c.label;
  }
}

TEST_F(FrameHooks, VendorItemsReachTheCanceller) {
  HANDLE filter = nullptr;
  ASSERT_EQ(host_.OpenFilter(&filter), STATUS_SUCCESS);
  struct Case {
    DWORD mode;
    NTSTATUS status;
    DWORD modeAfter;
  };
  // One filter serves the whole table, so each row starts from the mode the last one left: 10
  // survives the refused 12 and 7, then gives way to 2.
  const Case cases[] = {
      {10, STATUS_SUCCESS, 10}, {12, STATUS_UNSUCCESSFUL, 10}, {7, STATUS_UNSUCCESSFUL, 10}, {2, STATUS_SUCCESS, 2}};
  for (const Case& c : cases) {
    DWORD mode = c.mode;
    EXPECT_EQ(Vendor(filter, 2, KSPROPERTY_TYPE_SET, &mode, 4), c.status) << c.mode;
    DWORD record[4] = {};
    ULONG_PTR information = 0;
    ASSERT_EQ(Vendor(filter, 3, KSPROPERTY_TYPE_GET, record, sizeof record, &information), STATUS_SUCCESS) << c.mode;
    EXPECT_EQ(information, 16u);
    EXPECT_EQ(record[0], 16u);
    EXPECT_EQ(record[1], c.modeAfter) << c.mode;
  }
  EXPECT_EQ(host_.Close(filter), STATUS_SUCCESS);
}

// Waits up to `seconds` of (virtual) time for a timer tick.
bool Ticked(Calls& calls, int seconds) {
  LARGE_INTEGER timeout;
  // A negative timeout is relative and counts units of 100 ns, so 3 seconds become -30,000,000.
  timeout.QuadPart = -static_cast<LONGLONG>(seconds) * 10'000'000;
  // A wait that runs out returns STATUS_TIMEOUT, which gives false here. Success uses up the tick.
  return KeWaitForSingleObject(&calls.tick, Executive, KernelMode, FALSE, &timeout) == STATUS_WAIT_0;
}

TEST_F(FrameHooks, WorkerAndTimerRunFromTheFirstPinToTheLast) {
  // Time moves on whenever every thread waits, so the timer's seconds cost nothing.
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  // The worker is expected with both settings; only the ticks depend on IOTIMER.
  for (DWORD ioTimer : {1u, 0u}) {
    SetDword("IOTIMER", ioTimer);
    HANDLE filter = nullptr;
    ASSERT_EQ(host_.OpenFilter(&filter), STATUS_SUCCESS);
    // Removes the canceller's calls from the filter open, which the expected text below does not
    // list.
    calls_.Take();
    HANDLE pin3 = nullptr;
    HANDLE pin2 = nullptr;
    ASSERT_EQ(host_.CreatePin(filter, 3, kshost::WaveFormat(), &pin3), STATUS_SUCCESS);
    // An I/O timer fires about once a second, so three seconds are enough for a tick when it runs;
    // without it the wait must time out.
    EXPECT_EQ(Ticked(calls_, 3), ioTimer != 0) << ioTimer;
    ASSERT_EQ(host_.CreatePin(filter, 2, kshost::WaveFormat(), &pin2), STATUS_SUCCESS);
    EXPECT_EQ(host_.Close(pin2), STATUS_SUCCESS);
    // One pin is still open: the timer goes on.
    EXPECT_EQ(Ticked(calls_, 3), ioTimer != 0) << ioTimer;
    EXPECT_EQ(host_.Close(pin3), STATUS_SUCCESS);
    // A tick still set would end this wait at once, so it also relies on the wait above having
    // used up the last one.
    EXPECT_FALSE(Ticked(calls_, 5)) << ioTimer;
    // One start and one stop for two pins: the second pin does not start the worker again, and the
    // worker stops only after the last pin has reported its closing.
    EXPECT_EQ(calls_.Take(), "worker start;closing 2;closing 3;worker stop;") << ioTimer;
    EXPECT_EQ(host_.Close(filter), STATUS_SUCCESS);
  }
}

// Pin 0 is tried first without pin 1, then both change state, and the engine's reports are
// compared as old>new pairs.
TEST_F(FrameHooks, StateChangesReachTheEngineOnlyWithThePartnerOpen) {
  HANDLE filter = nullptr;
  ASSERT_EQ(host_.OpenFilter(&filter), STATUS_SUCCESS);
  HANDLE pin0 = nullptr;
  HANDLE pin1 = nullptr;
  ASSERT_EQ(host_.CreatePin(filter, 0, kshost::WaveFormat(), &pin0), STATUS_SUCCESS);
  EXPECT_EQ(host_.SetState(pin0, KSSTATE_RUN).status, STATUS_DEVICE_NOT_CONNECTED);
  ASSERT_EQ(host_.CreatePin(filter, 1, kshost::WaveFormat(), &pin1), STATUS_SUCCESS);
  // Clears the output of the opens and of the refused RUN, so only the changes below are compared.
  calls_.Take();
  // The values are 1, 2, 3 and 0, hence the reports 0>1, 1>2, 2>3 and 3>0.
  for (KSSTATE s : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_STOP}) {
    EXPECT_EQ(host_.SetState(pin0, s).status, STATUS_SUCCESS) << s;
  }
  // Each pin keeps a state of its own: pin 1 reports 0>2 although pin 0 has been through RUN and
  // back.
  EXPECT_EQ(host_.SetState(pin1, KSSTATE_PAUSE).status, STATUS_SUCCESS);
  // One past KSSTATE_RUN, which is 3. The refused value must leave no report in the text below.
  EXPECT_EQ(host_.SetState(pin1, static_cast<KSSTATE>(4)).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(calls_.Take(), "pin 0 0>1;pin 0 1>2;pin 0 2>3;pin 0 3>0;pin 1 0>2;");
  EXPECT_EQ(host_.Close(pin1), STATUS_SUCCESS);
  EXPECT_EQ(host_.Close(pin0), STATUS_SUCCESS);
  EXPECT_EQ(host_.Close(filter), STATUS_SUCCESS);
}

}  // namespace
