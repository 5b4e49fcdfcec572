#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/tests/sync_support.h"

namespace {

struct CalendarCase {
  SYSTEMTIME time;
  uint64_t fileTime;
};

uint64_t U64(const FILETIME& ft) { return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }
FILETIME Ft(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

TEST(Clock, CalendarConversionsBothWays) {
  // {year, month, day of week, day, hour, minute, second, ms}
  const CalendarCase cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0ULL},                         // a Monday
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},        // a Thursday
      {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ULL},  // a Tuesday, leap day
      {{1601, 1, 2, 2, 0, 0, 0, 1}, 864000000000ULL + 10000ULL},
  };
  for (const auto& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft)) << c.time.wYear;
    EXPECT_EQ(U64(ft), c.fileTime) << c.time.wYear;
    SYSTEMTIME back{};
    FILETIME in = Ft(c.fileTime);
    ASSERT_TRUE(FileTimeToSystemTime(&in, &back));
    EXPECT_EQ(back.wYear, c.time.wYear);
    EXPECT_EQ(back.wMonth, c.time.wMonth);
    EXPECT_EQ(back.wDay, c.time.wDay);
    EXPECT_EQ(back.wDayOfWeek, c.time.wDayOfWeek) << c.time.wYear;
    EXPECT_EQ(back.wHour, c.time.wHour);
    EXPECT_EQ(back.wMinute, c.time.wMinute);
    EXPECT_EQ(back.wSecond, c.time.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.time.wMilliseconds);
  }
}

TEST(Clock, InvalidCalendarFieldsAreRefused) {
  const SYSTEMTIME bad[] = {
      {1600, 12, 0, 31, 0, 0, 0, 0},  // before 1601
      {2001, 13, 0, 1, 0, 0, 0, 0},   // month 13
      {2001, 2, 0, 29, 0, 0, 0, 0},   // not a leap year
      {1900, 2, 0, 29, 0, 0, 0, 0},   // a century that is not a leap year
      {2001, 4, 0, 31, 0, 0, 0, 0},   // April has 30 days
      {2001, 1, 0, 0, 0, 0, 0, 0},    // day 0
      {2001, 1, 0, 1, 24, 0, 0, 0},   // hour 24
      {2001, 1, 0, 1, 0, 60, 0, 0},  {2001, 1, 0, 1, 0, 0, 60, 0}, {2001, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const auto& st : bad) {
    FILETIME ft{1, 2};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  const SYSTEMTIME leap2000{2000, 2, 0, 29, 0, 0, 0, 0};
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&leap2000, &ft));
  FILETIME negative{0, 0x80000000u};
  SYSTEMTIME st{};
  EXPECT_FALSE(FileTimeToSystemTime(&negative, &st));
}

TEST(Clock, ManualTimeMovesOnlyWhenAdvanced) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  const ULONGLONG t0 = GetTickCount64();
  LARGE_INTEGER c0{}, c1{}, f{};
  FILETIME w0{}, w1{};
  QueryPerformanceCounter(&c0);
  GetSystemTimeAsFileTime(&w0);
  Sleep(0);
  EXPECT_EQ(GetTickCount64(), t0);
  qz::clock::Advance(1500);
  EXPECT_EQ(GetTickCount64(), t0 + 1500);
  QueryPerformanceCounter(&c1);
  QueryPerformanceFrequency(&f);
  EXPECT_EQ(f.QuadPart, 1000000000LL);
  EXPECT_EQ(c1.QuadPart - c0.QuadPart, 1500LL * 1000000);
  GetSystemTimeAsFileTime(&w1);
  EXPECT_EQ(U64(w1) - U64(w0), 1500ULL * 10000);
}

TEST(Clock, TickCountWrapsAfter49Days) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  qz::Clock::SetTickCount(0xFFFFFFFFull - 10);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF5u);
  qz::clock::Advance(20);
  EXPECT_EQ(GetTickCount(), 9u);
  EXPECT_EQ(GetTickCount64(), 0x100000009ull);
  // Elapsed time by unsigned subtraction stays right across the wrap.
  EXPECT_EQ(GetTickCount() - 0xFFFFFFF5u, 20u);
}

TEST(Clock, WallTimeCanBeSetInManualMode) {
  setenv("TZ", "UTC", 1);
  tzset();
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  qz::Clock::SetWallTime(125963012967890000ULL);  // 2000-02-29 12:34:56.789
  SYSTEMTIME utc{}, local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  EXPECT_EQ(utc.wYear, 2000);
  EXPECT_EQ(utc.wMonth, 2);
  EXPECT_EQ(utc.wDay, 29);
  EXPECT_EQ(utc.wHour, 12);
  EXPECT_EQ(utc.wMilliseconds, 789);
  EXPECT_EQ(local.wHour, 12);
  qz::clock::Advance(12 * 3600 * 1000);
  GetSystemTime(&utc);
  EXPECT_EQ(utc.wMonth, 3);
  EXPECT_EQ(utc.wDay, 1);
  EXPECT_EQ(utc.wDayOfWeek, 3);  // Wednesday
}

TEST(Clock, LocalTimeFollowsTheZone) {
  setenv("TZ", "EST5", 1);  // five hours behind UTC, no summer time
  tzset();
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  qz::Clock::SetWallTime(125963012967890000ULL);
  SYSTEMTIME local{};
  GetLocalTime(&local);
  EXPECT_EQ(local.wHour, 7);
  FILETIME utc = Ft(125963012967890000ULL), loc{}, back{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &loc));
  EXPECT_EQ(U64(utc) - U64(loc), 5ULL * 3600 * 10000000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&loc, &back));
  EXPECT_EQ(U64(back), U64(utc));
  EXPECT_EQ(CompareFileTime(&loc, &utc), -1);
  EXPECT_EQ(CompareFileTime(&utc, &loc), 1);
  EXPECT_EQ(CompareFileTime(&utc, &back), 0);
}

TEST(Clock, TimeOutsFollowTheManualClock) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const ULONGLONG start = GetTickCount64();
  HANDLE waiter = synctest::Start([&] { return WaitForSingleObject(never, 5000); });
  synctest::UntilWaiting(1);
  qz::clock::Advance(4999);
  DWORD code = 0;
  GetExitCodeThread(waiter, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(waiter, 0), WAIT_TIMEOUT);
  qz::clock::Advance(1);
  EXPECT_EQ(synctest::Join(waiter), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount64() - start, 5000u);
  CloseHandle(never);
}

// A wait up to an absolute time ends at that time however far the clock moved before it began, where
// a relative time-out taken from an earlier reading would end late.
TEST(Clock, AWaitUntilATimeEndsThenWhenTheClockMovedBeforeIt) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto object = qz::kernel::ResolveWaitable(never);
  qz::kernel::Waitable* objects[] = {object.get()};
  const int64_t due = qz::Clock::MonotonicNs() + 1'000'000'000;
  qz::clock::Advance(400);  // as if between the waiter's reading of the clock and its wait
  HANDLE waiter = synctest::Start([&] { return qz::kernel::WaitUntil(objects, false, due); });
  synctest::UntilWaiting(1);
  qz::clock::Advance(599);
  EXPECT_EQ(WaitForSingleObject(waiter, 0), WAIT_TIMEOUT);
  qz::clock::Advance(1);
  EXPECT_EQ(synctest::Join(waiter), WAIT_TIMEOUT);
  // Already past: a time-out at once, unless the object can be taken.
  EXPECT_EQ(qz::kernel::WaitUntil(objects, false, due), WAIT_TIMEOUT);
  SetEvent(never);
  EXPECT_EQ(qz::kernel::WaitUntil(objects, false, due), WAIT_OBJECT_0);
  CloseHandle(never);
}

TEST(Clock, SleepFollowsTheManualClock) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  HANDLE sleeper = synctest::Start([] {
    Sleep(30000);
    return DWORD{7};
  });
  synctest::UntilWaiting(1);
  qz::clock::Advance(29999);
  EXPECT_EQ(WaitForSingleObject(sleeper, 0), WAIT_TIMEOUT);
  qz::clock::Advance(1);
  EXPECT_EQ(synctest::Join(sleeper), 7u);
}

// Virtual time: when every platform thread waits, time jumps to the earliest deadline, so events
// keep their real-time order at no real cost.
TEST(Clock, VirtualTimeJumpsToTheEarliestDeadline) {
  qz::Clock::Scope virt(qz::ClockMode::Virtual);
  const ULONGLONG start = GetTickCount64();
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ULONGLONG setAt = 0, seenAt = 0;
  HANDLE setter = synctest::Start([&] {
    Sleep(2000);
    setAt = GetTickCount64();
    SetEvent(ready);
    return DWORD{0};
  });
  HANDLE waiter = synctest::Start([&] {
    DWORD r = WaitForSingleObject(ready, 10000);  // must not time out: the setter comes first
    seenAt = GetTickCount64();
    return r;
  });
  EXPECT_EQ(synctest::Join(waiter), WAIT_OBJECT_0);
  synctest::Join(setter);
  EXPECT_EQ(setAt - start, 2000u);
  EXPECT_EQ(seenAt - start, 2000u);
  // A lone time-out passes at once too.
  EXPECT_EQ(WaitForSingleObject(ready, 0), WAIT_OBJECT_0);
  ResetEvent(ready);
  EXPECT_EQ(WaitForSingleObject(ready, 60000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount64() - start, 62000u);
  CloseHandle(ready);
}

TEST(Clock, VirtualTimeWaitsForARunningThread) {
  qz::Clock::Scope virt(qz::ClockMode::Virtual);
  const ULONGLONG start = GetTickCount64();
  volatile LONG go = 0;
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // This thread runs without waiting until the main thread lets it go; meanwhile the main thread's
  // time-out must not pass, since not every thread is blocked.
  HANDLE busy = synctest::Start([&] {
    while (InterlockedCompareExchange(&go, 0, 0) == 0) sched_yield();
    SetEvent(done);
    return DWORD{0};
  });
  HANDLE timer = synctest::Start([&] { return WaitForSingleObject(done, 1000); });
  synctest::UntilWaiting(1);
  InterlockedExchange(&go, 1);
  EXPECT_EQ(synctest::Join(timer), WAIT_OBJECT_0);
  synctest::Join(busy);
  EXPECT_LT(GetTickCount64() - start, 1000u);
  CloseHandle(done);
}

TEST(Clock, RealTickCountNeverGoesBack) {
  ULONGLONG last = GetTickCount64();
  for (int i = 0; i < 1000; ++i) {
    ULONGLONG now = GetTickCount64();
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
