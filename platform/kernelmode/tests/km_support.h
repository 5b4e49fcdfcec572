// Helpers of the kernel-mode tests: platform threads running a lambda, and knowing that threads
// have begun to wait.
#pragma once

#include <sched.h>

#include <functional>
#include <memory>

#include "kernel/sync.h"
#include "kernel/threads.h"
#include "kernel/waitable.h"
#include "kernelmode/kernel.h"

namespace kmtest {

inline HANDLE Start(std::function<void()> body) {
  auto* fn = new std::function<void()>(std::move(body));
  return CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return 0;
      },
      fn, 0, nullptr);
}

inline void Join(HANDLE thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// Spins in real time (no platform wait) until `n` threads wait.
inline void UntilWaiting(size_t n) {
  while (qz::kernel::WaitsInProgress() < n) sched_yield();
}

inline LARGE_INTEGER RelativeMs(LONGLONG ms) {
  LARGE_INTEGER t;
  t.QuadPart = -ms * 10000;
  return t;
}

}  // namespace kmtest
