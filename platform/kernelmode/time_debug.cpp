// Time counters, debug output and the kernel's stop.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "kernel/clock.h"
#include "kernelmode/internal.h"

namespace {

// One interval-clock tick: 15.625 ms, in 100 ns units.
constexpr ULONG kTimeIncrement = 156250;

// The mutex guards the other three fields; DbgPrint and both setters hold it while they touch
// them.
struct DebugOutput {
  std::mutex mutex;
  qz::kernelmode::DebugSink sink = nullptr;
  void* context = nullptr;
  int toStderr = -1;  // -1: not yet read from the environment
};

DebugOutput& Debug() {
  static DebugOutput d;
  return d;
}

}  // namespace

namespace qz::kernelmode {

void Stop(const char* fault, const void* object) {
  std::fprintf(stderr, "kernel stop: %s (object %p)\n", fault, object);
  std::fflush(stderr);
  std::abort();
}

void SetDebugSink(DebugSink sink, void* context) {
  std::lock_guard lock(Debug().mutex);
  Debug().sink = sink;
  Debug().context = context;
}

void SetDebugPrintToStderr(bool enabled) {
  std::lock_guard lock(Debug().mutex);
  Debug().toStderr = enabled ? 1 : 0;
}

}  // namespace qz::kernelmode

extern "C" {

void KeQuerySystemTime(PLARGE_INTEGER time) { time->QuadPart = static_cast<LONGLONG>(qz::Clock::WallFileTime()); }

ULONGLONG KeQueryInterruptTime() { return static_cast<ULONGLONG>(qz::Clock::MonotonicNs() / 100); }

void KeQueryTickCount(PLARGE_INTEGER ticks) {
  // Whole ticks, rounded down: one second is 10,000,000 units of 100 ns, and divided by 156,250
  // that gives 64 ticks.
  ticks->QuadPart = static_cast<LONGLONG>(KeQueryInterruptTime() / kTimeIncrement);
}

ULONG KeQueryTimeIncrement() { return kTimeIncrement; }

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  if (frequency) QueryPerformanceFrequency(frequency);
  return count;
}

ULONG DbgPrint(PCSTR format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // A va_list is used up by one pass, so the copy is spent on measuring the text and the original
  // is kept for the formatting below. A negative count, a formatting error, leaves the text empty.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The size passed counts the terminating zero, which lands on the string's own terminator.
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);

  auto& d = Debug();
  std::lock_guard lock(d.mutex);
  // The environment is read at the first print that finds no choice made, so an earlier
  // SetDebugPrintToStderr wins over it.
  if (d.toStderr < 0) {
    const char* env = std::getenv("QZ_DBGPRINT");
    d.toStderr = env && env[0] == '1' ? 1 : 0;
  }
  // The sink runs with the lock held, so it must not call DbgPrint or the setters itself.
  if (d.sink) d.sink(text.c_str(), d.context);
  if (d.toStderr == 1) std::fputs(text.c_str(), stderr);
  return static_cast<ULONG>(STATUS_SUCCESS);
}

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
  std::fprintf(stderr, "kernel stop: bug check 0x%08X (%#zx, %#zx, %#zx, %#zx)\n", code, static_cast<size_t>(p1),
               static_cast<size_t>(p2), static_cast<size_t>(p3), static_cast<size_t>(p4));
  std::fflush(stderr);
  std::abort();
}

}  // extern "C"
