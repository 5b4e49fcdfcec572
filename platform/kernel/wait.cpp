#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "kernel/waitable.h"

namespace qz::kernel {

// What a waiting thread sleeps on, one per thread. A woken waiter returns without taking the kernel
// lock again, so the thread that woke it (still holding the lock) is not in its way; the cell is
// shared so that the waker can still touch it after the waiter has gone.
struct WakeCell {
  std::atomic<uint32_t> word{0};   // the futex: changes on every wake
  std::atomic<uint64_t> fired{0};  // the ticket of the owner's last finished wait
  uint64_t tickets = 0;            // the owner's, under the kernel lock
};

namespace {

// Ends the thread's object when a thread that met the platform on its own ends.
struct ThreadHolder {
  std::shared_ptr<ThreadObject> self;
  ~ThreadHolder();
};

// What the kernel keeps for each thread.
struct ThreadState {
  std::shared_ptr<WakeCell> cell;
  // Storage for the cells a release of the kernel lock by this thread wakes, kept for its next wakes so
  // waking allocates nothing once it has run.
  std::vector<std::shared_ptr<WakeCell>> toWake;
  ThreadHolder holder;
};
thread_local ThreadState* t_state = nullptr;
thread_local ThreadState t_ownState;

// The main thread's state is never destroyed: exit destroys the main thread's thread-locals before it
// runs the exit handlers and the static destructors, and those may still wait, signal and close.
ThreadState& State() {
  if (t_state == nullptr) {
    t_state = syscall(SYS_gettid) == getpid() ? new ThreadState : &t_ownState;
  }
  return *t_state;
}

WakeCell& OwnCell() {
  ThreadState& s = State();
  if (!s.cell) s.cell = std::make_shared<WakeCell>();
  return *s.cell;
}

void Wake(WakeCell& cell) {
  cell.word.fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, &cell.word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps while the word is `seen`, at most until `untilNs` on CLOCK_MONOTONIC (kNoDeadline: no limit).
void FutexSleep(WakeCell& cell, uint32_t seen, int64_t untilNs) {
  timespec at{};
  timespec* limit = nullptr;
  if (untilNs != kNoDeadline) {
    at.tv_sec = static_cast<time_t>(untilNs / 1000000000);
    at.tv_nsec = static_cast<long>(untilNs % 1000000000);
    limit = &at;
  }
  syscall(SYS_futex, &cell.word, FUTEX_WAIT_BITSET_PRIVATE, seen, limit, nullptr, FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

struct Waiter {
  ThreadObject* thread = nullptr;
  std::span<Waitable* const> objects;
  bool all = false;
  bool done = false;
  DWORD result = WAIT_TIMEOUT;
  bool timed = false;
  int64_t deadline = 0;
  bool polled = false;
  bool external = false;
  bool counted = false;
  bool queued = false;
  // The waiting thread's cell and this wait's ticket; `sleeping` while it may be in the futex.
  std::shared_ptr<WakeCell>* cell = nullptr;
  uint64_t ticket = 0;
  bool sleeping = false;
};

struct WaitCore {
  KernelMutex lock;
  int counted = 0;  // threads virtual time waits for
  int blocked = 0;  // of those, the ones in a wait that only this process can end
  std::vector<Waiter*> waits;

  static WaitCore& Get() {
    static WaitCore* core = new WaitCore;  // never destroyed: threads may end during exit
    return *core;
  }

  void Finish(Waiter& w, DWORD result) {
    w.done = true;
    w.result = result;
    if (w.queued) {
      for (Waitable* o : w.objects) {
        auto& list = o->waiters_;
        list.erase(std::remove(list.begin(), list.end(), &w), list.end());
      }
      waits.erase(std::remove(waits.begin(), waits.end(), &w), waits.end());
      w.queued = false;
    }
    if (w.counted) {
      w.counted = false;
      --blocked;
    }
    if (w.cell == nullptr) return;  // finished before it slept
    // The waiter may leave as soon as `fired` says so: nothing of `w` is touched after it.
    if (w.sleeping) lock.WakeOnUnlock(*w.cell);
    (*w.cell)->fired.store(w.ticket, std::memory_order_release);
  }

  void Enqueue(Waiter& w) {
    for (Waitable* o : w.objects) {
      auto& list = o->waiters_;
      if (std::find(list.begin(), list.end(), &w) == list.end()) list.push_back(&w);
    }
    waits.push_back(&w);
    w.queued = true;
  }

  bool TryComplete(Waiter& w) {
    ThreadObject& t = *w.thread;
    if (!w.all) {
      for (size_t i = 0; i < w.objects.size(); ++i) {
        bool abandoned = false;
        if (w.objects[i]->TryTake(t, abandoned)) {
          Finish(w, static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i));
          return true;
        }
      }
      return false;
    }
    for (Waitable* o : w.objects) {
      if (!o->Polled() && !o->Ready(t)) return false;
    }
    // Objects other processes change can only be taken, not tested; give them back on failure.
    std::vector<std::pair<Waitable*, bool>> taken;
    for (Waitable* o : w.objects) {
      if (!o->Polled()) continue;
      bool abandoned = false;
      if (!o->TryTake(t, abandoned)) {
        for (auto& [p, a] : taken) p->Untake(t, a);
        return false;
      }
      taken.emplace_back(o, abandoned);
    }
    long firstAbandoned = -1;
    for (size_t i = 0; i < w.objects.size(); ++i) {
      Waitable* o = w.objects[i];
      bool abandoned = false;
      if (o->Polled()) {
        for (auto& [p, a] : taken) {
          if (p == o) abandoned = a;
        }
      } else {
        o->TryTake(t, abandoned);
      }
      if (abandoned && firstAbandoned < 0) firstAbandoned = static_cast<long>(i);
    }
    Finish(w, firstAbandoned < 0 ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + static_cast<DWORD>(firstAbandoned));
    return true;
  }

  void ExpireDue() {
    const int64_t now = ClockNowNs();
    // Over the live list: a finished waiter leaves it and may be gone at once.
    for (size_t i = 0; i < waits.size();) {
      Waiter* w = waits[i];
      if (w->timed && w->deadline <= now) {
        Finish(*w, WAIT_TIMEOUT);
      } else {
        ++i;
      }
    }
  }

  // Virtual time: when every counted thread is blocked, time jumps to the earliest deadline.
  void MaybeJump() {
    if (!ClockIsVirtual()) return;
    while (counted > 0 && blocked >= counted) {
      bool found = false;
      int64_t earliest = 0;
      for (Waiter* w : waits) {
        if (!w->done && w->timed && (!found || w->deadline < earliest)) {
          earliest = w->deadline;
          found = true;
        }
      }
      if (!found) return;  // a deadlock; the test's time-out reports it
      ClockJumpToLocked(earliest);
      ExpireDue();
    }
  }
};

void Waitable::CompleteWaits() {
  auto& core = WaitCore::Get();
  // Over the live list, never a copy: a finished waiter leaves it, and its thread may return
  // without the lock, so a pointer kept past its finish could dangle.
  for (size_t i = 0; i < waiters_.size();) {
    if (!core.TryComplete(*waiters_[i])) ++i;
  }
}

void KernelMutex::LockSlow() {
  for (int spin = 0; spin < 64; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (word_.load(std::memory_order_relaxed) == 0 && try_lock()) return;
  }
  while (word_.exchange(2, std::memory_order_acquire) != 0)
    syscall(SYS_futex, &word_, FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void KernelMutex::WakeLockWaiter() { syscall(SYS_futex, &word_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

void KernelMutex::UnlockWaking() {
  // The lock takes this thread's spare storage, empty, in exchange.
  auto& cells = State().toWake;
  cells.swap(toWake_);
  if (word_.exchange(0, std::memory_order_release) != 1) WakeLockWaiter();
  for (auto& cell : cells) Wake(*cell);
  cells.clear();
}

KernelMutex& KernelLock() { return WaitCore::Get().lock; }

size_t WaitsInProgress() {
  auto& core = WaitCore::Get();
  std::lock_guard lock(core.lock);
  return core.waits.size();
}

void CountThreadLocked(ThreadObject& thread) {
  if (thread.counted || thread.external) return;
  thread.counted = true;
  ++WaitCore::Get().counted;
}

void UncountThreadLocked(ThreadObject& thread) {
  if (!thread.counted) return;
  thread.counted = false;
  auto& core = WaitCore::Get();
  --core.counted;
  core.MaybeJump();
}

void ClockMovedLocked() {
  auto& core = WaitCore::Get();
  core.ExpireDue();
  core.MaybeJump();
}

void ClockModeChangedLocked() {
  auto& core = WaitCore::Get();
  for (Waiter* w : core.waits) {
    if (w->sleeping) core.lock.WakeOnUnlock(*w->cell);
  }
  if (!ClockIsReal()) {
    core.ExpireDue();
    core.MaybeJump();
  }
}

void ThreadObject::End(DWORD code) {
  if (ended) return;
  exitCode = code;
  ended = true;
  auto locks = std::move(owned);
  owned.clear();
  for (auto& l : locks) l->AbandonBy(*this);
  UncountThreadLocked(*this);
  Signalled();
}

namespace {

ThreadHolder::~ThreadHolder() {
  if (!self) return;
  std::lock_guard lock(KernelLock());
  self->End(0);
}

}  // namespace

std::shared_ptr<ThreadObject> CurrentThreadShared() {
  ThreadHolder& holder = State().holder;
  if (!holder.self) {
    auto self = std::make_shared<ThreadObject>();
    self->tid = static_cast<DWORD>(syscall(SYS_gettid));
    {
      std::lock_guard lock(KernelLock());
      CountThreadLocked(*self);
    }
    holder.self = std::move(self);
  }
  return holder.self;
}

ThreadObject& CurrentThread() { return *CurrentThreadShared(); }

// For the thread start of CreateThread: the object made by the creator becomes this thread's.
void AdoptCurrentThread(std::shared_ptr<ThreadObject> self) { State().holder.self = std::move(self); }

namespace {

// One of `timeoutMs` (relative to the clock read under the lock) or `deadlineNs` (absolute) applies:
// a finite timeoutMs wins; otherwise kNoDeadline means no limit.
DWORD WaitUntilImpl(std::span<Waitable* const> objects, bool waitAll, DWORD timeoutMs, int64_t deadlineNs) {
  ThreadObject& self = CurrentThread();
  auto& core = WaitCore::Get();
  std::unique_lock lock(core.lock);
  Waiter w;
  w.thread = &self;
  w.objects = objects;
  w.all = waitAll;
  for (Waitable* o : objects) {
    w.polled = w.polled || o->Polled();
    w.external = w.external || o->External();
  }
  if (!objects.empty() && core.TryComplete(w)) return w.result;
  if (timeoutMs != INFINITE) {
    if (timeoutMs == 0) return WAIT_TIMEOUT;
    w.timed = true;
    w.deadline = ClockNowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
  } else if (deadlineNs != kNoDeadline) {
    if (ClockNowNs() >= deadlineNs) return WAIT_TIMEOUT;
    w.timed = true;
    w.deadline = deadlineNs;
  }
  core.Enqueue(w);
  if (!w.external && self.counted) {
    w.counted = true;
    ++core.blocked;
    core.MaybeJump();
  }
  WakeCell& cell = OwnCell();
  w.cell = &State().cell;
  w.ticket = ++cell.tickets;
  int pollMs = 1;
  while (!w.done) {
    const int64_t now = ClockNowNs();
    if (w.timed && now >= w.deadline) {
      core.Finish(w, WAIT_TIMEOUT);
      break;
    }
    // Only the real clock is a sleep's limit; manual and virtual time end waits through Finish.
    int64_t until = w.timed && ClockIsReal() ? w.deadline : kNoDeadline;
    if (w.polled) until = std::min(until, ClockRealNs() + static_cast<int64_t>(pollMs) * 1000000);
    const uint32_t seen = cell.word.load(std::memory_order_relaxed);
    w.sleeping = true;
    lock.unlock();
    FutexSleep(cell, seen, until);
    if (cell.fired.load(std::memory_order_acquire) == w.ticket) return w.result;
    lock.lock();
    w.sleeping = false;
    if (w.polled && !w.done) {
      pollMs = std::min(pollMs * 2, 10);
      core.TryComplete(w);
    }
  }
  return w.result;
}

}  // namespace

DWORD WaitFor(std::span<Waitable* const> objects, bool waitAll, DWORD timeoutMs) {
  // The deadline is taken under the kernel lock, so the clock cannot move between reading it and
  // queueing the wait.
  return WaitUntilImpl(objects, waitAll, timeoutMs, kNoDeadline);
}

DWORD WaitUntil(std::span<Waitable* const> objects, bool waitAll, int64_t deadlineNs) {
  return WaitUntilImpl(objects, waitAll, INFINITE, deadlineNs);
}

}  // namespace qz::kernel
