// The platform clock: every tick count, time-out, Sleep and timer of the platform reads it.
//
// Real mode (the default, what the program runs on) follows the host's monotonic and wall clocks.
// Tests switch to a manual mode, where time stands still until they move it:
//   qz::Clock::Scope manual(qz::ClockMode::Manual);   // frozen at the current reading
//   ... start a thread that waits 10 s ...
//   qz::clock::Advance(10000);                         // its wait times out now, at no real cost
// or to virtual time (ClockMode::Virtual): manual, and whenever every platform thread is blocked in a
// platform wait, time jumps to the earliest deadline among them, so a program's 2 s pause or a 10 s
// time-out passes at once while the order of events stays that of real time. Threads a test starts
// itself count once they call into the platform; threads of CreateThread count from their creation.
// A thread waiting for another process (a child's handle, a mutex shared with other processes) is not
// blocked in this sense, so virtual time does not run away from a process that is still working.
// Switch modes only while no thread waits with a time-out.
#pragma once

#include <cstdint>

#include "base/wintypes.h"

namespace qz {

enum class ClockMode { Real, Manual, Virtual };

class Clock {
 public:
  static void SetMode(ClockMode mode);
  static ClockMode Mode();
  // Manual and virtual modes: moves time forward and ends the waits whose time-out has come.
  static void Advance(uint64_t ms);
  // Manual and virtual modes: sets the tick count (the wall time stays), e.g. just below a wrap.
  static void SetTickCount(uint64_t ms);
  // Manual and virtual modes: sets the wall time, in FILETIME units (100 ns since 1601, UTC).
  static void SetWallTime(uint64_t fileTime);
  // Monotonic time in nanoseconds: GetTickCount64 is this in milliseconds.
  static int64_t MonotonicNs();
  // Wall time in FILETIME units.
  static uint64_t WallFileTime();

  // Sets a mode for a scope and returns to real time after it.
  class Scope {
   public:
    explicit Scope(ClockMode mode) { SetMode(mode); }
    ~Scope() { SetMode(ClockMode::Real); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  };
};

namespace clock {
inline void Advance(uint64_t ms) { Clock::Advance(ms); }
}  // namespace clock

}  // namespace qz

// Win32 time functions, read from the platform clock.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetSystemTime(SYSTEMTIME* time);
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTimeAsFileTime(FILETIME* time);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
// The counter counts nanoseconds of the platform clock; its frequency is 1 GHz.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
