/*
 * Turns text settings from a registry interface into finite numbers. ReadConfigNumber fetches the
 * text with ReadConfigText, parses it with ParseConfigNumber and saturates the result to float; a
 * failed read gives the caller's fallback, while readable text without digits gives 0. The parser
 * gathers digits, divisor and exponent in NumberParts, and Assemble combines them once the scan
 * has ended. Nothing is kept between calls.
 */
#include "host/config_number.h"

#include <cfloat>
#include <cmath>

namespace hwdsp {
namespace {

// Beyond this many units the result has long left the double range; further units change nothing but
// the time taken.
constexpr int kExponentCap = 400;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct NumberParts {
  double value = 0.0;
  // Grows by a factor of ten with each fraction digit: "2.50" leaves value 250 and divisor 100.
  double divisor = 1.0;
  int exponent = 0;
  bool exponentNegative = false;
};

double Assemble(bool negative, const NumberParts& p) {
  double result = (negative ? -p.value : p.value) / p.divisor;
  const double step = p.exponentNegative ? 0.1 : 10.0;
  for (int i = 0; i < p.exponent; ++i) {
    result *= step;
    // Once the result is 0 or infinite, further steps cannot change it.
    if (result == 0.0 || std::isinf(result)) break;
  }
  if (std::isinf(result)) result = result > 0 ? DBL_MAX : -DBL_MAX;
  return result;
}

}  // namespace

double ParseConfigNumber(std::string_view text) {
  if (text.size() > kConfigTextSize) text = text.substr(0, kConfigTextSize);
  if (const size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);

  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }

  NumberParts p;
  bool inFraction = false;
  bool inExponent = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (inExponent) {
      if ((c == '+' || c == '-') && p.exponent == 0) {
        p.exponentNegative = c == '-';
        // The character after an exponent sign counts only as a digit.
        if (i + 1 < text.size() && IsDigit(text[i + 1])) {
          ++i;
          p.exponent = text[i] - '0';
        } else if (i + 1 < text.size()) {
          // Swallows one character that is not a digit, so a second sign cannot undo the first:
          // "1e-+5" reads as 1e-5.
          ++i;
        }
      } else if (IsDigit(c) && p.exponent < kExponentCap) {
        p.exponent = p.exponent * 10 + (c - '0');
        // The exponent is below 400 before each digit, so it reaches at most 3999 here and the int
        // cannot overflow.
        if (p.exponent > kExponentCap) p.exponent = kExponentCap;
      }
    } else if (IsDigit(c)) {
      p.value = p.value * 10.0 + (c - '0');
      if (inFraction) p.divisor *= 10.0;
    } else if (c == '.') {
      inFraction = true;  // a second point changes nothing
    } else if (c == 'E' || c == 'e') {
      inExponent = true;
    }
  }
  return Assemble(negative, p);
}

float ConfigNumberToFloat(double value) {
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

bool ReadConfigText(IHostRegistry* registry, const char* keyPath, const char* name, char (&out)[kConfigTextSize]) {
  if (registry == nullptr || keyPath == nullptr || name == nullptr) return false;
  HKEY key = nullptr;
  if (registry->OpenKeyEx(nullptr, keyPath, 0, 0, &key) != 0 || key == nullptr) return false;
  char buffer[kConfigTextSize] = {};
  DWORD type = 0;
  DWORD size = kConfigTextSize;
  const LONG status = registry->QueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  // Closed before the status is looked at, so a failed query does not leak the key.
  registry->CloseKey(key);
  // A value of another type would hand its raw bytes to the number parser: treat it as missing.
  if (status != kRegOk || type != kRegSz) return false;
  buffer[kConfigTextSize - 1] = '\0';
  // The caller's buffer is written only on success.
  for (DWORD i = 0; i < kConfigTextSize; ++i) out[i] = buffer[i];
  return true;
}

float ReadConfigNumber(IHostRegistry* registry, const char* keyPath, const char* name, float fallback) {
  char text[kConfigTextSize];
  if (!ReadConfigText(registry, keyPath, name, text)) return fallback;
  return ConfigNumberToFloat(ParseConfigNumber(std::string_view(text, kConfigTextSize)));
}

}  // namespace hwdsp
