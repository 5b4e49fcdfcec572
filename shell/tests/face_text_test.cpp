// Templates filled with one argument, and those that are not trusted with it.
#include <gtest/gtest.h>

#include "face_text.h"

namespace {

TEST(FillOneString, TakesOnlyTemplatesWithExactlyOnePercentS) {
  struct Case {
    const char* templ;
    std::optional<std::string> out;
  } cases[] = {
      {"Processor: %s", "Processor: Lynx"},
      {"%s", "Lynx"},
      {"100%% %s ready", "100% Lynx ready"},
      {"", std::nullopt},
      {"no argument", std::nullopt},
      {"%s and %s", std::nullopt},
      {"%d items %s", std::nullopt},
      {"%s %n", std::nullopt},
      {"trailing %", std::nullopt},
      {"%S upper", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FillOneString(c.templ, "Lynx"), c.out) << c.templ;
  EXPECT_EQ(FillOneString("[%s]", "50%s"), "[50%s]") << "the argument is not read as a template";
}

}  // namespace
