/*
 * Two tables of address texts and the answers they must give: one for a validator that returns a
 * code, 0 meaning accepted, the other for the rule deciding whether an address may be used at all.
 * A failing row prints its own input, so rows can be added without touching the loops.
 */
#include <gtest/gtest.h>

#include <string>

#include "ip_text.h"
#include "shellbase/field_validators.h"

namespace {

TEST(ValidateIPAddress, ResultsForEachKindOfText) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"192.168.0.1", 0},
      {"  192.168.0.1\t", 0},  // trimmed first
      {"0.0.0.0", 0},
      {"255.255.255.255", 0},
      {"1.2.3.4.5", 0},  // the fourth part is read up to the next dot
      {"1..2.3", 0},     // an empty part counts as 0
      {"192.168.0", 4},  // three parts
      {"256.1.1.1", 4},
      {"1.2.3.256", 4},
      {"1.2.3.a", 4},
      {"1.2.3.-4", 4},
      {"1.2.3.4;x", 4},
      {"1234.1.1.1", 4},
      {"192.168.100.1001", 1},  // 16 characters
      {"", 2},
      {"   ", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateIPAddress(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(ValidateIPAddress(nullptr), 2);
  // With no dot in it, this text would rate 4 if its parts were counted, so the answer 1 shows
  // that length is judged first.
  EXPECT_EQ(ValidateIPAddress(std::string(10000, '1').c_str()), 1);
}

TEST(IsUsableAddressText, FirstNumberLoopbackAndIgnoredAddress) {
  struct Case {
    const char* text;
    bool acceptAll;
    const char* ignored;
    bool usable;
  } cases[] = {
      {"192.168.1.5", false, "", true},
      {"8.0.0.1", false, "", true},
      {"7.255.255.255", false, "", false},
      {"5.6.7.8", false, "", false},
      {"5.6.7.8", true, "", true},
      {"0.0.0.0", false, "", true},  // the one exception to the first-number rule
      {"127.0.0.1", true, "", false},
      {"127.0.0.2", false, "", true},
      {"10.0.0.7", false, "10.0.0.7", false},
      {"10.0.0.7", false, "10.0.0.8", true},
      {"192", false, "", false},  // no dot
      {"192", true, "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qz::directory::IsUsableAddressText(c.text, c.acceptAll, c.ignored), c.usable)
        << c.text << " acceptAll=" << c.acceptAll << " ignored=" << c.ignored;
  }
}

}  // namespace
