// One receive and one send block (60 samples, 7.5 ms of audio) through the echo-canceller interface,
// cancelling with the noise reducer, against the core's own figure for the same room.
#include "aecif/bench/block_pairs.h"
#include "host/testing/heap_memory.h"

namespace {

void BM_InterfaceBlockPair(benchmark::State& state) {
  hwdsp::testing::HeapMemory memory;
  hwframe::AecInstance* aec = nullptr;
  if (hwframe::AecCreate(&memory, "", &aec) != 0 || hwframe::AecSetMode(aec, hwframe::kAecModeFullDuplex) != 0) {
    state.SkipWithError("no instance");
    return;
  }
  aecbench::TimeBlockPairs(state, aec);
}
BENCHMARK(BM_InterfaceBlockPair);

}  // namespace
