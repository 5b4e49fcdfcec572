// Threads: CreateThread (running or suspended), their handles, exit codes and priorities. A thread
// handle is signalled once the thread has ended. Priorities are recorded and reported, never
// applied: nothing runs with real-time scheduling.
#pragma once

#include "base/winerror.h"
#include "base/wintypes.h"
#include "kernel/syncconst.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// The stack size is a hint the host's default always exceeds; it is not applied.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId);
// Returns the previous suspend count, (DWORD)-1 on failure.
DWORD ResumeThread(HANDLE thread);
// Suspends a thread that has not yet started running its routine, or the calling thread itself;
// another thread already running cannot be stopped at an arbitrary point (ERROR_NOT_SUPPORTED).
DWORD SuspendThread(HANDLE thread);
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Ends the calling thread. In a thread of CreateThread it unwinds the thread's stack (destructors
// run; a catch (...) that swallows it breaks this, as it would break a thread cancellation).
[[noreturn]] void ExitThread(DWORD exitCode);
DWORD GetCurrentThreadId();
// The pseudo handle (HANDLE)-2 naming the calling thread; DuplicateHandle makes a real one.
HANDLE GetCurrentThread();
