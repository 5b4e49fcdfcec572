// Integer/float vector conversions and vector scaling of the vector library.
#include <cmath>
#include <cstring>
#include <limits>

#include "vrq/vrq.h"
#include "vrq/vrq_args.h"

namespace hwdsp::vrq {

namespace {

constexpr const char* kUnit = "vrqcvrts";

bool ValidWord(int32_t bits) { return bits == 8 || bits == 16 || bits == 32; }

// Rounds by exactly one of the four rounding bits, in double (every float is exact there), without
// depending on the processor's rounding mode.
double RoundBy(double v, uint32_t rounding) {
  switch (rounding) {
    case kVrqRoundZero:
      return std::trunc(v);
    case kVrqRoundDown:
      return std::floor(v);
    case kVrqRoundUp:
      return std::ceil(v);
    default: {
      // A tie goes to the even neighbour: 2.5 has floor 2 and stays 2, 3.5 has floor 3 and becomes
      // 4, -2.5 has floor -3 and becomes -2. An infinity makes d NaN, fails both comparisons and
      // comes out infinite, so the caller's range test catches it.
      const double f = std::floor(v);
      const double d = v - f;
      if (d > 0.5) return f + 1.0;
      if (d < 0.5) return f;
      return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
    }
  }
}

// The value must already be whole and within the target type, because an out-of-range cast is
// undefined; vrqsbFloatToInt passes only tested values, its bounds or 0. The wider words go
// through memcpy, so dst needs no alignment, and the index is widened first so that the byte
// offset cannot overflow.
void StoreWord(void* dst, int32_t index, int32_t bits, bool isUnsigned, double value) {
  auto* base = static_cast<unsigned char*>(dst);
  if (bits == 8) {
    const auto b = isUnsigned ? static_cast<uint8_t>(value) : static_cast<uint8_t>(static_cast<int8_t>(value));
    base[index] = b;
  } else if (bits == 16) {
    const auto w = isUnsigned ? static_cast<uint16_t>(value) : static_cast<uint16_t>(static_cast<int16_t>(value));
    std::memcpy(base + 2 * static_cast<size_t>(index), &w, 2);
  } else {
    const auto d = isUnsigned ? static_cast<uint32_t>(value) : static_cast<uint32_t>(static_cast<int32_t>(value));
    std::memcpy(base + 4 * static_cast<size_t>(index), &d, 4);
  }
}

// Returns double because it holds every 32-bit integer exactly, leaving the caller's cast to float
// as the only rounding. The bytes FF FF read as 65535 when unsigned and as -1 when signed.
double LoadWord(const void* src, int32_t index, int32_t bits, bool isUnsigned) {
  const auto* base = static_cast<const unsigned char*>(src);
  if (bits == 8) {
    const uint8_t b = base[index];
    return isUnsigned ? b : static_cast<int8_t>(b);
  }
  if (bits == 16) {
    uint16_t w = 0;
    std::memcpy(&w, base + 2 * static_cast<size_t>(index), 2);
    return isUnsigned ? w : static_cast<int16_t>(w);
  }
  uint32_t d = 0;
  std::memcpy(&d, base + 4 * static_cast<size_t>(index), 4);
  return isUnsigned ? static_cast<double>(d) : static_cast<double>(static_cast<int32_t>(d));
}

}  // namespace

void vrqsbIntToFloat(VrqContext& ctx, const void* src, float* dst, int32_t len, int32_t wordBits, uint32_t flags) {
  static constexpr const char* kFn = "vrqsbIntToFloat";
  ctx.status = kVrqOk;
  ArgCheck check(ctx, kFn, kUnit);
  check(len <= 0, "len<=0", __LINE__);
  check(src == nullptr, "src==0", __LINE__);
  check(dst == nullptr, "dst==0", __LINE__);
  check(!ValidWord(wordBits), "Invalid size of an integer", __LINE__);
  check(flags != 0 && flags != kVrqUnsigned, "Invalid conversion flag", __LINE__);
  if (check.Failed()) return;
  const bool isUnsigned = flags == kVrqUnsigned;
  // This case, used by the 16-bit transforms, reads through an int16_t pointer and so needs an
  // aligned source, unlike the general loop below. Both loops run forward, so a dst that starts at
  // a narrower src would overwrite words not yet read.
  if (wordBits == 16 && !isUnsigned) {
    const auto* words = static_cast<const int16_t*>(src);
    for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<float>(words[i]);
    return;
  }
  // 32-bit values beyond 2^24 may lose low bits here: 16777217 becomes 16777216.
  for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<float>(LoadWord(src, i, wordBits, isUnsigned));
}

void vrqsbFloatToInt(VrqContext& ctx, const float* src, void* dst, int32_t len, int32_t wordBits, uint32_t flags) {
  static constexpr const char* kFn = "vrqsbFloatToInt";
  ctx.status = kVrqOk;
  const uint32_t rounding = flags & (kVrqRoundNearest | kVrqRoundZero | kVrqRoundDown | kVrqRoundUp);
  // Clearing the lowest set bit must leave zero, so exactly one rounding bit passes: 0x80 does,
  // while 0x180 & 0x17F leaves 0x100 and is refused.
  const bool oneRounding = rounding != 0 && (rounding & (rounding - 1)) == 0;
  ArgCheck check(ctx, kFn, kUnit);
  check(len <= 0, "len<=0", __LINE__);
  check(src == nullptr, "src==0", __LINE__);
  check(dst == nullptr, "dst==0", __LINE__);
  check(!ValidWord(wordBits), "Invalid size of an integer", __LINE__);
  check(!oneRounding, "Invalid conversion flag", __LINE__);
  if (check.Failed()) return;

  const bool isUnsigned = (flags & kVrqUnsigned) != 0;
  // The limits are exact in double for all three sizes: 16 bits give -32768 to 32767 signed and 0
  // to 65535 unsigned.
  const double hi = isUnsigned ? std::ldexp(1.0, wordBits) - 1.0 : std::ldexp(1.0, wordBits - 1) - 1.0;
  const double lo = isUnsigned ? 0.0 : -std::ldexp(1.0, wordBits - 1);
  bool reportedHigh = false;
  bool reportedNegative = false;
  // A value out of range is a per-element finding: saturated with kVrqSaturate, otherwise its element is
  // left as it was; the rest of the vector is converted either way. kVrqReportRange reports the first
  // finding of each kind once per call.
  for (int32_t i = 0; i < len; ++i) {
    const double v = src[i];
    // NaN fails every comparison, so without this branch saturation would store the lower limit;
    // it stores 0 instead.
    if (std::isnan(v)) {
      if (flags & kVrqSaturate) StoreWord(dst, i, wordBits, isUnsigned, 0.0);
      if ((flags & kVrqReportRange) && !reportedHigh) {
        reportedHigh = true;
        vrqReportError(ctx, kVrqBadArgument, kFn, "A float exceeds an integer", kUnit, __LINE__);
      }
      continue;
    }
    // Rounding comes before the range test, so the result decides: to nearest, 32767.25 becomes
    // 32767 and fits, while 32767.5 becomes 32768 and does not.
    const double r = RoundBy(v, rounding);
    if (r >= lo && r <= hi) {
      StoreWord(dst, i, wordBits, isUnsigned, r);
      continue;
    }
    if (flags & kVrqSaturate) StoreWord(dst, i, wordBits, isUnsigned, r > hi ? hi : lo);
    if (!(flags & kVrqReportRange)) continue;
    // Only unsigned targets have the separate negative finding; a signed value that is too low
    // shares the message and the once-only flag of one that is too high. Either report leaves
    // kVrqBadArgument in the status although the loop runs on to the end.
    if (isUnsigned && r < 0.0) {
      if (!reportedNegative) {
        reportedNegative = true;
        vrqReportError(ctx, kVrqBadArgument, kFn, "A negative float cannot be converted to unsigned", kUnit, __LINE__);
      }
    } else if (!reportedHigh) {
      reportedHigh = true;
      vrqReportError(ctx, kVrqBadArgument, kFn, "A float exceeds an integer", kUnit, __LINE__);
    }
  }
}

// Unlike the conversions this does not clear the status first, so a transform that ends with it
// keeps its own.
void vrqsbMpy1(VrqContext& ctx, float value, float* vector, int32_t n) {
  static constexpr const char* kFn = "vrqsbMpy1";
  ArgCheck check(ctx, kFn, "vrqarith");
  check(n <= 0, "n<=0", __LINE__);
  check(vector == nullptr, "dst==0", __LINE__);
  if (check.Failed()) return;
  for (int32_t i = 0; i < n; ++i) vector[i] *= value;
}

double VrqScaleOf(int32_t s) {
  // Beyond +-2000 the double scale is already 0 or infinite; the bound keeps -s defined.
  const int32_t bounded = s < -2000 ? -2000 : (s > 2000 ? 2000 : s);
  // A positive s shrinks the values and a negative one enlarges them: s = 3 gives 0.125, s = -2
  // gives 4.
  return std::ldexp(1.0, -bounded);
}

int16_t VrqScaleTo16(double value, int mode, int32_t s) { return VrqScaledTo16(value, mode, VrqScaleOf(s)); }

int16_t VrqScaledTo16(double value, int mode, double scale) {
  if (mode == kVrqScaleHold) {
    // The product is narrowed to float before it is clamped and truncated, which can change the
    // result: 32766.9999 becomes 32767, not 32766.
    const float p = static_cast<float>(value * scale);
    if (std::isnan(p)) return 0;
    if (p >= 32767.0f) return 32767;
    if (p <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::trunc(p));
  }
  const double p = std::trunc(value * scale);
  if (!std::isfinite(p)) return 0;
  // The low 16 bits of the truncated value; fmod is exact, so this holds for any magnitude.
  const double low = std::fabs(p) < 0x1p62 ? p : std::fmod(p, 65536.0);
  // Going through int64_t and uint16_t keeps the low 16 bits for negative values too: 40000 gives
  // -25536 and -40000 gives 25536.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(low)));
}

}  // namespace hwdsp::vrq
