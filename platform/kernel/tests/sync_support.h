// Helpers of the synchronisation tests: platform threads running a lambda, and a way to know that
// they have begun to wait.
#pragma once

#include <sched.h>

#include <functional>
#include <memory>

#include "kernel/sync.h"
#include "kernel/threads.h"
#include "kernel/waitable.h"

namespace synctest {

// Starts a platform thread (CreateThread) running `body`; its return value is the exit code.
inline HANDLE Start(std::function<DWORD()> body, DWORD flags = 0, DWORD* tid = nullptr) {
  auto* fn = new std::function<DWORD()>(std::move(body));
  return CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        std::unique_ptr<std::function<DWORD()>> f(static_cast<std::function<DWORD()>*>(p));
        return (*f)();
      },
      fn, flags, tid);
}

// Spins (yielding real time, never sleeping on the platform clock) until `n` threads wait.
inline void UntilWaiting(size_t n) {
  while (qz::kernel::WaitsInProgress() < n) sched_yield();
}

// Waits for a thread and returns its exit code.
inline DWORD Join(HANDLE thread) {
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

}  // namespace synctest
