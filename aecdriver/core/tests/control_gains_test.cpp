#include "core/suppression_gains.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hwdsp {
namespace {

class SuppressionGainsTest : public ::testing::Test {
 protected:
  SuppressionGainsTest() : p_(DefaultEchoControlParams()) { gains_.Init(); }

  // Far-end talk, alarm off, no near-end speech, engage counter above 0 (no silence decay).
  static GainInputs Far() {
    GainInputs in{};
    in.talkState = kTalkFar;
    in.engageCounter = 32.0f;
    in.maskingLevel = 1000.0f;
    in.gc = 0.001f;
    in.gx = 1.0f;
    in.xp = 1000.0f;  // Q = (0.001 + 0.004) * 1 * 1000 = 5: masked (<= 0.063 * 1000)
    in.pe = 1e6f;
    return in;
  }
  static GainInputs Near() {
    GainInputs in = Far();
    in.talkState = kTalkNear;
    return in;
  }
  void Run(const GainInputs& in, int blocks) {
    for (int i = 0; i < blocks; ++i) gains_.Step(p_, in);
  }

  EchoControlParams p_;
  SuppressionGains gains_;
};

TEST_F(SuppressionGainsTest, BothDirectionsFadeInFromZero) {
  GainInputs in = Far();
  in.nearActivity = true;
  const float rg[] = {0.5f, 0.75f, 0.875f};
  const float sg[] = {0.35f, 0.525f, 0.6125f};  // towards 0.7 with AUp 0.5
  for (int i = 0; i < 3; ++i) {
    gains_.Step(p_, in);
    EXPECT_FLOAT_EQ(gains_.receiveGain(), rg[i]) << i;
    EXPECT_FLOAT_EQ(gains_.sendGain(), sg[i]) << i;
  }
}

// Far-end talk, alarm off: the send target by the predicted residual Q against the masking level M.
TEST_F(SuppressionGainsTest, FarEndSendTargetByResidualAgainstMasking) {
  struct Case {
    const char* what;
    float xp;  // sets Q = 0.005 * xp (gc 0.001, gx 1)
    bool nearActivity;
    bool doubleTalk;
    float sendTarget;  // sg after many blocks
    float receiveTarget;
  };
  const float m = 1000.0f;
  const Case cases[] = {
      {"masked, near-end active", 1000.0f, true, false, 0.7f, 1.0f},
      {"masked, no near-end activity: at most the idle gain", 1000.0f, false, false, 0.35f, 1.0f},
      {"masked double talk opens the loudspeaker to 1.2 x 0.7", 1000.0f, true, true, 0.7f, 0.84f},
      {"Q at the full masking level: send muted", m / 0.005f, true, false, 0.0f, 1.0f},
      {"Q above M in double talk: receive at the double-talk gain", 4.0f * m / 0.005f, true, true, 0.0f, 0.5f},
      {"Q half of M: linear share", 0.5f * m / 0.005f, true, false, 0.7f * (m - 0.5f * m) / (m - 0.063f * m), 1.0f},
  };
  for (const Case& c : cases) {
    gains_.Init();
    GainInputs in = Far();
    in.xp = c.xp;
    in.nearActivity = c.nearActivity;
    in.doubleTalk = c.doubleTalk;
    Run(in, 200);
    EXPECT_NEAR(gains_.sendGain(), c.sendTarget, 1e-5f) << c.what;
    EXPECT_NEAR(gains_.receiveGain(), c.receiveTarget, 1e-5f) << c.what;
    EXPECT_NEAR(gains_.predictedResidual(), (0.001f + 0.004f) * 1.0f * c.xp, 1e-3f * c.xp) << c.what;
  }
}

TEST_F(SuppressionGainsTest, FarEndUnmaskedResidualHalvesTheSendGainEachBlock) {
  GainInputs in = Far();
  in.nearActivity = true;
  Run(in, 100);
  ASSERT_NEAR(gains_.sendGain(), 0.7f, 1e-6f);
  in.xp = 1e6f;  // Q = 5000 > M
  float sg = gains_.sendGain();
  for (int i = 0; i < 5; ++i) {
    gains_.Step(p_, in);
    sg *= 0.5f;
    EXPECT_FLOAT_EQ(gains_.sendGain(), sg) << i;
  }
}

TEST_F(SuppressionGainsTest, SwitchedGainsKeepTheLoopLossAndFollowTheTalker) {
  for (bool bypass : {false, true}) {
    gains_.Init();
    GainInputs in = Far();
    in.switchedGains = !bypass;
    in.bypass = bypass;
    for (int i = 0; i < 40; ++i) {
      gains_.Step(p_, in);
      EXPECT_LE(gains_.receiveGain() * gains_.sendGain(), 0.005f * 1.000001f);
    }
    EXPECT_NEAR(gains_.receiveGain(), 1.0f, 1e-6f);
    EXPECT_LE(gains_.sendGain(), 0.005f);
    in.talkState = kTalkNear;
    for (int i = 0; i < 40; ++i) {
      gains_.Step(p_, in);
      EXPECT_LE(gains_.receiveGain() * gains_.sendGain(), 0.005f * 1.000001f);
    }
    EXPECT_NEAR(gains_.sendGain(), 1.0f, 1e-6f);
    EXPECT_LE(gains_.receiveGain(), 0.005f);
  }
  // The return-loss alarm in far-end talk switches the same way.
  gains_.Init();
  GainInputs in = Far();
  in.returnLossAlarm = true;
  Run(in, 40);
  EXPECT_NEAR(gains_.receiveGain(), 1.0f, 1e-6f);
  EXPECT_LE(gains_.sendGain() * gains_.receiveGain(), 0.005f * 1.000001f);
}

TEST_F(SuppressionGainsTest, SilenceDecayOnlyWhenOnAndTheEngageCounterIsZero) {
  GainInputs in = Near();
  in.nearActivity = true;
  Run(in, 60);
  ASSERT_NEAR(gains_.sendGain(), 1.0f, 1e-6f);

  // Audible residual: sg approaches sqrt(100 / Pe) with smoothing 0.97.
  in.nearActivity = false;
  in.engageCounter = 0.0f;
  in.pe = 1e6f;
  gains_.Step(p_, in);
  EXPECT_NEAR(gains_.sendGain(), 0.97f * 1.0f + 0.03f * std::sqrt(100.0f / (1e6f + 1e-7f) + 1e-7f), 1e-6f);
  // Inaudible (sg^2 Pe <= 100): times 0.74 per block, down to exact zero.
  in.pe = 50.0f;
  float sg = gains_.sendGain();
  for (int i = 0; i < 3; ++i) {
    gains_.Step(p_, in);
    sg *= 0.74f;
    EXPECT_FLOAT_EQ(gains_.sendGain(), sg);
  }
  Run(in, 400);
  EXPECT_EQ(gains_.sendGain(), 0.0f);  // flushed, never a denormal

  // With the engage counter above 0 the idle target is approached slowly instead.
  gains_.Init();
  in.engageCounter = 8.0f;
  gains_.Step(p_, in);
  EXPECT_FLOAT_EQ(gains_.sendGain(), 0.35f * 0.0625f);

  // "DoSilenceDetection" other than exactly 1 switches the decay off.
  for (float off : {0.0f, 2.0f}) {
    p_.doSilenceDetection = off;
    gains_.Init();
    in.engageCounter = 0.0f;
    gains_.Step(p_, in);
    EXPECT_FLOAT_EQ(gains_.sendGain(), 0.35f * 0.0625f) << off;
  }
}

TEST_F(SuppressionGainsTest, NearEndReceiveTargetAndAlarm) {
  // Near-end talk, alarm off, residual not masked: rg -> sqrt(2 * 0.063 * M / Q) * 0.7.
  GainInputs in = Near();
  in.nearActivity = true;
  in.xp = 2e5f;  // Q = 1000 = M
  Run(in, 100);
  EXPECT_NEAR(gains_.receiveGain(), std::sqrt(2.0f * 0.063f * 1000.0f / 1000.0f) * 0.7f, 1e-5f);
  EXPECT_NEAR(gains_.sendGain(), 1.0f, 1e-6f);
  in.xp = 1000.0f;  // masked
  Run(in, 100);
  EXPECT_NEAR(gains_.receiveGain(), 0.7f, 1e-5f);

  // Alarm on with silence detection: rg falls to 0 at ADown, sg rises without the product limit.
  in.returnLossAlarm = true;
  gains_.Step(p_, in);
  EXPECT_NEAR(gains_.receiveGain(), 0.35f, 1e-5f);
  Run(in, 60);
  EXPECT_NEAR(gains_.sendGain(), 1.0f, 1e-6f);
  EXPECT_LT(gains_.receiveGain(), 1e-12f);
  // Without silence detection the alarm switches towards the send side with the product limit.
  p_.doSilenceDetection = 0.0f;
  gains_.Init();
  Run(in, 60);
  EXPECT_LE(gains_.receiveGain() * gains_.sendGain(), 0.005f * 1.000001f);
  EXPECT_NEAR(gains_.sendGain(), 1.0f, 1e-6f);
}

TEST_F(SuppressionGainsTest, ReportedFiguresFollowTheTalkStateWithTheProductLimit) {
  Run(Far(), 30);
  EXPECT_NEAR(gains_.g3(), 1.0f, 1e-6f);
  EXPECT_LE(gains_.g3() * gains_.g4(), 0.005f * 1.000001f);
  Run(Near(), 30);
  EXPECT_NEAR(gains_.g4(), 1.0f, 1e-6f);
  EXPECT_LE(gains_.g3() * gains_.g4(), 0.005f * 1.000001f);
}

TEST_F(SuppressionGainsTest, GainManagementOffForcesBothGainsToOne) {
  p_.enableGainManagement = 0.0f;
  GainInputs in = Far();
  in.xp = 1e9f;
  in.returnLossAlarm = true;
  gains_.Step(p_, in);
  EXPECT_EQ(gains_.receiveGain(), 1.0f);
  EXPECT_EQ(gains_.sendGain(), 1.0f);
  // The limiter may still lower the receive gain.
  int32_t hold = 0;
  gains_.LimitReceive(p_, 2e8f, 1.0f, 0.0f, hold);
  EXPECT_NEAR(gains_.receiveGain(), std::sqrt(134217728.0f / 2e8f), 1e-6f);  // about 0.819
  EXPECT_EQ(hold, 0);
}

TEST_F(SuppressionGainsTest, ReceiveLimiterDecisions) {
  struct Case {
    const char* what;
    float pr, gx, nearLevel, rgBefore;
    float rgAfter;
    int32_t hold;
  };
  const Case cases[] = {
      {"quiet block: unchanged", 1e6f, 40.0f, 0.0f, 0.9f, 0.9f, 0},
      {"predicted microphone above 2^30 lowers rg", 1e7f, 40.0f, 0.0f, 1.0f,
       std::sqrt(1073741824.0f / (40.0f * 4.0f * 1e7f)), 0},
      {"a lower rg is kept", 1e7f, 40.0f, 0.0f, 0.1f, 0.1f, 0},
      {"the external gain is capped at 100 and above it starts the hold", 1e7f, 150.0f, 0.0f, 1.0f,
       std::sqrt(1073741824.0f / (100.0f * 4.0f * 1e7f)), 8},
      {"the near-end level adds to the prediction", 1e6f, 1.0f, 1.1e9f, 1.0f,
       std::sqrt(1073741824.0f / (1.0f * 4.0f * 1e6f + 1.1e9f)), 0},
      {"played power above 2^27 limits rg", 1.6e8f, 0.003f, 0.0f, 1.0f, std::sqrt(134217728.0f / 1.6e8f), 0},
      {"played power at the check level: unchanged", 150323856.0f, 0.003f, 0.0f, 1.0f, 1.0f, 0},
  };
  for (const Case& c : cases) {
    gains_.Init();
    // rg to 1 with gain management off, then down to the case's value by the played-power limit.
    p_.enableGainManagement = 0.0f;
    gains_.Step(p_, Far());
    p_.enableGainManagement = 1.0f;
    int32_t unused = 0;
    gains_.LimitReceive(p_, 134217728.0f / (c.rgBefore * c.rgBefore) * 1.0000001f, 0.003f, 0.0f, unused);
    ASSERT_NEAR(gains_.receiveGain(), c.rgBefore, 1e-5f) << c.what;
    int32_t hold = 0;
    gains_.LimitReceive(p_, c.pr, c.gx, c.nearLevel, hold);
    EXPECT_NEAR(gains_.receiveGain(), c.rgAfter, 1e-5f) << c.what;
    EXPECT_EQ(hold, c.hold) << c.what;
  }
}

}  // namespace
}  // namespace hwdsp
