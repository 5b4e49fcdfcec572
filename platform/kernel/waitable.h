// The one wait primitive behind every blocking platform call, and the objects it waits on.
//
// Everything a thread can wait for is a Waitable. Its state is guarded by one process-wide kernel
// lock. A thread that waits is put on the waiter list of each object; whoever makes an object more
// signalled calls Signalled(), which completes the waits that can now finish on the waiters' behalf
// (in the order they began), so wait-all is atomic and PulseEvent releases exactly the threads that
// wait at that moment.
//
// Later areas add wake sources by deriving from Waitable: a message queue that is Ready() while input
// is queued and calls Signalled() when a message arrives gives MsgWaitForMultipleObjects for free
// (pass it as the last object of a WaitFor call).
//
// Internal to the platform; the system's code uses the Win32 functions in sync.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/handles.h"
#include "base/winerror.h"
#include "base/wintypes.h"

namespace qz::kernel {

class ThreadObject;
struct Waiter;

// Guards every Waitable's state, the waiter lists, the thread registry and the manual clock. The
// threads whose waits finish while it is held are woken as it is let go, not inside it, so a woken
// thread does not run into the lock its waker still holds; a short spin before sleeping on it spares a
// thread switch for the lock's brief holds. Its own futex word, so the uncontended lock and unlock are
// one atomic instruction each, inline at every message post and look.
struct WakeCell;
class KernelMutex {
 public:
  void lock() {
    if (!try_lock()) LockSlow();
  }
  bool try_lock() {
    uint32_t free = 0;
    return word_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    if (!toWake_.empty()) return UnlockWaking();
    if (word_.exchange(0, std::memory_order_release) != 1) WakeLockWaiter();
  }
  // Under the lock: `cell` is woken once the lock is let go.
  void WakeOnUnlock(std::shared_ptr<WakeCell> cell) { toWake_.push_back(std::move(cell)); }

 private:
  void LockSlow();
  void UnlockWaking();
  void WakeLockWaiter();

  // 0 free, 1 held, 2 held with a thread asleep on it (or about to be).
  std::atomic<uint32_t> word_{0};
  std::vector<std::shared_ptr<WakeCell>> toWake_;  // under the lock
};
KernelMutex& KernelLock();

class Waitable : public HandleObject {
 public:
  // All of these run under the kernel lock.
  // True when `thread` could take the object now; does not change it.
  virtual bool Ready(ThreadObject& thread) = 0;
  // Takes the object for `thread` when Ready (an auto-reset event resets, a semaphore counts down, a
  // mutex becomes owned); `abandoned` is set when a mutex is taken over from an owner that died.
  virtual bool TryTake(ThreadObject& thread, bool& abandoned) = 0;
  // Gives back a take of a Polled object when the rest of a wait-all failed.
  virtual void Untake(ThreadObject& /*thread*/, bool /*abandoned*/) {}
  // State that other processes change: waiters re-check it every few milliseconds of real time.
  virtual bool Polled() const { return false; }
  // Completion depends on something outside this process's platform threads (another process), so
  // a thread waiting for it does not count as blocked for virtual time.
  virtual bool External() const { return Polled(); }
  // A new handle names this object (CreateX of an existing name, DuplicateHandle).
  virtual void OnHandleOpened() {}

 protected:
  // Call under the kernel lock after the object became more signalled.
  void Signalled() {
    if (!waiters_.empty()) CompleteWaits();
  }

 private:
  friend struct WaitCore;
  void CompleteWaits();
  std::vector<Waiter*> waiters_;
};

// A lock with an owning thread, released as abandoned when that thread ends holding it.
class OwnedLock : public Waitable {
 public:
  // Under the kernel lock, from the owner's exit.
  virtual void AbandonBy(ThreadObject& thread) = 0;
};

// One per thread that used the platform (created by CreateThread, or met first in a platform call),
// and the object a thread handle names. Signalled when the thread has ended.
class ThreadObject : public Waitable {
 public:
  ObjectKind Kind() const override { return ObjectKind::Thread; }
  bool Ready(ThreadObject&) override { return ended; }
  bool TryTake(ThreadObject& t, bool&) override { return Ready(t); }
  bool External() const override { return external; }

  // Marks the thread ended with `code`: abandons the locks it owns, wakes its waiters and leaves the
  // virtual-time count. Under the kernel lock; idempotent.
  void End(DWORD code);

  DWORD tid = 0;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  int priority = 0;
  // Counted among the threads virtual time waits for.
  bool counted = false;
  // The main thread of a child process: waits end when that process ends.
  bool external = false;
  // The locks it owns; they stay alive while owned, even when every handle to them is closed.
  std::vector<std::shared_ptr<OwnedLock>> owned;
};

// The calling thread's object; registers the thread with the platform on first use.
ThreadObject& CurrentThread();
std::shared_ptr<ThreadObject> CurrentThreadShared();

// Waits until one (waitAll: every one) of `objects` can be taken by the calling thread, or until
// `timeoutMs` has passed on the platform clock (INFINITE: no limit; 0: only tests). With no objects
// this is a sleep. Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or WAIT_TIMEOUT. The caller keeps
// the objects alive and rejects duplicates in a wait-all.
DWORD WaitFor(std::span<Waitable* const> objects, bool waitAll, DWORD timeoutMs);
// The same, up to an absolute time on the platform clock (ClockNowNs); kNoDeadline: no limit. A
// thread that waits for a time it computed must use this: with a relative time-out, a clock moved
// between its reading and the wait would push the end out.
inline constexpr int64_t kNoDeadline = INT64_MAX;
DWORD WaitUntil(std::span<Waitable* const> objects, bool waitAll, int64_t deadlineNs);

// The object a handle names, for waits: the pseudo handles of the current thread and process too.
// Null for a handle that names nothing waitable.
std::shared_ptr<Waitable> ResolveWaitable(HANDLE handle);
// The calling process as an object (never signalled), for GetCurrentProcess().
std::shared_ptr<Waitable> SelfProcessObject();
bool IsSelfProcess(HANDLE handle);

// Runs on a thread of CreateThread (and in ExitThread) just before its object is signalled, so an
// area with per-thread state (message queues and windows) ends it before a waiter sees the thread end.
using ThreadEndHook = void (*)();
void SetThreadEndHook(ThreadEndHook hook);

// How many threads are inside WaitFor now; tests use it to know that a thread has begun to wait.
size_t WaitsInProgress();

// Registers a thread that is about to start running (so virtual time waits for it from the start)
// and unregisters one that ends. Under the kernel lock.
void CountThreadLocked(ThreadObject& thread);
void UncountThreadLocked(ThreadObject& thread);

// The clock as the wait primitive reads it (kernel/clock.cpp): monotonic ns of the current mode.
int64_t ClockNowNs();
// The real monotonic clock (CLOCK_MONOTONIC) whatever the mode: what a sleep's limit is set in.
int64_t ClockRealNs();
bool ClockIsReal();
bool ClockIsVirtual();
// Under the kernel lock: virtual time's jump forward to a deadline.
void ClockJumpToLocked(int64_t ns);

// Clock hooks, under the kernel lock: times out the waits whose deadline has come and lets the
// virtual clock jump when every counted thread waits.
void ClockMovedLocked();
void ClockModeChangedLocked();

}  // namespace qz::kernel
