// Named kernel objects shared by the processes of one session.
//
// Each name has a small file in the session's runtime folder, mapped by every process that holds a
// handle to it. The file records the object's state (a mutex's owner as process, process start time
// and thread; an event's signal; a semaphore's count) and the processes that hold handles. Changes
// are made under an exclusive flock of the file, which the kernel drops when a process dies, so a
// killed process never leaves the file locked. Processes that died are recognised by their pid and
// start time, never by the pid alone. When no live process holds the name any more, the next create
// starts a fresh object in the same file.
//
// Waiters in other processes poll the state (every few milliseconds of real time); waiters in the
// same process are woken directly by the kernel objects (kernel/sync.cpp). Time-outs still run on the
// platform clock: under the manual clock such a wait ends by time-out only when the test advances
// time, and virtual time never jumps while a thread waits for another process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/wintypes.h"

namespace qz::session {

enum class NamedType : uint32_t { Mutex = 1, Event = 2, Semaphore = 3 };

inline constexpr size_t kMaxObjectName = 260;
inline constexpr size_t kMaxHolders = 64;

// The mapped record. One build writes and reads it on one machine; its layout is fixed below.
struct SharedState {
  uint32_t magic;
  uint32_t version;
  uint32_t type;
  uint32_t nameLength;
  char name[kMaxObjectName + 4];
  // Mutex.
  int32_t ownerPid;  // 0: not owned
  uint32_t ownerTid;
  uint64_t ownerStart;
  uint32_t recursion;
  uint32_t abandoned;  // the last owner ended holding it; the next taker is told, once
  // Event.
  uint32_t signaled;
  uint32_t manualReset;
  // Semaphore.
  int32_t count;
  int32_t maxCount;
  // Processes holding handles.
  uint32_t holderCount;
  uint32_t reserved;
  struct Holder {
    int32_t pid;
    uint32_t reserved;
    uint64_t start;
  } holders[kMaxHolders];
};
static_assert(offsetof(SharedState, name) == 16);
static_assert(offsetof(SharedState, ownerPid) == 280);
static_assert(offsetof(SharedState, ownerStart) == 288);
static_assert(offsetof(SharedState, holders) == 328);
static_assert(sizeof(SharedState) == 328 + 16 * kMaxHolders);

// This process's start time (clock ticks after boot); with the pid it names the process uniquely.
uint64_t SelfStartTime();
// This process's id, read once (and again in a child of fork).
int32_t SelfPid();
// False for a process that is gone, a zombie, or a pid reused by another process.
bool ProcessAlive(int32_t pid, uint64_t start);
// True when `pid` now names a process other than the one that started at `start` (its pid reused).
bool ProcessReused(int32_t pid, uint64_t start);

class NamedObjectFile {
 public:
  // Attaches to the name's object, creating it (when `create`) if no live process holds it;
  // `init` fills a fresh object's state. On failure returns null with the Win32 error in `error`:
  // ERROR_FILE_NOT_FOUND (open of a name nobody holds), ERROR_INVALID_HANDLE (the name is an object
  // of another type), ERROR_NOT_ENOUGH_MEMORY (too many processes hold it), ERROR_GEN_FAILURE.
  // `existed` tells whether the object was already there (ERROR_ALREADY_EXISTS for the creator).
  static std::unique_ptr<NamedObjectFile> Attach(const std::string& name, NamedType type, bool create,
                                                 void (*init)(SharedState&, const void*), const void* arg,
                                                 bool& existed, DWORD& error);
  ~NamedObjectFile();  // leaves the holders
  NamedObjectFile(const NamedObjectFile&) = delete;
  NamedObjectFile& operator=(const NamedObjectFile&) = delete;

  // The state may be read and changed only between Lock and Unlock (callers also hold the kernel
  // lock, which keeps this process's threads apart).
  void Lock();
  void Unlock();
  SharedState& State() { return *state_; }

 private:
  NamedObjectFile(int fd, SharedState* state) : fd_(fd), state_(state) {}
  int fd_;
  SharedState* state_;
};

// Scoped Lock/Unlock.
class SharedLock {
 public:
  explicit SharedLock(NamedObjectFile& file) : file_(file) { file_.Lock(); }
  ~SharedLock() { file_.Unlock(); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  NamedObjectFile& file_;
};

}  // namespace qz::session
