#include "shellbase/cpu_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

constexpr DWORD kBitPacked = 1u << 23;
constexpr DWORD kBitStreaming = 1u << 25;

DWORD VendorWord(const char* text, int word) {
  DWORD v = 0;
  for (int b = 0; b < 4; ++b) v |= DWORD(static_cast<unsigned char>(text[word * 4 + b])) << (8 * b);
  return v;
}

// A scripted machine: identification inputs, and counters that give back the values queued for them.
class FakeSource : public CCpuSource {
 public:
  bool toggles = true;
  DWORD maxLeaf = 1;
  const char* vendor = "GenuineVelor";
  DWORD family = 6, model = 7;
  DWORD edx = kBitPacked | kBitStreaming;
  DWORD type = 586;
  bool fpuKey = true;
  int cpuidCalls = 0;

  std::vector<LONGLONG> perf;  // in read order; the last one repeats
  std::vector<ULONGLONG> tsc;
  LONGLONG frequency = 4000000;
  bool frequencyFails = false;
  int perfFailsFrom = 1 << 30;  // reads from this index on fail
  size_t perfReads = 0, tscReads = 0;

  bool CanToggleIdFlag() override { return toggles; }
  void CpuId(DWORD leaf, DWORD regs[4]) override {
    ++cpuidCalls;
    std::memset(regs, 0, 4 * sizeof(DWORD));
    if (leaf == 0) {
      regs[0] = maxLeaf;
      regs[1] = VendorWord(vendor, 0);
      regs[3] = VendorWord(vendor, 1);
      regs[2] = VendorWord(vendor, 2);
    } else if (leaf == 1) {
      regs[0] = (family << 8) | (model << 4) | 3;  // stepping 3
      regs[3] = edx;
    }
  }
  DWORD ProcessorType() override { return type; }
  bool HasFloatingPointKey() override { return fpuKey; }
  ULONGLONG ReadTimeStampCounter() override {
    if (tsc.empty()) return 0;
    size_t i = tscReads < tsc.size() ? tscReads : tsc.size() - 1;
    ++tscReads;
    return tsc[i];
  }
  BOOL QueryPerformanceCounter(LARGE_INTEGER* count) override {
    size_t n = perfReads++;
    if (static_cast<int>(n) >= perfFailsFrom) return FALSE;
    count->QuadPart = perf.empty() ? 0 : perf[n < perf.size() ? n : perf.size() - 1];
    return TRUE;
  }
  BOOL QueryPerformanceFrequency(LARGE_INTEGER* f) override {
    if (frequencyFails) return FALSE;
    f->QuadPart = frequency;
    return TRUE;
  }
  void BusyLoop() override {}
};

// A machine whose processor runs at `hz` against a performance counter of `counterHz`, measured over
// about 10 ms. Each pair of time-stamp reads costs 22 cycles, each counter read 3 ticks.
FakeSource ClockedAt(double hz, LONGLONG counterHz) {
  FakeSource s;
  s.frequency = counterHz;
  const LONGLONG ticks = counterHz / 100;
  const LONGLONG readCost = 3;
  s.perf = {0, readCost, 10, 10 + readCost, 20, 21, 100, 100 + ticks + readCost};
  for (int i = 0; i < 40; ++i) {
    s.tsc.push_back(1000 * i);
    s.tsc.push_back(1000 * i + 22);
  }
  const ULONGLONG cycles = static_cast<ULONGLONG>(hz * static_cast<double>(ticks) / static_cast<double>(counterHz));
  const ULONGLONG t0 = 10000000;
  s.tsc.push_back(t0);
  s.tsc.push_back(t0 + cycles + 20);  // the measured span includes one read's cost
  return s;
}

TEST(CpuIdentification, DecodesTheInputsAsTheTablesSay) {
  struct Case {
    const char* what;
    DWORD type;
    bool toggles;
    DWORD maxLeaf;
    const char* vendor;
    DWORD family, model, edx;
    bool fpuKey;
    int wantFamily, wantModel;
    BOOL wantSvq, wantLxq, wantVelor, wantLumaro;
  };
  const Case cases[] = {
      {"no CPUID, 486", 486, false, 1, "GenuineVelor", 6, 7, kBitPacked | kBitStreaming, true, 4, 0, 0, 0, 0, 0},
      {"no CPUID, 586", 586, false, 1, "GenuineVelor", 6, 7, kBitPacked | kBitStreaming, true, 5, 0, 0, 0, 0, 0},
      {"386: CPUID is not tried", 386, true, 1, "GenuineVelor", 6, 7, kBitPacked | kBitStreaming, true, 3, 0, 0, 0, 0,
       0},
      {"unknown processor type", 8664, true, 1, "GenuineVelor", 6, 7, kBitPacked | kBitStreaming, true, 0, 0, 0, 0, 0,
       0},
      {"highest leaf 0", 586, true, 0, "GenuineVelor", 6, 7, kBitPacked | kBitStreaming, true, 5, 0, 0, 0, 0, 0},
      {"all features", 586, true, 1, "GenuineVelor", 6, 7, kBitPacked | kBitStreaming, true, 6, 7, 1, 1, 1, 1},
      {"model 8", 586, true, 1, "GenuineVelor", 6, 8, kBitPacked | kBitStreaming, true, 6, 8, 1, 1, 1, 0},
      {"family 5 model 7", 586, true, 1, "GenuineVelor", 5, 7, kBitPacked | kBitStreaming, true, 5, 7, 1, 1, 1, 0},
      {"other vendor", 586, true, 1, "GenuineOther", 6, 7, kBitPacked | kBitStreaming, true, 6, 7, 1, 1, 0, 0},
      {"no floating-point key", 586, true, 1, "GenuineVelor", 6, 7, kBitPacked | kBitStreaming, false, 6, 7, 0, 0, 1,
       0},
      {"packed bit only", 586, true, 1, "GenuineVelor", 6, 7, kBitPacked, true, 6, 7, 1, 0, 1, 0},
      {"streaming bit only", 586, true, 1, "GenuineVelor", 6, 7, kBitStreaming, true, 6, 7, 0, 0, 1, 0},
      {"486 with CPUID", 486, true, 1, "GenuineVelor", 4, 3, 0, true, 4, 3, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    FakeSource s;
    s.type = c.type;
    s.toggles = c.toggles;
    s.maxLeaf = c.maxLeaf;
    s.vendor = c.vendor;
    s.family = c.family;
    s.model = c.model;
    s.edx = c.edx;
    s.fpuKey = c.fpuKey;
    SetCpuSourceForTesting(&s);
    EXPECT_EQ(GetCpuFamily(), c.wantFamily) << c.what;
    EXPECT_EQ(GetCpuModel(), c.wantModel) << c.what;
    EXPECT_EQ(IsSVQUsable(), c.wantSvq) << c.what;
    EXPECT_EQ(IsLXQSupported(), c.wantLxq) << c.what;
    EXPECT_EQ(IsVelorCpu(), c.wantVelor) << c.what;
    EXPECT_EQ(IsLumaroCpu(), c.wantLumaro) << c.what;
  }
  SetCpuSourceForTesting(nullptr);
}

TEST(CpuIdentification, FillsTheRecordOnceThenOnlyReadsIt) {
  FakeSource s;
  SetCpuSourceForTesting(&s);
  EXPECT_EQ(GetCpuFamily(), 6);
  const int calls = s.cpuidCalls;
  EXPECT_GT(calls, 0);
  EXPECT_EQ(GetCpuModel(), 7);
  EXPECT_TRUE(IsLumaroCpu());
  EXPECT_EQ(s.cpuidCalls, calls);
  SetCpuSourceForTesting(nullptr);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(CpuIdentification, DecodesTheRunningProcessor) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  ASSERT_NE(__get_cpuid(1, &a, &b, &c, &d), 0);
  CpuInfo info = IdentifyCpu(RealCpuSource());
  EXPECT_TRUE(info.valid);
  EXPECT_EQ(info.family, static_cast<int>((a >> 8) & 0xF));
  EXPECT_EQ(info.model, static_cast<int>((a >> 4) & 0xF));
  // The platform writes the floating-point processor key at boot, so the flags follow leaf 1 alone.
  EXPECT_EQ(info.svq, BOOL((d >> 23) & 1));
  EXPECT_EQ(info.lxq, BOOL((d >> 23) & 1 && (d >> 25) & 1));
  // No real processor carries the maker's vendor text.
  EXPECT_FALSE(info.velor);
}
#endif

TEST(CpuClock, MapsMeasuredSpeedsToNominalOnes) {
  const struct {
    DWORD mhz, hz;
  } cases[] = {
      {0, 1},           {47, 1},           {48, 50000000},     {51, 50000000},   {52, 1},
      {57, 1},          {58, 60000000},    {66, 66666667},     {98, 100000000},  {101, 100000000},
      {102, 1},         {172, 1},          {173, 175555555},   {176, 175555555}, {177, 1},
      {178, 180000000}, {233, 233333333},  {266, 266666667},   {300, 300000000}, {333, 333333333},
      {450, 450000000}, {500, 500000000},  {540, 1},           {541, 550000000}, {639, 1},
      {640, 650000000}, {655, 650000000},  {656, 666666667},   {674, 666666667}, {675, 1},
      {740, 733333333}, {741, 750000000},  {758, 750000000},   {759, 1},         {866, 866666667},
      {933, 933333333}, {985, 1000000000}, {1010, 1000000000}, {1011, 1},        {4000, 1},
  };
  for (auto c : cases) EXPECT_EQ(NominalCpuClock(c.mhz), c.hz) << c.mhz << " MHz";
}

TEST(CpuClock, MeasuresTheSpeedAgainstTheCounter) {
  const struct {
    double hz;
    LONGLONG counterHz;
    DWORD want;
  } cases[] = {
      {100e6, 4000000, 100000000},
      {102e6, 4000000, 1},
      {1011e6, 4000000, 1},
      {1000e6, 4000000, 1000000000},
      {175e6, 4000000, 175555555},
      {233.3e6, 4000000, 233333333},
      // Classic counters, and one just inside the gates at each end: no constant term pushes a true
      // 100 MHz out of its row.
      {100e6, 1193182, 100000000},
      {100e6, 3579545, 100000000},
      {100e6, 1000001, 100000000},
      {100e6, 49999999, 100000000},
      {450e6, 3579545, 450000000},
      // The counter's frequency must lie strictly between 1 MHz and 50 MHz.
      {100e6, 1000000, 1},
      {100e6, 50000000, 1},
      {100e6, 1000000000, 1},
      {100e6, 0x100000000LL + 4000000, 1},
  };
  for (auto c : cases) {
    FakeSource s = ClockedAt(c.hz, c.counterHz);
    EXPECT_EQ(MeasureCpuClock(s), c.want) << c.hz << " Hz against " << c.counterHz;
  }
}

TEST(CpuClock, GivesOneWhenTheCounterCannotMeasure) {
  {
    FakeSource s = ClockedAt(100e6, 4000000);
    s.frequencyFails = true;
    EXPECT_EQ(MeasureCpuClock(s), 1u) << "frequency query fails";
  }
  for (int failFrom : {4, 5}) {
    FakeSource s = ClockedAt(100e6, 4000000);
    s.perfFailsFrom = failFrom;
    EXPECT_EQ(MeasureCpuClock(s), 1u) << "counter read " << failFrom << " fails";
  }
  {
    FakeSource s = ClockedAt(100e6, 4000000);
    s.perf[3] = s.perf[2];  // two reads in a row give the same count
    EXPECT_EQ(MeasureCpuClock(s), 1u) << "counter does not advance between reads";
  }
  {
    // The counter stands still over the loop: after the read cost, no ticks are left (no division by 0).
    FakeSource s = ClockedAt(100e6, 4000000);
    s.perf[7] = s.perf[6] + (s.perf[3] - s.perf[2]);
    EXPECT_EQ(MeasureCpuClock(s), 1u) << "no ticks over the loop";
  }
  {
    // The tick difference wraps to 0 in 32 bits.
    FakeSource s = ClockedAt(100e6, 4000000);
    s.perf[7] = s.perf[6] + 0x100000000LL + (s.perf[3] - s.perf[2]);
    EXPECT_EQ(MeasureCpuClock(s), 1u) << "ticks wrap to 0";
  }
  {
    // More cycles than 32 bits hold count as none.
    FakeSource s = ClockedAt(100e6, 4000000);
    s.tsc.back() = s.tsc[s.tsc.size() - 2] + 0x100000000ULL + 20;
    EXPECT_EQ(MeasureCpuClock(s), 1u) << "cycle count beyond 32 bits";
  }
}

TEST(CpuClock, PresentDayMachineAnswersOne) {
  // The system's counter runs far above the 50 MHz gate (and processors above the table), so the
  // real measurement gives 1.
  EXPECT_EQ(MeasureCpuClock(RealCpuSource()), 1u);
  SetCpuSourceForTesting(nullptr);
  EXPECT_EQ(MeasureCpuClock(), 1u);
}

}  // namespace
