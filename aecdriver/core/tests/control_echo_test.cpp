#include "core/echo_control.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/band_near_estimator.h"
#include "core/echo_estimate_scaler.h"
#include "core/level_estimators.h"
#include "host/testing/fake_host.h"

namespace hwdsp {
namespace {

using testing::FakeHost;
using testing::kTestKeyPath;

TEST(LevelEstimatorsTest, GainEstimatorRules) {
  // The canceller-gain defaults: Kcr 0.08, KcrUp 0.04, KUp 0.0056, limits 0.001..2, MaxCR 5.
  const GainEstimatorConfig ec{0.08f, 0.04f, 0.0056f, 1.0f, 2.0f, 0.001f, 5.0f};
  struct Case {
    const char* what;
    float g, d, u, c1, c2;
    float expected;
  };
  const Case cases[] = {
      {"d and u below 1 give the ratio 1", 1.0f, 0.5f, 0.2f, 1.0f, 1.0f, 1.0f},
      {"d below 1 alone: d = 1, u kept", 1.0f, 0.5f, 1.5f, 0.0f, 1.0f, 1.0f + 0.5f * 0.04f},
      {"falling ratio", 1.0f, 100.0f, 10.0f, 1.0f, 1.0f, 1.0f + (0.1f - 1.0f) * 0.08f},
      {"rising ratio, clamped to the maximum", 1.0f, 10.0f, 100.0f, 1.0f, 1.0f, 1.0f + 0.0056f + 1.0f * 0.04f},
      {"rising without confidence does not move", 1.0f, 10.0f, 100.0f, 0.0f, 0.0f, 1.0f},
      {"steady rise alone", 1.0f, 10.0f, 20.0f, 0.5f, 0.0f, 1.0f + 0.0056f * 0.5f},
      {"change ratio capped at MaxCR", 0.01f, 1.0f, 2.0f, 1.0f, 1.0f, 0.01f * (1.0f + 0.0056f + 4.0f * 0.04f)},
      {"held at the minimum", 0.001f, 1e6f, 1.0f, 1.0f, 1.0f, 0.001f},
  };
  for (const Case& c : cases) {
    GainEstimator g;
    g.Configure(ec);
    g.SetGain(c.g);
    EXPECT_FLOAT_EQ(g.Update(c.d, c.u, c.c1, c.c2), c.expected) << c.what;
  }
  // A rise never passes the maximum.
  GainEstimator g;
  g.Configure(ec);
  g.SetGain(1.99f);
  for (int i = 0; i < 10; ++i) g.Update(1.0f, 1000.0f, 1.0f, 1.0f);
  EXPECT_EQ(g.gain(), 2.0f);
}

TEST(LevelEstimatorsTest, NoiseFloorAndPeakTracker) {
  struct Case {
    float x, rate, expected;
  };
  // The send-floor defaults: Kcr 0.03, KUp 1.006, input clamped to 100..3162000; floor 10000.
  const Case cases[] = {
      {20000.0f, 1.0f, 10000.0f * 1.006f},
      {20000.0f, 0.5f, 10000.0f * (1.0f + 0.006f * 0.5f)},
      {20000.0f, 0.0f, 10000.0f},
      {5000.0f, 1.0f, 10000.0f + (5000.0f - 10000.0f) * 0.03f},
      {10.0f, 1.0f, 10000.0f + (100.0f - 10000.0f) * 0.03f},  // clamped up to the minimum
      {1e12f, 1.0f, 10000.0f * 1.006f},
  };
  for (const Case& c : cases) {
    NoiseFloorEstimator nfe;
    nfe.Configure(0.03f, 1.006f, 100.0f, 3162000.0f);
    nfe.SetFloor(10000.0f);
    EXPECT_FLOAT_EQ(nfe.Update(c.x, c.rate), c.expected) << c.x << ' ' << c.rate;
  }

  PeakTracker t;
  t.Reset();
  EXPECT_FLOAT_EQ(t.envelope(), 0.45f);
  EXPECT_FLOAT_EQ(t.Update(100.0f), 100.0f);  // instant attack
  EXPECT_FLOAT_EQ(t.Update(0.0f), 75.0f);     // release 0.25 / 0.75
  EXPECT_FLOAT_EQ(t.Update(20.0f), 0.25f * 20.0f + 0.75f * 75.0f);
}

TEST(BandNearEstimatorTest, EchoMaximumFloorAndEstimate) {
  BandNearEstimator b;
  b.Init();
  EXPECT_FLOAT_EQ(b.floorTotal(), 44 * 156.25f);
  // An empty send spectrum: every band sits at its floor.
  float ref[130] = {};
  float send[130] = {};
  EXPECT_FLOAT_EQ(b.Estimate(ref, send, 1.0f, 1.0f), 44 * 156.25f);

  // One send band with power: bin 2 alone feeds band 0 (2X[2]) and band 1 (-X[2]) ... scale 4.067993e-05.
  BandNearEstimator c;
  c.Init();
  send[2 * 2] = 10000.0f;                           // X[2] = 10000
  const float band0 = 4.0f * 1e8f * 4.067993e-05f;  // |2 X[2]|^2 * scale
  const float band1 = 1e8f * 4.067993e-05f;         // |-X[2]|^2 (band 1 uses X[2] as its lower neighbour)
  const float bn = c.Estimate(ref, send, 0.0f, 1.0f);
  EXPECT_NEAR(bn, band0 + band1 + 42 * 156.25f, bn * 1e-6f);

  // The same reference as echo prediction with factor 1 cancels the send band; the echo maximum holds
  // for four blocks.
  BandNearEstimator d;
  d.Init();
  EXPECT_NEAR(d.Estimate(send, send, 1.0f, 1.0f), 44 * 156.25f, 1e-2f);
  float quietRef[130] = {};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d.Estimate(quietRef, send, 1.0f, 1.0f), 44 * 156.25f, 1e-2f) << i;
  EXPECT_NEAR(d.Estimate(quietRef, send, 1.0f, 1.0f), band0 + band1 + 42 * 156.25f, 1.0f);
}

TEST(BandNearEstimatorTest, FloorsAverageSixBlocksFirstAtTheSeventh) {
  BandNearEstimator b;
  b.Init();
  float ref[130] = {};
  float send[130] = {};
  // Silence: the averages are 0, each floor falls by 15 % of the gap, to at least 1.5625.
  for (int i = 0; i < 6; ++i) b.Estimate(ref, send, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(b.floorTotal(), 44 * 156.25f);
  b.Estimate(ref, send, 0.0f, 1.0f);
  EXPECT_NEAR(b.floorTotal(), 44 * 156.25f * 0.85f, 1e-2f);
  for (int i = 0; i < 5; ++i) b.Estimate(ref, send, 0.0f, 1.0f);
  EXPECT_NEAR(b.floorTotal(), 44 * 156.25f * 0.85f, 1e-2f);
  b.Estimate(ref, send, 0.0f, 1.0f);
  EXPECT_NEAR(b.floorTotal(), 44 * 156.25f * 0.85f * 0.85f, 1e-2f);
  for (int i = 0; i < 600; ++i) b.Estimate(ref, send, 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(b.floorTotal(), 44 * 1.5625f);
}

// The scaler on constant blocks of 4 samples: y = 1000 (Py = 1e6), m = k * y.
TEST(EchoEstimateScalerTest, Decisions) {
  struct Case {
    const char* what;
    float a, mScale, pe, s;
    float expectedA, expectedV;
  };
  const Case cases[] = {
      // r = m - a y = 1000, v = 1e6; Pe not below v; s at most 0.01: a stays.
      {"small step, not big: unchanged", 1.0f, 2.0f, 2e6f, 0.01f, 1.0f, 1e6f},
      // c = 1e6, P = max(1e6, 0.063 * 4e6, 1e5) = 1e6, d = s * c / P = 0.1 within +-0.1.
      {"underestimated echo raises a", 1.0f, 2.0f, 2e6f, 0.1f, 1.1f, 1e6f},
      // d = 0.5 clipped to s * a = 0.25.
      {"the step is clipped to s * a", 0.5f, 2.0f, 4e6f, 0.5f, 0.75f, 2.25e6f},
      // r = -1000, big (Pe 0 < v); pull = 4 * 0.1 * (1 - 2) = -0.4 beats d = -0.1.
      {"big: pulled towards 1 by at least the pull", 2.0f, 1.0f, 0.0f, 0.1f, 1.6f, 1e6f},
      // r = -50: c = -5e4, d = -0.005; pull = -0.02.
      {"big near 1", 1.05f, 1.0f, 0.0f, 0.1f, 1.03f, 2500.0f},
      // a = 0.9: r = 100, c = 1e5, d = 0.01; pull = 0.04 > d.
      {"big below 1 rises by the pull", 0.9f, 1.0f, 0.0f, 0.1f, 0.94f, 1e4f},
      // r = 510, c = 5.1e5, P = 0.063 * Pm = 6.946e6 (above Py), d = 0.073: held at 10.
      {"the microphone share floors the power; held at 10", 9.99f, 10.5f, 1e9f, 1.0f, 10.0f, 260100.0f},
  };
  for (const Case& c : cases) {
    EchoEstimateScaler sc;
    sc.Init(c.a);
    float y[4], m[4], r[4];
    for (int i = 0; i < 4; ++i) {
      y[i] = 1000.0f;
      m[i] = c.mScale * 1000.0f;
    }
    const float pm = m[0] * m[0];
    const float v = sc.Step(y, m, r, 4, 1e6f, pm, c.pe, c.s);
    EXPECT_NEAR(v, c.expectedV, c.expectedV * 1e-5f) << c.what;
    EXPECT_NEAR(sc.value(), c.expectedA, 1e-5f) << c.what;
    EXPECT_FLOAT_EQ(r[0], m[0] - c.a * y[0]) << c.what;
  }
  // A weak estimate: the power floor 1e5 bounds the step (y = 100, Py = 1e4, m = 2y).
  EchoEstimateScaler sc;
  sc.Init();
  float y[4] = {100, 100, 100, 100}, m[4] = {200, 200, 200, 200}, r[4];
  sc.Step(y, m, r, 4, 1e4f, 4e4f, 1e6f, 0.1f);
  EXPECT_NEAR(sc.value(), 1.0f + 0.1f * 1e4f / 1e5f, 1e-6f);
}

class EchoControlTest : public ::testing::Test {
 protected:
  EchoControlTest() : source_(&host_.Registry(), kTestKeyPath, &host_.Debug()) { host_.AddKey(kTestKeyPath); }
  static EchoControlInputs Quiet() {
    EchoControlInputs in{};
    in.scaler = 1.0f;
    return in;
  }
  FakeHost host_;
  RegistryConfigSource source_;
  EchoControl ec_;
};

TEST_F(EchoControlTest, StartingValues) {
  host_.SetSetting("SgeExtGain.InitGain", "20");
  ec_.Init(&source_);
  const EchoControlState& s = ec_.state();
  EXPECT_EQ(s.talkState, kTalkFar);
  EXPECT_EQ(s.returnLossAlarm, 1);
  EXPECT_EQ(s.erleOk, 0);
  EXPECT_FLOAT_EQ(s.gx, 20.0f);  // the configured initial gains, already at the first initialisation
  EXPECT_FLOAT_EQ(s.gc, 1.0f);
  EXPECT_FLOAT_EQ(s.logGx, 1.3f);
  EXPECT_FLOAT_EQ(s.xmax, 1e7f);
  EXPECT_FLOAT_EQ(s.sendFloor, 10000.0f);
  EXPECT_FLOAT_EQ(s.recvFloor, 10000.0f);
  EXPECT_FLOAT_EQ(ec_.envR(), 0.45f);
  EXPECT_EQ(ec_.gains().receiveGain(), 0.0f);
  EXPECT_EQ(ec_.gains().sendGain(), 0.0f);
}

TEST_F(EchoControlTest, EstimatorValuesSurviveAReinitialisation) {
  ec_.Init(&source_);
  for (int i = 0; i < 200; ++i) ec_.Step(Quiet());
  const float floor = ec_.state().sendFloor;
  ASSERT_LT(floor, 1000.0f);  // silence pulls the send floor down towards its minimum
  host_.SetSetting("NfeSin.InitNf", "50000");
  ec_.Init(&source_);
  EXPECT_FLOAT_EQ(ec_.state().sendFloor, floor);
  EXPECT_FLOAT_EQ(ec_.params().nfeSinInitNf, 10000.0f);  // not read again
}

TEST_F(EchoControlTest, ReferenceActivityWeights) {
  ec_.Init(nullptr);
  EchoControlInputs in = Quiet();
  // A silent far end: the reference-quiet weight is 1 and nothing adapts.
  for (int i = 0; i < 20; ++i) ec_.Step(in);
  EXPECT_EQ(ec_.state().refQuietWeight, 1.0f);
  EXPECT_EQ(ec_.state().refStrongWeight, 0.0f);
  EXPECT_EQ(ec_.state().adaptWeight, 0.0f);
  EXPECT_EQ(ec_.state().adapt, 0);
  // A strong far end (Xs far above 16 T with T = 0.0039 Xmax): the estimators adapt, the floor cannot rise.
  in.px = 1e8f;
  in.pr = 1e8f;
  in.pm = 1e6f;
  in.pe = 1e6f;
  for (int i = 0; i < 20; ++i) ec_.Step(in);
  EXPECT_EQ(ec_.state().refStrongWeight, 1.0f);
  EXPECT_EQ(ec_.state().refQuietWeight, 0.0f);
  EXPECT_EQ(ec_.state().adaptWeight, 1.0f);
  EXPECT_FLOAT_EQ(ec_.state().refThreshold, 0.0039f * 1e8f);
}

TEST_F(EchoControlTest, SaturationHoldsAdaptationForEightBlocks) {
  ec_.Init(nullptr);
  EchoControlInputs in = Quiet();
  in.px = in.pr = 1e8f;
  in.pm = in.pe = 1e6f;
  for (int i = 0; i < 100; ++i) ec_.Step(in);
  ASSERT_EQ(ec_.state().adapt, 1);
  EchoControlInputs sat = in;
  sat.peakY = 16001.0f;
  sat.peakM = 32761.0f;
  ec_.Step(sat);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ec_.state().adapt, 0) << i;
    EXPECT_EQ(ec_.state().adaptWeight, 0.0f) << i;
    EXPECT_EQ(ec_.state().talkState, kTalkFar) << i;
    // The near-end level is set to 0 and then raised to the send floor in the same block.
    EXPECT_FLOAT_EQ(ec_.state().nearLevel, ec_.state().sendFloor) << i;
    ec_.Step(in);
  }
  EXPECT_EQ(ec_.state().satHold, 0);
  // Either peak alone starts no hold.
  for (auto [y, m] : {std::pair{16001.0f, 32760.0f}, std::pair{16000.0f, 32761.0f}}) {
    sat.peakY = y;
    sat.peakM = m;
    ec_.Step(sat);
    EXPECT_EQ(ec_.state().satHold, 0);
  }
}

TEST_F(EchoControlTest, TalkStateHysteresis) {
  ec_.Init(nullptr);
  EchoControlInputs in = Quiet();
  in.pm = in.pe = 1e5f;
  auto step = [&](float pr, float nearBand) {
    in.pr = pr;
    in.bn = nearBand;  // bf 0: the band estimate is the near-end level while it rises
    ec_.Step(in);
  };
  // v = 10 S with S = Pr (instant rise); N follows a rising band estimate at once.
  step(1e4f, 1.5e5f);
  EXPECT_FLOAT_EQ(ec_.state().nearLevel, 1.5e5f);
  EXPECT_EQ(ec_.state().talkState, kTalkFar);  // v = 1e5 > 0.5 N
  step(1e4f, 2.1e5f);
  EXPECT_EQ(ec_.state().talkState, kTalkNear);  // v <= 0.5 N
  step(2e4f, 2.1e5f);
  EXPECT_EQ(ec_.state().talkState, kTalkNear);  // v = 2e5 not above N
  step(2.2e4f, 2.1e5f);
  EXPECT_EQ(ec_.state().talkState, kTalkFar);  // v = 2.2e5 > N
  EXPECT_EQ(ec_.state().doubleTalk, 1);        // far, near-end active, S / 4 < N
}

TEST_F(EchoControlTest, DivergenceResetsTheFilterOnce) {
  ec_.Init(nullptr);
  EchoControlInputs in = Quiet();
  in.px = in.pr = 1e8f;
  in.pm = 1e7f;
  in.pe = 1e4f;  // 30 dB below the microphone: the canceller gain falls, ERLE passes 0.6
  int blocks = 0;
  while (!ec_.state().erleOk && blocks < 500) {
    ec_.Step(in);
    ++blocks;
  }
  ASSERT_EQ(ec_.state().erleOk, 1);
  EXPECT_GT(ec_.state().erle, 0.6f);
  EXPECT_EQ(ec_.state().resetRequest, 0);
  // The residual rises above the microphone: Gc climbs at KUp per block until ERLE < -0.05.
  in.pe = 2e7f;
  int resets = 0;
  for (int i = 0; i < 1500; ++i) {
    ec_.Step(in);
    if (ec_.state().resetRequest) {
      ++resets;
      EXPECT_EQ(ec_.state().erleOk, 0);
      EXPECT_EQ(ec_.state().erle, 0.0f);
      EXPECT_EQ(ec_.state().gc, 1.0f);
      ec_.ClearResetRequest();
    }
  }
  EXPECT_EQ(resets, 1);
}

TEST_F(EchoControlTest, AdaptationStepsFollowTheConfidence) {
  ec_.Init(nullptr);
  EchoControlInputs in = Quiet();
  in.px = in.pr = 1e8f;
  in.pm = in.pe = 1e6f;
  for (int i = 0; i < 200; ++i) ec_.Step(in);
  const EchoControlState& s = ec_.state();
  // The confidence c = wA nN w_TRL; mu0 = 0.05 c, the scaler step (0.125 + 0.875 nN) wA 0.1.
  EXPECT_FLOAT_EQ(s.scalerStep, (0.125f + 0.875f * s.notNear) * s.adaptWeight * 0.1f);
  EXPECT_GT(s.mu0, 0.0f);
  EXPECT_LE(s.mu0, 0.05f);
  EXPECT_EQ(s.adapt, s.mu0 >= 0.05f * 0.05f ? 1 : 0);
  // Bypass never adapts; forced adaptation always does.
  in.bypass = true;
  ec_.Step(in);
  EXPECT_EQ(ec_.state().adapt, 0);
  in.bypass = false;
  in.forcedAdaptation = true;
  in.px = 0.0f;
  for (int i = 0; i < 50; ++i) ec_.Step(in);
  EXPECT_LT(ec_.state().adaptWeight, 1e-6f);
  EXPECT_EQ(ec_.state().adapt, 1);
}

TEST_F(EchoControlTest, ExtremeInputsLeaveEveryFigureFinite) {
  ec_.Init(nullptr);
  const float levels[] = {0.0f, 1.07e9f, 1.0f, 3e38f, 1e-40f};
  for (int i = 0; i < 8000; ++i) {
    EchoControlInputs in = Quiet();
    in.pr = levels[i % 5];
    in.pm = levels[(i / 5) % 5];
    in.pe = levels[(i / 25) % 5];
    in.px = levels[(i / 125) % 5];
    in.bn = levels[(i / 3) % 5];
    in.bf = levels[(i / 7) % 5];
    in.peakY = 32767.0f;
    in.peakM = (i % 11) ? 0.0f : 32767.0f;
    in.scaler = (i % 2) ? 0.1f : 10.0f;
    ec_.Step(in);
    ec_.LimitReceive(in.pr);
    const EchoControlState& s = ec_.state();
    const float figures[] = {s.recvPeak,
                             s.logRecvPeak,
                             s.xs,
                             s.xp,
                             s.xmax,
                             s.bandNear,
                             s.notNear,
                             s.echoFree,
                             s.sendFloor,
                             s.recvFloor,
                             s.gx,
                             s.logGx,
                             s.gc,
                             s.erle,
                             s.nearLevel,
                             s.logNearLevel,
                             s.maskingLevel,
                             s.bandEchoFactor,
                             s.mu0,
                             s.scalerStep,
                             s.micMax,
                             s.logEnvR,
                             s.logEnvM,
                             s.logEnvE,
                             ec_.gains().receiveGain(),
                             ec_.gains().sendGain(),
                             ec_.gains().predictedResidual()};
    for (float f : figures) ASSERT_TRUE(std::isfinite(f)) << "block " << i;
  }
}

}  // namespace
}  // namespace hwdsp
