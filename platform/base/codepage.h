// Code page 1252 text: conversion to and from UTF-8 and UTF-16, and case folding of its letters.
// The system keeps ANSI (1252) text; UTF-8 only at Linux's edges, UTF-16 where Win32 is UTF-16.
#pragma once

#include <string>
#include <string_view>

#include "base/wintypes.h"

namespace qz {

// 1252 -> Unicode code point. The five undefined bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// C1 controls of the same value, as Win32's converter does, so every byte round-trips.
char32_t Cp1252ToCodePoint(unsigned char c);
// Unicode code point -> 1252 byte; '?' when the code point has no 1252 form.
unsigned char CodePointToCp1252(char32_t cp, bool* lost = nullptr);

std::string Cp1252ToUtf8(std::string_view ansi);
// Invalid UTF-8 sequences and unrepresentable characters become '?'.
std::string Utf8ToCp1252(std::string_view utf8, bool* lost = nullptr);
std::u16string Cp1252ToUtf16(std::string_view ansi);
std::string Utf16ToCp1252(std::u16string_view wide, bool* lost = nullptr);
std::string Utf16ToUtf8(std::u16string_view wide);
std::u16string Utf8ToUtf16(std::string_view utf8);

// Case folding over the letters of code page 1252 (A-Z, and the accented letters, S/Z caron, OE, Y
// diaeresis), as Win32's case-insensitive comparisons do for this code page.
unsigned char FoldCp1252(unsigned char c);
unsigned char UpperCp1252(unsigned char c);
std::string FoldCp1252(std::string_view s);
std::string UpperCp1252(std::string_view s);
// <0, 0, >0 comparing folded text byte by byte.
int CompareNoCase1252(std::string_view a, std::string_view b);
inline bool EqualNoCase1252(std::string_view a, std::string_view b) { return CompareNoCase1252(a, b) == 0; }

// The same over UTF-16 text whose characters lie in code page 1252's repertoire (other characters
// compare exactly).
char16_t FoldUtf16(char16_t c);
int CompareNoCaseUtf16(std::u16string_view a, std::u16string_view b);

}  // namespace qz
