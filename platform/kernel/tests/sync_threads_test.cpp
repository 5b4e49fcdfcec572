/*
 * Tests the life of platform threads: suspended starts, exit codes, early exit, recorded
 * priorities and rejected handles. The usual pattern is a thread blocked on an event that serves
 * as a gate: the test checks it while it is held, sets the event, then joins it. Thread bodies
 * capture the test's locals by reference, so a thread must have ended before its test returns.
 * Waits use a time-out of 0 or INFINITE, so no test needs the clock to advance.
 */
#include <gtest/gtest.h>

#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/tests/sync_support.h"
#include "kernel/threads.h"

namespace {

using synctest::Join;
using synctest::Start;
using synctest::UntilWaiting;

// GoogleTest builds a new fixture for each test, so the manual clock mode starts and ends with
// that test.
class Threads : public testing::Test {
 protected:
  qz::Clock::Scope clock_{qz::ClockMode::Manual};
};

// Suspend and resume return the count before the call. It starts at 1, SuspendThread returns 1 and
// makes it 2, and the resumes return 2 and then 1, which brings it to 0 and lets the thread run.
// On the ended thread ResumeThread returns 0.
TEST_F(Threads, SuspendedThreadRunsOnlyAfterItsLastResume) {
  LONG ran = 0;
  DWORD reportedId = 0, seenId = 0;
  HANDLE t = Start(
      [&] {
        seenId = GetCurrentThreadId();
        InterlockedIncrement(&ran);
        return DWORD{3};
      },
      CREATE_SUSPENDED, &reportedId);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(reportedId, 0u);
  EXPECT_EQ(SuspendThread(t), 1u) << "a second suspension before it ever ran";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(ResumeThread(t), 2u);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  // Exchanging 0 for 0 changes nothing and serves as an atomic read.
  EXPECT_EQ(InterlockedCompareExchange(&ran, 0, 0), 0);
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(seenId, reportedId);
  EXPECT_EQ(ResumeThread(t), 0u);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(t);
}

TEST_F(Threads, ExitCodeIsStillActiveUntilTheThreadEnds) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = Start([&] {
    WaitForSingleObject(go, INFINITE);
    return DWORD{0xBEEF};
  });
  // From here on the thread is known to be blocked on the event, so the checks below see it alive
  // and held.
  UntilWaiting(1);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(Join(t), 0xBEEFu);
  CloseHandle(go);
}

struct Flag {
  bool* set;
  ~Flag() { *set = true; }
};

// The flag can be set only if ExitThread runs the destructors of the frames it leaves.
void ExitFromDeepInside(bool* unwound) {
  Flag f{unwound};
  ExitThread(77);
}

TEST_F(Threads, ExitThreadEndsTheThreadWithItsCode) {
  bool unwound = false;
  bool after = false;
  HANDLE t = Start([&] {
    ExitFromDeepInside(&unwound);
    after = true;
    return DWORD{1};
  });
  // 77 comes from ExitThread; the 1 the lambda would return is never reached.
  EXPECT_EQ(Join(t), 77u);
  EXPECT_TRUE(unwound) << "the stack unwinds";
  EXPECT_FALSE(after);
}

TEST_F(Threads, PrioritiesAreRecordedOnly) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = Start([&] {
    WaitForSingleObject(go, INFINITE);
    return static_cast<DWORD>(GetThreadPriority(GetCurrentThread()));
  });
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_NORMAL);
  // The list ends on THREAD_PRIORITY_LOWEST a second time, so the value the thread reads at the
  // end is neither the default nor the last new one tried.
  const int valid[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
                       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL,
                       THREAD_PRIORITY_LOWEST};
  for (int p : valid) {
    EXPECT_TRUE(SetThreadPriority(t, p)) << p;
    EXPECT_EQ(GetThreadPriority(t), p);
  }
  // 3 and -3 lie just outside the range -2 to 2, 16 and -16 just beyond the two special values 15
  // and -15. None of them may replace the priority already set.
  for (int p : {3, -3, 16, -16, 100}) {
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(t, p)) << p;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  SetEvent(go);
  // The priority travels as an unsigned exit code, so -2 arrives as 0xFFFFFFFE and the cast
  // restores it.
  EXPECT_EQ(static_cast<int>(Join(t)), THREAD_PRIORITY_LOWEST) << "the thread sees its own priority";
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
  CloseHandle(go);
}

TEST_F(Threads, RunningThreadCannotBeSuspendedButCanSuspendItself) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = Start([&] {
    WaitForSingleObject(go, INFINITE);
    return DWORD{0};
  });
  UntilWaiting(1);
  SetLastError(0);
  EXPECT_EQ(SuspendThread(t), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  SetEvent(go);
  Join(t);

  LONG stage = 0;
  HANDLE self = Start([&] {
    InterlockedExchange(&stage, 1);
    SuspendThread(GetCurrentThread());
    InterlockedExchange(&stage, 2);
    return DWORD{0};
  });
  // A thread that suspends itself counts as waiting. The stage alone would not do, as it becomes 1
  // before the suspension: a resume in that gap would be lost and the thread would stay suspended.
  UntilWaiting(1);
  while (InterlockedCompareExchange(&stage, 0, 0) != 1) sched_yield();
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ResumeThread(self), 1u);
  Join(self);
  EXPECT_EQ(stage, 2);
  CloseHandle(go);
}

TEST_F(Threads, BadHandlesAndArguments) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 0;
  SetLastError(0);
  // The handle is valid but of another kind, so the call must check the object's type as well as
  // the handle.
  EXPECT_FALSE(GetExitCodeThread(e, &code)) << "an event is no thread";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ResumeThread(e), static_cast<DWORD>(-1));
  CloseHandle(e);
  EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
}

}  // namespace
