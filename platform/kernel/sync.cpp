/*
 * Implements the Win32 events, mutexes, semaphores, critical sections and wait calls on top of the
 * handle table and the Waitable objects. A create or open call checks the name, finds or builds
 * the object with FindOrAttach, and turns it into a handle with Publish; the other calls look the
 * handle up and work on the object. State changes are made under KernelLock. A named object keeps
 * its state in a NamedObjectFile shared by the session, and SharedLock is taken inside KernelLock
 * to reach it. Waits resolve their handles to Waitable pointers and pass them to WaitFor, while a
 * critical section owns a CriticalLock directly and has no handle.
 */
#include "kernel/sync.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/handles.h"
#include "kernel/failevents.h"
#include "kernel/waitable.h"
#include "session/named_objects.h"

namespace qz::kernel {
namespace {

using session::NamedObjectFile;
using session::NamedType;
using session::SharedLock;
using session::SharedState;

// An event, mutex or semaphore. A named one keeps its state in the session's shared file; the
// process's handles to one name all share this one object.
class KernelObject : public OwnedLock {
 public:
  void AbandonBy(ThreadObject&) override {}
  // Another process can change a named object's state through the shared file without going
  // through this process's Signalled, so such an object reports that it has to be polled.
  bool Polled() const override { return file != nullptr; }
  void OnHandleOpened() override {
    std::lock_guard lock(KernelLock());
    ++handles;
  }
  void OnHandleClosed() override {
    std::lock_guard lock(KernelLock());
    --handles;
    MaybeDetach();
  }
  // Under the kernel lock: once no handle and no owner is left, the name is given up.
  void MaybeDetach();
  // MutexObject overrides this, so a mutex that a thread still owns keeps its name and shared
  // state after its last handle is closed; Release or AbandonBy then does the detaching.
  virtual bool Held() const { return false; }

  std::string name;
  // Null for an unnamed object, and again once MaybeDetach has given the name up. The methods
  // below choose between the local fields and the shared state by this pointer.
  std::unique_ptr<NamedObjectFile> file;
  // Open handles of this process, changed under the kernel lock. References held by a wait or by
  // an owner's list are not counted.
  int handles = 0;
};

// Weak pointers let an object die while its name is still listed, so a lookup must lock the entry
// and be ready for null. The map is allocated once and never freed, so it stays usable while
// static objects are destroyed at exit.
std::map<std::string, std::weak_ptr<KernelObject>>& Names() {
  static auto* names = new std::map<std::string, std::weak_ptr<KernelObject>>;
  return *names;
}

void KernelObject::MaybeDetach() {
  if (handles > 0 || Held() || !file) return;
  auto it = Names().find(name);
  if (it != Names().end()) {
    auto live = it->second.lock();
    // The entry is removed when it is dead or names this object. An entry that has since passed to
    // another live object of the same name stays.
    if (!live || live.get() == this) Names().erase(it);
  }
  file.reset();
}

class EventObject : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::Event;
  ObjectKind Kind() const override { return kKind; }
  bool Ready(ThreadObject&) override {
    if (!file) return signaled;
    SharedLock l(*file);
    return file->State().signaled != 0;
  }
  // Taking an auto-reset event clears the signal, so one Set lets one taker through; a
  // manual-reset event stays signalled for the next one.
  bool TryTake(ThreadObject&, bool&) override {
    if (!file) {
      if (!signaled) return false;
      if (!manual) signaled = false;
      return true;
    }
    SharedLock l(*file);
    SharedState& s = file->State();
    if (!s.signaled) return false;
    if (!s.manualReset) s.signaled = 0;
    return true;
  }
  void Untake(ThreadObject&, bool) override {
    if (!file) return;
    SharedLock l(*file);
    file->State().signaled = 1;
  }
  void Set(bool on) {
    if (!file) {
      signaled = on;
    } else {
      // This lock ends with the block, so the shared state is already unlocked when Signalled runs
      // below.
      SharedLock l(*file);
      file->State().signaled = on ? 1 : 0;
    }
    if (on) Signalled();
  }
  // `manual` and `signaled` serve an unnamed event; a named one uses manualReset and signaled in
  // the shared state, and these two keep their defaults.
  bool manual = false;
  bool signaled = false;
};

class SemaphoreObject : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::Semaphore;
  ObjectKind Kind() const override { return kKind; }
  bool Ready(ThreadObject&) override {
    if (!file) return count > 0;
    SharedLock l(*file);
    return file->State().count > 0;
  }
  bool TryTake(ThreadObject&, bool&) override {
    if (!file) {
      if (count <= 0) return false;
      --count;
      return true;
    }
    SharedLock l(*file);
    SharedState& s = file->State();
    if (s.count <= 0) return false;
    --s.count;
    return true;
  }
  void Untake(ThreadObject&, bool) override {
    if (!file) return;
    SharedLock l(*file);
    ++file->State().count;
  }
  // False (count unchanged) when the release would pass the maximum.
  bool Release(LONG n, LONG& previous) {
    {
      // Points at the local count, or at the shared one when there is a file. The shared pointer
      // may be used only while `l` holds the lock, which is why the change sits in its own block
      // and Signalled comes after it.
      LONG* c = &count;
      LONG max = maxCount;
      std::unique_ptr<SharedLock> l;
      if (file) {
        l = std::make_unique<SharedLock>(*file);
        c = &file->State().count;
        max = file->State().maxCount;
      }
      // Stored before the check, so it is filled in on failure too. With a maximum of 5 and a
      // count of 4, releasing 2 fails because 2 > 1, and the count stays 4.
      previous = *c;
      if (*c < 0 || n > max - *c) return false;  // max - *c cannot overflow: 0 <= *c <= max
      *c += n;
    }
    Signalled();
    return true;
  }
  // Both fields serve an unnamed semaphore; a named one counts in the shared state.
  LONG count = 0;
  LONG maxCount = 1;
};

class MutexObject : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::Mutex;
  ObjectKind Kind() const override { return kKind; }
  bool Held() const override { return owner != nullptr; }

  bool Ready(ThreadObject& t) override {
    if (!file) return !owner || owner == &t;
    SharedLock l(*file);
    const SharedState& s = file->State();
    // A named mutex can be taken when it is free, when this thread already owns it, or when its
    // owner's process is gone. The start time is compared along with the pid, since the system can
    // give a dead process's pid to a new one.
    return s.ownerPid == 0 || Mine(s, t) || !session::ProcessAlive(s.ownerPid, s.ownerStart);
  }

  bool TryTake(ThreadObject& t, bool& abandonedOut) override {
    if (!file) {
      // The owner may take the mutex again without waiting; each extra take needs its own Release.
      if (owner == &t) return ++recursion, true;
      if (owner) return false;
      // The abandoned mark is handed to the first new owner and cleared, so later takers see a
      // normal mutex.
      abandonedOut = abandoned;
      abandoned = false;
      recursion = 1;
      Own(t);
      return true;
    }
    // Ownership is recorded twice for a named mutex: in the shared state for other processes, and
    // through Own for this one, so that the thread's end can find it.
    SharedLock l(*file);
    SharedState& s = file->State();
    if (s.ownerPid != 0 && Mine(s, t)) return ++s.recursion, true;
    if (s.ownerPid != 0 && session::ProcessAlive(s.ownerPid, s.ownerStart)) return false;
    // Free, or its owner's process died holding it: that counts as abandoned.
    abandonedOut = s.abandoned != 0 || s.ownerPid != 0;
    s.abandoned = 0;
    TakeShared(s, t.tid);
    Own(t);
    return true;
  }

  void Untake(ThreadObject& t, bool wasAbandoned) override {
    if (!file) return;
    {
      SharedLock l(*file);
      SharedState& s = file->State();
      // The take being undone was a repeated one: one level is dropped and the thread stays the
      // owner.
      if (s.recursion > 1) {
        --s.recursion;
        return;
      }
      s.ownerPid = 0;
      s.recursion = 0;
      // Puts back the mark that TryTake cleared, so the next taker still learns that the mutex was
      // abandoned.
      s.abandoned = wasAbandoned ? 1 : 0;
    }
    // Called after the shared lock's block has ended, because dropping the list's reference may
    // destroy this object and its file with it.
    Disown(t);
  }

  // False when `t` does not own the mutex.
  bool Release(ThreadObject& t) {
    if (!file) {
      if (owner != &t) return false;
      // Inner releases only count down: after two takes, the first Release leaves 1 and wakes no
      // one, and the second reaches 0 and frees the mutex.
      if (--recursion > 0) return true;
    } else {
      SharedLock l(*file);
      SharedState& s = file->State();
      if (s.ownerPid == 0 || !Mine(s, t)) return false;
      if (--s.recursion > 0) return true;
      s.ownerPid = 0;
    }
    // Disown drops the thread list's reference, yet two more calls on this object follow, so the
    // caller must hold a reference of its own. ReleaseMutex does so with its `mutex` pointer.
    Disown(t);
    Signalled();
    MaybeDetach();
    return true;
  }

  // Called for a thread that ends while it owns the mutex. The mutex becomes free but marked, and
  // the next TryTake passes the mark on to its caller.
  void AbandonBy(ThreadObject& t) override {
    if (owner != &t) return;
    if (file) {
      SharedLock l(*file);
      SharedState& s = file->State();
      if (Mine(s, t)) {
        s.ownerPid = 0;
        s.recursion = 0;
        s.abandoned = 1;
      }
    } else {
      abandoned = true;
      recursion = 0;
    }
    owner = nullptr;  // the thread's list is being emptied by its end
    Signalled();
    MaybeDetach();
  }

  // Static because CreateMutexA also uses it from its init function, where the shared state is
  // being filled and no MutexObject exists yet.
  static void TakeShared(SharedState& s, DWORD tid) {
    s.ownerPid = static_cast<int32_t>(getpid());
    s.ownerTid = tid;
    s.ownerStart = session::SelfStartTime();
    s.recursion = 1;
  }

  // Records `t` as the owner in this process; the thread's list keeps the mutex alive meanwhile.
  void Own(ThreadObject& t) {
    owner = &t;
    // The shared pointer in the list keeps an owned mutex alive even when every handle to it is
    // closed. Disown must remove it again, or the object would live on.
    t.owned.push_back(std::static_pointer_cast<OwnedLock>(shared_from_this()));
  }

  ThreadObject* owner = nullptr;  // the owning thread, when it is one of this process
  uint32_t recursion = 0;         // unnamed mutex only; a named one counts in the file
  bool abandoned = false;

 private:
  // Thread ids mean something only within their process, so pid, process start time and thread id
  // must all match.
  static bool Mine(const SharedState& s, const ThreadObject& t) {
    return s.ownerPid == static_cast<int32_t>(getpid()) && s.ownerTid == t.tid &&
           s.ownerStart == session::SelfStartTime();
  }
  void Disown(ThreadObject& t) {
    owner = nullptr;
    recursion = 0;
    auto& list = t.owned;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->get() == this) {
        list.erase(it);  // may drop the last reference: touch nothing of this after the caller returns
        break;
      }
    }
  }
};

}  // namespace
}  // namespace qz::kernel

namespace qz::kernel {
namespace {

// A null `object` means failure, with the reason in `error`. `existed` tells a create whether it
// found an object, and so whether its initial state was ignored.
struct Found {
  std::shared_ptr<KernelObject> object;
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
};

// Under the kernel lock: the process's object of that name, else the session's (attached here),
// else (when `create`) a fresh one that `init` fills.
template <class T>
Found FindOrAttach(const std::string& name, NamedType type, bool create, void (*init)(SharedState&, const void*),
                   const void* arg) {
  auto it = Names().find(name);
  if (it != Names().end()) {
    if (auto live = it->second.lock()) {
      // One name stands for one kind of object: creating a mutex under the name of a live event
      // fails with ERROR_INVALID_HANDLE.
      if (live->Kind() != T::kKind) return {nullptr, false, ERROR_INVALID_HANDLE};
      return {live, true, ERROR_SUCCESS};
    }
  }
  Found found;
  // The file decides between attaching to the session's object and creating it, and fills in
  // `existed` and `error`. `init` may be null when `create` is false, as OpenNamed passes it.
  auto file = NamedObjectFile::Attach(name, type, create, init, arg, found.existed, found.error);
  if (!file) return found;
  auto object = std::make_shared<T>();
  object->name = name;
  object->file = std::move(file);
  // Replaces a dead entry left under this name. From here on, later creates and opens in this
  // process share this object until it is detached.
  Names()[name] = object;
  found.object = object;
  return found;
}

// Under the kernel lock: a new handle to the object.
HANDLE Publish(const std::shared_ptr<KernelObject>& object) {
  uint32_t token = HandleTable::Instance().Insert(object);
  if (token == 0) {
    // The object may have just been attached with no handle to it. Detaching gives its name and
    // file up again instead of leaving them held.
    object->MaybeDetach();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Raised directly instead of through OnHandleOpened, which takes the kernel lock that the caller
  // already holds.
  ++object->handles;
  return HandleOf(token);
}

// Under the kernel lock: a handle to what a create found or made, with the last error telling
// the caller whether the name already stood for an object.
HANDLE PublishFound(const Found& f) {
  if (!f.object) {
    SetLastError(f.error);
    return nullptr;
  }
  HANDLE h = Publish(f.object);
  // The last error is set on success too, because a caller tells a new object from an existing one
  // by ERROR_ALREADY_EXISTS.
  if (h) SetLastError(f.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// A name argument: null or empty means unnamed; false (with the last error set) when unusable.
bool NameOf(LPCSTR name, std::string& out) {
  out.clear();
  if (!name || !*name) return true;
  // Looks at no more than one character past the limit, which is enough to tell a name that is too
  // long. A name of exactly kMaxObjectName characters is accepted.
  size_t n = strnlen(name, session::kMaxObjectName + 1);
  if (n > session::kMaxObjectName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  out.assign(name, n);
  return true;
}

// An open by name: a name is required, and only an object of the same type answers to it.
template <class T>
HANDLE OpenNamed(LPCSTR name, NamedType type) {
  std::string n;
  if (!NameOf(name, n)) return nullptr;
  if (n.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(KernelLock());
  Found f = FindOrAttach<T>(n, type, false, nullptr, nullptr);
  if (!f.object) {
    SetLastError(f.error);
    return nullptr;
  }
  return Publish(f.object);
}

// Sets ERROR_INVALID_HANDLE itself, so callers just return FALSE on null. The shared pointer it
// returns keeps the object alive during the call even if another thread closes the handle.
template <class T>
std::shared_ptr<T> Lookup(HANDLE h, ObjectKind kind) {
  auto object = HandleTable::Instance().LookupAs<T>(TokenOf(h), kind);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// The init functions are plain function pointers and cannot capture, so the caller's arguments
// travel through the untyped pointer in small structs like this one.
struct MutexInit {
  bool own;
  DWORD tid;
};
struct EventInit {
  bool manual, signaled;
};
struct SemaphoreInit {
  LONG count, max;
};

// A recursive lock of one process: a critical section's body.
class CriticalLock : public Waitable {
 public:
  ObjectKind Kind() const override { return ObjectKind::Other; }
  bool Ready(ThreadObject& t) override { return !owner || owner == &t; }
  bool TryTake(ThreadObject& t, bool&) override {
    if (owner && owner != &t) return false;
    owner = &t;
    ++recursion;
    return true;
  }
  void Leave(ThreadObject& t) {
    // A leave by a thread that is not the owner is ignored, so it cannot unlock someone else's
    // section.
    if (owner != &t) return;
    if (--recursion == 0) {
      owner = nullptr;
      Signalled();
    }
  }
  // Null means free. `recursion` counts the owner's takes, and the section is released when it is
  // back at 0.
  ThreadObject* owner = nullptr;
  LONG recursion = 0;
};

CriticalLock& LockOf(LPCRITICAL_SECTION section) {
  if (!section || !section->lock) {
    // The Win32 calls return nothing that could report this error, so the program is stopped with
    // a message instead of going on without a lock.
    std::fprintf(stderr, "qz: critical section used before InitializeCriticalSection\n");
    std::abort();
  }
  return *static_cast<CriticalLock*>(section->lock);
}

}  // namespace

// Handles -1 and -2 are the pseudo handles of the calling process and thread and are not in the
// table. Null comes back for an unknown handle and for an object that cannot be waited on; the
// last error is left to the caller.
std::shared_ptr<Waitable> ResolveWaitable(HANDLE handle) {
  const auto value = reinterpret_cast<intptr_t>(handle);
  if (value == -1) return SelfProcessObject();
  if (value == -2) return CurrentThreadShared();
  return std::dynamic_pointer_cast<Waitable>(HandleTable::Instance().Lookup(TokenOf(handle)));
}

}  // namespace qz::kernel

using qz::HandleTable;
using qz::ObjectKind;
using namespace qz::kernel;

BOOL CloseHandle(HANDLE handle) {
  const auto value = reinterpret_cast<intptr_t>(handle);
  if (value == -1 || value == -2) return TRUE;  // pseudo handles need no closing
  const uint32_t token = qz::TokenOf(handle);
  auto object = HandleTable::Instance().Lookup(token);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  switch (object->Kind()) {
    case ObjectKind::Event:
    case ObjectKind::Mutex:
    case ObjectKind::Semaphore:
    case ObjectKind::Thread:
    case ObjectKind::Process:
    case ObjectKind::File:
    case ObjectKind::Timer:
    case ObjectKind::Other:
    case ObjectKind::Comm:
      break;
    default:  // keys, modules, windows and drawing objects have their own release functions
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
  }
  // The local reference is dropped first, so it does not keep the object alive past its removal
  // from the table.
  object.reset();
  HandleTable::Instance().Remove(token);
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD, BOOL,
                     DWORD options) {
  if (!IsSelfProcess(sourceProcess) || !IsSelfProcess(targetProcess)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto value = reinterpret_cast<intptr_t>(source);
  std::shared_ptr<qz::HandleObject> object;
  if (value == -1) {
    // A pseudo handle is turned into the object it stands for at this moment, so the duplicate
    // goes on naming this thread or process when another thread uses it.
    object = SelfProcessObject();
  } else if (value == -2) {
    object = CurrentThreadShared();
  } else {
    object = HandleTable::Instance().Lookup(qz::TokenOf(source));
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto waitable = std::dynamic_pointer_cast<Waitable>(object);
  // Counted before the new handle is inserted, so closing the source meanwhile cannot bring a
  // named object's count to zero and detach it. A failed insert takes the count back below.
  if (waitable) waitable->OnHandleOpened();
  const uint32_t token = HandleTable::Instance().Insert(object);
  if (token == 0) {
    object.reset();
    if (waitable) waitable->OnHandleClosed();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *target = qz::HandleOf(token);
  if ((options & DUPLICATE_CLOSE_SOURCE) && value != -1 && value != -2) CloseHandle(source);
  return TRUE;
}

namespace {
// Armed by FailNthEventCreation for the calling thread alone; 0 means off.
thread_local int t_eventFailCountdown = 0;
}  // namespace

void qz::FailNthEventCreation(int n) { t_eventFailCountdown = n > 0 ? n : 0; }

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  // With n = 3 the countdown goes to 2 and then 1 while two creations proceed, and the third
  // reaches 0 and fails. After that it stays off until armed again.
  if (t_eventFailCountdown > 0 && --t_eventFailCountdown == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::string n;
  if (!NameOf(name, n)) return nullptr;
  std::lock_guard lock(KernelLock());
  if (n.empty()) {
    auto event = std::make_shared<EventObject>();
    event->manual = manualReset != 0;
    event->signaled = initialState != 0;
    return PublishFound(Found{event});
  }
  // Used just for a fresh object: when the name already exists, its reset mode and signal stay as
  // they are and the arguments are ignored.
  const EventInit init{manualReset != 0, initialState != 0};
  Found f = FindOrAttach<EventObject>(
      n, NamedType::Event, true,
      [](SharedState& s, const void* a) {
        const auto* e = static_cast<const EventInit*>(a);
        s.manualReset = e->manual;
        s.signaled = e->signaled;
      },
      &init);
  return PublishFound(f);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return OpenNamed<EventObject>(name, NamedType::Event); }

BOOL SetEvent(HANDLE handle) {
  auto event = Lookup<EventObject>(handle, ObjectKind::Event);
  if (!event) return FALSE;
  std::lock_guard lock(KernelLock());
  event->Set(true);
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = Lookup<EventObject>(handle, ObjectKind::Event);
  if (!event) return FALSE;
  std::lock_guard lock(KernelLock());
  event->Set(false);
  return TRUE;
}

BOOL PulseEvent(HANDLE handle) {
  auto event = Lookup<EventObject>(handle, ObjectKind::Event);
  if (!event) return FALSE;
  std::lock_guard lock(KernelLock());
  event->Set(true);
  event->Set(false);
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  std::string n;
  if (!NameOf(name, n)) return nullptr;
  ThreadObject& self = CurrentThread();
  std::lock_guard lock(KernelLock());
  if (n.empty()) {
    auto mutex = std::make_shared<MutexObject>();
    if (initialOwner) {
      // The thread starts as owner with one take, so a single ReleaseMutex frees the mutex.
      mutex->recursion = 1;
      mutex->Own(self);
    }
    return PublishFound(Found{mutex});
  }
  // The owner is written while the shared state is first filled, so another process that opens the
  // name cannot find the mutex free before this thread has it. The thread's own record follows
  // through Own.
  const MutexInit init{initialOwner != 0, self.tid};
  Found f = FindOrAttach<MutexObject>(
      n, NamedType::Mutex, true,
      [](SharedState& s, const void* a) {
        const auto* m = static_cast<const MutexInit*>(a);
        if (!m->own) return;
        MutexObject::TakeShared(s, m->tid);
      },
      &init);
  // Ownership asked of an existing mutex is ignored, as the caller learns from ERROR_ALREADY_EXISTS.
  if (f.object && !f.existed && initialOwner) std::static_pointer_cast<MutexObject>(f.object)->Own(self);
  return PublishFound(f);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return OpenNamed<MutexObject>(name, NamedType::Mutex); }

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = Lookup<MutexObject>(handle, ObjectKind::Mutex);
  if (!mutex) return FALSE;
  ThreadObject& self = CurrentThread();
  std::lock_guard lock(KernelLock());
  if (!mutex->Release(self)) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  // Enforces 0 <= count <= maximum with a positive maximum, the range the overflow-free check in
  // SemaphoreObject::Release relies on.
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string n;
  if (!NameOf(name, n)) return nullptr;
  std::lock_guard lock(KernelLock());
  if (n.empty()) {
    auto semaphore = std::make_shared<SemaphoreObject>();
    semaphore->count = initialCount;
    semaphore->maxCount = maximumCount;
    return PublishFound(Found{semaphore});
  }
  const SemaphoreInit init{initialCount, maximumCount};
  Found f = FindOrAttach<SemaphoreObject>(
      n, NamedType::Semaphore, true,
      [](SharedState& s, const void* a) {
        const auto* m = static_cast<const SemaphoreInit*>(a);
        s.count = m->count;
        s.maxCount = m->max;
      },
      &init);
  return PublishFound(f);
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) { return OpenNamed<SemaphoreObject>(name, NamedType::Semaphore); }

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount) {
  auto semaphore = Lookup<SemaphoreObject>(handle, ObjectKind::Semaphore);
  if (!semaphore) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(KernelLock());
  LONG previous = 0;
  if (!semaphore->Release(releaseCount, previous)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  // Written only after a successful release; on ERROR_TOO_MANY_POSTS the caller's variable is left
  // alone.
  if (previousCount) *previousCount = previous;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Holds a reference to each object until WaitFor returns, since `objects` has bare pointers and
  // another thread may close a handle during the wait.
  std::vector<std::shared_ptr<Waitable>> keep;
  std::vector<Waitable*> objects;
  keep.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = ResolveWaitable(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    // A wait for all refuses the same object twice, even through two different handles, because
    // objects are compared and not handles. A wait for any accepts repeats.
    if (waitAll && std::find(objects.begin(), objects.end(), object.get()) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
    objects.push_back(object.get());
    keep.push_back(std::move(object));
  }
  return WaitFor(objects, waitAll != 0, milliseconds);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  // Waits with an empty object list, so no object can end the sleep early.
  WaitFor({}, false, milliseconds);
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  if (!section) return;
  *section = CRITICAL_SECTION{};
  // The section owns this lock through its plain pointer until DeleteCriticalSection frees it.
  section->lock = new CriticalLock;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  CriticalLock& cs = LockOf(section);
  ThreadObject& self = CurrentThread();
  {
    // Tries to take the section at once, which covers a free one and a repeated entry. The block
    // ends the kernel lock before WaitFor is called, so this thread does not sleep while holding
    // it.
    std::lock_guard lock(KernelLock());
    bool unused = false;
    if (cs.TryTake(self, unused)) return;
  }
  // WaitFor gets a bare pointer and no reference is held, so the section must not be deleted while
  // a thread is still waiting for it.
  Waitable* object = &cs;
  WaitFor(std::span<Waitable* const>(&object, 1), false, INFINITE);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  CriticalLock& cs = LockOf(section);
  ThreadObject& self = CurrentThread();
  std::lock_guard lock(KernelLock());
  bool unused = false;
  return cs.TryTake(self, unused) ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  CriticalLock& cs = LockOf(section);
  ThreadObject& self = CurrentThread();
  std::lock_guard lock(KernelLock());
  cs.Leave(self);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (!section || !section->lock) return;
  delete static_cast<CriticalLock*>(section->lock);
  // Cleared so that a second delete does nothing and a later Enter or Leave stops in LockOf
  // instead of using freed memory.
  section->lock = nullptr;
}
