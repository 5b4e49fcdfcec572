// What the system says about itself: the processor (as the start-up's processor identification
// reads it) and the Windows version, which is that of Windows 98, the system the program expects.
#pragma once

#include "base/wintypes.h"
#include "kernel/syncconst.h"

struct SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    } s;
  } u;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
static_assert(sizeof(OSVERSIONINFOA) == 148);

// A Pentium-class processor (PROCESSOR_INTEL_PENTIUM), as Windows 98 reports every later x86; the
// processor count and page size are the host's.
void GetSystemInfo(LPSYSTEM_INFO info);
// Windows 98: version 4.10, build 1998, high bit set (not NT).
DWORD GetVersion();
// Needs dwOSVersionInfoSize = sizeof(OSVERSIONINFOA), else ERROR_INSUFFICIENT_BUFFER.
BOOL GetVersionExA(LPOSVERSIONINFOA info);
inline BOOL GetVersionEx(LPOSVERSIONINFOA info) { return GetVersionExA(info); }
