// Real transforms of power-of-two length: a half-length complex radix-2 transform over the interleaved
// samples plus the split (recombination) step, on cached per-order tables.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "vrq/vrq.h"
#include "vrq/vrq_args.h"

namespace hwdsp::vrq {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

void FreeTables(VrqContext& ctx, int32_t order) {
  // The 16-bit free request also passes order - 1, which is -1 for order 0, so the range is tested
  // here.
  if (order < 0 || order >= kVrqOrders) return;
  VrqOrderTables& t = ctx.tables[order];
  VrqFreeBlock(ctx, t.twiddles);
  VrqFreeBlock(ctx, t.recombine);
  VrqFreeBlock(ctx, t.swaps);
  t = VrqOrderTables{};
}

void FreeAllTables(VrqContext& ctx) {
  for (int32_t order = 0; order < kVrqOrders; ++order) FreeTables(ctx, order);
}

void FreeBuffers(VrqContext& ctx) {
  for (VrqBuffer& b : ctx.buffers) {
    VrqFreeBlock(ctx, b.data);
    b = VrqBuffer{};
  }
}

// Builds what is missing for order >= 2; false when the memory cannot be had.
bool BuildTables(VrqContext& ctx, int32_t order) {
  VrqOrderTables& t = ctx.tables[order];
  // The tables need m >= 2: at order 1 the twiddle list would be empty. Each of the three parts is
  // tested by its own pointer, so a part that is already there is kept.
  const size_t n = size_t{1} << order;
  const size_t m = n / 2;
  if (t.twiddles == nullptr) {
    // An entry is a cosine and a negated sine, two floats of 4 bytes. Order 3 has m = 4 and so two
    // entries, for the angles 0 and a quarter turn.
    t.twiddles = static_cast<float*>(VrqAllocBlock(ctx, (m / 2) * 8));
    if (t.twiddles == nullptr) return false;
    // Each entry computed on its own in double and rounded once, so the tables are the same however
    // they are reached.
    for (size_t k = 0; k < m / 2; ++k) {
      const double a = kTwoPi * static_cast<double>(k) / static_cast<double>(m);
      t.twiddles[2 * k] = static_cast<float>(std::cos(a));
      t.twiddles[2 * k + 1] = static_cast<float>(-std::sin(a));
    }
  }
  if (t.recombine == nullptr) {
    // This is the part that limits the order. At order 25 it takes 2^27 + 8 bytes, but at order 26
    // it takes 2^28 + 8, just over kVrqMaxAllocation, so larger orders end as out of memory.
    t.recombine = static_cast<float*>(VrqAllocBlock(ctx, (m + 1) * 8));
    if (t.recombine == nullptr) return false;
    for (size_t k = 0; k <= m; ++k) {
      const double a = kTwoPi * static_cast<double>(k) / static_cast<double>(n);
      t.recombine[2 * k] = static_cast<float>(std::cos(a));
      t.recombine[2 * k + 1] = static_cast<float>(-std::sin(a));
    }
  }
  if (t.swaps == nullptr) {
    // An index over m = 2^(order-1) points has order - 1 bits. The first pass only counts the
    // pairs, so that the list can be allocated at its exact size.
    const int32_t bits = order - 1;
    size_t pairs = 0;
    for (size_t i = 0; i < m; ++i) {
      size_t r = 0;
      for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
      // Taking only i < r lists each exchange once and skips indices that are their own reversal;
      // listing both directions would undo every swap. For m = 8 the pairs are (1, 4) and (3, 6).
      if (i < r) ++pairs;
    }
    // With m = 2 nothing is swapped; one spare entry is allocated and the non-null pointer still
    // marks the list as built.
    t.swaps = static_cast<int32_t*>(VrqAllocBlock(ctx, (pairs == 0 ? 1 : 2 * pairs) * 4));
    if (t.swaps == nullptr) return false;
    size_t at = 0;
    for (size_t i = 0; i < m; ++i) {
      size_t r = 0;
      for (int32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
      if (i < r) {
        t.swaps[2 * at] = static_cast<int32_t>(i);
        t.swaps[2 * at + 1] = static_cast<int32_t>(r);
        ++at;
      }
    }
    t.swapPairs = static_cast<int32_t>(pairs);
  }
  return true;
}

bool EnsureTables(VrqContext& ctx, int32_t order, const char* function) {
  // When the first attempt fails, the tables of every order are given up to make room and the
  // build is tried once more; other orders are rebuilt at their next use. The working buffers must
  // be left alone here, because a 16-bit transform has its samples in one of them while this runs.
  if (BuildTables(ctx, order)) return true;
  FreeAllTables(ctx);
  if (BuildTables(ctx, order)) return true;
  FreeAllTables(ctx);
  vrqReportError(ctx, kVrqNoMemory, function, "No working Twd memory", "vrqffts", __LINE__);
  return false;
}

// In-place complex transform of m points (interleaved), bit reversal included. `sign` -1 uses the
// table's e^(-j...) factors, +1 their conjugates.
void ComplexFft(const VrqOrderTables& t, float* z, size_t m, int sign) {
  for (int32_t p = 0; p < t.swapPairs; ++p) {
    const size_t i = static_cast<size_t>(t.swaps[2 * p]);
    const size_t j = static_cast<size_t>(t.swaps[2 * p + 1]);
    std::swap(z[2 * i], z[2 * j]);
    std::swap(z[2 * i + 1], z[2 * j + 1]);
  }
  // Negating the sine turns each factor into its conjugate, so one table serves both directions.
  const float conj = sign < 0 ? 1.0f : -1.0f;
  for (size_t len = 2; len <= m; len <<= 1) {
    const size_t half = len / 2;
    // The table is laid out for the full length m, so a shorter stage takes every step-th entry:
    // with m = 8 and len = 4, step is 2 and the entries used are 0 and 2.
    const size_t step = m / len;
    for (size_t start = 0; start < m; start += len) {
      for (size_t k = 0; k < half; ++k) {
        const float wr = t.twiddles[2 * k * step];
        const float wi = conj * t.twiddles[2 * k * step + 1];
        float* a = z + 2 * (start + k);
        float* b = z + 2 * (start + k + half);
        // The product is held in locals and b is written before a, since both results need the old
        // value of a. No stage scales, so a sum over m points grows by up to m.
        const float tr = wr * b[0] - wi * b[1];
        const float ti = wr * b[1] + wi * b[0];
        b[0] = a[0] - tr;
        b[1] = a[1] - ti;
        a[0] += tr;
        a[1] += ti;
      }
    }
  }
}

// Split step after a forward complex transform of the packed samples: bins 0..m of the real input.
void RecombineForward(const VrqOrderTables& t, float* x, size_t m) {
  // Z[0] holds the sum of the even samples in its real part and of the odd ones in its imaginary
  // part. Their sum is bin 0 and their difference is bin m, both real. Bin m lands behind the N
  // samples, which is why the array needs N + 2 values.
  const float z0r = x[0];
  const float z0i = x[1];
  x[0] = z0r + z0i;
  x[1] = 0.0f;
  x[2 * m] = z0r - z0i;
  x[2 * m + 1] = 0.0f;
  auto bin = [&](float ar, float ai, float br, float bi, size_t k, float* out) {
    // a = Z[k], b = Z[m-k]: E = (a + conj b) / 2, O = (a - conj b) * (-j/2), X = E + W^k O.
    const float er = 0.5f * (ar + br);
    const float ei = 0.5f * (ai - bi);
    const float dr = ar - br;
    const float di = ai + bi;
    const float orr = 0.5f * di;
    const float oi = -0.5f * dr;
    const float wr = t.recombine[2 * k];
    const float wi = t.recombine[2 * k + 1];
    out[0] = er + (wr * orr - wi * oi);
    out[1] = ei + (wr * oi + wi * orr);
  };
  // Bins k and m - k each depend on both inputs, so all four values are read before either bin is
  // written. For m = 8 the pairs are (1, 7), (2, 6) and (3, 5), and bin 4 is its own partner and
  // is written once.
  for (size_t k = 1; k <= m / 2; ++k) {
    const size_t j = m - k;
    const float ar = x[2 * k], ai = x[2 * k + 1];
    const float br = x[2 * j], bi = x[2 * j + 1];
    bin(ar, ai, br, bi, k, x + 2 * k);
    if (j != k) bin(br, bi, ar, ai, j, x + 2 * j);
  }
}

// Inverse split step: bins 0..m into the m-point sequence whose inverse transform interleaves the
// even and odd samples.
void RecombineInverse(const VrqOrderTables& t, float* x, size_t m) {
  // Only the real parts of bins 0 and m are read; whatever their imaginary parts hold is ignored.
  // Unlike the forward split there is no factor of one half here, so together with the m-point
  // transform the result is N times the samples. A spectrum 4, 0, 0 of N = 4 gives 4, 4, 4, 4,
  // which the later 1/N turns into ones.
  const float x0 = x[0];
  const float xm = x[2 * m];
  x[0] = x0 + xm;
  x[1] = x0 - xm;
  auto point = [&](float ar, float ai, float br, float bi, size_t k, float* out) {
    // a = X[k], b = X[m-k]: Fe = a + conj b, Fo = (a - conj b) * conj(W^k), Z = Fe + j Fo.
    const float fer = ar + br;
    const float fei = ai - bi;
    const float dr = ar - br;
    const float di = ai + bi;
    const float wr = t.recombine[2 * k];
    const float wi = -t.recombine[2 * k + 1];
    const float For = wr * dr - wi * di;
    const float Foi = wr * di + wi * dr;
    out[0] = fer - Foi;
    out[1] = fei + For;
  };
  for (size_t k = 1; k <= m / 2; ++k) {
    const size_t j = m - k;
    const float ar = x[2 * k], ai = x[2 * k + 1];
    const float br = x[2 * j], bi = x[2 * j + 1];
    point(ar, ai, br, bi, k, x + 2 * k);
    if (j != k) point(br, bi, ar, ai, j, x + 2 * j);
  }
}

// Shared argument checks of the single-precision transforms.
bool CheckFloatArgs(VrqContext& ctx, const char* fn, const float* samples, int32_t order, uint32_t flags) {
  ArgCheck check(ctx, fn, "vrqffts");
  check(order < 0, "order<0", __LINE__);
  check(order > 31, "order>31", __LINE__);
  // Init and free requests touch no samples, so they may come with a null pointer and without a
  // direction.
  if (!(flags & (kVrqInit | kVrqFree))) {
    check(samples == nullptr, "samps==0", __LINE__);
    check((flags & kVrqForward) && (flags & kVrqInverse), "(flags & 1) && (flags & 2)", __LINE__);
    check(!(flags & kVrqForward) && !(flags & kVrqInverse), "(flags & 1)==0 && (flags & 2)==0", __LINE__);
  }
  return !check.Failed();
}

// Only the inverse direction is divided by N, so a forward and an inverse call restore the input;
// with kVrqNoScale the result stays N times too large.
bool Normalise(uint32_t flags) { return (flags & kVrqInverse) && !(flags & kVrqNoScale); }

// The common start of the single-precision transforms: checks, and the free and init requests
// (which end the call); true when the transform itself is to run, its tables ready.
bool PrepareFloatTransform(VrqContext& ctx, const char* fn, const float* samples, int32_t order, uint32_t flags) {
  ctx.status = kVrqOk;
  if (!CheckFloatArgs(ctx, fn, samples, order, flags)) return false;
  // Free is tested before init, so a call with both flags only frees.
  if (flags & kVrqFree) {
    FreeTables(ctx, order);
    return false;
  }
  // Orders 0 and 1 are computed directly and have no tables.
  if (order >= 2 && !EnsureTables(ctx, order, fn)) return false;
  return !(flags & kVrqInit);
}

}  // namespace

void vrqsRealFft(VrqContext& ctx, float* samples, int32_t order, uint32_t flags) {
  static constexpr const char* kFn = "vrqsRealFft";
  if (!PrepareFloatTransform(ctx, kFn, samples, order, flags)) return;
  if (order == 0) {
    // The spectrum of one sample is the sample itself, so only the imaginary part has to be set.
    samples[1] = 0.0f;
    return;
  }
  const size_t n = size_t{1} << order;
  const size_t m = n / 2;
  if (order == 1) {
    const float x0 = samples[0];
    const float x1 = samples[1];
    samples[0] = x0 + x1;
    samples[1] = 0.0f;
    samples[2] = x0 - x1;
    samples[3] = 0.0f;
  } else {
    // Even samples serve as real parts and odd ones as imaginary parts of m points. The samples 1,
    // 2, 3, 4 become 4+6j and -2-2j here, and the split step turns them into 10, 0, -2, 2, -2, 0.
    ComplexFft(ctx.tables[order], samples, m, -1);
    RecombineForward(ctx.tables[order], samples, m);
    // For real input the positive-exponent transform is the conjugate of the negative one.
    if (flags & kVrqInverse)
      for (size_t k = 0; k <= m; ++k) samples[2 * k + 1] = -samples[2 * k + 1];
  }
  // The count fits in int32_t because orders whose tables exceed the allocation limit have already
  // returned.
  if (Normalise(flags)) vrqsbMpy1(ctx, 1.0f / static_cast<float>(n), samples, static_cast<int32_t>(n + 2));
}

void vrqsCcsFft(VrqContext& ctx, float* samples, int32_t order, uint32_t flags) {
  static constexpr const char* kFn = "vrqsCcsFft";
  if (!PrepareFloatTransform(ctx, kFn, samples, order, flags)) return;
  if (order == 0) return;
  const size_t n = size_t{1} << order;
  const size_t m = n / 2;
  if (order == 1) {
    // In CCS layout the second bin's real part is at index 2; the results are packed into indices
    // 0 and 1.
    const float x0 = samples[0];
    const float x1 = samples[2];
    samples[0] = x0 + x1;
    samples[1] = x0 - x1;
  } else {
    // The negative-exponent transform of a conjugate-symmetric spectrum is the positive one of its
    // conjugate.
    if (flags & kVrqForward)
      for (size_t k = 0; k <= m; ++k) samples[2 * k + 1] = -samples[2 * k + 1];
    // The steps run in the reverse order of vrqsRealFft: the bins are first folded into m points,
    // whose transform then leaves the samples interleaved. The spectrum is overwritten, and the
    // two values behind the N samples have no meaning afterwards.
    RecombineInverse(ctx.tables[order], samples, m);
    ComplexFft(ctx.tables[order], samples, m, +1);
  }
  if (Normalise(flags)) vrqsbMpy1(ctx, 1.0f / static_cast<float>(n), samples, static_cast<int32_t>(n));
}

namespace {

enum class WordKind { kReal, kCcs };

int32_t Bounded(int32_t s, int32_t lo, int32_t hi) { return s < lo ? lo : (s > hi ? hi : s); }

int16_t Hold16(int64_t v) { return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)); }

// floor(log2 |v|) - 14 when v lies outside the 16-bit range, else 0.
int32_t AutoScale(double largest, double smallest) {
  if (largest <= 32767.0 && smallest >= -32768.0) return 0;
  const double mag = std::fmax(std::fabs(largest), std::fabs(smallest));
  // This brings the largest magnitude to between 16384 and 32768: 40000 has floor(log2) = 15, so s
  // = 1 and the value becomes 20000; -65536 gives s = 2 and -16384. A lone -32768 still fits and
  // keeps s = 0.
  return static_cast<int32_t>(std::floor(std::log2(mag))) - 14;
}

// Orders 0 and 1 in integers, with integer shifts for the scale.
void SmallWordTransform(int16_t* samples, int32_t order, uint32_t flags, int mode, int32_t* scaleFactor,
                        WordKind kind) {
  // 64 bits leave room for the sum of two samples and for the left shift of up to 15 bits below.
  int64_t v[2] = {samples[0], 0};
  int count = 1;
  if (order == 1) {
    const int64_t a = samples[0];
    const int64_t b = kind == WordKind::kReal ? samples[1] : samples[2];
    v[0] = a + b;
    v[1] = a - b;
    count = 2;
    // This is the 1/N of the inverse for N = 2. The arithmetic shift rounds down, so -3 becomes
    // -2.
    if (Normalise(flags)) {
      v[0] >>= 1;
      v[1] >>= 1;
    }
  }
  int32_t s = 0;
  if (mode == kVrqScaleAuto) {
    int64_t mag = 0;
    for (int i = 0; i < count; ++i) mag = std::max(mag, v[i] < 0 ? -v[i] : v[i]);
    const bool outside = (v[0] > 32767 || v[0] < -32768) || (count == 2 && (v[1] > 32767 || v[1] < -32768));
    // The same rule as AutoScale: samples 32767 and 32767 give 65534 and 0, so s = 1 and the
    // results are 32767 and 0.
    if (outside) s = static_cast<int32_t>(std::floor(std::log2(static_cast<double>(mag)))) - 14;
    *scaleFactor = s;
  } else if (mode == kVrqScaleWrap || mode == kVrqScaleHold) {
    s = scaleFactor != nullptr ? *scaleFactor : 0;
  }
  int16_t out[2] = {0, 0};
  for (int i = 0; i < count; ++i) {
    int64_t x = v[i];
    // A left shift is written as a multiplication so that negative values stay defined. Modes 0
    // and 1 ignore the scale.
    if (mode >= kVrqScaleWrap) x = s > 0 ? (x >> Bounded(s, 0, 31)) : (x * (int64_t{1} << Bounded(-s, 0, 15)));
    out[i] =
        (mode == kVrqScaleWrap || mode == kVrqScaleAuto) ? static_cast<int16_t>(static_cast<uint16_t>(x)) : Hold16(x);
  }
  if (kind == WordKind::kReal) {
    samples[0] = out[0];
    samples[1] = 0;
    if (order == 1) {
      samples[2] = out[1];
      samples[3] = 0;
    }
  } else {
    samples[0] = out[0];
    if (order == 1) samples[1] = out[1];
  }
}

// The single-precision transform under a word one; its failure is reported again as a backtrace.
void FloatTransform(VrqContext& ctx, const char* fn, bool real, float* buffer, int32_t order, uint32_t flags,
                    const char* failure, int line) {
  if (real)
    vrqsRealFft(ctx, buffer, order, flags);
  else
    vrqsCcsFft(ctx, buffer, order, flags);
  // The transform has already reported its own fault and set the status. The backtrace gives the
  // handler a second call naming the 16-bit function and leaves that status in place.
  if (ctx.status < 0) vrqReportError(ctx, kVrqBacktrace, fn, failure, "vrqfftw", line);
}

void WordTransform(VrqContext& ctx, int16_t* samples, int32_t order, uint32_t flags, int mode, int32_t* scaleFactor,
                   WordKind kind) {
  const bool real = kind == WordKind::kReal;
  const char* fn = real ? "vrqwRealFft" : "vrqwCcsFft";
  // Free comes before the status is cleared and before any check, so it takes null samples and any
  // order, and leaves the status as it was. The buffers are released whatever the order, so the
  // next transform of another order allocates again.
  if (flags & kVrqFree) {
    if (order >= 0 && order < kVrqOrders) {
      FreeTables(ctx, order);
      FreeTables(ctx, order - 1);
    }
    FreeBuffers(ctx);
    return;
  }
  ctx.status = kVrqOk;
  ArgCheck check(ctx, fn, "vrqfftw");
  check(order < 0, "order<0", __LINE__);
  check(order > 31, "order>31", __LINE__);
  check((flags & kVrqExclusiveA) && (flags & kVrqExclusiveB), "(flags & 8192) && (flags & 16384)", __LINE__);
  if (!(flags & kVrqInit)) {
    check(samples == nullptr, "samps==0", __LINE__);
    check((flags & kVrqForward) && (flags & kVrqInverse), "(flags & 1) && (flags & 2)", __LINE__);
    check(!(flags & kVrqForward) && !(flags & kVrqInverse), "(flags & 1)==0 && (flags & 2)==0", __LINE__);
    check((mode & 0x0002) && (mode & 0x0004), "(scaleMode & 0x0002) && (scaleMode & 0x0004)", __LINE__);
    // A mode with both bits set, such as 6, was named by the check above; excluding it here avoids
    // a second report for the same value.
    check(!((mode & 0x0002) && (mode & 0x0004)) && (mode < 0 || mode > 4), "scaleMode>4", __LINE__);
    check(mode == kVrqScaleAuto && scaleFactor == nullptr, "scaleFactor==0", __LINE__);
  }
  if (check.Failed()) return;

  // These orders need neither tables nor a buffer, so an init request has nothing to prepare.
  if (order <= 1) {
    if (!(flags & kVrqInit)) SmallWordTransform(samples, order, flags, mode, scaleFactor, kind);
    return;
  }

  const size_t n = size_t{1} << order;
  // Counted in complex values, this is the N + 2 floats of the CCS layout: 513 values or 4104
  // bytes for N = 1024.
  const size_t needed = n / 2 + 1;
  VrqBuffer& work = ctx.buffers[kVrqWordSlot];
  // The buffer only grows, and a smaller order reuses it. The old block goes first because its
  // contents are not needed, and the slot is cleared so that a failed allocation leaves no stale
  // pointer.
  if (work.capacity < needed) {
    VrqFreeBlock(ctx, work.data);
    work = VrqBuffer{};
    void* block = VrqAllocBlock(ctx, needed * 8);
    if (block == nullptr) {
      // On refusal everything the context caches is released before the single retry. The
      // reference to the slot stays valid, since the slots are part of the context itself.
      FreeAllTables(ctx);
      FreeBuffers(ctx);
      block = VrqAllocBlock(ctx, needed * 8);
    }
    if (block == nullptr) {
      vrqReportError(ctx, kVrqNoMemory, fn, "No working memory", "vrqfftw", __LINE__);
      return;
    }
    work.data = static_cast<float*>(block);
    work.capacity = needed;
  }
  float* buffer = work.data;

  if (flags & kVrqInit) {
    // Only kVrqInit is passed on, so the call builds the tables and leaves the buffer untouched.
    FloatTransform(ctx, fn, real, buffer, order, kVrqInit,
                   real ? "out vrqsRealFft VRQ_Init" : "out vrqsCcsFft VRQ_Init", __LINE__);
    return;
  }

  const size_t inCount = real ? n : n + 2;
  const size_t outCount = real ? n + 2 : n;
  // Every 16-bit value is exact in float. This call clears the status, so a negative one after the
  // transform comes from the transform.
  vrqsbIntToFloat(ctx, samples, buffer, static_cast<int32_t>(inCount), 16, 0);
  // The flags go through unchanged, so any 1/N is applied in floating point, before the results
  // are cut to 16 bits.
  FloatTransform(ctx, fn, real, buffer, order, flags, real ? "out vrqsRealFft calc. FFT" : "out vrqsCcsFft calc. FFT",
                 __LINE__);

  if (mode == 0 || mode == 1) {
    vrqsbFloatToInt(ctx, buffer, samples, static_cast<int32_t>(outCount), 16, kVrqSaturate | kVrqRoundNearest);
    return;
  }
  int32_t s = scaleFactor != nullptr ? *scaleFactor : 0;
  if (mode == kVrqScaleAuto) {
    // The infinite seeds give way to the first value, and fmax and fmin pass over a NaN.
    double largest = -INFINITY;
    double smallest = INFINITY;
    for (size_t i = 0; i < outCount; ++i) {
      largest = std::fmax(largest, buffer[i]);
      smallest = std::fmin(smallest, buffer[i]);
    }
    s = AutoScale(largest, smallest);
    *scaleFactor = s;
  }
  const double scale = VrqScaleOf(s);
  // For s of -1024 or less the scale overflows to infinity, and the loop at the end handles it.
  if (mode == kVrqScaleHold && std::isfinite(scale)) {
    // The common path, kept simple enough to vectorise; the same result as VrqScaledTo16.
    for (size_t i = 0; i < outCount; ++i) {
      float p = static_cast<float>(buffer[i] * scale);
      p = p != p ? 0.0f : p;
      // The clamp must come before the cast, because casting an out-of-range float to int16_t is
      // undefined. The cast then drops the fraction, so -1.9 becomes -1.
      p = p > 32767.0f ? 32767.0f : (p < -32768.0f ? -32768.0f : p);
      samples[i] = static_cast<int16_t>(p);
    }
    return;
  }
  // The wrapping and automatic modes end here. In the automatic mode the chosen scale already
  // makes each value fit, so keeping the low 16 bits loses only the fraction.
  for (size_t i = 0; i < outCount; ++i) samples[i] = VrqScaledTo16(buffer[i], mode, scale);
}

}  // namespace

void vrqwRealFft(VrqContext& ctx, int16_t* samples, int32_t order, uint32_t flags, int scaleMode,
                 int32_t* scaleFactor) {
  WordTransform(ctx, samples, order, flags, scaleMode, scaleFactor, WordKind::kReal);
}

void vrqwCcsFft(VrqContext& ctx, int16_t* samples, int32_t order, uint32_t flags, int scaleMode, int32_t* scaleFactor) {
  WordTransform(ctx, samples, order, flags, scaleMode, scaleFactor, WordKind::kCcs);
}

}  // namespace hwdsp::vrq
