/*
 * Pins down the numeric conversions: float to 8, 16 and 32 bit integers and back, an in-place
 * multiply, and the narrowing of a double to 16 bits. Calls that take a context get one from a
 * TestContext, which collects what the error handler receives, so a test can check output, stored
 * status and reports together. Tables of cases hold the boundary values, and several destinations
 * start with marker values so that an untouched element can be told from a converted one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "vrq/tests/vrq_test_support.h"
#include "vrq/vrq.h"

namespace hwdsp::vrq {
namespace {

using testing::TestContext;

// Nearest sends ties to the even neighbour: 2.5 gives 2 and 3.5 gives 4, with the same rule below
// zero. Zero truncates, so -2.5 gives -2, while down gives -3 and up takes 2.1 to 3.
TEST(VrqFloatToInt, RoundingModes) {
  struct Case {
    float value;
    uint32_t rounding;
    int32_t expected;
  };
  const Case cases[] = {
      {2.5f, kVrqRoundNearest, 2},   {3.5f, kVrqRoundNearest, 4}, {-2.5f, kVrqRoundNearest, -2},
      {-3.5f, kVrqRoundNearest, -4}, {2.4f, kVrqRoundNearest, 2}, {2.6f, kVrqRoundNearest, 3},
      {-2.5f, kVrqRoundZero, -2},    {2.9f, kVrqRoundZero, 2},    {-2.5f, kVrqRoundDown, -3},
      {2.5f, kVrqRoundDown, 2},      {2.1f, kVrqRoundUp, 3},      {-2.9f, kVrqRoundUp, -2},
      {0.5f, kVrqRoundNearest, 0},   {1.5f, kVrqRoundNearest, 2}, {-0.5f, kVrqRoundNearest, 0},
  };
  TestContext t;
  for (const Case& c : cases) {
    int32_t out = 12345;
    vrqsbFloatToInt(t.ctx, &c.value, &out, 1, 32, c.rounding);
    EXPECT_EQ(out, c.expected) << c.value << " flags " << c.rounding;
  }
  EXPECT_TRUE(t.reports.empty());
}

// The range is judged after rounding: 32767.4 rounds to 32767 and fits, but 32767.5 is a tie that
// goes to 32768 and does not. The largest in-range 32 bit inputs are the last floats below the
// limit, 2^31 - 128 signed and 2^32 - 256 unsigned.
TEST(VrqFloatToInt, RangeOfEveryWord) {
  struct Case {
    int32_t bits;
    uint32_t extra;
    float value;
    int64_t saturated;  // the element with kVrqSaturate
    bool inRange;
  };
  const Case cases[] = {
      {8, 0, 127.0f, 127, true},
      {8, 0, 128.0f, 127, false},
      {8, 0, -128.0f, -128, true},
      {8, 0, -129.0f, -128, false},
      {8, kVrqUnsigned, 255.0f, 255, true},
      {8, kVrqUnsigned, 256.0f, 255, false},
      {16, 0, 32767.4f, 32767, true},
      {16, 0, 32767.5f, 32767, false},
      {16, 0, -32768.0f, -32768, true},
      {16, 0, -32768.6f, -32768, false},
      {16, kVrqUnsigned, 65535.0f, 65535, true},
      {16, kVrqUnsigned, 70000.0f, 65535, false},
      {32, 0, 2147483520.0f, 2147483520, true},
      {32, 0, 2147483648.0f, 2147483647, false},
      {32, 0, -2147483648.0f, INT32_MIN, true},
      {32, kVrqUnsigned, 4294967040.0f, 4294967040, true},
      {32, kVrqUnsigned, 4294967296.0f, 4294967295, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bits << " bits " << c.value);
    TestContext t;
    unsigned char sat[4] = {0x11, 0x11, 0x11, 0x11};
    vrqsbFloatToInt(t.ctx, &c.value, sat, 1, c.bits, kVrqRoundNearest | kVrqSaturate | c.extra);
    int64_t got = 0;
    const bool isUnsigned = c.extra & kVrqUnsigned;
    // Only the bytes that the width covers are read back, extended by sign or by zero: byte 0x80
    // is -128 signed but 128 unsigned.
    if (c.bits == 8) got = isUnsigned ? sat[0] : static_cast<int8_t>(sat[0]);
    if (c.bits == 16) {
      uint16_t w;
      std::memcpy(&w, sat, 2);
      got = isUnsigned ? w : static_cast<int16_t>(w);
    }
    if (c.bits == 32) {
      uint32_t d;
      std::memcpy(&d, sat, 4);
      got = isUnsigned ? static_cast<int64_t>(d) : static_cast<int32_t>(d);
    }
    EXPECT_EQ(got, c.saturated);
    EXPECT_TRUE(t.reports.empty());

    // Without saturation an out-of-range element is left as it was.
    unsigned char raw[4] = {0x11, 0x11, 0x11, 0x11};
    vrqsbFloatToInt(t.ctx, &c.value, raw, 1, c.bits, kVrqRoundNearest | c.extra);
    // An in-range result must change the bytes, which works because no expected value is made of
    // 0x11 bytes.
    EXPECT_EQ(std::memcmp(raw, "\x11\x11\x11\x11", 4) == 0, !c.inRange);
  }
}

TEST(VrqFloatToInt, OutOfRangeIsPerElementAndReportedOnRequest) {
  TestContext t;
  const float src[4] = {1.0f, 40000.0f, -2.0f, -50000.0f};
  int16_t dst[4] = {9, 9, 9, 9};
  // 40000 and -50000 lie outside int16_t, yet their neighbours are still converted. Without
  // kVrqReportRange the skipped elements leave no report and the status stays 0.
  vrqsbFloatToInt(t.ctx, src, dst, 4, 16, kVrqRoundNearest);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[1], 9);
  EXPECT_EQ(dst[2], -2);
  EXPECT_EQ(dst[3], 9);
  EXPECT_TRUE(t.reports.empty());
  EXPECT_EQ(t.ctx.status, 0);

  // Reporting does not stop the conversion: the clamped values are written and the status still
  // becomes -5.
  vrqsbFloatToInt(t.ctx, src, dst, 4, 16, kVrqRoundNearest | kVrqSaturate | kVrqReportRange);
  EXPECT_EQ(dst[1], 32767);
  EXPECT_EQ(dst[3], -32768);
  ASSERT_EQ(t.reports.size(), 1u);  // once per call
  EXPECT_EQ(t.reports[0].message, "A float exceeds an integer");
  EXPECT_EQ(t.reports[0].unit, "vrqcvrts");
  EXPECT_EQ(t.ctx.status, -5);

  t.reports.clear();
  const float negative[2] = {-1.0f, 3.0f};
  uint16_t u[2] = {7, 7};
  vrqsbFloatToInt(t.ctx, negative, u, 2, 16, kVrqRoundZero | kVrqUnsigned | kVrqSaturate | kVrqReportRange);
  EXPECT_EQ(u[0], 0);
  EXPECT_EQ(u[1], 3);
  ASSERT_EQ(t.reports.size(), 1u);
  EXPECT_EQ(t.reports[0].message, "A negative float cannot be converted to unsigned");

  // The next good call clears the status.
  vrqsbFloatToInt(t.ctx, src, dst, 1, 16, kVrqRoundNearest);
  EXPECT_EQ(t.ctx.status, 0);
}

// NaN has no nearer end of the range, so saturation gives 0 rather than -32768 or 32767; without
// it the element keeps its 5.
TEST(VrqFloatToInt, NotANumberIsOutOfRange) {
  TestContext t;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  int16_t out = 5;
  vrqsbFloatToInt(t.ctx, &nan, &out, 1, 16, kVrqRoundNearest);
  EXPECT_EQ(out, 5);
  vrqsbFloatToInt(t.ctx, &nan, &out, 1, 16, kVrqRoundNearest | kVrqSaturate);
  EXPECT_EQ(out, 0);
}

// Each row spoils one argument and leaves the rest valid, so the message identifies the check that
// fired. Float to integer needs one rounding flag: kVrqSaturate alone is refused, and so are two
// roundings together.
TEST(VrqConversions, ChecksReportAndConvertNothing) {
  struct Case {
    const char* name;
    bool intToFloat;
    int32_t len;
    bool nullSrc;
    bool nullDst;
    int32_t bits;
    uint32_t flags;
    const char* message;
  };
  const Case cases[] = {
      {"i len 0", true, 0, false, false, 16, 0, "len<=0"},
      {"i len -1", true, -1, false, false, 16, 0, "len<=0"},
      {"i src", true, 2, true, false, 16, 0, "src==0"},
      {"i dst", true, 2, false, true, 16, 0, "dst==0"},
      {"i size", true, 2, false, false, 12, 0, "Invalid size of an integer"},
      {"i flag", true, 2, false, false, 16, 0x80, "Invalid conversion flag"},
      {"f len", false, 0, false, false, 16, kVrqRoundNearest, "len<=0"},
      {"f src", false, 2, true, false, 16, kVrqRoundNearest, "src==0"},
      {"f dst", false, 2, false, true, 16, kVrqRoundNearest, "dst==0"},
      {"f size", false, 2, false, false, 64, kVrqRoundNearest, "Invalid size of an integer"},
      {"f no rounding", false, 2, false, false, 16, kVrqSaturate, "Invalid conversion flag"},
      {"f two roundings", false, 2, false, false, 16, kVrqRoundNearest | kVrqRoundUp, "Invalid conversion flag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestContext t;
    float f[2] = {1.0f, 2.0f};
    int16_t w[2] = {3, 4};
    // The arrays swap roles with the direction. Had a conversion run, f[0] would become 3 or w[0]
    // would become 1, so the checks below catch it either way.
    if (c.intToFloat)
      vrqsbIntToFloat(t.ctx, c.nullSrc ? nullptr : w, c.nullDst ? nullptr : f, c.len, c.bits, c.flags);
    else
      vrqsbFloatToInt(t.ctx, c.nullSrc ? nullptr : f, c.nullDst ? nullptr : w, c.len, c.bits, c.flags);
    ASSERT_EQ(t.reports.size(), 1u);
    EXPECT_EQ(t.reports[0].status, -5);
    EXPECT_EQ(t.reports[0].message, c.message);
    EXPECT_EQ(t.reports[0].unit, "vrqcvrts");
    EXPECT_EQ(t.ctx.status, -5);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(w[0], 3);
  }
}

TEST(VrqIntToFloat, SignedAndUnsignedWords) {
  TestContext t;
  const uint8_t bytes[3] = {0x00, 0x7F, 0xFF};
  float f[3];
  vrqsbIntToFloat(t.ctx, bytes, f, 3, 8, 0);
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[1], 127.0f);
  EXPECT_EQ(f[2], -1.0f);
  vrqsbIntToFloat(t.ctx, bytes, f, 3, 8, kVrqUnsigned);
  EXPECT_EQ(f[2], 255.0f);
  const int16_t words[2] = {-32768, 32767};
  vrqsbIntToFloat(t.ctx, words, f, 2, 16, 0);
  EXPECT_EQ(f[0], -32768.0f);
  EXPECT_EQ(f[1], 32767.0f);
  vrqsbIntToFloat(t.ctx, words, f, 2, 16, kVrqUnsigned);
  EXPECT_EQ(f[0], 32768.0f);
  const uint32_t dwords[2] = {0xFFFFFFFFu, 0x80000000u};
  vrqsbIntToFloat(t.ctx, dwords, f, 2, 32, 0);
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[1], -2147483648.0f);
  // A float has 24 significant bits, so 4294967295 cannot be held; its neighbours are 4294967040
  // and 4294967296, and the second is closer.
  vrqsbIntToFloat(t.ctx, dwords, f, 2, 32, kVrqUnsigned);
  EXPECT_EQ(f[0], 4294967296.0f);  // nearest float
  EXPECT_EQ(f[1], 2147483648.0f);
  EXPECT_TRUE(t.reports.empty());
}

TEST(VrqMpy1, ScalesInPlaceAndChecks) {
  TestContext t;
  float v[3] = {1.0f, -2.0f, 0.5f};
  vrqsbMpy1(t.ctx, 4.0f, v, 3);
  EXPECT_EQ(v[0], 4.0f);
  EXPECT_EQ(v[1], -8.0f);
  EXPECT_EQ(v[2], 2.0f);
  // Both bad calls must leave v alone; another multiply would have made v[0] 16.
  vrqsbMpy1(t.ctx, 4.0f, v, 0);
  vrqsbMpy1(t.ctx, 4.0f, nullptr, 3);
  ASSERT_EQ(t.reports.size(), 2u);
  EXPECT_EQ(t.reports[0].message, "n<=0");
  EXPECT_EQ(t.reports[1].message, "dst==0");
  EXPECT_EQ(t.reports[1].unit, "vrqarith");
  EXPECT_EQ(v[0], 4.0f);
}

// The value is multiplied by 2^-s and truncated toward zero; then mode 2 keeps the low 16 bits and
// mode 3 clamps. With s = 6, 6463 / 64 = 100.98 gives 100, and s = -1 doubles 3 to 6. 40000
// becomes 40000 - 65536 = -25536 in mode 2 and 32767 in mode 3.
TEST(VrqScaleTo16, ModesTwoAndThree) {
  struct Case {
    double value;
    int mode;
    int32_t s;
    int16_t expected;
  };
  // 1e30 in mode 2 expects 0 because a double of that size is a multiple of 65536, so its low 16
  // bits are clear. The last rows take s to both ends of int32_t, where -s no longer fits the type
  // for INT32_MIN.
  const Case cases[] = {
      {100.9, 2, 0, 100},
      {-100.9, 2, 0, -100},
      {32767.9, 2, 0, 32767},
      {32768.0, 2, 0, -32768},
      {40000.0, 2, 0, -25536},
      {-40000.7, 2, 0, 25536},
      {65536.0 * 3 + 5, 2, 0, 5},
      {6400.0, 2, 6, 100},
      {-6463.0, 2, 6, -100},
      {3.0, 2, -1, 6},
      {100.9, 3, 0, 100},
      {-100.9, 3, 0, -100},
      {40000.0, 3, 0, 32767},
      {-40000.0, 3, 0, -32768},
      {32767.9, 3, 0, 32767},
      {80000.0, 3, 1, 32767},
      {-65535.0, 3, 1, -32767},
      {6463.0, 3, 6, 100},
      {1e30, 2, 0, 0},
      {1e30, 3, 0, 32767},
      {5.0, 3, INT32_MIN, 32767},
      {5.0, 2, INT32_MAX, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VrqScaleTo16(c.value, c.mode, c.s), c.expected) << c.value << " mode " << c.mode << " s " << c.s;
}

}  // namespace
}  // namespace hwdsp::vrq
