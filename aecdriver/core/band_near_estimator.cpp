#include "core/band_near_estimator.h"

#include "core/float_guards.h"

namespace hwdsp {
namespace {
constexpr int kAveragePeriod = 6;
constexpr float kFloorFall = 0.15f;
constexpr float kFloorRise = 0.03f;
}  // namespace

void BandNearEstimator::Init() {
  for (auto& slot : slots_) {
    for (float& v : slot) v = 0;
  }
  current_ = 0;
  for (float& v : accumulator_) v = 0;
  accumulated_ = 0;
  floorTotal_ = 0;
  for (float& f : floors_) {
    f = kInitialFloor;
    floorTotal_ += f;
  }
}

// A band is the second difference 2X[k+2] - X[k+1] - X[k+3] over neighbouring bins: bins 1 to 46 take
// part, band centres 125 to 2812.5 Hz.
float BandNearEstimator::BandPower(const float* s, int k) {
  const float re = 2.0f * s[2 * (k + 2)] - s[2 * (k + 1)] - s[2 * (k + 3)];
  const float im = 2.0f * s[2 * (k + 2) + 1] - s[2 * (k + 1) + 1] - s[2 * (k + 3) + 1];
  return re * re + im * im;
}

float BandNearEstimator::Estimate(const float* referenceSpectrum, const float* sendSpectrum, float echoFactor,
                                  float quietWeight) {
  float* echo = slots_[current_];
  for (int k = 0; k < kBands; ++k) echo[k] = FlushTiny(BandPower(referenceSpectrum, k) * kScale * echoFactor);

  current_ = (current_ + 1) % kSlots;
  float* slot = slots_[current_];
  for (int k = 0; k < kBands; ++k) {
    float m = slot[k];
    for (const auto& other : slots_) m = other[k] > m ? other[k] : m;
    slot[k] = m;
  }

  float send[kBands];
  for (int k = 0; k < kBands; ++k) {
    send[k] = BandPower(sendSpectrum, k) * kScale;
    accumulator_[k] += send[k];
  }
  // The first average comes at the seventh block with seven blocks summed, then every sixth block.
  if (accumulated_ >= kAveragePeriod) {
    floorTotal_ = 0;
    for (int k = 0; k < kBands; ++k) {
      const float average = accumulator_[k] * (1.0f / kAveragePeriod);
      float f = floors_[k];
      f = average > f ? f * (1.0f + kFloorRise * quietWeight) : f + kFloorFall * (average - f);
      if (f < kMinFloor) f = kMinFloor;
      floors_[k] = f;
      floorTotal_ += f;
      accumulator_[k] = 0;
    }
    // The first period holds seven blocks, every later one six.
    accumulated_ = 1;
  } else {
    ++accumulated_;
  }

  float bn = 0;
  for (int k = 0; k < kBands; ++k) {
    const float d = send[k] - slot[k];
    slot[k] = d > floors_[k] ? d : floors_[k];
    bn += slot[k];
  }
  return bn;
}

}  // namespace hwdsp
