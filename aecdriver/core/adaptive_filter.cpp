/*
 * Subtracts an estimated echo from the microphone block and learns the echo path from what
 * remains. Filter turns the reference into a spectrum, stores it in the ring and leaves the error
 * in e_. Adapt, called after it, correlates that error with the ring, constrains one partition and
 * moves the ring on. The two share pos_, so one Adapt belongs to one filtered block. work_ is
 * scratch for both, overwritten by each transform.
 */
#include "core/adaptive_filter.h"

#include <algorithm>
#include <cstring>

namespace hwdsp {
namespace {

constexpr int kP = BlockFilter::kPartitions;
constexpr int kRowFloats = 2 * kP;  // one bin's complex slots

// Ring slot of partition j: (pos + j) mod P, without a modulo.
inline int SlotOf(int pos, int j) { return pos + j < kP ? pos + j : pos + j - kP; }

// Y[k] = sum over j = 0..P-1 of W[k][j] * X[k][(pos + j) mod P], each bin's sum taken in order of j. The
// bins are the inner loop, so their sums proceed side by side instead of waiting on one another.
void FilterAllBins(const float* w, const float* x, int pos, float* y) {
  for (int k = 0; k < kFftBufferFloats; ++k) y[k] = 0.0f;
  for (int j = 0; j < kP; ++j) {
    const int wOff = 2 * j, xOff = 2 * SlotOf(pos, j);
    for (int k = 0; k < kFftBins; ++k) {
      const float* wk = w + k * kRowFloats + wOff;
      const float* xk = x + k * kRowFloats + xOff;
      const float wr = wk[0], wi = wk[1], xr = xk[0], xi = xk[1];
      y[2 * k] += wr * xr - wi * xi;
      y[2 * k + 1] += wr * xi + wi * xr;
    }
  }
}

// W[k][j] += g[k] * conj(X[k][(pos + j) mod P]), with every g[k] scaled by the partition decay after
// each partition. `g` holds mu[k] * E[k] on entry and is used up.
void AdaptAllBins(float* w, const float* x, int pos, float* g) {
  for (int j = 0; j < kP; ++j) {
    const int wOff = 2 * j, xOff = 2 * SlotOf(pos, j);
    for (int k = 0; k < kFftBins; ++k) {
      float* wk = w + k * kRowFloats + wOff;
      const float* xk = x + k * kRowFloats + xOff;
      const float gr = g[2 * k], gi = g[2 * k + 1], xr = xk[0], xi = xk[1];
      wk[0] += gr * xr + gi * xi;
      wk[1] += gi * xr - gr * xi;
      // Later partitions learn more slowly: partition j gets 0.9^j of the step, about 0.31 of it
      // for partition 11.
      g[2 * k] = gr * BlockFilter::kPartitionDecay;
      g[2 * k + 1] = gi * BlockFilter::kPartitionDecay;
    }
  }
}

}  // namespace

void ConstraintScheduler::Init() {
  for (int j = 0; j < kPartitions; ++j) {
    counters_[j] = 0.0f;
    increments_[j] = kIncrement;
  }
  pending_ = -1;
}

// A taken partition is returned before another is chosen, though the counters still rise on that
// step. From Init with adaptation on, the counters reach 100, 200 and 300; the third call takes
// partition 0, the fourth returns it and the fifth takes partition 1, then at 500. Ties go to the
// lowest index.
ConstraintScheduler::Step ConstraintScheduler::Next(bool adapting) {
  if (adapting) {
    for (int j = 0; j < kPartitions; ++j) counters_[j] += increments_[j];
  }
  if (pending_ >= 0) {
    const int j = pending_;
    pending_ = -1;
    return {Action::kReturn, j};
  }
  int best = 0;
  for (int j = 1; j < kPartitions; ++j) {
    if (counters_[j] > counters_[best]) best = j;
  }
  // While frozen the counters stand still, so takes only work off those left above the threshold,
  // then stop.
  if (counters_[best] > (adapting ? kAdaptingThreshold : kFrozenThreshold)) {
    counters_[best] = 0.0f;
    pending_ = best;
    return {Action::kTake, best};
  }
  return {Action::kNone, -1};
}

void BlockFilter::Init(int blockLength, const FilterStores& stores) {
  // The length must be settled before Reset, which uses it to size the clearing of the taps.
  L_ = std::clamp(blockLength, kMinBlock, kMaxBlock);
  stores_ = stores;
  for (int k = 0; k < kBins; ++k) {
    pw_[k] = kPowerFloor;
    mu_[k] = kInitialStep / kPowerFloor;
  }
  mu0_ = kInitialStep;
  scheduler_.Init();
  std::memset(work_, 0, sizeof work_);
  std::memset(farSpectrum_, 0, sizeof farSpectrum_);
  std::memset(y_, 0, sizeof y_);
  std::memset(e_, 0, sizeof e_);
  std::memset(saved_, 0, sizeof saved_);
  Reset();
}

void BlockFilter::Reset() {
  pos_ = 0;
  if (stores_.spectra != nullptr) std::memset(stores_.spectra, 0, sizeof(float) * kRingFloats);
  if (stores_.coeffs != nullptr) std::memset(stores_.coeffs, 0, sizeof(float) * kRingFloats);
  if (stores_.taps != nullptr) std::memset(stores_.taps, 0, sizeof(float) * kPartitions * L_);
  std::memset(history_, 0, sizeof history_);
  scheduler_.ClearPending();
  resetRequest_ = false;
  adapting_ = false;
  silent_ = 0;
}

void BlockFilter::Filter(const float* x, const float* m, bool bypass) {
  const int history = kFftSize - L_;
  std::memcpy(work_, history_, sizeof(float) * history);
  std::memcpy(work_ + history, x, sizeof(float) * L_);
  // The history for the next block must be saved before the transform below overwrites work_ in
  // place. With L = 60 the window is 68 old samples followed by 60 new ones.
  std::memcpy(history_, work_ + L_, sizeof(float) * history);

  float energy = 0.0f;
  for (int n = 0; n < L_; ++n) energy += x[n] * x[n];
  if (energy == 0.0f) {
    if (silent_ < kSilentMax) ++silent_;
  } else {
    silent_ = 0;
  }

  if (silent_ < 2) {
    CoreFft(work_, kFftForward);
  } else {
    std::memset(work_, 0, sizeof work_);
  }
  std::memcpy(farSpectrum_, work_, sizeof farSpectrum_);
  if (bypass) return;

  // Zero spectra are stored too, so that older speech ages out of the ring during silence.
  float* ring = stores_.spectra;
  for (int k = 0; k < kBins; ++k) {
    ring[k * kRowFloats + 2 * pos_] = work_[2 * k];
    ring[k * kRowFloats + 2 * pos_ + 1] = work_[2 * k + 1];
  }

  // The powers freeze after 24 zero blocks. By then 22 zero spectra have scaled them by 0.85^22,
  // about 0.03. The floor in the divisor keeps mu_ at or below mu0_ / 1e7 however small they get.
  if (silent_ < 2 * kPartitions) {
    for (int k = 0; k < kBins; ++k) {
      const float power = work_[2 * k] * work_[2 * k] + work_[2 * k + 1] * work_[2 * k + 1];
      pw_[k] = 0.15f * power + 0.85f * pw_[k];
      mu_[k] = mu0_ / (pw_[k] > kPowerFloor ? pw_[k] : kPowerFloor);
    }
  }

  if (silent_ >= kSilentNoEstimate) {
    // The far end has been silent for longer than the filter remembers: nothing to subtract.
    std::memcpy(e_, m, sizeof(float) * L_);
    std::memset(y_, 0, sizeof(float) * L_);
    std::memset(work_, 0, sizeof work_);
    return;
  }

  FilterAllBins(stores_.coeffs, ring, pos_, work_);
  CoreFft(work_, kFftInverse);
  for (int n = 0; n < L_; ++n) {
    // Only the last L outputs are true linear convolution; the earlier ones are spoilt by circular
    // wrap-around. With L = 60 the estimate is read from outputs 68 to 127.
    y_[n] = work_[history + n];
    e_[n] = m[n] - y_[n];
  }
}

void BlockFilter::Adapt() {
  // A reset replaces the adaptation of this block, and the move afterwards takes pos_ from 0 to
  // 11.
  if (resetRequest_) {
    Reset();
    MoveRing();
    return;
  }
  if (adapting_) {
    const int history = kFftSize - L_;
    // The zeros put the error at the same window positions as the outputs it was formed from,
    // which the correlation with the ring relies on.
    std::memset(work_, 0, sizeof(float) * history);
    std::memcpy(work_ + history, e_, sizeof(float) * L_);
    CoreFft(work_, kFftForward);
    for (int k = 0; k < kBins; ++k) {
      work_[2 * k] *= mu_[k];
      work_[2 * k + 1] *= mu_[k];
    }
    AdaptAllBins(stores_.coeffs, stores_.spectra, pos_, work_);
    Constrain(true);
  } else {
    Constrain(false);
  }
  MoveRing();
}

// Spreads the constraint over two calls, with one transform in each. The take leaves W alone and
// keeps the first L taps in saved_, since work_ is reused in between. The return overwrites the
// partition in W, including what AdaptAllBins added to it since the take.
void BlockFilter::Constrain(bool adapting) {
  const ConstraintScheduler::Step step = scheduler_.Next(adapting);
  if (step.action == ConstraintScheduler::Action::kNone) return;
  const int j = step.partition;
  float* w = stores_.coeffs;
  if (step.action == ConstraintScheduler::Action::kTake) {
    for (int k = 0; k < kBins; ++k) {
      work_[2 * k] = w[k * kRowFloats + 2 * j];
      work_[2 * k + 1] = w[k * kRowFloats + 2 * j + 1];
    }
    CoreFft(work_, kFftInverse);
    std::memcpy(stores_.taps + j * L_, work_, sizeof(float) * L_);
    std::memcpy(saved_, work_, sizeof(float) * L_);
    if (stores_.tailTaps != nullptr) {
      const int rest = kFftSize - L_;
      std::memcpy(stores_.tailTaps + j * rest, work_ + L_, sizeof(float) * rest);
    }
    return;
  }
  std::memcpy(work_, saved_, sizeof(float) * L_);
  std::memset(work_ + L_, 0, sizeof(float) * (kFftBufferFloats - L_));
  CoreFft(work_, kFftForward);
  for (int k = 0; k < kBins; ++k) {
    w[k * kRowFloats + 2 * j] = work_[2 * k];
    w[k * kRowFloats + 2 * j + 1] = work_[2 * k + 1];
  }
}

// Moving down makes the block just stored one step older: after 0 comes 11, and slot 0 is then
// read as partition 1.
void BlockFilter::MoveRing() { pos_ = pos_ == 0 ? kPartitions - 1 : pos_ - 1; }

}  // namespace hwdsp
