// CFourCC: a four-character code (stream compression, frame layout, codec), first character in the
// lowest byte. Compared without regard to letter case.
#pragma once

#include <cstddef>

#include "base/wintypes.h"

namespace cfx {
// The code of a four-letter literal: Fourcc("H263") == 0x33363248.
constexpr DWORD Fourcc(const char (&text)[5]) {
  return static_cast<DWORD>(static_cast<unsigned char>(text[0])) |
         static_cast<DWORD>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<DWORD>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<DWORD>(static_cast<unsigned char>(text[3])) << 24;
}
// Each byte through toupper, left in its place.
DWORD UpperFourcc(DWORD code);
}  // namespace cfx

class CFourCC {
 public:
  CFourCC() = default;
  CFourCC(DWORD code) : code(code) {}  // NOLINT(google-explicit-constructor): a code is a value
  CFourCC(const CFourCC& other) = default;
  virtual ~CFourCC() = default;

  CFourCC& SetCode(DWORD value) {
    code = value;
    return *this;
  }
  CFourCC& operator=(CFourCC other) {
    code = other.code;
    return *this;
  }
  // Up to four characters of the text, lowest byte first; the rest 0.
  CFourCC& SetText(const char* text, size_t length);
  CFourCC& SetText(const char* text);

  DWORD GetUpperCode() const { return cfx::UpperFourcc(code); }
  int operator==(CFourCC other) const { return GetUpperCode() == other.GetUpperCode() ? 1 : 0; }
  int IsCode(DWORD other) const { return GetUpperCode() == cfx::UpperFourcc(other) ? 1 : 0; }
  // Four characters and a terminator into `text` (room for five); 1.
  int Format(char* text) const;
  int FormatUpper(char* text) const;

  DWORD code = 0;
};
