// Receive automatic gain control: levels the far-end speech before it is played. It picks speech peaks
// out of the receive block powers, tracks their power and moves a gain so that it approaches the target
// power, within a dead zone and the gain limits. The gain computed after one block applies to the next.
//
// Threading: no lock of its own; it is part of the echo-canceller core, whose caller serialises calls.
#pragma once

#include <cstdint>

#include "core/core_config.h"
#include "core/level_estimators.h"

namespace hwdsp {

class ReceiveAgc {
 public:
  // Loads the configuration the first time (from `source`, may be null), then starts a fresh track.
  // The noise floor keeps its value over later initialisations.
  void Init(ConfigSource* source);
  // Pr: power of the receive block after the current gain was applied. Returns the gain for the next.
  float Update(float pr);
  int32_t IsEnabled() const { return enabled_; }
  void SetEnabled(int32_t n) { enabled_ = n; }

  const AgcParams& params() const { return params_; }
  float speechPower() const { return sp_; }
  float targetGain() const { return gt_; }
  float smoothedGain() const { return gs_; }
  float noiseFloor() const { return nfCopy_; }
  float upperSpeechLimit() const { return spUpper_; }
  float lowerSpeechLimit() const { return spLower_; }

 private:
  void SpeechUpdate(float p);

  AgcParams params_{};  // zero-filled: no marker until the first Init
  int32_t enabled_ = 0;
  NoiseFloorEstimator nfe_;
  float nfCopy_ = 0;
  float spUpper_ = 0, spLower_ = 0;
  float p0_ = 0;
  float a_[5] = {};  // two-block averages, a_[0] newest
  float sp_ = 0, ratio_ = 1, gt_ = 1, gs_ = 1;
};

}  // namespace hwdsp
