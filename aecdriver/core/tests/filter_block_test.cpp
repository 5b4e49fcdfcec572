// The partitioned-block filter: overlap-save filtering against direct convolution, the adaptation step
// against a hand-computed update, silent far-end blocks, reset, bypass and the constraint schedule.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "core/adaptive_filter.h"
#include "core/tests/test_signal.h"

namespace hwdsp {
namespace {

// A 60-sample block in a 128-point transform leaves 68 samples of history. A 60-tap partition
// reaches back only 59, so the last 60 outputs are free of circular wrap-around.
constexpr int L = 60;
constexpr int P = BlockFilter::kPartitions;
constexpr int kTaps = P * L;
using cd = std::complex<double>;

using testsignal::Lcg;

// Evaluates one bin straight from the definition, in double so that its own rounding stays far
// below that of the float code under test. The positive exponent must match the sign used by
// CoreFft, or the imaginary parts would come out negated. `x` must hold kFftSize floats.
cd Dft(const float* x, int k) {
  cd acc = 0;
  for (int n = 0; n < kFftSize; ++n) {
    const double a = 2.0 * std::numbers::pi * k * n / kFftSize;
    acc += static_cast<double>(x[n]) * cd(std::cos(a), std::sin(a));
  }
  return acc;
}

// Owns the arrays and a filter that works directly in them through the view, so a test can plant
// coefficients or read results behind the filter's back. The arrays must outlive the filter's use
// of the view.
struct FilterFixture {
  std::unique_ptr<FilterStoreArrays> stores = std::make_unique<FilterStoreArrays>();
  BlockFilter filter;
  FilterFixture() { filter.Init(L, stores->view()); }

  // Coefficients and spectra are stored bin by bin, with P interleaved complex values per bin.
  // With P = 12, W(3, 2) starts at float 3 * 24 + 4 = 76. `j` is a partition, counted from the
  // newest block, while `slot` is a raw ring position.
  float* W(int k, int j) { return stores->coeffs + k * 2 * P + 2 * j; }
  float* X(int k, int slot) { return stores->spectra + k * 2 * P + 2 * slot; }

  // Puts the 720 taps `h` into the coefficients, partition by partition, as the constraint leaves them.
  void SetTaps(const std::vector<float>& h) {
    for (int j = 0; j < P; ++j) {
      // The L taps are followed by zeros up to the transform size. Without that padding the
      // products of spectra would wrap into the samples kept as output.
      float buf[kFftBufferFloats] = {};
      std::memcpy(buf, h.data() + j * L, sizeof(float) * L);
      CoreFft(buf, kFftForward);
      for (int k = 0; k < kFftBins; ++k) {
        W(k, j)[0] = buf[2 * k];
        W(k, j)[1] = buf[2 * k + 1];
      }
    }
  }
};

// Samples before x[0] count as zero because t stops at n, which matches a filter that starts with
// an empty history.
double DirectConvolution(const std::vector<float>& h, const std::vector<float>& x, int n) {
  double acc = 0;
  for (int t = 0; t < static_cast<int>(h.size()) && t <= n; ++t) acc += static_cast<double>(h[t]) * x[n - t];
  return acc;
}

TEST(BlockFilterTest, EchoEstimateEqualsDirectConvolution) {
  // The driver's block of 60 and the shortest block, whose history is the longest.
  for (const int len : {60, 40}) {
    SCOPED_TRACE(len);
    const int taps = P * len;
    Lcg lcg(3);
    std::vector<float> h(taps);
    for (int t = 0; t < taps; ++t) h[t] = lcg.Next(0.5f) * std::exp(-t / 200.0f);
    const int blocks = 30;
    std::vector<float> x(blocks * len);
    for (auto& v : x) v = lcg.Next(8000.0f);

    // The fixture is fixed to blocks of L, so this test builds its own filter and plants the taps
    // in steps of `len`.
    auto stores = std::make_unique<FilterStoreArrays>();
    BlockFilter filter;
    filter.Init(len, stores->view());
    ASSERT_EQ(filter.blockLength(), len);
    for (int j = 0; j < P; ++j) {
      float buf[kFftBufferFloats] = {};
      std::memcpy(buf, h.data() + j * len, sizeof(float) * len);
      CoreFft(buf, kFftForward);
      for (int k = 0; k < kFftBins; ++k) {
        stores->coeffs[k * 2 * P + 2 * j] = buf[2 * k];
        stores->coeffs[k * 2 * P + 2 * j + 1] = buf[2 * k + 1];
      }
    }
    // With a zero microphone the error has to be the negated estimate, which checks the
    // subtraction along with the convolution. L zeros also cover the 40-sample block.
    const float zeros[L] = {};
    // Energies are summed over the whole run. Thirty blocks exceed the twelve partitions, so even
    // the last partition contributes to the comparison.
    double sig = 0, err = 0;
    for (int b = 0; b < blocks; ++b) {
      filter.Filter(x.data() + b * len, zeros, false);
      for (int n = 0; n < len; ++n) {
        const double want = DirectConvolution(h, x, b * len + n);
        const double d = want - filter.echoEstimate()[n];
        sig += want * want;
        err += d * d;
        ASSERT_FLOAT_EQ(filter.error()[n], -filter.echoEstimate()[n]);
      }
      filter.Adapt();  // adaptation off: only the ring moves
    }
    // 80 dB means the error energy is below 1e-8 of the signal energy, about 1e-4 in amplitude.
    EXPECT_GT(10 * std::log10(sig / err), 80.0);
  }
}

TEST(BlockFilterTest, SilentReferenceEstimatesTwelveBlocksThenPassesTheMicrophone) {
  Lcg lcg(5);
  std::vector<float> h(kTaps);
  for (auto& v : h) v = lcg.Next(1.0f);
  FilterFixture f;
  f.SetTaps(h);

  float x[L] = {};
  // Placing the impulse on the last sample makes the echo reach as late as it can: block 12 still
  // needs the filter, and block 13 no longer does.
  x[L - 1] = 1000.0f;  // an impulse at the end of block 0, then silence
  float m[L];
  for (auto& v : m) v = lcg.Next(100.0f);
  const float zeros[L] = {};
  for (int b = 0; b <= 14; ++b) {
    f.filter.Filter(b == 0 ? x : zeros, m, false);
    SCOPED_TRACE(b);
    EXPECT_EQ(f.filter.silentBlocks(), b);
    if (b <= 12) {
      // Block b sample n sees tap b*L + n - (L - 1).
      for (int n = 0; n < L; ++n) {
        // For block 0 only n = 59 gives a tap, t = 0. For block 12, n = 0 gives t = 661 and n = 58
        // gives t = 719, the last tap, so n = 59 must already be zero.
        const int t = b * L + n - (L - 1);
        const float want = (t >= 0 && t < kTaps) ? 1000.0f * h[t] : 0.0f;
        ASSERT_NEAR(f.filter.echoEstimate()[n], want, 0.02f) << "n " << n;
        ASSERT_NEAR(f.filter.error()[n], m[n] - want, 0.02f) << "n " << n;
      }
    } else {
      for (int n = 0; n < L; ++n) {
        // Block 13 would start at t = 721, past the last tap. The comparison is exact because the
        // microphone samples must come through unaltered, not merely close.
        ASSERT_EQ(f.filter.error()[n], m[n]);
        ASSERT_EQ(f.filter.echoEstimate()[n], 0.0f);
      }
    }
    f.filter.Adapt();
  }
}

TEST(BlockFilterTest, PowersDecayWhileSilentAndFreezeAfterTwentyFourBlocks) {
  FilterFixture f;
  Lcg lcg(9);
  float x[L];
  for (auto& v : x) v = lcg.Next(3000.0f);
  const float zeros[L] = {};
  f.filter.Filter(x, zeros, false);
  f.filter.Adapt();
  // Each block is compared with the one before it, so `last` is also refreshed after block 1,
  // whose own value is not checked.
  std::vector<float> last(f.filter.powers(), f.filter.powers() + kFftBins);
  for (int b = 1; b <= 30; ++b) {
    f.filter.Filter(zeros, zeros, false);
    f.filter.Adapt();
    const float* pw = f.filter.powers();
    for (int k = 0; k < kFftBins; ++k) {
      // Block 1 still sees the first block in its history; from 2 on the spectrum is zero.
      if (b >= 2 && b < 24) {
        // A zero spectrum leaves only the 0.85 share of the old power. Blocks 2 to 23 make 22 such
        // steps, down to about 2.8% of the block 1 value.
        ASSERT_FLOAT_EQ(pw[k], 0.85f * last[k]) << "block " << b << " bin " << k;
      } else if (b >= 24) {
        // Exact equality tells a real freeze from a very small decay step.
        ASSERT_EQ(pw[k], last[k]) << "block " << b << " bin " << k;
      }
      last[k] = pw[k];
    }
  }
}

TEST(BlockFilterTest, AdaptationStepMatchesTheNormalisedUpdate) {
  FilterFixture f;
  Lcg lcg(21);
  float m[L];
  float x[L];
  // Two blocks so that two ring slots hold spectra.
  for (int b = 0; b < 2; ++b) {
    for (auto& v : x) v = lcg.Next(20000.0f);
    for (auto& v : m) v = lcg.Next(5000.0f);
    f.filter.Filter(x, m, false);
    // The second Adapt is held back, so the ring position, error and coefficients can be captured
    // just as the update will find them.
    if (b == 0) f.filter.Adapt();
  }
  const int pos = f.filter.ringPosition();
  // The ring moves downwards, from slot 0 to slot 11, so the newest spectrum is at `pos` and older
  // ones follow at rising slots.
  ASSERT_EQ(pos, P - 1);
  std::vector<float> w0(f.stores->coeffs, f.stores->coeffs + BlockFilter::kRingFloats);
  std::vector<float> x0(f.stores->spectra, f.stores->spectra + BlockFilter::kRingFloats);
  float buf[kFftBufferFloats] = {};
  // The error occupies the last L samples with zeros before it, mirroring the place of the valid
  // outputs in overlap-save.
  std::memcpy(buf + (kFftSize - L), f.filter.error(), sizeof(float) * L);
  f.filter.SetAdaptation(true);
  f.filter.Adapt();
  ASSERT_EQ(f.filter.scheduler().pending(), -1);  // the first adapting call constrains nothing

  for (int k = 0; k < kFftBins; ++k) {
    const double pw = f.filter.powers()[k];
    // The step is divided by the bin's power, with 1e7 as a floor so that weak bins do not take
    // huge steps. A power of 4e7 gives 1.25e-9, while 1e6 is raised to the floor and gives 5e-9.
    const double mu = 0.05 / (pw > 1e7 ? pw : 1e7);
    const cd e = Dft(buf, k);
    for (int j = 0; j < P; ++j) {
      // With pos = 11, partition 0 pairs with slot 11, the current block, and partition 1 wraps to
      // slot 0, the block before.
      const int slot = (pos + j) % P;
      const cd xk(x0[k * 2 * P + 2 * slot], x0[k * 2 * P + 2 * slot + 1]);
      // Later partitions move more slowly: the factor 0.9^j is 1 for partition 0 and about 0.31
      // for partition 11.
      const cd want = cd(w0[k * 2 * P + 2 * j], w0[k * 2 * P + 2 * j + 1]) + mu * std::pow(0.9, j) * e * std::conj(xk);
      const cd got(f.W(k, j)[0], f.W(k, j)[1]);
      // The added 1e-3 keeps the tolerance above zero where the expected coefficient is zero.
      ASSERT_LE(std::abs(got - want), 1e-5 * (std::abs(want) + 1e-3)) << "bin " << k << " partition " << j;
    }
  }
}

TEST(BlockFilterTest, PowerEstimateFollowsTheReferenceSpectrum) {
  FilterFixture f;
  Lcg lcg(4);
  float x[L], m[L] = {};
  for (auto& v : x) v = lcg.Next(30000.0f);
  f.filter.Filter(x, m, false);
  float buf[kFftSize] = {};
  std::memcpy(buf + (kFftSize - L), x, sizeof x);
  for (int k = 0; k < kFftBins; ++k) {
    // Filter alone updates the powers, here from their start value of 1e7. A bin with squared
    // magnitude 2e7 would move to 0.15 * 2e7 + 0.85 * 1e7 = 1.15e7.
    const double want = 0.15 * std::norm(Dft(buf, k)) + 0.85 * 1e7;
    EXPECT_NEAR(f.filter.powers()[k], want, want * 1e-5) << "bin " << k;
  }
}

TEST(BlockFilterTest, ResetRequestClearsTheFilterAtTheNextAdaptation) {
  FilterFixture f;
  Lcg lcg(8);
  float x[L], m[L];
  // Five adapting calls end with partition 1 taken and not yet returned, so the reset also has a
  // pending constraint to drop.
  for (int b = 0; b < 5; ++b) {
    for (auto& v : x) v = lcg.Next(10000.0f);
    for (auto& v : m) v = lcg.Next(10000.0f);
    f.filter.Filter(x, m, false);
    f.filter.SetAdaptation(true);
    f.filter.Adapt();
  }
  f.filter.Filter(x, m, false);
  std::vector<float> pw(f.filter.powers(), f.filter.powers() + kFftBins);
  const float counter0 = f.filter.scheduler().counter(0);
  f.filter.SetAdaptation(true);
  f.filter.RequestReset();
  f.filter.Adapt();

  // Five calls have brought the ring to slot 7, and an ordinary sixth would leave 6. Slot 11 shows
  // that the ring restarted from 0 and then made its usual move.
  EXPECT_EQ(f.filter.ringPosition(), P - 1);
  EXPECT_FALSE(f.filter.resetRequested());
  EXPECT_FALSE(f.filter.adaptation());
  EXPECT_EQ(f.filter.silentBlocks(), 0);
  EXPECT_EQ(f.filter.scheduler().pending(), -1);
  // An unchanged counter shows that the resetting call does not advance the schedule, which would
  // have added to it.
  EXPECT_EQ(f.filter.scheduler().counter(0), counter0);
  for (int i = 0; i < BlockFilter::kRingFloats; ++i) {
    ASSERT_EQ(f.stores->coeffs[i], 0.0f);
    ASSERT_EQ(f.stores->spectra[i], 0.0f);
  }
  for (int i = 0; i < kTaps; ++i) ASSERT_EQ(f.stores->taps[i], 0.0f);
  // The power estimates survive the reset; only coefficients, spectra and saved taps are cleared.
  for (int k = 0; k < kFftBins; ++k) EXPECT_EQ(f.filter.powers()[k], pw[k]);

  // The history is gone: the next reference spectrum is that of the block alone.
  f.filter.Filter(x, m, false);
  float buf[kFftSize] = {};
  std::memcpy(buf + (kFftSize - L), x, sizeof x);
  for (int k = 0; k < kFftBins; ++k) {
    const cd want = Dft(buf, k);
    EXPECT_NEAR(f.filter.farSpectrum()[2 * k], want.real(), 1e-4 * std::abs(want) + 1e-2);
    EXPECT_NEAR(f.filter.farSpectrum()[2 * k + 1], want.imag(), 1e-4 * std::abs(want) + 1e-2);
  }
}

TEST(BlockFilterTest, BypassOnlyTransformsTheReference) {
  FilterFixture f;
  Lcg lcg(12);
  float x[L], m[L];
  for (auto& v : x) v = lcg.Next(10000.0f);
  for (auto& v : m) v = lcg.Next(10000.0f);
  f.filter.Filter(x, m, false);
  // Snapshots of what bypass must leave alone, plus the far spectrum, which it must still refresh.
  // The new reference block below makes any unwanted update visible.
  std::vector<float> e(f.filter.error(), f.filter.error() + L);
  std::vector<float> ring(f.stores->spectra, f.stores->spectra + BlockFilter::kRingFloats);
  std::vector<float> pw(f.filter.powers(), f.filter.powers() + kFftBins);
  std::vector<float> spectrum(f.filter.farSpectrum(), f.filter.farSpectrum() + kFftBufferFloats);
  for (auto& v : x) v = lcg.Next(10000.0f);
  f.filter.Filter(x, m, true);
  for (int n = 0; n < L; ++n) EXPECT_EQ(f.filter.error()[n], e[n]);
  for (int i = 0; i < BlockFilter::kRingFloats; ++i) ASSERT_EQ(f.stores->spectra[i], ring[i]);
  for (int k = 0; k < kFftBins; ++k) EXPECT_EQ(f.filter.powers()[k], pw[k]);
  int changed = 0;
  for (int i = 0; i < kFftBufferFloats; ++i) changed += f.filter.farSpectrum()[i] != spectrum[i];
  // Not every float can differ, since the imaginary parts of the two end bins are zero both times.
  EXPECT_GT(changed, 100);
}

// The scheduler's choices, call by call, from a cleared state with all increments 100.
TEST(ConstraintSchedulerTest, AdaptingVisitsThePartitionsInTurn) {
  using A = ConstraintScheduler::Action;
  struct Row {
    int call;
    A action;
    int partition;
  };
  // Partition p is taken at call 3 + 2p and returned one call later, so partition 11 comes at
  // calls 25 and 26. A full round lasts 24 calls, which brings partition 0 back at 27 and 51.
  const Row rows[] = {
      {1, A::kNone, -1},  {2, A::kNone, -1},    {3, A::kTake, 0},   {4, A::kReturn, 0},
      {5, A::kTake, 1},   {6, A::kReturn, 1},   {7, A::kTake, 2},   {8, A::kReturn, 2},
      {23, A::kTake, 10}, {24, A::kReturn, 10}, {25, A::kTake, 11}, {26, A::kReturn, 11},
      {27, A::kTake, 0},  {28, A::kReturn, 0},  {29, A::kTake, 1},  {51, A::kTake, 0},
  };
  ConstraintScheduler s;
  s.Init();
  int call = 0;
  for (const Row& r : rows) {
    ConstraintScheduler::Step step{A::kNone, -1};
    // Steps through the calls between rows unchecked and keeps the last answer. Rows must
    // therefore be in rising call order, or the placeholder step would be compared.
    while (call < r.call) {
      step = s.Next(true);
      ++call;
    }
    EXPECT_EQ(step.action, r.action) << "call " << r.call;
    EXPECT_EQ(step.partition, r.partition) << "call " << r.call;
  }
}

TEST(ConstraintSchedulerTest, FrozenFinishesThePendingPartitionAndDrainsHighCounters) {
  using A = ConstraintScheduler::Action;
  ConstraintScheduler s;
  s.Init();
  // Nothing accumulates while frozen from the start.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.Next(false).action, A::kNone);
  // Three adapting calls: partition 0 taken, counters 1..11 at 300.
  s.Next(true);
  s.Next(true);
  ASSERT_EQ(s.Next(true).action, A::kTake);
  const struct {
    A action;
    int partition;
  } frozen[] = {{A::kReturn, 0}, {A::kTake, 1}, {A::kReturn, 1}, {A::kTake, 2}};
  for (const auto& want : frozen) {
    const auto step = s.Next(false);
    EXPECT_EQ(step.action, want.action);
    EXPECT_EQ(step.partition, want.partition);
  }
  // Partition 0 is back at 0; the others stay at 300 until each is taken.
  EXPECT_EQ(s.counter(0), 0.0f);
  EXPECT_EQ(s.counter(5), 300.0f);
}

TEST(BlockFilterTest, ConstrainedPartitionKeepsOnlyItsFirstBlockOfTaps) {
  FilterFixture f;
  Lcg lcg(17);
  float x[L], m[L];
  auto step = [&] {
    for (auto& v : x) v = lcg.Next(10000.0f);
    for (auto& v : m) v = lcg.Next(10000.0f);
    f.filter.Filter(x, m, false);
    f.filter.SetAdaptation(true);
  };
  for (int c = 0; c < 2; ++c) {
    step();
    f.filter.Adapt();
  }
  // Third call takes partition 0: its taps are the first L samples of its transform.
  step();
  f.filter.Adapt();
  ASSERT_EQ(f.filter.scheduler().pending(), 0);
  // (W[.][0] adapted once more in this call after being read, so compare against the saved taps.)
  const std::vector<float> taps(f.stores->taps, f.stores->taps + L);
  // The energy check rules out a pass on all-zero taps, and it sets the scale of the tolerance
  // below.
  double energy = 0;
  for (float v : taps) energy += static_cast<double>(v) * v;
  EXPECT_GT(energy, 0.0);

  // Fourth call puts them back: partition 0's transform is those taps followed by zeros.
  step();
  f.filter.Adapt();
  ASSERT_EQ(f.filter.scheduler().pending(), -1);
  // CoreFft works in place, so the bins are gathered into a scratch buffer and the filter's
  // coefficients stay intact.
  float buf[kFftBufferFloats];
  for (int k = 0; k < kFftBins; ++k) {
    buf[2 * k] = f.W(k, 0)[0];
    buf[2 * k + 1] = f.W(k, 0)[1];
  }
  CoreFft(buf, kFftInverse);
  // The tolerance is 1e-5 of the taps' RMS value, so it follows the size the coefficients happened
  // to reach.
  const double tol = 1e-5 * std::sqrt(energy / L);
  for (int n = 0; n < L; ++n) EXPECT_NEAR(buf[n], taps[n], tol) << n;
  for (int n = L; n < kFftSize; ++n) EXPECT_NEAR(buf[n], 0.0f, tol) << n;
}

}  // namespace
}  // namespace hwdsp
