/*
 * Pins down the machine and system version that programs are told about, and the numeric values of
 * the synchronisation and process constants. The tests share no state and can run in any order.
 * Values that depend on the host are only checked against a lower bound or for being non-zero, the
 * rest exactly.
 */
#include <gtest/gtest.h>

#include "kernel/sysinfo.h"
#include "kernel/syncconst.h"
#include "kernel/process.h"
#include "kernel/threads.h"

namespace {

TEST(SystemInfo, ReportsAPentiumClassProcessor) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwProcessorType, 586u);
  EXPECT_EQ(info.u.s.wProcessorArchitecture, 0);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_NE(info.dwActiveProcessorMask, 0u);
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  EXPECT_GT(info.dwPageSize, 0u);
}

TEST(SystemInfo, VersionIsWindows98) {
  const DWORD v = GetVersion();
  EXPECT_EQ(v & 0xFF, 4u);
  EXPECT_EQ((v >> 8) & 0xFF, 10u);
  EXPECT_NE(v & 0x80000000u, 0u) << "not NT";
  OSVERSIONINFOA info{};
  // The caller states the structure's size before the call, and the call checks it: the 12 bytes
  // claimed further down are refused.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwMinorVersion, 10u);
  // On Windows 98 the upper half of this field repeats the version, so only the low 16 bits are
  // compared.
  EXPECT_EQ(info.dwBuildNumber & 0xFFFF, 1998u);
  EXPECT_EQ(info.dwPlatformId, 1u);
  OSVERSIONINFOA wrong{};
  wrong.dwOSVersionInfoSize = 12;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExA(&wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(SyncConstants, HaveTheirWin32Values) {
  struct Case {
    const char* name;
    // long long holds both the unsigned 0xFFFFFFFF of INFINITE and negative priorities such as -15
    // without changing their value, which no 32-bit type could do.
    long long value, expected;
  } cases[] = {
      {"INFINITE", INFINITE, 0xFFFFFFFFLL},
      {"WAIT_OBJECT_0", WAIT_OBJECT_0, 0},
      {"WAIT_ABANDONED_0", WAIT_ABANDONED_0, 0x80},
      {"WAIT_TIMEOUT", WAIT_TIMEOUT, 0x102},
      {"WAIT_FAILED", WAIT_FAILED, 0xFFFFFFFFLL},
      {"STILL_ACTIVE", STILL_ACTIVE, 0x103},
      {"MAXIMUM_WAIT_OBJECTS", MAXIMUM_WAIT_OBJECTS, 64},
      {"ERROR_NOT_OWNER", ERROR_NOT_OWNER, 288},
      {"ERROR_TOO_MANY_POSTS", ERROR_TOO_MANY_POSTS, 298},
      {"ERROR_ALREADY_EXISTS", ERROR_ALREADY_EXISTS, 183},
      {"SYNCHRONIZE", SYNCHRONIZE, 0x100000},
      {"EVENT_ALL_ACCESS", EVENT_ALL_ACCESS, 0x1F0003},
      {"MUTEX_ALL_ACCESS", MUTEX_ALL_ACCESS, 0x1F0001},
      {"SEMAPHORE_ALL_ACCESS", SEMAPHORE_ALL_ACCESS, 0x1F0003},
      {"DUPLICATE_CLOSE_SOURCE", DUPLICATE_CLOSE_SOURCE, 1},
      {"DUPLICATE_SAME_ACCESS", DUPLICATE_SAME_ACCESS, 2},
      {"CREATE_SUSPENDED", CREATE_SUSPENDED, 4},
      {"NORMAL_PRIORITY_CLASS", NORMAL_PRIORITY_CLASS, 0x20},
      {"IDLE_PRIORITY_CLASS", IDLE_PRIORITY_CLASS, 0x40},
      {"HIGH_PRIORITY_CLASS", HIGH_PRIORITY_CLASS, 0x80},
      {"REALTIME_PRIORITY_CLASS", REALTIME_PRIORITY_CLASS, 0x100},
      {"THREAD_PRIORITY_LOWEST", THREAD_PRIORITY_LOWEST, -2},
      {"THREAD_PRIORITY_HIGHEST", THREAD_PRIORITY_HIGHEST, 2},
      {"THREAD_PRIORITY_IDLE", THREAD_PRIORITY_IDLE, -15},
      {"THREAD_PRIORITY_TIME_CRITICAL", THREAD_PRIORITY_TIME_CRITICAL, 15},
      {"STARTF_USESHOWWINDOW", STARTF_USESHOWWINDOW, 1},
      {"STARTF_USESTDHANDLES", STARTF_USESTDHANDLES, 0x100},
      {"PROCESSOR_INTEL_PENTIUM", PROCESSOR_INTEL_PENTIUM, 586},
      {"VER_PLATFORM_WIN32_WINDOWS", VER_PLATFORM_WIN32_WINDOWS, 1},
      {"VER_PLATFORM_WIN32_NT", VER_PLATFORM_WIN32_NT, 2},
  };
  // The name is printed on failure, as the loop gives every case the same source line.
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
}

}  // namespace
