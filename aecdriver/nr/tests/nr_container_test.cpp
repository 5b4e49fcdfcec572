// The noise reducer through its five operations, on the in-memory host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "host/testing/fake_host.h"
#include "nr/noise_reducer.h"

namespace hwdsp {
namespace {

using Samples = std::vector<int16_t>;
using hwdsp::testing::FakeHost;

// A Gaussian has no bounds, so each value is rounded and then held to the 16-bit range; a bare
// cast could turn a loud peak into one of the opposite sign. The limits are long literals because
// std::clamp needs one type for all its arguments and lround returns long. The same seed gives the
// same samples.
Samples WhiteNoise(size_t n, double rms, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, rms);
  Samples out(n);
  for (auto& v : out) v = static_cast<int16_t>(std::clamp(std::lround(g(rng)), -32768l, 32767l));
  return out;
}

// Sums squares over the half-open range [from, to). The sum is a double because two full-scale
// squares of 2^30 already exceed int32.
double Energy(const Samples& s, size_t from, size_t to) {
  double e = 0;
  for (size_t i = from; i < to; ++i) e += static_cast<double>(s[i]) * s[i];
  return e;
}

// The host's memory without the log interface.
class NoLogMemory final : public IHostMemory {
 public:
  // Holds only a reference, so the wrapped memory has to outlive this object.
  explicit NoLogMemory(IHostMemory& inner) : inner_(inner) {}
  HRESULT QueryInterface(const GUID&, void** out) override {
    *out = nullptr;
    // Every interface is refused, the log one included, and the out pointer is cleared. That is
    // the only way this host differs for a caller that just allocates and frees.
    return kHostUnknownInterface;
  }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  // Alloc and Free go to the wrapped memory, so the fixture's leak and bad-free counts still cover
  // instances made through this class.
  void* Alloc(SIZE_T size) override { return inner_.Alloc(size); }
  void* Realloc(void*, SIZE_T) override { return nullptr; }
  HRESULT Free(void* block) override { return inner_.Free(block); }
  SIZE_T GetSize(void*) override { return 0; }
  int DidAlloc(void*) override { return 0; }
  HRESULT HeapMinimize() override { return 0; }

 private:
  IHostMemory& inner_;
};

class NoiseReducerTest : public ::testing::Test {
 protected:
  // The level statistics belong to the driver, not to an instance. Without this reset a test that
  // ended with the flag at 0 would leave suppression off for the next one.
  void SetUp() override { NrResetLevelStatistics(NrDriverLevelStatistics()); }
  void TearDown() override {
    NrResetLevelStatistics(NrDriverLevelStatistics());
    // The host is a member, so each test counts its own blocks. A test must destroy its instances
    // before its body ends or this check fails.
    EXPECT_EQ(host.LiveAllocations(), 0u);
    EXPECT_EQ(host.BadFrees(), 0u);
  }

  // A null block selects the defaults. The caller owns the result and has to pass it to NrDestroy.
  // The check is an EXPECT because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  NoiseReducer* Make(const NoiseReducerParams* params = nullptr) {
    NoiseReducer* nr = nullptr;
    EXPECT_EQ(NrCreate(host.Services(), &nr, params), kNrOk);
    return nr;
  }

  // Runs `in` through in place, block by block, as the echo canceller does.
  static Samples RunInPlace(NoiseReducer* nr, const Samples& in, size_t block = 60) {
    Samples out = in;
    // Only whole blocks are processed; a shorter tail stays as input, so 100 samples in blocks of
    // 60 give one call and leave 60..99 untouched. The block must be a multiple of the hop, as
    // other counts are refused.
    for (size_t at = 0; at + block <= out.size(); at += block)
      EXPECT_EQ(NrProcess(nr, out.data() + at, out.data() + at, static_cast<int32_t>(block), nullptr), kNrOk);
    return out;
  }

  FakeHost host;
};

TEST(NrWindows, SineWindowsInQ15) {
  const int32_t* a = NrAnalysisWindow(120);
  const int32_t* s = NrSynthesisWindow(120);
  ASSERT_NE(a, nullptr);
  // The values fit 32768 x sin(pi (i + 1/2) / 120), rounded: i = 0 gives 428.9, hence 429, and i =
  // 1 gives 1286.5 less a little, hence 1286. The half-sample offset makes the window symmetric,
  // with two equal middle values.
  EXPECT_EQ(a[0], 429);
  EXPECT_EQ(a[1], 1286);
  EXPECT_EQ(a[2], 2143);
  EXPECT_EQ(a[59], 32765);
  EXPECT_EQ(a[60], 32765);
  EXPECT_EQ(a[119], 429);
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(s[i], a[i] - 1);
    EXPECT_EQ(a[i], a[119 - i]);
  }
  // Half-overlapped analysis times synthesis sums to just under one.
  for (int i = 0; i < 60; ++i) {
    // For this pair the squares are sin^2 + cos^2 = 1. The one taken off each synthesis value
    // lowers the sum by (a[i] + a[i + 60]) / 2^30, roughly 3 to 4 parts in 100000, which keeps it
    // below unity.
    const double w = (double{1.0} * a[i] * s[i] + double{1.0} * a[i + 60] * s[i + 60]) / (1 << 30);
    EXPECT_GE(w, 0.99992) << i;
    EXPECT_LT(w, 1.0) << i;
  }
  const int32_t* a2 = NrAnalysisWindow(240);
  const int32_t* s2 = NrSynthesisWindow(240);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(a2[119], 32590);
  EXPECT_EQ(a2[120], 32590);
  for (int i = 0; i < 120; ++i) {
    EXPECT_EQ(a2[239 - i], a2[i]);
    const double w = (double{1.0} * a2[i] * s2[i] + double{1.0} * a2[i + 120] * s2[i + 120]) / (1 << 30);
    // The 240 pair peaks at 32590, about 0.9946 of full scale, so its overlap does not reach one.
    // Reconstruction with it is slightly quieter than the input, by less than 1 dB, and the bounds
    // are wider for that reason.
    EXPECT_GE(w, 0.90) << i;
    EXPECT_LE(w, 0.99) << i;
  }
  EXPECT_EQ(NrAnalysisWindow(200), nullptr);
}

TEST(NrWindows, BinOfFrequency) {
  struct Case {
    int32_t f, n, rate;
    uint16_t bin;
  };
  // The bin is f x n / rate, truncated and held to 0..n/2. 62 Hz gives 0.992 and so bin 0, 63 Hz
  // gives 1.008 and so bin 1, and 5000 Hz gives 80, held at 64. INT32_MAX x 256 needs a 64-bit
  // product. A rate of zero or less gives bin 0.
  const Case cases[] = {
      {100, 128, 8000, 1},  {4000, 128, 8000, 64},       {5000, 128, 8000, 64}, {62, 128, 8000, 0},
      {63, 128, 8000, 1},   {0, 128, 8000, 0},           {100, 128, 0, 0},      {8000, 256, 8000, 128},
      {-100, 128, 8000, 0}, {INT32_MAX, 256, 8000, 128}, {100, 128, -8000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NrBinOfFrequency(c.f, c.n, c.rate), c.bin) << c.f << " " << c.n << " " << c.rate;
}

TEST_F(NoiseReducerTest, CreateResults) {
  // A non-null start value shows that a failed creation clears the caller's pointer instead of
  // leaving it as it was.
  NoiseReducer* nr = reinterpret_cast<NoiseReducer*>(1);
  EXPECT_EQ(NrCreate(host.Services(), nullptr, nullptr), kNrBadArgument);
  EXPECT_EQ(NrCreate(nullptr, &nr, nullptr), kNrNoInstance);
  EXPECT_EQ(nr, nullptr);

  // The argument is the number of allocations that still succeed: 0 refuses the first, 1 lets the
  // state through and refuses the held buffer, and -1 lifts the limit.
  host.FailAllocationsAfter(0);  // no state
  nr = reinterpret_cast<NoiseReducer*>(1);
  EXPECT_EQ(NrCreate(host.Services(), &nr, nullptr), kNrNoMemory);
  EXPECT_EQ(nr, nullptr);
  host.FailAllocationsAfter(1);  // state but no held buffer: nothing is left behind
  EXPECT_EQ(NrCreate(host.Services(), &nr, nullptr), kNrNoMemory);
  EXPECT_EQ(nr, nullptr);
  host.FailAllocationsAfter(-1);

  nr = Make();
  ASSERT_NE(nr, nullptr);
  EXPECT_EQ(nr->mode, kNrModeActive);
  EXPECT_EQ(nr->phase, kNrTraining);
  // Half a second counted in hops, with integer division at each step: 8000 / 60 = 133, and 133 /
  // 2 = 66.
  EXPECT_EQ(nr->hangoverLimit, 66);
  EXPECT_EQ(nr->binCount, 65);
  // 100 Hz falls at 1.6 and truncates to bin 1, while 4000 Hz is the last of the 65 bins.
  EXPECT_EQ(nr->bandBins[0], 1);
  EXPECT_EQ(nr->bandBins[1], 64);
  EXPECT_EQ(nr->order, 7);
  EXPECT_EQ(nr->forwardScale, 6);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
  EXPECT_EQ(NrDestroy(nullptr), kNrNoInstance);
  EXPECT_EQ(NrReset(nullptr), kNrNoInstance);
  EXPECT_EQ(NrControl(nullptr, kNrModeActive), kNrNoInstance);
}

TEST_F(NoiseReducerTest, UnusableParameterBlocksPassAudioThrough) {
  struct Case {
    const char* name;
    int32_t fft, window;
  };
  // The first four use a window or transform length that is not supported. In the last both
  // lengths are valid alone, but a window of 240 does not fit a transform of 128.
  const Case cases[] = {{"window 200", 128, 200},
                        {"window 0", 128, 0},
                        {"fft 512", 512, 120},
                        {"fft 100", 100, 120},
                        {"fft 128 window 240", 128, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoiseReducerParams p = kNrDefaultParams;
    p.fftLength = c.fft;
    p.windowLength = c.window;
    NoiseReducer* nr = nullptr;
    EXPECT_EQ(NrCreate(host.Services(), &nr, &p), kNrBadArgument);
    // Unlike a memory failure, a refused block still yields an instance. It has to be destroyed,
    // and until then it copies input to output without delay while each process call reports the
    // error.
    ASSERT_NE(nr, nullptr);
    const Samples in = WhiteNoise(120, 3000, 1);
    Samples out(120, 7);
    EXPECT_EQ(NrProcess(nr, in.data(), out.data(), 120, nullptr), kNrBadArgument);
    EXPECT_EQ(out, in);
    EXPECT_EQ(NrDestroy(nr), kNrOk);
  }
  NoiseReducerParams wide = kNrDefaultParams;
  wide.fftLength = 256;
  wide.windowLength = 240;
  NoiseReducer* nr = Make(&wide);
  EXPECT_EQ(nr->hangoverLimit, 8000 / 120 / 2);
  EXPECT_EQ(nr->bandBins[1], 128);
  // Each block of 240 holds two hops of 120 here, so ten calls run twenty frames.
  const Samples out = RunInPlace(nr, WhiteNoise(2400, 3000, 2), 240);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

TEST_F(NoiseReducerTest, ProcessChecksAndCounts) {
  NoiseReducer* nr = Make();
  Samples in = WhiteNoise(240, 2000, 3);
  Samples out(240, 5);
  EXPECT_EQ(NrProcess(nullptr, in.data(), out.data(), 60, nullptr), kNrNoInstance);
  EXPECT_EQ(NrProcess(nr, nullptr, out.data(), 60, nullptr), kNrBadArgument);
  EXPECT_EQ(NrProcess(nr, in.data(), nullptr, 60, nullptr), kNrNoOutput);
  EXPECT_EQ(NrProcess(nr, in.data(), out.data(), 90, nullptr), kNrBadCount);
  // A negative count is refused even though it is a multiple of the hop.
  EXPECT_EQ(NrProcess(nr, in.data(), out.data(), -60, nullptr), kNrBadCount);
  EXPECT_EQ(NrProcess(nr, in.data(), out.data(), 0, nullptr), kNrOk);
  // The fives are still there, so neither the zero count nor any of the refused calls above wrote
  // to the output.
  EXPECT_EQ(out, Samples(240, 5));
  EXPECT_EQ(nr->frameCount, 0);
  // 120 samples are two hops: the first comes out as zeros, the second as the first hop.
  EXPECT_EQ(NrProcess(nr, in.data(), out.data(), 120, nullptr), kNrOk);
  EXPECT_EQ(Samples(out.begin(), out.begin() + 60), Samples(60, 0));
  EXPECT_EQ(Samples(out.begin() + 60, out.begin() + 120), Samples(in.begin(), in.begin() + 60));
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

TEST_F(NoiseReducerTest, FirstHopAfterCreateAndResetIsSilence) {
  NoiseReducer* nr = Make();
  Samples block = WhiteNoise(60, 5000, 4);
  EXPECT_EQ(NrProcess(nr, block.data(), block.data(), 60, nullptr), kNrOk);
  EXPECT_EQ(block, Samples(60, 0));
  // A hundred hops take the instance well past training, so the phase check after the reset proves
  // a real change.
  RunInPlace(nr, WhiteNoise(6000, 5000, 5));
  EXPECT_EQ(NrReset(nr), kNrOk);
  EXPECT_EQ(nr->phase, kNrTraining);
  EXPECT_EQ(nr->mode, kNrModeActive);
  // In place the first call's training pass writes its zeros into the shared buffer, so the next
  // frame's older half is silence.
  Samples again = WhiteNoise(60, 5000, 6);
  EXPECT_EQ(NrProcess(nr, again.data(), again.data(), 60, nullptr), kNrOk);
  EXPECT_EQ(again, Samples(60, 0));
  Samples next = WhiteNoise(60, 5000, 7);
  EXPECT_EQ(NrProcess(nr, next.data(), next.data(), 60, nullptr), kNrOk);
  EXPECT_EQ(next, Samples(60, 0));
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

TEST_F(NoiseReducerTest, BypassCopiesWithoutDelay) {
  NoiseReducer* nr = Make();
  EXPECT_EQ(NrControl(nr, kNrModeBypass), kNrOk);
  const Samples in = WhiteNoise(600, 8000, 8);
  Samples out(600, 0);
  // Ten hops go in one call. There is no leading hop of zeros, because bypass does not use the
  // held hop.
  EXPECT_EQ(NrProcess(nr, in.data(), out.data(), 600, nullptr), kNrOk);
  EXPECT_EQ(out, in);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

TEST_F(NoiseReducerTest, DigitalSilenceNeverTrains) {
  NoiseReducer* nr = Make();
  const Samples out = RunInPlace(nr, Samples(6000, 0));
  EXPECT_EQ(out, Samples(6000, 0));
  EXPECT_EQ(nr->phase, kNrTraining);
  // A frame without signal sets the count back to 0, so even a hundred silent hops bring training
  // no closer to its end.
  EXPECT_EQ(nr->trainingCount, 0);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

// From the first hop to the end of training the output is the input one hop late, and the frame that
// finishes training continues that delay: no hop is played twice.
TEST_F(NoiseReducerTest, TrainingKeepsTheOneHopDelay) {
  NoiseReducer* nr = Make();
  // Separate buffers are used here, so the input stays intact for comparison with the delayed
  // output.
  const Samples in = WhiteNoise(60 * 8, 3000, 9);
  Samples out(in.size(), 0);
  for (size_t at = 0; at < in.size(); at += 60)
    ASSERT_EQ(NrProcess(nr, in.data() + at, out.data() + at, 60, nullptr), kNrOk);
  // Hops: 0 zeros (first frame), 1..3 training, 4 finishing, 5.. running.
  EXPECT_EQ(Samples(out.begin(), out.begin() + 60), Samples(60, 0));
  for (size_t i = 60; i < 4 * 60; ++i) ASSERT_EQ(out[i], in[i - 60]) << i;
  // The finishing hop is the reconstruction: the input a hop late, less the cleared DC bin and the
  // truncation of the 16-bit bins (over 30 dB below this signal), not the training hop again.
  double error = 0, repeat = 0;
  for (size_t i = 4 * 60; i < 5 * 60; ++i) {
    error += (out[i] - in[i - 60]) * (out[i] - in[i - 60]);
    repeat += (out[i] - out[i - 60]) * (out[i] - out[i - 60]);
  }
  // The limit is an RMS error of 90, about 30.5 dB below the signal's 3000.
  EXPECT_LT(std::sqrt(error / 60), 0.03 * 3000);
  // A repeated hop would give 0. Two unrelated hops of RMS 3000 differ by about 3000 x sqrt(2) =
  // 4243, far above the limit.
  EXPECT_GT(std::sqrt(repeat / 60), 1000.0);
  EXPECT_EQ(nr->phase, kNrRunning);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

TEST_F(NoiseReducerTest, ControlCodes) {
  NoiseReducer* nr = Make();
  EXPECT_EQ(NrControl(nr, kNrModeBypass), kNrOk);
  EXPECT_EQ(nr->mode, kNrModeBypass);
  EXPECT_EQ(NrControl(nr, kNrModeActive), kNrOk);
  EXPECT_EQ(nr->mode, kNrModeActive);
  EXPECT_EQ(NrControl(nr, kNrCmdDumpLogs), kNrOk);
  EXPECT_EQ(NrControl(nr, kNrCmdResetLogs), kNrOk);
  EXPECT_EQ(nr->mode, kNrModeActive);
  for (uint32_t code : {0u, 99u, 0x96370017u, 0x37C6574Au, 0xFFFFFFFFu}) {
    // An unknown code is reported and also drops the instance to bypass. Active mode is restored
    // before each one, or the mode check would pass on what the previous code left behind.
    EXPECT_EQ(NrControl(nr, kNrModeActive), kNrOk);
    EXPECT_EQ(NrControl(nr, code), kNrBadArgument) << code;
    EXPECT_EQ(nr->mode, kNrModeBypass) << code;
  }
  EXPECT_TRUE(host.Dumps().empty());
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

TEST_F(NoiseReducerTest, LoggingIsOffUnlessAllowed) {
  NoiseReducer* nr = Make();
  EXPECT_EQ(NrControl(nr, kNrModeLogging), kNrBadArgument);
  // A refused logging request keeps the current mode, where an unknown code would switch to
  // bypass.
  EXPECT_EQ(nr->mode, kNrModeActive);
  EXPECT_EQ(host.LiveLogs(), 0u);
  EXPECT_EQ(NrAllowLogging(nr, nullptr), kNrBadArgument);
  EXPECT_EQ(NrAllowLogging(nr, ""), kNrBadArgument);
  // 201 characters would fit the 240 bytes of dumpFolder but are still refused. The refusal also
  // leaves logging disallowed, as the next request shows.
  EXPECT_EQ(NrAllowLogging(nr, std::string(201, 'a').c_str()), kNrBadArgument);
  EXPECT_EQ(NrControl(nr, kNrModeLogging), kNrBadArgument);
  RunInPlace(nr, WhiteNoise(600, 3000, 10));
  EXPECT_EQ(NrControl(nr, kNrCmdDumpLogs), kNrOk);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
  EXPECT_TRUE(host.Dumps().empty());
}

TEST_F(NoiseReducerTest, LogsHoldTheFramesAndDumpIntoTheAllowedFolder) {
  NoiseReducer* nr = Make();
  // Permission has to come before the mode change, and it also names the folder. The folder is
  // given without a trailing backslash; the dump adds one before the file name.
  ASSERT_EQ(NrAllowLogging(nr, "c:\\diag"), kNrOk);
  ASSERT_EQ(NrControl(nr, kNrModeLogging), kNrOk);
  EXPECT_EQ(nr->mode, kNrModeLogging);
  EXPECT_EQ(host.LiveLogs(), 2u);
  const Samples in = WhiteNoise(600, 3000, 11);
  Samples out(600, 0);
  for (size_t at = 0; at < 600; at += 60) ASSERT_EQ(NrProcess(nr, in.data() + at, out.data() + at, 60, nullptr), kNrOk);
  ASSERT_EQ(NrControl(nr, kNrCmdDumpLogs), kNrOk);
  ASSERT_EQ(host.Dumps().size(), 2u);
  EXPECT_EQ(host.Dumps()[0].file, "c:\\diag\\NR_Log1.dat");
  EXPECT_EQ(host.Dumps()[1].file, "c:\\diag\\NR_Log2.dat");
  // Log 1: the older half of each analysed frame, raw: hops 0..8 (the first frame is not analysed).
  const std::vector<BYTE>& log1 = host.Dumps()[0].bytes;
  // Ten hops give nine records of 60 samples, 120 bytes each.
  ASSERT_EQ(log1.size(), 9u * 120);
  Samples older(9 * 60);
  std::memcpy(older.data(), log1.data(), log1.size());
  EXPECT_EQ(older, Samples(in.begin(), in.begin() + 9 * 60));
  EXPECT_EQ(host.Dumps()[1].bytes.size(), 9u * 120);

  // The destroy after the owner's own dump writes nothing over those files.
  EXPECT_EQ(NrDestroy(nr), kNrOk);
  EXPECT_EQ(host.Dumps().size(), 2u);
  EXPECT_EQ(host.LiveLogs(), 0u);
}

TEST_F(NoiseReducerTest, DestroyDumpsLogsThatHoldRecords) {
  NoiseReducer* nr = Make();
  ASSERT_EQ(NrAllowLogging(nr, "c:\\diag"), kNrOk);
  ASSERT_EQ(NrControl(nr, kNrModeLogging), kNrOk);
  RunInPlace(nr, WhiteNoise(300, 3000, 12));
  EXPECT_EQ(NrDestroy(nr), kNrOk);
  ASSERT_EQ(host.Dumps().size(), 2u);
  // Five hops give four records, as the first one only fills the held buffer.
  EXPECT_EQ(host.Dumps()[0].bytes.size(), 4u * 120);

  // A reset empties the logs: nothing to dump at destruction.
  nr = Make();
  ASSERT_EQ(NrAllowLogging(nr, "c:\\diag"), kNrOk);
  ASSERT_EQ(NrControl(nr, kNrModeLogging), kNrOk);
  RunInPlace(nr, WhiteNoise(300, 3000, 13));
  EXPECT_EQ(NrControl(nr, kNrCmdResetLogs), kNrOk);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
  // The host keeps the dumps of both instances, so a count of 2 means the second one added none.
  EXPECT_EQ(host.Dumps().size(), 2u);
}

TEST_F(NoiseReducerTest, LoggingWithoutLogInterfaceOrMemory) {
  NoLogMemory memory(host.Memory());
  NoiseReducer* nr = nullptr;
  ASSERT_EQ(NrCreate(&memory, &nr, nullptr), kNrOk);
  ASSERT_EQ(NrAllowLogging(nr, "c:\\diag"), kNrOk);
  EXPECT_EQ(NrControl(nr, kNrModeLogging), kNrOk);  // logging mode that writes nothing
  EXPECT_EQ(nr->mode, kNrModeLogging);
  RunInPlace(nr, WhiteNoise(300, 3000, 14));
  EXPECT_EQ(NrControl(nr, kNrCmdDumpLogs), kNrOk);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
  EXPECT_TRUE(host.Dumps().empty());

  nr = Make();
  ASSERT_EQ(NrAllowLogging(nr, "c:\\diag"), kNrOk);
  // Failing halfway must leave the instance as it was, so the mode stays active rather than
  // logging with a single log.
  host.FailAllocationsAfter(1);  // log 1 but no log 2
  EXPECT_EQ(NrControl(nr, kNrModeLogging), kNrNoMemory);
  EXPECT_EQ(nr->mode, kNrModeActive);
  host.FailAllocationsAfter(-1);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

TEST_F(NoiseReducerTest, ResetWithoutHeldBufferIsReportedAndPassesThrough) {
  NoiseReducer* nr = Make();
  RunInPlace(nr, WhiteNoise(1200, 3000, 15));
  host.FailAllocationsAfter(0);
  EXPECT_EQ(NrReset(nr), kNrNoMemory);
  host.FailAllocationsAfter(-1);
  const Samples in = WhiteNoise(120, 3000, 16);
  Samples out(120, 0);
  // Without the held hop no frame can be formed, so input is copied undelayed and each call
  // reports the error. The instance remains valid, and a later reset that gets its buffer restores
  // normal work from a silent first hop.
  EXPECT_EQ(NrProcess(nr, in.data(), out.data(), 120, nullptr), kNrNoMemory);
  EXPECT_EQ(out, in);
  EXPECT_EQ(NrReset(nr), kNrOk);
  EXPECT_EQ(NrProcess(nr, in.data(), out.data(), 120, nullptr), kNrOk);
  EXPECT_EQ(Samples(out.begin(), out.begin() + 60), Samples(60, 0));
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

TEST_F(NoiseReducerTest, TransformWithoutMemoryPassesTheSignalAHopLate) {
  NoiseReducer* nr = Make();
  RunInPlace(nr, WhiteNoise(1200, 3000, 22));
  // Take the library's tables and buffer away and refuse it new ones.
  vrq::VrqResetContext(nr->fft);
  vrq::VrqPool refusing;
  refusing.alloc = [](size_t, uint32_t, void*) -> void* { return nullptr; };
  refusing.free = [](void*, void*) {};
  // The context now points at a local object, so the pointer must be cleared before that object
  // goes out of scope.
  nr->fft.pool = &refusing;
  const Samples in = WhiteNoise(180, 3000, 23);
  Samples out(180, 0);
  // A failed transform is not reported: the call returns kNrOk and the audio keeps its one-hop
  // delay. The first output hop comes from the earlier run, so the comparison starts at 60.
  ASSERT_EQ(NrProcess(nr, in.data(), out.data(), 180, nullptr), kNrOk);
  for (size_t i = 60; i < 180; ++i) EXPECT_EQ(out[i], in[i - 60]) << i;
  nr->fft.pool = nullptr;
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

TEST_F(NoiseReducerTest, ResetKeepsTheAprioriHistory) {
  NoiseReducer* nr = Make();
  RunInPlace(nr, WhiteNoise(3000, 3000, 17));
  // A copy is needed because the reset changes the record in place. The noise check after it makes
  // sure that a zero later on is the work of the reset.
  const NrBinRecord before = nr->bins[10];
  EXPECT_NE(before.noise, 0);
  EXPECT_EQ(NrReset(nr), kNrOk);
  const NrBinRecord& after = nr->bins[10];
  EXPECT_EQ(after.priori, before.priori);
  EXPECT_EQ(std::memcmp(after.prioriRing, before.prioriRing, sizeof before.prioriRing), 0);
  EXPECT_EQ(after.noise, 0);
  EXPECT_EQ(after.slowAcc, 0);
  EXPECT_EQ(after.powerRing[0], 0);
  EXPECT_EQ(nr->smoothing, kNrDefaultParams.snrSmoothMin);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

// A full-scale alternating signal puts bin 64 above the 16-bit range; held there rather than wrapped,
// the bin keeps its sign and the output stays in phase with the input.
TEST_F(NoiseReducerTest, FullScaleNyquistKeepsItsSign) {
  NoiseReducer* nr = Make();
  Samples in(60 * 200);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i % 2 == 0) ? 32767 : -32768;
  const Samples out = RunInPlace(nr, in);
  double correlation = 0;
  // The output is compared with the input one hop earlier, after ten hops for start and training.
  // A wrapped bin would flip the sign and push the sum below zero.
  for (size_t i = 60 * 10; i < in.size(); ++i) correlation += static_cast<double>(out[i]) * in[i - 60];
  EXPECT_GT(correlation, 0.0);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

TEST_F(NoiseReducerTest, AnySamplesAndBlockCountsAreDefinedAndDeterministic) {
  std::mt19937 rng(18);
  Samples in(60 * 400);
  for (size_t i = 0; i < in.size(); ++i) {
    // The kind changes every 1200 samples, or 20 hops: random values, constant negative full
    // scale, silence, then one -32768 followed by two 32767. The 24000 samples go through the four
    // kinds five times.
    const int kind = static_cast<int>(i / 1200) % 4;
    in[i] = kind == 0   ? static_cast<int16_t>(rng())
            : kind == 1 ? int16_t{-32768}
            : kind == 2 ? int16_t{0}
                        : int16_t(i % 3 ? 32767 : -32768);
  }
  auto run = [&] {
    // The statistics outlive the instance, so without this the second run would start from the
    // first one's average and flag and could differ.
    NrResetLevelStatistics(NrDriverLevelStatistics());
    NoiseReducer* nr = Make();
    Samples out = in;
    std::mt19937 counts(19);
    size_t at = 0;
    while (at < out.size()) {
      // Blocks are 0 to 10 hops. A draw of 0 makes an empty call and the loop draws again. The
      // last block is cut to what is left, still whole hops because the total is a multiple of 60.
      const size_t n = std::min<size_t>(60 * (counts() % 11), out.size() - at);
      EXPECT_EQ(NrProcess(nr, out.data() + at, out.data() + at, static_cast<int32_t>(n), nullptr), kNrOk);
      at += n;
      if (counts() % 50 == 0) {
        EXPECT_EQ(NrReset(nr), kNrOk);
      }
    }
    EXPECT_EQ(NrDestroy(nr), kNrOk);
    return out;
  };
  const Samples first = run();
  EXPECT_EQ(run(), first);
}

// Parameter blocks are not configurable, but a creation may be handed any: every integer step then
// saturates instead of wrapping (the sanitizers check that nothing overflows or reads out of bounds).
TEST_F(NoiseReducerTest, AnyParameterValuesGiveDefinedResults) {
  std::mt19937 rng(24);
  const int32_t extremes[] = {INT32_MIN, -32768, -1, 0, 1, 1000, 32767, 32768, 1 << 30, INT32_MAX};
  auto pick = [&] { return rng() % 2 ? extremes[rng() % std::size(extremes)] : static_cast<int32_t>(rng()); };
  for (int round = 0; round < 40; ++round) {
    NoiseReducerParams p;
    // The block is filled as an array of 21 values, which relies on its fields being int32_t
    // without padding; the static_assert beside the struct guards the size.
    int32_t* fields = &p.fftLength;
    for (int i = 0; i < 21; ++i) fields[i] = pick();
    // The two lengths are set back to valid pairs, since creation would refuse others and the
    // frames would not be processed. Round 3 first gets 128 with a window of 240, then the line
    // below raises it to 256.
    p.fftLength = round % 2 ? 128 : 256;
    p.windowLength = (round % 4 == 3) ? 240 : 120;
    if (p.windowLength == 240) p.fftLength = 256;
    // A random training length is often far above the 60 hops run here, which would keep the gain
    // rule from being reached. Every third round takes 0 to 5 frames instead.
    if (round % 3 == 0) p.trainingFrames = static_cast<int32_t>(rng() % 6);
    NrResetLevelStatistics(NrDriverLevelStatistics());
    NoiseReducer* nr = nullptr;
    ASSERT_EQ(NrCreate(host.Services(), &nr, &p), kNrOk) << round;
    Samples audio(p.windowLength / 2 * 60);
    for (auto& v : audio) v = static_cast<int16_t>(rng() % 3 == 0 ? (rng() % 2 ? 32767 : -32768) : rng());
    for (size_t at = 0; at < audio.size(); at += p.windowLength / 2)
      ASSERT_EQ(NrProcess(nr, audio.data() + at, audio.data() + at, p.windowLength / 2, nullptr), kNrOk);
    EXPECT_EQ(NrDestroy(nr), kNrOk);
  }
}

// The echo canceller gates its idle output to silence, so the first frames with signal after a reset
// are the start of a talk spurt; they must not become the noise estimate.
TEST_F(NoiseReducerTest, TalkSpurtAfterSilenceIsNotTakenForNoise) {
  NoiseReducer* nr = Make();
  Samples in(8000 * 3, 0);
  // One second of silence is followed by two of noise at -25 dBFS, an RMS of about 1843.
  const Samples burst = WhiteNoise(8000 * 2, 32768.0 * std::pow(10.0, -25.0 / 20.0), 21);
  std::copy(burst.begin(), burst.end(), in.begin() + 8000);
  const Samples out = RunInPlace(nr, in);
  // The output window starts 60 samples later to match the delay. Had the burst become the noise
  // estimate, its first second would be suppressed as noise and lose far more than 2 dB.
  const double first = 10.0 * std::log10(Energy(in, 8000, 16000) / Energy(out, 8060, 16060));
  EXPECT_LT(first, 2.0);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

TEST_F(NoiseReducerTest, AttenuatesStationaryNoise) {
  NoiseReducer* nr = Make();
  const double rms = 32768.0 * std::pow(10.0, -30.0 / 20.0);  // -30 dBFS white noise
  const Samples in = WhiteNoise(8000 * 10, rms, 20);
  const Samples out = RunInPlace(nr, in);
  // The first five seconds are left out so that training and the trackers can settle. The hop of
  // delay is ignored, being negligible over 40000 samples of steady noise. At 10 dB the output
  // holds at most a tenth of the input energy.
  const double attenuation = 10.0 * std::log10(Energy(in, 40000, 80000) / Energy(out, 40000, 80000));
  RecordProperty("attenuation_db", std::to_string(attenuation));
  EXPECT_GE(attenuation, 10.0);
  EXPECT_EQ(NrDestroy(nr), kNrOk);
}

}  // namespace
}  // namespace hwdsp
