// The scale of the echo estimate: corrects the filter's overall level when it is off (for instance right
// after an echo-path gain change), faster than the filter itself adapts.
//
// Threading: part of the echo-canceller core; its caller serialises every call.
#pragma once

#include "core/float_guards.h"

namespace hwdsp {

// a in [0.1, 10], moved by a normalised correlation step; the plain filter error is used instead whenever
// the scaled estimate does worse.
class EchoEstimateScaler {
 public:
  static constexpr float kMin = 0.1f, kMax = 10.0f;
  static constexpr float kPowerFloor = 100000.0f;
  static constexpr float kUpdateThreshold = 0.01f;

  void Init(float a = 1.0f) { a_ = a; }
  float value() const { return a_; }

  // Writes r = m - a y and answers its power per sample (with the a used for r); then updates a.
  float Step(const float* y, const float* m, float* r, int n, float py, float pm, float pe, float s) {
    for (int i = 0; i < n; ++i) r[i] = m[i] - a_ * y[i];
    float v = 0.0f;
    for (int i = 0; i < n; ++i) v += r[i] * r[i];
    v /= static_cast<float>(n);
    const bool big = pe < v;
    if (s <= kUpdateThreshold && !big) return v;
    float c = 0.0f;
    for (int i = 0; i < n; ++i) c += r[i] * y[i];
    c /= static_cast<float>(n);
    float p = py >= 0.063f * pm ? py : 0.063f * pm;
    if (p < kPowerFloor) p = kPowerFloor;
    float d = s * c / p;
    d = ClampF(d, -s * a_, s * a_);
    if (big) {
      // Pull a towards 1 by at least |pull| without crossing 1.
      const float pull = 4.0f * s * (1.0f - a_);
      if (pull > 0.0f) {
        if (pull > d) {
          d = pull;
        } else if (a_ + d > 1.0f) {
          d = 1.0f - a_;
        }
      } else if (pull < 0.0f) {
        if (pull < d) {
          d = pull;
        } else if (a_ + d < 1.0f) {
          d = 1.0f - a_;
        }
      }
    }
    a_ = ClampF(a_ + d, kMin, kMax);
    return v;
  }

 private:
  float a_ = 1.0f;
};

}  // namespace hwdsp
