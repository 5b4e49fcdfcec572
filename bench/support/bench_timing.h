// Benchmarks: the steady clock in nanoseconds and the median of a run's samples.
#pragma once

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

}  // namespace qzbench
