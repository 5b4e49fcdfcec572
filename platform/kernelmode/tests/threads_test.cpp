/*
 * Exercises system threads, queued work items and the one-second device timer, including their
 * lifetimes and failure paths. Worker routines write into a log or state struct owned by the test
 * and then set an event; the test waits for that event, a drain or the thread's end before it
 * checks the results. Pool counts by tag show whether work items, timers and devices were
 * released. Timer cases replace the clock, so seconds pass by explicit advances or in virtual
 * time, and the manual cases wait for the timer thread to block before they advance.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "base/handles.h"
#include "kernel/clock.h"
#include "km_support.h"

namespace {

using qz::kernelmode::PoolLiveCount;
using qz::kernelmode::Tag;

// Waits for a system thread by its object, as a driver does at close.
void WaitForThreadObject(HANDLE handle) {
  // The reference is taken before the handle is closed, so the object outlives the handle and can
  // still be waited on. The dereference comes last, once the wait no longer needs it.
  PVOID object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *PsThreadType, KernelMode, &object, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  ObDereferenceObject(object);
}

// Shared between the test and its thread. The events order the accesses: the thread sets started,
// the test sets go, and the plain fields are read after the thread has ended.
struct Worker {
  KEVENT started;
  KEVENT go;
  KPRIORITY seen = -1;
  bool afterTerminate = false;
  bool unwound = false;
};

// Its destructor records whether terminating the thread unwinds the stack and so runs the
// destructors of live objects.
struct Unwind {
  Worker* w;
  ~Unwind() { w->unwound = true; }
};

TEST(KernelSystemThread, RunsRecordsItsPriorityAndEndsByTerminate) {
  // The thread holds a pointer to this local, so the test must see the thread end before it
  // returns.
  Worker w;
  KeInitializeEvent(&w.started, NotificationEvent, FALSE);
  KeInitializeEvent(&w.go, NotificationEvent, FALSE);
  HANDLE h = nullptr;
  CLIENT_ID id{};
  ASSERT_EQ(PsCreateSystemThread(
                &h, THREAD_ALL_ACCESS, nullptr, nullptr, &id,
                [](PVOID p) {
                  auto* worker = static_cast<Worker*>(p);
                  Unwind guard{worker};
                  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
                  KeSetEvent(&worker->started, 0, FALSE);
                  KeWaitForSingleObject(&worker->go, Executive, KernelMode, FALSE, nullptr);
                  // Read after go is set, so it sees the 25 that the creator stores before setting
                  // that event.
                  worker->seen = KeQueryPriorityThread(KeGetCurrentThread());
                  PsTerminateSystemThread(STATUS_SUCCESS);
                  worker->afterTerminate = true;
                },
                &w),
            STATUS_SUCCESS);
  EXPECT_NE(id.UniqueThread, nullptr);
  KeWaitForSingleObject(&w.started, Executive, KernelMode, FALSE, nullptr);
  PVOID object = nullptr;
  ASSERT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object, nullptr),
            STATUS_SUCCESS);
  // The call returns the previous priority, which is the default given to a new record.
  EXPECT_EQ(KeSetPriorityThread(static_cast<PKTHREAD>(object), 25), qz::kernelmode::kSystemThreadPriorityDefault);
  ObDereferenceObject(object);
  KeSetEvent(&w.go, 0, FALSE);
  WaitForThreadObject(h);
  EXPECT_EQ(w.seen, 25);
  // The statement after PsTerminateSystemThread must not run, while the guard's destructor must.
  EXPECT_FALSE(w.afterTerminate);
  EXPECT_TRUE(w.unwound);
}

TEST(KernelSystemThread, CreationCanFailForResources) {
  HANDLE h = nullptr;
  // PsCreateSystemThread charges an allocation before it makes the thread. With that charge
  // refused it returns early and leaves h unwritten.
  qz::kernelmode::FailAllocation(1);
  EXPECT_EQ(PsCreateSystemThread(
                &h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, [](PVOID) {}, nullptr),
            STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(h, nullptr);
}

TEST(KernelSystemThread, ThreadsThatComeAndGoLeaveNoRecords) {
  // Makes this thread's own record first, so the handle it holds is already part of the baseline.
  KeGetCurrentThread();
  const size_t base = qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Thread);
  // Creating a record sweeps out those of ended threads, so twenty threads in a row must not leave
  // twenty thread objects behind.
  for (int i = 0; i < 20; ++i) kmtest::Join(kmtest::Start([] { KeGetCurrentThread(); }));
  // At most the last thread's record is still there.
  EXPECT_LE(qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Thread), base + 1);
}

using KernelThreadDeathTest = testing::Test;

TEST_F(KernelThreadDeathTest, TerminateOutsideASystemThreadStops) {
  EXPECT_DEATH(PsTerminateSystemThread(STATUS_SUCCESS), "outside a system thread");
}

// Owns a driver and one device for a test. A test that deletes the device itself must set device
// to null, or the destructor would delete it a second time.
struct Device {
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT device = nullptr;
  Device() {
    EXPECT_EQ(IoCreateDriverObject(nullptr, &driver), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateDevice(driver, 16, nullptr, FILE_DEVICE_KS, 0, FALSE, &device), STATUS_SUCCESS);
  }
  ~Device() {
    if (device) IoDeleteDevice(device);
    IoDeleteDriverObject(driver);
  }
};

// The fields need no lock because a single worker runs the items one after another, and the test
// reads them after done is set or after a drain.
struct WorkLog {
  KEVENT done;
  std::vector<int> order;
  std::vector<KIRQL> irql;
  PDEVICE_OBJECT device = nullptr;
  int pending = 0;
};

// Setting the event is the last step, so a waiter woken by it sees complete vectors. With pending
// at 3, the third call sets it.
void Record(PDEVICE_OBJECT device, PVOID context, int n) {
  auto* log = static_cast<WorkLog*>(context);
  log->order.push_back(n);
  log->irql.push_back(KeGetCurrentIrql());
  log->device = device;
  if (--log->pending == 0) KeSetEvent(&log->done, 0, FALSE);
}

TEST(KernelWorkItem, RunInQueueOrderAtPassiveLevelHoldingTheDevice) {
  Device d;
  WorkLog log;
  KeInitializeEvent(&log.done, NotificationEvent, FALSE);
  log.pending = 3;
  PIO_WORKITEM items[3];
  for (auto& item : items) ASSERT_NE(item = IoAllocateWorkItem(d.device), nullptr);
  EXPECT_EQ(PoolLiveCount(Tag("IoWk")), 3u);
  IoQueueWorkItem(
      items[0], [](PDEVICE_OBJECT dev, PVOID c) { Record(dev, c, 1); }, DelayedWorkQueue, &log);
  IoQueueWorkItem(
      items[1], [](PDEVICE_OBJECT dev, PVOID c) { Record(dev, c, 2); }, DelayedWorkQueue, &log);
  // The critical queue gets no precedence: the item still runs third, in the order of queueing.
  IoQueueWorkItem(
      items[2], [](PDEVICE_OBJECT dev, PVOID c) { Record(dev, c, 3); }, CriticalWorkQueue, &log);
  // The device is deleted while work for it may still be queued: its memory stays until the work ran.
  PDEVICE_OBJECT device = d.device;
  IoDeleteDevice(device);
  d.device = nullptr;
  KeWaitForSingleObject(&log.done, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(log.irql, (std::vector<KIRQL>{PASSIVE_LEVEL, PASSIVE_LEVEL, PASSIVE_LEVEL}));
  EXPECT_EQ(log.device, device);
  // Freeing is allowed because an item stops counting as queued before its routine is called.
  for (auto* item : items) IoFreeWorkItem(item);
  EXPECT_EQ(PoolLiveCount(Tag("IoWk")), 0u);
  // The worker drops its reference after the routine returns; wait for the device's memory to go.
  while (PoolLiveCount(Tag("IoDv")) != 0) sched_yield();
}

TEST(KernelWorkItem, ADriversOwnItemsShareTheQueueAndADrainWaitsForAll) {
  Device d;
  WorkLog log;
  KeInitializeEvent(&log.done, NotificationEvent, FALSE);
  log.pending = 3;
  PIO_WORKITEM first = IoAllocateWorkItem(d.device);
  PIO_WORKITEM last = IoAllocateWorkItem(d.device);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  // A driver's own item carries no device, so its routine passes null to Record.
  WORK_QUEUE_ITEM own;
  ExInitializeWorkItem(
      &own, [](PVOID c) { Record(nullptr, c, 2); }, &log);
  IoQueueWorkItem(
      first, [](PDEVICE_OBJECT dev, PVOID c) { Record(dev, c, 1); }, DelayedWorkQueue, &log);
  ExQueueWorkItem(&own, DelayedWorkQueue);
  IoQueueWorkItem(
      last, [](PDEVICE_OBJECT dev, PVOID c) { Record(dev, c, 3); }, DelayedWorkQueue, &log);
  // Returns after the worker has run out of work, so the log can be read without waiting on done.
  qz::kernelmode::DrainWorkItems();
  EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(log.irql, (std::vector<KIRQL>{PASSIVE_LEVEL, PASSIVE_LEVEL, PASSIVE_LEVEL}));
  qz::kernelmode::DrainWorkItems();  // nothing queued: returns at once
  IoFreeWorkItem(first);
  IoFreeWorkItem(last);
}

using KernelWorkItemDeathTest = testing::Test;

TEST_F(KernelWorkItemDeathTest, AnItemQueuedTwiceStops) {
  EXPECT_DEATH(
      {
        Device d;
        static KEVENT never;
        KeInitializeEvent(&never, NotificationEvent, FALSE);
        PIO_WORKITEM blocker = IoAllocateWorkItem(d.device);
        IoQueueWorkItem(
            blocker,
            [](PDEVICE_OBJECT, PVOID) { KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr); },
            DelayedWorkQueue, nullptr);
        WORK_QUEUE_ITEM own;
        ExInitializeWorkItem(
            &own, [](PVOID) {}, nullptr);
        ExQueueWorkItem(&own, DelayedWorkQueue);
        ExQueueWorkItem(&own, DelayedWorkQueue);
      },
      "queued while it is still queued");
}

TEST(KernelWorkItem, AllocationCanFail) {
  Device d;
  qz::kernelmode::FailAllocation(1);
  EXPECT_EQ(IoAllocateWorkItem(d.device), nullptr);
}

struct TimerLog {
  KEVENT tick;
  // Atomic because the test reads the count while the timer thread may be running.
  std::atomic<int> calls{0};
  KIRQL irql = PASSIVE_LEVEL;
  PDEVICE_OBJECT device = nullptr;
};

// The count rises before the event is set, so a test woken by the tick sees the call included.
void OnTimer(PDEVICE_OBJECT device, PVOID context) {
  auto* log = static_cast<TimerLog*>(context);
  log->irql = KeGetCurrentIrql();
  log->device = device;
  ++log->calls;
  KeSetEvent(&log->tick, 0, FALSE);
}

TEST(KernelIoTimer, CallsOncePerSecondWhileStarted) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  Device d;
  TimerLog log;
  KeInitializeEvent(&log.tick, SynchronizationEvent, FALSE);
  ASSERT_EQ(IoInitializeTimer(d.device, OnTimer, &log), STATUS_SUCCESS);
  ASSERT_EQ(IoInitializeTimer(d.device, OnTimer, &log), STATUS_SUCCESS);  // again: still one timer
  EXPECT_EQ(PoolLiveCount(Tag("IoTm")), 1u);
  IoStartTimer(d.device);
  kmtest::UntilWaiting(1);  // the timer thread waits for the next second
  // The first call is due one period after the start, and 999 ms falls one short.
  qz::Clock::Advance(999);
  EXPECT_EQ(log.calls.load(), 0);
  for (int i = 1; i <= 3; ++i) {
    // The first pass adds the missing millisecond, 999 + 1 = 1000; later passes add a full period.
    // Waiting for the tick before the next advance keeps seconds from merging into one call.
    qz::Clock::Advance(i == 1 ? 1 : 1000);
    KeWaitForSingleObject(&log.tick, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(log.calls.load(), i);
  }
  EXPECT_EQ(log.irql, DISPATCH_LEVEL);
  EXPECT_EQ(log.device, d.device);
  IoStopTimer(d.device);

  // A stopped timer is not called; another device's started timer shows that a second went by.
  Device other;
  TimerLog otherLog;
  KeInitializeEvent(&otherLog.tick, SynchronizationEvent, FALSE);
  ASSERT_EQ(IoInitializeTimer(other.device, OnTimer, &otherLog), STATUS_SUCCESS);
  IoStartTimer(other.device);
  kmtest::UntilWaiting(1);
  // Three seconds in one step bring a single call, since missed periods are skipped, so one wait
  // is enough.
  qz::Clock::Advance(3000);
  KeWaitForSingleObject(&otherLog.tick, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(log.calls.load(), 3);
  IoStopTimer(other.device);
  // IoDeleteDevice frees the timer with the device.
}

TEST(KernelIoTimer, VirtualTimeRunsTheTimer) {
  qz::Clock::Scope virt(qz::ClockMode::Virtual);
  Device d;
  TimerLog log;
  KeInitializeEvent(&log.tick, SynchronizationEvent, FALSE);
  ASSERT_EQ(IoInitializeTimer(d.device, OnTimer, &log), STATUS_SUCCESS);
  const ULONGLONG start = KeQueryInterruptTime();
  IoStartTimer(d.device);
  // The tick event resets with each successful wait, so five waits need five calls. At one second
  // apart that is 5 s, or 50'000'000 units of 100 ns.
  for (int i = 0; i < 5; ++i) KeWaitForSingleObject(&log.tick, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(KeQueryInterruptTime() - start, 50'000'000u);
  IoStopTimer(d.device);
}

struct SelfDelete {
  KEVENT tick;
  PDRIVER_OBJECT driver = nullptr;
  PDEVICE_OBJECT devices[2] = {};
  int calls = 0;
};

TEST(KernelIoTimer, ARoutineMayDeleteDevicesOfTheSameRound) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  // Static so that the captureless routine can reach it, and reset below because it outlives one
  // run of the test.
  static SelfDelete s;
  s = SelfDelete{};
  KeInitializeEvent(&s.tick, NotificationEvent, FALSE);
  ASSERT_EQ(IoCreateDriverObject(nullptr, &s.driver), STATUS_SUCCESS);
  auto routine = [](PDEVICE_OBJECT, PVOID) {
    // Whichever runs first deletes both devices; the other is not called.
    ++s.calls;
    // This runs on the timer thread itself, so deleting the device must not wait for the current
    // round to finish.
    IoDeleteDevice(s.devices[0]);
    IoDeleteDevice(s.devices[1]);
    KeSetEvent(&s.tick, 0, FALSE);
  };
  for (auto& d : s.devices) {
    ASSERT_EQ(IoCreateDevice(s.driver, 0, nullptr, FILE_DEVICE_KS, 0, FALSE, &d), STATUS_SUCCESS);
    ASSERT_EQ(IoInitializeTimer(d, routine, nullptr), STATUS_SUCCESS);
    IoStartTimer(d);
  }
  kmtest::UntilWaiting(1);
  // The timers share one due time, so this advance puts both into the same round.
  qz::Clock::Advance(1000);
  KeWaitForSingleObject(&s.tick, Executive, KernelMode, FALSE, nullptr);
  while (PoolLiveCount(Tag("IoTm")) != 0) sched_yield();
  // The second timer was in the round but had been removed before its turn, so its routine was not
  // called.
  EXPECT_EQ(s.calls, 1);
  EXPECT_EQ(PoolLiveCount(Tag("IoDv")), 0u);
  EXPECT_EQ(IoDeleteDriverObject(s.driver), STATUS_SUCCESS);
}

}  // namespace
