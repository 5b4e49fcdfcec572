// Near-end speech level from a 44-band comparison of the send spectrum with the largest predicted echo
// of the last four blocks, above a slowly adapting band noise floor.
//
// Threading: part of the echo-canceller core; its caller serialises every call.
#pragma once

namespace hwdsp {

class BandNearEstimator {
 public:
  static constexpr int kBands = 44;
  static constexpr int kSlots = 4;
  // Both band scales; band powers are only fixed up to this common scale.
  static constexpr float kScale = 4.067993e-05f;
  static constexpr float kInitialFloor = 156.25f;
  static constexpr float kMinFloor = 1.5625f;

  void Init();
  // Both spectra are 65 complex bins as (re, im) pairs (130 floats). `echoFactor` is the band echo factor
  // of the previous block; `quietWeight` the reference-quiet weight. Returns the band near estimate Bn.
  float Estimate(const float* referenceSpectrum, const float* sendSpectrum, float echoFactor, float quietWeight);
  float floorTotal() const { return floorTotal_; }

 private:
  static float BandPower(const float* spectrum, int band);

  float slots_[kSlots][kBands] = {};
  int current_ = 0;
  float accumulator_[kBands] = {};
  int accumulated_ = 0;
  float floors_[kBands] = {};
  float floorTotal_ = 0;
};

}  // namespace hwdsp
