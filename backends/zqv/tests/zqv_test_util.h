// Picture comparisons for the video control's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace zqvtest {

// PSNR in dB of two equally long byte runs (99 for identical ones).
inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

}  // namespace zqvtest
