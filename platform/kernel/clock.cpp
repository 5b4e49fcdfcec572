/*
 * Answers the Win32 time calls from either the host's clocks or a manual count of nanoseconds, as
 * g_mode selects. In manual modes wall time is that count plus an offset, so one can be set
 * without disturbing the other. SetMode must leave Real first, since Advance, SetTickCount and
 * SetWallTime do nothing in it. Those setters hold the kernel lock, and the ones that change the
 * mode or the count call a kernel hook before letting go. Calendar conversions pass through a day
 * number relative to 1970.
 */
#include "kernel/clock.h"

#include <time.h>

#include <atomic>
#include <mutex>

#include "base/winerror.h"
#include "kernel/waitable.h"

namespace qz {
namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;
constexpr int64_t kNsPerMs = 1000000;

// Manual time lives in these, written under the kernel lock; readers need no lock.
std::atomic<int> g_mode{static_cast<int>(ClockMode::Real)};
std::atomic<int64_t> g_manualNs{0};
std::atomic<int64_t> g_wallOffsetNs{0};  // wall ns since 1970 = manual ns + offset

int64_t RealWallNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t WallNs() {
  if (g_mode.load() == static_cast<int>(ClockMode::Real)) return RealWallNs();
  return g_manualNs.load() + g_wallOffsetNs.load();
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round the 400-year era
  // down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year: 1 March gives 0 and 1 April (153 + 2) / 5 = 31.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 this is 4 * 146097 + 135080 - 719468 = 0; 1601-01-01 gives -134774.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On an era's last day, 146096, the sum is
  // 146096 - 100 + 4 - 1 = 145999, year 399; without the last term it would reach 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

uint64_t ToU64(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME FromU64(uint64_t v) { return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)}; }

// FILETIME (non-negative as a signed 64-bit value) to its UTC calendar fields.
void Split(uint64_t fileTime, SYSTEMTIME& st) {
  const uint64_t kPerDay = 864000000000ULL;
  const int64_t days1601 = static_cast<int64_t>(fileTime / kPerDay);
  uint64_t rest = fileTime % kPerDay;
  const int64_t days1970 = days1601 + DaysFromCivil(1601, 1, 1);
  int64_t y;
  unsigned m, d;
  CivilFromDays(days1970, y, m, d);
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  // The remainder may be negative, down to -6, and adding 11 keeps the sum positive. Day 0 gives
  // 4, Thursday; day -134774 gives (-3 + 11) % 7 = 1, Monday.
  st.wDayOfWeek = static_cast<WORD>(((days1970 % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  st.wHour = static_cast<WORD>(rest / 36000000000ULL);
  rest %= 36000000000ULL;
  st.wMinute = static_cast<WORD>(rest / 600000000ULL);
  rest %= 600000000ULL;
  st.wSecond = static_cast<WORD>(rest / 10000000ULL);
  rest %= 10000000ULL;
  // Anything below a millisecond is dropped, so converting back may give a slightly earlier
  // FILETIME.
  st.wMilliseconds = static_cast<WORD>(rest / 10000ULL);
}

// The offset of local time from UTC now, in FILETIME units.
int64_t LocalOffsetNow() {
  // Uses WallNs, so under manual time the daylight saving rule follows the manual date.
  time_t secs = static_cast<time_t>(WallNs() / 1000000000LL);
  tm local{};
  if (!localtime_r(&secs, &local)) return 0;
  return static_cast<int64_t>(local.tm_gmtoff) * 10000000LL;
}

// Inline in both readers below: ClockNowNs is on every message's path.
inline int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

namespace kernel {
// Reads the host's clock in every mode, unlike ClockNowNs.
int64_t ClockRealNs() { return MonotonicNs(); }

int64_t ClockNowNs() {
  if (g_mode.load(std::memory_order_relaxed) != static_cast<int>(ClockMode::Real)) return g_manualNs.load();
  return MonotonicNs();
}
bool ClockIsReal() { return g_mode.load() == static_cast<int>(ClockMode::Real); }
bool ClockIsVirtual() { return g_mode.load() == static_cast<int>(ClockMode::Virtual); }
// Moves manual time forward only; an earlier or equal target is ignored. The caller holds the
// kernel lock, because the test and the store are separate steps. Wall time moves along, as the
// offset stays.
void ClockJumpToLocked(int64_t ns) {
  if (ns > g_manualNs.load()) g_manualNs.store(ns);
}
}  // namespace kernel

void Clock::SetMode(ClockMode mode) {
  std::lock_guard lock(kernel::KernelLock());
  const auto old = static_cast<ClockMode>(g_mode.load());
  if (old == mode) return;
  if (old == ClockMode::Real) {
    // Manual time starts where real time stands, so tick counts read before stay in the past.
    const int64_t mono = kernel::ClockRealNs();
    g_manualNs.store(mono);
    g_wallOffsetNs.store(RealWallNs() - mono);
  }
  // Stored after the count and offset, because readers take no lock and choose their source by
  // this value. A change between two manual modes keeps both as they are.
  g_mode.store(static_cast<int>(mode));
  kernel::ClockModeChangedLocked();
}

ClockMode Clock::Mode() { return static_cast<ClockMode>(g_mode.load()); }

void Clock::Advance(uint64_t ms) {
  std::lock_guard lock(kernel::KernelLock());
  if (g_mode.load() == static_cast<int>(ClockMode::Real)) return;
  g_manualNs.store(g_manualNs.load() + static_cast<int64_t>(ms) * kNsPerMs);
  kernel::ClockMovedLocked();
}

void Clock::SetTickCount(uint64_t ms) {
  std::lock_guard lock(kernel::KernelLock());
  if (g_mode.load() == static_cast<int>(ClockMode::Real)) return;
  const int64_t now = static_cast<int64_t>(ms) * kNsPerMs;
  // The offset absorbs the jump, so wall time stands still: with a count of 5 s and an offset of
  // 100 s, setting 2000 ms gives 2 s and 103 s, still 105 s. The count may go backwards here.
  g_wallOffsetNs.store(g_wallOffsetNs.load() + g_manualNs.load() - now);
  g_manualNs.store(now);
  kernel::ClockMovedLocked();
}

void Clock::SetWallTime(uint64_t fileTime) {
  std::lock_guard lock(kernel::KernelLock());
  if (g_mode.load() == static_cast<int>(ClockMode::Real)) return;
  const int64_t wallNs = (static_cast<int64_t>(fileTime) - kUnixEpochFileTime) * 100;
  // Only the offset changes, so tick counts and the performance counter don't notice.
  g_wallOffsetNs.store(wallNs - g_manualNs.load());
}

int64_t Clock::MonotonicNs() { return kernel::ClockNowNs(); }

uint64_t Clock::WallFileTime() { return static_cast<uint64_t>(WallNs() / 100 + kUnixEpochFileTime); }

}  // namespace qz

// Wraps to 0 after 2^32 ms, about 49.7 days; unsigned differences stay right across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(qz::Clock::MonotonicNs() / 1000000); }

void GetSystemTimeAsFileTime(FILETIME* time) {
  if (time) *time = qz::FromU64(qz::Clock::WallFileTime());
}

void GetSystemTime(SYSTEMTIME* time) {
  if (time) qz::Split(qz::Clock::WallFileTime(), *time);
}

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  const int64_t utc = static_cast<int64_t>(qz::Clock::WallFileTime());
  int64_t local = utc;
  time_t secs = static_cast<time_t>((utc - qz::kUnixEpochFileTime) / 10000000LL);
  tm parts{};
  if (localtime_r(&secs, &parts)) local += static_cast<int64_t>(parts.tm_gmtoff) * 10000000LL;
  // Split takes an unsigned value, so a local time before 1601 is clamped to 0 or it would wrap to
  // a far future date.
  qz::Split(static_cast<uint64_t>(local < 0 ? 0 : local), *time);
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  // Split needs a value that is non-negative as a signed number, hence the test of the top bit.
  if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  qz::Split(qz::ToU64(*fileTime), *systemTime);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
  // The month is tested before DaysInMonth uses it as an index, and the 1601 limit keeps the day
  // count below from going negative. wDayOfWeek is not looked at.
  if (!st || !fileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > qz::DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t days = qz::DaysFromCivil(st->wYear, st->wMonth, st->wDay) - qz::DaysFromCivil(1601, 1, 1);
  // For 1970-01-01 00:00, 134774 days make 11644473600000 ms, which times 10000 is
  // kUnixEpochFileTime.
  const uint64_t ms = static_cast<uint64_t>(days) * 86400000ULL + st->wHour * 3600000ULL + st->wMinute * 60000ULL +
                      st->wSecond * 1000ULL + st->wMilliseconds;
  *fileTime = qz::FromU64(ms * 10000ULL);
  return TRUE;
}

// As on Win32, both directions use the offset in force now, not the one at the converted time.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  if (!fileTime || !localFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *localFileTime = qz::FromU64(qz::ToU64(*fileTime) + static_cast<uint64_t>(qz::LocalOffsetNow()));
  return TRUE;
}

// Undoes FileTimeToLocalFileTime exactly while the offset stays the same between the calls. A
// negative offset works too, as unsigned arithmetic wraps modulo 2^64.
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
  if (!fileTime || !localFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fileTime = qz::FromU64(qz::ToU64(*localFileTime) - static_cast<uint64_t>(qz::LocalOffsetNow()));
  return TRUE;
}

// Both pointers must be valid; the times compare as unsigned 64-bit values.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  const uint64_t x = qz::ToU64(*a), y = qz::ToU64(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  // Counts nanoseconds, matching the frequency below; under manual time an interval grows only
  // when that time is moved.
  count->QuadPart = qz::Clock::MonotonicNs();
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  frequency->QuadPart = 1000000000LL;
  return TRUE;
}
