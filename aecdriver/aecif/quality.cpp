#include "aecif/quality.h"

namespace hwframe {

namespace {

struct Column {
  float erleHigh, erleLow, micUpper, micLower, rcvUpper, rcvLower;
};

// Columns a (idle), b (far end talking), c (near end), d (both), in dB.
constexpr Column kColumns[4] = {
    {0, 0, 43, 38, 43, 38},
    {0, 0, 80, 65, 43, 38},
    {20, 3, 43, 38, 80, 65},
    {20, 3, 80, 65, 80, 65},
};

constexpr float kScoreErleHigh[16] = {2.5f, 3.5f, 4.5f, 5.5f, 5.0f, 6.0f, 7.0f, 8.0f,
                                      4.5f, 5.5f, 6.5f, 7.5f, 7.0f, 8.0f, 9.0f, 10.0f};
constexpr float kScoreErleMedium[16] = {2.0f, 3.0f, 4.0f, 5.0f, 4.5f, 5.5f, 6.5f, 7.5f,
                                        4.0f, 5.0f, 6.0f, 7.0f, 6.5f, 7.5f, 8.5f, 9.5f};
constexpr float kScoreErleLow[16] = {0.0f, 1.0f, 2.0f, 3.0f, 2.5f, 3.5f, 4.5f, 5.5f,
                                     2.0f, 3.0f, 4.0f, 5.0f, 4.5f, 5.5f, 6.5f, 7.5f};

constexpr float kGainLower = -2;
constexpr float kGainUpper = 12;
constexpr float kSmoothing = 0.008f;

// Talk code 0 idle, 1 near end, 2 far end, 3 both; anything else counts as idle.
int ColumnOf(int32_t talkCode) {
  switch (talkCode) {
    case 2:
      return 1;
    case 1:
      return 2;
    case 3:
      return 3;
    default:
      return 0;
  }
}

bool Both(ULONG bits, ULONG a, ULONG b) { return (bits & a) && (bits & b); }

}  // namespace

QualityCheck CheckQuality(const QualityInput& in, LONG previousStatus) {
  const int column = ColumnOf(in.talkCode);
  const Column& t = kColumns[column];
  QualityCheck r;
  r.status = previousStatus;
  ULONG& bits = r.bits;
  if (in.erle >= t.erleHigh) {
    bits |= kQualityErleHigh;
  } else if (in.erle >= t.erleLow) {
    bits |= kQualityErleMedium;
  }
  // The checks run in this order: the last one that fails names the status.
  if (in.microphone <= t.micUpper)
    bits |= kQualityMicBelowUpper;
  else
    r.status = column != 0 ? 30 : 110;
  if (in.microphone >= t.micLower)
    bits |= kQualityMicAboveLower;
  else
    r.status = 20;
  if (in.receive <= t.rcvUpper)
    bits |= kQualityRcvBelowUpper;
  else
    r.status = 50;
  if (in.receive >= t.rcvLower)
    bits |= kQualityRcvAboveLower;
  else
    r.status = 40;
  if (in.returnLossOk) bits |= kQualityReturnLossOk;
  if (in.adaptationFlag) bits |= kQualityAdapting;
  if (in.gain >= kGainLower)
    bits |= kQualityGainAboveLower;
  else
    r.status = 70;
  if (in.gain <= kGainUpper)
    bits |= kQualityGainBelowUpper;
  else
    r.status = (bits & kQualityMicAboveLower) ? 60 : 100;
  bits |= static_cast<ULONG>(column) << kQualityColumnShift;

  int c = 0;
  if (Both(bits, kQualityMicBelowUpper, kQualityMicAboveLower)) c += 1;
  if (Both(bits, kQualityRcvBelowUpper, kQualityRcvAboveLower)) c += 2;
  if (Both(bits, kQualityGainAboveLower, kQualityGainBelowUpper)) c += 4;
  if (bits & kQualityAdapting) c += 8;
  r.score = (bits & kQualityErleHigh)     ? kScoreErleHigh[c]
            : (bits & kQualityErleMedium) ? kScoreErleMedium[c]
                                          : kScoreErleLow[c];
  return r;
}

void ResetQuality(QualityState& q) { q = QualityState{}; }

void UpdateQuality(QualityState& q, const QualityInput& in) {
  const QualityCheck check = CheckQuality(in, q.status);
  q.lastBits = check.bits;
  q.status = check.status;
  // 0.008 x score + 0.992 x smoothed, written as a step toward the score: the two constants do not add
  // up to 1 in floating point, which would hold a steady score's figure one below it.
  q.smoothed += kSmoothing * (check.score - q.smoothed);
  if (q.updates < kQualityWarmUpBlocks) {
    ++q.updates;
    q.figure = kQualityWarmUpFigure;
    q.status = kQualityStatusWarmUp;
  } else {
    q.figure = static_cast<LONG>(q.smoothed);
  }
}

}  // namespace hwframe
