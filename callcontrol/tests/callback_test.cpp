// A back end's callback crosses to the UI thread as a posted registered message, through the gate
// that drops it once the object has closed its token.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "appcallback.h"
#include "bindings.h"
#include "callbackgate.h"
#include "callcontrol.h"
#include "cfxcodes.h"
#include "fakebackends.h"
#include "kernel/threads.h"
#include "user/user.h"

namespace {

using cfx::Backend;
using cfxtest::FakeBackends;

struct Handled {
  DWORD thread;
  WPARAM code;
  LPARAM datum;
};
std::vector<Handled>* gHandled = nullptr;
UINT gNotifyMessage = 0;

LRESULT NotifyWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == gNotifyMessage && gHandled != nullptr) {
    gHandled->push_back({GetCurrentThreadId(), wParam, lParam});
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Reports every back-end event to its window, as the call controls and video objects do.
class Reporter : public CAppCallback {
 public:
  explicit Reporter(UINT message) { SetNotifyMessage(message); }
  int AppCallback(int code, LPARAM a, LPARAM b) override {
    calledOn.store(GetCurrentThreadId());
    Notify(static_cast<WPARAM>(code), (a & 0xFFFF) << 16 | (b & 0xFFFF));
    return 0;
  }
  std::atomic<DWORD> calledOn{0};
};

class CallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNotifyMessage = RegisterWindowMessageA(kInternetCallControlMessage);
    ASSERT_NE(gNotifyMessage, 0u);
    WNDCLASSA wc{};
    wc.lpfnWndProc = NotifyWindowProc;
    wc.lpszClassName = "CallbackTestNotify";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "CallbackTestNotify", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    gHandled = &handled_;
  }
  void TearDown() override {
    gHandled = nullptr;
    DestroyWindow(window_);
  }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&msg);
    }
  }

  HWND window_ = nullptr;
  std::vector<Handled> handled_;
  FakeBackends fakes_;
};

TEST_F(CallbackTest, AVideoControlCallbackReachesItsHandlerOnTheUiThread) {
  Reporter reporter(gNotifyMessage);
  reporter.SetWindow(window_);
  cfx::CallbackToken token = cfx::OpenCallbackGate(&reporter);
  ASSERT_NE(cfx::AcquireZqv(), nullptr);
  ZQVHANDLE instance = cfx::Zqv().zqvCreate("SOFTWARE\\Velor\\Ombrel", "Video line quality indication ZQV");
  ASSERT_NE(instance, nullptr);
  ASSERT_EQ(cfx::Zqv().zqvRegisterCallback(instance, cfx::ZqvCallbackThroughGate, cfx::TokenContext(token)), 0);

  ASSERT_TRUE(fakes_.DeliverZqv(instance, ZQV_CB_VIDEO_LINE_QUALITY, 0x12, 0x34));
  EXPECT_EQ(reporter.calledOn.load(), fakes_.OwnThreadId());
  EXPECT_NE(fakes_.OwnThreadId(), GetCurrentThreadId());
  EXPECT_TRUE(handled_.empty()) << "handled before the UI thread pumped";
  Pump();
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(handled_[0].thread, GetCurrentThreadId());
  EXPECT_EQ(handled_[0].code, static_cast<WPARAM>(ZQV_CB_VIDEO_LINE_QUALITY));
  EXPECT_EQ(handled_[0].datum, 0x120034);

  // Release: the token closes before the instance goes; a callback still under way in the back end
  // arrives late and is dropped.
  cfx::CloseCallbackGate(token);
  reporter.calledOn.store(0);
  fakes_.RunOnOwnThread(
      [&] { cfx::ZqvCallbackThroughGate(cfx::TokenContext(token), ZQV_CB_VIDEO_LINE_QUALITY, 1, 2); });
  Pump();
  EXPECT_EQ(reporter.calledOn.load(), 0u);
  EXPECT_EQ(handled_.size(), 1u);
  cfx::Zqv().zqvRegisterCallback(instance, nullptr, nullptr);
  cfx::Zqv().zqvRelease(instance);
  cfx::Release(Backend::Zqv);
}

TEST_F(CallbackTest, AModemCallControlEventAfterReleaseReachesNothing) {
  auto reporter = std::make_unique<Reporter>(gNotifyMessage);
  reporter->SetWindow(window_);
  cfx::CallbackToken token = cfx::OpenCallbackGate(reporter.get());
  ASSERT_NE(cfx::AcquireKesh(), nullptr);
  ASSERT_NE(cfx::Kesh().KESH_Open(cfx::KeshCallbackThroughGate, cfx::TokenContext(token)), nullptr);
  ASSERT_TRUE(fakes_.DeliverKesh(CFX_CB_MODEM_RATE_UPDATE, 3, 4));
  Pump();
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(handled_[0].thread, GetCurrentThreadId());

  cfx::CloseCallbackGate(token);
  reporter.reset();  // the object is gone; a late event must not touch it
  ASSERT_TRUE(fakes_.DeliverKesh(CFX_CB_MODEM_RATE_UPDATE, 5, 6));
  Pump();
  EXPECT_EQ(handled_.size(), 1u);
  cfx::Release(Backend::Kesh);
}

// The session manager's advise function has no context: it reaches the one live call control through
// the token that call control published, as the H.323 call control does.
cfx::CallbackToken gLiveInstance = 0;
void Advise(DWORD message, SMCALL call, LPARAM datum, LPARAM) {
  cfx::DeliverCallback(gLiveInstance, static_cast<int>(message), reinterpret_cast<LPARAM>(call), datum);
}

TEST_F(CallbackTest, SessionManagerEventsReachTheLiveInstanceUntilItIsReleased) {
  Reporter reporter(gNotifyMessage);
  reporter.SetWindow(window_);
  ASSERT_NE(cfx::AcquireHalvor(), nullptr);
  SMSESSION session = cfx::Halvor().smCreate();
  ASSERT_EQ(cfx::Halvor().smSetSessionAdvise(session, Advise), 0);
  gLiveInstance = cfx::OpenCallbackGate(&reporter);

  ASSERT_TRUE(fakes_.DeliverAdvise(2, reinterpret_cast<SMCALL>(uintptr_t{0x11}), 0x22, 0));
  EXPECT_EQ(reporter.calledOn.load(), fakes_.OwnThreadId());
  Pump();
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(handled_[0].thread, GetCurrentThreadId());
  EXPECT_EQ(handled_[0].code, 2u);
  EXPECT_EQ(handled_[0].datum, 0x110022);

  cfx::CloseCallbackGate(gLiveInstance);
  gLiveInstance = 0;
  ASSERT_TRUE(fakes_.DeliverAdvise(7, nullptr, 0, 0));
  Pump();
  EXPECT_EQ(handled_.size(), 1u);
  cfx::Halvor().smRelease(session);
  cfx::Release(Backend::Halvor);
}

// An object that holds its caller until told to go on.
class SlowReporter : public CAppCallback {
 public:
  int AppCallback(int, LPARAM, LPARAM) override {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return go; });
    finished = true;
    return 0;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool go = false;
  std::atomic<bool> finished{false};
};

TEST(CallbackGate, CloseWaitsForADeliveryUnderWay) {
  SlowReporter slow;
  cfx::CallbackToken token = cfx::OpenCallbackGate(&slow);
  std::thread backend([&] { EXPECT_TRUE(cfx::DeliverCallback(token, 1, 0, 0)); });
  {
    std::unique_lock lock(slow.mutex);
    slow.changed.wait(lock, [&] { return slow.entered; });
  }
  std::atomic<bool> finishedWhenClosed{false};
  std::thread closer([&] {
    cfx::CloseCallbackGate(token);
    finishedWhenClosed.store(slow.finished.load());
  });
  {
    std::lock_guard lock(slow.mutex);
    slow.go = true;
  }
  slow.changed.notify_all();
  closer.join();
  backend.join();
  EXPECT_TRUE(finishedWhenClosed.load());
  EXPECT_FALSE(cfx::DeliverCallback(token, 1, 0, 0));
}

// A delivery that sends to the UI thread (as the line-status events are sent) while the UI thread
// releases the object: the release serves the send instead of waiting for a callback that waits for it.
class SendingReporter : public CAppCallback {
 public:
  explicit SendingReporter(UINT message) { SetNotifyMessage(message); }
  int AppCallback(int code, LPARAM a, LPARAM) override {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [this] { return closing; });
    lock.unlock();
    NotifySend(static_cast<WPARAM>(code), a);
    return 0;
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool closing = false;
};

TEST_F(CallbackTest, ReleaseServesASendFromADeliveryUnderWay) {
  SendingReporter reporter(gNotifyMessage);
  reporter.SetWindow(window_);
  cfx::CallbackToken token = cfx::OpenCallbackGate(&reporter);
  std::thread backend([&] { cfx::DeliverCallback(token, CFX_CB_TAPI_INUSE, 9, 0); });
  {
    std::unique_lock lock(reporter.mutex);
    reporter.changed.wait(lock, [&] { return reporter.entered; });
    reporter.closing = true;
  }
  reporter.changed.notify_all();
  cfx::CloseCallbackGate(token);
  backend.join();
  ASSERT_EQ(handled_.size(), 1u);
  EXPECT_EQ(handled_[0].code, static_cast<WPARAM>(CFX_CB_TAPI_INUSE));
  EXPECT_EQ(handled_[0].thread, GetCurrentThreadId());
}

// Release from inside the object's own callback (the back end calls back on the thread that asks it
// to stop) must not wait for itself.
class SelfClosing : public CAppCallback {
 public:
  int AppCallback(int, LPARAM, LPARAM) override {
    cfx::CloseCallbackGate(token);
    return 7;
  }
  cfx::CallbackToken token = 0;
};

TEST(CallbackGate, TokensAreDistinctAndASelfCloseDoesNotDeadlock) {
  SelfClosing object;
  object.token = cfx::OpenCallbackGate(&object);
  cfx::CallbackToken other = cfx::OpenCallbackGate(&object);
  EXPECT_NE(object.token, 0u);
  EXPECT_NE(object.token, other);
  int result = 0;
  EXPECT_TRUE(cfx::DeliverCallback(object.token, 1, 0, 0, &result));
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(cfx::DeliverCallback(object.token, 1, 0, 0));
  EXPECT_FALSE(cfx::DeliverCallback(0, 1, 0, 0));
  cfx::CloseCallbackGate(other);
}

}  // namespace
