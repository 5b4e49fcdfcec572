#include "core/core_fft.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // The same factors two at a time for the paired butterflies (spans 2 to 32, m and m + 1): the cosines
  // doubled, [c0 c0 c1 c1], and the sines doubled with the first of each pair negated, [-s0 s0 -s1 s1],
  // per direction.
  static constexpr int kPairs = (kHalf - 2) / 2;
  float pairCos[kPairs][4];
  float pairSin[2][kPairs][4];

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
    int pair = 0;
    for (int span = 2, base = 1; span < kHalf; base += span, span *= 2) {
      for (int m = 0; m < span; m += 2, ++pair) {
        for (int h = 0; h < 2; ++h) {
          pairCos[pair][2 * h] = pairCos[pair][2 * h + 1] = twCos[base + m + h];
          pairSin[0][pair][2 * h] = -twSin[base + m + h];
          pairSin[0][pair][2 * h + 1] = twSin[base + m + h];
          pairSin[1][pair][2 * h] = -twSinInverse[base + m + h];
          pairSin[1][pair][2 * h + 1] = twSinInverse[base + m + h];
        }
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

#if defined(__SSE2__)
// The same butterflies two at a time. Every lane does the scalar code's operations on the same values
// (x - y is x + (-y), and the two products of an imaginary part are added in either order), so the
// results are bit for bit those of the scalar code.
void ButterfliesPaired(float* z, const FftTables& t, int direction) {
  const __m128 upperNegative = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, INT32_MIN, 0, 0));
  // Span 1: a and b are neighbours, [ar ai br bi].
  for (int i = 0; i < kHalf; i += 2) {
    const __m128 v = _mm_loadu_ps(z + 2 * i);
    const __m128 lo = _mm_movelh_ps(v, v);
    const __m128 hi = _mm_movehl_ps(v, v);
    _mm_storeu_ps(z + 2 * i, _mm_add_ps(lo, _mm_xor_ps(hi, upperNegative)));
  }
  // The first lane of each group's first pair has factor 1 and no multiply.
  const __m128 firstLane = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
  const float(*sines)[4] = t.pairSin[direction == kFftForward ? 0 : 1];
  int pair = 0;
  for (int span = 2; span < kHalf; pair += span / 2, span *= 2) {
    for (int group = 0; group < kHalf; group += 2 * span) {
      for (int m = 0; m < span; m += 2) {
        float* pa = z + 2 * (group + m);
        float* pb = pa + 2 * span;
        const __m128 a = _mm_loadu_ps(pa);
        const __m128 b = _mm_loadu_ps(pb);
        const __m128 swapped = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 3, 0, 1));
        __m128 wb = _mm_add_ps(_mm_mul_ps(b, _mm_loadu_ps(t.pairCos[pair + m / 2])),
                               _mm_mul_ps(swapped, _mm_loadu_ps(sines[pair + m / 2])));
        if (m == 0) wb = _mm_or_ps(_mm_and_ps(firstLane, b), _mm_andnot_ps(firstLane, wb));
        _mm_storeu_ps(pa, _mm_add_ps(a, wb));
        _mm_storeu_ps(pb, _mm_sub_ps(a, wb));
      }
    }
  }
}
#endif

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
    const float er = (ar + br) * scale, ei = (ai - bi) * scale;   // (Za + conj Zb) * scale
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

void Transform(float* buffer, int direction, bool paired) {
  const FftTables& t = Tables();
  const bool forward = direction == kFftForward;
  if (!forward && direction != kFftInverse) return;
  if (!forward) Split(buffer, t, false);
  BitReverse(buffer, t);
#if defined(__SSE2__)
  if (paired) {
    ButterfliesPaired(buffer, t, direction);
  } else {
    Butterflies(buffer, t.twCos, forward ? t.twSin : t.twSinInverse);
  }
#else
  (void)paired;
  Butterflies(buffer, t.twCos, forward ? t.twSin : t.twSinInverse);
#endif
  if (forward) {
    buffer[2 * kHalf] = buffer[0];
    buffer[2 * kHalf + 1] = buffer[1];
    Split(buffer, t, true);
    // Bins 0 and 64 of a real signal are real; the split leaves a signed zero or rounding there.
    buffer[1] = 0.0f;
    buffer[2 * kHalf + 1] = 0.0f;
  }
}

}  // namespace

void CoreFft(float* buffer, int direction) { Transform(buffer, direction, true); }

void CoreFftOneByOne(float* buffer, int direction) { Transform(buffer, direction, false); }

}  // namespace hwdsp
