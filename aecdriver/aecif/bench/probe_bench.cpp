// One receive and one send block through the echo-canceller interface with and without the probe:
// the cost of the control block, the refresh of the five shared blocks and the quality figure, and of
// the signal logs on top.
#include "aecif/bench/block_pairs.h"
#include "host/testing/fake_host.h"

namespace {

void BM_BlockPair(benchmark::State& state) {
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
  aecbench::TimeBlockPairs(state, aec);
}
// Probe off; probe on; logging without the probe (records until the logs are full, then dropped).
BENCHMARK(BM_BlockPair)->ArgNames({"probe", "logging"})->Args({0, 0})->Args({1, 0})->Args({0, 1});

}  // namespace
