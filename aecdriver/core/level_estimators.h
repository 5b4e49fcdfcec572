// The small recursive estimators echo control and the receive gain control are built from. The noise
// floors and gains keep their current value across core resets (only the configuration load sets them to
// the initial one); the peak trackers start again at every initialisation.
#pragma once

namespace hwdsp {

// Envelope of a block power: instant attack, release 0.25 of the new value per block.
class PeakTracker {
 public:
  void Reset() { input_ = envelope_ = 0.45f; }
  float Update(float x);
  float envelope() const { return envelope_; }
  float input() const { return input_; }

 private:
  float input_ = 0.45f;
  float envelope_ = 0.45f;
};

// Slowly rising, quickly falling floor of a power: tracks the background noise.
class NoiseFloorEstimator {
 public:
  void Configure(float kcr, float kUp, float minNf, float maxNf) {
    kcr_ = kcr;
    kUp_ = kUp;
    minNf_ = minNf;
    maxNf_ = maxNf;
  }
  void SetFloor(float floor) { floor_ = floor; }
  // The input is clamped to [min, max]; above the floor the floor rises by (KUp - 1) times `rate`,
  // otherwise it falls by Kcr of the difference. Returns the floor.
  float Update(float x, float rate);
  float floor() const { return floor_; }

 private:
  float kcr_ = 0, kUp_ = 1, minNf_ = 0, maxNf_ = 0;
  float floor_ = 0;
};

struct GainEstimatorConfig {
  float kcr, kcrUp, kUp, initGain, maxGain, minGain, maxCR;
};

// Ratio u/d of two levels, smoothed: falls with the change ratio, rises slowly and only as far as the
// two rates (the caller's confidence that the ratio is an echo path) allow.
class GainEstimator {
 public:
  void Configure(const GainEstimatorConfig& c) { c_ = c; }
  void SetGain(float g) { g_ = g; }
  void ResetToInitial() { g_ = c_.initGain; }
  float Update(float d, float u, float c1, float c2);
  float gain() const { return g_; }

 private:
  GainEstimatorConfig c_{};
  float g_ = 0;
};

}  // namespace hwdsp
