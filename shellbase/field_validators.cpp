/*
 * Checks typed text in two ways: whole strings through the Validate functions, single keystrokes
 * through FieldAcceptsChar. Each validator gets a view of the caller's text from Trimmed, so
 * nothing is copied. It then tests emptiness, length and content in that order, and the first
 * failing test decides the result. ValidationMessageId turns that result into a string id. Both
 * ways share the ASCII character classes below, and nothing is kept between calls.
 */
#include "shellbase/field_validators.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "resource_ids.h"

namespace {

bool IsSpace(unsigned char c) { return c == 32 || (c >= 9 && c <= 13); }
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Codes are unsigned, so byte 0xE9 is 233 and no control character: ValidateText lets it through,
// while the ASCII-only IsLetter does not count it as a letter.
bool IsControl(unsigned char c) { return c < 32 || c == 127; }
bool In(std::string_view set, unsigned char c) {
  return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// Every field's limit is far below this; longer text is too long for all of them and is not read to its
// end.
constexpr size_t kLongestRead = 4096;

std::string_view Trimmed(const char* text) {
  if (!text) return {};
  std::string_view s(text, strnlen(text, kLongestRead));
  // Text cut at the cap goes back untrimmed, so its size still exceeds every limit: 4096 spaces
  // come out as too long, not as empty.
  if (s.size() == kLongestRead) return s;
  while (!s.empty() && IsSpace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && IsSpace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

template <typename Pred>
bool All(std::string_view s, Pred ok) {
  for (char c : s)
    if (!ok(static_cast<unsigned char>(c))) return false;
  return true;
}

// A part read as a decimal number up to its first non-digit; empty reads as 0. Parts are at most 15
// characters, so the value cannot overflow.
int64_t Number(std::string_view part) {
  int64_t v = 0;
  for (char c : part) {
    if (!IsDigit(static_cast<unsigned char>(c))) break;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

DWORD ValidateText(const char* text) {
  std::string_view s = Trimmed(text);
  if (s.empty()) return kValidationEmpty;
  if (s.size() >= 128) return kValidationTooLong;
  if (!All(s, [](unsigned char c) { return !IsControl(c); })) return kValidationBadCharacter;
  return kValidationOk;
}

DWORD ValidatePhoneNumber(const char* text, BOOL extended) {
  std::string_view s = Trimmed(text);
  if (s.empty()) return kValidationEmpty;
  // The limit itself is allowed here: 20 characters pass and 21 fail, whereas the 128 of the other
  // validators is already too long.
  if (s.size() > (extended ? 80u : 20u)) return kValidationTooLong;
  bool ok = All(
      s, [extended](unsigned char c) { return IsDigit(c) || In("()- ", c) || (extended && In("*#$@!,wWpPtT", c)); });
  return ok ? kValidationOk : kValidationBadCharacter;
}

DWORD ValidateEmailAddress(const char* text, BOOL extended) {
  std::string_view s = Trimmed(text);
  if (s.empty()) return kValidationEmpty;
  if (s.size() >= 128) return kValidationTooLong;
  if (extended) return kValidationOk;
  // Tested before the characters, so "a b" is reported as lacking the at sign rather than as
  // having a bad character.
  if (s.find('@') == std::string_view::npos) return kValidationNoAtSign;
  bool ok = All(s, [](unsigned char c) { return IsLetter(c) || IsDigit(c) || In("-.@_", c); });
  return ok ? kValidationOk : kValidationBadCharacter;
}

DWORD ValidateIPAddress(const char* text) {
  std::string_view s = Trimmed(text);
  if (s.empty()) return kValidationEmpty;
  if (s.size() > 15) return kValidationTooLong;
  if (!All(s, [](unsigned char c) { return IsDigit(c) || c == '.'; })) return kValidationBadCharacter;
  for (int i = 0; i < 3; ++i) {
    size_t dot = s.find('.');
    if (dot == std::string_view::npos) return kValidationBadCharacter;
    if (Number(s.substr(0, dot)) > 255) return kValidationBadCharacter;
    s.remove_prefix(dot + 1);
  }
  return Number(s) <= 255 ? kValidationOk : kValidationBadCharacter;
}

UINT ValidationMessageId(DWORD result) {
  switch (result) {
    case kValidationTooLong:
      return IDS_VALIDATE_TOO_LONG;
    case kValidationEmpty:
    case kValidationBadCharacter:
      return IDS_VALIDATE_EMPTY_OR_BAD;
    case kValidationNoAtSign:
      return IDS_VALIDATE_NO_AT_SIGN;
    default:
      return 0;
  }
}

bool FieldAcceptsChar(FieldFilter field, UINT ch) {
  if (ch == 3 || ch == 8 || ch == 22) return true;
  // Must come before the narrowing: code 321 would otherwise become 65 and pass as the letter A.
  if (ch > 255) return false;
  auto c = static_cast<unsigned char>(ch);
  switch (field) {
    case FieldFilter::kName:
      return IsSpace(c) || IsLetter(c) || IsDigit(c) || In("!\"#&'()*+,-./:<?@[]`{}|~", c);
    case FieldFilter::kEmail:
      return IsLetter(c) || IsDigit(c) || In("-.@_", c);
    case FieldFilter::kCity:
    case FieldFilter::kCountry:
      return IsSpace(c) || IsLetter(c) || c == ',';
  }
  return false;
}
