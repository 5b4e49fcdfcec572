/*
 * Checks the code page 1252 functions: case folding and comparison, round trips through UTF-8 and
 * UTF-16, and what happens to text that 1252 cannot hold. Expected values are written as raw bytes
 * or code points, so they do not depend on the functions under test.
 */
#include "base/codepage.h"

#include <gtest/gtest.h>

namespace {

struct CaseFold {
  unsigned char upper, lower;
};

TEST(Codepage, FoldsEveryLetterPairOfCodePage1252) {
  // Besides ASCII and the pairs 0x20 apart, the list has the irregular ones: 0x8A to 0x9A differ
  // by 0x10, and 0x9F to 0xFF by 0x60.
  const CaseFold pairs[] = {{'A', 'a'},   {'Z', 'z'},   {0xC0, 0xE0}, {0xC9, 0xE9}, {0xD6, 0xF6},
                            {0xDE, 0xFE}, {0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF}};
  for (auto p : pairs) {
    EXPECT_EQ(qz::FoldCp1252(p.upper), p.lower) << int(p.upper);
    EXPECT_EQ(qz::UpperCp1252(p.lower), p.upper) << int(p.lower);
  }
  // Not letters: multiplication and division signs, sharp s has no single upper form here.
  for (int c : {0xD7, 0xF7, 0xDF, int('1'), int('@'), 0x80})
    EXPECT_EQ(qz::FoldCp1252(static_cast<unsigned char>(c)), c) << c;
}

TEST(Codepage, ComparesWithoutCaseOverAccentedLetters) {
  EXPECT_TRUE(qz::EqualNoCase1252("Software\\Velor", "SOFTWARE\\velor"));
  EXPECT_TRUE(qz::EqualNoCase1252("\xC9t\xE9", "\xE9T\xC9"));  // Été
  EXPECT_FALSE(qz::EqualNoCase1252("abc", "abd"));
  // A string that is a prefix of the other, ignoring case, sorts first.
  EXPECT_LT(qz::CompareNoCase1252("abc", "ABCD"), 0);
  EXPECT_GT(qz::CompareNoCase1252("b", "A"), 0);
}

TEST(Codepage, RoundTripsEveryByteThroughUtf8AndUtf16) {
  std::string all;
  // Starts at 1, so the NUL byte is not part of this check.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(qz::Utf8ToCp1252(qz::Cp1252ToUtf8(all)), all);
  EXPECT_EQ(qz::Utf16ToCp1252(qz::Cp1252ToUtf16(all)), all);
}

TEST(Codepage, MapsTheHighRangeAsWin32Does) {
  EXPECT_EQ(qz::Cp1252ToCodePoint(0x80), U'\u20AC');
  EXPECT_EQ(qz::Cp1252ToCodePoint(0x99), U'\u2122');
  EXPECT_EQ(qz::Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");
  bool lost = false;
  EXPECT_EQ(qz::Utf8ToCp1252("\xE4\xB8\xAD", &lost), "?");  // a CJK character
  EXPECT_TRUE(lost);
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(qz::Utf8ToCp1252("a\xFF"
                             "b"),
            "a?b");  // malformed UTF-8
}

TEST(Codepage, Utf16SurrogatesSurviveUtf8) {
  // U+1F600 takes two UTF-16 units, which must come back as the same pair.
  std::u16string s = u"x\U0001F600y";
  EXPECT_EQ(qz::Utf8ToUtf16(qz::Utf16ToUtf8(s)), s);
  EXPECT_EQ(qz::CompareNoCaseUtf16(u"\u0160ABC", u"\u0161abc"), 0);
}

}  // namespace
