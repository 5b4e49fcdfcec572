// Noise reducer and transform cost per 60-sample send block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "host/testing/heap_memory.h"
#include "nr/noise_reducer.h"
#include "vrq/vrq.h"

namespace {

std::vector<int16_t> Noise(size_t n, double dbfs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g(0.0, 32768.0 * std::pow(10.0, dbfs / 20.0));
  std::vector<int16_t> out(n);
  for (auto& v : out) v = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, std::round(g(rng)))));
  return out;
}

void BM_NrProcessBlock(benchmark::State& state) {
  hwdsp::testing::HeapMemory memory;
  hwdsp::NrResetLevelStatistics(hwdsp::NrDriverLevelStatistics());
  hwdsp::NoiseReducer* nr = nullptr;
  hwdsp::NrCreate(&memory, &nr, nullptr);
  const std::vector<int16_t> input = Noise(8000 * 4, -30.0, 1);
  std::vector<int16_t> block(60);
  size_t at = 0;
  auto next = [&] {
    std::copy(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + 60), block.begin());
    at = (at + 60) % input.size();
    hwdsp::NrProcess(nr, block.data(), block.data(), 60, nullptr);
  };
  for (int i = 0; i < 200; ++i) next();  // past training: the running gain rule is what is timed
  for (auto _ : state) {
    next();
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations());
  hwdsp::NrDestroy(nr);
}
BENCHMARK(BM_NrProcessBlock);

void BM_VrqWordRoundTrip128(benchmark::State& state) {
  hwdsp::vrq::VrqContext ctx;
  std::vector<int16_t> frame = Noise(130, -20.0, 2);
  const std::vector<int16_t> source = frame;
  int32_t forward = 6;
  int32_t inverse = 1;
  hwdsp::vrq::vrqwRealFft(ctx, nullptr, 7, hwdsp::vrq::kVrqInit, 0, nullptr);
  for (auto _ : state) {
    std::copy(source.begin(), source.end(), frame.begin());
    hwdsp::vrq::vrqwRealFft(ctx, frame.data(), 7, hwdsp::vrq::kVrqForward, hwdsp::vrq::kVrqScaleHold, &forward);
    hwdsp::vrq::vrqwCcsFft(ctx, frame.data(), 7, hwdsp::vrq::kVrqInverse | hwdsp::vrq::kVrqNoScale,
                           hwdsp::vrq::kVrqScaleHold, &inverse);
    benchmark::DoNotOptimize(frame.data());
  }
  hwdsp::vrq::VrqResetContext(ctx);
}
BENCHMARK(BM_VrqWordRoundTrip128);

}  // namespace
