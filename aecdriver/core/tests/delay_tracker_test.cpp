// The delay tracker's decisions and FindTapPeak, as tables of exact values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/delay_tracker.h"

namespace hwdsp {
namespace {

constexpr int kTaps = 720;

std::vector<float> PeakAt(int index, float value = 1.0f) {
  std::vector<float> taps(kTaps, 0.0f);
  for (int i = 0; i < kTaps; ++i) taps[i] = 0.01f * static_cast<float>((i * 37) % 11 - 5) / 5.0f;
  taps[index] = value;
  return taps;
}

TEST(FindTapPeakTest, AnswersTheShiftOfTheLargestTap) {
  const struct {
    int peak;
    float value;
    int shift;
  } rows[] = {
      {200, 1.0f, 136}, {10, 1.0f, -54}, {96, 1.0f, 0},   {32, 1.0f, 0},     {64, 1.0f, 0},
      {97, 1.0f, 33},   {31, 1.0f, -33}, {0, -1.0f, -64}, {719, -0.5f, 655},
  };
  for (const auto& r : rows) {
    const std::vector<float> taps = PeakAt(r.peak, r.value);
    EXPECT_EQ(FindTapPeak(taps.data(), kTaps), r.shift) << "peak at " << r.peak;
  }
}

TEST(FindTapPeakTest, TiesTakeTheFirstAndAllZeroTapsAnswerNoShift) {
  std::vector<float> taps(kTaps, 0.0f);
  EXPECT_EQ(FindTapPeak(taps.data(), kTaps), 0);
  taps[10] = -0.75f;
  taps[300] = 0.75f;
  EXPECT_EQ(FindTapPeak(taps.data(), kTaps), -54);
  EXPECT_EQ(FindTapPeak(nullptr, kTaps), 0);
  EXPECT_EQ(FindTapPeak(taps.data(), 0), 0);
}

// Drives the tracker one period (133 blocks) at a time.
class TrackerDriver {
 public:
  explicit TrackerDriver(DelayTrackerParams params = {}) { tracker.Init(params); }

  // Runs whole periods with the peak at `peak`; answers every nonzero decision with its block number.
  struct Event {
    int block;
    int shift;
    bool restart;
  };
  std::vector<Event> Run(int periods, int peak, int adaptingPerPeriod = 100, float erle = 1.0f) {
    const std::vector<float> taps = PeakAt(peak);
    std::vector<Event> events;
    for (int p = 0; p < periods; ++p) {
      for (int b = 0; b < DelayTracker::kPeriod; ++b) {
        const DelayBlock block{b < adaptingPerPeriod, 1e6f, 1e4f, erle};
        const DelayDecision d = tracker.Track(block, taps.data(), kTaps, false);
        ++blocks;
        if (d.shift != 0 || d.restart) events.push_back({blocks, d.shift, d.restart});
      }
    }
    return events;
  }

  DelayTracker tracker;
  int blocks = 0;
};

TEST(DelayTrackerTest, FivePeriodsOfAgreementGiveOneShift) {
  const struct {
    int peak;
    int shift;
  } rows[] = {{200, 136}, {10, -54}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.peak);
    TrackerDriver d;
    const auto events = d.Run(12, r.peak);
    // Evaluations happen at blocks 133, 266, ...: the fifth agreeing one gives the shift.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].block, 5 * 133);
    EXPECT_EQ(events[0].shift, r.shift);
    EXPECT_TRUE(events[0].restart);
    // Agreement starts again from 0 while the caller has not moved the reference.
    EXPECT_EQ(events[1].block, 10 * 133);
  }
}

TEST(DelayTrackerTest, PeaksInsideTheWindowNeverShift) {
  for (int peak : {32, 64, 96}) {
    TrackerDriver d;
    EXPECT_TRUE(d.Run(8, peak).empty()) << peak;
  }
}

TEST(DelayTrackerTest, CandidatesWithinTwoAgreeAndAverage) {
  TrackerDriver d;
  const struct {
    int peak;
    int candidate;
    int agreements;
    int shift;
  } rows[] = {
      // 150 - 64 = 86; then (86 + 88) / 2 = 87; (87 + 87) / 2; (87 + 85) / 2; and the fifth gives 86.
      {150, 86, 1, 0}, {152, 87, 2, 0}, {151, 87, 3, 0}, {149, 86, 4, 0}, {150, 86, 0, 86},
  };
  for (const auto& r : rows) {
    const auto events = d.Run(1, r.peak);
    EXPECT_EQ(d.tracker.candidate(), r.candidate) << r.peak;
    EXPECT_EQ(d.tracker.agreements(), r.agreements) << r.peak;
    EXPECT_EQ(events.empty() ? 0 : events[0].shift, r.shift) << r.peak;
  }
}

TEST(DelayTrackerTest, AveragingRoundsTowardsZeroForEarlyPeaks) {
  TrackerDriver d;
  d.Run(1, 10);  // -54
  d.Run(1, 9);   // -55: (-54 + -55) / 2 = -54, not -55
  EXPECT_EQ(d.tracker.candidate(), -54);
  EXPECT_EQ(d.tracker.agreements(), 2);
  d.Run(1, 7);  // -57 is 3 away: the agreement starts again
  EXPECT_EQ(d.tracker.agreements(), 0);
}

TEST(DelayTrackerTest, DisagreementStartsAgainWithoutTakingTheNewCandidate) {
  TrackerDriver d;
  d.Run(1, 150);
  EXPECT_EQ(d.tracker.agreements(), 1);
  d.Run(1, 160);
  EXPECT_EQ(d.tracker.agreements(), 0);
  EXPECT_EQ(d.tracker.candidate(), 86);
  d.Run(1, 160);
  EXPECT_EQ(d.tracker.agreements(), 1);
  EXPECT_EQ(d.tracker.candidate(), 96);
  // A peak back in the window clears the agreement.
  d.Run(1, 64);
  EXPECT_EQ(d.tracker.agreements(), 0);
}

TEST(DelayTrackerTest, EvaluationNeedsAdaptingBlocksAndErle) {
  const struct {
    int adapting;
    float erle;
    int agreements;
  } rows[] = {
      {34, 0.9f, 1},  // more than 33 adapting blocks and ERLE of at least 0.9
      {33, 0.9f, 0},  // too few adapting blocks: agreement unchanged
      {100, 0.89f, 0},
  };
  for (const auto& r : rows) {
    TrackerDriver d;
    d.Run(1, 200, r.adapting, r.erle);
    EXPECT_EQ(d.tracker.agreements(), r.agreements) << r.adapting << " " << r.erle;
  }
  // Too few adapting blocks keep an agreement already reached.
  TrackerDriver d;
  d.Run(2, 200);
  d.Run(1, 200, 10);
  EXPECT_EQ(d.tracker.agreements(), 2);
}

TEST(DelayTrackerTest, ThreeInvertedBlocksRestartThePeriod) {
  for (int inverted : {2, 3}) {
    DelayTracker t;
    t.Init({});
    const std::vector<float> taps = PeakAt(200);
    for (int b = 0; b < 50; ++b) {
      // Pm < 0.25 Pe counts as inverted.
      const bool inv = b >= 10 && b < 10 + inverted;
      t.Track({true, inv ? 1.0f : 1e6f, inv ? 5.0f : 1e4f, 1.0f}, taps.data(), kTaps, false);
    }
    if (inverted == 2) {
      EXPECT_EQ(t.blockCounter(), 50);
      EXPECT_EQ(t.adaptingBlocks(), 50);
      EXPECT_EQ(t.inversions(), 2);
    } else {
      // Restarted at block 13, then counting from 133 on wrap: 37 more blocks.
      EXPECT_EQ(t.blockCounter(), 36);
      EXPECT_EQ(t.adaptingBlocks(), 36);
      EXPECT_EQ(t.inversions(), 0);
    }
  }
}

TEST(DelayTrackerTest, ResetRequestRestartsAndAnswersNoShift) {
  TrackerDriver d;
  d.Run(4, 200);
  ASSERT_EQ(d.tracker.agreements(), 4);
  const std::vector<float> taps = PeakAt(200);
  const DelayDecision r = d.tracker.Track({true, 1e6f, 1e4f, 1.0f}, taps.data(), kTaps, true);
  EXPECT_EQ(r.shift, 0);
  EXPECT_TRUE(r.restart);
  EXPECT_EQ(d.tracker.agreements(), 0);
  EXPECT_EQ(d.tracker.blockCounter(), DelayTracker::kPeriod);
  // The next block wraps and evaluates with empty counts (no shift); a full period follows.
  d.blocks = 0;
  const auto events = d.Run(6, 200);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].block, 1 + 5 * 133);
}

TEST(DelayTrackerTest, AgreementsNeededFollowTheTruncatedDuration) {
  const struct {
    float duration;
    int evaluations;
  } rows[] = {
      {4.0f, 5},
      {4.9f, 5},
      {0.0f, 1},
      {2.5f, 3},
      // Values no count can hold fall back to 4.
      {std::numeric_limits<float>::quiet_NaN(), 5},
      {-1.0f, 5},
      {1e30f, 5},
  };
  for (const auto& r : rows) {
    DelayTrackerParams p;
    p.erleOkDuration = r.duration;
    TrackerDriver d(p);
    const auto events = d.Run(r.evaluations, 200);
    ASSERT_FALSE(events.empty()) << r.duration;
    EXPECT_EQ(events[0].block, r.evaluations * 133) << r.duration;
  }
}

}  // namespace
}  // namespace hwdsp
