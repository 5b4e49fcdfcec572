// Kernel objects and waits: handles, events, mutexes, semaphores, critical sections, the wait
// functions, Sleep and the interlocked operations. Every wait and Sleep reads the platform clock
// (kernel/clock.h). Objects with a name are shared by every process of the session (see
// session/named_objects.h): a mutex whose owner ends holding it is reported abandoned to the next
// taker, once; a name lives while some process holds a handle to it.
#pragma once

#include "base/winerror.h"
#include "base/wintypes.h"
#include "kernel/syncconst.h"

// Handles.
BOOL CloseHandle(HANDLE handle);
// Source and target process must be the calling process (GetCurrentProcess() or a handle to it).
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD access,
                     BOOL inherit, DWORD options);

// Events.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting at this moment (one for an auto-reset event) and leaves it reset.
// Waiters in other processes see a pulse only if they happen to test the object during it.
BOOL PulseEvent(HANDLE event);

// Mutexes.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// Semaphores.
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
HANDLE OpenSemaphoreA(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES a, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateEventA(a, manualReset, initialState, name);
}
inline HANDLE OpenEvent(DWORD access, BOOL inherit, LPCSTR name) { return OpenEventA(access, inherit, name); }
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES a, BOOL initialOwner, LPCSTR name) {
  return CreateMutexA(a, initialOwner, name);
}
inline HANDLE OpenMutex(DWORD access, BOOL inherit, LPCSTR name) { return OpenMutexA(access, inherit, name); }
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES a, LONG initialCount, LONG maximumCount, LPCSTR name) {
  return CreateSemaphoreA(a, initialCount, maximumCount, name);
}
inline HANDLE OpenSemaphore(DWORD access, BOOL inherit, LPCSTR name) { return OpenSemaphoreA(access, inherit, name); }

// Waits.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
// Sleep(0) gives up the rest of the time slice; Sleep(INFINITE) never returns.
void Sleep(DWORD milliseconds);

// Critical sections: recursive locks of one process. A thread blocked in EnterCriticalSection waits
// like any platform wait (virtual time sees it).
struct CRITICAL_SECTION {
  void* lock;  // the platform's lock object, made by InitializeCriticalSection
  LONG reserved[4];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
// A leave by a thread that does not own the section changes nothing.
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Interlocked operations: sequentially consistent, as full barriers on Win32.
inline LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
