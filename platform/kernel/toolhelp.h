// Toolhelp over this process: snapshots of its modules (every ELF object mapped in it), its threads
// and its heap, offered as the platform's built-in module "kernel32.dll" (tests may replace that
// module while it is not loaded, to take functions away). The records take their 64-bit layouts.
#pragma once

#include <cstddef>

#include "base/wintypes.h"

inline constexpr LONG ERROR_BAD_LENGTH = 24;
inline constexpr DWORD TH32CS_SNAPHEAPLIST = 0x1;
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x2;
inline constexpr DWORD TH32CS_SNAPTHREAD = 0x4;
inline constexpr DWORD TH32CS_SNAPMODULE = 0x8;
inline constexpr int MAX_MODULE_NAME32 = 255;
inline constexpr DWORD HF32_DEFAULT = 1;
inline constexpr DWORD LF32_FIXED = 0x1;
inline constexpr DWORD LF32_FREE = 0x2;

struct MODULEENTRY32 {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  char szModule[MAX_MODULE_NAME32 + 1];
  char szExePath[260];
};
static_assert(sizeof(MODULEENTRY32) == 568 && offsetof(MODULEENTRY32, modBaseAddr) == 24 &&
              offsetof(MODULEENTRY32, hModule) == 40 && offsetof(MODULEENTRY32, szExePath) == 304);

struct THREADENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ThreadID;
  DWORD th32OwnerProcessID;
  LONG tpBasePri;
  LONG tpDeltaPri;
  DWORD dwFlags;
};
static_assert(sizeof(THREADENTRY32) == 28);

struct HEAPLIST32 {
  SIZE_T dwSize;
  DWORD th32ProcessID;
  ULONG_PTR th32HeapID;
  DWORD dwFlags;
};
static_assert(sizeof(HEAPLIST32) == 32 && offsetof(HEAPLIST32, th32HeapID) == 16);

struct HEAPENTRY32 {
  SIZE_T dwSize;
  HANDLE hHandle;
  ULONG_PTR dwAddress;
  SIZE_T dwBlockSize;
  DWORD dwFlags;
  DWORD dwLockCount;
  DWORD dwResvd;
  DWORD th32ProcessID;
  ULONG_PTR th32HeapID;
};
static_assert(sizeof(HEAPENTRY32) == 56 && offsetof(HEAPENTRY32, dwFlags) == 32 &&
              offsetof(HEAPENTRY32, th32HeapID) == 48);

// A snapshot of this process (process id 0 or its own; another gives INVALID_HANDLE_VALUE with
// ERROR_ACCESS_DENIED), closed with CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// Each reads only a record whose dwSize covers the whole layout (else ERROR_BAD_LENGTH), and answers
// FALSE with ERROR_NO_MORE_FILES after the last one.
BOOL Module32First(HANDLE snapshot, MODULEENTRY32* entry);
BOOL Module32Next(HANDLE snapshot, MODULEENTRY32* entry);
BOOL Thread32First(HANDLE snapshot, THREADENTRY32* entry);
BOOL Thread32Next(HANDLE snapshot, THREADENTRY32* entry);
BOOL Heap32ListFirst(HANDLE snapshot, HEAPLIST32* list);
BOOL Heap32ListNext(HANDLE snapshot, HEAPLIST32* list);
// The heap's blocks as they are at Heap32First, walked by the record's own cursor.
BOOL Heap32First(HEAPENTRY32* entry, DWORD processId, ULONG_PTR heapId);
BOOL Heap32Next(HEAPENTRY32* entry);

namespace qz {
// The built-in module's name; naming it keeps the module in a program that binds it only at run time.
extern const char kToolhelpModule[];
}  // namespace qz
