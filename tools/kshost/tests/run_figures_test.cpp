// The summary's figures over a made-up run: the far end alone for five seconds (its echo in the
// microphone), a second of silence, the near end alone for five seconds, and an output three blocks late.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "run_figures.h"

namespace kshost {
namespace {

// Noise that is never 0, so only the output's own zeros are counted.
class Noise {
 public:
  explicit Noise(uint64_t seed) : seed_(seed) {}
  int16_t operator()(int amplitude) {
    seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
    const int v = static_cast<int>((seed_ >> 33) % static_cast<uint64_t>(amplitude)) + amplitude / 6;
    return static_cast<int16_t>((seed_ >> 20) & 1 ? v : -v);
  }

 private:
  uint64_t seed_;
};

struct Made {
  std::vector<int16_t> mic, far, out;
};

// The output keeps the near end whole and the echo at `echoKept` of its amplitude, `delay` samples late.
Made MakeRun(double echoKept, size_t delay) {
  constexpr size_t kFive = 5 * 8000, kNearFrom = 6 * 8000, kAll = 11 * 8000;
  Noise farNoise(1), nearNoise(2), floor(3);
  Made m;
  m.far.resize(kAll, 0);
  m.mic.resize(kAll, 0);
  std::vector<double> cleaned(kAll, 0);
  for (size_t i = 0; i < kFive; ++i) m.far[i] = farNoise(3000);
  for (size_t i = 0; i < kAll; ++i) {
    const double echo = 0.5 * m.far[i >= 40 ? i - 40 : i];
    const double near = i >= kNearFrom ? nearNoise(3000) : i >= kFive ? floor(6) : 0.0;
    m.mic[i] = static_cast<int16_t>(echo + near);
    cleaned[i] = echoKept * echo + near;
  }
  m.out.assign(kAll, 0);
  for (size_t i = delay; i < kAll; ++i) m.out[i] = static_cast<int16_t>(std::lround(cleaned[i - delay]));
  return m;
}

TEST(RunFigures, EchoReductionWhereTheFarEndTalksAloneAndTheNearEndsLevelWhereItTalks) {
  Made m = MakeRun(0.01, 180);
  // A muted stretch inside the near end's half.
  for (size_t i = 70000; i < 70100; ++i) m.out[i] = 0;
  const RunFigures f = MeasureRun(m.mic, m.far, m.out, {});
  EXPECT_EQ(f.delay, 180u);
  EXPECT_GT(f.farOnlyBlocks, 500u) << "of 666 far-end blocks";
  EXPECT_GT(f.nearBlocks, 500u) << "of 666 near-end blocks";
  EXPECT_NEAR(f.farOnlyReduction, 40.0, 1.0);
  EXPECT_NEAR(f.nearChange, 0.0, 0.5);
  EXPECT_LT(f.erle, 10.0) << "the near end holds the whole run's figure down";
  EXPECT_EQ(f.zeroSamples, 100u) << "the driver's own delay is not counted";
}

TEST(RunFigures, AnOutputThatDropsTheNearEndShowsItAndSilenceReadsZero) {
  Made m = MakeRun(1.0, 0);
  for (size_t i = 6 * 8000; i < m.out.size(); ++i) m.out[i] = static_cast<int16_t>(m.out[i] / 10);
  const RunFigures f = MeasureRun(m.mic, m.far, m.out, {});
  EXPECT_NEAR(f.farOnlyReduction, 0.0, 0.5) << "nothing cancelled";
  // The blocks before the canceller has learnt the echo may count as double talk, at 0 dB.
  EXPECT_LT(f.nearChange, -15.0);
  const std::vector<int16_t> quiet(8000, 0);
  const RunFigures none = MeasureRun(quiet, quiet, quiet, {});
  EXPECT_EQ(none.farOnlyBlocks + none.nearBlocks, 0u);
  EXPECT_EQ(none.erle, 0.0);
  EXPECT_EQ(none.farOnlyReduction, 0.0);
  EXPECT_EQ(none.zeroSamples, 0u) << "silence throughout is all lead";
}

}  // namespace
}  // namespace kshost
