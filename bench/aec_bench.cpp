// Timing of the echo canceller per 60-sample block (7.5 ms of audio at 8000 Hz): the transform, the
// adaptive filter, and the whole core with and without the noise reducer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "core/adaptive_filter.h"
#include "core/core_fft.h"
#include "roomsim/sim_core.h"
#include "testing/room_recording.h"

namespace {

using hwdsp::BlockFilter;
using hwdsp::FilterStoreArrays;
namespace room = hwdsp::room;

void BM_CoreFftForward(benchmark::State& state) {
  float buf[hwdsp::kFftBufferFloats];
  room::Prng prng(1);
  for (float& v : buf) v = static_cast<float>(prng.Normal() * 3000.0);
  for (auto _ : state) {
    hwdsp::CoreFft(buf, hwdsp::kFftForward);
    hwdsp::CoreFft(buf, hwdsp::kFftInverse);
    benchmark::DoNotOptimize(buf);
  }
  state.SetLabel("forward + inverse");
}
BENCHMARK(BM_CoreFftForward);

using room::RoomRecording;

const RoomRecording& Recording() {
  static const RoomRecording recording;
  return recording;
}

// Filtering and adaptation of one send block, as the core runs them.
void BM_FilterBlock(benchmark::State& state) {
  const bool adapting = state.range(0) != 0;
  const RoomRecording& rec = Recording();
  auto stores = std::make_unique<FilterStoreArrays>();
  BlockFilter filter;
  filter.Init(room::kBlock, stores->view());
  int b = 0;
  for (auto _ : state) {
    filter.Filter(rec.reference.data() + b * room::kBlock, rec.mic.data() + b * room::kBlock, false);
    filter.SetAdaptation(adapting);
    filter.Adapt();
    benchmark::DoNotOptimize(filter.error());
    if (++b == RoomRecording::kBlocks) b = 0;
  }
  state.SetLabel(adapting ? "adapting" : "frozen");
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * room::kBlock / room::kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FilterBlock)->Arg(1)->Arg(0);

// One block of the whole echo canceller as the interface runs it (receive, then send with its reference,
// adaptation and the delay query), without and with the noise reducer after it.
void BM_CoreBlock(benchmark::State& state) {
  const bool withNr = state.range(0) != 0;
  roomsim::CoreUnit unit({}, withNr);
  if (!unit.ok()) {
    state.SkipWithError("the core could not be created");
    return;
  }
  room::Room r({});
  // The room's own convolution is kept out of the timed loop: a recording of far end and microphone is
  // made first, and played back with the reference equal to the played far end.
  constexpr int kBlocks = 1333;
  auto far = std::make_unique<int16_t[]>(kBlocks * room::kBlock);
  auto mic = std::make_unique<int16_t[]>(kBlocks * room::kBlock);
  for (int b = 0; b < kBlocks; ++b) {
    int16_t x[room::kBlock];
    r.NextFarEnd(far.get() + b * room::kBlock);
    r.Play(far.get() + b * room::kBlock, mic.get() + b * room::kBlock, x);
  }
  int b = 0;
  for (auto _ : state) {
    int16_t played[room::kBlock], out[room::kBlock];
    unit.Receive(far.get() + b * room::kBlock, played);
    unit.Send(mic.get() + b * room::kBlock, played, out);
    benchmark::DoNotOptimize(unit.DelayShift());
    benchmark::DoNotOptimize(out);
    if (++b == kBlocks) b = 0;
  }
  state.SetLabel(withNr ? "core + noise reducer" : "core");
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * room::kBlock / room::kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CoreBlock)->Arg(0)->Arg(1);

}  // namespace
