#include "agc/receive_agc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/testing/fake_host.h"

namespace hwdsp {
namespace {

using testing::FakeHost;
using testing::kTestKeyPath;

constexpr float kTarget = 8000000.0f;

class ReceiveAgcTest : public ::testing::Test {
 protected:
  ReceiveAgcTest() : source_(&host_.Registry(), kTestKeyPath, &host_.Debug()) { host_.AddKey(kTestKeyPath); }

  // Feeds a block power sequence; returns the gains.
  std::vector<float> Feed(ReceiveAgc& agc, const std::vector<float>& powers) {
    std::vector<float> out;
    for (float p : powers) out.push_back(agc.Update(p));
    return out;
  }

  FakeHost host_;
  RegistryConfigSource source_;
};

TEST_F(ReceiveAgcTest, InitialisationSetsTheTrackAndTheSpeechLimits) {
  ReceiveAgc agc;
  agc.Init(&source_);
  EXPECT_EQ(agc.IsEnabled(), 1);
  EXPECT_FLOAT_EQ(agc.speechPower(), kTarget);
  EXPECT_FLOAT_EQ(agc.targetGain(), 1.0f);
  EXPECT_FLOAT_EQ(agc.smoothedGain(), 1.0f);
  EXPECT_FLOAT_EQ(agc.noiseFloor(), 10000.0f);
  EXPECT_NEAR(agc.upperSpeechLimit(), 32653062.0f, 2.0f);  // 2 Pt / 0.7^2
  EXPECT_NEAR(agc.lowerSpeechLimit(), 503707.0f, 1.0f);    // 0.5 Pt / 2.818^2
  agc.SetEnabled(0);
  EXPECT_EQ(agc.IsEnabled(), 0);
}

// One burst: quiet blocks, then three blocks at `level`, so the two-block averages rise to level / 2,
// stay at `level` for two averages (a3 equal to a2 counts) and fall again: exactly one speech peak of
// `level` when level / 2 is above the threshold, seen two blocks after the burst. The quiet blocks let the noise floor fall back.
void Burst(ReceiveAgc& agc, float level, int quiet = 12) {
  for (int i = 0; i < quiet; ++i) agc.Update(0.0f);
  for (int i = 0; i < 3; ++i) agc.Update(level);
  agc.Update(0.0f);
  agc.Update(0.0f);  // the peak is seen here, with a0 = 0 and a1 = level / 2
}

// A peak needs a2 above a4, a1 and a0, a3 at most a2, and a3, a1 and one of a4/a0 above the threshold
// max(8 nf, 31622).
TEST_F(ReceiveAgcTest, SpeechPeakDecisions) {
  struct Case {
    const char* what;
    std::vector<float> powers;
    bool updates;
  };
  const float q = 1e5f, hi = 4e8f;
  const Case cases[] = {
      {"a clear peak", {q, q, q, q, hi, hi, q, q, q, q}, true},
      {"one loud block: a3 equal to a2 still counts", {q, q, q, q, hi, q, q, q, q}, true},
      {"neighbours below the threshold", {1e3f, 1e3f, 1e3f, 1e3f, hi, hi, 1e3f, 1e3f, 1e3f}, false},
      {"one outer neighbour above the threshold is enough", {q, q, q, q, hi, hi, 1e3f, 1e3f, 1e3f}, true},
      {"a rising edge is no peak", {q, q, q, q, hi, hi, hi, hi, hi, hi}, false},
      {"noise only", {2e4f, 2e4f, 2e4f, 2e4f, 2e4f, 2e4f, 2e4f}, false},
  };
  for (const Case& c : cases) {
    ReceiveAgc agc;
    agc.Init(nullptr);
    for (float p : c.powers) agc.Update(p);
    const bool moved = agc.speechPower() != kTarget;
    EXPECT_EQ(moved, c.updates) << c.what;
  }
}

TEST_F(ReceiveAgcTest, SpeechPowerMovesThirtyPercentTowardsTheClampedPeak) {
  ReceiveAgc agc;
  agc.Init(nullptr);
  // Peaks at 16 times the target: each moves sp 30 % of the way to min(peak, 2 sp), up to the upper
  // limit 2 Pt / 0.7^2 (about 4.08 Pt). That stays inside the dead zone (9 Pt), so gt follows gs at 1.
  float expected = kTarget;
  for (int n = 0; n < 6; ++n) {
    Burst(agc, 16.0f * kTarget);
    const float p = std::fmin(16.0f * kTarget, 2.0f * expected);
    expected = std::fmin(expected + (p - expected) * 0.3f, 32653062.0f);
    EXPECT_NEAR(agc.speechPower(), expected, expected * 1e-5f) << n;
    EXPECT_FLOAT_EQ(agc.targetGain(), 1.0f) << n;
  }
  EXPECT_NEAR(agc.speechPower(), 32653062.0f, 4.0f);

  // Quiet peaks move sp down by at most half (p at least 0.5 sp): 15 % per peak.
  ReceiveAgc quiet;
  quiet.Init(nullptr);
  Burst(quiet, 3e5f);
  EXPECT_NEAR(quiet.speechPower(), 0.85f * kTarget, 1.0f);
}

TEST_F(ReceiveAgcTest, OutsideTheDeadZoneTheGainIsCorrected) {
  // A lower minimum gain lets sp pass nine times the target (upper limit 2 Pt / 0.3^2 = 22 Pt).
  host_.SetSetting("AgcMinGain", "0.3");
  ReceiveAgc agc;
  agc.Init(&source_);
  int corrected = 0;
  for (int n = 0; n < 12; ++n) {
    const float gs = agc.smoothedGain();
    (void)gs;
    Burst(agc, 16.0f * kTarget, 0);
    const float sp = agc.speechPower();
    if (sp > 9.0f * kTarget) {
      // gt = c * gs of the peak's block, c = 1 + (sqrt(Pt / sp) - 1) * 0.3, at least 0.5.
      const float c = std::fmax(1.0f + (std::sqrt(kTarget / sp) - 1.0f) * 0.3f, 0.5f);
      EXPECT_LT(agc.targetGain(), 1.0f) << n;
      EXPECT_NEAR(agc.targetGain() / c, agc.smoothedGain(), 0.05f) << n;
      ++corrected;
    }
  }
  EXPECT_GT(corrected, 0);

  // Quiet speech drives sp to its lower limit 0.5 Pt / 2.818^2, below 0.063 Pt: c = 1.5 per peak, and the
  // target gain rises to the maximum 2.818.
  ReceiveAgc quiet;
  quiet.Init(nullptr);
  for (int n = 0; n < 200; ++n) Burst(quiet, 2e5f, 40);
  EXPECT_NEAR(quiet.speechPower(), 503707.0f, 1.0f);
  EXPECT_GT(quiet.targetGain(), 2.0f);
  EXPECT_LE(quiet.targetGain(), 2.818f);
}

TEST_F(ReceiveAgcTest, SmoothingAndHighGainDecay) {
  ReceiveAgc agc;
  agc.Init(nullptr);
  // Speech inside the dead zone leaves both gains at 1.
  for (int n = 0; n < 20; ++n) Burst(agc, 4e6f);
  EXPECT_FLOAT_EQ(agc.targetGain(), 1.0f);
  EXPECT_FLOAT_EQ(agc.smoothedGain(), 1.0f);

  for (int n = 0; n < 200; ++n) Burst(agc, 2e5f, 40);
  ASSERT_GT(agc.targetGain(), 2.0f);
  // Without peaks a target above 2 falls by 0.0001 per block; gs moves 1/16 of the way per block.
  const float gt = agc.targetGain();
  const float gs = agc.smoothedGain();
  const float out = agc.Update(0.0f);
  EXPECT_FLOAT_EQ(out, gs + (gt - gs) * 0.0625f);
  EXPECT_FLOAT_EQ(agc.targetGain(), gt - 0.0001f);
  for (int i = 0; i < 100; ++i) agc.Update(0.0f);
  EXPECT_NEAR(agc.targetGain(), gt - 0.0101f, 2e-4f);
  for (int i = 0; i < 20000; ++i) agc.Update(0.0f);
  EXPECT_LE(agc.targetGain(), 2.0f);
  EXPECT_GT(agc.targetGain(), 1.999f);
}

TEST_F(ReceiveAgcTest, ConfigurationSurvivesInitAndTheEnableValueIsTruncated) {
  host_.SetSetting("EnableAgc", "1.9");
  host_.SetSetting("AgcTargetPower", "1000000");
  ReceiveAgc agc;
  agc.Init(&source_);
  EXPECT_EQ(agc.IsEnabled(), 1);
  host_.SetSetting("AgcTargetPower", "5");
  agc.Init(&source_);
  EXPECT_FLOAT_EQ(agc.speechPower(), 1000000.0f);

  host_.SetSetting("EnableAgc", "2");
  ReceiveAgc other;
  other.Init(&source_);
  EXPECT_EQ(other.IsEnabled(), 2);  // only exactly 1 enables
}

TEST_F(ReceiveAgcTest, ExtremeInputsStayFinite) {
  ReceiveAgc agc;
  agc.Init(nullptr);
  const float inputs[] = {0.0f, 1.07e9f, 0.0f, 1.07e9f, 1.07e9f, 0.0f, 3.4e38f, 0.0f, 1e-40f};
  for (int i = 0; i < 2000; ++i) {
    const float g = agc.Update(inputs[i % 9]);
    ASSERT_TRUE(std::isfinite(g));
    ASSERT_GE(g, 0.7f * 0.999f);
    ASSERT_LE(g, 2.818f * 1.001f);
  }
}

}  // namespace
}  // namespace hwdsp
