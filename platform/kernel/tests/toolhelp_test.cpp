// Toolhelp over this process: its modules with their load counts and extents, its threads with their
// recorded priorities, its heap block by block, the records' sizes checked, and the built-in module
// the functions are found in.
#include "kernel/toolhelp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/winerror.h"
#include "kernel/heap.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "modules/modules.h"

namespace {

// Takes a new snapshot on each call, so lists taken before and after a LoadLibrary can be
// compared. dwSize is set once, because each record copied out carries the full size again. The
// error is checked before CloseHandle to show that the walk stopped at the end of the list and not
// on a bad handle or size.
std::vector<MODULEENTRY32> Modules() {
  std::vector<MODULEENTRY32> out;
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  EXPECT_NE(s, INVALID_HANDLE_VALUE);
  MODULEENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Module32First(s, &e); ok; ok = Module32Next(s, &e)) out.push_back(e);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  CloseHandle(s);
  return out;
}

// Returns a copy, not a pointer, because callers pass the temporary list from Modules(), which is
// gone once the full expression ends. The match is exact and case-sensitive.
std::optional<MODULEENTRY32> Find(const std::vector<MODULEENTRY32>& modules, const char* name) {
  for (const MODULEENTRY32& m : modules) {
    if (std::strcmp(m.szModule, name) == 0) return m;
  }
  return std::nullopt;
}

std::vector<THREADENTRY32> Threads() {
  std::vector<THREADENTRY32> out;
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Thread32First(s, &e); ok; ok = Thread32Next(s, &e)) out.push_back(e);
  CloseHandle(s);
  return out;
}

// The sizes of the heap's blocks in use, with the list's own walk.
std::vector<std::pair<ULONG_PTR, SIZE_T>> HeapWalk() {
  std::vector<std::pair<ULONG_PTR, SIZE_T>> out;
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPHEAPLIST, 0);
  HEAPLIST32 list{};
  list.dwSize = sizeof list;
  int lists = 0;
  for (BOOL ok = Heap32ListFirst(s, &list); ok; ok = Heap32ListNext(s, &list)) {
    ++lists;
    HEAPENTRY32 e{};
    e.dwSize = sizeof e;
    // Heap32First takes no snapshot handle: the heap is read at this call, not when the snapshot
    // was made. The id from the list record is what ties the two walks together.
    for (BOOL b = Heap32First(&e, GetCurrentProcessId(), list.th32HeapID); b; b = Heap32Next(&e)) {
      if ((e.dwFlags & LF32_FREE) == 0) out.emplace_back(e.dwAddress, e.dwBlockSize);
    }
  }
  EXPECT_EQ(lists, 1);
  CloseHandle(s);
  return out;
}

TEST(Toolhelp, ModulesAreEveryMappedObjectWithLoadLibrarysCounts) {
  const std::vector<MODULEENTRY32> before = Modules();
  ASSERT_GE(before.size(), 2u);
  // The 7 characters compared are "libc.so", so a versioned name such as "libc.so.6" matches too.
  const auto libc = std::find_if(before.begin(), before.end(),
                                 [](const MODULEENTRY32& m) { return std::strncmp(m.szModule, "libc.so", 7) == 0; });
  ASSERT_NE(libc, before.end());
  EXPECT_EQ(libc->GlblcntUsage, 1u) << "not loaded through LoadLibrary";
  EXPECT_NE(libc->modBaseAddr, nullptr);
  EXPECT_GT(libc->modBaseSize, 4096u);
  EXPECT_EQ(libc->th32ProcessID, GetCurrentProcessId());
  // rfind with position 0 can match only at the very start, which makes this a prefix test for the
  // drive.
  EXPECT_EQ(std::string(libc->szExePath).rfind("Z:\\", 0), 0u) << libc->szExePath;
  EXPECT_FALSE(Find(before, "thsample.dll"));

  HMODULE h = LoadLibraryA("thsample.dll");
  ASSERT_NE(h, nullptr);
  // A second load must give the same handle and only raise the count, hence the 2 expected below
  // and the two FreeLibrary calls that follow.
  ASSERT_EQ(LoadLibraryA("thsample.dll"), h);
  const std::optional<MODULEENTRY32> loaded = Find(Modules(), "thsample.dll");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GlblcntUsage, 2u);
  EXPECT_EQ(loaded->ProccntUsage, 2u);
  EXPECT_EQ(loaded->hModule, h);
  // Its export lies within the extent of its load segments.
  const auto address = reinterpret_cast<uintptr_t>(GetProcAddress(h, "OtherOnly"));
  ASSERT_NE(address, 0u);
  const auto base = reinterpret_cast<uintptr_t>(loaded->modBaseAddr);
  EXPECT_GE(address, base);
  // The end is exclusive: base plus size is the first address past the highest load segment.
  EXPECT_LT(address, base + loaded->modBaseSize);
  FreeLibrary(h);
  // One of the two loads is still held here, so the module must be listed and the optional can be
  // dereferenced. Only after the second FreeLibrary may it be gone.
  EXPECT_EQ(Find(Modules(), "thsample.dll")->GlblcntUsage, 1u);
  FreeLibrary(h);
  EXPECT_FALSE(Find(Modules(), "thsample.dll"));
}

// Keeps its thread alive inside the routine until the event is set, so the snapshots meanwhile
// have a running thread to find.
DWORD WaitForGo(LPVOID event) {
  WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
  return 0;
}

TEST(Toolhelp, ThreadsCarryThePlatformsIdentifiersAndRecordedPriorities) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD tid = 0;
  HANDLE thread = CreateThread(nullptr, 0, &WaitForGo, go, 0, &tid);
  ASSERT_NE(thread, nullptr);
  // CreateThread returns only after the new thread has listed itself by id, so a priority set now
  // is found by the snapshot's lookup.
  ASSERT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST));
  // The new thread shows once it runs.
  std::optional<THREADENTRY32> seen;
  // Tries up to 5000 snapshots with a Sleep(1) after each miss, so a thread that never shows up
  // fails the assertion below instead of hanging the test.
  for (int i = 0; i < 5000 && !seen; ++i) {
    for (const THREADENTRY32& t : Threads()) {
      if (t.th32ThreadID == tid) seen = t;
    }
    if (!seen) Sleep(1);
  }
  ASSERT_TRUE(seen);
  // The recorded priority appears unchanged as the delta, while the base is the same 8 for every
  // thread.
  EXPECT_EQ(seen->tpDeltaPri, THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(seen->tpBasePri, 8);
  EXPECT_EQ(seen->th32OwnerProcessID, GetCurrentProcessId());
  // The calling thread was not made by CreateThread here, so this covers the other path of the
  // lookup, which asks for the caller's own priority through its pseudo handle.
  const std::vector<THREADENTRY32> all = Threads();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const THREADENTRY32& t) {
    return t.th32ThreadID == GetCurrentThreadId() && t.tpDeltaPri == THREAD_PRIORITY_NORMAL;
  }));
  // The event has to outlive the thread's wait on it, so the thread is released and waited for
  // before either handle is closed.
  SetEvent(go);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(go);
}

TEST(Toolhelp, TheHeapIsWalkedBlockByBlock) {
  SIZE_T total = 0;
  for (const auto& [address, size] : HeapWalk()) total += size;
  void* block = HeapAlloc(GetProcessHeap(), 0, 1000);
  ASSERT_NE(block, nullptr);
  const auto walked = HeapWalk();
  SIZE_T grown = 0;
  for (const auto& [address, size] : walked) grown += size;
  // The sum must grow by exactly 1000, so dwBlockSize has to be the size asked for, without
  // rounding or block headers. This also needs the process heap to be otherwise unchanged between
  // the two walks.
  EXPECT_EQ(grown, total + 1000);
  EXPECT_TRUE(
      std::count(walked.begin(), walked.end(), std::make_pair(reinterpret_cast<ULONG_PTR>(block), SIZE_T{1000})));
  HeapFree(GetProcessHeap(), 0, block);
  SIZE_T after = 0;
  for (const auto& [address, size] : HeapWalk()) after += size;
  EXPECT_EQ(after, total);
}

TEST(Toolhelp, RecordsAreReadOnlyWithinTheirSizeAndOnlyThisProcessIsShown) {
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPTHREAD | TH32CS_SNAPHEAPLIST, 0);
  ASSERT_NE(s, INVALID_HANDLE_VALUE);
  MODULEENTRY32 m{};
  // One byte short: 567 where the layout has 568. The thread record below is likewise given 27 of
  // its 28 bytes, and the heap list record 8 of its 32.
  m.dwSize = sizeof m - 1;
  EXPECT_FALSE(Module32First(s, &m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  THREADENTRY32 t{};
  t.dwSize = 27;
  EXPECT_FALSE(Thread32First(s, &t));
  HEAPLIST32 l{};
  l.dwSize = 8;
  EXPECT_FALSE(Heap32ListFirst(s, &l));
  HEAPENTRY32 h{};
  h.dwSize = sizeof h;
  EXPECT_FALSE(Heap32First(&h, GetCurrentProcessId(), 12345)) << "not a heap of this process";
  // The heap id is right this time, so only the foreign process id can cause the refusal.
  EXPECT_FALSE(Heap32First(&h, GetCurrentProcessId() + 1, reinterpret_cast<ULONG_PTR>(GetProcessHeap())));
  EXPECT_FALSE(Module32First(reinterpret_cast<HANDLE>(uintptr_t{0x7777}), &m));
  CloseHandle(s);
  // The refusal depends on the flags as well as the id: with TH32CS_SNAPTHREAD alone, a foreign id
  // would be accepted.
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, GetCurrentProcessId() + 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // A long name is cut within its field, terminated.
  for (const MODULEENTRY32& e : Modules()) {
    // A length below the field's size proves that the terminator lies inside it: szModule has 256
    // bytes, so a name has at most 255 characters.
    EXPECT_LT(std::strlen(e.szModule), sizeof e.szModule);
    EXPECT_LT(std::strlen(e.szExePath), sizeof e.szExePath);
  }
}

TEST(Toolhelp, TheFunctionsAreFoundInTheBuiltInModuleThatTestsMayReplace) {
  const char* names[] = {"CreateToolhelp32Snapshot", "Module32First",  "Module32Next", "Thread32First", "Thread32Next",
                         "Heap32ListFirst",          "Heap32ListNext", "Heap32First",  "Heap32Next"};
  HMODULE k = LoadLibraryA(qz::kToolhelpModule);
  ASSERT_NE(k, nullptr);
  for (const char* name : names) EXPECT_NE(GetProcAddress(k, name), nullptr) << name;
  // Looking the function up at run time must lead to the same code as linking to it directly.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(k, "Module32First")), reinterpret_cast<void*>(&Module32First));
  // The module is held by the LoadLibrary above, so FreeLibrary has to come after this check.
  EXPECT_FALSE(qz::RegisterBuiltinModule(qz::kToolhelpModule, {})) << "not while it is loaded";
  FreeLibrary(k);
}

}  // namespace
