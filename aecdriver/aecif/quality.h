// The quality figure: block by block, whether the levels, the gain and the echo return loss
// enhancement look right, scored 0 to 10 and smoothed over about 125 blocks. The check of one block is
// a pure function of the core's figures; the smoothing state lives with the echo-canceller instance.
#pragma once

#include <cstdint>

#include "base/wintypes.h"

namespace hwframe {

// Check bits.
inline constexpr ULONG kQualityMicBelowUpper = 0x1;
inline constexpr ULONG kQualityMicAboveLower = 0x2;
inline constexpr ULONG kQualityRcvBelowUpper = 0x4;
inline constexpr ULONG kQualityRcvAboveLower = 0x8;
inline constexpr ULONG kQualityGainAboveLower = 0x10;
inline constexpr ULONG kQualityGainBelowUpper = 0x20;
inline constexpr ULONG kQualityAdapting = 0x40;
inline constexpr ULONG kQualityErleHigh = 0x80;
inline constexpr ULONG kQualityErleMedium = 0x100;
inline constexpr ULONG kQualityReturnLossOk = 0x800;
inline constexpr int kQualityColumnShift = 9;  // the column, 0 to 3, in bits 9 and 10

// Status codes: a failing check names the reason, 80 during warm-up, 90 before the first block.
inline constexpr LONG kQualityStatusWarmUp = 80;
inline constexpr LONG kQualityStatusReset = 90;
inline constexpr ULONG kQualityWarmUpBlocks = 375;
inline constexpr LONG kQualityWarmUpFigure = 3;

// One block's figures, in dB: ERLE, G (minus the external gain), R (receive level), M (microphone
// level), and the core's report words.
struct QualityInput {
  float erle = 0;
  float gain = 0;
  float receive = 0;
  float microphone = 0;
  int32_t talkCode = 0;
  int32_t returnLossOk = 0;
  int32_t adaptationFlag = 0;
};

struct QualityCheck {
  ULONG bits = 0;
  LONG status = 0;  // the last failing check's code, else the previous status
  float score = 0;  // 0 to 10
};

QualityCheck CheckQuality(const QualityInput& in, LONG previousStatus);

struct QualityState {
  LONG figure = 0;
  LONG status = kQualityStatusReset;
  float smoothed = 0;
  ULONG updates = 0;
  ULONG lastBits = 0;
};

void ResetQuality(QualityState& q);
// One send block: the check, the smoothing (0.008 of the new score), and the figure (3 with status
// 80 for the first 375 blocks, then the smoothed score truncated).
void UpdateQuality(QualityState& q, const QualityInput& in);

}  // namespace hwframe
