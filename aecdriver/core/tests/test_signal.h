// Test signals that are the same on every machine.
#pragma once

#include <cstdint>

namespace hwdsp::testsignal {

// Uniform noise in [-amplitude, amplitude) from a linear congruential generator.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : s_(seed) {}
  float Next(float amplitude) {
    s_ = s_ * 1664525u + 1013904223u;
    return amplitude * (static_cast<float>(s_ >> 8) / 8388608.0f - 1.0f);
  }

 private:
  uint32_t s_;
};

}  // namespace hwdsp::testsignal
