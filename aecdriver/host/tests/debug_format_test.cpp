/*
 * Checks how the host turns a double into text. Each table value goes through FormatHostFloat into
 * a fixed buffer, and both the success flag and the exact text are compared.
 */
#include "host/debug_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace hwdsp {
namespace {

struct FloatCase {
  double value;
  const char* text;
  bool ok;
};

TEST(DebugFormatTest, PrintsSignIntegerFractionAndExponent) {
  // The exponents shown are multiples of eight: 0.5 is 50000000 times 1E-8. Zero prints without
  // sign or exponent.
  const FloatCase cases[] = {
      {0.0, "0.0", true},
      {-1234.5, "-1234.50000000E0", true},
      {1.0, "+1.00000000E0", true},
      {0.5, "+50000000.00000000E-8", true},
      {2.5e9, "+25.00000000E8", true},
      {1e-57, " *err* ", false},
      {1e65, " *err* ", false},
      {-1e65, " *err* ", false},
      {INFINITY, " *err* ", false},
      {NAN, " *err* ", false},
  };
  for (const FloatCase& c : cases) {
    char text[kHostFloatTextSize];
    EXPECT_EQ(FormatHostFloat(c.value, text), c.ok) << c.value;
    EXPECT_STREQ(text, c.text) << c.value;
  }
}

TEST(DebugFormatTest, TheWholeRangeBetweenTheLimitsPrints) {
  char text[kHostFloatTextSize];
  EXPECT_TRUE(FormatHostFloat(1e-55, text)) << text;
  EXPECT_TRUE(FormatHostFloat(9e63, text)) << text;
  // 9e63 is 90000000 times 1E56, hence the prefix.
  EXPECT_EQ(std::string(text).substr(0, 3), "+90");
}

}  // namespace
}  // namespace hwdsp
