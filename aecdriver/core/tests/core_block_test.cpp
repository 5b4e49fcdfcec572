// Block processing of the echo-canceller core: pass-through, start-up fades, bypass, reports and the
// null record, on a small core of its own.
#include "core/core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/winerror.h"
#include "host/testing/fake_host.h"

namespace hwdsp {
namespace {

using testing::FakeHost;
using testing::kTestKeyPath;

constexpr int L = 60;

class CoreBlockTest : public ::testing::Test {
 protected:
  void Create(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
    host_.AddKey(kTestKeyPath);
    for (const auto& [name, text] : settings) host_.SetSetting(name, text);
    RegistryConfigSource source(&host_.Registry(), kTestKeyPath, &host_.Debug());
    state_ = host_.Memory().Alloc(CoreStateSize(1));
    coeffs_ = host_.Memory().Alloc(CoreRingSize(1));
    spectra_ = host_.Memory().Alloc(CoreRingSize(1));
    rec_.state = static_cast<AecCore*>(state_);
    rec_.coefficients = static_cast<float*>(coeffs_);
    rec_.spectra = static_cast<float*>(spectra_);
    rec_.taps = taps_;
    rec_.tailTaps = tail_;
    rec_.blockLength = L;
    ASSERT_EQ(CoreInit(&rec_, &source), S_OK);
  }
  void TearDown() override {
    if (state_ != nullptr) {
      CoreDestroy(&rec_);
      host_.Memory().Free(state_);
      host_.Memory().Free(coeffs_);
      host_.Memory().Free(spectra_);
    }
  }
  // One receive block and one send block with the given reference (the played block) and microphone.
  void Cycle(const float* far, const float* mic, float* recvOut, float* sendOut) {
    float r[L], m[L];
    std::memcpy(r, far, sizeof r);
    std::memcpy(m, mic, sizeof m);
    CoreProcessReceive(&rec_, r, recvOut);
    CoreSetReference(&rec_, recvOut);
    CoreProcessSend(&rec_, m, sendOut);
    CoreAdapt(&rec_);
    int32_t shift = 0;
    CoreTrackDelay(&rec_, 0, &shift);
  }
  // Cycle over an echo path of one tap: the microphone hears the played block a quarter as loud.
  // No delay tracking, so a case can track (or not) itself.
  void EchoCycle(const float* far, float* recvOut, float* sendOut) {
    float r[L], m[L];
    std::memcpy(r, far, sizeof r);
    CoreProcessReceive(&rec_, r, recvOut);
    for (int i = 0; i < L; ++i) m[i] = 0.25f * recvOut[i];
    CoreSetReference(&rec_, recvOut);
    CoreProcessSend(&rec_, m, sendOut);
    CoreAdapt(&rec_);
  }
  static void Noise(float* x, unsigned& seed, float amplitude) {
    for (int i = 0; i < L; ++i) {
      seed = seed * 1664525u + 1013904223u;
      x[i] = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
  }
  std::vector<float> Metrics() {
    std::vector<float> m(kCoreMetricCount);
    CoreGetMetrics(&rec_, m.data());
    return m;
  }
  std::vector<float> Probe() {
    std::vector<float> p(kCoreProbeCount, 0.0f);
    p[0] = 44.0f;
    CoreGetProbeRecord(&rec_, p.data());
    return p;
  }

  FakeHost host_;
  void* state_ = nullptr;
  void* coeffs_ = nullptr;
  void* spectra_ = nullptr;
  AecCoreRecord rec_;
  float taps_[CoreTapFloats(L)] = {};
  float tail_[CoreTailTapFloats(L)] = {};
};

TEST_F(CoreBlockTest, SizesAndTheNullRecord) {
  EXPECT_EQ(CoreRingSize(1), 6240u);
  EXPECT_EQ(CoreRingSize(0), 0u);
  EXPECT_EQ(CoreStateSize(0), 0u);
  EXPECT_GT(CoreStateSize(7), 0u);
  EXPECT_EQ(CoreInit(nullptr, nullptr), E_FAIL);
  AecCoreRecord empty;
  EXPECT_EQ(CoreInit(&empty, nullptr), E_FAIL);
  float block[L] = {1.0f};
  float levels[3] = {5, 5, 5};
  int32_t shift = 99;
  CoreProcessReceive(nullptr, block, block);
  CoreProcessSend(nullptr, block, block);
  CoreAdapt(nullptr);
  CoreReset(nullptr);
  CoreSetSuppressionMode(nullptr, kCoreSuppressBypass);
  CoreGetLevels(nullptr, levels);
  CoreTrackDelay(nullptr, 1, &shift);
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(block[0], 1.0f);
  EXPECT_EQ(levels[0], 5.0f);
}

TEST_F(CoreBlockTest, ABlockLengthOutsideTheRangeIsRefused) {
  host_.AddKey(kTestKeyPath);
  state_ = host_.Memory().Alloc(CoreStateSize(1));
  coeffs_ = host_.Memory().Alloc(CoreRingSize(1));
  spectra_ = host_.Memory().Alloc(CoreRingSize(1));
  AecCoreRecord rec;
  rec.state = static_cast<AecCore*>(state_);
  rec.coefficients = static_cast<float*>(coeffs_);
  rec.spectra = static_cast<float*>(spectra_);
  rec.taps = taps_;
  rec.tailTaps = tail_;
  for (int bad : {0, 39, 61, 128}) {
    rec.blockLength = bad;
    EXPECT_EQ(CoreInit(&rec, nullptr), E_FAIL) << bad;
  }
  rec.blockLength = 40;
  EXPECT_EQ(CoreInit(&rec, nullptr), S_OK);
  rec_ = rec;
}

TEST_F(CoreBlockTest, DisabledCorePassesBlocksThrough) {
  Create({{"EnableAgc", "0"}});
  // A new core is disabled until the interface enables it.
  EXPECT_FALSE(CoreIsEnabled(&rec_));
  float mic[L], out[L], in[L], recv[L];
  for (int i = 0; i < L; ++i) {
    mic[i] = 1000.0f + static_cast<float>(i);
    in[i] = 500.0f;
  }
  float micCopy[L];
  std::memcpy(micCopy, mic, sizeof mic);
  CoreProcessSend(&rec_, mic, out);
  for (int i = 0; i < L; ++i) EXPECT_EQ(out[i], micCopy[i]) << i;  // no DC removal
  CoreProcessReceive(&rec_, in, recv);
  // The receive side still removes DC: mean += (x - mean) * 0.05 per sample.
  float mean = 0.0f;
  for (int i = 0; i < L; ++i) {
    mean += (500.0f - mean) * (1.0f - 0.95f);
    EXPECT_NEAR(recv[i], 500.0f - mean, 1e-2f) << i;
  }
}

TEST_F(CoreBlockTest, OutputsFadeInAfterInit) {
  Create({{"EnableAgc", "0"}});
  CoreEnable(&rec_);
  unsigned seed = 1;
  float far[L], mic[L], recv[L], send[L];
  Noise(far, seed, 3000.0f);
  Noise(mic, seed, 3000.0f);
  Cycle(far, mic, recv, send);
  for (int i = 0; i < L; ++i) EXPECT_EQ(recv[i], 0.0f) << i;  // the receive gain starts at 0
  // The send gain moves from 0 towards its first target over the block: the first sample is small.
  EXPECT_LT(std::fabs(send[0]), std::fabs(mic[0]) / 10.0f + 1.0f);
  for (int i = 0; i < L; ++i) EXPECT_TRUE(std::isfinite(send[i]));
}

TEST_F(CoreBlockTest, GainManagementOffGivesUnitTargetsAfterTheFirstSendBlock) {
  Create({{"EnableGainManagement", "0"}, {"EnableAgc", "0"}});
  CoreEnable(&rec_);
  unsigned seed = 2;
  float far[L], mic[L], recv[L], send[L];
  Noise(far, seed, 3000.0f);
  Noise(mic, seed, 3000.0f);
  Cycle(far, mic, recv, send);
  const std::vector<float> m = Metrics();
  EXPECT_EQ(m[8], 1.0f);  // receive gain target
  EXPECT_EQ(m[9], 1.0f);  // send gain target
  // The second receive block ramps from the first block's target 0 up to 1 (mean square 1/3); from
  // the third on the receive side plays at unit gain (after DC removal).
  Cycle(far, mic, recv, send);
  Cycle(far, mic, recv, send);
  float energyIn = 0, energyOut = 0;
  for (int i = 0; i < L; ++i) {
    energyIn += far[i] * far[i];
    energyOut += recv[i] * recv[i];
  }
  EXPECT_NEAR(energyOut / energyIn, 1.0f, 0.2f);
}

TEST_F(CoreBlockTest, BypassSendsTheMicrophoneTimesTheSendGainAndLeavesTheFilter) {
  Create({{"EnableAgc", "0"}});
  CoreSetSuppressionMode(&rec_, kCoreSuppressBypass);
  CoreEnable(&rec_);
  unsigned seed = 3;
  float far[L], mic[L], recv[L], send[L];
  for (int b = 0; b < 40; ++b) {
    Noise(far, seed, 8000.0f);
    Noise(mic, seed, 4000.0f);
    Cycle(far, mic, recv, send);
  }
  float taps[720];
  CoreGetTaps(&rec_, taps, 720);
  for (float t : taps) ASSERT_EQ(t, 0.0f);
  const float* w = rec_.coefficients;
  for (int i = 0; i < 6240 / 4; ++i) ASSERT_EQ(w[i], 0.0f);
  EXPECT_EQ(Probe()[23], 1.0f);  // the canceller gain is taken as 1
  EXPECT_EQ(rec_.adaptationFlag, 0);
}

TEST_F(CoreBlockTest, BypassOutputIsTheDcFreeMicrophoneRamped) {
  Create({{"EnableAgc", "0"}, {"EnableGainManagement", "0"}});
  CoreSetSuppressionMode(&rec_, kCoreSuppressBypass);
  CoreEnable(&rec_);
  unsigned seed = 4;
  float far[L], mic[L], recv[L], send[L];
  Noise(far, seed, 8000.0f);
  Cycle(far, far, recv, send);  // targets reach 1
  for (int b = 0; b < 3; ++b) {
    Noise(far, seed, 8000.0f);
    Noise(mic, seed, 4000.0f);
    float r[L], m[L];
    std::memcpy(r, far, sizeof r);
    std::memcpy(m, mic, sizeof m);
    CoreProcessReceive(&rec_, r, recv);
    CoreSetReference(&rec_, recv);
    CoreProcessSend(&rec_, m, send);  // m now holds the DC-free microphone
    for (int i = 0; i < L; ++i) EXPECT_EQ(send[i], m[i]) << i;
    CoreAdapt(&rec_);
  }
}

TEST_F(CoreBlockTest, PeaksAreOnlyTakenFromLoudMicrophoneBlocks) {
  Create({{"EnableAgc", "0"}});
  CoreEnable(&rec_);
  float far[L], mic[L], recv[L], send[L];
  // A block of alternating full-scale samples: power above 67100000, both peaks above the limits once
  // the echo estimate is large; a quieter block with the same peak value stays below the check.
  for (int i = 0; i < L; ++i) far[i] = (i % 2) ? 32767.0f : -32767.0f;
  for (int i = 0; i < L; ++i) mic[i] = (i == 5) ? 32767.0f : 0.0f;  // power 17.9e6: no peaks
  for (int b = 0; b < 5; ++b) Cycle(far, mic, recv, send);
  EXPECT_EQ(Probe()[24], 0.0f);  // no saturation hold
}

TEST_F(CoreBlockTest, ReportsLeaveBuffersAloneWhenAskedWrongly) {
  Create();
  CoreEnable(&rec_);
  float taps[720];
  for (float& t : taps) t = 7.0f;
  CoreGetTaps(&rec_, taps, 719);
  CoreGetTaps(&rec_, taps, 721);
  for (float t : taps) ASSERT_EQ(t, 7.0f);
  CoreGetTaps(&rec_, taps, 720);
  for (float t : taps) ASSERT_EQ(t, 0.0f);

  std::vector<float> probe(kCoreProbeCount, 3.0f);
  probe[0] = 43.0f;
  CoreGetProbeRecord(&rec_, probe.data());
  for (int i = 1; i < kCoreProbeCount; ++i) EXPECT_EQ(probe[i], 3.0f);
  probe[0] = 44.0f;
  CoreGetProbeRecord(&rec_, probe.data());
  EXPECT_EQ(probe[0], 44.0f);
  EXPECT_EQ(probe[1], 0.0f);
  EXPECT_FLOAT_EQ(probe[2], 0.45f);  // receive envelope at its start value
  EXPECT_EQ(probe[29], 1.0f);        // return-loss alarm on
  EXPECT_EQ(probe[32], 2.0f);        // talk state far
}

TEST_F(CoreBlockTest, LevelsAreFiniteRightAfterInitAndInSilence) {
  Create();
  float levels[3];
  CoreGetLevels(&rec_, levels);
  for (float v : levels) EXPECT_EQ(v, 0.0f);  // powers at most 1 report 0 dB, never -inf
  CoreEnable(&rec_);
  float zero[L] = {}, recv[L], send[L];
  for (int b = 0; b < 300; ++b) Cycle(zero, zero, recv, send);
  CoreGetLevels(&rec_, levels);
  for (float v : levels) EXPECT_EQ(v, 0.0f);
  for (float v : Metrics()) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(rec_.talkCode, kTalkCodeIdle);
}

TEST_F(CoreBlockTest, SilentBlockThresholdOnlyWhenSet) {
  for (const char* threshold : {"0", "1000000"}) {
    TearDown();
    state_ = nullptr;
    Create({{"EnableAgc", "0"}, {"EnableGainManagement", "0"}, {"SilentBlockThresh", threshold}});
    CoreEnable(&rec_);
    unsigned seed = 5;
    float far[L], recv[L], send[L], mic[L] = {};
    for (int b = 0; b < 3; ++b) {
      Noise(far, seed, 100.0f);  // power about 3300
      Cycle(far, mic, recv, send);
    }
    float e = 0;
    for (float v : recv) e += v * v;
    if (std::string(threshold) == "0") {
      EXPECT_GT(e, 0.0f);
    } else {
      EXPECT_EQ(e, 0.0f);
    }
  }
}

TEST_F(CoreBlockTest, ResetKeepsConfigurationAndSwitchesAndFadesInAgain) {
  Create({{"EnableAgc", "0"}, {"SgeEc.InitGain", "1.5"}});
  CoreEnable(&rec_);
  CoreSetSuppressionMode(&rec_, kCoreSuppressSwitched);
  unsigned seed = 6;
  float far[L], mic[L], recv[L], send[L];
  for (int b = 0; b < 30; ++b) {
    Noise(far, seed, 5000.0f);
    Noise(mic, seed, 2000.0f);
    Cycle(far, mic, recv, send);
  }
  host_.SetSetting("SgeEc.InitGain", "1.9");
  CoreReset(&rec_);
  EXPECT_TRUE(CoreIsEnabled(&rec_));
  const std::vector<float> m = Metrics();
  EXPECT_EQ(m[8], 0.0f);  // gain targets 0 after a reset
  EXPECT_EQ(m[9], 0.0f);
  EXPECT_FLOAT_EQ(Probe()[23], 1.5f);  // canceller gain back at the value loaded at creation
  Noise(far, seed, 5000.0f);
  Cycle(far, mic, recv, send);
  for (int i = 0; i < L; ++i) EXPECT_EQ(recv[i], 0.0f);
}

TEST_F(CoreBlockTest, AnySampleValueGivesFiniteOutput) {
  Create();
  CoreEnable(&rec_);
  const float values[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 32767.0f, -32768.0f, 0.0f, 1e-40f};
  float far[L], mic[L], recv[L], send[L];
  for (int b = 0; b < 400; ++b) {
    for (int i = 0; i < L; ++i) {
      far[i] = values[(b + i) % 9];
      mic[i] = values[(b * 7 + i * 3) % 9];
    }
    Cycle(far, mic, recv, send);
    for (int i = 0; i < L; ++i) {
      ASSERT_TRUE(std::isfinite(recv[i])) << b;
      ASSERT_TRUE(std::isfinite(send[i])) << b;
    }
    for (float v : Metrics()) ASSERT_TRUE(std::isfinite(v)) << b;
    for (float v : Probe()) ASSERT_TRUE(std::isfinite(v)) << b;
    float levels[3];
    CoreGetLevels(&rec_, levels);
    for (float v : levels) ASSERT_TRUE(std::isfinite(v)) << b;
  }
}

// An echo path of one tap: the microphone hears the played block a quarter as loud.
TEST_F(CoreBlockTest, DelayQueryWithAResetRequestRestartsTheCanceller) {
  Create({{"EnableAgc", "0"}});
  CoreEnable(&rec_);
  unsigned seed = 7;
  float far[L], recv[L], send[L];
  for (int b = 0; b < 200; ++b) {
    Noise(far, seed, 8000.0f);
    EchoCycle(far, recv, send);
    int32_t shift = 0;
    CoreTrackDelay(&rec_, 0, &shift);
    EXPECT_EQ(shift, 0);
  }
  ASSERT_GT(Metrics()[0], 0.5f);  // converged: ERLE above 5 dB
  float taps[720];
  CoreGetTaps(&rec_, taps, 720);
  float largest = 0;
  for (float t : taps) largest = std::fmax(largest, std::fabs(t));
  ASSERT_GT(largest, 0.1f);

  int32_t shift = 5;
  CoreTrackDelay(&rec_, 1, &shift);
  EXPECT_EQ(shift, 0);
  const std::vector<float> p = Probe();
  EXPECT_EQ(p[29], 1.0f);  // return-loss alarm on
  EXPECT_EQ(p[30], 0.0f);  // ERLE-ok off
  EXPECT_EQ(p[31], 1.0f);  // the filter's reset request, carried out at the next adaptation step
  EXPECT_EQ(p[23], 1.0f);  // canceller gain
  const std::vector<float> m = Metrics();
  EXPECT_EQ(m[0], 0.0f);
  EXPECT_FLOAT_EQ(m[1], -1.3f);  // minus log10 of the external gain as restarted
  Noise(far, seed, 8000.0f);
  Cycle(far, far, recv, send);
  CoreGetTaps(&rec_, taps, 720);
  for (float t : taps) ASSERT_EQ(t, 0.0f);
}

TEST_F(CoreBlockTest, PassThroughKeepsTheLevelReportCurrent) {
  Create({{"EnableAgc", "0"}});
  float recv[L], mic[L];
  unsigned seed = 8;
  float pr = 0, pm = 0;
  for (int b = 0; b < 5; ++b) {
    Noise(recv, seed, 10000.0f);
    Noise(mic, seed, 1000.0f);
    CoreMeasureReceive(&rec_, recv);
    CoreMeasureSend(&rec_, mic);
    pr = pm = 0;
    for (int i = 0; i < L; ++i) {
      pr += recv[i] * recv[i] / L;  // the blocks hold their DC-free samples now
      pm += mic[i] * mic[i] / L;
    }
  }
  float levels[3];
  CoreGetLevels(&rec_, levels);
  // Disabled: receive envelope, microphone envelope, 251-block microphone maximum, in dB.
  EXPECT_GE(levels[0], 10.0f * std::log10(pr) - 0.01f);
  EXPECT_GE(levels[1], 10.0f * std::log10(pm) - 0.01f);
  EXPECT_GE(levels[2], levels[1] - 0.01f);
  EXPECT_LT(levels[1], 10.0f * std::log10(1000.0f * 1000.0f));
  EXPECT_GT(levels[0], levels[1] + 10.0f);
}

TEST_F(CoreBlockTest, SuppressionModesSwitchGainsAndForceAdaptation) {
  Create({{"EnableAgc", "0"}});
  CoreEnable(&rec_);
  float zero[L] = {}, recv[L], send[L];
  // Forced adaptation: the flag is set even with a silent far end.
  CoreSetSuppressionMode(&rec_, kCoreSuppressForcedAdaptation);
  for (int b = 0; b < 5; ++b) Cycle(zero, zero, recv, send);
  EXPECT_EQ(rec_.adaptationFlag, 1);
  CoreSetSuppressionMode(&rec_, kCoreSuppressFullDuplex);
  Cycle(zero, zero, recv, send);
  EXPECT_EQ(rec_.adaptationFlag, 0);
  // Switched gains: the product of the two residual gains stays at most 0.005.
  CoreSetSuppressionMode(&rec_, kCoreSuppressSwitched);
  unsigned seed = 9;
  float far[L], mic[L];
  for (int b = 0; b < 50; ++b) {
    Noise(far, seed, 8000.0f);
    Noise(mic, seed, 2000.0f);
    Cycle(far, mic, recv, send);
    const std::vector<float> p = Probe();
    EXPECT_LE(p[36] * p[37], 0.005f * 1.0001f) << b;
  }
  // An unknown mode only clears bypass; switched gains stay.
  CoreSetSuppressionMode(&rec_, kCoreSuppressBypass);
  CoreSetSuppressionMode(&rec_, 9);
  for (int b = 0; b < 50; ++b) {
    Noise(far, seed, 8000.0f);
    Cycle(far, far, recv, send);
    const std::vector<float> p = Probe();
    EXPECT_LE(p[36] * p[37], 0.005f * 1.0001f) << b;
  }
  float taps[720];
  CoreGetTaps(&rec_, taps, 720);
  float largest = 0;
  for (float t : taps) largest = std::fmax(largest, std::fabs(t));
  EXPECT_GT(largest, 0.0f);  // not in bypass: the filter adapted
}

TEST_F(CoreBlockTest, TalkCodeFollowsTheTalkers) {
  Create({{"EnableAgc", "0"}});
  CoreEnable(&rec_);
  float zero[L] = {}, recv[L], send[L], far[L];
  for (int b = 0; b < 20; ++b) Cycle(zero, zero, recv, send);
  EXPECT_EQ(rec_.talkCode, kTalkCodeIdle);
  unsigned seed = 10;
  for (int b = 0; b < 100; ++b) {
    Noise(far, seed, 8000.0f);
    EchoCycle(far, recv, send);
  }
  EXPECT_EQ(rec_.talkCode, kTalkCodeFar);
  EXPECT_EQ(Probe()[32], 2.0f);
}

// With the core disabled the receive side still runs the gain control: quiet speech raises its gain
// above 1, and a loud block is then clipped to +-32767 rather than wrapped or passed over full scale.
TEST_F(CoreBlockTest, ReceiveGainAboveOneClipsToFullScale) {
  Create();
  float block[L], out[L];
  auto feed = [&](float amplitude) {
    for (int i = 0; i < L; ++i) block[i] = (i % 2) ? amplitude : -amplitude;  // no DC to remove
    CoreProcessReceive(&rec_, block, out);
  };
  feed(447.0f);
  for (float v : out) EXPECT_EQ(v, 0.0f);  // a new core's first receive block is silent
  for (int burst = 0; burst < 300; ++burst) {
    for (int i = 0; i < 40; ++i) feed(0.0f);
    for (int i = 0; i < 3; ++i) feed(447.0f);  // power about 2e5, below the target's dead zone
    feed(0.0f);
    feed(0.0f);
  }
  feed(447.0f);
  float peak = 0;
  for (float v : out) peak = std::fmax(peak, std::fabs(v));
  ASSERT_GT(peak, 447.0f * 1.2f);  // the gain is above 1 now
  feed(30000.0f);
  for (int i = 0; i < L; ++i) {
    EXPECT_LE(std::fabs(out[i]), 32767.0f) << i;
    EXPECT_EQ(out[i], block[i]) << i;  // the block itself holds the processed samples
  }
  EXPECT_EQ(std::fabs(out[30]), 32767.0f);
}

}  // namespace
}  // namespace hwdsp
