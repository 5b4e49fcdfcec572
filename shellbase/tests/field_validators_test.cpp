// The field validators as one table of inputs and results, the limits included, and the typed-character
// filters of the user-information fields.
#include <string>

#include <gtest/gtest.h>

#include "shellbase/field_validators.h"

namespace {

// Runs the field validators and the typed-character filter against tables of expected answers. A
// row of the first table picks validator and mode by Kind, Validate turns that into the call, and
// the returned code is compared with the row's. The second test ties those codes to message ids.
// The third tries the filter with every code from 0 to 255, one field after another. The tests
// share no state, so their order does not matter.
enum Kind { kText, kPhone, kPhoneExt, kEmail, kEmailExt, kIp };

// The phone and e-mail validators take their extended mode as a flag, so each has two kinds here.
DWORD Validate(Kind k, const char* s) {
  switch (k) {
    case kText:
      return ValidateText(s);
    case kPhone:
      return ValidatePhoneNumber(s, FALSE);
    case kPhoneExt:
      return ValidatePhoneNumber(s, TRUE);
    case kEmail:
      return ValidateEmailAddress(s, FALSE);
    case kEmailExt:
      return ValidateEmailAddress(s, TRUE);
    case kIp:
      return ValidateIPAddress(s);
  }
  // No row expects 99, so a Kind added without a case above fails its row instead of passing for a
  // real result.
  return 99;
}

TEST(FieldValidators, ResultsForEachValidator) {
  // The table keeps c_str() pointers into these strings, so they must live as long as the loop.
  // Each pair sits on either side of a length limit.
  const std::string s127(127, 'a'), s128(128, 'a');
  const std::string d20(20, '5'), d21(21, '5'), d80(80, '5'), d81(81, '5');
  // 125 letters plus the two characters of "@x" make 127, the longest accepted address; 126 plus
  // two make 128.
  const std::string mail127 = std::string(125, 'm') + "@x", mail128 = std::string(126, 'm') + "@x";
  struct Case {
    Kind kind;
    const char* text;
    DWORD result;
  } cases[] = {
      // Text: empty (null too), 127 printable is fine, 128 is too long, a control character inside.
      {kText, nullptr, 2},
      {kText, "", 2},
      {kText, " \t\r\n ", 2},
      {kText, s127.c_str(), 0},
      {kText, s128.c_str(), 1},
      {kText, "a\tb", 4},
      {kText, "a\x7f", 4},
      {kText, "  padded  ", 0},
      {kText, "caf\xe9 & co.", 0},
      // Phone: 20 characters in normal mode, 80 extended; dial characters only when extended.
      {kPhone, d20.c_str(), 0},
      {kPhone, d21.c_str(), 1},
      {kPhone, "(01) 234-567", 0},
      {kPhone, "0123w", 4},
      {kPhoneExt, "0123w", 0},
      {kPhoneExt, "*#$@!,wWpPtT9", 0},
      {kPhone, "+44 1234", 4},
      {kPhoneExt, "+44", 4},
      {kPhoneExt, d80.c_str(), 0},
      {kPhoneExt, d81.c_str(), 1},
      {kPhone, nullptr, 2},
      {kPhone, "   ", 2},
      {kPhone, " 123 ", 0},
      // E-mail: the at sign is looked for before the characters; extended accepts any short text.
      {kEmail, "name@host", 0},
      {kEmail, "namehost", 3},
      {kEmail, "name @host", 4},
      {kEmail, "first.last-x_y@host.example", 0},
      {kEmail, "a+b@host", 4},
      {kEmail, "bad!", 3},
      {kEmail, mail127.c_str(), 0},
      {kEmail, mail128.c_str(), 1},
      {kEmail, "", 2},
      {kEmailExt, "no at sign, blanks & all", 0},
      {kEmailExt, s127.c_str(), 0},
      {kEmailExt, s128.c_str(), 1},
      {kEmailExt, nullptr, 2},
      // IP addresses.
      {kIp, "  192.168.0.1  ", 0},
      {kIp, "192.168.0", 4},
      {kIp, "256.1.1.1", 4},
      {kIp, "1.2.3.256", 4},
      {kIp, "255.255.255.255", 0},
      {kIp, "0.0.0.0", 0},
      {kIp, "1.2.3.4.5", 0},
      {kIp, "1..2.3", 0},
      {kIp, "...", 0},
      {kIp, "1.2.3.4a", 4},
      {kIp, "1.2.3.-4", 4},
      {kIp, "1234567890.1.1.1", 1},
      {kIp, "100.100.100.100", 0},
      {kIp, "100.100.100.1000", 1},
      {kIp, "1.2.3.999", 4},
      {kIp, "", 2},
      {kIp, nullptr, 2},
      {kIp, "1234", 4},
      {kIp, "001.002.003.004", 0},
      {kIp, "999999999999.1", 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Validate(c.kind, c.text), c.result)
        << "kind " << c.kind << ": \"" << (c.text ? c.text : "(null)") << "\"";
}

TEST(FieldValidators, MessageForEachResult) {
  EXPECT_EQ(ValidationMessageId(1), 62174u);
  EXPECT_EQ(ValidationMessageId(2), 62171u);
  // An empty field (2) and a wrong character (4) share one message, while 0 and the unknown 5 give
  // no id.
  EXPECT_EQ(ValidationMessageId(4), 62171u);
  EXPECT_EQ(ValidationMessageId(3), 62172u);
  EXPECT_EQ(ValidationMessageId(0), 0u);
  EXPECT_EQ(ValidationMessageId(5), 0u);
}

TEST(FieldFilters, TypedCharactersEachFieldTakes) {
  // Every code 0..255 against each field: the accepted sets typed out in full.
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::string digits = "0123456789";
  const std::string spaces = " \t\n\v\f\r";
  // The control codes of Ctrl+C, backspace and Ctrl+V, which arrive as WM_CHAR like typed text.
  const std::string always = "\x03\x08\x16";
  const std::string namePunct = "!\"#&'()*+,-./:<?@[]`{}|~";
  // A character lost from or added to the literal stops the test here, before the set is used.
  ASSERT_EQ(namePunct.size(), 24u);
  struct Case {
    FieldFilter field;
    std::string accepted;
  } cases[] = {
      {FieldFilter::kName, always + spaces + letters + digits + namePunct},
      {FieldFilter::kEmail, always + letters + digits + "-.@_"},
      {FieldFilter::kCity, always + spaces + letters + ","},
      {FieldFilter::kCountry, always + spaces + letters + ","},
  };
  for (const Case& c : cases) {
    for (UINT ch = 0; ch < 256; ++ch) {
      // None of the sets holds a code above 127, so accented letters are expected to be refused
      // everywhere.
      bool expected = ch != 0 && c.accepted.find(static_cast<char>(ch)) != std::string::npos;
      EXPECT_EQ(FieldAcceptsChar(c.field, ch), expected) << "field " << static_cast<int>(c.field) << " code " << ch;
    }
    // The low byte of 0x141 is 0x41, the letter A, which all four fields take; a filter that cut
    // the code to a byte would fail here.
    EXPECT_FALSE(FieldAcceptsChar(c.field, 0x141)) << "beyond code page 1252";
  }
}

}  // namespace
