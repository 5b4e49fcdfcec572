/*
 * Watches where the adapted filter's largest tap lies and turns a lasting offset into one shift
 * request. Track counts adapting and inverted blocks, and looks at the taps when its block counter
 * wraps. FindTapPeak then proposes a shift, which Track answers only after enough proposals have
 * agreed.
 */
#include "core/delay_tracker.h"

#include <cmath>
#include <cstdlib>

namespace hwdsp {

int32_t FindTapPeak(const float* taps, int count) {
  if (taps == nullptr || count <= 0) return 0;
  int peak = 0;
  float best = std::fabs(taps[0]);
  for (int i = 1; i < count; ++i) {
    const float a = std::fabs(taps[i]);
    if (a > best) {
      best = a;
      peak = i;
    }
  }
  // No peak at all: nothing to move.
  if (best == 0.0f) return 0;
  // A peak at tap 100 asks for 36 and one at tap 20 for -44. Tap 64 lies inside the window, so 0
  // can only mean no move.
  if (peak >= DelayTracker::kWindowLow && peak <= DelayTracker::kWindowHigh) return 0;
  return peak - DelayTracker::kCentre;
}

void DelayTracker::Init(const DelayTrackerParams& params) {
  const DelayTrackerParams defaults;
  params_ = params;
  if (!std::isfinite(params_.erleOkForCoeffRead)) params_.erleOkForCoeffRead = defaults.erleOkForCoeffRead;
  if (!std::isfinite(params_.erleInversion)) params_.erleInversion = defaults.erleInversion;
  // The agreement count is an integer; a value no integer can hold would make the truncation undefined.
  const float d = params_.erleOkDuration;
  // The negated range test also catches NaN, which fails both comparisons.
  if (!(d >= 0.0f && d < 1e6f)) params_.erleOkDuration = defaults.erleOkDuration;
  agreementsNeeded_ = static_cast<int32_t>(params_.erleOkDuration);
  Clear();
}

void DelayTracker::Clear() {
  blockCounter_ = 0;
  adaptingBlocks_ = 0;
  inversions_ = 0;
  candidate_ = 0;
  agreements_ = 0;
}

void DelayTracker::RestartPeriod() {
  // The next call wraps the counter and evaluates at once, but with at most one adapting block
  // counted it cannot add an agreement.
  blockCounter_ = kPeriod;
  adaptingBlocks_ = 0;
  inversions_ = 0;
  agreements_ = 0;
}

DelayDecision DelayTracker::Track(const DelayBlock& block, const float* taps, int tapCount, bool resetRequest) {
  DelayDecision decision{0, false};
  if (++blockCounter_ >= kPeriod) blockCounter_ = 0;
  if (block.adapting) ++adaptingBlocks_;
  if (block.pm / (block.pe + 1e-10f) < params_.erleInversion) ++inversions_;

  if (resetRequest) {
    decision.restart = true;
    RestartPeriod();
  } else if (inversions_ > kMaxInversions) {
    RestartPeriod();
  }

  if (blockCounter_ == 0) {
    if (block.erle >= params_.erleOkForCoeffRead) {
      const int32_t shift = FindTapPeak(taps, tapCount);
      if (shift == 0) {
        agreements_ = 0;
      } else if (adaptingBlocks_ > kMinAdapting) {
        if (agreements_ == 0) {
          candidate_ = shift;
          agreements_ = 1;
        } else if (std::abs(candidate_ - shift) <= kAgreement) {
          ++agreements_;
          candidate_ = (candidate_ + shift) / 2;
        } else {
          agreements_ = 0;
        }
        if (agreements_ > agreementsNeeded_) {
          // With 4 agreements needed, the fifth agreeing proposal triggers. The latest shift is
          // answered, not the averaged candidate.
          decision.restart = true;
          decision.shift = shift;
          agreements_ = 0;
        }
      }
    }
    adaptingBlocks_ = 0;
    inversions_ = 0;
  }
  return decision;
}

}  // namespace hwdsp
