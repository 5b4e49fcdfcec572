// Loading real shared objects, built-ins and the search order.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/handles.h"
#include "base/winerror.h"
#include "kernel/drivemap.h"
#include "modules/modules.h"
#include "modules/tests/module_files.h"
#include "resources/container.h"
#include "test_env.h"

namespace {

// Turns the Windows path reported for a module back into a host path: "Z:\build\sample.dll" loses
// its first two characters and has its slashes turned, giving "/build/sample.dll". The handle must
// still be live, so tests that check unloading call this before their last FreeLibrary.
std::string HostPathOf(HMODULE h) {
  char path[MAX_PATH];
  EXPECT_GT(GetModuleFileNameA(h, path, sizeof path), 0u);
  std::string s = path;
  EXPECT_EQ(s.rfind("Z:\\", 0), 0u) << s;  // the build folder lies outside the root
  s = s.substr(2);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// Asks the dynamic linker and the kernel's map of the process separately, and fails the test if
// they differ. RTLD_NOLOAD makes dlopen answer only for an object that is already loaded, so the
// probe never maps the module itself.
bool StillMapped(const std::string& hostPath) {
  void* dl = dlopen(hostPath.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  // A successful RTLD_NOLOAD open still adds a reference. Without this close the probe would keep
  // the module mapped and a later unload check would fail.
  if (dl) dlclose(dl);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool inMaps = false;
  while (std::getline(maps, line)) inMaps |= line.find(hostPath) != std::string::npos;
  EXPECT_EQ(dl != nullptr, inMaps) << "dlopen and /proc/self/maps disagree about " << hostPath;
  return dl != nullptr;
}

using modtest::WriteHostFile;

// Builds a resource file image with one raw-data entry, id 1, language 0x0409. The text is stored
// without its terminator. The image holds no code, so a module loaded from it has no exports.
std::vector<uint8_t> SmallContainer(const char* text) {
  qz::res::ResourceContainerBuilder b;
  std::vector<uint8_t> data(text, text + strlen(text));
  b.Add(qz::res::ResourceId::Id(kRtRcData), qz::res::ResourceId::Id(1), 0x0409, data);
  return b.Build();
}

using AddFn = int (*)(int, int);

TEST(SharedModule, LoadsFromTheProgramFolderAndAnswersItsExport) {
  HMODULE h = LoadLibraryA("sample.dll");
  ASSERT_NE(h, nullptr) << GetLastError();
  EXPECT_GE(reinterpret_cast<uintptr_t>(h), 32u) << "callers read a handle below 32 as a failure";
  auto add = reinterpret_cast<AddFn>(GetProcAddress(h, "SampleAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);

  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(h, path, sizeof path), 0u);
  EXPECT_EQ(std::string(path), qz::ProgramFolder() + "\\sample.dll");
  // GetModuleHandleA takes no reference, so the single FreeLibrary below balances the single load.
  EXPECT_EQ(GetModuleHandleA("SAMPLE.DLL"), h);
  EXPECT_TRUE(FreeLibrary(h));
}

// Checks that GetProcAddress is stricter than dlsym, which also searches the dependencies of the
// object it is given. Both modules are loaded, so a name that leaks from one to the other would be
// caught.
TEST(SharedModule, AnswersOnlySymbolsTheModuleItselfDefines) {
  HMODULE sample = LoadLibraryA("sample.dll");
  HMODULE other = LoadLibraryA("other.dll");
  ASSERT_NE(sample, nullptr);
  ASSERT_NE(other, nullptr);
  // dlsym on the module's own handle does find a dependency's symbol: the filter is needed.
  void* raw = dlopen(HostPathOf(sample).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(raw, nullptr);
  EXPECT_NE(dlsym(raw, "_ZN2qz11HandleTable8InstanceEv"), nullptr);
  // Gives back the reference taken by the RTLD_NOLOAD open, otherwise the module would stay mapped
  // after the FreeLibrary calls at the end.
  dlclose(raw);

  // Each row is a name that sample.dll must refuse, for a different reason; the reason is printed
  // if the lookup finds something.
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {
      {"SampleHidden", "defined by the module but not exported"},
      {"OtherOnly", "exported by another module"},
      {"_Z12LoadLibraryAPKc", "defined by the platform library the module links"},
      {"_ZN2qz11HandleTable8InstanceEv", "a platform symbol the module imports"},
      {"malloc", "from the C library"},
      {"NoSuchSymbolAnywhere", "defined nowhere"},
  };
  for (const Case& c : cases) {
    // Clears the code left by the row before, which would otherwise satisfy the check even if this
    // call set no error.
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(sample, c.name), nullptr) << c.name << ": " << c.why;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND)) << c.name;
  }
  // OtherOnly can be found through its own module, so the refusal above comes from asking the
  // wrong handle and not from a missing symbol.
  EXPECT_NE(GetProcAddress(other, "OtherOnly"), nullptr);
  EXPECT_EQ(GetProcAddress(other, "SampleAdd"), nullptr);
  // MAKEINTRESOURCEA puts the ordinal in the pointer value itself, so the lookup must recognise it
  // before treating it as the address of a string.
  EXPECT_EQ(GetProcAddress(sample, MAKEINTRESOURCEA(1)), nullptr) << "shared objects have no ordinals";
  FreeLibrary(other);
  FreeLibrary(sample);
}

// Three spellings of one module must share one handle and one count. The count goes 1, 2, 3 with
// the loads and 2, 1, 0 with the frees, and only the step to 0 may unmap the object.
TEST(SharedModule, LoadsAndFreesBalanceAndTheLastFreeUnloads) {
  HMODULE first = LoadLibraryA("sample.dll");
  ASSERT_NE(first, nullptr);
  // Taken now because the path can't be asked for once the handle is stale.
  std::string host = HostPathOf(first);
  HMODULE second = LoadLibraryA("SAMPLE");  // ".dll" implied, any case
  EXPECT_EQ(second, first);
  HMODULE third = LoadLibraryA((qz::ProgramFolder() + "\\Sample.Dll").c_str());
  EXPECT_EQ(third, first);
  EXPECT_TRUE(StillMapped(host));

  // All three variables hold the same handle, so freeing through the first one three times
  // balances the three loads.
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(StillMapped(host)) << "one load is still outstanding";
  EXPECT_NE(GetProcAddress(first, "SampleAdd"), nullptr);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_FALSE(StillMapped(host)) << "the last free must unload the object";

  // The handle is stale now.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(first, "SampleAdd"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleA("sample.dll"), nullptr);

  // And a fresh load maps it again.
  HMODULE again = LoadLibraryA("sample.dll");
  ASSERT_NE(again, nullptr);
  // A new load must get a new handle value, so that a stale copy of the old one does not come back
  // to life.
  EXPECT_NE(again, first);
  EXPECT_TRUE(StillMapped(host));
  FreeLibrary(again);
  EXPECT_FALSE(StillMapped(host));
}

// The module inserts the object and the host looks it up, which works only if both use the same
// HandleTable instance. A second copy of the table inside the module would leave the token unknown
// here.
TEST(SharedModule, AHandleMadeInsideTheModuleResolvesInTheHost) {
  HMODULE h = LoadLibraryA("sample.dll");
  ASSERT_NE(h, nullptr);
  auto make = reinterpret_cast<uint32_t (*)()>(GetProcAddress(h, "SampleMakeHandle"));
  ASSERT_NE(make, nullptr);
  // Compared as a difference, so objects of this kind that are already alive do not disturb the
  // check.
  size_t before = qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Other);
  uint32_t token = make();
  ASSERT_NE(token, 0u);
  auto object = qz::HandleTable::Instance().Lookup(token, qz::ObjectKind::Other);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Kind(), qz::ObjectKind::Other);
  EXPECT_EQ(qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Other), before + 1);
  // The object's code lives in the module: let it go before the module does.
  object.reset();
  // Lookup handed out a shared pointer beside the table's own. Both have to be dropped before
  // FreeLibrary, since the last release runs the destructor of a class compiled into the module.
  qz::HandleTable::Instance().Remove(token);
  FreeLibrary(h);
}

// The first load only serves to learn the host path and is freed before the threads start. The
// count therefore begins at zero, and the 4 x 50 load and free pairs can race on the first mapping
// and the last unmapping as well as on the count between them.
TEST(SharedModule, ThreadsLoadingAndFreeingAtOnceKeepTheCountRight) {
  HMODULE keep = LoadLibraryA("sample.dll");
  ASSERT_NE(keep, nullptr);
  std::string host = HostPathOf(keep);
  FreeLibrary(keep);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The workers only count failures; the expectations run on the test's own thread after the
    // joins.
    threads.emplace_back([&failures] {
      for (int i = 0; i < 50; ++i) {
        HMODULE h = LoadLibraryA("sample.dll");
        auto add = h ? reinterpret_cast<AddFn>(GetProcAddress(h, "SampleAdd")) : nullptr;
        // The order of the operands matters: FreeLibrary comes last, so this thread's load still
        // keeps the module mapped while add runs.
        if (!add || add(i, 1) != i + 1 || !FreeLibrary(h)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(StillMapped(host));
  EXPECT_EQ(GetModuleHandleA("sample.dll"), nullptr);
}

// The extra 100 shows which module answered: for 1 and 2 the built-in gives 103 and the file's
// SampleAdd gives 3.
int BuiltinAdd(int a, int b) { return 100 + a + b; }
int BuiltinSeven() { return 7; }

// Registers a built-in that hides the real sample.dll, then removes it. The removal is part of the
// test's duty: a registration left behind would answer later loads of sample.dll in this process.
TEST(BuiltinModule, IsFoundBeforeAFileOfTheSameNameAndCountsLoads) {
  // The name is given without an extension and in another case, yet has to match "sample.dll". The
  // last field of an export is its ordinal, which is how Seven is found by the number 3 below.
  ASSERT_TRUE(qz::RegisterBuiltinModule("Sample", {{"SampleAdd", reinterpret_cast<void*>(&BuiltinAdd), 0},
                                                   {"Seven", reinterpret_cast<void*>(&BuiltinSeven), 3}}));
  HMODULE h = LoadLibraryA("sample.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LoadLibraryA("SAMPLE.DLL"), h);
  auto add = reinterpret_cast<AddFn>(GetProcAddress(h, "SampleAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(1, 2), 103) << "the built-in's export, not the file's";
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(h, MAKEINTRESOURCEA(3))), reinterpret_cast<void*>(&BuiltinSeven));
  EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(4)), nullptr);
  EXPECT_EQ(GetProcAddress(h, "sampleadd"), nullptr) << "export names are case-sensitive";

  // The counters are a copy taken at this moment, so they must be fetched again after the frees.
  // Loads is a running total that stays at 2, while live falls from 2 to 0 as frees catches up.
  auto counters = qz::BuiltinModuleLoadCounters("sample.dll");
  EXPECT_EQ(counters.loads, 2);
  EXPECT_EQ(counters.live(), 2);
  EXPECT_FALSE(qz::RegisterBuiltinModule("sample.dll", {})) << "cannot replace a loaded built-in";
  EXPECT_FALSE(qz::UnregisterBuiltinModule("sample.dll"));

  FreeLibrary(h);
  FreeLibrary(h);
  counters = qz::BuiltinModuleLoadCounters("sample.dll");
  EXPECT_EQ(counters.loads, 2);
  EXPECT_EQ(counters.frees, 2);
  EXPECT_EQ(counters.live(), 0);
  EXPECT_FALSE(FreeLibrary(h)) << "a built-in's handle goes stale at its last free";
  // Accepted now because no load is outstanding; the same call failed above while two were.
  EXPECT_TRUE(qz::UnregisterBuiltinModule("sample.dll"));

  // Once unregistered, the file in the program folder is found again.
  HMODULE file = LoadLibraryA("sample.dll");
  ASSERT_NE(file, nullptr);
  auto real = reinterpret_cast<AddFn>(GetProcAddress(file, "SampleAdd"));
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real(1, 2), 3);
  FreeLibrary(file);
}

// Places one file where the system folder search must find it, one that competes with the program
// folder, and one that only the working folder holds.
TEST(SearchOrder, ProgramFolderThenSystemFolderNeverTheWorkingFolder) {
  std::string system = qztest::Root() + "/drive_c/windows/system";  // found whatever its case
  WriteHostFile(system + "/SysOnly.lrc", SmallContainer("system"));
  // Same name as the real module but without code. If the system folder were searched first, the
  // load would give a module in which SampleAdd can't be found.
  WriteHostFile(system + "/sample.dll", SmallContainer("shadow"));
  std::string cwd = qztest::Root() + "/drive_c/work";
  WriteHostFile(cwd + "/cwdonly.lrc", SmallContainer("cwd"));
  // Makes C:\work current, so the failed load below shows that the folder is left out of the
  // search and not merely that it was somewhere else.
  qz::SetCurrentDirectoryUnchecked("C:\\work");

  HMODULE sys = LoadLibraryA("sysonly.LRC");
  ASSERT_NE(sys, nullptr) << GetLastError();
  char path[MAX_PATH];
  GetModuleFileNameA(sys, path, sizeof path);
  // The reported name has the case of the file on disk, not that of the request "sysonly.LRC".
  EXPECT_STREQ(path, "C:\\windows\\system\\SysOnly.lrc");
  FreeLibrary(sys);

  HMODULE sample = LoadLibraryA("sample.dll");
  ASSERT_NE(sample, nullptr);
  EXPECT_NE(GetProcAddress(sample, "SampleAdd"), nullptr) << "the program folder comes before the system folder";
  FreeLibrary(sample);

  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("cwdonly.lrc"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  HMODULE explicitPath = LoadLibraryA(".\\cwdonly.lrc");
  EXPECT_NE(explicitPath, nullptr) << "a name with a folder is taken as a path";
  FreeLibrary(explicitPath);
}

TEST(LoadErrors, BadFilesAndArgumentsGiveClearErrors) {
  std::string folder = qztest::Root() + "/drive_c/bad";
  std::vector<uint8_t> truncated = SmallContainer("truncated");
  // Takes the last 9 bytes off a valid image, so its beginning still looks right and only a check
  // against the real size can reject it.
  truncated.resize(truncated.size() - 9);
  std::vector<uint8_t> elf32(64, 0);
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1 /* 32-bit */, 1, 1};
  // The magic is a genuine ELF one and the rest of the 64 bytes stays zero, so the file is
  // recognised as ELF and then refused.
  std::copy(std::begin(ident), std::end(ident), elf32.begin());
  WriteHostFile(folder + "/garbage.dll", std::vector<uint8_t>(100, 0x5A));
  WriteHostFile(folder + "/truncated.lrc", truncated);
  WriteHostFile(folder + "/elf32.dll", elf32);
  WriteHostFile(folder + "/empty.dll", {});

  // Handle count before the failing loads; the last check uses it to show that no module entry
  // survives an error.
  size_t modulesBefore = qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Module);
  struct Case {
    const char* name;
    DWORD flags;
    LONG error;
  } cases[] = {
      {"C:\\bad\\garbage.dll", 0, ERROR_BAD_EXE_FORMAT},
      {"C:\\bad\\truncated.lrc", 0, ERROR_BAD_EXE_FORMAT},
      {"C:\\bad\\elf32.dll", 0, ERROR_BAD_EXE_FORMAT},
      {"C:\\bad\\empty.dll", 0, ERROR_BAD_EXE_FORMAT},
      {"C:\\bad\\garbage.dll", LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
      {"C:\\bad\\missing.dll", 0, ERROR_MOD_NOT_FOUND},
      {"nowhere.dll", 0, ERROR_MOD_NOT_FOUND},
      {"", 0, ERROR_MOD_NOT_FOUND},
      {"sample.dll", 0x8, ERROR_INVALID_PARAMETER},
      {"\\\\server\\share\\x.dll", 0, ERROR_MOD_NOT_FOUND},
  };
  // Runs through LoadLibraryExA because some rows need flags. Files that exist but can't be used
  // give ERROR_BAD_EXE_FORMAT, while names that lead to no file give ERROR_MOD_NOT_FOUND.
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExA(c.name, nullptr, c.flags), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.name;
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Only the refusal is checked for an overlong name, not which error it sets.
  std::string tooLong(MAX_PATH + 10, 'a');
  EXPECT_EQ(LoadLibraryA(tooLong.c_str()), nullptr);
  EXPECT_EQ(qz::HandleTable::Instance().LiveCount(qz::ObjectKind::Module), modulesBefore)
      << "failed loads leave nothing behind";
}

TEST(ModuleFileName, IsAlwaysTerminatedAndReportsTruncation) {
  char full[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, full, sizeof full);
  // Guards the table below: the row with size 5 expects four characters of a path that is longer
  // than that.
  ASSERT_GT(length, 4u);
  EXPECT_EQ(strlen(full), length);

  // With a path of L characters, size L returns L but holds only L - 1 characters and sets the
  // error; size L + 1 also returns L, with the whole text and no error. The return value alone
  // therefore can't tell the two apart.
  struct Case {
    DWORD size;
    DWORD result;
    size_t textLength;
    LONG error;
  } cases[] = {
      {0, 0, 0, ERROR_INSUFFICIENT_BUFFER}, {1, 1, 0, ERROR_INSUFFICIENT_BUFFER},
      {5, 5, 4, ERROR_INSUFFICIENT_BUFFER}, {length, length, length - 1, ERROR_INSUFFICIENT_BUFFER},
      {length + 1, length, length, 0},
  };
  for (const Case& c : cases) {
    // Four marker bytes follow the size that is passed in, so a write past the end shows up at
    // index c.size.
    std::vector<char> buffer(c.size + 4, '#');
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), c.size), c.result) << c.size;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error)) << c.size;
    // With size 0 nothing is written, not even a terminator, so reading the buffer as a string
    // would run past its end.
    if (c.size > 0) {
      EXPECT_EQ(std::string(buffer.data()), std::string(full, c.textLength)) << c.size;
    }
    EXPECT_EQ(buffer[c.size], '#') << "nothing written past the buffer";
  }
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(qz::HandleOf<HMODULE>(12345), full, sizeof full), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

// Covers names that come from the module's QZ_WIN32_EXPORTS list, since a stdcall name such as
// "_SampleStdcall@8" is not available as a symbol. The function itself has internal linkage and
// can be reached only through that list.
TEST(SharedModule, AnswersTheWin32NamesItListsAndOnlyThose) {
  HMODULE sample = LoadLibraryA("sample.dll");
  HMODULE other = LoadLibraryA("other.dll");
  ASSERT_NE(sample, nullptr);
  ASSERT_NE(other, nullptr);
  auto multiply = reinterpret_cast<int (*)(int, int)>(GetProcAddress(sample, "_SampleStdcall@8"));
  ASSERT_NE(multiply, nullptr);
  EXPECT_EQ(multiply(6, 7), 42);
  // Near misses: a prefix, a longer name, another case and the empty name. A comparison by prefix
  // or without regard to case would let one of them through.
  for (const char* near : {"_SampleStdcall@", "_SampleStdcall@80", "_samplestdcall@8", ""})
    EXPECT_EQ(GetProcAddress(sample, near), nullptr) << "'" << near << "': names match exactly";
  EXPECT_EQ(GetProcAddress(other, "_SampleStdcall@8"), nullptr) << "another module's list answers nothing here";
  std::string tooLong(300, 'x');
  EXPECT_EQ(GetProcAddress(sample, tooLong.c_str()), nullptr);
  FreeLibrary(other);
  FreeLibrary(sample);
}
