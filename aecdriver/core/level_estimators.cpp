/*
 * Keeps three running estimates, each updated from its own last value: a block-power envelope, a
 * noise floor and a gain ratio.
 */
#include "core/level_estimators.h"

#include "core/float_guards.h"

namespace hwdsp {

float PeakTracker::Update(float x) {
  input_ = x;
  envelope_ = (x > envelope_) ? x : FlushTiny(0.25f * (x < 0 ? -x : x) + 0.75f * envelope_);
  return envelope_;
}

float NoiseFloorEstimator::Update(float x, float rate) {
  x = ClampF(x, minNf_, maxNf_);
  if (x > floor_) {
    floor_ = floor_ * (1.0f + (kUp_ - 1.0f) * rate);
  } else {
    floor_ = floor_ + (x - floor_) * kcr_;
  }
  floor_ = FlushTiny(floor_);
  return floor_;
}

float GainEstimator::Update(float d, float u, float c1, float c2) {
  if (d < 1.0f) {
    d = 1.0f;
    if (u < 1.0f) u = 1.0f;
  }
  const float r = ClampF(u / d, c_.minGain, c_.maxGain);
  float cr = r / g_;
  if (cr > c_.maxCR) cr = c_.maxCR;
  // A gain of 40 and a ratio of 20 give cr 0.5, so with kcr 0.12 the gain falls by 6% to 37.6.
  const float f = (r <= g_) ? (cr - 1.0f) * c_.kcr : c_.kUp * c1 + (cr - 1.0f) * c_.kcrUp * c2;
  g_ = ClampF(g_ * (1.0f + f), c_.minGain, c_.maxGain);
  return g_;
}

}  // namespace hwdsp
