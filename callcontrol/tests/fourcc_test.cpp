// The four-character code: case-blind comparison, text in and out.
#include <gtest/gtest.h>

#include <cstring>

#include "fourcc.h"

namespace {

TEST(FourCC, CodesCompareWithoutLetterCase) {
  struct Case {
    const char* held;
    const char* other;
    int equal;
  };
  // Only letters fold: "yUy2" equals "YUY2", while "ab1 " and "AB2 " still differ in their digit.
  const Case cases[] = {
      {"h263", "H263", 1}, {"H263", "h263", 1}, {"yUy2", "YUY2", 1},
      {"H263", "H261", 0}, {"a 1b", "A 1B", 1},  // digits and spaces pass unchanged
      {"ab1 ", "AB2 ", 0}, {"", "", 1},         {"", "A", 0},
  };
  for (const Case& c : cases) {
    CFourCC held, other;
    held.SetText(c.held);
    other.SetText(c.other);
    EXPECT_EQ(held.IsCode(other.code), c.equal) << c.held << " / " << c.other;
    EXPECT_EQ(held == other, c.equal) << c.held << " / " << c.other;
  }
  EXPECT_EQ(CFourCC(0).GetUpperCode(), 0u);
  // The first character is the lowest byte: 'H' is 0x48 at the bottom, '3' is 0x33 at the top.
  EXPECT_EQ(cfx::Fourcc("H263"), 0x33363248u);
  CFourCC nul(0x00620061);  // "ab" then two zero bytes
  EXPECT_EQ(nul.GetUpperCode(), 0x00420041u);
}

TEST(FourCC, TextInAndOut) {
  CFourCC c;
  // Short text leaves the upper bytes zero: 'Y' 0x59 plus 'V' 0x56 shifted by 8 gives 0x5659.
  // Longer text is cut after four characters.
  EXPECT_EQ(c.SetText("YV").code, 0x5659u);
  EXPECT_EQ(c.SetText("ABCDEF").code, cfx::Fourcc("ABCD"));
  // The second argument limits the characters taken, here to 'A' and 'B'.
  EXPECT_EQ(c.SetText("ABCDEF", 2).code, 0x4241u);
  EXPECT_EQ(c.SetText(nullptr).code, 0u);
  char text[5] = {};
  EXPECT_EQ(CFourCC(0x32595559).Format(text), 1);
  EXPECT_STREQ(text, "YUY2");
  c.SetText("yuy2");
  c.Format(text);
  EXPECT_STREQ(text, "yuy2");
  EXPECT_EQ(c.FormatUpper(text), 1);
  EXPECT_STREQ(text, "YUY2");
  CFourCC copy(c);
  CFourCC assigned;
  assigned = copy;
  EXPECT_EQ(assigned.code, c.code);
  EXPECT_EQ(&assigned.SetCode(7), &assigned);
}

}  // namespace
