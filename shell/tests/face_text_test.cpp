// Templates filled with one argument, and those that are not trusted with it.
#include <gtest/gtest.h>

#include "face_text.h"

namespace {

// A doubled percent sign counts as text and becomes one; other conversions, a second %s or a lone
// trailing percent sign refuse the whole template, since one string argument could not satisfy
// them.
TEST(FillOneString, TakesOnlyTemplatesWithExactlyOnePercentS) {
  struct Case {
    const char* templ;
    std::optional<std::string> out;
  } cases[] = {
      {"Processor: %s", "Processor: Lynx"},  {"%s", "Lynx"},
      {"100%% %s ready", "100% Lynx ready"}, {"", std::nullopt},
      {"no argument", std::nullopt},         {"%s and %s", std::nullopt},
      {"%d items %s", std::nullopt},         {"%s %n", std::nullopt},
      {"trailing %", std::nullopt},          {"%S upper", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FillOneString(c.templ, "Lynx"), c.out) << c.templ;
  EXPECT_EQ(FillOneString("[%s]", "50%s"), "[50%s]") << "the argument is not read as a template";
}

// Leading blanks are skipped, a fraction is cut and trailing text ignored. Zero, 500 and values
// that are not finite give the fallback, here 9; "1e9" does too because its exponent is read, not
// just its 1.
TEST(FontHeights, ReadANumberWithBoundsAndAFallBack) {
  const std::pair<const char*, int> cases[] = {
      {"14", 14}, {"  18", 18}, {"\t-12", -12}, {"13.9", 13}, {"16 pixels", 16}, {"", 9},      {"abc", 9},
      {"0", 9},   {"1e9", 9},   {"-1e9", 9},    {"nan", 9},   {"inf", 9},        {"499", 499}, {"500", 9},
  };
  for (auto [text, height] : cases) EXPECT_EQ(ParseFontHeight(text, 9), height) << text;
  EXPECT_EQ(ParseFontHeight(nullptr, 9), 9);
}

// The break goes after the blank, which stays on the first line. A template that cannot be filled
// yields the bare name, even when too wide.
TEST(OverlayLines, BreakBeforeTheNameOnlyWhenTooWideAndTheLeadHasABlank) {
  struct Case {
    const char* templ;
    bool tooWide;
    std::string out;
  } cases[] = {
      {"Optimised for %s", false, "Optimised for Lynx 9"}, {"Optimised for %s", true, "Optimised for \r\nLynx 9"},
      {"Optimised:%s now", true, "Optimised:Lynx 9 now"},                              // no blank before the name
      {"100%% for %s", true, "100% for \r\nLynx 9"},       {"%d %s", true, "Lynx 9"},  // not trusted: the name alone
  };
  for (const Case& c : cases) EXPECT_EQ(OverlayLine(c.templ, "Lynx 9", c.tooWide), c.out) << c.templ;
}

}  // namespace
