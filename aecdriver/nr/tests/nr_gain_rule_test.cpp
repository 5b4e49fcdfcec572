// The spectral step fed with synthetic 16-bit spectra: no transform involved.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "nr/nr_gain_rule.h"
#include "nr/nr_state.h"

namespace hwdsp {
namespace {

// An instance in the state the container leaves it in with the default parameters, with its own level
// statistics.
struct Rule {
  Rule() : nr(std::make_unique<NoiseReducer>()) {
    nr->params = kNrDefaultParams;
    nr->bandBins[0] = 1;
    nr->bandBins[1] = 64;
    nr->bandBins[2] = 1;
    nr->bandBins[3] = 64;
    nr->binCount = 65;
    nr->hangoverLimit = 66;
    nr->smoothing = kNrDefaultParams.snrSmoothMin;
    NrResetLevelStatistics(levels);
    nr->levels = &levels;
  }
  NrBinRecord& Bin(int k) { return nr->bins[k]; }
  std::unique_ptr<NoiseReducer> nr;
  NrLevelStatistics levels;
};

using Spectrum = std::vector<int16_t>;

Spectrum Flat(int16_t re, int16_t im) {
  Spectrum s(130, 0);
  for (int k = 1; k <= 64; ++k) {
    s[2 * k] = re;
    s[2 * k + 1] = im;
  }
  return s;
}

TEST(NrArithmetic, BinPowerSaturates) {
  struct Case {
    int16_t re, im;
    int32_t power;
  };
  const Case cases[] = {
      {3, 4, 25},
      {-3, -4, 25},
      {0, 0, 0},
      {-32768, 0, 1073741824},
      {32767, 32767, 2147352578},
      {-32768, -32768, INT32_MAX},
      {-32768, 32767, 2147418113},
  };
  for (const Case& c : cases) EXPECT_EQ(NrBinPower(c.re, c.im), c.power) << c.re << "," << c.im;
}

TEST(NrArithmetic, MulDivTruncatesAndGuardsZero) {
  struct Case {
    int64_t a, b, c, r;
  };
  const Case cases[] = {
      {7, 3, 2, 10},          {-7, 3, 2, -10},
      {7, -3, 2, -10},        {7, 3, -2, -10},
      {0, 5, 3, 0},           {5, 3, 0, 0},
      {2, 2, 5, 0},           {INT32_MAX, INT32_MAX, 1, int64_t{INT32_MAX} * INT32_MAX},
      {1000, 642, 2007, 319},
  };
  for (const Case& c : cases) EXPECT_EQ(NrMulDiv(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
}

TEST(NrArithmetic, IntegerSquareRoot) {
  struct Case {
    int32_t a, r;
  };
  // Worked through the steps: a power-of-four start, three Newton steps, a rounded last step.
  const Case cases[] = {{0, 0},           {-5, 0},           {1, 1}, {2, 2}, {1000, 32}, {16384, 128}, {32768, 181},
                        {1 << 30, 32768}, {INT32_MAX, 46341}};
  for (const Case& c : cases) EXPECT_EQ(NrIsqrt(c.a), c.r) << c.a;
}

TEST(NrStsaTable, RowsAndShape) {
  // Rows of the table; the formula may lie up to 21 above them near the top.
  struct Row {
    int k;
    int32_t value;
  };
  const Row rows[] = {{0, 0},      {1, 321},    {4, 642},      {100, 3228},  {256, 5213},
                      {512, 7481}, {768, 9293}, {1020, 10854}, {1024, 10878}};
  for (const Row& r : rows) {
    EXPECT_GE(NrStsaEntry(r.k), r.value) << r.k;
    EXPECT_LE(NrStsaEntry(r.k), r.value + 21) << r.k;
  }
  for (int k = 1; k < kNrStsaEntries; ++k) EXPECT_GT(NrStsaEntry(k), NrStsaEntry(k - 1)) << k;
  EXPECT_EQ(NrStsaEntry(-1), 0);
  EXPECT_EQ(NrStsaEntry(1025), 0);
}

TEST(NrTraining, ThreeFramesWithSignalThenFinish) {
  Rule r;
  const int16_t frames[3][2] = {{30, 40}, {60, 80}, {0, 50}};  // powers 2500, 10000, 2500
  for (int f = 0; f < 3; ++f) {
    Spectrum s = Flat(frames[f][0], frames[f][1]);
    const Spectrum before = s;
    NrSpectralStep(*r.nr, s.data());
    EXPECT_EQ(s, before);  // training leaves frames with signal alone
    EXPECT_EQ(r.nr->trainingCount, f + 1);
    EXPECT_EQ(r.nr->phase, f < 2 ? kNrTraining : kNrFinishing);
  }
  EXPECT_EQ(r.Bin(5).slowAcc, 15000);
  EXPECT_EQ(r.Bin(5).powerRing[0], 10000);
  EXPECT_EQ(r.Bin(0).slowAcc, 0);  // outside the band

  Spectrum last = Flat(10, 0);  // power 100: the finishing frame needs no signal
  const Spectrum before = last;
  NrSpectralStep(*r.nr, last.data());
  EXPECT_EQ(last, before);
  EXPECT_EQ(r.nr->phase, kNrRunning);
  EXPECT_EQ(r.nr->trainingCount, 4);
  const NrBinRecord& b = r.Bin(5);
  // mean (2500 + 10000 + 2500 + 100) / 4 = 3775; peak 10000; 3775 + (8191 x 6225) >> 15 = 5331.
  EXPECT_EQ(b.slow, 3775);
  EXPECT_EQ(b.noiseSample, 3775);
  EXPECT_EQ(b.slowAcc >> 30, 3775);
  EXPECT_EQ(b.peak, 10000);
  EXPECT_EQ(b.peakAcc, int64_t{10000} << 30);
  for (int32_t p : b.powerRing) EXPECT_EQ(p, 10000);
  EXPECT_EQ(b.noise, 5331);
  EXPECT_EQ(b.prevPower, 100);
}

TEST(NrTraining, FrameWithoutSignalRestarts) {
  Rule r;
  Spectrum loud = Flat(100, 0);
  NrSpectralStep(*r.nr, loud.data());
  NrSpectralStep(*r.nr, loud.data());
  EXPECT_EQ(r.nr->trainingCount, 2);
  Spectrum quiet = Flat(31, 0);  // power 961, under the signal threshold
  quiet[0] = 77;                 // bin 0 is outside the band
  quiet[130 - 2] = 0;
  NrSpectralStep(*r.nr, quiet.data());
  EXPECT_EQ(r.nr->trainingCount, 0);
  EXPECT_EQ(r.nr->phase, kNrTraining);
  EXPECT_EQ(r.Bin(10).slowAcc, 0);
  EXPECT_EQ(r.Bin(10).powerRing[0], 0);
  for (int k = 1; k <= 64; ++k) EXPECT_EQ(quiet[2 * k], 0) << k;
  EXPECT_EQ(quiet[0], 77);
  // One loud bin is enough for a frame with signal: 32 x 32 = 1024.
  Spectrum one(130, 0);
  one[2 * 40] = 32;
  NrSpectralStep(*r.nr, one.data());
  EXPECT_EQ(r.nr->trainingCount, 1);
}

TEST(NrTraining, AfterAQuietFrameTheFirstEstimateStartsAtTheThreshold) {
  // Without a quiet frame the estimate is the training mean (above); after one, the frames that end
  // training are a talk spurt, and the estimate starts no higher than the signal threshold.
  Rule r;
  Spectrum quiet(130, 0);
  NrSpectralStep(*r.nr, quiet.data());
  Spectrum loud = Flat(100, 0);  // power 10000
  for (int f = 0; f < 4; ++f) {
    Spectrum s = loud;
    NrSpectralStep(*r.nr, s.data());
  }
  ASSERT_EQ(r.nr->phase, kNrRunning);
  const NrBinRecord& b = r.Bin(20);
  EXPECT_EQ(b.slow, 1000);
  EXPECT_EQ(b.slowAcc, int64_t{1000} << 30);
  EXPECT_EQ(b.noiseSample, 1000);
  EXPECT_EQ(b.peak, 1000);
  for (int32_t p : b.powerRing) EXPECT_EQ(p, 1000);
  EXPECT_EQ(b.noise, 1000);
  EXPECT_EQ(b.prevPower, 10000);

  // Bins quieter than the threshold keep their own mean.
  Rule q;
  NrSpectralStep(*q.nr, quiet.data());
  Spectrum mixed = Flat(20, 0);  // power 400 in every bin
  mixed[2 * 30] = 100;           // one loud bin gives the frames signal
  for (int f = 0; f < 4; ++f) {
    Spectrum s = mixed;
    NrSpectralStep(*q.nr, s.data());
  }
  EXPECT_EQ(q.Bin(5).noise, 400);
  EXPECT_EQ(q.Bin(30).noise, 1000);
}

TEST(NrTraining, LongTrainingOfFullScaleBinsDoesNotWrap) {
  Rule r;
  r.nr->params.trainingFrames = 16;
  Spectrum s = Flat(-32768, -32768);  // the largest power, held at 2^31 - 1
  for (int f = 0; f < 16; ++f) NrSpectralStep(*r.nr, s.data());
  EXPECT_EQ(r.nr->phase, kNrRunning);
  EXPECT_EQ(r.Bin(7).slow, INT32_MAX);
  EXPECT_EQ(r.Bin(7).noise, INT32_MAX);
}

TEST(NrBinGainRule, Cases) {
  struct Case {
    const char* name;
    int32_t power, noise, prevPower, prevClean;
    int32_t gain, priori;
  };
  const Case cases[] = {
      {"no noise estimate", 5000, 0, 0, 0, 0, 0},
      // P >= 10 Noise: d = 99000, c = 99000 + (27581 x -99000) >> 15 = 15671, h = 30802, l = 192500,
      // G = h + 1000 x 6803 / 100000.
      {"high snr", 100000, 1000, 0, 0, 30870, 15671},
      // Table rows: l = 1 reads entry 4 (642), l = 25 entry 100 (3228), l = 64 entry 256 (5213).
      {"l 1", 2007, 2000, 2007, 0, 639, 1},
      {"l 25", 1077, 1000, 1077, 0, 2997, 12},
      {"l 64", 2357, 2000, 2357, 0, 4423, 56},
      // Smoothed P = 2007 + (8191 x (100 - 2007)) >> 15 = 1530, c = 0: the transient floor lifts G to
      // (32768 x 9830) >> 15.
      {"transient floor", 2007, 2000, 100, 0, 9830, 0},
      // P is raised to PowerFloor 1; then Noise >= P - P/10 and |P - PrevPower| > P/2 hold: the floor.
      {"floor of power", 0, 10, 0, 0, 9830, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rule r;
    NrBinRecord& b = r.Bin(3);
    b.noise = c.noise;
    b.prevPower = c.prevPower;
    b.prevClean = c.prevClean;
    const NrBinGain g = NrComputeBinGain(*r.nr, b, c.power);
    EXPECT_EQ(g.gain, c.gain);
    EXPECT_EQ(g.priori, c.priori);
  }
}

TEST(NrBinGainRule, TableEdgeAtL256) {
  // l of 255 reads entry 1020; at 256 the h + 6803 rule takes over. Powers near the edge are found by
  // working the first steps of the rule through for each candidate.
  Rule r;
  NrBinRecord& b = r.Bin(3);
  bool under = false, at = false;
  for (int32_t noise = 1000; noise < 1200 && !(under && at); ++noise) {
    for (int32_t p = noise + 1; p < 10 * noise && !(under && at); ++p) {
      b.noise = noise;
      b.prevPower = p;
      const int64_t d = p - noise;
      const int64_t c = d + ((int64_t{27581} * (0 - d)) >> 15);
      const int64_t h = (c << 15) / (noise + c);
      const int64_t l = int64_t{p} * (h >> 4) / noise;
      if (l == 255 && !under) {
        under = true;
        EXPECT_EQ(NrComputeBinGain(*r.nr, b, p).gain, int64_t{noise} * NrStsaEntry(1020) / p);
      }
      if (l == 256 && !at) {
        at = true;
        EXPECT_EQ(NrComputeBinGain(*r.nr, b, p).gain, h + int64_t{noise} * 6803 / p);
      }
    }
  }
  EXPECT_TRUE(under);
  EXPECT_TRUE(at);
}

TEST(NrBinGainRule, WienerBlendDoesNotWrap) {
  // G from the table is about 1.3 million here; blending it fully towards h = 32729 takes
  // 32767 x (h - G), beyond 32 bits.
  Rule r;
  r.nr->params.wienerBlend = 32767;
  r.nr->params.maxGain = INT32_MAX;
  NrBinRecord& b = r.Bin(3);
  b.noise = 1000000;
  b.prevPower = 489;
  b.prevClean = 1000000000;
  const NrBinGain g = NrComputeBinGain(*r.nr, b, 489);
  EXPECT_EQ(g.priori, 841705322);
  EXPECT_EQ(g.gain, 32768);
  EXPECT_EQ(r.nr->gainSum, 32729);
}

TEST(NrGainStep, SuppressionOffScalesByMaxGain) {
  Rule r;
  r.nr->phase = kNrRunning;
  r.levels.flag = 0;
  for (int k = 1; k <= 64; ++k) r.Bin(k).noise = 1 << 20;
  Spectrum s = Flat(1000, -1000);
  s[0] = 1234;
  NrSpectralStep(*r.nr, s.data());
  for (int k = 1; k <= 64; ++k) {
    EXPECT_EQ(s[2 * k], 999) << k;        // (1000 x 32767) >> 15
    EXPECT_EQ(s[2 * k + 1], -1000) << k;  // the arithmetic shift rounds down
  }
  EXPECT_EQ(s[0], 1234);
}

TEST(NrGainStep, AppliesGainsAndKeepsPowers) {
  Rule r;
  r.nr->phase = kNrRunning;
  for (int k = 1; k <= 64; ++k) r.Bin(k).noise = 1000;
  Spectrum s = Flat(316, 0);  // power 99856: c = 15646 ... compare with the rule itself per bin
  NrBinRecord expectBin = r.Bin(9);
  NoiseReducer copy = *r.nr;
  const NrBinGain g = NrComputeBinGain(copy, expectBin, 99856);
  NrSpectralStep(*r.nr, s.data());
  // First frame: the a-priori ring holds only this frame's c, so neither adjustment applies.
  EXPECT_EQ(s[2 * 9], static_cast<int16_t>((316 * g.gain) >> 15));
  EXPECT_EQ(s[2 * 9 + 1], 0);
  EXPECT_EQ(r.Bin(9).priori, g.priori);
  EXPECT_EQ(r.Bin(9).prioriRing[0], g.priori);
  EXPECT_EQ(r.Bin(9).prevPower, 99856);
  EXPECT_EQ(r.Bin(9).noiseSample, 0);  // max(0, 0 - c)
  const int32_t clean = (316 * g.gain) >> 15;
  EXPECT_EQ(r.Bin(9).prevClean, clean * clean);
}

TEST(NrGainStep, RecentPrioriPeakRaisesGain) {
  // max5 > c > Noise: G := trunc(0.75 G + 0.25 MaxGain).
  Rule r;
  r.nr->phase = kNrRunning;
  r.nr->frameCount = 2;
  NrBinRecord& b = r.Bin(9);
  b.noise = 1000;
  b.prevPower = 100000;
  b.prioriRing[4] = 1 << 28;
  NoiseReducer copy = *r.nr;
  const NrBinGain g = NrComputeBinGain(copy, b, 316 * 316);
  ASSERT_GT(g.priori, 1000);
  Spectrum s(130, 0);
  s[2 * 9] = 316;
  NrSpectralStep(*r.nr, s.data());
  const int32_t raised = static_cast<int32_t>(0.75 * g.gain + 0.25 * 32767);
  EXPECT_EQ(s[2 * 9], static_cast<int16_t>((316 * raised) >> 15));
  EXPECT_EQ(r.Bin(9).prioriRing[2], g.priori);
}

TEST(NrGainStep, FrameWithoutSignalLeavesEstimates) {
  Rule r;
  r.nr->phase = kNrRunning;
  for (int k = 1; k <= 64; ++k) {
    r.Bin(k).noise = 500;
    r.Bin(k).slow = 500;
  }
  Spectrum s = Flat(20, 0);  // power 400
  NrSpectralStep(*r.nr, s.data());
  for (int k = 1; k <= 64; ++k) {
    EXPECT_EQ(r.Bin(k).noise, 500);
    EXPECT_EQ(r.Bin(k).slow, 500);
  }
  EXPECT_EQ(r.nr->smoothing, kNrDefaultParams.snrSmoothMin);
  EXPECT_EQ(r.levels.index, 0);
}

// One bin in the band so the update can be followed by hand.
struct OneBin : Rule {
  OneBin() {
    nr->bandBins[0] = 5;
    nr->bandBins[1] = 5;
  }
};

TEST(NrNoiseUpdate, SlowAndPeakTrackers) {
  OneBin r;
  NrBinRecord& b = r.Bin(5);
  b.noiseSample = 2000;
  b.slow = 1000;
  b.slowAcc = int64_t{1000} << 30;
  b.prevPower = 3000;
  b.noise = 1000;
  b.peak = 1000;
  b.peakAcc = int64_t{1000} << 30;
  b.priori = 500;
  r.nr->gainSum = 0;  // a = 32768, the fastest rate
  NrNoiseUpdate(*r.nr);
  // smoothing = 27581 + (32768 x 3549) >> 15; w = 491 x 32768.
  EXPECT_EQ(r.nr->smoothing, 31130);
  // Slow: (1000 x 2^30 + 16089088 x 1000) >> 30 = 1014; peak: (1000 x 2^30 + 16089088 x 2000) >> 30.
  EXPECT_EQ(b.slow, 1014);
  EXPECT_EQ(b.peak, 1029);
  EXPECT_EQ(b.powerRing[0], 3000);
  EXPECT_EQ(b.holdCount, 0);
  EXPECT_EQ(b.noise, 1014);  // 0.2 x 1014 is not above the a-priori 500
  EXPECT_EQ(r.levels.history[0], 1014.0);
  EXPECT_EQ(r.levels.index, 1);
}

TEST(NrNoiseUpdate, RateFromMeanGainAndHold) {
  OneBin r;
  NrBinRecord& b = r.Bin(5);
  b.noiseSample = 2000;
  b.slow = 1000;
  b.slowAcc = int64_t{1000} << 30;
  b.prevPower = 6000;  // above 5 x Noise: the peak tracker holds
  b.noise = 1000;
  b.peak = 1000;
  b.peakAcc = int64_t{1000} << 30;
  b.priori = 100;  // 0.2 x t above it: t moves a quarter of the way to the peak
  r.nr->frameCount = 3;
  r.nr->gainSum = 64 * 1024;  // avg = 2 x 65536 / 128 = 1024, isqrt 32, a = 32768 - 8192
  NrNoiseUpdate(*r.nr);
  const int64_t a = 24576;
  EXPECT_EQ(r.nr->smoothing, 27581 + ((a * 3549) >> 15));
  const int64_t slowAcc = (int64_t{1000} << 30) + 491 * a * 1000;
  EXPECT_EQ(b.slow, slowAcc >> 30);
  EXPECT_EQ(b.powerRing[3], 6000);
  EXPECT_EQ(b.holdCount, 1);
  EXPECT_EQ(b.peak, 1000);
  const int64_t t = slowAcc >> 30;
  EXPECT_EQ(b.noise, t + ((8191 * (1000 - t)) >> 15));

  // The hold lasts up to the hangover limit, then the tracker follows.
  b.holdCount = 66;
  b.noise = 1000;
  NrNoiseUpdate(*r.nr);
  EXPECT_EQ(b.holdCount, 67);
  EXPECT_GT(b.peak, 1000);
}

TEST(NrNoiseUpdate, ZeroObservationTakesTheSlowEstimateOnce) {
  OneBin r;
  NrBinRecord& b = r.Bin(5);
  b.slow = 700;
  b.slowAcc = int64_t{700} << 30;
  b.noiseSample = 0;
  b.priori = 1 << 20;
  NrNoiseUpdate(*r.nr);
  EXPECT_EQ(b.noiseSample, 700);
  EXPECT_EQ(b.zeroSampleCount, 1);
  EXPECT_EQ(b.slow, 700);
  b.noiseSample = 0;
  NrNoiseUpdate(*r.nr);
  EXPECT_EQ(b.noiseSample, 0);  // only the first of a run is replaced
  EXPECT_EQ(b.zeroSampleCount, 2);
  EXPECT_LT(b.slow, 700);
  b.noiseSample = 5;
  NrNoiseUpdate(*r.nr);
  EXPECT_EQ(b.zeroSampleCount, 0);
}

TEST(NrLevelStatistics, CycleClearsAndSetsTheFlag) {
  Rule r;
  auto hold = [&](int32_t level) {
    for (int k = 1; k <= 64; ++k) {
      NrBinRecord& b = r.Bin(k);
      b.slow = level;
      b.slowAcc = int64_t{level} << 30;
      b.noiseSample = level;
      b.prevPower = level;
      b.peak = level;
      b.peakAcc = int64_t{level} << 30;
      for (int32_t& p : b.powerRing) p = level;
      b.priori = 0;
    }
  };
  hold(500);
  for (int f = 0; f < 62; ++f) NrNoiseUpdate(*r.nr);
  EXPECT_EQ(r.levels.flag, 1);
  EXPECT_EQ(r.levels.index, 62);
  hold(1 << 30);  // the 63rd entry is recorded but not averaged
  NrNoiseUpdate(*r.nr);
  EXPECT_EQ(r.levels.index, 0);
  EXPECT_NEAR(r.levels.average, 500.0, 1e-9);
  EXPECT_EQ(r.levels.flag, 0);

  hold(5000);
  for (int f = 0; f < 63; ++f) NrNoiseUpdate(*r.nr);
  EXPECT_NEAR(r.levels.average, 5000.0, 1e-9);
  EXPECT_EQ(r.levels.flag, 1);
}

TEST(NrLevelStatistics, LevelDoesNotDependOnBinOrder) {
  // With suppression off, a bin whose noise observation is small keeps the old average as a floor of
  // the frame level instead of replacing the maximum found so far.
  Rule r;
  r.levels.flag = 0;
  r.levels.average = 800.0;
  r.nr->bandBins[0] = 5;
  r.nr->bandBins[1] = 6;
  for (int k : {5, 6}) {
    NrBinRecord& b = r.Bin(k);
    b.priori = 1 << 20;
  }
  NrBinRecord& loud = r.Bin(5);
  loud.slow = 3000;
  loud.slowAcc = int64_t{3000} << 30;
  loud.noiseSample = 3000;
  loud.priori = 100;  // observation above 5 x a-priori
  loud.prevPower = 3000;
  loud.peak = 3000;
  loud.peakAcc = int64_t{3000} << 30;
  for (int32_t& p : loud.powerRing) p = 3000;
  NrBinRecord& quiet = r.Bin(6);
  quiet.slow = 10;
  quiet.slowAcc = int64_t{10} << 30;
  quiet.noiseSample = 10;
  NrNoiseUpdate(*r.nr);
  EXPECT_GE(r.levels.history[0], 3000.0);
}

}  // namespace
}  // namespace hwdsp
