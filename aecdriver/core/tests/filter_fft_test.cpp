// The core's 128-point real transform against a brute-force DFT in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/core_fft.h"
#include "core/tests/test_signal.h"

namespace hwdsp {
namespace {

using cd = std::complex<double>;

using testsignal::Lcg;

// X[k] = sum x[n] e^{+j 2 pi k n / 128}, the transform's own sign convention.
std::vector<cd> Dft(const float* x) {
  // Only bins 0 to 64 are computed; for real input the others are their conjugates.
  std::vector<cd> out(kFftBins);
  for (int k = 0; k < kFftBins; ++k) {
    cd acc = 0;
    for (int n = 0; n < kFftSize; ++n) {
      const double a = 2.0 * std::numbers::pi * k * n / kFftSize;
      acc += static_cast<double>(x[n]) * cd(std::cos(a), std::sin(a));
    }
    out[k] = acc;
  }
  return out;
}

// x[n] = 1/128 sum over all 128 bins (the upper half the conjugates) of X[k] e^{-j 2 pi k n / 128}.
std::vector<double> InverseDft(const float* bins) {
  std::vector<double> out(kFftSize);
  for (int n = 0; n < kFftSize; ++n) {
    double acc = 0;
    for (int k = 0; k < kFftSize; ++k) {
      // Bins above 64 are read from their mirror image: k = 100 uses stored bin 28, conjugated.
      // The imaginary parts then cancel over the full sum, so adding up real parts is enough.
      const int h = k <= 64 ? k : kFftSize - k;
      cd v(bins[2 * h], bins[2 * h + 1]);
      if (k > 64) v = std::conj(v);
      const double a = -2.0 * std::numbers::pi * k * n / kFftSize;
      acc += (v * cd(std::cos(a), std::sin(a))).real();
    }
    out[n] = acc / kFftSize;
  }
  return out;
}

// Takes energies, hence the factor 10. An exact match would divide by zero and reports 300 dB
// instead, above any threshold used here. A threshold of 100 dB allows an error energy of 1e-10 of
// the signal.
double SnrDb(double signal, double error) {
  if (error == 0.0) return 300.0;
  return 10.0 * std::log10(signal / error);
}

struct Signal {
  const char* name;
  std::vector<float> x;
};

std::vector<Signal> TestSignals() {
  std::vector<Signal> out;
  Lcg lcg(7);
  std::vector<float> noise(kFftSize), full(kFftSize), impulse(kFftSize, 0.0f), nyquist(kFftSize), tone(kFftSize),
      dc(kFftSize, 1234.5f);
  for (auto& v : noise) v = lcg.Next(3000.0f);
  for (auto& v : full) v = lcg.Next(32767.0f);
  // An impulse away from sample 0 has magnitude 1 in every bin with a phase that turns from bin to
  // bin, so it exposes sign and ordering mistakes.
  impulse[37] = 1.0f;
  for (int n = 0; n < kFftSize; ++n) {
    // Alternating signs put all the energy in bin 64, as the constant signal does in bin 0.
    nyquist[n] = (n % 2 == 0) ? 32767.0f : -32767.0f;
    // 13.3 cycles per transform fall between two bins, so the energy spreads over the spectrum.
    tone[n] = static_cast<float>(1000.0 * std::sin(2.0 * std::numbers::pi * 13.3 * n / kFftSize));
  }
  out.push_back({"noise", noise});
  out.push_back({"full-scale noise", full});
  out.push_back({"impulse", impulse});
  out.push_back({"nyquist", nyquist});
  out.push_back({"off-bin tone", tone});
  out.push_back({"dc", dc});
  return out;
}

TEST(CoreFftTest, ForwardMatchesDftWithRealEndBins) {
  for (const Signal& s : TestSignals()) {
    SCOPED_TRACE(s.name);
    // The transform is in place and its 65 complex bins need two floats more than the 128 samples,
    // so only the first 128 are filled from the signal.
    float buf[kFftBufferFloats] = {};
    std::memcpy(buf, s.x.data(), sizeof(float) * kFftSize);
    CoreFft(buf, kFftForward);
    const std::vector<cd> ref = Dft(s.x.data());
    double sig = 0, err = 0;
    for (int k = 0; k < kFftBins; ++k) {
      // The ratio is taken over the whole spectrum because signals such as the constant one leave
      // most bins near zero, where a ratio per bin would mean nothing.
      sig += std::norm(ref[k]);
      err += std::norm(ref[k] - cd(buf[2 * k], buf[2 * k + 1]));
    }
    EXPECT_GE(SnrDb(sig, err), 100.0);
    // The end bins of a real signal have no imaginary part, and the code must store exact zeros
    // there, not rounding residue.
    EXPECT_EQ(buf[1], 0.0f);
    EXPECT_EQ(buf[2 * 64 + 1], 0.0f);
  }
}

TEST(CoreFftTest, InverseMatchesDftOfAHermitianSpectrum) {
  Lcg lcg(11);
  for (int trial = 0; trial < 4; ++trial) {
    float buf[kFftBufferFloats];
    for (float& v : buf) v = lcg.Next(1e5f);
    // A real signal requires real end bins, so random values there would not describe a valid
    // spectrum.
    buf[1] = 0.0f;
    buf[129] = 0.0f;
    float bins[kFftBufferFloats];
    // The inverse overwrites its input, so the reference needs its own copy of the bins.
    std::memcpy(bins, buf, sizeof bins);
    CoreFft(buf, kFftInverse);
    const std::vector<double> ref = InverseDft(bins);
    double sig = 0, err = 0;
    for (int n = 0; n < kFftSize; ++n) {
      sig += ref[n] * ref[n];
      err += (ref[n] - buf[n]) * (ref[n] - buf[n]);
    }
    EXPECT_GE(SnrDb(sig, err), 100.0) << "trial " << trial;
  }
}

TEST(CoreFftTest, ForwardThenInverseReturnsTheInput) {
  for (const Signal& s : TestSignals()) {
    SCOPED_TRACE(s.name);
    float buf[kFftBufferFloats] = {};
    std::memcpy(buf, s.x.data(), sizeof(float) * kFftSize);
    CoreFft(buf, kFftForward);
    // No scaling is applied between the calls: the factor 1/128 belongs to the inverse.
    CoreFft(buf, kFftInverse);
    double sig = 0, err = 0;
    for (int n = 0; n < kFftSize; ++n) {
      sig += static_cast<double>(s.x[n]) * s.x[n];
      const double d = static_cast<double>(buf[n]) - s.x[n];
      err += d * d;
    }
    EXPECT_GE(SnrDb(sig, err), 100.0);
  }
}

TEST(CoreFftTest, PairedButterfliesMatchTheOneByOneFormBitForBit) {
  Lcg lcg(23);
  for (int trial = 0; trial < 200; ++trial) {
    float a[kFftBufferFloats];
    // Even trials use unit amplitude and odd ones full scale, so rounding is exercised at two
    // magnitudes.
    for (float& v : a) v = lcg.Next(trial % 2 ? 32767.0f : 1.0f);
    if (trial % 5 == 0) {
      // Of the multiples of 3, odd indices get -0 and even ones +0: a[3] is -0 and a[6] is +0.
      for (int i = 0; i < kFftBufferFloats; i += 3) a[i] = (i % 2) ? -0.0f : 0.0f;  // signed zeros
    }
    float b[kFftBufferFloats];
    std::memcpy(b, a, sizeof a);
    // Two trials forward, then two inverse, so both amplitudes meet both directions. The
    // signed-zero trials 0, 5, 10 and 15 also cover the four combinations.
    const int direction = trial % 4 < 2 ? kFftForward : kFftInverse;
    CoreFft(a, direction);
    CoreFftOneByOne(b, direction);
    // Comparing bytes tells -0 from +0, which == would treat as equal.
    ASSERT_EQ(std::memcmp(a, b, sizeof(float) * kFftSize), 0) << "trial " << trial;
  }
}

TEST(CoreFftTest, UnknownDirectionLeavesTheBufferAlone) {
  float buf[kFftBufferFloats];
  // Distinct values make moved samples as visible as changed ones.
  for (int i = 0; i < kFftBufferFloats; ++i) buf[i] = static_cast<float>(i);
  CoreFft(buf, 0);
  CoreFft(buf, 2);
  CoreFftOneByOne(buf, 0);
  for (int i = 0; i < kFftBufferFloats; ++i) EXPECT_EQ(buf[i], static_cast<float>(i));
}

}  // namespace
}  // namespace hwdsp
