// Benchmarks: the steady clock in nanoseconds, the median of a run's samples, and a benchmark's ratio to a
// floor measured beside it in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace qzbench {

inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Nanoseconds per call of f, the median of `rounds` batches of `batch` calls.
template <class F>
double NsPerCall(F&& f, int64_t batch, int rounds) {
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    const int64_t t0 = NowNs();
    for (int64_t i = 0; i < batch; ++i) f();
    samples.push_back(static_cast<double>(NowNs() - t0) / static_cast<double>(batch));
  }
  return Median(samples);
}

// Runs `own` as the benchmark's body, then measures it and `floor` (the least the same work can cost,
// written plainly in the benchmark) in alternating batches of about a millisecond each, so both see the
// same load; reports the floor's time per call as floor_ns and own over floor as over_floor.
template <class Own, class Floor>
void RunOverFloor(benchmark::State& state, Own&& own, Floor&& floor, int rounds = 7) {
  const int64_t t0 = NowNs();
  for (auto _ : state) own();
  const double perCall =
      std::max(1.0, static_cast<double>(NowNs() - t0) / static_cast<double>(std::max<int64_t>(1, state.iterations())));
  const int64_t batch = std::clamp<int64_t>(static_cast<int64_t>(1e6 / perCall), 1, 1 << 20);
  std::vector<double> ownSamples, floorSamples;
  for (int r = 0; r < rounds; ++r) {
    ownSamples.push_back(NsPerCall(own, batch, 1));
    floorSamples.push_back(NsPerCall(floor, batch, 1));
  }
  const double floorNs = std::max(1e-3, Median(floorSamples));
  state.counters["floor_ns"] = floorNs;
  state.counters["over_floor"] = Median(ownSamples) / floorNs;
}

}  // namespace qzbench
