// Processes: CreateProcess, process handles, exit codes, termination and priority classes.
//
// The program is found through the drive map (kernel/drivemap.h); a name without a folder is looked
// for in this program's folder, the current directory and $PATH, with ".exe" added or dropped as the
// file system needs. The command line is split into the child's argv the way the Win32 C runtime
// splits it. The child gets the given environment (or this process's), starts in the given folder
// (or this process's current directory), and has only descriptors 0 to 2: every other descriptor is
// closed for it.
// Priority classes are recorded and reported, never applied.
#pragma once

#include "base/winerror.h"
#include "base/wintypes.h"
#include "kernel/cmdline.h"
#include "kernel/syncconst.h"

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// CREATE_SUSPENDED, a UTF-16 environment and STARTF_USESTDHANDLES are not supported
// (ERROR_NOT_SUPPORTED); the child inherits this process's descriptors 0 to 2.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation);
inline BOOL CreateProcess(LPCSTR app, LPSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta, BOOL inherit,
                          DWORD flags, LPVOID env, LPCSTR dir, LPSTARTUPINFOA si, LPPROCESS_INFORMATION pi) {
  return CreateProcessA(app, cmd, pa, ta, inherit, flags, env, dir, si, pi);
}
// STILL_ACTIVE while the process runs. A child that ends by itself reports its exit status (the
// host keeps 8 bits of it); one ended by TerminateProcess the code given there; one killed by a
// signal 128 plus the signal number.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
DWORD GetPriorityClass(HANDLE process);
BOOL SetPriorityClass(HANDLE process, DWORD priorityClass);
DWORD GetCurrentProcessId();
// The pseudo handle (HANDLE)-1 naming the calling process.
HANDLE GetCurrentProcess();
[[noreturn]] void ExitProcess(UINT exitCode);
