// The text PrintFloat puts out, shared by every IHostDebug implementation.
#pragma once

namespace hwdsp {

inline constexpr int kHostFloatTextSize = 40;

// Writes "0.0" for zero, else "<sign><int>.<8 digits>E<exponent>" with the magnitude scaled into 1 to
// 10^8 by factors of 10^8 (magnitudes from 1e-56 up to below 1e64). Outside that range, and for a value
// that is not finite, writes " *err* " and answers false.
bool FormatHostFloat(double value, char (&out)[kHostFloatTextSize]);

}  // namespace hwdsp
