// Reading the driver's decimal text settings: the number parser and the text-value read through the
// registry interface.
#pragma once

#include <string_view>

#include "host/host_services.h"

namespace hwdsp {

// Bytes read of one text value, its terminating zero included: a text of 30 or more characters does not
// fit and reads as missing. Through the kernel's registry the limit is tighter: the value is queried
// into these bytes plus 16, of which the query's header takes 12, so only a UTF-16 text of at most 16
// characters (with its terminator) is read; a longer one reads as missing.
inline constexpr DWORD kConfigTextSize = 30;

// Decimal text to number. Leading blanks (spaces) are skipped, then one sign; digits with at most one
// decimal point and an optional exponent follow, and every other character is skipped without ending
// the parse ("1,5" reads 15). The exponent starts at the first 'E' or 'e'; inside it a second 'e' or a
// '.' changes nothing, and a sign counts while the exponent read so far is 0 ("e0-2" is e-2), the
// character after the sign being taken only as a digit. Text without digits gives 0. At most
// kConfigTextSize bytes are looked at, and a zero byte ends the text. The result is always finite.
double ParseConfigNumber(std::string_view text);

// The parsed number as the single-precision value callers store, saturated to the float range.
float ConfigNumberToFloat(double value);

// Reads the text value `name` of the key at absolute ANSI path `keyPath` into `out` (kConfigTextSize
// bytes, zero-terminated on success): opens the key, queries the value, closes the key. False when the
// key cannot be opened, the value is missing, is not text, or does not fit.
bool ReadConfigText(IHostRegistry* registry, const char* keyPath, const char* name, char (&out)[kConfigTextSize]);

// The value `name` parsed as a number, or `fallback` when it cannot be read.
float ReadConfigNumber(IHostRegistry* registry, const char* keyPath, const char* name, float fallback);

}  // namespace hwdsp
