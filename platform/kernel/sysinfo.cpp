/*
 * Describes the machine to the program by mixing fixed answers with the host's own figures. The
 * version calls build their results from the constants below, each packing them in its own layout,
 * while the processor count and page size are asked of sysconf on each call. No state is kept
 * between calls.
 */
#include "kernel/sysinfo.h"

#include <unistd.h>

#include <cstring>

#include "base/winerror.h"

namespace {
constexpr DWORD kMajor = 4;
constexpr DWORD kMinor = 10;
constexpr DWORD kBuild = 1998;
}  // namespace

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  // Fields not set below, such as wProcessorLevel and wProcessorRevision, read as zero.
  std::memset(info, 0, sizeof *info);
  info->u.s.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  long page = sysconf(_SC_PAGESIZE);
  // sysconf returns -1 on failure, which must not reach the unsigned field.
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096u;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFEFFFF));
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  if (cpus < 1) cpus = 1;
  if (cpus > 32) cpus = 32;  // the mask is a 32-bit value on the system the program expects
  info->dwNumberOfProcessors = static_cast<DWORD>(cpus);
  // One bit for each processor: 4 give (1 << 4) - 1 = 0xF. 32 is handled apart, since shifting a
  // 32-bit value by 32 is undefined.
  info->dwActiveProcessorMask = cpus == 32 ? 0xFFFFFFFFu : ((DWORD_PTR{1} << cpus) - 1);
  info->dwProcessorType = PROCESSOR_INTEL_PENTIUM;
  info->dwAllocationGranularity = 65536;
}

// Major version in the low byte, minor in the next: 4.10 gives 0x0A04 in the low word, so the
// result is 0xC0000A04.
DWORD GetVersion() { return 0xC0000000u | (kMinor << 8) | kMajor; }

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = kMajor;
  info->dwMinorVersion = kMinor;
  // On this family the high word repeats the version and the low word is the build.
  info->dwBuildNumber = (kMajor << 24) | (kMinor << 16) | kBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  return TRUE;
}
