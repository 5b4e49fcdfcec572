// IRQL, spin locks, dispatcher objects and waits. Events, semaphores and mutexes are the platform's
// own objects, so a kernel wait is a platform wait and the manual and virtual clocks time it.
#include <sched.h>

#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "kernel/clock.h"
#include "kernel/waitable.h"
#include "kernelmode/internal.h"

namespace {

// Models IRQL as a per-thread number that the calls here raise, lower and check. One table maps
// the address of a kernel object to the platform handle behind it: the initialise calls fill it,
// and the set, release and wait calls look the handle up through HandleOrStop, so an object must
// be initialised before it is used. Waits turn the time-out into milliseconds, check the IRQL,
// wait on the handle and translate the result to an NTSTATUS. Spin locks stay out of the table,
// since the lock word itself names its holder. A broken rule ends in Stop, which does not return.
thread_local KIRQL tIrql = PASSIVE_LEVEL;
thread_local char tSpinOwner;  // its address identifies the thread as a spin lock holder

struct Objects {
  std::mutex mutex;
  // Keyed by object address and ordered, so that DropDispatcherObjectsIn can find a whole address
  // range. The table owns the handles: whoever replaces or removes an entry closes its handle.
  std::map<const void*, HANDLE> handles;
};

Objects& TheObjects() {
  // Allocated once and never destroyed, so calls made while the process exits still find the
  // table.
  static Objects* objects = new Objects;
  return *objects;
}

HANDLE HandleOrStop(const void* object) {
  HANDLE h = qz::kernelmode::WaitHandleOf(object);
  if (!h) qz::kernelmode::Stop("not an initialised kernel object", object);
  return h;
}

// Whether a platform object could be taken now, without taking it.
bool IsSignalled(HANDLE h) {
  auto object = qz::kernel::ResolveWaitable(h);
  if (!object) return false;
  auto& thread = qz::kernel::CurrentThread();
  std::lock_guard lock(qz::kernel::KernelLock());
  return object->Ready(thread);
}

// A kernel time-out as platform milliseconds: relative (negative) or absolute (positive) 100 ns
// units, rounded up so a wait never ends early.
DWORD TimeoutMs(const LARGE_INTEGER* timeout) {
  // No time-out means wait for ever; a time-out of zero gives 0 ms, which only polls.
  if (!timeout) return INFINITE;
  LONGLONG units = timeout->QuadPart;
  if (units > 0) {
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    // An absolute time already past becomes 0 instead of a negative wait.
    units = units > now.QuadPart ? units - now.QuadPart : 0;
  } else {
    // The smallest LONGLONG has no positive counterpart, so negating it would overflow; the
    // largest value stands in.
    units = units == std::numeric_limits<LONGLONG>::min() ? std::numeric_limits<LONGLONG>::max() : -units;
  }
  // A relative time-out of -15000 units is 1.5 ms: 15000 / 10000 gives 1, the remainder adds 1,
  // and the wait is 2 ms.
  const LONGLONG ms = units / 10000 + (units % 10000 != 0 ? 1 : 0);
  // INFINITE is itself a DWORD value, so long finite waits are capped one below it and never turn
  // into endless ones.
  return ms >= static_cast<LONGLONG>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// Keeps the object's index in the status: with three objects, WAIT_OBJECT_0 + 1 becomes
// STATUS_WAIT_0 + 1, and an abandoned mutex maps the same way from its own base. `count` bounds
// both ranges.
NTSTATUS FromWaitResult(DWORD r, DWORD count) {
  if (r < WAIT_OBJECT_0 + count) return static_cast<NTSTATUS>(STATUS_WAIT_0 + (r - WAIT_OBJECT_0));
  if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count)
    return static_cast<NTSTATUS>(STATUS_ABANDONED_WAIT_0 + (r - WAIT_ABANDONED_0));
  if (r == WAIT_TIMEOUT) return STATUS_TIMEOUT;
  qz::kernelmode::Stop("a kernel wait failed");
}

void CheckWaitIrql(DWORD ms) {
  // A 0 ms wait cannot block, so it is allowed at any IRQL.
  if (ms != 0 && tIrql > APC_LEVEL) qz::kernelmode::Stop("waiting above APC_LEVEL");
}

// The lock word is 0 when free and otherwise the address of the holder's tSpinOwner, which differs
// between live threads.
void AcquireSpin(PKSPIN_LOCK lock) {
  const auto me = reinterpret_cast<KSPIN_LOCK>(&tSpinOwner);
  // A relaxed read is enough here: only this thread ever stores its own marker, so it cannot see
  // that value by accident. Without the check, a recursive acquire would spin for ever.
  if (__atomic_load_n(lock, __ATOMIC_RELAXED) == me) qz::kernelmode::Stop("spin lock acquired recursively", lock);
  KSPIN_LOCK expected = 0;
  while (!__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    // A failed exchange writes the current holder's marker into `expected`. Left there, the next
    // try would match that marker and take a lock still held.
    expected = 0;
    sched_yield();
  }
}

void ReleaseSpin(PKSPIN_LOCK lock) {
  const auto me = reinterpret_cast<KSPIN_LOCK>(&tSpinOwner);
  if (__atomic_load_n(lock, __ATOMIC_RELAXED) != me)
    qz::kernelmode::Stop("releasing a spin lock the caller does not hold", lock);
  // Release order pairs with the acquire in AcquireSpin, so the next holder sees the writes made
  // under the lock.
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

}  // namespace

namespace qz::kernelmode {

void SetWaitHandle(const void* object, HANDLE handle) {
  HANDLE old = nullptr;
  {
    auto& o = TheObjects();
    std::lock_guard lock(o.mutex);
    // try_emplace leaves an existing entry alone, so the old handle can be read before it is
    // replaced. This is the path of an object initialised twice at one address.
    auto [it, added] = o.handles.try_emplace(object, handle);
    if (!added) {
      old = it->second;
      it->second = handle;
    }
  }
  // The table's mutex is already released here, so CloseHandle does not run under it.
  if (old) CloseHandle(old);
}

void ClearWaitHandle(const void* object) {
  HANDLE old = nullptr;
  {
    auto& o = TheObjects();
    std::lock_guard lock(o.mutex);
    auto it = o.handles.find(object);
    if (it == o.handles.end()) return;
    old = it->second;
    o.handles.erase(it);
  }
  CloseHandle(old);
}

HANDLE WaitHandleOf(const void* object) {
  auto& o = TheObjects();
  std::lock_guard lock(o.mutex);
  auto it = o.handles.find(object);
  return it == o.handles.end() ? nullptr : it->second;
}

void DropDispatcherObjectsIn(const void* begin, size_t bytes) {
  std::vector<HANDLE> dropped;
  {
    auto& o = TheObjects();
    std::lock_guard lock(o.mutex);
    const auto* end = static_cast<const char*>(begin) + bytes;
    // The range is half open: for 0x40 bytes at 0x1000, an object at 0x1000 is dropped and one at
    // 0x1040 stays.
    auto it = o.handles.lower_bound(begin);
    while (it != o.handles.end() && static_cast<const char*>(it->first) < end) {
      dropped.push_back(it->second);
      it = o.handles.erase(it);
    }
  }
  for (HANDLE h : dropped) CloseHandle(h);
}

}  // namespace qz::kernelmode

extern "C" {

KIRQL KeGetCurrentIrql() { return tIrql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  // Raising to the current level is allowed, which lets calls that raise nest at one level.
  if (newIrql < tIrql) qz::kernelmode::Stop("KeRaiseIrql to a lower IRQL");
  *oldIrql = tIrql;
  tIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > tIrql) qz::kernelmode::Stop("KeLowerIrql to a higher IRQL");
  tIrql = newIrql;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
  KIRQL old;
  // Raised before spinning, so the lock is never held below DISPATCH_LEVEL. The old level stays in
  // a local until the lock is held, because `oldIrql` may point at storage that the lock itself
  // guards.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  AcquireSpin(lock);
  *oldIrql = old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
  // Unlock first, then lower: the reverse order would hold the lock for a moment at the lower
  // IRQL.
  ReleaseSpin(lock);
  KeLowerIrql(newIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  if (tIrql < DISPATCH_LEVEL) qz::kernelmode::Stop("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL", lock);
  AcquireSpin(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { ReleaseSpin(lock); }

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  event->Header.Type = static_cast<UCHAR>(type);
  // A notification event becomes a manual-reset event, which stays set until reset; the other type
  // becomes auto-reset, and one satisfied wait clears it.
  HANDLE h = CreateEventA(nullptr, type == NotificationEvent, state ? TRUE : FALSE, nullptr);
  if (!h) qz::kernelmode::Stop("no platform object for an event", event);
  qz::kernelmode::SetWaitHandle(event, h);
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  HANDLE h = HandleOrStop(event);
  const LONG previous = IsSignalled(h) ? 1 : 0;
  SetEvent(h);
  return previous;
}

LONG KeResetEvent(PRKEVENT event) {
  HANDLE h = HandleOrStop(event);
  const LONG previous = IsSignalled(h) ? 1 : 0;
  ResetEvent(h);
  return previous;
}

void KeClearEvent(PRKEVENT event) { ResetEvent(HandleOrStop(event)); }

LONG KeReadStateEvent(PRKEVENT event) { return IsSignalled(HandleOrStop(event)) ? 1 : 0; }

void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit) {
  semaphore->Limit = limit;
  HANDLE h = CreateSemaphoreA(nullptr, count, limit, nullptr);
  if (!h) qz::kernelmode::Stop("semaphore count or limit out of range", semaphore);
  qz::kernelmode::SetWaitHandle(semaphore, h);
}

LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY, LONG adjustment, BOOLEAN) {
  LONG previous = 0;
  // A release that would pass the limit fails as a whole and leaves the count unchanged, so
  // `previous` counts only on success.
  if (!ReleaseSemaphore(HandleOrStop(semaphore), adjustment, &previous))
    qz::kernelmode::Stop("semaphore released beyond its limit", semaphore);
  return previous;
}

void KeInitializeMutex(PKMUTEX mutex, ULONG) {
  HANDLE h = CreateMutexA(nullptr, FALSE, nullptr);
  if (!h) qz::kernelmode::Stop("no platform object for a mutex", mutex);
  qz::kernelmode::SetWaitHandle(mutex, h);
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
  if (!ReleaseMutex(HandleOrStop(mutex))) qz::kernelmode::Stop("releasing a mutex the caller does not own", mutex);
  return 0;
}

void ExInitializeFastMutex(PFAST_MUTEX mutex) {
  mutex->Count = 1;
  __atomic_store_n(&mutex->Owner, nullptr, __ATOMIC_RELAXED);
  mutex->Contention = 0;
  mutex->OldIrql = PASSIVE_LEVEL;
  // The fast mutex is an auto-reset event that starts set: set means free, and the one wait that
  // consumes the signal takes the mutex.
  HANDLE h = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  if (!h) qz::kernelmode::Stop("no platform object for a fast mutex", mutex);
  qz::kernelmode::SetWaitHandle(mutex, h);
}

void ExAcquireFastMutex(PFAST_MUTEX mutex) {
  HANDLE h = HandleOrStop(mutex);
  if (tIrql > APC_LEVEL) qz::kernelmode::Stop("acquiring a fast mutex above APC_LEVEL", mutex);
  PKTHREAD me = KeGetCurrentThread();
  // The owner is read by other threads' recursion checks while the holder writes it: atomic.
  if (__atomic_load_n(&mutex->Owner, __ATOMIC_RELAXED) == me)
    qz::kernelmode::Stop("fast mutex acquired recursively", mutex);
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  // Tries without blocking first, so Contention counts only the acquires that found the mutex
  // taken.
  if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
    __atomic_add_fetch(&mutex->Contention, 1, __ATOMIC_RELAXED);
    WaitForSingleObject(h, INFINITE);
  }
  __atomic_store_n(&mutex->Owner, me, __ATOMIC_RELAXED);
  mutex->Count = 0;
  // OldIrql belongs to the holder, so it is written only after the wait has succeeded.
  mutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX mutex) {
  HANDLE h = HandleOrStop(mutex);
  KIRQL old;
  KeRaiseIrql(APC_LEVEL, &old);
  // A holder that tries again gets FALSE here instead of a stop, since the event is already
  // consumed. Failure puts the IRQL back.
  if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) {
    KeLowerIrql(old);
    return FALSE;
  }
  __atomic_store_n(&mutex->Owner, KeGetCurrentThread(), __ATOMIC_RELAXED);
  mutex->Count = 0;
  mutex->OldIrql = old;
  return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX mutex) {
  HANDLE h = HandleOrStop(mutex);
  if (__atomic_load_n(&mutex->Owner, __ATOMIC_RELAXED) != KeGetCurrentThread())
    qz::kernelmode::Stop("releasing a fast mutex the caller does not own", mutex);
  // OldIrql is read and Owner cleared before SetEvent: once the event is set, another thread may
  // take the mutex and write both fields.
  const KIRQL old = mutex->OldIrql;
  __atomic_store_n(&mutex->Owner, nullptr, __ATOMIC_RELAXED);
  mutex->Count = 1;
  SetEvent(h);
  KeLowerIrql(old);
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
  HANDLE h = HandleOrStop(object);
  const DWORD ms = TimeoutMs(timeout);
  CheckWaitIrql(ms);
  return FromWaitResult(WaitForSingleObject(h, ms), 1);
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE type, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                  PLARGE_INTEGER timeout, PKWAIT_BLOCK waitBlocks) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) qz::kernelmode::Stop("wait for too many objects");
  // The wait blocks are only checked for presence; the platform wait does not use them.
  if (count > THREAD_WAIT_OBJECTS && !waitBlocks)
    qz::kernelmode::Stop("wait for more than THREAD_WAIT_OBJECTS objects without wait blocks");
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  // Every object is resolved before the wait begins, so an uninitialised one stops the kernel with
  // nothing taken.
  for (ULONG i = 0; i < count; ++i) handles[i] = HandleOrStop(objects[i]);
  const DWORD ms = TimeoutMs(timeout);
  CheckWaitIrql(ms);
  const DWORD r = WaitForMultipleObjects(count, handles, type == WaitAll ? TRUE : FALSE, ms);
  if (r == WAIT_FAILED) qz::kernelmode::Stop("a wait for the same object twice, or another failed wait");
  return FromWaitResult(r, count);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  // TimeoutMs reads a null pointer as INFINITE, so a missing interval would sleep for ever.
  if (!interval) qz::kernelmode::Stop("KeDelayExecutionThread without an interval");
  const DWORD ms = TimeoutMs(interval);
  CheckWaitIrql(ms);
  Sleep(ms);
  return STATUS_SUCCESS;
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
  KIRQL irql;
  KeAcquireSpinLock(lock, &irql);
  // Read before the insertion, because afterwards Flink is the new entry. The result is the former
  // first entry, or null if the list was empty.
  PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Flink;
  InsertHeadList(head, entry);
  KeReleaseSpinLock(lock, irql);
  return first;
}

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
  KIRQL irql;
  KeAcquireSpinLock(lock, &irql);
  PLIST_ENTRY last = IsListEmpty(head) ? nullptr : head->Blink;
  InsertTailList(head, entry);
  KeReleaseSpinLock(lock, irql);
  return last;
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock) {
  KIRQL irql;
  KeAcquireSpinLock(lock, &irql);
  // RemoveHeadList on an empty list would hand back the head itself, so emptiness is tested first,
  // under the same lock.
  PLIST_ENTRY entry = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
  KeReleaseSpinLock(lock, irql);
  return entry;
}

}  // extern "C"

namespace qz::kernelmode {

void CheckIrql(KIRQL highest, const char* call) {
  // Running exactly at `highest` passes.
  if (tIrql > highest) {
    static thread_local std::string text;
    text = std::string(call) + " above IRQL " + std::to_string(highest);
    Stop(text.c_str());
  }
}

}  // namespace qz::kernelmode
