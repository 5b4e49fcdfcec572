/*
 * Hashes a name to a file, maps that file shared, and keeps in it a list of the processes
 * attached. Attach works under one exclusive flock: it drops dead holders, then either resets the
 * record or checks that name and type match, then lists this process. The destructor takes the
 * process off the list but leaves the file, so an empty list marks the object as gone. Pid and
 * start time, read from /proc, decide who counts as alive.
 */
#include "session/named_objects.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/environment.h"
#include "base/winerror.h"

namespace qz::session {
namespace {

constexpr uint32_t kMagic = 0x4F4E5A51;  // "QZNO"
constexpr uint32_t kVersion = 1;

// Reads /proc/<pid>/stat: the state letter and the start time (field 22). False when unreadable.
// Plain reads and parsing: window handles of other processes are checked with it on every use.
bool ReadStat(int32_t pid, char& state, uint64_t& start) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t n;
  do {
    n = read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* p = std::strrchr(text, ')');  // the command name may itself hold ')' and blanks
  if (!p) return false;
  ++p;
  // Counting starts at 3 because the text after the last ')' begins with the state letter; the pid
  // and the command name are fields 1 and 2.
  for (int index = 3; *p; ++index) {
    while (*p == ' ') ++p;
    const char* field = p;
    while (*p && *p != ' ') ++p;
    if (field == p) break;
    if (index == 3) state = *field;
    if (index == 22) {
      start = std::strtoull(field, nullptr, 10);
      return true;
    }
  }
  return false;
}

// The name becomes 16 hex digits, so a slash in it cannot alter the path. Two names may share a
// hash, which is why the record stores the full name and Attach compares it.
std::string ObjectPath(const std::string& name) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return SessionRuntimeDir() + "/objects/" + hex;
}

void PurgeDead(SharedState& s) {
  uint32_t n = s.holderCount > kMaxHolders ? static_cast<uint32_t>(kMaxHolders) : s.holderCount;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Live entries slide down over dead ones: with A alive, B dead and C alive, C moves from slot
    // 2 to slot 1 and the count becomes 2.
    if (ProcessAlive(s.holders[i].pid, s.holders[i].start)) s.holders[kept++] = s.holders[i];
  }
  s.holderCount = kept;
}

}  // namespace

int32_t SelfPid() {
  static std::atomic<int32_t> pid{0};
  // The fork handler zeroes the cached pid in the child, which then asks getpid again. Relaxed
  // order is enough, since threads racing here store the same number.
  static const bool hooked = (pthread_atfork(nullptr, nullptr, [] { pid.store(0, std::memory_order_relaxed); }), true);
  (void)hooked;
  int32_t p = pid.load(std::memory_order_relaxed);
  if (p == 0) {
    p = static_cast<int32_t>(getpid());
    pid.store(p, std::memory_order_relaxed);
  }
  return p;
}

uint64_t SelfStartTime() {
  static const uint64_t start = [] {
    char state = 0;
    uint64_t value = 0;
    ReadStat(static_cast<int32_t>(getpid()), state, value);
    return value;
  }();
  return start;
}

bool ProcessAlive(int32_t pid, uint64_t start) {
  if (pid <= 0) return false;
  char state = 0;
  uint64_t actual = 0;
  if (!ReadStat(pid, state, actual)) return false;
  // A zombie still has a stat file, so the state letter is checked too. A holder recorded as pid
  // 500 with start 1000 is dead if pid 500 now shows start 2500.
  return state != 'Z' && state != 'X' && actual == start;
}

// Not the opposite of ProcessAlive: for a process that is gone or unreadable both return false.
bool ProcessReused(int32_t pid, uint64_t start) {
  char state = 0;
  uint64_t actual = 0;
  return pid > 0 && ReadStat(pid, state, actual) && actual != start;
}

std::unique_ptr<NamedObjectFile> NamedObjectFile::Attach(const std::string& name, NamedType type, bool create,
                                                         void (*init)(SharedState&, const void*), const void* arg,
                                                         bool& existed, DWORD& error) {
  existed = false;
  error = ERROR_SUCCESS;
  if (name.empty() || name.size() > kMaxObjectName) {
    error = ERROR_INVALID_NAME;
    return nullptr;
  }
  const std::string dir = SessionRuntimeDir() + "/objects";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = ERROR_GEN_FAILURE;
    return nullptr;
  }
  const std::string path = ObjectPath(name);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE;
    return nullptr;
  }
  // Locked before the size is read, so that growing, resetting and joining the record form one
  // step for other processes.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  auto fail = [&](DWORD e, void* map) -> std::unique_ptr<NamedObjectFile> {
    if (map) munmap(map, sizeof(SharedState));
    flock(fd, LOCK_UN);
    close(fd);
    error = e;
    return nullptr;
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(ERROR_GEN_FAILURE, nullptr);
  if (static_cast<size_t>(st.st_size) < sizeof(SharedState) && ftruncate(fd, sizeof(SharedState)) != 0) {
    return fail(ERROR_GEN_FAILURE, nullptr);
  }
  void* map = mmap(nullptr, sizeof(SharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return fail(ERROR_GEN_FAILURE, nullptr);
  auto* s = static_cast<SharedState*>(map);

  // A file just grown reads as zero, so its magic fails and it takes the fresh path below.
  const bool valid = s->magic == kMagic && s->version == kVersion;
  if (valid) PurgeDead(*s);
  if (!valid || s->holderCount == 0) {
    // Nobody holds the name: whatever the file says belongs to an object that no longer exists.
    if (!create) return fail(ERROR_FILE_NOT_FOUND, map);
    // Also zeroes the holder count and the bytes after the name, which keeps the stored name
    // zero-terminated: the array is 4 bytes longer than the longest name.
    std::memset(s, 0, sizeof *s);
    s->magic = kMagic;
    s->version = kVersion;
    s->type = static_cast<uint32_t>(type);
    s->nameLength = static_cast<uint32_t>(name.size());
    std::memcpy(s->name, name.data(), name.size());
    if (init) init(*s, arg);
  } else {
    const bool sameName = s->nameLength == name.size() && std::memcmp(s->name, name.data(), name.size()) == 0;
    if (!sameName) return fail(ERROR_INVALID_NAME, map);  // two names with one hash: refuse the newcomer
    if (s->type != static_cast<uint32_t>(type)) return fail(ERROR_INVALID_HANDLE, map);
    existed = true;
  }
  const int32_t self = static_cast<int32_t>(getpid());
  bool present = false;
  // One entry stands for the whole process. Dead holders are already purged, so a matching pid is
  // not a leftover from an earlier process.
  for (uint32_t i = 0; i < s->holderCount; ++i) present = present || s->holders[i].pid == self;
  if (!present) {
    if (s->holderCount >= kMaxHolders) return fail(ERROR_NOT_ENOUGH_MEMORY, map);
    s->holders[s->holderCount++] = SharedState::Holder{self, 0, SelfStartTime()};
  }
  flock(fd, LOCK_UN);
  return std::unique_ptr<NamedObjectFile>(new NamedObjectFile(fd, s));
}

NamedObjectFile::~NamedObjectFile() {
  Lock();
  const int32_t self = static_cast<int32_t>(getpid());
  uint32_t n = state_->holderCount > kMaxHolders ? static_cast<uint32_t>(kMaxHolders) : state_->holderCount;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (state_->holders[i].pid != self) state_->holders[kept++] = state_->holders[i];
  }
  state_->holderCount = kept;
  Unlock();
  munmap(state_, sizeof(SharedState));
  close(fd_);
}

void NamedObjectFile::Lock() {
  // A signal can interrupt the wait, hence the retry. The lock does not nest: a second flock on
  // the same descriptor succeeds at once, and one Unlock drops it.
  while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void NamedObjectFile::Unlock() { flock(fd_, LOCK_UN); }

}  // namespace qz::session
