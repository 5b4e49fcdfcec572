/*
 * Packs and unpacks four-character codes one byte per character, lowest byte first, so SetText and
 * FormatCode are inverses and UpperFourcc can fold case bytewise.
 */
#include "fourcc.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace cfx {
DWORD UpperFourcc(DWORD code) {
  DWORD upper = 0;
  for (int i = 0; i < 4; ++i) {
    // The unsigned cast matters: toupper is undefined for negative values other than EOF.
    auto byte = static_cast<unsigned char>(code >> (8 * i));
    upper |= static_cast<DWORD>(static_cast<unsigned char>(std::toupper(byte))) << (8 * i);
  }
  return upper;
}
}  // namespace cfx

CFourCC& CFourCC::SetText(const char* text, size_t length) {
  code = 0;
  for (size_t i = 0; text != nullptr && i < length && i < 4; ++i) {
    code |= static_cast<DWORD>(static_cast<unsigned char>(text[i])) << (8 * i);
  }
  return *this;
}

CFourCC& CFourCC::SetText(const char* text) { return SetText(text, text != nullptr ? std::strlen(text) : 0); }

namespace {
int FormatCode(DWORD code, char* text) {
  // A zero byte ends the text early: 0x00565559 prints as YUV.
  std::snprintf(text, 5, "%c%c%c%c", static_cast<char>(code), static_cast<char>(code >> 8),
                static_cast<char>(code >> 16), static_cast<char>(code >> 24));
  return 1;
}
}  // namespace

int CFourCC::Format(char* text) const { return FormatCode(code, text); }
int CFourCC::FormatUpper(char* text) const { return FormatCode(GetUpperCode(), text); }
