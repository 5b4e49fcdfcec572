#include "host/config_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "host/testing/fake_host.h"

namespace hwdsp {
namespace {

using testing::FakeHost;
using testing::kTestKeyPath;

struct ParseCase {
  std::string text;
  double expected;
};

TEST(ConfigNumberTest, ParsesTheDecimalTextForms) {
  const ParseCase cases[] =
      {
          {"1.5", 1.5},    {" -2.5e1", -25.0}, {"1,5", 15.0},  // the comma is skipped, not a decimal point
          {"0,5", 5.0},    {"abc", 0.0},       {"", 0.0},        {"   ", 0.0},
          {"+7", 7.0},     {"  -3", -3.0},     {"2.5e-1", 0.25}, {"1e+2", 100.0},
          {"5E3", 5000.0}, {"4e0", 4.0},       {"1.2.5", 1.25},  // a second point is ignored
          {"1.5x2", 1.52},                                       // other characters do not end the parse
          {"-x4", -4.0},   {"e5", 0.0},                          // no mantissa digits
          {"1e2-1", 1e21},                                       // a sign after exponent digits is skipped
          {"8.7", 8.7},    {"1.9", 1.9},       {"0.004", 0.004}, {"3162000", 3162000.0},
          {" - 5", -5.0},   // the sign is taken right after the blanks, the blank after it skipped
          {"1e-x5", 1e-5},  // a non-digit after the exponent sign is no digit; later digits still count
          {"3e0-2", 0.03},  // while the exponent is still 0 a sign sets its sign
          {"2e1e1", 2e11},  // a second 'e' changes nothing
          {"2e1.5", 2e15},  // nor does a point inside the exponent
      };
  for (const ParseCase& c : cases) {
    EXPECT_DOUBLE_EQ(ParseConfigNumber(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ConfigNumberTest, StopsAtTheZeroByteAndTheBufferEnd) {
  EXPECT_EQ(ParseConfigNumber(std::string_view("12\0"
                                               "34",
                                               5)),
            12.0);
  // Digits beyond the 30-byte buffer are never looked at.
  const std::string longText = std::string(29, '1') + "99";
  EXPECT_DOUBLE_EQ(ParseConfigNumber(longText), ParseConfigNumber(std::string(29, '1') + "9"));
}

TEST(ConfigNumberTest, HugeExponentsAndValuesStayFinite) {
  EXPECT_EQ(ParseConfigNumber("1e999999999"), DBL_MAX);
  EXPECT_EQ(ParseConfigNumber("-1e999999999"), -DBL_MAX);
  EXPECT_EQ(ParseConfigNumber("1e-999999999"), 0.0);
  EXPECT_EQ(ConfigNumberToFloat(1e39), FLT_MAX);
  EXPECT_EQ(ConfigNumberToFloat(-1e39), -FLT_MAX);
  EXPECT_EQ(ConfigNumberToFloat(0.25), 0.25f);
}

TEST(ConfigNumberTest, ReadsTextValuesThroughTheRegistry) {
  FakeHost host;
  host.SetSetting("AEC_Mic_Gain", "1.5");
  host.SetSetting("AEC_Rcv_Gain", " -2.5e1");
  host.SetSetting("Exactly16", std::string(15, '1') + "2");
  host.SetSetting("Exactly17", std::string(16, '1') + "2");
  host.SetSetting("Exactly29", std::string(28, '1') + "2");
  host.SetSetting("Exactly30", std::string(29, '1') + "2");
  host.SetDword(kTestKeyPath, "AsDword", 7);
  IHostRegistry* reg = &host.Registry();

  EXPECT_EQ(ReadConfigNumber(reg, kTestKeyPath, "AEC_Mic_Gain", 9.0f), 1.5f);
  EXPECT_EQ(ReadConfigNumber(reg, kTestKeyPath, "aec_rcv_gain", 9.0f), -25.0f);
  EXPECT_EQ(ReadConfigNumber(reg, kTestKeyPath, "Missing", 9.0f), 9.0f);
  // The kernel's read of the 30-byte buffer has room for 16 UTF-16 characters and the zero: longer
  // texts, those of 30 characters among them, are treated as missing.
  EXPECT_EQ(ReadConfigNumber(reg, kTestKeyPath, "Exactly16", 9.0f), 1111111111111112.0f);
  EXPECT_EQ(ReadConfigNumber(reg, kTestKeyPath, "Exactly17", 9.0f), 9.0f);
  EXPECT_EQ(ReadConfigNumber(reg, kTestKeyPath, "Exactly29", 9.0f), 9.0f);
  EXPECT_EQ(ReadConfigNumber(reg, kTestKeyPath, "Exactly30", 9.0f), 9.0f);
  // Not a text value: its bytes are not parsed.
  EXPECT_EQ(ReadConfigNumber(reg, kTestKeyPath, "AsDword", 9.0f), 9.0f);
  EXPECT_EQ(ReadConfigNumber(reg, "\\REGISTRY\\MACHINE\\NoSuchKey", "AEC_Mic_Gain", 9.0f), 9.0f);
  EXPECT_EQ(ReadConfigNumber(nullptr, kTestKeyPath, "AEC_Mic_Gain", 9.0f), 9.0f);
  // Every key opened was closed again.
  EXPECT_EQ(host.OpenKeyCount(), 0);
}

TEST(ConfigNumberTest, ReadTextGivesTheZeroTerminatedBuffer) {
  FakeHost host;
  host.SetSetting("Mode", "4");
  char text[kConfigTextSize];
  ASSERT_TRUE(ReadConfigText(&host.Registry(), kTestKeyPath, "Mode", text));
  EXPECT_STREQ(text, "4");
  EXPECT_FALSE(ReadConfigText(&host.Registry(), kTestKeyPath, "Other", text));
}

}  // namespace
}  // namespace hwdsp
