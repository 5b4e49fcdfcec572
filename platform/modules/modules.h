// Modules: LoadLibrary, GetProcAddress, FreeLibrary and GetModuleFileName over three kinds of module:
// - built-in modules a test or a fake registers (found first; export table and load counters);
// - ELF shared objects opened with dlopen (RTLD_LOCAL), built by qz_add_module;
// - data modules: a resource container file, or any binary loaded with LOAD_LIBRARY_AS_DATAFILE,
//   whose resources are found but whose code never runs.
// A bare name is searched for in the built-in table, then among the loaded modules, then the program's
// folder, then the system folder C:\WINDOWS\SYSTEM (never the current folder). A name with a path is
// loaded from that path only.
// HMODULEs are handle-table tokens (ObjectKind::Module); loads are counted and the module unloads at
// the last FreeLibrary.
//
// Thread safety: every function may be called from any thread; one process-wide lock (recursive, so a
// module's initialisers may load further modules) serialises loading and freeing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/wintypes.h"

// The generic function type: callers cast it to the export's real signature without a cast warning.
using FARPROC = void (*)();

inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;

// Errors: ERROR_MOD_NOT_FOUND (no such file anywhere searched, or a dependency missing),
// ERROR_BAD_EXE_FORMAT (neither a loadable shared object nor a resource container).
HMODULE LoadLibraryA(LPCSTR fileName);
// Flags: LOAD_LIBRARY_AS_DATAFILE (resources only, no code runs); others give ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags);
// A loaded module by file name or path, without counting a load; null gives the program itself.
HMODULE GetModuleHandleA(LPCSTR moduleName);
// A symbol the module itself defines (never one of the host's or another module's); an ordinal
// (a value below 0x10000) only for built-in modules that give ordinals. Errors: ERROR_PROC_NOT_FOUND,
// ERROR_INVALID_HANDLE.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);
// The module's Windows path (null: the program's own). The text is always terminated; when it does not
// fit, it is cut to size - 1 characters, size is returned and the error is ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

namespace qz {

struct BuiltinExport {
  std::string name;
  void* address = nullptr;
  WORD ordinal = 0;  // 0: by name only
};

struct BuiltinModuleCounters {
  int loads = 0;  // successful LoadLibrary calls
  int frees = 0;  // FreeLibrary calls that released a load
  int live() const { return loads - frees; }
};

// Registers (or replaces, while not loaded) a built-in module under a file name such as "zqv.dll";
// names compare case-insensitively and ".dll" is implied when the name has no extension. `resources`,
// when not empty, is a resource container its resources are found in. False when the name is empty or
// a module of that name is loaded now, or the resources do not parse.
bool RegisterBuiltinModule(std::string_view name, std::vector<BuiltinExport> exports,
                           std::vector<uint8_t> resources = {});
// False while the module is loaded.
bool UnregisterBuiltinModule(std::string_view name);
// Counters of a registered built-in module (all zero when unknown).
BuiltinModuleCounters BuiltinModuleLoadCounters(std::string_view name);

// The program's folder (Windows path, without a trailing backslash) and the system folder.
std::string ProgramFolder();
inline constexpr char kSystemFolder[] = "C:\\WINDOWS\\SYSTEM";

}  // namespace qz
