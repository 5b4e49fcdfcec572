// The card's signals on their own: a tone made in blocks of any size is measured back at its frequency
// and level; silence is silence.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mm/soundsim/soundsim.h"

namespace {

using qz::sound::MeasuringSink;
using qz::sound::ToneSource;

TEST(SoundSignals, ToneIsMeasuredBackAtItsFrequencyAndLevel) {
  struct Row {
    double frequency;
    int level;
    size_t block;
  };
  const Row rows[] = {{1000, 8000, 160}, {500, 12000, 7}, {1250, 3000, 4000}, {3300, 20000, 1}, {60, 32767, 333}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.frequency);
    ToneSource tone(8000, r.frequency, r.level);
    MeasuringSink sink(8000, 4000);
    std::vector<int16_t> block(r.block);
    size_t made = 0;
    while (made < 12000) {
      tone.Fill(block.data(), block.size());
      sink.Feed(block.data(), block.size());
      made += block.size();
    }
    const qz::sound::Measurement m = sink.Measure();
    EXPECT_EQ(m.samples, made);
    EXPECT_EQ(tone.SamplesMade(), made);
    EXPECT_NEAR(m.frequency, r.frequency, r.frequency * 0.005);
    EXPECT_NEAR(m.peak, r.level, r.level * 0.02 + 1);
    EXPECT_NEAR(m.rms, r.level / std::sqrt(2.0), r.level * 0.02);
  }
}

TEST(SoundSignals, SilenceAndTheWindow) {
  ToneSource silent(8000, 1000, 0);
  MeasuringSink sink(8000, 100);
  std::vector<int16_t> block(500, 1);
  silent.Fill(block.data(), block.size());
  EXPECT_EQ(block, std::vector<int16_t>(500, 0));
  sink.Feed(block.data(), block.size());
  qz::sound::Measurement m = sink.Measure();
  EXPECT_EQ(m.samples, 500u);
  EXPECT_EQ(m.peak, 0);
  EXPECT_EQ(m.frequency, 0);

  // A loud tone followed by a window's worth of silence measures silent again: only the window counts.
  ToneSource loud(8000, 1000, 30000);
  loud.Fill(block.data(), 200);
  sink.Feed(block.data(), 200);
  EXPECT_GT(sink.Measure().peak, 29000);
  std::vector<int16_t> zeros(100, 0);
  sink.Feed(zeros.data(), zeros.size());
  EXPECT_EQ(sink.Measure().peak, 0);
  sink.Reset();
  EXPECT_EQ(sink.Measure().samples, 0u);
}

// Skipped samples keep the tone's phase: what follows is what would have followed.
TEST(SoundSignals, SkippingKeepsThePhase) {
  ToneSource a(8000, 700, 9000);
  ToneSource b(8000, 700, 9000);
  std::vector<int16_t> all(300);
  a.Fill(all.data(), all.size());
  std::vector<int16_t> tail(100);
  b.Skip(200);
  b.Fill(tail.data(), tail.size());
  EXPECT_EQ(tail, std::vector<int16_t>(all.begin() + 200, all.end()));
}

}  // namespace
