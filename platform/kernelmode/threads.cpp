// System threads, work items and the one-second I/O timer. The kernel's own threads (the work-item
// worker and the timer) run only while they have work, so none outlives what a caller started.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "kernel/clock.h"
#include "kernel/process.h"
#include "kernel/threads.h"
#include "kernel/waitable.h"
#include "kernelmode/internal.h"

// The kernel-style record of one platform thread. Holding the shared pointer keeps the thread
// object alive, so its ended flag stays readable and its address, the key in Threads::byObject,
// cannot be reused while the record exists.
struct KTHREAD {
  std::shared_ptr<qz::kernel::ThreadObject> thread;
  KPRIORITY priority = qz::kernelmode::kSystemThreadPriorityDefault;
  bool system = false;
};

struct IO_WORKITEM {
  PDEVICE_OBJECT device;
  PIO_WORKITEM_ROUTINE routine;
  PVOID context;
  // Guarded by the queue's mutex; true from queueing until the worker takes the item out, so it is
  // already false while the routine runs.
  bool queued;
};

// The routine, context and started flag change under TimerState::mutex, because the timer thread
// reads them between calls.
struct IO_TIMER {
  PDEVICE_OBJECT device;
  PIO_TIMER_ROUTINE routine;
  PVOID context;
  bool started;
};

namespace {

const ULONG kWorkItemTag = qz::kernelmode::Tag("IoWk");
const ULONG kTimerTag = qz::kernelmode::Tag("IoTm");
constexpr int64_t kTimerPeriodNs = 1'000'000'000;

struct Threads {
  std::mutex mutex;
  std::map<const qz::kernel::ThreadObject*, KTHREAD*> byObject;
};

Threads& TheThreads() {
  // Allocated once and not freed, so threads that are still running at process exit find it
  // intact. The work queue and the timer state do the same.
  static Threads* t = new Threads;
  return *t;
}

// Drops the records of threads that have ended and that nobody references any more, so threads
// that come and go (the work-item worker, callers' threads) leave nothing behind.
void SweepEndedLocked(Threads& t, std::vector<KTHREAD*>& dropped) {
  for (auto it = t.byObject.begin(); it != t.byObject.end();) {
    KTHREAD* record = it->second;
    bool ended;
    {
      // The kernel lock is taken while the table's mutex is held. Code that needs both must keep
      // this order to avoid a deadlock.
      std::lock_guard kernel(qz::kernel::KernelLock());
      ended = record->thread->ended;
    }
    // A count of 1 is the reference the record was registered with, so no one else holds the
    // object.
    if (ended && qz::kernelmode::ObjectReferenceCount(record) == 1) {
      // Only collected here; the caller destroys the records after it has released the table's
      // mutex.
      dropped.push_back(record);
      it = t.byObject.erase(it);
    } else {
      ++it;
    }
  }
}

// The record of a platform thread; made (with a handle the kernel waits through) on first use.
KTHREAD* RecordOf(const std::shared_ptr<qz::kernel::ThreadObject>& object, HANDLE waitHandle, bool system) {
  auto& t = TheThreads();
  std::unique_lock lock(t.mutex);
  auto it = t.byObject.find(object.get());
  if (it != t.byObject.end()) {
    lock.unlock();
    // This function owns the handle it is passed. An existing record already has its own, so the
    // spare one is closed.
    if (waitHandle) CloseHandle(waitHandle);
    return it->second;
  }
  auto* record = new KTHREAD;
  record->thread = object;
  record->system = system;
  std::vector<KTHREAD*> dropped;
  // Sweeping before the insert keeps the new record out of the scan, since it has no registered
  // reference count yet.
  SweepEndedLocked(t, dropped);
  t.byObject.emplace(object.get(), record);
  lock.unlock();
  // These records are out of the map, so no lookup can return them while they are torn down
  // without the lock.
  for (KTHREAD* old : dropped) {
    qz::kernelmode::ClearWaitHandle(old);
    ObDereferenceObject(old);
    delete old;
  }
  qz::kernelmode::RegisterObject(record, *PsThreadType, 1, [] {});
  // Without a handle the record is for the calling thread. GetCurrentThread returns a pseudo
  // handle that means whichever thread uses it, so it is duplicated into a real one that other
  // threads can wait on.
  if (!waitHandle)
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &waitHandle, 0, FALSE, 0);
  qz::kernelmode::SetWaitHandle(record, waitHandle);
  return record;
}

// Belongs to the new thread once CreateThread succeeds; if that fails, the creator deletes it.
struct StartBlock {
  PKSTART_ROUTINE routine;
  PVOID context;
  HANDLE waitHandle;
};

// Raised before a thread is resumed and lowered once, either when its routine returns or in
// PsTerminateSystemThread.
std::atomic<LONG> g_runningSystemThreads{0};

DWORD SystemThreadStart(LPVOID p) {
  // Copied and freed before the routine runs, so nothing is left to free if the routine ends
  // through PsTerminateSystemThread.
  StartBlock start = *static_cast<StartBlock*>(p);
  delete static_cast<StartBlock*>(p);
  // PsCreateSystemThread made the record while this thread was suspended, so this normally finds
  // it.
  RecordOf(qz::kernel::CurrentThreadShared(), start.waitHandle, true);
  start.routine(start.context);
  --g_runningSystemThreads;
  return static_cast<DWORD>(STATUS_SUCCESS);
}

// ---- Work items ----
struct Work {
  // Exactly one of the two pointers is set, and WorkerMain chooses its branch by item.
  PIO_WORKITEM item;    // an I/O work item, or
  PWORK_QUEUE_ITEM ex;  // a driver's own
};

// The mutex guards items and running. running is true from the moment a queueing call decides to
// start a worker until that worker finds the queue empty.
struct WorkQueue {
  std::mutex mutex;
  std::condition_variable idle;
  std::deque<Work> items;
  bool running = false;
};

WorkQueue& TheWorkQueue() {
  static WorkQueue* q = new WorkQueue;
  return *q;
}

// One worker takes entries from the front, so routines run one at a time in the order they were
// queued.
DWORD WorkerMain(LPVOID) {
  auto& q = TheWorkQueue();
  for (;;) {
    Work work;
    {
      std::lock_guard lock(q.mutex);
      // Finding the queue empty and clearing running happen under one lock. A concurrent queueing
      // call either adds its item before this check or sees running false and starts a new worker,
      // so no item is stranded.
      if (q.items.empty()) {
        q.running = false;
        q.idle.notify_all();
        return 0;
      }
      work = q.items.front();
      q.items.pop_front();
      // Cleared before the routine is called, so that the routine may queue the same item again or
      // free it.
      if (work.item) work.item->queued = false;
      if (work.ex) work.ex->List.Flink = nullptr;
    }
    // The routine may queue the item again or free it: read it first.
    if (work.item) {
      PDEVICE_OBJECT device = work.item->device;
      PIO_WORKITEM_ROUTINE routine = work.item->routine;
      PVOID context = work.item->context;
      routine(device, context);
      if (KeGetCurrentIrql() != PASSIVE_LEVEL) qz::kernelmode::Stop("a work item returned above PASSIVE_LEVEL");
      // Gives back the reference taken in IoQueueWorkItem, using the local copy because the item
      // may be gone by now.
      ObDereferenceObject(device);
    } else {
      PWORKER_THREAD_ROUTINE routine = work.ex->WorkerRoutine;
      PVOID parameter = work.ex->Parameter;
      routine(parameter);
      if (KeGetCurrentIrql() != PASSIVE_LEVEL) qz::kernelmode::Stop("a work item returned above PASSIVE_LEVEL");
    }
  }
}

// ---- The I/O timer ----
struct TimerState {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<IO_TIMER*> timers;
  bool running = false;
  // True while a round calls its routines without the mutex; RemoveDeviceTimer waits for it to
  // clear.
  bool firing = false;
  // Lets RemoveDeviceTimer recognise a call made from a timer routine, which must not wait for its
  // own round.
  const qz::kernel::ThreadObject* timerThread = nullptr;
  // Monotonic time of the next round, shared by the timers. A device started 0.4 s after the
  // thread began is first called 0.6 s later.
  int64_t nextNs = 0;
  HANDLE wake = nullptr;
  std::shared_ptr<qz::kernel::Waitable> wakeObject;
};

TimerState& TheTimers() {
  static TimerState* t = [] {
    auto* s = new TimerState;
    // An auto-reset event: one wake-up uses up the signal. wakeObject is the same event in the
    // form WaitUntil takes.
    s->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    s->wakeObject = qz::kernel::ResolveWaitable(s->wake);
    return s;
  }();
  return *t;
}

bool AnyStarted(const TimerState& t) {
  for (auto* timer : t.timers)
    if (timer->started) return true;
  return false;
}

DWORD TimerMain(LPVOID) {
  auto& t = TheTimers();
  for (;;) {
    int64_t until = 0;
    std::vector<IO_TIMER*> due;
    {
      std::lock_guard lock(t.mutex);
      // Checked and cleared under one lock, as in the worker: a concurrent IoStartTimer either
      // keeps this thread going or starts a new one.
      if (!AnyStarted(t)) {
        t.running = false;
        t.timerThread = nullptr;
        return 0;
      }
      t.timerThread = &qz::kernel::CurrentThread();
      const int64_t now = qz::Clock::MonotonicNs();
      if (now >= t.nextNs) {
        // A copy, because routines run without the lock and may change the list.
        due = t.timers;
        t.firing = true;
        // Keeps the rhythm when slightly late: due at 1 s and seen at 1.2 s, the next is 2 s. If
        // that has passed too, as when seen at 3.5 s, the next is 4.5 s, so missed seconds are
        // dropped and not made up in a burst.
        t.nextNs += kTimerPeriodNs;
        if (t.nextNs <= now) t.nextNs = now + kTimerPeriodNs;
      } else {
        until = t.nextNs;
      }
    }
    if (due.empty()) {
      // Up to the second's absolute time: a clock moved after the reading above must not push it out.
      qz::kernel::Waitable* wake = t.wakeObject.get();
      // Ends at the due time or when wake is set. Either way the loop starts over and looks at the
      // list and the clock again.
      qz::kernel::WaitUntil(std::span<qz::kernel::Waitable* const>(&wake, 1), false, until);
      continue;
    }
    for (auto* timer : due) {
      PIO_TIMER_ROUTINE routine;
      PVOID context;
      PDEVICE_OBJECT device;
      {
        // Held just for the lookup, since the routine may call functions that take this mutex. The
        // pointer is compared with the live list before it is dereferenced, because a deleted
        // timer's memory is already freed.
        std::lock_guard lock(t.mutex);
        // An earlier routine of this round may have deleted this timer's device (and the timer).
        if (std::find(t.timers.begin(), t.timers.end(), timer) == t.timers.end() || !timer->started) continue;
        routine = timer->routine;
        context = timer->context;
        device = timer->device;
      }
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      routine(device, context);
      KeLowerIrql(old);
    }
    {
      std::lock_guard lock(t.mutex);
      t.firing = false;
    }
    t.idle.notify_all();
  }
}

void StartKernelThread(LPTHREAD_START_ROUTINE main) {
  // The callers have already set running to true, so a failure here stops the kernel; no thread
  // would exist to clear the flag.
  HANDLE h = CreateThread(nullptr, 0, main, nullptr, 0, nullptr);
  if (!h) qz::kernelmode::Stop("no thread for the kernel's own work");
  // Closing the handle does not end the thread, which returns by itself when it has no more work.
  CloseHandle(h);
}

}  // namespace

namespace qz::kernelmode {

LONG RunningSystemThreads() { return g_runningSystemThreads.load(); }

void DrainWorkItems() {
  auto& q = TheWorkQueue();
  std::unique_lock lock(q.mutex);
  // running stays true while a routine executes, so an empty queue alone is not enough. For the
  // same reason a work routine must not call this: it would wait for itself.
  q.idle.wait(lock, [&] { return !q.running && q.items.empty(); });
}

PKTHREAD ThreadOfHandle(HANDLE handle) {
  auto object =
      qz::HandleTable::Instance().LookupAs<qz::kernel::ThreadObject>(qz::TokenOf(handle), qz::ObjectKind::Thread);
  if (!object) return nullptr;
  HANDLE waitHandle = nullptr;
  // The record needs a handle of its own, because the caller may close the one it passed. RecordOf
  // takes over the duplicate.
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &waitHandle, 0, FALSE, 0)) return nullptr;
  return RecordOf(object, waitHandle, false);
}

void RemoveDeviceTimer(PDEVICE_OBJECT device) {
  IO_TIMER* timer = device->Timer;
  if (!timer) return;
  auto& t = TheTimers();
  {
    std::unique_lock lock(t.mutex);
    // Stopping and unlisting come before the wait, so the rest of a round in progress skips this
    // timer.
    timer->started = false;
    std::erase(t.timers, timer);
    // A routine in progress may still use the device; the timer routine itself may delete it.
    if (t.timerThread != &qz::kernel::CurrentThread()) t.idle.wait(lock, [&] { return !t.firing; });
  }
  // Lets a sleeping timer thread notice that no timer may be left to serve, and exit.
  SetEvent(t.wake);
  device->Timer = nullptr;
  FreeKernelBlock(timer, kTimerTag);
}

}  // namespace qz::kernelmode

extern "C" {

NTSTATUS PsCreateSystemThread(PHANDLE thread, ACCESS_MASK, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID clientId,
                              PKSTART_ROUTINE start, PVOID context) {
  if (!thread || !start) return STATUS_INVALID_PARAMETER;
  // Charged before a block or a thread exists, so a refusal leaves nothing to undo.
  if (!qz::kernelmode::ChargeAllocation()) return STATUS_INSUFFICIENT_RESOURCES;
  auto* block = new StartBlock{start, context, nullptr};
  DWORD tid = 0;
  HANDLE h = CreateThread(nullptr, 0, SystemThreadStart, block, CREATE_SUSPENDED, &tid);
  if (!h) {
    delete block;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The record exists before the thread runs, so the creator can set its priority at once.
  auto object = qz::HandleTable::Instance().LookupAs<qz::kernel::ThreadObject>(qz::TokenOf(h), qz::ObjectKind::Thread);
  HANDLE recordHandle = nullptr;
  DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &recordHandle, 0, FALSE, 0);
  // RecordOf ignores its last argument when the record already exists, so the flag is set here as
  // well.
  RecordOf(object, recordHandle, true)->system = true;
  if (clientId) {
    clientId->UniqueProcess = nullptr;
    clientId->UniqueThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(tid));
  }
  *thread = h;
  // Counted before the resume; a very short routine could otherwise lower the counter first.
  ++g_runningSystemThreads;
  ResumeThread(h);
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) {
  if (!KeGetCurrentThread()->system) qz::kernelmode::Stop("PsTerminateSystemThread outside a system thread");
  // Lowered here because ExitThread does not go back to SystemThreadStart, which does it for a
  // plain return.
  --g_runningSystemThreads;
  ExitThread(static_cast<DWORD>(exitStatus));
}

// Adds no reference. The record stays valid while the thread runs, since the sweep drops records
// of ended threads only.
PKTHREAD KeGetCurrentThread() { return RecordOf(qz::kernel::CurrentThreadShared(), nullptr, false); }
PETHREAD PsGetCurrentThread() { return KeGetCurrentThread(); }

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
  if (priority < 0 || priority > HIGH_PRIORITY) qz::kernelmode::Stop("thread priority out of range", thread);
  // Returns the previous priority. The exchange is atomic because another thread may set or query
  // it at the same time.
  return __atomic_exchange_n(&thread->priority, priority, __ATOMIC_SEQ_CST);
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) { return __atomic_load_n(&thread->priority, __ATOMIC_SEQ_CST); }

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device) {
  auto* item = static_cast<PIO_WORKITEM>(qz::kernelmode::AllocateKernelBlock(sizeof(IO_WORKITEM), kWorkItemTag));
  // Leaves queued alone although IoQueueWorkItem reads it first, so this relies on the block
  // arriving zeroed. The same holds for started in IO_TIMER.
  if (item) item->device = device;
  return item;
}

// The queue type is ignored; the kinds share one first-in, first-out queue.
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, int, PVOID context) {
  auto& q = TheWorkQueue();
  bool start = false;
  {
    std::lock_guard lock(q.mutex);
    if (item->queued) qz::kernelmode::Stop("a work item queued while it is still queued", item);
    item->routine = routine;
    item->context = context;
    item->queued = true;
    // The device stays while its work is queued or running.
    ObReferenceObject(item->device);
    q.items.push_back(Work{item, nullptr});
    // Only the call that turns running on starts a worker, and it does so after releasing the
    // mutex.
    if (!q.running) start = q.running = true;
  }
  if (start) StartKernelThread(WorkerMain);
}

void ExQueueWorkItem(PWORK_QUEUE_ITEM item, int) {
  auto& q = TheWorkQueue();
  bool start = false;
  {
    std::lock_guard lock(q.mutex);
    // A driver's own item has no queued flag to consult, so the queue is searched for its address.
    // The item's memory must stay valid until the worker has read its routine and parameter.
    for (const Work& w : q.items)
      if (w.ex == item) qz::kernelmode::Stop("a work item queued while it is still queued", item);
    item->List.Flink = &item->List;  // marks it queued, for a debugger's eye
    q.items.push_back(Work{nullptr, item});
    if (!q.running) start = q.running = true;
  }
  if (start) StartKernelThread(WorkerMain);
}

void IoFreeWorkItem(PIO_WORKITEM item) {
  {
    std::lock_guard lock(TheWorkQueue().mutex);
    // An item whose routine is already running passes this check; the worker has copied what it
    // needs.
    if (item->queued) qz::kernelmode::Stop("freeing a work item that is still queued", item);
  }
  qz::kernelmode::FreeKernelBlock(item, kWorkItemTag);
}

NTSTATUS IoInitializeTimer(PDEVICE_OBJECT device, PIO_TIMER_ROUTINE routine, PVOID context) {
  auto& t = TheTimers();
  if (!device->Timer) {
    auto* timer = static_cast<IO_TIMER*>(qz::kernelmode::AllocateKernelBlock(sizeof(IO_TIMER), kTimerTag));
    if (!timer) return STATUS_INSUFFICIENT_RESOURCES;
    timer->device = device;
    // This guard ends with the block, so locking again below does not deadlock on the
    // non-recursive mutex. A repeated call keeps the timer and replaces its routine and context.
    std::lock_guard lock(t.mutex);
    t.timers.push_back(timer);
    device->Timer = timer;
  }
  std::lock_guard lock(t.mutex);
  device->Timer->routine = routine;
  device->Timer->context = context;
  return STATUS_SUCCESS;
}

void IoStartTimer(PDEVICE_OBJECT device) {
  if (!device->Timer) qz::kernelmode::Stop("IoStartTimer without IoInitializeTimer", device);
  auto& t = TheTimers();
  bool start = false;
  {
    std::lock_guard lock(t.mutex);
    device->Timer->started = true;
    if (!t.running) {
      t.running = start = true;
      // Set only when a thread has to be started. A timer that joins a running one takes over the
      // existing rhythm.
      t.nextNs = qz::Clock::MonotonicNs() + kTimerPeriodNs;
    }
  }
  if (start) StartKernelThread(TimerMain);
}

void IoStopTimer(PDEVICE_OBJECT device) {
  if (!device->Timer) return;
  auto& t = TheTimers();
  {
    std::lock_guard lock(t.mutex);
    // A call already in progress is not waited for and may still finish after this returns;
    // RemoveDeviceTimer is the one that waits.
    device->Timer->started = false;
  }
  SetEvent(t.wake);
}

}  // extern "C"
