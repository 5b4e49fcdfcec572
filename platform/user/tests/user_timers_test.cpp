// Timers on the platform clock: manual time, virtual time, timer procedures, replacement and limits.
#include <gtest/gtest.h>

#include <atomic>

#include "kernel/clock.h"
#include "user_support.h"

using namespace usertest;

namespace {

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    // A class stays registered after the test that registered it, so a later test finds it there;
    // that one error is accepted and no other.
    if (!RegisterRecordingClass()) {
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    }
  }
  void TearDown() override { DestroyThreadWindows(); }
};

// The WM_TIMER messages waiting now, as timer ids, dispatching each.
std::vector<UINT_PTR> DueTimers() {
  std::vector<UINT_PTR> ids;
  MSG m;
  // The filter takes WM_TIMER only and leaves other messages queued. Peeking never blocks, so
  // under a still clock the loop ends once nothing more is due.
  while (PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    ids.push_back(m.wParam);
    DispatchMessageA(&m);
  }
  return ids;
}

TEST_F(Timers, AWindowTimerFiresOnTheManualClockOnceEachIntervalAndStopsWhenKilled) {
  // Time moves only through Advance, so one millisecond before an interval and the interval itself
  // can be told apart.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  HWND w = MakeWindow(WS_POPUP);
  ASSERT_EQ(SetTimer(w, 7, 250, nullptr), 7u);
  qz::clock::Advance(249);
  EXPECT_TRUE(DueTimers().empty());
  qz::clock::Advance(1);
  EXPECT_EQ(DueTimers(), (std::vector<UINT_PTR>{7}));
  EXPECT_TRUE(DueTimers().empty());
  // Missed intervals do not pile up: one WM_TIMER, and the next interval counts from its retrieval.
  qz::clock::Advance(1000);
  EXPECT_EQ(DueTimers(), (std::vector<UINT_PTR>{7}));
  // The late message was taken at 1250 ms, so the next is due at 1500: 249 more gives 1499 and
  // nothing, one more gives the message.
  qz::clock::Advance(249);
  EXPECT_TRUE(DueTimers().empty());
  qz::clock::Advance(1);
  EXPECT_EQ(DueTimers().size(), 1u);

  // Setting the same id again restarts it with the new interval.
  qz::clock::Advance(200);
  // The timer last fired at 1500 and is set again at 1700, so it is due at 1800. The old interval
  // would have ended at 1750, and the silence at 1799 shows that it was dropped.
  ASSERT_EQ(SetTimer(w, 7, 100, nullptr), 7u);
  qz::clock::Advance(99);
  EXPECT_TRUE(DueTimers().empty());
  qz::clock::Advance(1);
  EXPECT_EQ(DueTimers().size(), 1u);

  EXPECT_TRUE(KillTimer(w, 7));
  qz::clock::Advance(1000);
  EXPECT_TRUE(DueTimers().empty());
  EXPECT_FALSE(KillTimer(w, 7));

  // Intervals below the minimum are raised to it.
  ASSERT_TRUE(SetTimer(w, 8, 0, nullptr));
  qz::clock::Advance(USER_TIMER_MINIMUM - 1);
  EXPECT_TRUE(DueTimers().empty());
  qz::clock::Advance(1);
  EXPECT_EQ(DueTimers(), (std::vector<UINT_PTR>{8}));
}

std::atomic<int> g_procCalls{0};
UINT_PTR g_procId = 0;
void CountingTimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD) {
  // The id is recorded only when the arguments fit a thread timer, but every call is counted, so a
  // call with wrong arguments shows as a count without the id.
  if (hwnd == nullptr && msg == WM_TIMER) g_procId = id;
  ++g_procCalls;
}

TEST_F(Timers, ThreadTimersGetFreshIdsAndOnlyRealTimerProceduresAreCalled) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  // Without a window the id passed in does not name the timer; the returned one does, and
  // KillTimer needs it.
  const UINT_PTR a = SetTimer(nullptr, 0, 50, CountingTimerProc);
  const UINT_PTR b = SetTimer(nullptr, 0, 50, CountingTimerProc);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  // The second timer goes before the clock moves, so only the first can fire and the expected
  // count is one.
  EXPECT_TRUE(KillTimer(nullptr, b));
  qz::clock::Advance(50);
  MSG m;
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, WM_TIMER);
  EXPECT_EQ(m.hwnd, nullptr);
  DispatchMessageA(&m);
  EXPECT_EQ(g_procCalls.load(), 1);
  EXPECT_EQ(g_procId, a);

  // A WM_TIMER posted by anyone, naming a procedure, calls nothing.
  PostThreadMessageA(GetCurrentThreadId(), WM_TIMER, 12345, reinterpret_cast<LPARAM>(&CountingTimerProc));
  // The clock has not moved since the first timer fired, so the message taken here is the posted
  // one. That timer is still set with the same procedure, yet the count must stay at one.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageA(&m);
  EXPECT_EQ(g_procCalls.load(), 1);
  EXPECT_TRUE(KillTimer(nullptr, a));
}

TEST_F(Timers, TimersRunInVirtualTimeWithoutRealWaiting) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  HWND w = MakeWindow(WS_POPUP);
  SetTimer(w, 1, 100, nullptr);
  SetTimer(w, 2, 250, nullptr);
  SetTimer(w, 3, 1000, nullptr);
  const DWORD start = GetTickCount();
  int fast = 0, slow = 0;
  MSG m;
  // Blocking here moves virtual time on to the next timer. The 100 ms timer fires at 100 to 1000,
  // ten times, and the 250 ms one at 250, 500, 750 and 1000. Both counts include the tick at 1000,
  // so those two must be delivered before timer 3 ends the loop.
  while (GetMessageA(&m, nullptr, 0, 0) > 0) {
    if (m.message != WM_TIMER) continue;
    if (m.wParam == 1) ++fast;
    if (m.wParam == 2) ++slow;
    if (m.wParam == 3) break;
  }
  EXPECT_EQ(GetTickCount() - start, 1000u);
  EXPECT_EQ(fast, 10);
  EXPECT_EQ(slow, 4);

  // A worker blocked in GetMessage gets its ten-second timer at once.
  DWORD got = 0;
  HANDLE t = Start([&] {
    HWND mine = MakeWindow(WS_POPUP);
    SetTimer(mine, 9, 10000, nullptr);
    MSG mm;
    GetMessageA(&mm, nullptr, 0, 0);
    got = mm.message == WM_TIMER ? static_cast<DWORD>(mm.wParam) : 0;
    return 0;
  });
  Join(t);
  EXPECT_EQ(got, 9u);
  // The first loop used 1000 ms and the worker's timer another 10000, which gives the lower bound.
  EXPECT_GE(GetTickCount() - start, 11000u);
}

TEST_F(Timers, ATimerSetFromAnotherThreadWakesTheWindowsThread) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND theirs = nullptr;
  UINT_PTR got = 0;
  HANDLE t = Start([&] {
    theirs = MakeWindow(WS_POPUP);
    SetEvent(ready);
    MSG mm;
    while (GetMessageA(&mm, nullptr, 0, 0) > 0) {
      if (mm.message == WM_TIMER) {
        got = mm.wParam;
        break;
      }
    }
    return 0;
  });
  WaitForSingleObject(ready, INFINITE);
  // The worker sets the event before it enters its message loop, so the event proves only that the
  // window exists; hence a second wait before the timer is set.
  UntilWaiting(1);
  ASSERT_TRUE(SetTimer(theirs, 4, 500, nullptr));
  Join(t);
  EXPECT_EQ(got, 4u);
  CloseHandle(ready);
}

}  // namespace
