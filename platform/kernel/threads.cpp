/*
 * Runs threads on detached std::threads, each represented by a ThreadObject that handles lead to.
 * CreateThread puts the object in the handle table, starts RunThread and waits on a handshake
 * until the new thread has stored and listed its id. RunThread then passes the suspend gate, calls
 * the routine, runs the end hook, removes the listing and ends the object. KernelLock guards
 * suspend counts, the running flag, priorities and exit state, while RunningMutex guards the map
 * from id to thread; the two are taken one after the other here, not nested.
 */
#include "kernel/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "kernel/thread_registry.h"
#include "kernel/waitable.h"

namespace qz::kernel {

void AdoptCurrentThread(std::shared_ptr<ThreadObject> self);

namespace {

class CreatedThread;

// Open while the thread's suspend count is 0.
class SuspendGate : public Waitable {
 public:
  explicit SuspendGate(CreatedThread& thread) : thread_(thread) {}
  ObjectKind Kind() const override { return ObjectKind::Other; }
  bool Ready(ThreadObject&) override;
  // Taking the gate uses nothing up: it stays open for later waits as long as the count is 0.
  bool TryTake(ThreadObject& t, bool&) override { return Ready(t); }
  // Does not touch the count itself. ResumeThread calls it with KernelLock held, just after
  // bringing the count to 0.
  void Open() { Signalled(); }

 private:
  CreatedThread& thread_;
};

// The dynamic type tells threads of CreateThread from other threads: ResumeThread, SuspendThread
// and ExitThread cast to it and act differently when the cast fails. The gate keeps a reference to
// its owner, so the object must stay where it was built.
class CreatedThread : public ThreadObject {
 public:
  CreatedThread() : gate(*this) {}
  DWORD suspendCount = 0;
  bool running = false;  // past the start gate, in its routine
  SuspendGate gate;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
};

bool SuspendGate::Ready(ThreadObject&) { return thread_.suspendCount == 0; }

// Carries the exit code from ExitThread up to RunThread. It has no base class, so a handler for
// std::exception in the routine lets it pass.
struct ThreadExitUnwind {
  DWORD code;
};

// Lives on the creator's stack in CreateThread, so the new thread must not touch it after
// releasing the mutex.
struct Handshake {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
};

std::atomic<ThreadEndHook> g_threadEndHook{nullptr};

// The running threads of CreateThread by identifier, for the priority a process snapshot reports.
std::mutex& RunningMutex() {
  // Allocated and never freed, like the map below, so a detached thread still running during
  // process exit does not meet a destroyed object.
  static std::mutex* m = new std::mutex;
  return *m;
}
// The weak pointers keep no thread object alive, so a lookup has to lock one and allow for null.
std::map<DWORD, std::weak_ptr<ThreadObject>>& Running() {
  static auto* running = new std::map<DWORD, std::weak_ptr<ThreadObject>>;
  return *running;
}

void RunThreadEndHook() {
  // The hook is loaded once into a local, so a concurrent SetThreadEndHook cannot change it
  // between the test and the call.
  if (ThreadEndHook hook = g_threadEndHook.load()) hook();
}

void RunThread(std::shared_ptr<CreatedThread> self, Handshake* handshake) {
  AdoptCurrentThread(self);
  {
    std::lock_guard<std::mutex> lock(handshake->m);
    self->tid = static_cast<DWORD>(syscall(SYS_gettid));
    // Listed before the creator learns the id, so whatever it records against the thread (its
    // priority) is found by anything that looks the thread up by that id.
    {
      std::lock_guard running(RunningMutex());
      Running()[self->tid] = self;
    }
    handshake->ready = true;
    handshake->cv.notify_one();  // the creator frees the handshake once it sees `ready`
  }
  Waitable* gate = &self->gate;
  // Passes at once when the count is 0; a thread created suspended stays here until ResumeThread
  // brings the count down.
  WaitFor(std::span<Waitable* const>(&gate, 1), false, INFINITE);
  {
    std::lock_guard lock(KernelLock());
    // From now on SuspendThread refuses this thread unless the thread calls it on itself.
    self->running = true;
  }
  DWORD code = 0;
  try {
    code = self->start(self->parameter);
  } catch (const ThreadExitUnwind& exit) {
    code = exit.code;
  }
  // Runs on the ending thread and before End, so whoever waits for the thread to end finds the
  // hook's work done.
  RunThreadEndHook();
  {
    // Erased while the thread still exists, so the system cannot have given its id to a newer
    // thread whose entry would be lost.
    std::lock_guard lock(RunningMutex());
    Running().erase(self->tid);
  }
  std::lock_guard lock(KernelLock());
  self->End(code);
}

// The pseudo handle -2 is no table entry and is resolved first. On failure the last error is
// already set, so callers only return their own failure value.
std::shared_ptr<ThreadObject> ThreadOf(HANDLE handle) {
  if (reinterpret_cast<intptr_t>(handle) == -2) return CurrentThreadShared();
  auto thread = HandleTable::Instance().LookupAs<ThreadObject>(TokenOf(handle), ObjectKind::Thread);
  if (!thread) SetLastError(ERROR_INVALID_HANDLE);
  return thread;
}

// The valid values are a set, not a range: as in Win32, 3 is refused although it lies between
// HIGHEST (2) and TIME_CRITICAL (15).
bool ValidPriority(int p) {
  switch (p) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

}  // namespace

void SetThreadEndHook(ThreadEndHook hook) { g_threadEndHook.store(hook); }

int RecordedThreadPriority(DWORD tid) {
  // The caller may be a thread that CreateThread did not start, which the map does not list, so it
  // is answered through its own handle.
  if (tid == GetCurrentThreadId()) return GetThreadPriority(GetCurrentThread());
  std::shared_ptr<ThreadObject> thread;
  {
    std::lock_guard lock(RunningMutex());
    auto it = Running().find(tid);
    if (it != Running().end()) thread = it->second.lock();
  }
  if (!thread) return THREAD_PRIORITY_NORMAL;
  std::lock_guard lock(KernelLock());
  return thread->priority;
}
}  // namespace qz::kernel

using namespace qz::kernel;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CurrentThread();  // the creator counts for virtual time from now on, too
  auto thread = std::make_shared<CreatedThread>();
  thread->start = start;
  thread->parameter = parameter;
  thread->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
  const uint32_t token = qz::HandleTable::Instance().Insert(thread);
  if (token == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    // Counted before the thread starts, so it cannot run uncounted.
    std::lock_guard lock(KernelLock());
    CountThreadLocked(*thread);
  }
  Handshake handshake;
  try {
    // The thread gets its own shared pointer to the object, so closing the handle neither ends the
    // thread nor frees what it uses.
    std::thread(RunThread, thread, &handshake).detach();
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(KernelLock());
      // The object was already counted, so a failed start ends it like a finished thread before
      // its handle is removed.
      thread->End(0);
    }
    qz::HandleTable::Instance().Remove(token);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::unique_lock<std::mutex> lock(handshake.m);
    // The handshake comes before the suspend gate, so this wait also returns for a thread created
    // suspended. The predicate covers a thread that was ready before the wait began.
    handshake.cv.wait(lock, [&] { return handshake.ready; });
  }
  if (threadId) *threadId = thread->tid;
  return qz::HandleOf(token);
}

// Returns the count from before the call: at 2 it returns 2 and the gate stays shut, at 1 it
// returns 1 and opens the gate, at 0 it changes nothing. Threads not made by CreateThread have no
// count and give 0.
DWORD ResumeThread(HANDLE handle) {
  auto thread = ThreadOf(handle);
  if (!thread) return static_cast<DWORD>(-1);
  auto created = std::dynamic_pointer_cast<CreatedThread>(thread);
  if (!created) return 0;
  std::lock_guard lock(KernelLock());
  const DWORD previous = created->suspendCount;
  if (previous > 0 && --created->suspendCount == 0) created->gate.Open();
  return previous;
}

DWORD SuspendThread(HANDLE handle) {
  auto thread = ThreadOf(handle);
  if (!thread) return static_cast<DWORD>(-1);
  auto created = std::dynamic_pointer_cast<CreatedThread>(thread);
  const bool self = thread.get() == &CurrentThread();
  std::unique_lock lock(KernelLock());
  if (!created || thread->ended || (created->running && !self)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
  }
  const DWORD previous = created->suspendCount++;
  if (self) {
    // The lock must go before the wait, since ResumeThread needs it to lower the count. The call
    // returns only after that has happened.
    lock.unlock();
    Waitable* gate = &created->gate;
    WaitFor(std::span<Waitable* const>(&gate, 1), false, INFINITE);
  }
  return previous;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  auto thread = ThreadOf(handle);
  if (!thread) return FALSE;
  if (!ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(KernelLock());
  thread->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  auto thread = ThreadOf(handle);
  if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard lock(KernelLock());
  return thread->priority;
}

// A thread that ended with the value STILL_ACTIVE looks the same as a running one; waiting on the
// handle tells them apart.
BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  auto thread = ThreadOf(handle);
  if (!thread) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  std::lock_guard lock(KernelLock());
  *exitCode = thread->ended ? thread->exitCode : STILL_ACTIVE;
  return TRUE;
}

void ExitThread(DWORD exitCode) {
  auto self = CurrentThreadShared();
  // Here the throw only starts the exit: RunThread catches it and does the hook, the unlisting and
  // End. Other threads have no such frame below them, so the lines after this do the hook and End
  // directly.
  if (std::dynamic_pointer_cast<CreatedThread>(self)) throw ThreadExitUnwind{exitCode};
  RunThreadEndHook();
  {
    std::lock_guard lock(KernelLock());
    self->End(exitCode);
  }
  // Released by hand, so that giving up the reference does not depend on pthread_exit unwinding
  // this frame.
  self.reset();
  pthread_exit(nullptr);
}

DWORD GetCurrentThreadId() {
  // Asked from the system once per thread. It is the same number that RunThread lists and that
  // /proc/self/task shows.
  thread_local const DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
  return tid;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
