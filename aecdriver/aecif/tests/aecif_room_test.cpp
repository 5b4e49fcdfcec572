// The interface in the simulated room. Its output is the core's and the noise reducer's, bit for bit,
// through mode changes, resets and a delay shift; the linear canceller converges through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "aecif/echo_canceller.h"
#include "aecif/tests/aecif_harness.h"
#include "testing/direct_path.h"
#include "testing/room.h"

namespace hwframe {
namespace {

using hwdsp::room::kBlock;
using testing::Harness;
using testing::Settings;

static_assert(kBlock == kAecBlockLength);

// The driver's side of one block: the caller passes its input on when nothing was produced.
struct InterfaceBlock {
  AecInstance* aec;
  void Receive(const int16_t* in, int16_t* out) {
    int produced = -1;
    ASSERT_EQ(AecProcessReceive(aec, in, out, kBlock, &produced), 0);
    if (produced == 0) std::memcpy(out, in, sizeof(int16_t) * kBlock);
  }
  void Send(const int16_t* mic, const int16_t* ref, int16_t* out, int32_t* shift) {
    int produced = -1;
    ASSERT_EQ(AecProcessSend(aec, mic, ref, out, kBlock, &produced), 0);
    if (produced == 0) std::memcpy(out, mic, sizeof(int16_t) * kBlock);
    ASSERT_EQ(AecGetDelayShift(aec, 0, shift), 0);
  }
};

struct Event {
  int block;
  int mode;  // 0: reset
};

void CompareWithTheDirectPath(const hwdsp::room::RoomConfig& config, const Settings& settings,
                              const std::vector<Event>& events, int blocks, int* shiftsSeen) {
  Harness h(settings);
  hwdsp::testing::DirectPath direct(settings);
  EXPECT_TRUE(direct.ok());
  InterfaceBlock driver{h.aec()};
  hwdsp::room::Room roomA(config), roomB(config);
  size_t next = 0;
  *shiftsSeen = 0;
  for (int b = 0; b < blocks; ++b) {
    while (next < events.size() && events[next].block == b) {
      if (events[next].mode == 0) {
        ASSERT_EQ(AecReset(h.aec()), 0);
        ASSERT_TRUE(direct.Reset());
      } else {
        ASSERT_EQ(AecSetMode(h.aec(), static_cast<DWORD>(events[next].mode)), 0);
        EXPECT_TRUE(direct.SetMode(events[next].mode)) << events[next].mode;
      }
      ++next;
    }
    int16_t far[kBlock], playedA[kBlock], playedB[kBlock], micA[kBlock], refA[kBlock], micB[kBlock], refB[kBlock],
        outA[kBlock], outB[kBlock];
    roomA.NextFarEnd(far);
    roomB.NextFarEnd(far);
    driver.Receive(far, playedA);
    direct.Receive(far, playedB);
    ASSERT_EQ(std::memcmp(playedA, playedB, sizeof playedA), 0) << "receive block " << b;
    roomA.Play(playedA, micA, refA);
    roomB.Play(playedB, micB, refB);
    int32_t shiftA = 0, shiftB = 0;
    driver.Send(micA, refA, outA, &shiftA);
    direct.Send(micB, refB, outB);
    shiftB = direct.TrackDelay(0);
    ASSERT_EQ(std::memcmp(outA, outB, sizeof outA), 0) << "send block " << b;
    ASSERT_EQ(shiftA, shiftB) << "block " << b;
    if (shiftA != 0) {
      roomA.ShiftReference(shiftA);
      roomB.ShiftReference(shiftB);
      ++*shiftsSeen;
    }
  }
}

TEST(AecInterfaceRoomTest, OutputIsTheCoreAndNoiseReducerBitForBitThroughModesAndResets) {
  // Default gains and the noise reducer; the frame's SETMODE 3 after creation, then every mode, a
  // reset (back to the default, pass-through) and cancelling again, in double talk for part of it.
  const std::vector<Event> events = {{0, 3},   {300, 10}, {400, 2}, {550, 4}, {600, 3},
                                     {700, 0}, {760, 3},  {900, 2}, {950, 0}, {951, 10}};
  hwdsp::room::RoomConfig config;
  config.nearSource = hwdsp::room::Source::kSpeechLike;
  int shifts = 0;
  CompareWithTheDirectPath(config, {}, events, 1100, &shifts);
}

TEST(AecInterfaceRoomTest, DelayShiftReachesTheCallerAndMatchesTheCore) {
  // A bulk delay beyond the tracked window: the core asks for one shift, which both callers apply.
  hwdsp::room::RoomConfig config;
  config.path.bulkDelay = 200;
  config.path.tailTaps = hwdsp::room::kPathTaps - 200;
  int shifts = 0;
  CompareWithTheDirectPath(config, testing::kLinearSettings, {{0, 3}}, 1600, &shifts);
  EXPECT_EQ(shifts, 1);
}

TEST(AecInterfaceRoomTest, LinearCancellerConvergesThroughTheInterface) {
  Harness h(testing::kLinearSettings);
  ASSERT_EQ(AecSetMode(h.aec(), 3), 0);
  InterfaceBlock driver{h.aec()};
  hwdsp::room::Room room({});
  hwdsp::room::ErleMeter erle(hwdsp::room::kRate / 2);
  const auto run = [&](double seconds) {
    const int blocks = static_cast<int>(seconds * hwdsp::room::kRate / kBlock + 0.5);
    for (int b = 0; b < blocks; ++b) {
      int16_t far[kBlock], played[kBlock], mic[kBlock], ref[kBlock], out[kBlock];
      room.NextFarEnd(far);
      driver.Receive(far, played);
      room.Play(played, mic, ref);
      int32_t shift = 0;
      driver.Send(mic, ref, out, &shift);
      if (shift != 0) room.ShiftReference(shift);
      erle.Add(mic, out, kBlock);
    }
  };
  run(5.0);
  std::printf("interface ERLE per 0.5 s:");
  for (double v : erle.windows()) std::printf(" %.1f", v);
  std::printf("\n");
  EXPECT_GE(erle.At(2.0), 20.0);
  EXPECT_GE(erle.At(5.0), 28.0);

  // No subtraction in mode 10: the microphone comes through at its own level.
  ASSERT_EQ(AecSetMode(h.aec(), 10), 0);
  run(1.0);
  EXPECT_LT(erle.At(6.0), 3.0);
  // Mode 10 restarted the core; back in mode 3 the filter learns the room again.
  ASSERT_EQ(AecSetMode(h.aec(), 3), 0);
  run(5.0);
  EXPECT_GE(erle.At(11.0), 20.0);
  // Pass-through: nothing produced, the microphone goes out as it came.
  ASSERT_EQ(AecSetMode(h.aec(), 4), 0);
  run(1.0);
  EXPECT_NEAR(erle.At(12.0), 0.0, 0.01);
}

}  // namespace
}  // namespace hwframe
