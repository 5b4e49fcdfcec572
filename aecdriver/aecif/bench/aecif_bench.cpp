// One receive and one send block (60 samples, 7.5 ms of audio) through the echo-canceller interface,
// cancelling with the noise reducer, against the core's own figure for the same room.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "aecif/echo_canceller.h"
#include <cstdlib>

#include "host/host_services.h"
#include "host/testing/heap_memory.h"
#include "testing/room_recording.h"

namespace {

namespace room = hwdsp::room;

void BM_InterfaceBlockPair(benchmark::State& state) {
  static const room::RoomRecording recording;
  std::vector<int16_t> far(recording.far.size()), ref(far.size()), mic(far.size());
  room::RoundTo16(recording.far.data(), far.data(), static_cast<int>(far.size()));
  room::RoundTo16(recording.reference.data(), ref.data(), static_cast<int>(ref.size()));
  room::RoundTo16(recording.mic.data(), mic.data(), static_cast<int>(mic.size()));
  hwdsp::testing::HeapMemory memory;
  hwframe::AecInstance* aec = nullptr;
  if (hwframe::AecCreate(&memory, "", &aec) != 0 ||
      hwframe::AecSetMode(aec, hwframe::kAecModeFullDuplex) != 0) {
    state.SkipWithError("no instance");
    return;
  }
  int16_t out[room::kBlock];
  int block = 0;
  for (auto _ : state) {
    const size_t at = static_cast<size_t>(block) * room::kBlock;
    int produced = 0;
    int32_t shift = 0;
    hwframe::AecProcessReceive(aec, far.data() + at, out, room::kBlock, &produced);
    hwframe::AecProcessSend(aec, mic.data() + at, ref.data() + at, out, room::kBlock, &produced);
    hwframe::AecGetDelayShift(aec, 0, &shift);
    benchmark::DoNotOptimize(out);
    block = (block + 1) % room::RoomRecording::kBlocks;
  }
  hwframe::AecDestroy(aec);
}
BENCHMARK(BM_InterfaceBlockPair);

}  // namespace
