// Small float helpers the echo control and the gain control share: no infinity or NaN may leave the core,
// and no decaying state may sink into denormal numbers.
#pragma once

#include <cmath>

namespace hwdsp {

// Below this magnitude a decaying level or gain is taken as exactly zero. Far under any audible level
// (the sample scale is 16-bit), yet far above the denormal range, so results do not depend on the
// processor's flush-to-zero mode and quiet calls stay fast.
inline constexpr float kTinyFloor = 1e-30f;

inline float FlushTiny(float x) { return (x > -kTinyFloor && x < kTinyFloor) ? 0.0f : x; }

// log10 of a level, 0 when the level is at most 1 (also for NaN), so a silent signal reports 0.
inline float LogLevel(float x) { return x > 1.0f ? std::log10(x) : 0.0f; }

// Clamp that cannot trap on an inverted range: the lower bound wins when lo > hi.
inline float ClampF(float x, float lo, float hi) {
  if (x > hi) x = hi;
  if (x < lo) x = lo;
  return x;
}

}  // namespace hwdsp
