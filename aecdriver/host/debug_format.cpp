/*
 * Formats a double using integer conversions only: the magnitude is scaled by 10^8 until its
 * integer part fits an int, and the scaling is printed back as the exponent.
 */
#include "host/debug_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace hwdsp {
namespace {

constexpr double kStep = 100000000.0;
// Seven steps of 10^8 either way: magnitudes 1e-56 .. below 1e64 reach the printable range.
constexpr int kMaxSteps = 7;

bool Fail(char (&out)[kHostFloatTextSize]) {
  std::snprintf(out, sizeof out, " *err* ");
  return false;
}

}  // namespace

bool FormatHostFloat(double value, char (&out)[kHostFloatTextSize]) {
  if (value == 0.0) {
    std::snprintf(out, sizeof out, "0.0");
    return true;
  }
  if (!std::isfinite(value)) return Fail(out);
  const char sign = value < 0 ? '-' : '+';
  double magnitude = std::fabs(value);
  int exponent = 0;
  int steps = 0;
  while (magnitude < 1.0 || magnitude >= kStep) {
    // Seven scalings are allowed; needing an eighth fails.
    if (steps++ == kMaxSteps) return Fail(out);
    if (magnitude < 1.0) {
      magnitude *= kStep;
      exponent -= 8;
    } else {
      magnitude /= kStep;
      exponent += 8;
    }
  }
  const int whole = static_cast<int>(magnitude);
  // For example, 1234.5 prints as "+1234.50000000E0" and 0.5, scaled once, as
  // "+50000000.00000000E-8".
  int fraction = static_cast<int>((magnitude - whole) * kStep);
  if (fraction > 99999999) fraction = 99999999;
  std::snprintf(out, sizeof out, "%c%d.%08dE%d", sign, whole, fraction, exponent);
  return true;
}

}  // namespace hwdsp
