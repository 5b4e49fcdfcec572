// The adaptive filter alone in the simulated room, driven block by block as the core drives it: the
// reference is the played signal, the step numerator stays at its start value and the filter adapts
// while the reference is not silent. Checks convergence, re-convergence after a path change, the delay
// tracker's single shift for a misplaced bulk delay, determinism and finite output on hostile signals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/adaptive_filter.h"
#include "core/delay_tracker.h"
#include "testing/room.h"

namespace hwdsp {
namespace {

using room::kBlock;
using room::kRate;

// Closes the loop between the simulated room, the filter and the delay tracker. Each block flows
// from room to filter to tracker, and a shift found by the tracker goes back to the room, where it
// affects later blocks.
class FilterHarness {
 public:
  explicit FilterHarness(const room::RoomConfig& config) : room_(config) {
    filter_.Init(kBlock, stores_->view());
    tracker_.Init({});
  }

  // One block; answers the delay tracker's shift (already applied to the room's reference).
  int Block() {
    int16_t far[kBlock], mic[kBlock], ref[kBlock];
    room_.NextFarEnd(far);
    room_.Play(far, mic, ref);
    float x[kBlock], m[kBlock];
    float px = 0, pm = 0;
    for (int i = 0; i < kBlock; ++i) {
      // Samples keep their 16-bit integer scale as floats; nothing is normalised to 1.
      x[i] = ref[i];
      m[i] = mic[i];
      px += x[i] * x[i];
      pm += m[i] * m[i];
    }
    filter_.Filter(x, m, false);
    const float* e = filter_.error();
    float pe = 0;
    for (int i = 0; i < kBlock; ++i) pe += e[i] * e[i];
    // The microphone and error energies become means per sample, while `px` stays a sum because it
    // is only tested against zero.
    pm /= kBlock;
    pe /= kBlock;
    meter_.Add(m, e, kBlock);
    for (int i = 0; i < kBlock; ++i)
      finite_ = finite_ && std::isfinite(e[i]) && std::isfinite(filter_.echoEstimate()[i]);
    checksum_ = Mix(checksum_, e);

    filter_.SetStep(BlockFilter::kInitialStep);
    // Silence only switches the update off. Adapt must still run for each block, since it also
    // advances the spectrum ring.
    filter_.SetAdaptation(px > 0);
    filter_.Adapt();

    // A plain ERLE for the tracker in log10 units, smoothed over a few blocks.
    pmSmooth_ = 0.9f * pmSmooth_ + 0.1f * pm;
    peSmooth_ = 0.9f * peSmooth_ + 0.1f * pe;
    // Adding 1 to both powers keeps the logarithm defined in silence, where it gives 0. Smoothed
    // powers of 1e6 and 1e4 give about 2, which is 20 dB.
    const float erle = std::log10((pmSmooth_ + 1.0f) / (peSmooth_ + 1.0f));
    const DelayDecision d = tracker_.Track({px > 0, pm, pe, erle}, filter_.taps(), BlockFilter::kMaxTaps, false);
    // The reset is only requested here and is carried out by the next block's Adapt, so the next
    // Filter call still uses the old coefficients.
    if (d.restart) filter_.RequestReset();
    if (d.shift != 0) room_.ShiftReference(d.shift);
    return d.shift;
  }

  std::vector<int> Run(double seconds) {
    std::vector<int> shifts;
    // Rounds up, so a run covers at least the requested time and the meter window ending there is
    // complete.
    const int blocks = static_cast<int>(std::ceil(seconds * kRate / kBlock));
    for (int b = 0; b < blocks; ++b) {
      const int s = Block();
      if (s != 0) shifts.push_back(s);
    }
    return shifts;
  }

  room::Room& room() { return room_; }
  const room::ErleMeter& meter() const { return meter_; }
  bool finite() const { return finite_; }
  uint64_t checksum() const { return checksum_; }
  const BlockFilter& filter() const { return filter_; }

 private:
  // Hashes the raw float bits, so even a difference in the last bit changes the input. Multiplying
  // after each xor makes the result depend on sample order as well.
  static uint64_t Mix(uint64_t h, const float* v) {
    for (int i = 0; i < kBlock; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &v[i], sizeof bits);
      h = (h ^ bits) * 0x100000001B3ull;
    }
    return h;
  }

  room::Room room_;
  std::unique_ptr<FilterStoreArrays> stores_ = std::make_unique<FilterStoreArrays>();
  BlockFilter filter_;
  DelayTracker tracker_;
  // Windows of half a second are the finest step at which the tests can ask for a value.
  room::ErleMeter meter_{kRate / 2};
  float pmSmooth_ = 0, peSmooth_ = 0;
  bool finite_ = true;
  uint64_t checksum_ = 0xCBF29CE484222325ull;
};

void PrintCurve(const char* name, const room::ErleMeter& m) {
  std::printf("%s ERLE per 0.5 s:", name);
  for (double v : m.windows()) std::printf(" %.1f", v);
  std::printf("\n");
}

TEST(FilterRoomTest, ConvergesOnTheDefaultRoom) {
  FilterHarness h({});
  // No shift may occur, since the default bulk delay already suits the filter.
  EXPECT_TRUE(h.Run(5.0).empty());
  PrintCurve("default room", h.meter());
  EXPECT_GE(h.meter().At(1.5), 20.0);
  EXPECT_GE(h.meter().At(5.0), 35.0);
  EXPECT_TRUE(h.finite());
}

TEST(FilterRoomTest, ReconvergesAfterTheEchoPathChanges) {
  FilterHarness h({});
  h.Run(5.0);
  room::EchoPathSpec second;
  second.seed = 2;
  h.room().SetPath(second);
  h.Run(5.0);
  PrintCurve("path swap at 5 s", h.meter());
  // The window ending at 5 s lies just before the path change and the one ending at 5.5 s just
  // after it, so the drop is measured across the swap.
  const double before = h.meter().At(5.0);
  EXPECT_LT(h.meter().At(5.5), before - 10.0);  // the change is seen
  EXPECT_GE(h.meter().At(7.0), 20.0);
  EXPECT_GE(h.meter().At(10.0), 35.0);
}

TEST(FilterRoomTest, MisplacedBulkDelayGivesExactlyOneShiftOfTheRightSign) {
  const struct {
    int bulk;
    int shift;
  } rows[] = {{200, 136}, {10, -54}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.bulk);
    room::RoomConfig c;
    c.path.bulkDelay = r.bulk;
    FilterHarness h(c);
    const std::vector<int> shifts = h.Run(14.0);
    PrintCurve(r.bulk == 200 ? "bulk delay 200" : "bulk delay 10", h.meter());
    ASSERT_EQ(shifts.size(), 1u);
    EXPECT_EQ(shifts[0], r.shift);
    // The room's accumulated offset must equal the one reported shift, which shows it was applied
    // once and with the right sign.
    EXPECT_EQ(h.room().referenceOffset(), r.shift);
    EXPECT_EQ(FindTapPeak(h.filter().taps(), BlockFilter::kMaxTaps), 0);
    EXPECT_GE(h.meter().At(14.0), 35.0);
  }
}

TEST(FilterRoomTest, TwoRunsGiveIdenticalBits) {
  room::RoomConfig c;
  // Near-end speech leaves the filter a residual to react to, a harder case for repeatability than
  // a fully cancelled echo.
  c.nearSource = room::Source::kSpeechLike;
  FilterHarness a(c), b(c);
  a.Run(3.0);
  b.Run(3.0);
  EXPECT_EQ(a.checksum(), b.checksum());
  room::RoomConfig other = c;
  other.seed = 99;
  FilterHarness d(other);
  d.Run(3.0);
  // A different seed must change the checksum; otherwise equal checksums above would prove
  // nothing.
  EXPECT_NE(a.checksum(), d.checksum());
}

struct HostileSignal {
  const char* name;
  room::Source source;
  double level;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct, so it must stay in the struct's namespace.
void PrintTo(const HostileSignal& s, std::ostream* os) { *os << s.name; }

class FilterHostileTest : public ::testing::TestWithParam<HostileSignal> {};

TEST_P(FilterHostileTest, StaysFiniteForAMinute) {
  room::RoomConfig c;
  c.farSource = GetParam().source;
  c.farLevelDbfs = GetParam().level;
  c.path.tailTaps = 200;  // the signal, not the room, is under test here
  FilterHarness h(c);
  h.Run(60.0);
  EXPECT_TRUE(h.finite());
}

// The names become part of the test names, so they must be unique and contain only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Signals, FilterHostileTest,
                         ::testing::Values(HostileSignal{"silence", room::Source::kSilence, -20.0},
                                           HostileSignal{"fullscale", room::Source::kFullScale, 0.0},
                                           HostileSignal{"clipped", room::Source::kClipped, 0.0},
                                           HostileSignal{"dc", room::Source::kDc, -3.0}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace hwdsp
