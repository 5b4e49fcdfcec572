// Noise reducer and transform cost per 60-sample send block, and the noise reducer over the echo
// canceller's core: both on the room's recording in the same run, the reducer on the core's output.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "aecif/bench/block_pairs.h"
#include "sim_core.h"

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

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Rounds of the whole recording, the core (a receive block, a send block and the delay query, as the
// interface calls it) then the reducer over what the core gave, and the reducer over as many blocks of
// steady noise (-30 dBFS, what it is there to take out, where its gain rule works hardest); the ratios
// of the medians.
void BM_NrOverCore(benchmark::State& state) {
  constexpr int kRounds = 7;
  constexpr int L = roomsim::CoreUnit::kBlock;
  const aecbench::RoomSignals& room = aecbench::TheRoom();
  const size_t blocks = room.far.size() / L;
  roomsim::CoreUnit core({}, false);
  hwdsp::testing::HeapMemory memory;
  hwdsp::NoiseReducer* nr = nullptr;
  if (!core.ok() || hwdsp::NrCreate(&memory, &nr, nullptr) != hwdsp::kNrOk ||
      hwdsp::NrControl(nr, hwdsp::kNrModeActive) != hwdsp::kNrOk) {
    state.SkipWithError("no core or no noise reducer");
    return;
  }
  std::vector<int16_t> sent(blocks * L);
  const std::vector<int16_t> noise = Noise(blocks * L, -30.0, 3);
  std::vector<double> coreUs, nrUs, noiseUs;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      int16_t played[L];
      double t = ThreadCpuSeconds();
      for (size_t b = 0; b < blocks; ++b) {
        core.Receive(room.far.data() + b * L, played);
        core.Send(room.mic.data() + b * L, room.ref.data() + b * L, sent.data() + b * L);
        benchmark::DoNotOptimize(core.DelayShift());
      }
      coreUs.push_back((ThreadCpuSeconds() - t) * 1e6 / static_cast<double>(blocks));
      int16_t out[L];
      t = ThreadCpuSeconds();
      for (size_t b = 0; b < blocks; ++b) {
        hwdsp::NrProcess(nr, sent.data() + b * L, out, L, nullptr);
        benchmark::DoNotOptimize(out);
      }
      nrUs.push_back((ThreadCpuSeconds() - t) * 1e6 / static_cast<double>(blocks));
      t = ThreadCpuSeconds();
      for (size_t b = 0; b < blocks; ++b) {
        hwdsp::NrProcess(nr, noise.data() + b * L, out, L, nullptr);
        benchmark::DoNotOptimize(out);
      }
      noiseUs.push_back((ThreadCpuSeconds() - t) * 1e6 / static_cast<double>(blocks));
    }
  }
  hwdsp::NrDestroy(nr);
  const double c = Median(coreUs), n = Median(nrUs), w = Median(noiseUs);
  state.counters["core_us"] = c;
  state.counters["nr_over_core"] = n / c;
  state.counters["nr_noise_over_core"] = w / c;
  double load[1] = {};
  std::printf(
      "\nnoise reducer over the core, medians of %d rounds of %zu blocks, us per block (load %.1f):\n"
      "  core %.2f; reducer on the core's output %.2f, nr_over_core %.2f (at most 0.75);\n"
      "  reducer on steady noise %.2f, nr_noise_over_core %.2f\n",
      kRounds, blocks, getloadavg(load, 1) > 0 ? load[0] : -1.0, c, n, n / c, w, w / c);
  std::fflush(stdout);
}
BENCHMARK(BM_NrOverCore)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
