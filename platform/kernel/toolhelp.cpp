/*
 * Copies the process's modules and threads into a Snapshot object behind a handle, then hands them
 * out one record per call through First and Next functions that share a cursor in that object. The
 * heap works differently: the snapshot holds only a flag for it, Heap32First gathers the blocks
 * into a list private to the calling thread, and the position travels in the caller's record.
 * Heap32Next therefore has to run on the thread that called Heap32First, with the same record.
 * Static initialisation also registers the functions as exports of a built-in module, for lookup
 * by name.
 */
#include "kernel/toolhelp.h"

#include <dirent.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/winerror.h"
#include "kernel/drivemap.h"
#include "kernel/heap.h"
#include "kernel/process.h"
#include "kernel/thread_registry.h"
#include "kernel/threads.h"
#include "modules/moduletable.h"

namespace qz {
namespace {

// The cursors belong to the snapshot, not to the caller, so two module walks over one handle
// advance the same position. Module, thread and heap list walks do not disturb each other.
class Snapshot : public HandleObject {
 public:
  ObjectKind Kind() const override { return ObjectKind::Other; }
  std::vector<MODULEENTRY32> modules;
  std::vector<THREADENTRY32> threads;
  bool heapList = false;
  size_t nextModule = 0;
  size_t nextThread = 0;
  size_t nextHeap = 0;
};

// ObjectKind::Other is not unique to snapshots, so the cast decides whether the handle really
// names one. The returned pointer keeps the snapshot alive for the rest of the call.
std::shared_ptr<Snapshot> SnapshotOf(HANDLE handle) {
  auto object = HandleTable::Instance().Lookup(TokenOf(handle), ObjectKind::Other);
  auto snapshot = std::dynamic_pointer_cast<Snapshot>(object);
  if (!snapshot) SetLastError(ERROR_INVALID_HANDLE);
  return snapshot;
}

// Needs a size of at least 1, as size - 1 would wrap at 0. A text of 300 characters going into 256
// bytes is cut to 255, with the terminator at index 255.
void CopyName(char* field, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Resolves links, so two spellings of one file compare equal. A path that cannot be resolved comes
// back as given and can still be compared as text.
std::string RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

struct Mapped {
  std::string path;
  uintptr_t base = 0;
  uintptr_t end = 0;
};

// Called by dl_iterate_phdr for each object; a result other than 0 would stop the iteration, so
// skipped objects return 0 too.
int CollectMapped(dl_phdr_info* info, size_t, void* out) {
  Mapped m;
  m.path = info->dlpi_name != nullptr ? info->dlpi_name : "";
  // Starting values that leave low above high, so an object without load segments is recognised
  // below and skipped.
  uintptr_t low = UINTPTR_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    low = std::min<uintptr_t>(low, ph.p_vaddr);
    high = std::max<uintptr_t>(high, ph.p_vaddr + ph.p_memsz);
  }
  if (low >= high) return 0;
  // Segment addresses are relative to dlpi_addr. With segments at 0 (0x1000 bytes) and 0x2000
  // (0x500 bytes), low is 0 and high is 0x2500, so the extent of 0x2500 includes the gap between
  // them.
  m.base = info->dlpi_addr + low;
  m.end = info->dlpi_addr + high;
  static_cast<std::vector<Mapped>*>(out)->push_back(std::move(m));
  return 0;
}

// Joins two views: the dynamic linker's list says what is mapped and where, and LoadedObjects
// supplies load counts and handles for what LoadLibrary loaded. Objects found only in the first
// keep a count of 1 and their base address as handle.
std::vector<MODULEENTRY32> TakeModules() {
  std::vector<Mapped> mapped;
  dl_iterate_phdr(&CollectMapped, &mapped);
  const std::vector<LoadedObject> loaded = LoadedObjects();
  const DWORD pid = GetCurrentProcessId();
  std::vector<MODULEENTRY32> out;
  for (Mapped& m : mapped) {
    // The program itself comes with no name.
    if (m.path.empty()) {
      char self[PATH_MAX] = {};
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      if (n <= 0) continue;
      // readlink writes no terminator, so the length it returned sets the string.
      m.path.assign(self, static_cast<size_t>(n));
    }
    MODULEENTRY32 e{};
    e.dwSize = sizeof e;
    e.th32ModuleID = 1;
    e.th32ProcessID = pid;
    e.GlblcntUsage = e.ProccntUsage = 1;  // objects LoadLibrary did not load
    e.modBaseAddr = reinterpret_cast<BYTE*>(m.base);
    // An extent too large for the 32-bit field is reported as 0xFFFFFFFF rather than wrapping to a
    // small size.
    e.modBaseSize = static_cast<DWORD>(std::min<uintptr_t>(m.end - m.base, 0xFFFFFFFFu));
    e.hModule = reinterpret_cast<HMODULE>(m.base);
    const std::string real = RealPath(m.path);
    for (const LoadedObject& l : loaded) {
      // The plain comparison comes first and spares resolving the path when the spellings already
      // agree.
      if (l.hostPath == m.path || RealPath(l.hostPath) == real) {
        // A listed object never shows a count below 1: loads of 0 gives 1, loads of 2 gives 2.
        e.GlblcntUsage = e.ProccntUsage = static_cast<DWORD>(std::max(l.loads, 1));
        e.hModule = l.handle;
        break;
      }
    }
    // "/usr/lib/libc.so.6" gives "libc.so.6"; a path without a slash is used whole.
    const size_t slash = m.path.find_last_of('/');
    CopyName(e.szModule, sizeof e.szModule, slash == std::string::npos ? m.path : m.path.substr(slash + 1));
    CopyName(e.szExePath, sizeof e.szExePath, ToWindowsPath(m.path));
    out.push_back(e);
  }
  return out;
}

// Reads the entries of /proc/self/task, one per thread. If the directory cannot be opened the list
// is empty, and Thread32First then reports ERROR_NO_MORE_FILES.
std::vector<THREADENTRY32> TakeThreads() {
  std::vector<THREADENTRY32> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  const DWORD pid = GetCurrentProcessId();
  while (dirent* d = readdir(dir)) {
    char* end = nullptr;
    const unsigned long tid = std::strtoul(d->d_name, &end, 10);
    // Accepts only names that are a number throughout, which drops "." and "..", and only ids that
    // are not 0 and fit a DWORD.
    if (end == d->d_name || *end != '\0' || tid == 0 || tid > 0xFFFFFFFFul) continue;
    THREADENTRY32 e{};
    e.dwSize = sizeof e;
    e.th32ThreadID = static_cast<DWORD>(tid);
    e.th32OwnerProcessID = pid;
    e.tpBasePri = 8;  // the normal priority class
    // A thread that ended after its entry was read is no longer listed by id and shows the normal
    // priority.
    e.tpDeltaPri = kernel::RecordedThreadPriority(e.th32ThreadID);
    out.push_back(e);
  }
  closedir(dir);
  // readdir promises no order, so sorting by id gives the walk a defined one.
  std::sort(out.begin(), out.end(),
            [](const THREADENTRY32& a, const THREADENTRY32& b) { return a.th32ThreadID < b.th32ThreadID; });
  return out;
}

// Shared by the module and thread walks. The size is checked before the cursor moves, so a refused
// call leaves the walk where it was. With two records, First gives index 0, Next gives index 1,
// and another Next fails without touching the entry. A success overwrites the whole record
// including dwSize, which the stored copy holds at full size, ready for the next call.
template <class Entry>
BOOL Take(const std::vector<Entry>& from, size_t& next, bool first, Entry* entry) {
  if (entry == nullptr || entry->dwSize < sizeof(Entry)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (first) next = 0;
  if (next >= from.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *entry = from[next++];
  return TRUE;
}

BOOL Walk(const std::shared_ptr<Snapshot>& s, bool first, HEAPLIST32* list) {
  if (list == nullptr || list->dwSize < sizeof(HEAPLIST32)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (first) s->nextHeap = 0;
  // There is one heap to list, so the cursor is either 0 (not yet given) or 1 (given).
  if (!s->heapList || s->nextHeap >= 1) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  ++s->nextHeap;
  list->dwSize = sizeof(HEAPLIST32);
  list->th32ProcessID = GetCurrentProcessId();
  // The heap's handle serves as its id, and Heap32First accepts no other value.
  list->th32HeapID = reinterpret_cast<ULONG_PTR>(GetProcessHeap());
  list->dwFlags = HF32_DEFAULT;
  return TRUE;
}

// The blocks of the walk under way on this thread, as Heap32First found them.
thread_local std::vector<HeapBlock> t_walk;

// Leaves the process and heap ids alone; Heap32First writes them once and they stay in the
// caller's record. Only stored addresses and sizes are copied and no block is read, so blocks may
// be freed during a walk.
BOOL FillBlock(HEAPENTRY32* entry, size_t index) {
  if (index >= t_walk.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  entry->hHandle = const_cast<void*>(t_walk[index].address);
  entry->dwAddress = reinterpret_cast<ULONG_PTR>(t_walk[index].address);
  entry->dwBlockSize = t_walk[index].size;
  entry->dwFlags = LF32_FIXED;
  entry->dwLockCount = 0;
  // The index is the walk's only cursor: Heap32Next reads it back and adds 1.
  entry->dwResvd = static_cast<DWORD>(index);
  return TRUE;
}

template <auto F>
BuiltinExport Export(const char* name) {
  return BuiltinExport{name, reinterpret_cast<void*>(F), 0};
}

}  // namespace

const char kToolhelpModule[] = "kernel32.dll";

namespace {
// Registration is a side effect of initialising this constant, so it happens during static
// initialisation without a call from elsewhere.
const bool kRegistered = RegisterBuiltinModule(
    kToolhelpModule, {Export<&CreateToolhelp32Snapshot>("CreateToolhelp32Snapshot"),
                      Export<&Module32First>("Module32First"), Export<&Module32Next>("Module32Next"),
                      Export<&Thread32First>("Thread32First"), Export<&Thread32Next>("Thread32Next"),
                      Export<&Heap32ListFirst>("Heap32ListFirst"), Export<&Heap32ListNext>("Heap32ListNext"),
                      Export<&Heap32First>("Heap32First"), Export<&Heap32Next>("Heap32Next")});
}  // namespace

}  // namespace qz

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  // A foreign id is accepted when threads are all that is asked for: 0x4 leaves no bits after the
  // mask, while 0xC leaves 0x8 and is refused. The threads listed are still those of this process.
  if (processId != 0 && processId != GetCurrentProcessId() && (flags & ~TH32CS_SNAPTHREAD) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto s = std::make_shared<qz::Snapshot>();
  if (flags & TH32CS_SNAPMODULE) s->modules = qz::TakeModules();
  if (flags & TH32CS_SNAPTHREAD) s->threads = qz::TakeThreads();
  s->heapList = (flags & TH32CS_SNAPHEAPLIST) != 0;
  const uint32_t token = qz::HandleTable::Instance().Insert(s);
  if (token == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  return qz::HandleOf<HANDLE>(token);
}

// The handle is checked before the record, so a bad handle gives ERROR_INVALID_HANDLE whatever
// dwSize holds. The other snapshot walks below keep the same order.
BOOL Module32First(HANDLE snapshot, MODULEENTRY32* entry) {
  auto s = qz::SnapshotOf(snapshot);
  return s ? qz::Take(s->modules, s->nextModule, true, entry) : FALSE;
}
BOOL Module32Next(HANDLE snapshot, MODULEENTRY32* entry) {
  auto s = qz::SnapshotOf(snapshot);
  return s ? qz::Take(s->modules, s->nextModule, false, entry) : FALSE;
}
BOOL Thread32First(HANDLE snapshot, THREADENTRY32* entry) {
  auto s = qz::SnapshotOf(snapshot);
  return s ? qz::Take(s->threads, s->nextThread, true, entry) : FALSE;
}
BOOL Thread32Next(HANDLE snapshot, THREADENTRY32* entry) {
  auto s = qz::SnapshotOf(snapshot);
  return s ? qz::Take(s->threads, s->nextThread, false, entry) : FALSE;
}
BOOL Heap32ListFirst(HANDLE snapshot, HEAPLIST32* list) {
  auto s = qz::SnapshotOf(snapshot);
  return s ? qz::Walk(s, true, list) : FALSE;
}
BOOL Heap32ListNext(HANDLE snapshot, HEAPLIST32* list) {
  auto s = qz::SnapshotOf(snapshot);
  return s ? qz::Walk(s, false, list) : FALSE;
}

BOOL Heap32First(HEAPENTRY32* entry, DWORD processId, ULONG_PTR heapId) {
  if (entry == nullptr || entry->dwSize < sizeof(HEAPENTRY32)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if ((processId != 0 && processId != GetCurrentProcessId()) ||
      heapId != reinterpret_cast<ULONG_PTR>(GetProcessHeap())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Replaces the list of an earlier walk on this thread, so two heap walks cannot be interleaved
  // there. An empty list makes FillBlock fail at index 0 with ERROR_NO_MORE_FILES.
  qz::t_walk = qz::HeapBlocks();
  entry->th32ProcessID = GetCurrentProcessId();
  entry->th32HeapID = heapId;
  return qz::FillBlock(entry, 0);
}

// The caller must leave dwResvd as the previous call set it. With three blocks, a record holding 1
// moves on to index 2, and one holding 2 asks for index 3 and ends the walk.
BOOL Heap32Next(HEAPENTRY32* entry) {
  if (entry == nullptr || entry->dwSize < sizeof(HEAPENTRY32)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  return qz::FillBlock(entry, static_cast<size_t>(entry->dwResvd) + 1);
}
