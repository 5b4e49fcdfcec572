// The interface in the simulated room. Its output is the core's and the noise reducer's, bit for bit,
// through mode changes, resets and a delay shift; the linear canceller converges through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "aecif/echo_canceller.h"
#include "aecif/tests/aecif_harness.h"
#include "core/core.h"
#include "nr/noise_reducer.h"
#include "testing/room.h"

namespace hwframe {
namespace {

using hwdsp::room::kBlock;
using testing::Harness;
using testing::Settings;

static_assert(kBlock == kAecBlockLength);

// The core and the noise reducer driven directly, with the mode actions typed from the mode table:
// 2 reset, switched gains, enable; 3 full-duplex gains, enable; 4 reset, disable (then level-only
// processing and the caller's samples pass); 10 reset, bypass, enable.
class DirectPath {
 public:
  explicit DirectPath(const Settings& settings) {
    host_.AddKey(hwdsp::testing::kTestKeyPath);
    for (const auto& [name, text] : settings) host_.SetSetting(name, text);
    hwdsp::RegistryConfigSource source(&host_.Registry(), hwdsp::testing::kTestKeyPath, &host_.Debug());
    state_ = host_.Memory().Alloc(hwdsp::CoreStateSize(1));
    rec_.state = static_cast<hwdsp::AecCore*>(state_);
    rec_.coefficients = static_cast<float*>(host_.Memory().Alloc(hwdsp::CoreRingSize(1)));
    rec_.spectra = static_cast<float*>(host_.Memory().Alloc(hwdsp::CoreRingSize(1)));
    rec_.taps = taps_;
    rec_.tailTaps = tailTaps_;
    rec_.blockLength = kBlock;
    EXPECT_EQ(hwdsp::CoreInit(&rec_, &source), 0);
    EXPECT_EQ(hwdsp::NrCreate(host_.Services(), &nr_, nullptr), 0);
    for (const auto& [name, text] : settings) {
      if (name == "AEC_Use_NR_Capabilities" && text == "0") useNr_ = false;
    }
    SetMode(4);  // the default mode
    NrMode();
  }
  ~DirectPath() {
    hwdsp::NrDestroy(nr_);
    hwdsp::CoreDestroy(&rec_);
    host_.Memory().Free(state_);
    host_.Memory().Free(rec_.coefficients);
    host_.Memory().Free(rec_.spectra);
  }

  void SetMode(int mode) {
    switch (mode) {
      case 2:
        hwdsp::CoreReset(&rec_);
        hwdsp::CoreSetSuppressionMode(&rec_, 1);
        hwdsp::CoreEnable(&rec_);
        break;
      case 3:
        hwdsp::CoreSetSuppressionMode(&rec_, 0);
        hwdsp::CoreEnable(&rec_);
        break;
      case 4:
        hwdsp::CoreReset(&rec_);
        hwdsp::CoreDisable(&rec_);
        break;
      case 10:
        hwdsp::CoreReset(&rec_);
        hwdsp::CoreSetSuppressionMode(&rec_, 3);
        hwdsp::CoreEnable(&rec_);
        break;
      default:
        ADD_FAILURE() << mode;
    }
    mode_ = mode;
  }
  void Reset() {
    rec_.returnLossOk = rec_.talkCode = rec_.adaptationFlag = rec_.lastDelayShift = 0;
    hwdsp::CoreReset(&rec_);
    SetMode(4);
    ASSERT_EQ(hwdsp::NrReset(nr_), 0);
    NrMode();
  }

  void Receive(const int16_t* in, int16_t* out) {
    float block[kBlock];
    for (int i = 0; i < kBlock; ++i) block[i] = in[i];
    if (mode_ == 4) {
      hwdsp::CoreMeasureReceive(&rec_, block);
      std::memcpy(out, in, sizeof(int16_t) * kBlock);
      return;
    }
    hwdsp::CoreProcessReceive(&rec_, block, block);
    hwdsp::room::RoundTo16(block, out, kBlock);
  }
  void Send(const int16_t* mic, const int16_t* ref, int16_t* out, int32_t* shift) {
    float m[kBlock], r[kBlock];
    for (int i = 0; i < kBlock; ++i) {
      m[i] = mic[i];
      r[i] = ref[i];
    }
    if (mode_ == 4) {
      hwdsp::CoreMeasureSend(&rec_, m);
      std::memcpy(out, mic, sizeof(int16_t) * kBlock);
    } else {
      hwdsp::CoreSetReference(&rec_, r);
      hwdsp::CoreProcessSend(&rec_, m, m);
      hwdsp::CoreAdapt(&rec_);
      hwdsp::room::RoundTo16(m, out, kBlock);
      hwdsp::NrProcess(nr_, out, out, kBlock, nullptr);
    }
    hwdsp::CoreTrackDelay(&rec_, 0, shift);
  }

 private:
  void NrMode() { hwdsp::NrControl(nr_, useNr_ ? hwdsp::kNrModeActive : hwdsp::kNrModeBypass); }

  hwdsp::testing::FakeHost host_;
  void* state_ = nullptr;
  hwdsp::AecCoreRecord rec_;
  float taps_[hwdsp::kCorePartitions * kBlock] = {};
  float tailTaps_[hwdsp::kCorePartitions * (128 - kBlock)] = {};
  hwdsp::NoiseReducer* nr_ = nullptr;
  bool useNr_ = true;
  int mode_ = 4;
};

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
  DirectPath direct(settings);
  InterfaceBlock driver{h.aec()};
  hwdsp::room::Room roomA(config), roomB(config);
  size_t next = 0;
  *shiftsSeen = 0;
  for (int b = 0; b < blocks; ++b) {
    while (next < events.size() && events[next].block == b) {
      if (events[next].mode == 0) {
        ASSERT_EQ(AecReset(h.aec()), 0);
        direct.Reset();
      } else {
        ASSERT_EQ(AecSetMode(h.aec(), static_cast<DWORD>(events[next].mode)), 0);
        direct.SetMode(events[next].mode);
      }
      ++next;
    }
    int16_t far[kBlock], playedA[kBlock], playedB[kBlock], micA[kBlock], refA[kBlock], micB[kBlock],
        refB[kBlock], outA[kBlock], outB[kBlock];
    roomA.NextFarEnd(far);
    roomB.NextFarEnd(far);
    driver.Receive(far, playedA);
    direct.Receive(far, playedB);
    ASSERT_EQ(std::memcmp(playedA, playedB, sizeof playedA), 0) << "receive block " << b;
    roomA.Play(playedA, micA, refA);
    roomB.Play(playedB, micB, refB);
    int32_t shiftA = 0, shiftB = 0;
    driver.Send(micA, refA, outA, &shiftA);
    direct.Send(micB, refB, outB, &shiftB);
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
  const std::vector<Event> events = {{0, 3},   {300, 10}, {400, 2},  {550, 4}, {600, 3},
                                     {700, 0}, {760, 3},  {900, 2},  {950, 0}, {951, 10}};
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
