// DrawText's layout on its own, with made-up advances, so the widths in the tables are exact.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gdi/gdi.h"
#include "gdi/textlayout.h"

namespace {

using qz::gdi::LaidLine;
using qz::gdi::LayOutText;

// Every character is 10 pixels wide, "W" 30, control characters 0.
int Advance(unsigned char c) {
  if (c < 0x20) return 0;
  return c == 'W' ? 30 : 10;
}

std::vector<std::string> Texts(const std::vector<LaidLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

struct WrapCase {
  const char* text;
  int width;
  std::vector<std::string> lines;
};

TEST(GdiTextLayout, WordBreakingTable) {
  const WrapCase cases[] = {
      {"one two three", 130, {"one two three"}},
      {"one two three", 129, {"one two", "three"}},
      {"one two three", 70, {"one two", "three"}},
      {"one two three", 69, {"one", "two", "three"}},
      // Blanks hang past the line's end and never start the next line.
      {"one   two", 30, {"one", "two"}},
      {"one two   ", 70, {"one two"}},
      // A word longer than the line breaks before the first character that does not fit.
      {"abcdefgh", 30, {"abc", "def", "gh"}},
      {"ab abcdefgh", 40, {"ab", "abcd", "efgh"}},
      // A line holds at least one character, however narrow; a paragraph's leading blanks stay with its
      // first word.
      {"WW", 10, {"W", "W"}},
      {"  ab cd", 20, {"  a", "b", "cd"}},
      {"aW", 35, {"a", "W"}},
      // Line breaks: LF, CR and CR LF each end a line; a final break adds no line, two add an empty one.
      {"a\nb", 100, {"a", "b"}},
      {"a\r\nb\rc", 100, {"a", "b", "c"}},
      {"a\n", 100, {"a"}},
      {"a\n\nb", 100, {"a", "", "b"}},
      {"one two\nthree four", 90, {"one two", "three", "four"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.width));
    const auto lines = LayOutText(c.text, DT_WORDBREAK, c.width, 80, Advance);
    EXPECT_EQ(Texts(lines), c.lines);
    for (const auto& l : lines) {
      if (l.text.find_first_not_of(' ') + 1 < l.text.size()) {
        EXPECT_LE(l.width, c.width) << "only a lone character may overflow";
      }
      int sum = 0;
      for (int a : l.advances) sum += a;
      EXPECT_EQ(sum, l.width);
    }
  }
}

TEST(GdiTextLayout, WithoutWordBreakOnlyLineBreaksSplitAndSingleLineKeepsThem) {
  EXPECT_EQ(Texts(LayOutText("a long line\nnext", 0, 20, 80, Advance)),
            (std::vector<std::string>{"a long line", "next"}));
  const auto single = LayOutText("a\nb", DT_SINGLELINE | DT_WORDBREAK, 5, 80, Advance);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].text, "a\nb");
  EXPECT_EQ(single[0].width, 20) << "the line break is drawn as nothing";
}

struct PrefixCase {
  const char* text;
  UINT format;
  const char* shown;
  std::vector<bool> underlined;
};

TEST(GdiTextLayout, PrefixMarks) {
  const PrefixCase cases[] = {
      {"&File", 0, "File", {true, false, false, false}},
      {"Save &As", 0, "Save As", {false, false, false, false, false, true, false}},
      {"A&&B", 0, "A&B", {false, false, false}},
      {"&&&x", 0, "&x", {false, true}},
      {"end&", 0, "end", {false, false, false}},
      {"&File", DT_NOPREFIX, "&File", {false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto lines = LayOutText(c.text, c.format | DT_SINGLELINE, 1000, 80, Advance);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.shown);
    EXPECT_EQ(lines[0].underlined, c.underlined);
    EXPECT_EQ(lines[0].width, 10 * static_cast<int>(lines[0].text.size()));
  }
}

TEST(GdiTextLayout, TabsJumpToTheNextStopOnlyWhenExpanded) {
  // Stops every 40 pixels: "a" ends at 10, the tab jumps to 40, "b" ends at 50, the next tab to 80.
  const auto lines = LayOutText("a\tb\tc", DT_SINGLELINE | DT_EXPANDTABS, 1000, 40, Advance);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].advances, (std::vector<int>{10, 30, 10, 30, 10}));
  EXPECT_EQ(lines[0].width, 90);
  const auto plain = LayOutText("a\tb", DT_SINGLELINE, 1000, 40, Advance);
  EXPECT_EQ(plain[0].width, 20);
}

TEST(GdiTextLayout, EndEllipsisCutsALineThatDoesNotFitAndLeavesOneThatDoes) {
  struct Case {
    const char* text;
    int width;
    const char* shown;
  } cases[] = {
      {"abcdefghij", 100, "abcdefghij"},
      {"abcdefghij", 99, "abcdef..."},
      {"abcdefghij", 60, "abc..."},
      {"abcdefghij", 20, "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const auto lines = LayOutText(c.text, DT_SINGLELINE | DT_END_ELLIPSIS, c.width, 80, Advance);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.shown);
    EXPECT_EQ(lines[0].width, 10 * static_cast<int>(lines[0].text.size()));
  }
}

}  // namespace
