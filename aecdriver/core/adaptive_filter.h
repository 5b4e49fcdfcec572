// The echo path model: an adaptive FIR filter of 12 partitions of L taps, run block by block in the
// frequency domain (overlap-save with 128-point transforms) and adapted with a normalised LMS step per bin.
// Each partition is brought back to L taps in turn, one partition per two adaptation steps.
//
// Threading: part of the echo-canceller core; its caller serialises every call. All scratch is per
// instance, so separate instances may run at the same time.
#pragma once

#include <cstdint>

#include "core/core_fft.h"

namespace hwdsp {

// The large stores of the filter, owned by the caller (the core record). Sizes in floats.
struct FilterStores {
  float* spectra = nullptr;   // spectrum ring X: kBins rows of kPartitions complex slots (kRingFloats)
  float* coeffs = nullptr;    // coefficients W, same layout (kRingFloats)
  float* taps = nullptr;      // time-domain taps A: kPartitions * L
  float* tailTaps = nullptr;  // the rest of each partition's transform when last constrained:
                              // kPartitions * (kFftSize - L)
};

// Picks which partition is constrained when. Counters rise while the filter adapts; the partition with the
// highest counter above the threshold is taken out, and the next step puts it back constrained.
class ConstraintScheduler {
 public:
  static constexpr int kPartitions = 12;
  static constexpr float kIncrement = 100.0f;
  static constexpr float kAdaptingThreshold = 200.0f;
  static constexpr float kFrozenThreshold = 201.0f;

  enum class Action { kNone, kTake, kReturn };
  struct Step {
    Action action;
    int partition;  // -1 with kNone
  };

  // Counters 0, increments 100, nothing pending.
  void Init();
  // Nothing pending; counters and increments keep their values.
  void ClearPending() { pending_ = -1; }
  Step Next(bool adapting);

  int pending() const { return pending_; }
  float counter(int j) const { return counters_[j]; }

 private:
  float counters_[kPartitions] = {};
  float increments_[kPartitions] = {};
  int pending_ = -1;
};

class BlockFilter {
 public:
  static constexpr int kPartitions = ConstraintScheduler::kPartitions;
  static constexpr int kBins = kFftBins;
  static constexpr int kMinBlock = 40;
  static constexpr int kMaxBlock = 60;
  static constexpr int kMaxHistory = kFftSize - kMinBlock;
  static constexpr int kRingFloats = kBins * kPartitions * 2;
  static constexpr int kMaxTaps = kPartitions * kMaxBlock;
  static constexpr int kMaxTailTaps = kPartitions * kMaxHistory;
  static constexpr int kSilentMax = 1000;
  // From this many all-zero reference blocks on no echo estimate is formed.
  static constexpr int kSilentNoEstimate = kPartitions + 1;
  static constexpr float kPowerFloor = 1e7f;
  static constexpr float kInitialStep = 0.05f;
  static constexpr float kPartitionDecay = 0.9f;
  static_assert(kRingFloats * 4 == 6240);

  // Binds the stores and the block length (clamped to 40..60), sets the power estimates to 1e7, the step
  // numerator to 0.05 and the scheduler to its start, then resets the filter.
  void Init(int blockLength, const FilterStores& stores);
  // Clears ring, coefficients, taps and history; no pending partition; reset request, adaptation flag and
  // silent-block counter cleared. Powers, steps and scheduler counters stay.
  void Reset();

  // One send block: `x` the reference, `m` the microphone (L floats each). Forms the echo estimate and
  // the error unless `bypass`, in which case only the reference spectrum is made.
  void Filter(const float* x, const float* m, bool bypass);
  // The adaptation step after the block (or the pending reset, then the ring moves).
  void Adapt();

  // Set by echo control every block.
  void SetStep(float mu0) { mu0_ = mu0; }
  void SetAdaptation(bool on) { adapting_ = on; }
  // Carried out at the next Adapt.
  void RequestReset() { resetRequest_ = true; }

  int blockLength() const { return L_; }
  float step() const { return mu0_; }
  bool adaptation() const { return adapting_; }
  bool resetRequested() const { return resetRequest_; }
  int silentBlocks() const { return silent_; }
  int ringPosition() const { return pos_; }
  const float* echoEstimate() const { return y_; }           // L floats
  const float* error() const { return e_; }                  // L floats
  const float* farSpectrum() const { return farSpectrum_; }  // kFftBufferFloats
  const float* taps() const { return stores_.taps; }         // kPartitions * L
  const float* tailTaps() const { return stores_.tailTaps; }
  const float* coefficients() const { return stores_.coeffs; }
  const float* powers() const { return pw_; }
  const ConstraintScheduler& scheduler() const { return scheduler_; }
  // The transform work area, free for the core's own transforms between filter calls.
  float* workArea() { return work_; }

 private:
  void Constrain(bool adapting);
  void MoveRing();

  int L_ = kMaxBlock;
  FilterStores stores_;
  int pos_ = 0;
  int silent_ = 0;
  float mu0_ = kInitialStep;
  bool adapting_ = false;
  bool resetRequest_ = false;
  ConstraintScheduler scheduler_;
  float history_[kMaxHistory] = {};
  float work_[kFftBufferFloats] = {};
  float farSpectrum_[kFftBufferFloats] = {};
  float pw_[kBins] = {};
  float mu_[kBins] = {};
  float y_[kMaxBlock] = {};
  float e_[kMaxBlock] = {};
  float saved_[kMaxBlock] = {};
};

// Stores of the largest size, for users that keep the filter's memory themselves.
struct FilterStoreArrays {
  float spectra[BlockFilter::kRingFloats] = {};
  float coeffs[BlockFilter::kRingFloats] = {};
  float taps[BlockFilter::kMaxTaps] = {};
  float tailTaps[BlockFilter::kMaxTailTaps] = {};
  FilterStores view() { return {spectra, coeffs, taps, tailTaps}; }
};

}  // namespace hwdsp
