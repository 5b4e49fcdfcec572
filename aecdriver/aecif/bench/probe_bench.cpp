// One receive and one send block through the echo-canceller interface with and without the probe:
// the cost of the control block, the refresh of the five shared blocks and the quality figure, and of
// the signal logs on top.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "aecif/echo_canceller.h"
#include "host/testing/fake_host.h"
#include "testing/room_recording.h"

namespace {

namespace room = hwdsp::room;

void BM_BlockPair(benchmark::State& state) {
  static const room::RoomRecording recording;
  std::vector<int16_t> far(recording.far.size()), ref(far.size()), mic(far.size());
  room::RoundTo16(recording.far.data(), far.data(), static_cast<int>(far.size()));
  room::RoundTo16(recording.reference.data(), ref.data(), static_cast<int>(ref.size()));
  room::RoundTo16(recording.mic.data(), mic.data(), static_cast<int>(mic.size()));
  hwdsp::testing::FakeHost host;
  host.AddKey(hwdsp::testing::kTestKeyPath);
  host.SetSetting("AEC_Default_Mode", "3");
  host.SetSetting("AEC_Probe_Enabled", state.range(0) ? "1" : "0");
  host.SetSetting("AEC_Logging_Enabled", state.range(1) ? "1" : "0");
  hwframe::AecInstance* aec = nullptr;
  if (hwframe::AecCreate(host.Services(), hwdsp::testing::kTestKeyPath, &aec) != 0) {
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
// Probe off; probe on; logging without the probe (records until the logs are full, then dropped).
BENCHMARK(BM_BlockPair)->ArgNames({"probe", "logging"})->Args({0, 0})->Args({1, 0})->Args({0, 1});

}  // namespace
