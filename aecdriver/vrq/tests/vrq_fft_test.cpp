/*
 * Compares the real FFT routines, in float and in 16 bit words, with transforms summed directly in
 * double. Dft and InverseDft supply the references, RandomSignal the input, and SnrDb judges how
 * far a result strays. A length of N = 2^order has N/2 + 1 bins stored as real, imaginary pairs,
 * so an in-place buffer holds N + 2 values; the RealFft routines go from samples to bins and the
 * CcsFft routines from bins to samples. The word tests add the scale modes, the reuse and release
 * of cached memory, and failing allocations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "vrq/tests/vrq_test_support.h"
#include "vrq/vrq.h"

namespace hwdsp::vrq {
namespace {

using testing::TestContext;
using Spectrum = std::vector<std::complex<double>>;

// Brute-force transform: X[k] = sum_n x[n] e^(sign 2 pi i k n / N), in double.
Spectrum Dft(const std::vector<double>& x, int sign) {
  const size_t n = x.size();
  Spectrum out(n / 2 + 1);
  // Real input makes bin n - k the conjugate of bin k, so the bins up to n / 2 hold the whole
  // spectrum.
  for (size_t k = 0; k <= n / 2; ++k) {
    std::complex<double> acc = 0;
    for (size_t t = 0; t < n; ++t) {
      // Reducing the product modulo n drops whole turns and keeps the angle below 2 pi, so
      // precision does not fall as k * t grows.
      const double a = sign * 2.0 * M_PI * static_cast<double>((k * t) % n) / static_cast<double>(n);
      acc += x[t] * std::complex<double>(std::cos(a), std::sin(a));
    }
    out[k] = acc;
  }
  return out;
}

// x[n] = sum over all N bins of the conjugate-symmetric extension, times e^(sign ...).
std::vector<double> InverseDft(const Spectrum& half, size_t n, int sign) {
  std::vector<std::complex<double>> full(n);
  for (size_t k = 0; k <= n / 2; ++k) full[k] = half[k];
  // Rebuilds the upper half by symmetry: for n = 8, bin 5 is the conjugate of bin 3.
  for (size_t k = n / 2 + 1; k < n; ++k) full[k] = std::conj(half[n - k]);
  std::vector<double> x(n);
  for (size_t t = 0; t < n; ++t) {
    std::complex<double> acc = 0;
    for (size_t k = 0; k < n; ++k) {
      const double a = sign * 2.0 * M_PI * static_cast<double>((k * t) % n) / static_cast<double>(n);
      acc += full[k] * std::complex<double>(std::cos(a), std::sin(a));
    }
    // The symmetry cancels the imaginary parts, provided bins 0 and n / 2 are real, so only
    // rounding residue is dropped.
    x[t] = acc.real();
  }
  return x;
}

// Ratio of signal energy to error energy in decibels. The 60 dB asked for below allows an error
// energy of one millionth of the signal's.
double SnrDb(const std::vector<double>& ref, const std::vector<double>& got) {
  double s = 0, e = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    s += ref[i] * ref[i];
    e += (ref[i] - got[i]) * (ref[i] - got[i]);
  }
  // An exact match would divide by zero, so it gets a value well above the limit used below.
  if (e == 0) return 300.0;
  return 10.0 * std::log10(s / e);
}

std::vector<double> Flatten(const Spectrum& s) {
  std::vector<double> out;
  for (const auto& c : s) {
    out.push_back(c.real());
    out.push_back(c.imag());
  }
  return out;
}

std::vector<double> RandomSignal(size_t n, uint32_t seed, double amplitude) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-amplitude, amplitude);
  std::vector<double> x(n);
  // Rounds to float so that the double reference and the float buffer start from identical
  // samples; otherwise the input's own rounding would count as error.
  for (double& v : x) v = static_cast<float>(u(rng));
  return x;
}

TEST(VrqRealFft, MatchesDftBothDirectionsEveryOrder) {
  TestContext t;
  for (int32_t order = 1; order <= 11; ++order) {
    SCOPED_TRACE(order);
    const size_t n = size_t{1} << order;
    const auto x = RandomSignal(n, 17 + order, 1000.0);
    // The exponent is negative for forward and positive for inverse, and only kVrqInverse without
    // kVrqNoScale divides by n.
    for (uint32_t flags : {kVrqForward, kVrqInverse | kVrqNoScale, kVrqInverse}) {
      // The two extra places receive the last bin; the 99 in them shows up if they are not
      // written.
      std::vector<float> buf(n + 2, 99.0f);
      for (size_t i = 0; i < n; ++i) buf[i] = static_cast<float>(x[i]);
      vrqsRealFft(t.ctx, buf.data(), order, flags);
      Spectrum ref = Dft(x, (flags & kVrqForward) ? -1 : +1);
      if (flags == kVrqInverse)
        for (auto& c : ref) c /= static_cast<double>(n);
      const std::vector<double> got(buf.begin(), buf.end());
      EXPECT_GE(SnrDb(Flatten(ref), got), 60.0) << "flags " << flags;
      // The imaginary parts of bins 0 and n / 2 vanish for real input, and here they must be
      // exactly zero, not merely small.
      EXPECT_EQ(buf[1], 0.0f);
      EXPECT_EQ(buf[n + 1], 0.0f);
    }
  }
  EXPECT_TRUE(t.reports.empty());
}

TEST(VrqCcsFft, MatchesInverseDftAndRoundTrips) {
  TestContext t;
  for (int32_t order = 1; order <= 11; ++order) {
    SCOPED_TRACE(order);
    const size_t n = size_t{1} << order;
    const auto x = RandomSignal(n, 101 + order, 1.0);
    const Spectrum spec = Dft(x, -1);
    // kVrqForward is accepted for this direction too. Its negative exponent yields n times the
    // signal in reversed order, x[(n - t) % n], which the reference reproduces with sign -1.
    for (uint32_t flags : {kVrqInverse, kVrqInverse | kVrqNoScale, kVrqForward}) {
      std::vector<float> buf;
      for (const auto& c : spec) {
        buf.push_back(static_cast<float>(c.real()));
        buf.push_back(static_cast<float>(c.imag()));
      }
      vrqsCcsFft(t.ctx, buf.data(), order, flags);
      auto ref = InverseDft(spec, n, (flags & kVrqInverse) ? +1 : -1);
      if (flags == kVrqInverse)
        for (double& v : ref) v /= static_cast<double>(n);
      EXPECT_GE(SnrDb(ref, std::vector<double>(buf.begin(), buf.begin() + n)), 60.0) << "flags " << flags;
      // The division by n undoes the forward sum, so the result must also match the original
      // signal, a check that does not depend on InverseDft.
      if (flags == kVrqInverse) {
        EXPECT_GE(SnrDb(x, std::vector<double>(buf.begin(), buf.begin() + n)), 60.0);
      }
    }
  }
}

TEST(VrqRealFft, OrderZeroAndInitOnly) {
  TestContext t;
  float one[3] = {5.0f, 7.0f, 9.0f};
  // With a single sample the only bin is that sample, and its imaginary place is overwritten with
  // 0.
  vrqsRealFft(t.ctx, one, 0, kVrqForward);
  EXPECT_EQ(one[0], 5.0f);
  EXPECT_EQ(one[1], 0.0f);
  vrqsRealFft(t.ctx, nullptr, 7, kVrqInit);  // builds tables, touches nothing
  EXPECT_EQ(t.ctx.status, 0);
  EXPECT_NE(t.ctx.tables[7].twiddles, nullptr);
  EXPECT_TRUE(t.reports.empty());
}

// Each row carries one fault and expects one report, with samples and scale left as they were. The
// init row with exclusive flags shows that flags are checked even when no samples are given.
TEST(VrqTransforms, ArgumentChecks) {
  struct Case {
    const char* name;
    int which;  // 0 vrqwRealFft, 1 vrqwCcsFft, 2 vrqsRealFft, 3 vrqsCcsFft
    bool nullSamples;
    int32_t order;
    uint32_t flags;
    // Treated as a set of bits: 6 combines 2 and 4, which exclude each other.
    int mode;
    bool nullScale;
    const char* message;
    const char* unit;
  };
  const Case cases[] = {
      {"w order<0", 0, false, -1, kVrqForward, 2, false, "order<0", "vrqfftw"},
      {"w order>31", 0, false, 32, kVrqForward, 2, false, "order>31", "vrqfftw"},
      {"w exclusive", 0, false, 7, kVrqForward | 0x2000 | 0x4000, 2, false, "(flags & 8192) && (flags & 16384)",
       "vrqfftw"},
      {"w exclusive with init", 0, true, 7, kVrqInit | 0x2000 | 0x4000, 2, false, "(flags & 8192) && (flags & 16384)",
       "vrqfftw"},
      {"w samps", 0, true, 7, kVrqForward, 2, false, "samps==0", "vrqfftw"},
      {"w both", 1, false, 7, kVrqForward | kVrqInverse, 2, false, "(flags & 1) && (flags & 2)", "vrqfftw"},
      {"w none", 1, false, 7, kVrqNoScale, 2, false, "(flags & 1)==0 && (flags & 2)==0", "vrqfftw"},
      {"w mode 6", 0, false, 7, kVrqForward, 6, false, "(scaleMode & 0x0002) && (scaleMode & 0x0004)", "vrqfftw"},
      {"w mode 4 no pointer", 1, false, 7, kVrqInverse, 4, true, "scaleFactor==0", "vrqfftw"},
      {"s order<0", 2, false, -1, kVrqForward, 0, false, "order<0", "vrqffts"},
      {"s order>31", 3, false, 40, kVrqForward, 0, false, "order>31", "vrqffts"},
      {"s samps", 2, true, 5, kVrqForward, 0, false, "samps==0", "vrqffts"},
      {"s both", 3, false, 5, kVrqForward | kVrqInverse, 0, false, "(flags & 1) && (flags & 2)", "vrqffts"},
      {"s none", 2, false, 5, 0, 0, false, "(flags & 1)==0 && (flags & 2)==0", "vrqffts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestContext t;
    std::vector<int16_t> w(260, 3);
    std::vector<float> f(260, 3.0f);
    int32_t s = 6;
    int32_t* sp = c.nullScale ? nullptr : &s;
    switch (c.which) {
      case 0:
        vrqwRealFft(t.ctx, c.nullSamples ? nullptr : w.data(), c.order, c.flags, c.mode, sp);
        break;
      case 1:
        vrqwCcsFft(t.ctx, c.nullSamples ? nullptr : w.data(), c.order, c.flags, c.mode, sp);
        break;
      case 2:
        vrqsRealFft(t.ctx, c.nullSamples ? nullptr : f.data(), c.order, c.flags);
        break;
      default:
        vrqsCcsFft(t.ctx, c.nullSamples ? nullptr : f.data(), c.order, c.flags);
        break;
    }
    ASSERT_EQ(t.reports.size(), 1u);
    EXPECT_EQ(t.reports[0].status, -5);
    EXPECT_EQ(t.reports[0].message, c.message);
    EXPECT_EQ(t.reports[0].unit, c.unit);
    EXPECT_EQ(t.ctx.status, -5);
    EXPECT_EQ(w, std::vector<int16_t>(260, 3));
    EXPECT_EQ(f, std::vector<float>(260, 3.0f));
    EXPECT_EQ(s, 6);
  }
}

TEST(VrqWordFft, InitWithoutSamplesIsQuiet) {
  TestContext t;
  vrqwRealFft(t.ctx, nullptr, 7, kVrqInit, 0, nullptr);
  EXPECT_TRUE(t.reports.empty());
  EXPECT_EQ(t.ctx.status, 0);
  // The scale pointer is null as well, yet only the missing samples are reported.
  vrqwRealFft(t.ctx, nullptr, 7, kVrqForward, 2, nullptr);
  ASSERT_EQ(t.reports.size(), 1u);
  EXPECT_EQ(t.reports[0].message, "samps==0");
  EXPECT_EQ(t.ctx.status, -5);
}

// The noise reducer's use: forward at 2^-6 kept to 16 bits, inverse unnormalised at 2^-1 held.
TEST(VrqWordFft, ScaledRoundTripReturnsTheInput) {
  TestContext t;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> u(-20000, 20000);
  std::vector<int16_t> x(128);
  for (auto& v : x) v = static_cast<int16_t>(u(rng));
  std::vector<int16_t> buf(130, 0);
  std::copy(x.begin(), x.end(), buf.begin());
  // The two shifts cancel the gain of the unnormalised pair: 128 / (2^6 * 2^1) = 1.
  int32_t forward = 6;
  int32_t inverse = 1;
  // Wrapping loses nothing as long as the scaled values fit 16 bits. Random samples of this size
  // give bins of about 11547 * sqrt(128) / 64 = 2041, although the worst case would be 128 * 20000
  // / 64 = 40000.
  vrqwRealFft(t.ctx, buf.data(), 7, kVrqForward, kVrqScaleWrap, &forward);
  vrqwCcsFft(t.ctx, buf.data(), 7, kVrqInverse | kVrqNoScale, kVrqScaleHold, &inverse);
  // Each of the 130 forward values loses under one unit at 2^-6; the halved inverse spreads them over
  // every sample: at most 66 in the worst case, a few units as a root mean square.
  double squares = 0;
  for (size_t i = 0; i < 128; ++i) {
    EXPECT_NEAR(buf[i], x[i], 66) << i;
    squares += (buf[i] - x[i]) * (buf[i] - x[i]);
  }
  EXPECT_LT(std::sqrt(squares / 128), 6.0);
  EXPECT_TRUE(t.reports.empty());
  EXPECT_EQ(forward, 6);
}

TEST(VrqWordFft, ScaleModesAgainstDft) {
  // A full-scale alternating signal puts 128 x 32767 into bin 64.
  std::vector<double> x(128);
  for (size_t i = 0; i < 128; ++i) x[i] = (i % 2 == 0) ? 32767.0 : -32767.0;
  // Replaces a -32767. The change of 34001 at one sample adds a term of that magnitude to every
  // bin, so the rest of the spectrum is not zero.
  x[3] = 1234.0;
  const Spectrum ref = Dft(x, -1);
  const std::vector<double> flat = Flatten(ref);
  // Each run gets its own context and a fresh copy of x, since the transform overwrites its
  // buffer. A caller that wants the scale left by the call passes sOut.
  auto run = [&](int mode, int32_t s, int32_t* sOut) {
    TestContext t;
    std::vector<int16_t> buf(130, 0);
    for (size_t i = 0; i < 128; ++i) buf[i] = static_cast<int16_t>(x[i]);
    int32_t scale = s;
    vrqwRealFft(t.ctx, buf.data(), 7, kVrqForward, mode, &scale);
    if (sOut != nullptr) *sOut = scale;
    EXPECT_TRUE(t.reports.empty());
    return buf;
  };
  // Mode 2 keeps the low 16 bits of trunc(X / 64); mode 3 holds it.
  const auto wrap = run(kVrqScaleWrap, 6, nullptr);
  const auto hold = run(kVrqScaleHold, 6, nullptr);
  for (size_t i = 0; i < 130; ++i) {
    const double scaled = flat[i] / 64.0;
    const double held = std::fmax(-32768.0, std::fmin(32767.0, scaled));
    // Truncation can turn a tiny float error next to an integer into a whole unit, hence the
    // tolerance of one.
    EXPECT_NEAR(hold[i], std::trunc(held), 1.0) << i;
    // A value that has wrapped no longer resembles the scaled one, so this comparison keeps to
    // those that fit.
    if (std::fabs(scaled) < 32000) {
      EXPECT_NEAR(wrap[i], std::trunc(scaled), 1.0) << i;
    }
  }
  // Bin 64 is 128 x (32767 - 1234/128 ...) / 64, about 65500: wrapped negative, held at the top.
  EXPECT_LT(wrap[128], 0);
  EXPECT_EQ(hold[128], 32767);
  // Mode 4 picks s = floor(log2 max) - 14 and reports it.
  double largest = 0;
  for (double v : flat) largest = std::fmax(largest, std::fabs(v));
  // The largest component is the real part of bin 64, 127 * 32767 - 1234 = 4160175. Its log2 lies
  // just under 22, so s = 21 - 14 = 7, and 4160175 / 128 = 32501 fits 16 bits.
  const int32_t expectS = static_cast<int32_t>(std::floor(std::log2(largest))) - 14;
  int32_t chosen = -99;
  const auto autoScaled = run(kVrqScaleAuto, 0, &chosen);
  EXPECT_EQ(chosen, expectS);
  for (size_t i = 0; i < 130; ++i) EXPECT_NEAR(autoScaled[i], std::trunc(flat[i] / std::ldexp(1.0, expectS)), 1.0);
  // Mode 0 rounds and saturates without scaling.
  const auto rounded = run(kVrqScaleRound, 0, nullptr);
  for (size_t i = 0; i < 130; ++i)
    EXPECT_NEAR(rounded[i], std::fmax(-32768.0, std::fmin(32767.0, std::nearbyint(flat[i]))), 1.0) << i;
}

// A transform of two points is just a sum and a difference, so the expected words can be worked
// out by hand and compared without tolerance.
TEST(VrqWordFft, OrdersZeroAndOneInIntegers) {
  struct Case {
    const char* name;
    int which;  // 0 real, 1 ccs
    int32_t order;
    uint32_t flags;
    int mode;
    int32_t s;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
    int32_t sOut;
  };
  // The real routine puts a + b and a - b at indices 0 and 2 and zeros at 1 and 3; halving 131
  // truncates to 65. Automatic scaling of 60000 has floor(log2) = 15, so s = 1 and the result is
  // 30000. For 330 the same formula gives 8 - 14 = -6, but s ends at 0 and nothing is enlarged.
  // The ccs routine takes indices 0 and 2, ignores the imaginary places and writes its two samples
  // to 0 and 1.
  const Case cases[] = {
      {"N1", 0, 0, kVrqForward, 2, 0, {-7, 9, 9}, {-7, 0, 9}, 0},
      {"N2 sum", 0, 1, kVrqForward, 3, 0, {100, 30, 9, 9}, {130, 0, 70, 0}, 0},
      {"N2 halved", 0, 1, kVrqInverse, 3, 0, {101, 30, 9, 9}, {65, 0, 35, 0}, 0},
      {"N2 no scale", 0, 1, kVrqInverse | kVrqNoScale, 3, 0, {101, 30, 9, 9}, {131, 0, 71, 0}, 0},
      {"N2 shift", 0, 1, kVrqForward, 2, 2, {100, 30, 9, 9}, {32, 0, 17, 0}, 2},
      {"N2 left", 0, 1, kVrqForward, 3, -2, {5000, 30, 9, 9}, {20120, 0, 19880, 0}, -2},
      {"N2 left held", 0, 1, kVrqForward, 3, -2, {10000, 30, 9, 9}, {32767, 0, 32767, 0}, -2},
      {"N2 wrap", 0, 1, kVrqForward, 2, 0, {30000, 30000, 9, 9}, {-5536, 0, 0, 0}, 0},
      {"N2 hold", 0, 1, kVrqForward, 3, 0, {-30000, -30000, 9, 9}, {-32768, 0, 0, 0}, 0},
      {"N2 round", 0, 1, kVrqForward, 0, 5, {30000, 30000, 9, 9}, {32767, 0, 0, 0}, 5},
      {"N2 auto", 0, 1, kVrqForward, 4, 0, {30000, 30000, 9, 9}, {30000, 0, 0, 0}, 1},
      {"N2 auto fits", 0, 1, kVrqForward, 4, 7, {300, 30, 9, 9}, {330, 0, 270, 0}, 0},
      {"ccs N2", 1, 1, kVrqInverse | kVrqNoScale, 3, 0, {100, 5, 30, 6}, {130, 70, 30, 6}, 0},
      {"ccs N2 halved", 1, 1, kVrqInverse, 3, 0, {100, 5, 30, 6}, {65, 35, 30, 6}, 0},
      {"ccs N1", 1, 0, kVrqInverse, 3, 0, {-4, 5, 6}, {-4, 5, 6}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestContext t;
    std::vector<int16_t> buf = c.in;
    int32_t s = c.s;
    if (c.which == 0)
      vrqwRealFft(t.ctx, buf.data(), c.order, c.flags, c.mode, &s);
    else
      vrqwCcsFft(t.ctx, buf.data(), c.order, c.flags, c.mode, &s);
    EXPECT_EQ(buf, c.out);
    // In these cases only mode 4 changes the scale: "N2 auto fits" enters with 7 and leaves with
    // 0, while mode 0 ignores its 5 and keeps it.
    EXPECT_EQ(s, c.sOut);
    EXPECT_TRUE(t.reports.empty());
  }
}

TEST(VrqWordFft, SteadyStateAllocatesNothingAfterInit) {
  TestContext t;
  vrqwRealFft(t.ctx, nullptr, 7, kVrqInit, 0, nullptr);
  // One init through the real routine must serve both directions, because the ccs calls below may
  // not allocate either.
  const long after = t.pool.allocations;
  EXPECT_GT(after, 0);
  std::vector<int16_t> buf(130, 100);
  int32_t f = 6, i = 1;
  for (int round = 0; round < 3; ++round) {
    vrqwRealFft(t.ctx, buf.data(), 7, kVrqForward, kVrqScaleHold, &f);
    vrqwCcsFft(t.ctx, buf.data(), 7, kVrqInverse | kVrqNoScale, kVrqScaleHold, &i);
  }
  EXPECT_EQ(t.pool.allocations, after);
  // Flag 8 gives the tables and the buffers back.
  vrqwRealFft(t.ctx, nullptr, 7, kVrqFree, 0, nullptr);
  EXPECT_EQ(t.pool.frees, t.pool.allocations);
  // A negative order is not reported when only freeing, unlike in a transform.
  vrqwRealFft(t.ctx, nullptr, INT32_MIN, kVrqFree, 0, nullptr);  // nothing cached there: a no-op
  EXPECT_TRUE(t.reports.empty());
}

TEST(VrqWordFft, NoMemoryReportsAndLeavesSamples) {
  {
    TestContext t;  // the working buffer cannot be had even after the caches are dropped
    t.pool.refuseAfter = 0;
    std::vector<int16_t> buf(130, 42);
    int32_t s = 6;
    vrqwRealFft(t.ctx, buf.data(), 7, kVrqForward, kVrqScaleWrap, &s);
    ASSERT_EQ(t.reports.size(), 1u);
    EXPECT_EQ(t.reports[0].status, -4);
    EXPECT_EQ(t.reports[0].message, "No working memory");
    EXPECT_EQ(t.ctx.status, -4);
    EXPECT_EQ(buf, std::vector<int16_t>(130, 42));
  }
  {
    TestContext t;  // buffer granted, tables refused: the float step fails and is traced back
    t.pool.refuseAfter = 1;
    std::vector<int16_t> buf(130, 42);
    vrqwRealFft(t.ctx, nullptr, 7, kVrqInit, 0, nullptr);
    // The inner float routine reports first and sets -4. The word routine then adds a backtrace,
    // whose -1 reaches the handler without replacing the stored status.
    ASSERT_EQ(t.reports.size(), 2u);
    EXPECT_EQ(t.reports[0].message, "No working Twd memory");
    EXPECT_EQ(t.reports[0].unit, "vrqffts");
    EXPECT_EQ(t.reports[1].status, -1);
    EXPECT_EQ(t.reports[1].message, "out vrqsRealFft VRQ_Init");
    EXPECT_EQ(t.ctx.status, -4);
  }
  {
    TestContext t;  // a failed table build is retried once after dropping the caches
    vrqsRealFft(t.ctx, nullptr, 5, kVrqInit);
    // Just one request is refused, so the second attempt succeeds, at the cost of the order 5
    // tables built above.
    t.pool.refuseNext = 1;
    vrqsRealFft(t.ctx, nullptr, 6, kVrqInit);
    EXPECT_TRUE(t.reports.empty());
    EXPECT_NE(t.ctx.tables[6].swaps, nullptr);
    EXPECT_EQ(t.ctx.tables[5].twiddles, nullptr);  // dropped before the retry
  }
}

TEST(VrqWordFft, SameInputSameBits) {
  std::vector<int16_t> x(128);
  std::mt19937 rng(9);
  for (auto& v : x) v = static_cast<int16_t>(rng());
  auto run = [&] {
    TestContext t;
    std::vector<int16_t> buf(130, 0);
    std::copy(x.begin(), x.end(), buf.begin());
    int32_t f = 6, i = 1;
    vrqwRealFft(t.ctx, buf.data(), 7, kVrqForward, kVrqScaleHold, &f);
    std::vector<int16_t> spectrum = buf;
    vrqwCcsFft(t.ctx, buf.data(), 7, kVrqInverse | kVrqNoScale, kVrqScaleHold, &i);
    // The time signal is appended to the spectrum so that one comparison covers both directions.
    spectrum.insert(spectrum.end(), buf.begin(), buf.end());
    return spectrum;
  };
  // Each run builds its tables anew in its own context, so the results may not depend on anything
  // left over from an earlier call.
  EXPECT_EQ(run(), run());
}

}  // namespace
}  // namespace hwdsp::vrq
