/*
 * Checks the kernel-style locks, events, semaphores, mutexes, timed waits and linked lists by
 * their return values, IRQL changes and fatal stops. State is mostly probed by waits with a zero
 * timeout, so a wrong state shows as a status and not as a hang. Where a second thread is needed,
 * kmtest starts it, and the test joins it before trusting what it wrote. Misuse runs inside
 * EXPECT_DEATH, in a child process, so the stop leaves the parent's objects untouched. Timeout
 * cases put a manual or virtual qz::Clock in place for their scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kernel/clock.h"
#include "km_support.h"

namespace {

using kmtest::RelativeMs;

TEST(KernelSpinLock, RaisesToDispatchAndExcludes) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  // 99 differs from PASSIVE_LEVEL, so the check on old proves that the acquire wrote the previous
  // IRQL.
  KIRQL old = 99;
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

  long counter = 0;
  auto body = [&] {
    for (int i = 0; i < 20000; ++i) {
      KIRQL irql;
      KeAcquireSpinLock(&lock, &irql);
      // The read and the write are separate steps, so two threads inside at once would lose
      // updates. Full exclusion gives 2 x 20000 = 40000.
      long v = counter;
      counter = v + 1;
      KeReleaseSpinLock(&lock, irql);
    }
  };
  HANDLE a = kmtest::Start(body), b = kmtest::Start(body);
  kmtest::Join(a);
  kmtest::Join(b);
  EXPECT_EQ(counter, 40000);
}

using KernelSyncDeathTest = testing::Test;

TEST_F(KernelSyncDeathTest, LockMisuseStopsTheKernel) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  EXPECT_DEATH(
      {
        KIRQL a;
        KIRQL b;
        KeAcquireSpinLock(&lock, &a);
        KeAcquireSpinLock(&lock, &b);
      },
      "spin lock acquired recursively");
  // The acquires above happened in the child process, so here the lock is still free and the
  // release has no holder.
  EXPECT_DEATH(KeReleaseSpinLock(&lock, PASSIVE_LEVEL), "does not hold");
  // Holding the spin lock leaves the thread at DISPATCH_LEVEL, so the wait must be refused
  // whatever its timeout is.
  EXPECT_DEATH(
      {
        KEVENT e;
        KeInitializeEvent(&e, NotificationEvent, FALSE);
        KIRQL irql;
        KeAcquireSpinLock(&lock, &irql);
        LARGE_INTEGER t = RelativeMs(10);
        KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
      },
      "waiting above APC_LEVEL");
  // The count starts at its limit of 1, so adding 1 would make 2.
  EXPECT_DEATH(
      {
        KSEMAPHORE s;
        KeInitializeSemaphore(&s, 1, 1);
        KeReleaseSemaphore(&s, 0, 1, FALSE);
      },
      "beyond its limit");
  EXPECT_DEATH(
      {
        KMUTEX m;
        KeInitializeMutex(&m, 0);
        KeReleaseMutex(&m, FALSE);
      },
      "does not own");
  EXPECT_DEATH(
      {
        FAST_MUTEX m;
        ExInitializeFastMutex(&m);
        ExAcquireFastMutex(&m);
        ExAcquireFastMutex(&m);
      },
      "fast mutex acquired recursively");
  EXPECT_DEATH(
      {
        KEVENT never;
        KeSetEvent(&never, 0, FALSE);
      },
      "not an initialised kernel object");
}

TEST(KernelEvent, NotificationAndSynchronisationKinds) {
  KEVENT n, s;
  KeInitializeEvent(&n, NotificationEvent, FALSE);
  KeInitializeEvent(&s, SynchronizationEvent, FALSE);
  // A due time of zero turns a wait into a poll: it returns at once with either success or a
  // timeout.
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  // KeSetEvent returns the state before the call, hence 0 and then 1. KeResetEvent below reports
  // the old state in the same way.
  EXPECT_EQ(KeSetEvent(&n, 0, FALSE), 0);
  EXPECT_EQ(KeSetEvent(&n, 0, FALSE), 1);
  EXPECT_EQ(KeReadStateEvent(&n), 1);
  // A notification event stays set for every waiter; a synchronisation event lets one through.
  EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&n, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeResetEvent(&n), 1);
  EXPECT_EQ(KeReadStateEvent(&n), 0);
  KeSetEvent(&s, 0, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  // The successful wait reset the event, so it is set again here to give KeClearEvent something to
  // clear.
  KeSetEvent(&s, 0, FALSE);
  KeClearEvent(&s);
  EXPECT_EQ(KeReadStateEvent(&s), 0);
}

TEST(KernelEvent, SetReleasesAWaiterOnAnotherThread) {
  KEVENT e;
  KeInitializeEvent(&e, SynchronizationEvent, FALSE);
  // -1 is neither success nor timeout, so it marks a wait that has not returned yet.
  NTSTATUS got = -1;
  HANDLE t = kmtest::Start([&] { got = KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr); });
  // An event set too early would also let the thread through. Holding back until it waits makes
  // this a test of waking a blocked thread.
  kmtest::UntilWaiting(1);
  KeSetEvent(&e, 0, FALSE);
  kmtest::Join(t);
  EXPECT_EQ(got, STATUS_SUCCESS);
  // Releasing the waiter used up the synchronisation event, so it reads as not set.
  EXPECT_EQ(KeReadStateEvent(&e), 0);
}

TEST(KernelWait, RelativeAndAbsoluteTimeoutsOnTheManualClock) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  qz::Clock::SetWallTime(126227808000000000ull);
  KEVENT e;
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  struct Case {
    const char* what;
    bool absolute;
    LONGLONG units;   // 100 ns units from now
    uint64_t before;  // ms of advance that must not yet end the wait
  };
  // Partial milliseconds round up, so a wait never ends early.
  const Case cases[] = {
      {"relative 10 s", false, 100'000'000, 10'000},
      {"relative 0.5 ms", false, 5'000, 1},
      {"absolute 2 s", true, 20'000'000, 2'000},
      {"absolute 1.00005 s", true, 10'000'500, 1'001},
  };
  for (const auto& c : cases) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    LARGE_INTEGER t;
    // A negative due time counts from now and a positive one is a point in system time, so
    // "relative 10 s" becomes -100'000'000.
    t.QuadPart = c.absolute ? now.QuadPart + c.units : -c.units;
    std::atomic<NTSTATUS> got{-1};
    HANDLE th = kmtest::Start([&] { got = KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t); });
    kmtest::UntilWaiting(1);
    // Stops one millisecond short of the expected end. For 1.00005 s, 10'000'500 units are 1000.05
    // ms, which rounds up to 1001, so the wait must still hold at 1000. For 0.5 ms this advances
    // by 0.
    qz::Clock::Advance(c.before - 1);
    EXPECT_EQ(got.load(), -1) << c.what;
    qz::Clock::Advance(1);
    kmtest::Join(th);
    EXPECT_EQ(got.load(), STATUS_TIMEOUT) << c.what;
  }
  // An absolute time that has already passed ends the wait without an advance of the manual clock,
  // which would otherwise stand still here.
  LARGE_INTEGER past;
  KeQuerySystemTime(&past);
  past.QuadPart -= 1;
  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &past), STATUS_TIMEOUT);
}

TEST(KernelWait, DelayPassesInVirtualTime) {
  qz::Clock::Scope virt(qz::ClockMode::Virtual);
  const ULONGLONG start = KeQueryInterruptTime();
  LARGE_INTEGER five = RelativeMs(5000);
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &five), STATUS_SUCCESS);
  // 5000 ms is 50'000'000 units of 100 ns. Virtual time moves by exactly the delay, so equality
  // can be demanded.
  EXPECT_EQ(KeQueryInterruptTime() - start, 50'000'000u);
}

TEST(KernelWait, MultipleObjectsAnyAndAll) {
  KEVENT a, b;
  KSEMAPHORE s;
  KeInitializeEvent(&a, NotificationEvent, FALSE);
  KeInitializeEvent(&b, NotificationEvent, TRUE);
  KeInitializeSemaphore(&s, 0, 5);
  PVOID objects[] = {&a, &b, &s};
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // Only b, at index 1, is signalled, and a wait-any reports the index of the object that ended
  // it.
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_WAIT_0 + 1);
  // A wait-all that times out must take nothing; here a and the semaphore are still missing.
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_TIMEOUT);
  KeSetEvent(&a, 0, FALSE);
  EXPECT_EQ(KeReleaseSemaphore(&s, 0, 1, FALSE), 0);
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAll, Executive, KernelMode, FALSE, &zero, nullptr),
            STATUS_SUCCESS);
  // The wait-all took the semaphore's one count.
  PVOID justS[] = {&s};
  EXPECT_EQ(KeWaitForMultipleObjects(1, justS, WaitAny, Executive, KernelMode, FALSE, &zero, nullptr), STATUS_TIMEOUT);
}

// Waits on three objects pass no wait blocks elsewhere in this suite; the fourth object makes the
// caller's array compulsory.
TEST_F(KernelSyncDeathTest, MoreThanThreeObjectsNeedWaitBlocks) {
  KEVENT e[4];
  PVOID objects[4];
  for (int i = 0; i < 4; ++i) {
    KeInitializeEvent(&e[i], NotificationEvent, TRUE);
    objects[i] = &e[i];
  }
  KWAIT_BLOCK blocks[4];
  // The events are set from the start, so even a wait without a timeout returns at once.
  EXPECT_EQ(KeWaitForMultipleObjects(4, objects, WaitAll, Executive, KernelMode, FALSE, nullptr, blocks),
            STATUS_SUCCESS);
  EXPECT_DEATH(KeWaitForMultipleObjects(4, objects, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr),
               "without wait blocks");
}

TEST(KernelSemaphore, CountsAndReportsThePreviousCount) {
  KSEMAPHORE s;
  KeInitializeSemaphore(&s, 0, 16);
  // Releases return the count before the call: 0, then 3 after adding three. The total of 4 lets
  // four polls succeed and makes the fifth time out.
  EXPECT_EQ(KeReleaseSemaphore(&s, 0, 3, FALSE), 0);
  EXPECT_EQ(KeReleaseSemaphore(&s, 0, 1, FALSE), 3);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&s, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

TEST(KernelMutex, RecursiveForItsOwnerExclusiveForOthers) {
  KMUTEX m;
  KeInitializeMutex(&m, 0);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // The owner's second wait succeeds at once and nests, so two releases are needed before another
  // thread can take the mutex.
  EXPECT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  NTSTATUS other = -1;
  HANDLE t = kmtest::Start([&] { other = KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero); });
  kmtest::Join(t);
  EXPECT_EQ(other, STATUS_TIMEOUT);
  KeReleaseMutex(&m, FALSE);
  KeReleaseMutex(&m, FALSE);
  t = kmtest::Start([&] {
    other = KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, &zero);
    // The mutex belongs to the thread that waited for it, so the release has to happen on this
    // thread and not after the join.
    KeReleaseMutex(&m, FALSE);
  });
  kmtest::Join(t);
  EXPECT_EQ(other, STATUS_SUCCESS);
}

TEST(KernelFastMutex, ExcludesAndRunsTheOwnerAtApcLevel) {
  FAST_MUTEX m;
  ExInitializeFastMutex(&m);
  ExAcquireFastMutex(&m);
  EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
  EXPECT_EQ(m.Owner, KeGetCurrentThread());
  BOOLEAN took = TRUE;
  // The attempt runs on another thread and must return FALSE without blocking, or the join below
  // would hang.
  HANDLE t = kmtest::Start([&] { took = ExTryToAcquireFastMutex(&m); });
  kmtest::Join(t);
  EXPECT_FALSE(took);

  std::atomic<bool> in{false};
  t = kmtest::Start([&] {
    ExAcquireFastMutex(&m);
    in = true;
    ExReleaseFastMutex(&m);
  });
  // The contention count rises after the thread found the mutex taken, before it blocks.
  while (__atomic_load_n(&m.Contention, __ATOMIC_SEQ_CST) == 0) sched_yield();
  kmtest::UntilWaiting(1);
  // The other thread is blocked in its acquire, so it cannot have reached the line that sets the
  // flag.
  EXPECT_FALSE(in.load());
  ExReleaseFastMutex(&m);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  kmtest::Join(t);
  EXPECT_TRUE(in.load());
  // Just the blocking acquire counted as contention; the failed try earlier added nothing, or this
  // would be 2.
  EXPECT_EQ(m.Contention, 1u);
  EXPECT_TRUE(ExTryToAcquireFastMutex(&m));
  ExReleaseFastMutex(&m);
}

// The link is not the first member, so a list entry's address differs from its item's and
// CONTAINING_RECORD must subtract the offset.
struct Item {
  int value;
  LIST_ENTRY link;
};

TEST(KernelList, PlainAndInterlockedOperations) {
  LIST_ENTRY head;
  InitializeListHead(&head);
  EXPECT_TRUE(IsListEmpty(&head));
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  Item items[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
  EXPECT_EQ(ExInterlockedRemoveHeadList(&head, &lock), nullptr);
  EXPECT_EQ(ExInterlockedInsertTailList(&head, &items[1].link, &lock), nullptr);  // was empty
  // The interlocked inserts return the entry that was at that end before, or null for an empty
  // list. Adding item 2 at the tail returns item 1, and adding item 0 at the head returns item 1
  // too, which had been first.
  EXPECT_EQ(ExInterlockedInsertTailList(&head, &items[2].link, &lock), &items[1].link);
  EXPECT_EQ(ExInterlockedInsertHeadList(&head, &items[0].link, &lock), &items[1].link);
  InsertTailList(&head, &items[3].link);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
  // A lock value of 0 means free, so the interlocked calls released what they took.
  EXPECT_EQ(lock, 0u);

  // RemoveEntryList returns TRUE when the list has become empty. Taking out the value 3 leaves 1,
  // 2 and 4, so the result is FALSE.
  EXPECT_FALSE(RemoveEntryList(&items[2].link));
  std::vector<int> order;
  for (PLIST_ENTRY e = head.Flink; e != &head; e = e->Flink) order.push_back(CONTAINING_RECORD(e, Item, link)->value);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(CONTAINING_RECORD(RemoveTailList(&head), Item, link)->value, 4);
  EXPECT_EQ(CONTAINING_RECORD(ExInterlockedRemoveHeadList(&head, &lock), Item, link)->value, 1);
  EXPECT_TRUE(RemoveEntryList(&items[1].link));  // the last one: the list is empty now
  EXPECT_TRUE(IsListEmpty(&head));
}

}  // namespace
