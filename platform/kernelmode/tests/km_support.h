// Helpers of the kernel-mode tests: platform threads running a lambda, knowing that threads have
// begun to wait, and counted strings over UTF-16 texts.
#pragma once

#include <sched.h>

#include <functional>
#include <memory>
#include <string>

#include "kernel/sync.h"
#include "kernel/threads.h"
#include "kernel/waitable.h"
#include "kernelmode/kernel.h"

namespace kmtest {

// A counted string over a UTF-16 text the caller keeps alive.
inline UNICODE_STRING Counted(const std::u16string& text) {
  UNICODE_STRING s;
  s.Length = static_cast<USHORT>(text.size() * 2);
  s.MaximumLength = s.Length;
  s.Buffer = const_cast<PWSTR>(text.data());
  return s;
}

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
