// The echo canceller's 128-point real transform, in place on a buffer of 130 floats.
//
// Forward: 128 real samples in, 65 complex bins out as (re, im) pairs, bin 0 first and bin 64 last, both
// with imaginary part 0; X[k] = sum of x[n] * e^(+j*2*pi*k*n/128), unscaled. Inverse: the 65 bins in, the
// 128 samples out, scaled by 1/128, so forward then inverse returns the input. The two floats past the
// 128 samples are scratch after an inverse transform.
//
// Threading: the tables are built once, on first use, and only read after that; the buffer is the
// caller's, so transforms of different instances may run at the same time.
#pragma once

namespace hwdsp {

inline constexpr int kFftSize = 128;
inline constexpr int kFftBins = kFftSize / 2 + 1;
inline constexpr int kFftBufferFloats = kFftSize + 2;

inline constexpr int kFftForward = 1;
inline constexpr int kFftInverse = -1;

// `direction` is kFftForward or kFftInverse; any other value leaves the buffer as it is.
void CoreFft(float* buffer, int direction);
// The same transform with one butterfly at a time: the plain form the paired one must match bit for bit.
void CoreFftOneByOne(float* buffer, int direction);

}  // namespace hwdsp
