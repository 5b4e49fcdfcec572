// The simulated room itself: levels, the echo path's shape, the echo as a convolution, the reference
// shift and reproducibility.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "testing/room.h"

namespace hwdsp::room {
namespace {

// Takes a power, not an amplitude. Unlike PowerRatioDb it has no floor, so the input must be above
// zero.
double Db(double power) { return 10.0 * std::log10(power); }
double DbfsOfPower(double power) { return Db(power / (kFullScale * kFullScale)); }

// Checks the response in the order it is built: leading zeros, the direct tap as main peak, total
// energy, then the slope of the tail.
TEST(RoomTest, EchoPathHasTheBulkDelayTheLevelAndTheDecay) {
  const std::vector<float> h = MakeEchoPath({});
  ASSERT_EQ(h.size(), static_cast<size_t>(kPathTaps));
  for (int t = 0; t < kDefaultBulkDelay; ++t) ASSERT_EQ(h[t], 0.0f) << t;
  const auto peak = std::max_element(h.begin(), h.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_EQ(peak - h.begin(), kDefaultBulkDelay);
  double energy = 0;
  for (float v : h) energy += static_cast<double>(v) * v;
  EXPECT_NEAR(Db(energy), -6.0, 1e-3);
  // 150 ms for 60 dB: 50 ms (400 taps) later the tail is about 20 dB down.
  double early = 0, late = 0;
  // Starts at 65 to leave out the direct tap at 64, which is raised above the tail and would spoil
  // the decay figure.
  for (int t = 65; t < 65 + 200; ++t) early += static_cast<double>(h[t]) * h[t];
  for (int t = 465; t < 465 + 200; ++t) late += static_cast<double>(h[t]) * h[t];
  EXPECT_NEAR(Db(early / late), 20.0, 2.5);

  EchoPathSpec moved;
  moved.bulkDelay = 200;
  const std::vector<float> m = MakeEchoPath(moved);
  // tailTaps keeps its default of 656, so a longer bulk delay lengthens the response, here to 856
  // taps, rather than cutting the tail.
  EXPECT_EQ(m.size(), static_cast<size_t>(200 + kPathTaps - kDefaultBulkDelay));
  EXPECT_EQ(
      std::max_element(m.begin(), m.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); }) - m.begin(),
      200);
  EchoPathSpec other;
  other.seed = 2;
  EXPECT_NE(MakeEchoPath(other), h);
}

// Feeds the far end straight back as the played signal, as if the receive side changed nothing,
// and sums powers over 266 blocks, close to 2 s.
TEST(RoomTest, LevelsAtTheMicrophoneAreAsConfigured) {
  Room room({});
  double far = 0, echo = 0, noise = 0;
  const int blocks = 2 * kRate / kBlock;
  for (int b = 0; b < blocks; ++b) {
    int16_t x[kBlock], mic[kBlock], ref[kBlock];
    room.NextFarEnd(x);
    room.Play(x, mic, ref);
    for (int i = 0; i < kBlock; ++i) {
      far += static_cast<double>(x[i]) * x[i];
      echo += static_cast<double>(room.echo()[i]) * room.echo()[i];
      noise += static_cast<double>(room.noise()[i]) * room.noise()[i];
      // No shift has been asked for, so the reference is the played sample itself, without delay.
      ASSERT_EQ(ref[i], x[i]);
    }
  }
  const double n = blocks * kBlock;
  EXPECT_NEAR(DbfsOfPower(far / n), -20.0, 0.2);
  // The path's energy equals the echo gain only for ideally white input; a finite random run
  // strays a little, hence the wider tolerance.
  EXPECT_NEAR(Db(echo / far), -6.0, 0.5);
  EXPECT_NEAR(DbfsOfPower(noise / n), -65.0, 0.2);
}

TEST(RoomTest, MicrophoneIsTheConvolutionOfThePlayedSignalAndTheReferenceFollowsShifts) {
  RoomConfig c;
  // Far below one 16-bit step, so the microphone is just the rounded echo and can be compared
  // exactly.
  c.sensorNoiseDbfs = -300.0;
  Room room(c);
  EchoPathSpec spec;
  spec.bulkDelay = 3;
  spec.tailTaps = 4;
  room.SetPath(spec);
  const std::vector<float> h = room.path();
  std::vector<int16_t> played;
  // Appends each block to `played` before playing it, so that vector mirrors the room's history
  // and its index is the absolute sample number.
  auto block = [&](int16_t* mic, int16_t* ref) {
    int16_t x[kBlock];
    // A ramp from -1000 to 999 in steps of 7. The subtraction is unsigned and wraps below zero;
    // the cast to 16 bits brings back the negative value.
    for (int i = 0; i < kBlock; ++i) x[i] = static_cast<int16_t>((played.size() + i) * 7 % 2000 - 1000);
    played.insert(played.end(), x, x + kBlock);
    room.Play(x, mic, ref);
  };
  int16_t mic[kBlock], ref[kBlock];
  block(mic, ref);
  // The second block is the one checked: with 7 taps the oldest sample needed is 60 - 6 = 54, so
  // the sum never reaches before the start.
  block(mic, ref);
  for (int i = 0; i < kBlock; ++i) {
    const int n = kBlock + i;
    double want = 0;
    for (int t = 0; t < static_cast<int>(h.size()); ++t) want += h[t] * played[n - t];
    ASSERT_NEAR(room.echo()[i], want, 1e-2) << i;
    ASSERT_EQ(mic[i], static_cast<int16_t>(std::nearbyint(want)));
  }
  // A positive shift reads the reference further back; a negative one delays the loudspeaker instead.
  room.ShiftReference(5);
  block(mic, ref);
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(ref[i], played[2 * kBlock + i - 5]) << i;
  // Shifts accumulate: 5 - 15 = -10. The reference is back at the current sample and the
  // loudspeaker lags by 10, which the echo check below confirms.
  room.ShiftReference(-15);
  block(mic, ref);
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(ref[i], played[3 * kBlock + i]) << i;
  double want = 0;
  for (int t = 0; t < static_cast<int>(h.size()); ++t) want += h[t] * played[3 * kBlock - 10 - t];
  EXPECT_NEAR(room.echo()[0], want, 1e-2);
}

// Bursts and pauses draw their lengths from the same range, so about half of the 2666 blocks
// should be active. The limits are loose because 20 s holds only some 80 segments.
TEST(RoomTest, SpeechLikeNearEndTalksAboutHalfTheTimeAtItsLevel) {
  SignalSource s(Source::kSpeechLike, -26.0, 5);
  const int blocks = 20 * kRate / kBlock;
  int active = 0;
  double activePower = 0;
  for (int b = 0; b < blocks; ++b) {
    float x[kBlock];
    s.Next(x, kBlock);
    double p = 0;
    for (float v : x) p += static_cast<double>(v) * v;
    p /= kBlock;
    // Counts a block as active within 10 dB of the level. Pauses are left out of the average
    // because the level is defined for active stretches.
    if (DbfsOfPower(p) > -36.0) {
      ++active;
      activePower += p;
    }
  }
  EXPECT_GT(active, blocks * 35 / 100);
  EXPECT_LT(active, blocks * 65 / 100);
  EXPECT_NEAR(DbfsOfPower(activePower / active), -26.0, 1.5);
}

TEST(RoomTest, SameSeedSameSignalsAndHostileSourcesStayInRange) {
  RoomConfig c;
  c.nearSource = Source::kSpeechLike;
  // Two rooms with one configuration must stay in step, block after block, as no generator state
  // is shared between them.
  Room a(c), b(c);
  for (int blk = 0; blk < 50; ++blk) {
    int16_t xa[kBlock], xb[kBlock], ma[kBlock], mb[kBlock], ra[kBlock], rb[kBlock];
    a.NextFarEnd(xa);
    b.NextFarEnd(xb);
    a.Play(xa, ma, ra);
    b.Play(xb, mb, rb);
    for (int i = 0; i < kBlock; ++i) {
      ASSERT_EQ(xa[i], xb[i]);
      ASSERT_EQ(ma[i], mb[i]);
    }
  }
  SignalSource full(Source::kFullScale, 0.0, 1), dc(Source::kDc, -6.0, 1);
  float lo = 0, hi = 0;
  for (int blk = 0; blk < 200; ++blk) {
    float x[kBlock], d[kBlock];
    full.Next(x, kBlock);
    dc.Next(d, kBlock);
    for (int i = 0; i < kBlock; ++i) {
      lo = std::min(lo, x[i]);
      hi = std::max(hi, x[i]);
      // -6 dBFS is 32768 * 10^(-0.3), about 16422.9, which lies within 1 of the expected value.
      ASSERT_NEAR(d[i], 16422.0f, 1.0f);
    }
  }
  EXPECT_GE(lo, -32768.0f);
  EXPECT_LE(hi, 32767.0f);
  // About 1.2 % of uniform samples fall beyond 32000 on each side, some 140 of the 12000 drawn, so
  // both ends are surely reached.
  EXPECT_LT(lo, -32000.0f);
  EXPECT_GT(hi, 32000.0f);
}

TEST(ErleMeterTest, WindowsAndTimes) {
  // Four samples per window, so each Add below completes exactly one.
  ErleMeter m(4);
  const float mic[4] = {10, 10, 10, 10};
  const float out1[4] = {1, 1, 1, 1};              // 20 dB
  const float out2[4] = {0.1f, 0.1f, 0.1f, 0.1f};  // 40 dB
  const float zero[4] = {};
  m.Add(mic, out1, 4);
  m.Add(mic, out2, 4);
  m.Add(zero, zero, 4);  // silence on both: 0 dB, finite
  ASSERT_EQ(m.windows().size(), 3u);
  EXPECT_NEAR(m.windows()[0], 20.0, 1e-6);
  // Looser than the 20 dB check because 0.1f isn't exactly 0.1.
  EXPECT_NEAR(m.windows()[1], 40.0, 1e-4);
  EXPECT_EQ(m.windows()[2], 0.0);
  EXPECT_NEAR(m.At(8.0 / kRate), 40.0, 1e-4);
  EXPECT_EQ(m.At(3.0 / kRate), -1000.0);
  // The second window is the first to reach 30 dB, and its end is at sample 8, or 1 ms.
  EXPECT_DOUBLE_EQ(m.TimeTo(30.0), 8.0 / kRate);
  EXPECT_EQ(m.TimeTo(50.0), -1.0);
}

TEST(RoundTo16Test, RoundsToNearestAndClipsSymmetrically) {
  // The last value rounds to -32768, which 16 bits could hold, yet must come out as -32767.
  const float in[] = {1.5f, -1.5f, 2.4f, 40000.0f, -40000.0f, -32767.6f};
  int16_t out[6];
  RoundTo16(in, out, 6);
  const int16_t want[] = {2, -2, 2, 32767, -32767, -32767};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

}  // namespace
}  // namespace hwdsp::room
