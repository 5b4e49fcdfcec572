// Training, MMSE-STSA gains, noise tracking and level statistics of the noise reducer.
#include "nr/nr_gain_rule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace hwdsp {

namespace {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

int32_t Sat32(int64_t v) { return static_cast<int32_t>(std::clamp(v, kI32Min, kI32Max)); }
int64_t Sat64(Int128 v) { return v > kI64Max ? kI64Max : (v < kI64Min ? kI64Min : static_cast<int64_t>(v)); }
int16_t Sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }
// Unsigned quotient through the narrow divider when both operands fit it (much faster on older cores).
uint64_t DivU(uint64_t n, uint64_t d) {
  if ((n | d) <= 0xFFFFFFFFu) return static_cast<uint32_t>(n) / static_cast<uint32_t>(d);
  return n / d;
}
// a + b x c for the 64-bit accumulators, held to the int64 range.
int64_t AccumulateSat(int64_t a, int64_t b, int64_t c) {
  int64_t p = 0;
  int64_t r = 0;
  if (!__builtin_mul_overflow(b, c, &p) && !__builtin_add_overflow(a, p, &r)) return r;
  return Sat64(static_cast<Int128>(a) + static_cast<Int128>(b) * c);
}
int32_t Increment(int32_t v) { return v == kI32Max ? v : v + 1; }
// Q15 product of two values, shifted arithmetically; no product wraps.
int64_t MulQ15(int64_t a, int64_t b) {
  int64_t p = 0;
  if (!__builtin_mul_overflow(a, b, &p)) return p >> 15;
  return Sat64((static_cast<Int128>(a) * b) >> 15);
}

// m(v) = (sqrt(pi)/2) sqrt(v) e^(-v/2) ((1 + v) I0(v/2) + v I1(v/2)), with the Bessel series summed
// directly (the argument is at most 1/16, so a few terms are exact in double).
double StsaGain(double v) {
  const double x = v / 2.0;
  const double q = (x / 2.0) * (x / 2.0);
  double i0 = 0.0;
  double i1 = 0.0;
  double term0 = 1.0;
  double term1 = x / 2.0;
  for (int k = 0; k < 12; ++k) {
    i0 += term0;
    i1 += term1;
    term0 *= q / static_cast<double>((k + 1) * (k + 1));
    term1 *= q / static_cast<double>((k + 1) * (k + 2));
  }
  const double halfSqrtPi = 0.88622692545275801364908374167057;
  return halfSqrtPi * std::sqrt(v) * std::exp(-x) * ((1.0 + v) * i0 + v * i1);
}

const std::array<int32_t, kNrStsaEntries>& StsaTable() {
  static const std::array<int32_t, kNrStsaEntries> table = [] {
    std::array<int32_t, kNrStsaEntries> t{};
    for (int k = 0; k < kNrStsaEntries; ++k)
      t[static_cast<size_t>(k)] = static_cast<int32_t>(std::floor(32768.0 * StsaGain(k / 8192.0) + 0.5));
    return t;
  }();
  return table;
}

void ClearTracking(NrBinRecord& b) {
  b.slowAcc = 0;
  b.peakAcc = 0;
  b.slow = 0;
  b.peak = 0;
  b.noise = 0;
  b.prevClean = 0;
  b.prevPower = 0;
  b.noiseSample = 0;
  b.zeroSampleCount = 0;
  b.holdCount = 0;
  for (int32_t& p : b.powerRing) p = 0;
}

int BandLow(const NoiseReducer& nr) { return nr.bandBins[0]; }
int BandHigh(const NoiseReducer& nr) { return nr.bandBins[1]; }

}  // namespace

int32_t NrBinPower(int16_t re, int16_t im) { return Sat32(int64_t{re} * re + int64_t{im} * im); }

int64_t NrMulDiv(int64_t a, int64_t b, int64_t c) {
  int64_t narrow = 0;
  if (!__builtin_mul_overflow(a, b, &narrow) && narrow != INT64_MIN) {
    if (narrow == 0 || c == 0) return 0;
    if (c == -1) return -narrow;
    if (narrow > 0 && c > 0) return static_cast<int64_t>(DivU(static_cast<uint64_t>(narrow), static_cast<uint64_t>(c)));
    return narrow / c;
  }
  const Int128 product = static_cast<Int128>(a) * b;
  if (product == 0 || c == 0) return 0;
  return Sat64(product / c);
}

int32_t NrIsqrt(int32_t a) {
  if (a <= 0) return 0;
  const uint32_t v = static_cast<uint32_t>(a);
  uint32_t c = 32768;
  uint32_t b = 1u << 30;
  while (b > v) {
    c /= 2;
    b /= 4;
  }
  for (int i = 0; i < 3; ++i) c = (c + v / c) / 2;
  c = (c + v / c + 1) / 2;
  return static_cast<int32_t>(c);
}

int32_t NrStsaEntry(int k) {
  if (k < 0 || k >= kNrStsaEntries) return 0;
  return StsaTable()[static_cast<size_t>(k)];
}

bool NrFrameHasSignal(const NoiseReducer& nr, const int16_t* spectrum) {
  for (int k = BandLow(nr); k <= BandHigh(nr); ++k)
    if (NrBinPower(spectrum[2 * k], spectrum[2 * k + 1]) >= kNrSignalPower) return true;
  return false;
}

void NrTrainingStep(NoiseReducer& nr, int16_t* spectrum) {
  if (NrFrameHasSignal(nr, spectrum)) {
    for (int k = BandLow(nr); k <= BandHigh(nr); ++k) {
      NrBinRecord& b = nr.bins[k];
      const int32_t p = NrBinPower(spectrum[2 * k], spectrum[2 * k + 1]);
      b.slowAcc = Sat64(static_cast<Int128>(b.slowAcc) + p);
      b.powerRing[0] = std::max(b.powerRing[0], p);
    }
    nr.trainingCount = Increment(nr.trainingCount);
    if (int64_t{nr.trainingCount} >= int64_t{nr.params.trainingFrames} - 1) nr.phase = kNrFinishing;
    return;
  }
  for (int k = BandLow(nr); k <= BandHigh(nr); ++k) {
    ClearTracking(nr.bins[k]);
    spectrum[2 * k] = 0;
    spectrum[2 * k + 1] = 0;
  }
  nr.trainingCount = 0;
  nr.quietSeen = true;
}

void NrFinishTraining(NoiseReducer& nr, const int16_t* spectrum) {
  // The divisor as the unsigned 64-bit value of the count; the 128-bit quotient cannot wrap however
  // many frames were summed.
  const auto frames = static_cast<uint64_t>(static_cast<int64_t>(nr.params.trainingFrames));
  // Frames without signal before training mean the background lies below the signal threshold; the
  // frames that then completed training are the first of a talk spurt (the echo canceller gates its
  // idle output), not noise. Taking their power as the first estimate would suppress the speech for
  // seconds, so the estimate starts no higher than the threshold and the trackers take it from there.
  const int64_t cap = nr.quietSeen ? kNrSignalPower : kI32Max;
  for (int k = BandLow(nr); k <= BandHigh(nr); ++k) {
    NrBinRecord& b = nr.bins[k];
    const int32_t p = NrBinPower(spectrum[2 * k], spectrum[2 * k + 1]);
    const int64_t sum = Sat64(static_cast<Int128>(b.slowAcc) + p);
    const UInt128 scaled = static_cast<UInt128>(static_cast<uint64_t>(sum)) << 30;
    const UInt128 mean = frames == 0 ? 0 : scaled / frames;
    b.slowAcc = mean > static_cast<UInt128>(kI64Max) ? kI64Max : static_cast<int64_t>(mean);
    if ((b.slowAcc >> 30) >= cap) b.slowAcc = cap << 30;
    const int32_t m = Sat32(b.slowAcc >> 30);
    b.noiseSample = m;
    b.slow = m;
    const int32_t pk = static_cast<int32_t>(std::min<int64_t>(std::max(b.powerRing[0], p), cap));
    for (int32_t& r : b.powerRing) r = pk;
    b.peak = pk;
    b.peakAcc = int64_t{pk} * (int64_t{1} << 30);
    b.noise = Sat32(m + MulQ15(nr.params.powerSmooth, int64_t{pk} - m));
    b.prevPower = p;
  }
  nr.trainingCount = Increment(nr.trainingCount);
  nr.phase = kNrRunning;
}

namespace {

// The gain rule's body, inlined into the frame's loop with the table looked up once per frame.
[[gnu::always_inline]] inline NrBinGain BinGain(NoiseReducer& nr, const NrBinRecord& bin, int32_t power,
                                                const int32_t* stsa) {
  const NoiseReducerParams& prm = nr.params;
  const int64_t noise = bin.noise;
  int64_t p = power;
  if (p < 10 * noise) {
    const int64_t w = std::min<int64_t>(prm.powerSmooth, 16384);
    p = p + MulQ15(w, int64_t{bin.prevPower} - p);
  }
  p = std::max<int64_t>(p, prm.powerFloor);
  int64_t gain = 0;
  int32_t c = 0;
  if (p > 0 && noise > 0) {
    const int64_t d = std::max<int64_t>(p - noise, 0);
    c = Sat32(d + MulQ15(nr.smoothing, int64_t{bin.prevClean} - d));
    const int64_t s = noise + c;
    if (s > 0) {
      // c / (Noise + c) in Q15; a negative c (only from an out-of-range smoothing factor) counts as 0.
      const uint64_t wienerNum = static_cast<uint64_t>(std::max<int32_t>(c, 0)) << 15;
      const uint64_t hq = wienerNum / static_cast<uint64_t>(s);
      const auto h = static_cast<int64_t>(hq);
      nr.gainSum = Sat64(static_cast<Int128>(nr.gainSum) + h);
      // p (below 2^49 even with an out-of-range smoothing factor), Noise (below 2^31), h (below 2^15)
      // and the table entries are positive and no product reaches 2^63: these are NrMulDiv's quotients
      // without its overflow and sign cases.
      const auto l = static_cast<int64_t>(static_cast<uint64_t>(p) * static_cast<uint64_t>(h >> 4) /
                                          static_cast<uint64_t>(noise));
      // Both arms divide Noise x entry by p; one division serves whichever the bin takes, so a bin
      // near the table's end costs no mispredicted branch around a division.
      const bool inTable = l < 256;
      const auto q = static_cast<int64_t>(static_cast<uint64_t>(noise) *
                                          static_cast<uint64_t>(inTable ? stsa[4 * l] : 6803) /
                                          static_cast<uint64_t>(p));
      gain = inTable ? q : Sat64(static_cast<Int128>(h) + q);
      gain = Sat64(static_cast<Int128>(gain) + MulQ15(prm.wienerBlend, Sat64(static_cast<Int128>(h) - gain)));
      if (prm.transientFloor > 0 && noise >= p - p / 10) {
        const int64_t distance = p > bin.prevPower ? p - bin.prevPower : int64_t{bin.prevPower} - p;
        if (distance > p / 2) {
          // Noise / (Noise + c) in Q15. With c >= 0 its numerator is s 2^15 less the Wiener one, so
          // the quotient is 2^15 less the Wiener quotient rounded up: no second division.
          const int64_t ratio =
              c >= 0 ? 32768 - h - (hq * static_cast<uint64_t>(s) != wienerNum ? 1 : 0)
                     : static_cast<int64_t>(DivU(static_cast<uint64_t>(noise) << 15, static_cast<uint64_t>(s)));
          gain = std::max(gain, MulQ15(ratio, prm.transientFloor));
        }
      }
    }
  }
  gain = std::min<int64_t>(gain, prm.maxGain);
  return {Sat32(gain), c};
}

}  // namespace

NrBinGain NrComputeBinGain(NoiseReducer& nr, const NrBinRecord& bin, int32_t power) {
  return BinGain(nr, bin, power, StsaTable().data());
}

void NrGainStep(NoiseReducer& nr, int16_t* spectrum) {
  const NoiseReducerParams& prm = nr.params;
  NrLevelStatistics& levels = *nr.levels;
  const size_t k5 = static_cast<uint32_t>(nr.frameCount) % kNrPrioriRing;
  nr.gainSum = 0;
  const bool signal = NrFrameHasSignal(nr, spectrum);
  const double alpha = static_cast<double>(0.9f);
  const double oneMinusAlpha = 1.0 - static_cast<double>(0.9f);
  double prev = 0.0;
  const int32_t* stsa = StsaTable().data();
  for (int k = BandLow(nr); k <= BandHigh(nr); ++k) {
    NrBinRecord& b = nr.bins[k];
    const int16_t re = spectrum[2 * k];
    const int16_t im = spectrum[2 * k + 1];
    const int32_t p = NrBinPower(re, im);
    const NrBinGain bg = BinGain(nr, b, p, stsa);
    int64_t g = bg.gain;
    const int32_t c = bg.priori;
    b.priori = c;
    if (levels.flag != 0) {
      b.prioriRing[k5] = c;
      int32_t max5 = 0;
      for (int32_t v : b.prioriRing) max5 = std::max(max5, v);
      // Chosen by selects rather than branches: on noise the conditions change from bin to bin at
      // random, and every mispredicted branch costs more than computing both sides.
      const bool rising = max5 > c && c > b.noise;
      // Smooths the gain across frequency in bins dominated by noise.
      const bool smooth = !rising && b.noise > c && int64_t{b.noise} > 10 * int64_t{max5} && g > prm.transientFloor;
      const auto lifted =
          static_cast<int64_t>(0.75 * static_cast<double>(g) + 0.25 * static_cast<double>(prm.maxGain));
      const double smoothed = alpha * prev + oneMinusAlpha * static_cast<double>(g);
      prev = smooth ? smoothed : prev;
      g = rising ? lifted : (smooth ? static_cast<int64_t>(smoothed) : g);
    }
    const int16_t cleanRe = Sat16(MulQ15(re, g));
    const int16_t cleanIm = Sat16(MulQ15(im, g));
    b.prevClean = NrBinPower(cleanRe, cleanIm);
    b.noiseSample = Sat32(std::max<int64_t>(0, int64_t{b.prevPower} - c));
    b.prevPower = p;
    if (levels.flag != 0) {
      spectrum[2 * k] = cleanRe;
      spectrum[2 * k + 1] = cleanIm;
    } else {
      spectrum[2 * k] = Sat16(MulQ15(re, prm.maxGain));
      spectrum[2 * k + 1] = Sat16(MulQ15(im, prm.maxGain));
    }
  }
  if (signal) NrNoiseUpdate(nr);
}

void NrNoiseUpdate(NoiseReducer& nr) {
  const NoiseReducerParams& prm = nr.params;
  NrLevelStatistics& levels = *nr.levels;
  const size_t k4 = static_cast<uint32_t>(nr.frameCount) % kNrPowerRing;
  double level = 0.0;
  const int32_t avg = Sat32(prm.fftLength == 0 ? 0 : Sat64(static_cast<Int128>(nr.gainSum) * 2) / prm.fftLength);
  int64_t a = 32768 - int64_t{NrIsqrt(avg)} * 256;
  a = std::max<int64_t>(a, prm.rateFloor);
  nr.smoothing = Sat32(prm.snrSmoothMin + MulQ15(a, int64_t{prm.snrSmoothMax} - prm.snrSmoothMin));
  const int32_t w = Sat32(int64_t{prm.noiseRate} * a);
  for (int k = BandLow(nr); k <= BandHigh(nr); ++k) {
    NrBinRecord& b = nr.bins[k];
    // Selects, not branches, throughout: on noise each condition flips from bin to bin at random.
    const bool sampled = b.noiseSample > 0;
    const int32_t q = !sampled && b.zeroSampleCount == 0 ? b.slow : b.noiseSample;
    b.noiseSample = q;
    b.zeroSampleCount = sampled ? 0 : Increment(b.zeroSampleCount);
    b.slowAcc = AccumulateSat(b.slowAcc, w, int64_t{q} - b.slow);
    b.slow = Sat32(b.slowAcc >> 30);
    int64_t t = b.slow;
    if (prm.powerSmooth > 0) {
      b.powerRing[k4] = b.prevPower;
      int32_t mx = 0;
      for (int32_t v : b.powerRing) mx = std::max(mx, v);
      const bool floored = b.prevPower <= prm.powerFloor;
      const bool loud = !floored && int64_t{mx} > 5 * int64_t{b.noise};
      const int64_t w2 = floored || (loud && b.holdCount < nr.hangoverLimit) ? 0 : w;
      b.holdCount = loud ? Increment(b.holdCount) : 0;
      b.peakAcc = AccumulateSat(b.peakAcc, w2, int64_t{mx} - b.peak);
      b.peak = Sat32(b.peakAcc >> 30);
      const int64_t blended = t + MulQ15(prm.powerSmooth, b.peak - t);
      t = 0.2 * static_cast<double>(t) > static_cast<double>(b.priori) ? blended : t;
    }
    b.noise = Sat32(std::max<int64_t>(t, prm.noiseFloor));
    // The running maximum keeps the old average as a floor rather than being replaced by it, so the
    // frame level does not depend on which bin came last.
    const bool own = int64_t{b.noiseSample} > 5 * int64_t{b.priori} || levels.flag != 0;
    level = std::max(level, own ? static_cast<double>(b.noise) : levels.average);
  }
  levels.history[levels.index] = level;
  levels.index += 1;
  if (levels.index >= kNrLevelCycle) {
    double sum = 0.0;
    for (int i = 0; i < kNrLevelCycle - 1; ++i) sum += levels.history[i] / 10000.0;
    levels.average = sum / (kNrLevelCycle - 1) * 10000.0;
    levels.flag = levels.average > 1000.0 ? 1 : 0;
    levels.index = 0;
  }
}

void NrSpectralStep(NoiseReducer& nr, int16_t* spectrum) {
  switch (nr.phase) {
    case kNrTraining:
      NrTrainingStep(nr, spectrum);
      break;
    case kNrFinishing:
      NrFinishTraining(nr, spectrum);
      break;
    default:
      NrGainStep(nr, spectrum);
      break;
  }
}

NrLevelStatistics& NrDriverLevelStatistics() {
  static NrLevelStatistics levels = {{}, 0, 0.0, 1};
  return levels;
}

void NrResetLevelStatistics(NrLevelStatistics& levels) { levels = NrLevelStatistics{{}, 0, 0.0, 1}; }

}  // namespace hwdsp
