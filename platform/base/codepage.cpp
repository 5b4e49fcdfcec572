/*
 * Converts text between code page 1252, UTF-8 and UTF-16, and folds case for comparisons.
 * Conversions between 1252 and a Unicode form pass through single code points, with kHigh as the
 * one table for bytes 0x80 to 0x9F. UTF-8 and UTF-16 convert to each other directly, so characters
 * outside 1252 survive there. Bad input never fails a call: it turns into U+FFFD or '?'. The
 * functions share no mutable state.
 */
#include "base/codepage.h"

#include <array>

namespace qz {
namespace {

// 0x80..0x9F of code page 1252; undefined positions keep their C1 value.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Writes the shortest form for the value: U+20AC becomes E2 82 AC. Surrogates are not filtered
// here, so Utf16ToUtf8 replaces lone ones before calling.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at s[i]; advances i; U+FFFD for a malformed sequence.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  // The caller must ensure i < s.size(). At least this one byte is consumed, which guarantees that
  // the callers' loops end.
  auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte with no lead, or a byte from 0xF8 up.
    return 0xFFFD;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks the sequence is not consumed, so decoding resumes at it: C3 41 gives
    // U+FFFD and then 'A'.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, below 0x80, and so does not pass as a
  // NUL.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

}  // namespace

char32_t Cp1252ToCodePoint(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return kHigh[c - 0x80];
  return c;
}

unsigned char CodePointToCp1252(char32_t cp, bool* lost) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
  // The position gives the byte: U+20AC is found at 0 and yields 0x80. U+0080 itself is not in the
  // table and counts as lost.
  for (size_t k = 0; k < kHigh.size(); ++k) {
    if (kHigh[k] == cp) return static_cast<unsigned char>(0x80 + k);
  }
  // The flag is only ever set, so the caller must clear it first; it then covers a whole string.
  if (lost) *lost = true;
  return '?';
}

std::string Cp1252ToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (char c : ansi) AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8, bool* lost) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = DecodeUtf8(utf8, i);
    // U+FFFD from a malformed sequence has no 1252 form either, so it ends as '?' and sets lost.
    out += static_cast<char>(CodePointToCp1252(cp, lost));
  }
  return out;
}

std::u16string Cp1252ToUtf16(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (char c : ansi) out += static_cast<char16_t>(Cp1252ToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf16ToCp1252(std::u16string_view wide, bool* lost) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      ++i;  // A surrogate pair is one character, which 1252 cannot hold.
      // Any value with no 1252 form would do; the pair yields a single '?'.
      cp = 0x10000;
    }
    out += static_cast<char>(CodePointToCp1252(cp, lost));
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view wide) {
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 encoding.
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = DecodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      // The reverse split: U+1F600 leaves 0xF600, whose top bits give D83D and low ten bits DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

unsigned char FoldCp1252(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  // 0xD7 is the multiplication sign; adding 32 would turn it into the division sign, 0xF7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A:
      return 0x9A;  // S caron
    case 0x8C:
      return 0x9C;  // OE
    case 0x8E:
      return 0x9E;  // Z caron
    case 0x9F:
      return 0xFF;  // Y diaeresis
    default:
      return c;
  }
}

unsigned char UpperCp1252(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // 0xFF stays out of the range because subtracting 32 would give 0xDF, the sharp s; its capital
  // is 0x9F, handled below.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x9A:
      return 0x8A;
    case 0x9C:
      return 0x8C;
    case 0x9E:
      return 0x8E;
    case 0xFF:
      return 0x9F;
    default:
      return c;
  }
}

std::string FoldCp1252(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(FoldCp1252(static_cast<unsigned char>(c)));
  return out;
}

std::string UpperCp1252(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(UpperCp1252(static_cast<unsigned char>(c)));
  return out;
}

int CompareNoCase1252(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int ca = FoldCp1252(static_cast<unsigned char>(a[i]));
    int cb = FoldCp1252(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
  }
  // With an equal common part the shorter text sorts first: "ab" against "ABC" gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

char16_t FoldUtf16(char16_t c) {
  // In UTF-16 the values 0x80 to 0x9F are C1 controls, not letters, so they must bypass the 1252
  // fold, which would change 0x8A to 0x9A.
  if (c < 0x100 && !(c >= 0x80 && c <= 0x9F)) return static_cast<char16_t>(FoldCp1252(static_cast<unsigned char>(c)));
  switch (c) {
    case 0x0160:
      return 0x0161;
    case 0x0152:
      return 0x0153;
    case 0x017D:
      return 0x017E;
    case 0x0178:
      return 0x00FF;
    default:
      return c;
  }
}

// Orders by UTF-16 unit, so the order can differ from CompareNoCase1252: the euro sign sorts after
// e acute here (0x20AC > 0xE9) but before it there (0x80 < 0xE9).
int CompareNoCaseUtf16(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int ca = FoldUtf16(a[i]);
    int cb = FoldUtf16(b[i]);
    if (ca != cb) return ca - cb;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace qz
