#include "core/core_fft.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace hwdsp {
namespace {

constexpr int kHalf = kFftSize / 2;  // complex points of the inner transform
constexpr int kLog2Half = 6;
static_assert(1 << kLog2Half == kHalf);

// Twiddles of every butterfly stage one after the other (span 1, 2, ... 32: 63 factors), and the factors
// of the real split step for k = 0..32. Built in double and rounded to float, one defined way.
struct FftTables {
  uint8_t reversed[kHalf];
  float twCos[kHalf - 1];
  float twSin[kHalf - 1];
  float twSinInverse[kHalf - 1];  // the conjugate factors' sines
  float splitCos[kHalf / 2 + 1];
  float splitSin[kHalf / 2 + 1];

  FftTables() {
    for (int i = 0; i < kHalf; ++i) {
      int r = 0;
      for (int b = 0; b < kLog2Half; ++b) r |= ((i >> b) & 1) << (kLog2Half - 1 - b);
      reversed[i] = static_cast<uint8_t>(r);
    }
    int t = 0;
    for (int span = 1; span < kHalf; span *= 2) {
      for (int m = 0; m < span; ++m, ++t) {
        const double a = 2.0 * std::numbers::pi * m / (2.0 * span);
        twCos[t] = static_cast<float>(std::cos(a));
        twSin[t] = static_cast<float>(std::sin(a));
        twSinInverse[t] = -twSin[t];
      }
    }
    for (int k = 0; k <= kHalf / 2; ++k) {
      const double a = 2.0 * std::numbers::pi * k / kFftSize;
      splitCos[k] = static_cast<float>(std::cos(a));
      splitSin[k] = static_cast<float>(std::sin(a));
    }
  }
};

const FftTables& Tables() {
  static const FftTables tables;
  return tables;
}

void BitReverse(float* z, const FftTables& t) {
  for (int i = 0; i < kHalf; ++i) {
    const int r = t.reversed[i];
    if (i < r) {
      float re = z[2 * i], im = z[2 * i + 1];
      z[2 * i] = z[2 * r];
      z[2 * i + 1] = z[2 * r + 1];
      z[2 * r] = re;
      z[2 * r + 1] = im;
    }
  }
}

// One butterfly: a, b := a + w*b, a - w*b, with w*b already formed as (br, bi).
inline void Butterfly(float* a, float* b, float br, float bi) {
  const float ar = a[0], ai = a[1];
  a[0] = ar + br;
  a[1] = ai + bi;
  b[0] = ar - br;
  b[1] = ai - bi;
}

// Radix-2 decimation in time over 64 complex values already in bit-reversed order, with the factors of
// positive sine (forward) or their conjugates (inverse). The first butterfly of each group has factor 1.
void Butterflies(float* z, const float* twCos, const float* twSin) {
  int base = 0;
  for (int span = 1; span < kHalf; span *= 2) {
    for (int group = 0; group < kHalf; group += 2 * span) {
      float* a = z + 2 * group;
      float* b = a + 2 * span;
      Butterfly(a, b, b[0], b[1]);
    }
    for (int m = 1; m < span; ++m) {
      const float wr = twCos[base + m];
      const float wi = twSin[base + m];
      for (int group = 0; group < kHalf; group += 2 * span) {
        float* a = z + 2 * (group + m);
        float* b = a + 2 * span;
        Butterfly(a, b, b[0] * wr - b[1] * wi, b[0] * wi + b[1] * wr);
      }
    }
    base += span;
  }
}

// The split between the 64-point complex transform and the 65 bins of the 128 real samples. Forward:
// scale 1/2 and factor (sin - j cos); inverse: scale 1/128 and the conjugate factor (sin + j cos), which
// also folds in the 1/64 of the inner inverse transform.
void Split(float* z, const FftTables& t, bool forward) {
  const float scale = forward ? 0.5f : 0.0078125f;
  const float cosSign = forward ? -1.0f : 1.0f;
  for (int k = 0; k <= kHalf / 2; ++k) {
    float* za = z + 2 * k;
    float* zb = z + 2 * (kHalf - k);
    const float ar = za[0], ai = za[1], br = zb[0], bi = zb[1];
    const float er = (ar + br) * scale, ei = (ai - bi) * scale;  // (Za + conj Zb) * scale
    const float orr = (ar - br) * scale, oi = (ai + bi) * scale;  // (Za - conj Zb) * scale
    const float fr = t.splitSin[k], fi = cosSign * t.splitCos[k];
    const float tr = fr * orr - fi * oi;
    const float ti = fr * oi + fi * orr;
    za[0] = er + tr;
    za[1] = ei + ti;
    zb[0] = er - tr;
    zb[1] = -(ei - ti);
  }
}

}  // namespace

void CoreFft(float* buffer, int direction) {
  const FftTables& t = Tables();
  if (direction == kFftForward) {
    BitReverse(buffer, t);
    Butterflies(buffer, t.twCos, t.twSin);
    buffer[2 * kHalf] = buffer[0];
    buffer[2 * kHalf + 1] = buffer[1];
    Split(buffer, t, true);
    // Bins 0 and 64 of a real signal are real; the split leaves a signed zero or rounding there.
    buffer[1] = 0.0f;
    buffer[2 * kHalf + 1] = 0.0f;
  } else if (direction == kFftInverse) {
    Split(buffer, t, false);
    BitReverse(buffer, t);
    Butterflies(buffer, t.twCos, t.twSinInverse);
  }
}

}  // namespace hwdsp
