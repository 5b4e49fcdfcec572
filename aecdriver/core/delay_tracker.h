// Echo-path delay tracking: about once a second it looks where the adapted filter's main peak lies; when
// the peak has stayed outside the middle of the window for several evaluations it answers the shift that
// moves it back to tap 64 and asks for the canceller to restart.
//
// Threading: part of the echo-canceller core; its caller serialises every call.
#pragma once

#include <cstdint>

namespace hwdsp {

struct DelayTrackerParams {
  float erleOkForCoeffRead = 0.9f;  // ERLE (log10) an evaluation needs
  float erleInversion = 0.25f;      // microphone-to-residual ratio below which a block counts as inverted
  float erleOkDuration = 4.0f;      // agreements needed, truncated; more than this many give a shift
};

// What the tracker reads of one send block.
struct DelayBlock {
  bool adapting;  // the adaptation flag of the block
  float pm;       // microphone power
  float pe;       // residual power
  float erle;     // echo control's ERLE, log10 units
};

struct DelayDecision {
  int32_t shift;  // samples; positive when the echo peak lies later than tap 64
  bool restart;   // the canceller must restart (alarm on, gains back, filter reset at the next adaptation)
};

// Index of the largest |tap| (the first on ties, 0 when all are 0), answered as the shift it asks for:
// 0 when the index is in 32..96, else index - 64. All-zero taps answer 0.
int32_t FindTapPeak(const float* taps, int count);

class DelayTracker {
 public:
  static constexpr int32_t kPeriod = 133;
  static constexpr int32_t kMinAdapting = 33;   // more than this many adapting blocks per period
  static constexpr int32_t kMaxInversions = 2;  // more than this many restart the period
  static constexpr int32_t kAgreement = 2;      // candidates within this many samples agree
  static constexpr int32_t kWindowLow = 32;
  static constexpr int32_t kWindowHigh = 96;
  static constexpr int32_t kCentre = 64;

  // Takes the parameters (unusable values fall back to the defaults) and clears the counters.
  void Init(const DelayTrackerParams& params);
  // Counters cleared; parameters kept.
  void Clear();
  // Once per send block after the adaptation step. `taps` are the filter's time-domain taps;
  // `resetRequest` forces a restart (and answers no shift).
  DelayDecision Track(const DelayBlock& block, const float* taps, int tapCount, bool resetRequest);

  int32_t blockCounter() const { return blockCounter_; }
  int32_t adaptingBlocks() const { return adaptingBlocks_; }
  int32_t inversions() const { return inversions_; }
  int32_t candidate() const { return candidate_; }
  int32_t agreements() const { return agreements_; }
  int32_t agreementsNeeded() const { return agreementsNeeded_; }

 private:
  void RestartPeriod();

  DelayTrackerParams params_;
  int32_t agreementsNeeded_ = 4;
  int32_t blockCounter_ = 0;
  int32_t adaptingBlocks_ = 0;
  int32_t inversions_ = 0;
  int32_t candidate_ = 0;
  int32_t agreements_ = 0;
};

}  // namespace hwdsp
