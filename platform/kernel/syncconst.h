// Win32 constants of threads, synchronisation objects and processes.
#pragma once

#include "base/wintypes.h"

// Access rights (recorded, not enforced: every handle has full access in its process).
inline constexpr DWORD SYNCHRONIZE = 0x00100000u;
// The ALL_ACCESS values below are built from this mask, SYNCHRONIZE and low bits of the object's
// own: 0x000F0000 | 0x00100000 | 0x0003 gives EVENT_ALL_ACCESS, 0x001F0003.
inline constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000u;
inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002u;
inline constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003u;
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001u;
inline constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001u;
// The same bit as EVENT_MODIFY_STATE: a low bit has a meaning only together with the type of
// object it is used on.
inline constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002u;
inline constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003u;
inline constexpr DWORD PROCESS_TERMINATE = 0x0001u;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400u;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001F0FFFu;
inline constexpr DWORD THREAD_ALL_ACCESS = 0x001F03FFu;

// DuplicateHandle options.
inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001u;
// A separate bit from DUPLICATE_CLOSE_SOURCE, so both can be passed together as 3. On Win32 this
// one makes the access argument ignored.
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002u;

// Creation flags of threads and processes.
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004u;
// These flags and the priority classes below share no bit, because Win32 takes both ORed together
// in one argument of CreateProcess. A new value must keep clear of both groups.
inline constexpr DWORD DETACHED_PROCESS = 0x00000008u;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010u;
inline constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200u;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400u;
inline constexpr DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000u;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000u;
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000u;

// Process priority classes.
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020u;
// The values do not rise with priority: idle (0x40) is above normal (0x20), and above-normal
// (0x8000) is above realtime (0x100). Compare them for equality, not by size.
inline constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040u;
inline constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080u;
inline constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100u;
inline constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000u;
inline constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000u;

// Thread priorities.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
// Lies outside the range -15 to 15 of real priorities. Negative results are valid priorities, so a
// caller must compare with this value rather than test for less than zero.
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// STARTUPINFO flags and show commands used with it.
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001u;
inline constexpr DWORD STARTF_USESIZE = 0x00000002u;
inline constexpr DWORD STARTF_USEPOSITION = 0x00000004u;
inline constexpr DWORD STARTF_USESTDHANDLES = 0x00000100u;

// Processor types, architectures and platform ids of the system information.
inline constexpr DWORD PROCESSOR_INTEL_386 = 386u;
inline constexpr DWORD PROCESSOR_INTEL_486 = 486u;
inline constexpr DWORD PROCESSOR_INTEL_PENTIUM = 586u;
inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr DWORD VER_PLATFORM_WIN32s = 0u;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1u;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2u;
