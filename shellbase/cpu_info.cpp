/*
 * Answers questions about the processor from one cached record and times its clock on request.
 * Both jobs read through a CCpuSource, which Source picks for the process-wide functions. The
 * first getter fills the record under g_recordLock and later ones reuse it, while the clock is
 * measured again at each call. Identification starts from the system's processor type and refines
 * it with CPUID. The measurement compares time-stamp cycles with counter ticks over a busy loop,
 * and NominalCpuClock turns the result into a listed speed.
 */
#include "shellbase/cpu_info.h"

#include <cstring>
#include <mutex>

#include "kernel/clock.h"
#include "kernel/sysinfo.h"
#include "registry/registry.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define QZ_CPU_X86 1
#endif

namespace {

constexpr char kMakerVendor[] = "GenuineVelor";
constexpr int kBusyLoopRounds = 500000;

class RealSource final : public CCpuSource {
 public:
  // Flips bit 21 in a copy of the flags, loads the copy and reads the flags back; without CPUID
  // the bit does not change. The saved flags are restored at the end.
  bool CanToggleIdFlag() override {
#if defined(__x86_64__)
    ULONGLONG before = 0, after = 0;
    asm volatile(
        "pushfq\n\t"
        "popq %0\n\t"
        "movq %0, %1\n\t"
        "xorq $0x200000, %1\n\t"
        "pushq %1\n\t"
        "popfq\n\t"
        "pushfq\n\t"
        "popq %1\n\t"
        "pushq %0\n\t"
        "popfq"
        : "=&r"(before), "=&r"(after)
        :
        : "cc");
    return ((before ^ after) & 0x200000) != 0;
#elif defined(__i386__)
    return __get_cpuid_max(0, nullptr) != 0;
#else
    return false;
#endif
  }

  void CpuId(DWORD leaf, DWORD regs[4]) override {
    // Where the build has no CPUID the registers stay 0, which IdentifyCpu takes as no leaf beyond
    // 0.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#ifdef QZ_CPU_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(leaf, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
#else
    (void)leaf;
#endif
  }

  DWORD ProcessorType() override {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwProcessorType;
  }

  bool HasFloatingPointKey() override {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\FloatingPointProcessor", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }

  ULONGLONG ReadTimeStampCounter() override {
#ifdef QZ_CPU_X86
    return __rdtsc();
#else
    return 0;
#endif
  }

  // The platform's counter runs at 1 GHz, far above the measurement's gate, as present-day counters do.
  BOOL QueryPerformanceCounter(LARGE_INTEGER* count) override { return ::QueryPerformanceCounter(count); }
  BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) override { return ::QueryPerformanceFrequency(frequency); }

  // 500000 rounds of four nops make 2 million instructions; the volatile asm keeps the optimizer
  // from dropping the loop.
  void BusyLoop() override {
    for (int i = 0; i < kBusyLoopRounds; ++i) asm volatile("nop\n\tnop\n\tnop\n\tnop" ::: "memory");
  }
};

struct NominalRow {
  DWORD low, high, hz;
};

// Ranges are inclusive and do not overlap, so a speed matches one row at most. There are gaps
// between them: 52 to 57 match nothing.
constexpr NominalRow kNominal[] = {
    {48, 51, 50000000},    {58, 61, 60000000},    {64, 67, 66666667},    {73, 76, 75000000},    {82, 85, 83333333},
    {88, 91, 90000000},    {98, 101, 100000000},  {118, 121, 120000000}, {123, 126, 125000000}, {131, 134, 133333333},
    {148, 151, 150000000}, {164, 167, 166666667}, {173, 176, 175555555}, {178, 181, 180000000}, {198, 201, 200000000},
    {208, 211, 210000000}, {231, 234, 233333333}, {238, 241, 240000000}, {262, 269, 266666667}, {295, 303, 300000000},
    {328, 337, 333333333}, {345, 353, 350000000}, {361, 370, 366666667}, {394, 404, 400000000}, {426, 438, 433333333},
    {443, 455, 450000000}, {459, 471, 466666667}, {492, 505, 500000000}, {525, 539, 533333333}, {541, 556, 550000000},
    {591, 606, 600000000}, {640, 655, 650000000}, {656, 674, 666666667}, {689, 707, 700000000}, {722, 740, 733333333},
    {741, 758, 750000000}, {788, 808, 800000000}, {853, 876, 866666667}, {919, 943, 933333333}, {985, 1010, 1000000000},
};

DWORD Low32(LONGLONG v) { return static_cast<DWORD>(static_cast<ULONGLONG>(v)); }

std::mutex g_recordLock;
CpuInfo g_record;
CCpuSource* g_source = nullptr;

CCpuSource& Source() { return g_source ? *g_source : RealCpuSource(); }

// Identification runs under the lock, so threads that arrive together on first use wait for one
// complete record.
const CpuInfo& Record() {
  std::lock_guard<std::mutex> lock(g_recordLock);
  if (!g_record.valid) g_record = IdentifyCpu(Source());
  return g_record;
}

}  // namespace

CCpuSource& RealCpuSource() {
  static RealSource source;
  return source;
}

CpuInfo IdentifyCpu(CCpuSource& source) {
  CpuInfo info;
  switch (source.ProcessorType()) {
    case PROCESSOR_INTEL_386:
      info.family = 3;
      break;
    case PROCESSOR_INTEL_486:
      info.family = 4;
      break;
    case PROCESSOR_INTEL_PENTIUM:
      info.family = 5;
      break;
    default:
      info.family = 0;
      break;
  }
  if (info.family >= 4) {
    const bool fpu = source.HasFloatingPointKey();
    DWORD regs[4] = {};
    if (source.CanToggleIdFlag()) {
      source.CpuId(0, regs);
      // Leaf 0 returns the highest leaf in EAX. When that is 0, leaf 1 cannot be asked and the
      // family from the processor type stands.
      if (regs[0] != 0) {
        char vendor[12];
        const DWORD order[3] = {regs[1], regs[3], regs[2]};  // EBX, EDX, ECX
        for (int r = 0; r < 3; ++r) {
          // Each register holds four letters, lowest byte first: EBX 0x756E6547 gives "Genu".
          for (int b = 0; b < 4; ++b) vendor[r * 4 + b] = static_cast<char>(order[r] >> (8 * b));
        }
        info.velor = std::memcmp(vendor, kMakerVendor, 12) == 0;
        source.CpuId(1, regs);
        // A signature of 0x673 gives family 6 and model 7, replacing the family taken from the
        // processor type.
        info.family = static_cast<int>((regs[0] >> 8) & 0xF);
        info.model = static_cast<int>((regs[0] >> 4) & 0xF);
        const bool packed = (regs[3] >> 23) & 1;
        const bool streaming = (regs[3] >> 25) & 1;
        info.svq = packed && fpu;
        info.lxq = packed && fpu && streaming;
      }
    }
  }
  info.valid = TRUE;
  return info;
}

DWORD NominalCpuClock(DWORD mhz) {
  for (const NominalRow& row : kNominal) {
    if (mhz >= row.low && mhz <= row.high) return row.hz;
  }
  return 1;
}

DWORD MeasureCpuClock(CCpuSource& source) {
  // What one read of the time-stamp counter costs, once the first reads have warmed up.
  DWORD costSum = 0;
  // The first 8 pairs are thrown away and the other 32 summed, hence the division by 32.
  for (int i = 0; i < 40; ++i) {
    ULONGLONG first = source.ReadTimeStampCounter();
    ULONGLONG second = source.ReadTimeStampCounter();
    if (i >= 8) costSum += static_cast<DWORD>(second - first) - 2;
  }
  const DWORD cost = costSum / 32;

  LARGE_INTEGER a{}, b{}, spare{}, frequency{};
  source.QueryPerformanceCounter(&a);
  source.QueryPerformanceCounter(&b);
  source.QueryPerformanceCounter(&a);
  source.QueryPerformanceCounter(&b);
  if (!source.QueryPerformanceCounter(&spare) || !source.QueryPerformanceCounter(&spare) ||
      !source.QueryPerformanceFrequency(&frequency)) {
    return 1;
  }
  const ULONGLONG f = static_cast<ULONGLONG>(frequency.QuadPart);
  DWORD mhz = 0;
  // Outside this gate mhz stays 0, which is in no row, so the answer is 1.
  if ((f >> 32) == 0 && Low32(a.QuadPart) != Low32(b.QuadPart) && f > 1000000 && f < 50000000) {
    LARGE_INTEGER start{}, end{};
    source.QueryPerformanceCounter(&start);
    const ULONGLONG t0 = source.ReadTimeStampCounter();
    source.BusyLoop();
    const ULONGLONG t1 = source.ReadTimeStampCounter();
    source.QueryPerformanceCounter(&end);

    // The span from start to end includes the cost of a counter call, so b - a, taken from the
    // second pair of warm-up reads, is subtracted.
    const DWORD ticks = Low32((end.QuadPart - start.QuadPart) - (b.QuadPart - a.QuadPart));
    // A counter that did not advance (or whose difference wrapped to 0) gives no measurement.
    if (ticks == 0) return 1;
    const ULONGLONG cycles = (t1 - t0) - cost;
    const DWORD c = (cycles >> 32) == 0 ? static_cast<DWORD>(cycles) : 0;
    // Four times the cycles per counter tick, rounded; times the counter's frequency gives 4 x Hz.
    const ULONGLONG q = (4 * static_cast<ULONGLONG>(c) + ticks / 2) / ticks;
    // With f = 10000000, 4500000 cycles over 100000 ticks give q = 180; 180 * f / 4 is 450000000,
    // which rounds to 450 MHz and falls in the row from 443 to 455.
    mhz = (static_cast<DWORD>(q * f) / 4 + 500000) / 1000000;
  }
  return NominalCpuClock(mhz);
}

int GetCpuFamily() { return Record().family; }
int GetCpuModel() { return Record().model; }
BOOL IsSVQUsable() { return Record().svq; }
BOOL IsLXQSupported() { return Record().lxq; }
BOOL IsVelorCpu() { return Record().velor; }

BOOL IsLumaroCpu() {
  const CpuInfo& info = Record();
  return info.lxq && info.velor && info.family == 6 && info.model == 7;
}

DWORD MeasureCpuClock() { return MeasureCpuClock(Source()); }

// The pointer is kept as given, so the source must outlive its use here. The emptied record makes
// the next getter identify again.
void SetCpuSourceForTesting(CCpuSource* source) {
  std::lock_guard<std::mutex> lock(g_recordLock);
  g_source = source;
  g_record = CpuInfo{};
}
