/*
 * Checks events, semaphores, mutexes, critical sections, handles, names and interlocked calls,
 * first from one thread and then with helper threads that contend. A helper is started with Start,
 * and the value its lambda returns comes back through Join as the exit code. Where a case needs a
 * thread to be blocked already, it calls UntilWaiting before it signals, since signalling earlier
 * would test another path. Cases of the SyncObjects fixture run on a manual clock; one critical
 * section case uses virtual time instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/handles.h"
#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/tests/sync_support.h"
#include "kernel/process.h"
#include "kernel/threads.h"

namespace {

using synctest::Join;
using synctest::Start;
using synctest::UntilWaiting;

// Holds manual time for the length of each case. A finite time-out then lapses only when the case
// advances the clock, so a slow machine cannot make a wait give up early, and a wait with time-out
// 0 is a plain poll.
class SyncObjects : public testing::Test {
 protected:
  qz::Clock::Scope clock_{qz::ClockMode::Manual};
};

TEST_F(SyncObjects, EventsByKind) {
  // The two polls in a row tell the kinds apart: an auto-reset event that starts signalled gives
  // WAIT_OBJECT_0 and then WAIT_TIMEOUT, a manual one gives WAIT_OBJECT_0 twice.
  struct Case {
    BOOL manual, initial;
    DWORD first, second;  // two waits with no time-out
  } cases[] = {
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto-reset: one wait takes the signal
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual: stays signalled
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    HANDLE e = CreateEventA(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first) << c.manual << c.initial;
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second) << c.manual << c.initial;
    EXPECT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    // For an auto-reset event the wait above has already taken the signal, so this also shows that
    // resetting an event that is not set succeeds.
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST_F(SyncObjects, PulseReleasesOnlyThreadsWaitingNow) {
  for (BOOL manual : {TRUE, FALSE}) {
    HANDLE e = CreateEventA(nullptr, manual, FALSE, nullptr);
    HANDLE a = Start([&] { return WaitForSingleObject(e, 1000); });
    HANDLE b = Start([&] { return WaitForSingleObject(e, 1000); });
    // Both threads must be blocked before the pulse, because a pulse leaves nothing behind for a
    // thread that arrives later.
    UntilWaiting(2);
    EXPECT_TRUE(PulseEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "a pulse leaves the event reset";
    // Ends the wait of a thread the pulse did not release. With an auto-reset event one of the two
    // gets WAIT_TIMEOUT here, and which one is left open, so only the number released is checked.
    qz::clock::Advance(1000);
    const DWORD ra = Join(a), rb = Join(b);
    const int released = (ra == WAIT_OBJECT_0) + (rb == WAIT_OBJECT_0);
    EXPECT_EQ(released, manual ? 2 : 1) << "manual " << manual;
    CloseHandle(e);
  }
}

TEST_F(SyncObjects, SemaphoreCountsAndRefusesToPassItsMaximum) {
  // Starts at 2 with a maximum of 3, so one release fits and the next is refused.
  HANDLE s = CreateSemaphoreA(nullptr, 2, 3, nullptr);
  ASSERT_NE(s, nullptr);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 2);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Exactly three waits succeed, which shows that the two refused releases left the count at 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << i;
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  // A release by more than one works as a single step, from 0 straight to the maximum, and reports
  // the count before it.
  EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
  EXPECT_EQ(previous, 0);
  CloseHandle(s);

  // Pairs of initial count and maximum. The maximum must be at least 1 and the initial count must
  // lie between 0 and the maximum, so 6 of 5 is refused.
  const LONG bad[][2] = {{0, 0}, {-1, 5}, {6, 5}, {0, -1}};
  for (const auto& b : bad) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreA(nullptr, b[0], b[1], nullptr), nullptr) << b[0] << "/" << b[1];
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(SyncObjects, MutexOwnershipIsRecursiveAndPerThread) {
  // Creation with ownership counts as the first hold and the wait below as the second, so two
  // releases are needed and the third must fail.
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // the owner takes it again
  // The last error belongs to the thread that made the call, so it has to be read inside the
  // lambda. The three checks are folded into one exit code, 1 when all of them hold.
  HANDLE other = Start([&] {
    DWORD r = WaitForSingleObject(m, 0);
    SetLastError(0);
    BOOL released = ReleaseMutex(m);
    return r == WAIT_TIMEOUT && !released && GetLastError() == static_cast<DWORD>(ERROR_NOT_OWNER) ? 1u : 0u;
  });
  EXPECT_EQ(Join(other), 1u);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // WAIT_OBJECT_0 in another thread shows that the second release really freed the mutex and did
  // not mark it abandoned.
  HANDLE taker = Start([&] {
    DWORD r = WaitForSingleObject(m, 0);
    ReleaseMutex(m);
    return r;
  });
  EXPECT_EQ(Join(taker), WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST_F(SyncObjects, MutexOfAnEndedOwnerIsAbandonedOnce) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE holder = Start([&] { return WaitForSingleObject(m, 0); });  // ends holding it
  EXPECT_EQ(Join(holder), WAIT_OBJECT_0);
  // The abandoned result still gives ownership, so the waiter has to release. Without that its own
  // end would abandon the mutex again, and the last wait would not see a normal state.
  HANDLE waiter = Start([&] {
    DWORD r = WaitForSingleObject(m, INFINITE);
    ReleaseMutex(m);
    return r;
  });
  EXPECT_EQ(Join(waiter), WAIT_ABANDONED_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST_F(SyncObjects, AbandonmentWakesAThreadAlreadyWaiting) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE holder = Start([&] {
    WaitForSingleObject(m, INFINITE);
    WaitForSingleObject(go, INFINITE);
    return DWORD{0};
  });
  // Polls until the holder owns the mutex. A poll that succeeds means this thread has taken it, so
  // it must release it again or the holder would never get in.
  while (WaitForSingleObject(m, 0) != WAIT_TIMEOUT) {
    ReleaseMutex(m);  // the holder has not taken it yet
    sched_yield();
  }
  HANDLE waiter = Start([&] {
    DWORD r = WaitForSingleObject(m, INFINITE);
    ReleaseMutex(m);
    return r;
  });
  // The two blocked threads are the holder, waiting on go, and the waiter, waiting on the mutex.
  // Only then may the holder end; otherwise the waiter could arrive after the abandonment, which
  // is the case tested above.
  UntilWaiting(2);
  SetEvent(go);
  EXPECT_EQ(Join(holder), 0u);
  EXPECT_EQ(Join(waiter), WAIT_ABANDONED_0);
  CloseHandle(go);
  CloseHandle(m);
}

TEST_F(SyncObjects, WaitAnyReportsTheLowestSignalledIndex) {
  HANDLE e[3];
  // Manual-reset events stay set after a successful wait. So e[2] is still signalled when e[1] is
  // set, and the answer moves from index 2 to index 1.
  for (auto& h : e) h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(e[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE holder = Start([&] { return WaitForSingleObject(m, 0); });
  Join(holder);
  // e[0] was never set, so the mutex abandoned by the ended holder is the only object that can
  // satisfy the wait, and its index 1 is added to WAIT_ABANDONED_0.
  HANDLE mixed[] = {e[0], m};
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_ABANDONED_0 + 1);
  ReleaseMutex(m);
  for (auto& h : e) CloseHandle(h);
  CloseHandle(m);
}

TEST_F(SyncObjects, WaitAllTakesEverythingOrNothing) {
  HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[] = {autoEvent, manual};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0) << "a failed wait-all took nothing";
  // The check above consumed the signal, so it is set again for the blocking wait-all.
  SetEvent(autoEvent);

  HANDLE waiter = Start([&] { return WaitForMultipleObjects(2, both, TRUE, INFINITE); });
  // The waiter has to block with one of its two objects already signalled; setting the manual
  // event then completes the set.
  UntilWaiting(1);
  SetEvent(manual);
  EXPECT_EQ(Join(waiter), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT) << "the wait-all consumed the auto-reset event";

  // An abandoned mutex among them reports its index.
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  // The thread ends while it holds the mutex and so leaves it abandoned. The manual event is still
  // set, which lets the wait-all below finish at once.
  Join(Start([&] { return WaitForSingleObject(m, 0); }));
  HANDLE withMutex[] = {manual, m};
  EXPECT_EQ(WaitForMultipleObjects(2, withMutex, TRUE, 0), WAIT_ABANDONED_0 + 1);
  ReleaseMutex(m);
  CloseHandle(m);
  CloseHandle(autoEvent);
  CloseHandle(manual);
}

TEST_F(SyncObjects, WaitFailuresSetTheLastError) {
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE stale = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(stale);
  // One handle more than the limit, all to the same signalled event. The check at the end uses the
  // same array with exactly MAXIMUM_WAIT_OBJECTS entries and must succeed.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  HANDLE dup[] = {e, e};
  HANDLE withStale[] = {e, stale};
  // Each row has one thing wrong. The row without handles still passes a real array, so the count
  // alone is refused, and the duplicate row fails only because it asks for wait-all.
  struct Case {
    const char* what;
    DWORD count;
    const HANDLE* handles;
    BOOL all;
    DWORD error;
  } cases[] = {
      {"no handles", 0, dup, FALSE, ERROR_INVALID_PARAMETER},
      {"too many", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
      {"null array", 1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
      {"closed handle", 2, withStale, FALSE, ERROR_INVALID_HANDLE},
      {"duplicate in wait-all", 2, dup, TRUE, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Clearing the error first makes each row prove that its own call set it.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_EQ(WaitForMultipleObjects(2, dup, FALSE, 0), WAIT_OBJECT_0) << "duplicates are fine in wait-any";
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(stale, 0), WAIT_FAILED);
  CloseHandle(e);
}

TEST_F(SyncObjects, CloseAndDuplicateHandles) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_NE(copy, e);
  EXPECT_TRUE(CloseHandle(e));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(e));
  EXPECT_TRUE(SetEvent(copy)) << "the duplicate keeps the object alive";
  HANDLE moved = nullptr;
  // DUPLICATE_CLOSE_SOURCE closes the source handle as part of the call, so closing copy
  // afterwards must fail.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS));
  EXPECT_FALSE(CloseHandle(copy));
  // The signal was set through copy and is seen through moved, so both handles named one object.
  EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(moved));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess())) << "pseudo handles close as a no-op";

  // A real handle to the calling thread, signalled once the thread has ended.
  HANDLE self = nullptr;
  // GetCurrentThread gives a pseudo handle that means whichever thread uses it, so the worker
  // itself must duplicate it to get a handle that others can use. The exit code 5 reports that
  // this worked.
  HANDLE worker = Start([&]() -> DWORD {
    return DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)
               ? 5u
               : 0u;
  });
  EXPECT_EQ(Join(worker), 5u);
  // The worker has ended, but its real handle still names the thread object, which stays signalled
  // and keeps the exit code 5.
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(self, &code));
  EXPECT_EQ(code, 5u);
  CloseHandle(self);
}

TEST_F(SyncObjects, NamedObjectsShareOneObjectPerName) {
  const char* name = "qz.test.named.local";
  HANDLE a = CreateMutexA(nullptr, TRUE, name);
  ASSERT_NE(a, nullptr);
  // The last error of 0 marks a newly made object; ERROR_ALREADY_EXISTS below marks a handle to
  // one that was there before.
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE b = CreateMutexA(nullptr, TRUE, name);  // ownership asked of an existing mutex is ignored
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE c = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name);
  ASSERT_NE(c, nullptr);
  HANDLE other = Start([&] { return WaitForSingleObject(c, 0); });
  EXPECT_EQ(Join(other), WAIT_TIMEOUT) << "all three handles name the mutex this thread owns";
  // The thread waits through one handle and releases through another, which works because
  // ownership belongs to the mutex and the thread, not to a handle.
  HANDLE waiter = Start([&] {
    DWORD r = WaitForSingleObject(b, INFINITE);
    ReleaseMutex(c);
    return r;
  });
  UntilWaiting(1);
  // One release is enough to let the waiter in. Had the creation of b counted as a second hold,
  // the mutex would still be owned here.
  EXPECT_TRUE(ReleaseMutex(a));
  EXPECT_EQ(Join(waiter), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, name), nullptr) << "one namespace for every kind";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(a);
  CloseHandle(b);
  CloseHandle(c);
  // The last handle is gone, so the name is free for a fresh object of any kind.
  HANDLE e = CreateEventA(nullptr, FALSE, TRUE, name);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE e2 = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
  // This wait takes the signal through e2, and so the poll through e finds nothing left.
  EXPECT_EQ(WaitForSingleObject(e2, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "auto-reset across handles of one name";
  CloseHandle(e);
  CloseHandle(e2);

  HANDLE s = CreateSemaphoreA(nullptr, 1, 2, "qz.test.named.semaphore");
  HANDLE s2 = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "qz.test.named.semaphore");
  LONG previous = -1;
  // Raises the shared count from 1 to its maximum of 2, which is why the release through the other
  // handle is refused.
  EXPECT_TRUE(ReleaseSemaphore(s2, 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  CloseHandle(s);
  CloseHandle(s2);
}

TEST_F(SyncObjects, NamesAreCheckedAndBounded) {
  SetLastError(0);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "qz.test.nobody.holds.this"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // MAX_PATH characters, not counting the terminator, are the longest name accepted; one more
  // gives ERROR_FILENAME_EXCED_RANGE.
  const std::string longest(MAX_PATH, 'n');
  HANDLE ok = CreateMutexA(nullptr, FALSE, longest.c_str());
  EXPECT_NE(ok, nullptr);
  CloseHandle(ok);
  const std::string tooLong(MAX_PATH + 1, 'n');
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  // Names are case-sensitive.
  HANDLE lower = CreateEventA(nullptr, TRUE, FALSE, "qz.test.case");
  HANDLE upper = CreateEventA(nullptr, TRUE, FALSE, "QZ.TEST.CASE");
  // An error of 0 instead of ERROR_ALREADY_EXISTS shows that the upper-case name made its own
  // object.
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(lower);
  CloseHandle(upper);
  // An empty name is no name: two calls make two objects.
  HANDLE x = CreateEventA(nullptr, TRUE, TRUE, "");
  // The two events start in different states. If the empty name were shared, y would refer to the
  // signalled x and the last poll would succeed.
  HANDLE y = CreateEventA(nullptr, TRUE, FALSE, "");
  EXPECT_EQ(WaitForSingleObject(x, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(y, 0), WAIT_TIMEOUT);
  CloseHandle(x);
  CloseHandle(y);
}

TEST_F(SyncObjects, CriticalSectionIsRecursiveAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The same thread enters a second time, so it takes two leaves before another thread can get in.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  HANDLE other = Start([&] { return static_cast<DWORD>(TryEnterCriticalSection(&cs)); });
  EXPECT_EQ(Join(other), 0u);
  LeaveCriticalSection(&cs);
  other = Start([&] { return static_cast<DWORD>(TryEnterCriticalSection(&cs)); });
  EXPECT_EQ(Join(other), 0u) << "still held once";
  // A contended enter waits like any platform wait: the waiter gets in when the owner leaves.
  LONG inside = 0;
  HANDLE enterer = Start([&] {
    EnterCriticalSection(&cs);
    InterlockedIncrement(&inside);
    LeaveCriticalSection(&cs);
    return DWORD{0};
  });
  UntilWaiting(1);
  // Comparing and exchanging 0 with 0 is an atomic read that changes nothing. It shows that the
  // enterer is still outside while the owner holds the section.
  EXPECT_EQ(InterlockedCompareExchange(&inside, 0, 0), 0);
  LeaveCriticalSection(&cs);
  Join(enterer);
  EXPECT_EQ(inside, 1);
  // A stray leave by a thread that does not own it changes nothing.
  EnterCriticalSection(&cs);
  Join(Start([&] {
    LeaveCriticalSection(&cs);
    return DWORD{0};
  }));
  // A try from yet another thread still fails, so the owner kept its hold and can leave normally
  // below.
  EXPECT_EQ(Join(Start([&] { return static_cast<DWORD>(TryEnterCriticalSection(&cs)); })), 0u);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

// Virtual time moves on only when all platform threads wait. The enterer blocked on the section
// must count as waiting, or the holder's Sleep would never end.
TEST(SyncVirtual, CriticalSectionHolderSleepsWhileOthersWait) {
  qz::Clock::Scope virt(qz::ClockMode::Virtual);
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const ULONGLONG start = GetTickCount64();
  ULONGLONG enteredAt = 0;
  HANDLE holder = Start([&] {
    EnterCriticalSection(&cs);
    SetEvent(held);
    Sleep(500);
    LeaveCriticalSection(&cs);
    return DWORD{0};
  });
  HANDLE enterer = Start([&] {
    // Makes sure the holder has the section before the enterer tries for it. The enterer then gets
    // in exactly when the 500 ms sleep ends.
    WaitForSingleObject(held, INFINITE);
    EnterCriticalSection(&cs);
    enteredAt = GetTickCount64();
    LeaveCriticalSection(&cs);
    return DWORD{0};
  });
  Join(enterer);
  Join(holder);
  EXPECT_EQ(enteredAt - start, 500u);
  DeleteCriticalSection(&cs);
  CloseHandle(held);
}

TEST(SyncInterlocked, OperationsAreAtomicAndReturnTheRightValues) {
  LONG v = 5;
  // Increment and decrement return the new value, while the exchange calls return the old one: the
  // add of 3 to 9 returns 9 and leaves 12.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 12) << "no exchange when the comparand differs";
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  int x = 0, y = 0;
  PVOID p = &x;
  // The new value comes before the comparand, so p changes from x to y because it held x.
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &y, &x), &x);
  EXPECT_EQ(p, &y);
  EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &y);

  LONG counter = 0;
  std::vector<HANDLE> threads;
  // Four threads add 10000 each. An increment that was not atomic could lose updates and end below
  // 40000.
  for (int t = 0; t < 4; ++t) {
    threads.push_back(Start([&] {
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
      return DWORD{0};
    }));
  }
  for (HANDLE h : threads) Join(h);
  EXPECT_EQ(counter, 40000);
}

}  // namespace
