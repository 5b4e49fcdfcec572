/*
 * Checks the string class by its results: construction, comparison in code page 1252, substrings
 * and searches with arguments out of range, writing straight into the buffer, and concatenation.
 */
#include "framework/cstring.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(CString, BuildsFromNullAndCountedText) {
  EXPECT_TRUE(CString(static_cast<LPCSTR>(nullptr)).IsEmpty());
  EXPECT_EQ(CString("abcdef", 3), "abc");
  EXPECT_EQ(CString('x', 3), "xxx");
  EXPECT_TRUE(CString('x', 0).IsEmpty());
  CString s("a\0b", 3);  // the length is kept, a zero byte included
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_EQ(s[2], 'b');
}

TEST(CString, ComparesWithAndWithoutCaseOverCodePage1252) {
  CString s("Caf\xC9");  // CafÉ
  EXPECT_EQ(s.CompareNoCase("caf\xE9"), 0);
  EXPECT_NE(s.Compare("caf\xE9"), 0);
  EXPECT_LT(CString("abc").Compare("abd"), 0);
  EXPECT_GT(CString("b").CompareNoCase("A"), 0);
  s.MakeLower();
  EXPECT_EQ(s, "caf\xE9");
  s.MakeUpper();
  EXPECT_EQ(s, "CAF\xC9");
}

TEST(CString, SubstringsStayInsideTheText) {
  CString s("Hello");
  EXPECT_EQ(s.Left(2), "He");
  EXPECT_EQ(s.Left(99), "Hello");
  EXPECT_EQ(s.Left(-1), "");
  EXPECT_EQ(s.Mid(3), "lo");
  EXPECT_EQ(s.Mid(9), "");
  EXPECT_EQ(s.Mid(1, 99), "ello");
  EXPECT_EQ(s.Right(3), "llo");
  EXPECT_EQ(s.Right(9), "Hello");
  EXPECT_EQ(s.Find('l'), 2);
  EXPECT_EQ(s.Find('l', 3), 3);
  EXPECT_EQ(s.Find("lo"), 3);
  EXPECT_EQ(s.Find("x"), -1);
  EXPECT_EQ(s.Find("H", 99), -1);
  EXPECT_EQ(s.GetAt(5), '\0');
  // Index -1 and index 5, where the ending zero stands, are outside the text, so both writes are
  // ignored.
  s.SetAt(-1, 'x');
  s.SetAt(5, 'x');
  EXPECT_EQ(s, "Hello");
}

TEST(CString, BufferKeepsTheTextAndEndsAtTheFirstZero) {
  CString s("abc");
  char* p = s.GetBuffer(10);
  EXPECT_STREQ(p, "abc");
  // Eight characters and the ending zero fit in the room for ten asked for above.
  std::strcpy(p, "abcdefgh");
  s.ReleaseBuffer();
  EXPECT_EQ(s, "abcdefgh");
  // Asks for no extra room but still gives the current text for writing.
  p = s.GetBuffer(0);
  p[2] = '\0';
  s.ReleaseBuffer();
  EXPECT_EQ(s, "ab");
  p = s.GetBufferSetLength(4);
  std::memcpy(p, "wxyz", 4);
  // The four bytes copied have no ending zero, so the length is given instead of searched for.
  s.ReleaseBuffer(2);
  EXPECT_EQ(s, "wx");
  s.ReleaseBuffer(50);  // beyond the buffer: stays as it is
  EXPECT_EQ(s, "wx");
}

TEST(CString, Concatenates) {
  CString s = CString("a") + "b" + CString("c") + 'd';
  EXPECT_EQ(s, "abcd");
  EXPECT_EQ("x" + s, "xabcd");
  // The text being appended is the text being grown.
  s += s;
  EXPECT_EQ(s, "abcdabcd");
  EXPECT_STREQ(static_cast<LPCSTR>(s), "abcdabcd");
}

}  // namespace
