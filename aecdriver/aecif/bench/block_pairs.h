// What the interface's benchmarks share: the room's signals in 16 bits, and the timed loop of one
// receive block, one send block and the delay-shift query, as the driver calls them.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "aecif/echo_canceller.h"
#include "testing/room_recording.h"

namespace aecbench {

struct RoomSignals {
  std::vector<int16_t> far, ref, mic;
  RoomSignals() {
    const hwdsp::room::RoomRecording recording;
    far.resize(recording.far.size());
    ref.resize(far.size());
    mic.resize(far.size());
    hwdsp::room::RoundTo16(recording.far.data(), far.data(), static_cast<int>(far.size()));
    hwdsp::room::RoundTo16(recording.reference.data(), ref.data(), static_cast<int>(ref.size()));
    hwdsp::room::RoundTo16(recording.mic.data(), mic.data(), static_cast<int>(mic.size()));
  }
};

inline const RoomSignals& TheRoom() {
  static const RoomSignals room;
  return room;
}

// Destroys the instance at the end.
inline void TimeBlockPairs(benchmark::State& state, hwframe::AecInstance* aec) {
  namespace room = hwdsp::room;
  const RoomSignals& s = TheRoom();
  int16_t out[room::kBlock];
  int block = 0;
  for (auto _ : state) {
    const size_t at = static_cast<size_t>(block) * room::kBlock;
    int produced = 0;
    int32_t shift = 0;
    hwframe::AecProcessReceive(aec, s.far.data() + at, out, room::kBlock, &produced);
    hwframe::AecProcessSend(aec, s.mic.data() + at, s.ref.data() + at, out, room::kBlock, &produced);
    hwframe::AecGetDelayShift(aec, 0, &shift);
    benchmark::DoNotOptimize(out);
    block = (block + 1) % room::RoomRecording::kBlocks;
  }
  hwframe::AecDestroy(aec);
}

}  // namespace aecbench
