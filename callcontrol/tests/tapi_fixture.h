// What the telephony class library's tests share: records written into a caller's buffer as TAPI
// writes them, a scripted modem (one line device and its phone) on the fake TAPI32.DLL, and an owner
// window that keeps the modem line's messages.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "faketapi.h"
#include "kernel/clock.h"
#include "kernel/heap.h"
#include "kernel/threads.h"
#include "kernel/waitable.h"
#include "registry/registry.h"
#include "tapiclasses.h"
#include "tapireader.h"
#include "user/clipboard.h"
#include "user/user.h"

namespace tapitest {

using cfxtest::FakeCall;
using cfxtest::FakeTapi;

// A variable-size record: a fixed part, then texts and data, each named by the byte position of its
// (size, offset) pair in the fixed part. Into() writes it as TAPI does: all of it when the caller's
// dwTotalSize allows, else only the fixed part with the needed size and no texts.
class Record {
 public:
  template <class T>
  explicit Record(const T& head) : bytes_(sizeof(T)), fixed_(sizeof(T)) {
    std::memcpy(bytes_.data(), &head, sizeof(T));
  }
  Record& Text(size_t field, const std::string& text) { return Data(field, text.c_str(), text.size() + 1); }
  Record& Data(size_t field, const void* data, size_t size) {
    Put(field, static_cast<DWORD>(size));
    Put(field + 4, static_cast<DWORD>(bytes_.size()));
    fields_.push_back(field);
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
  }
  // Overrides one 32-bit field (hostile records).
  Record& Set(size_t field, DWORD value) {
    Put(field, value);
    return *this;
  }
  LONG Into(void* dest) const {
    DWORD total = 0;
    std::memcpy(&total, dest, 4);
    if (total < fixed_) return LINEERR_STRUCTURETOOSMALL;
    std::vector<uint8_t> out = bytes_;
    DWORD needed = static_cast<DWORD>(bytes_.size()), used = needed;
    if (total < needed) {
      out.resize(fixed_);
      for (size_t f : fields_) std::memset(out.data() + f, 0, 8);
      used = static_cast<DWORD>(fixed_);
    }
    std::memcpy(out.data() + 4, &needed, 4);
    if (!explicitUsed_) std::memcpy(out.data() + 8, &used, 4);
    std::memcpy(out.data(), &total, 4);
    std::memcpy(dest, out.data(), out.size());
    return 0;
  }
  Record& Used(DWORD used) {
    Put(8, used);
    explicitUsed_ = true;
    return *this;
  }
  // The record as one block of its own size (a hand-built record read directly).
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out = bytes_;
    DWORD size = static_cast<DWORD>(out.size());
    std::memcpy(out.data(), &size, 4);
    std::memcpy(out.data() + 4, &size, 4);
    if (!explicitUsed_) std::memcpy(out.data() + 8, &size, 4);
    return out;
  }

 private:
  void Put(size_t at, DWORD v) { std::memcpy(bytes_.data() + at, &v, 4); }
  std::vector<uint8_t> bytes_;
  size_t fixed_;
  std::vector<size_t> fields_;
  bool explicitUsed_ = false;
};

#define QZ_FIELD(type, member) offsetof(type, member)

inline std::string HandleKey() { return std::string(kTapiHandleProgramKey) + "\\QZTapi"; }

inline void PutRecord(const char* name, DWORD value, DWORD type = REG_BINARY) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, HandleKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

inline DWORD RecordValue(const char* name) {
  DWORD v = 0xDEAD;
  CTapiApplication::ReadHandleRecord(nullptr, name, &v, sizeof v);
  return v;
}

// Dispatches what is queued for this thread.
inline void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// One modem on the fake: line device 0 named `name` with the modem's key in its device data, phone
// device 0 of the same name, a line open, and calls whose status TAPI knows until they are deallocated.
struct ScriptedModem {
  std::string name = "Velor Twinboard Modem Device";
  std::string key = "System\\CurrentControlSet\\Services\\Class\\Modem\\0000";
  DWORD mediaModes = 0x1FE;
  DWORD permanentId = 0x10000;
  std::map<DWORD, bool> liveCalls;  // call token -> known to TAPI
  DWORD nextCall = 0x300;
  DWORD nextRequest = 1;

  void Install(FakeTapi& fake, DWORD lines = 1, DWORD phones = 1) {
    fake.SetDevices(lines, phones);
    fake.SetHandler("lineGetDevCaps", [this](const FakeCall& c) -> int64_t {
      LINEDEVCAPS head{};
      head.dwPermanentLineID = permanentId + DWORD(c.args[1]);
      head.dwNumAddresses = 1;
      head.dwMediaModes = mediaModes;
      head.dwBearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH;
      std::vector<uint8_t> dev(8, 0);
      dev.insert(dev.end(), key.begin(), key.end());
      dev.push_back(0);
      std::string n = c.args[1] == 0 ? name : name + " #" + std::to_string(c.args[1] + 1);
      return Record(head)
          .Text(QZ_FIELD(LINEDEVCAPS, dwLineNameSize), n)
          .Data(QZ_FIELD(LINEDEVCAPS, dwDevSpecificSize), dev.data(), dev.size())
          .Into(c.Pointer<void>(4));
    });
    fake.SetHandler("lineGetAddressCaps", [](const FakeCall& c) -> int64_t {
      LINEADDRESSCAPS head{};
      return Record(head).Text(QZ_FIELD(LINEADDRESSCAPS, dwAddressSize), "5550101").Into(c.Pointer<void>(5));
    });
    fake.SetHandler("phoneGetDevCaps", [this](const FakeCall& c) -> int64_t {
      PHONECAPS head{};
      head.dwHookSwitchDevs = PHONEHOOKSWITCHDEV_HANDSET | PHONEHOOKSWITCHDEV_SPEAKER;
      return Record(head).Text(QZ_FIELD(PHONECAPS, dwPhoneNameSize), name).Into(c.Pointer<void>(4));
    });
    fake.SetHandler("lineOpen", [](const FakeCall& c) -> int64_t {
      *c.Pointer<uintptr_t>(2) = 0x100;
      return 0;
    });
    fake.SetHandler("phoneOpen", [](const FakeCall& c) -> int64_t {
      *c.Pointer<uintptr_t>(2) = 0x180;
      return 0;
    });
    fake.SetHandler("lineGetCallStatus", [this](const FakeCall& c) -> int64_t {
      auto it = liveCalls.find(DWORD(c.args[0]));
      if (it == liveCalls.end() || !it->second) return LINEERR_INVALCALLHANDLE;
      LINECALLSTATUS head{};
      return Record(head).Into(c.Pointer<void>(1));
    });
    fake.SetHandler("lineDeallocateCall", [this](const FakeCall& c) -> int64_t {
      liveCalls[DWORD(c.args[0])] = false;
      return 0;
    });
  }
  // A new call known to TAPI; its token.
  DWORD NewCall() {
    liveCalls[nextCall] = true;
    return nextCall++;
  }
};

// The fake with one scripted modem and the application object initialised over it.
struct TapiAppTest : ::testing::Test {
  FakeTapi fake;
  ScriptedModem modem;
  std::unique_ptr<CNamedTapiApplication> app;
  void SetUp() override {
    modem.Install(fake);
    app = std::make_unique<CNamedTapiApplication>();
    ASSERT_TRUE(app->Init("qz30.exe", kTapiHandleProgramKey));
    fake.ClearCalls();
  }
  void TearDown() override {
    if (app) app->Shutdown();
    app.reset();
  }
};

// A window that keeps every message from 1126 to 1141 with its wParam (the 1134 block read and freed).
class OwnerWindow {
 public:
  struct Message {
    UINT msg;
    WPARAM wParam;
    bool operator==(const Message&) const = default;
  };
  OwnerWindow() {
    static bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = "QzModemOwner";
      return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    hwnd_ = CreateWindowExA(0, "QzModemOwner", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    Owners()[hwnd_] = this;
  }
  ~OwnerWindow() {
    Owners().erase(hwnd_);
    DestroyWindow(hwnd_);
  }
  HWND hwnd() const { return hwnd_; }
  std::vector<Message> Take() {
    Pump();
    std::vector<Message> out;
    out.swap(messages_);
    return out;
  }
  std::vector<uint8_t> lastCallerId;
  LRESULT sendAnswer = 1;

 private:
  static std::map<HWND, OwnerWindow*>& Owners() {
    static std::map<HWND, OwnerWindow*> owners;
    return owners;
  }
  static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto it = Owners().find(h);
    if (it == Owners().end() || m < 1126 || m > 1141) return DefWindowProcA(h, m, w, l);
    OwnerWindow* self = it->second;
    if (m == 1134) {
      auto block = reinterpret_cast<HGLOBAL>(w);
      auto* p = static_cast<const uint8_t*>(GlobalLock(block));
      self->lastCallerId.assign(p, p + 260);
      GlobalUnlock(block);
      GlobalFree(block);
      w = 0;
    }
    self->messages_.push_back({m, w});
    return self->sendAnswer;
  }
  HWND hwnd_;
  std::vector<Message> messages_;
};

// Ends each of a series of waits of `timeoutMs` by moving the manual clock, the last millisecond while
// the wait is awake: the clock jumps to a millisecond before the end while the wait sleeps, a post
// wakes the thread, and the last step lands at a random moment late in the time it took to go back to
// sleep the last rounds. A wait whose end was fixed when it began ends at that step. One that takes a
// fresh time-out from the clock before each sleep sleeps on when the step came between that reading
// and its sleep: it is freed by a long jump (a minute) and counted. The constructing thread runs the
// waits, calling Returned after each; it needs a window of TAPI's class, which the waits pump.
class ClockSteps {
 public:
  explicit ClockSteps(DWORD timeoutMs)
      : window_(TapiWindow()), base_(qz::kernel::WaitsInProgress()), timeout_(timeoutMs), mover_([this] { Run(); }) {}
  ~ClockSteps() { Stop(); }
  void Returned() { ++returned_; }
  // Ends the rounds; how many waits slept past their end.
  int Stop() {
    stop_ = true;
    if (mover_.joinable()) mover_.join();
    return overslept_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // This thread's window of TAPI's class.
  static HWND TapiWindow() {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM out) {
          char name[64] = {};
          if (GetClassNameA(window, name, sizeof name - 1) > 0 && std::strcmp(name, "TapiDllWinClass") == 0) {
            *reinterpret_cast<HWND*>(out) = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  }
  bool Asleep() const { return qz::kernel::WaitsInProgress() > base_; }
  // Until the condition holds or the rounds end, within a bound.
  template <class F>
  bool Spin(F until) const {
    for (int i = 0; i < 100000; ++i) {
      if (stop_) return false;
      if (until()) return true;
    }
    return false;
  }
  void Run() {
    std::minstd_rand random(7);
    int64_t awakeNs = 20000;  // how long the thread stayed awake after a wake-up, on average
    for (int round = 0; !stop_; ++round) {
      while (!stop_ && !Spin([this] { return Asleep(); })) {
      }
      if (stop_) return;
      if (timeout_ > 1) qz::Clock::Advance(timeout_ - 1);
      PostMessageA(window_, WM_NULL, 0, 0);
      Spin([this] { return !Asleep(); });
      const auto woke = Clock::now();
      // The reading that a sleep's time-out would come from is made just before the sleep.
      const auto at = woke + std::chrono::nanoseconds(awakeNs * (70 + static_cast<int64_t>(random() % 31)) / 100);
      while (!stop_ && !Asleep() && Clock::now() < at) {
      }
      qz::Clock::Advance(1);
      Spin([this, round] { return Asleep() || returned_ > round; });
      awakeNs = (3 * awakeNs + std::max<int64_t>(1000, (Clock::now() - woke).count())) / 4;
      // The wait has ended, within a generous real-time limit.
      for (int i = 0; i < 400 && !stop_ && returned_ <= round; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (returned_ <= round && !stop_) {
        ++overslept_;
        qz::Clock::Advance(60000);
        while (!stop_ && returned_ <= round) std::this_thread::yield();
      }
    }
  }
  const HWND window_;
  const size_t base_;
  const DWORD timeout_;
  std::atomic<bool> stop_{false};
  std::atomic<int> returned_{0}, overslept_{0};
  std::thread mover_;
};

inline std::vector<OwnerWindow::Message> Msgs(std::initializer_list<std::pair<UINT, WPARAM>> list) {
  std::vector<OwnerWindow::Message> out;
  for (auto& [m, w] : list) out.push_back({m, w});
  return out;
}

}  // namespace tapitest
