/*
 * Fills resource strings with one argument and reads a font height from text, falling back to a
 * usable result when the text is unfit. OverlayLine builds on FillOneString.
 */
#include "face_text.h"

#include <cstdlib>

std::optional<std::string> FillOneString(std::string_view templ, std::string_view arg) {
  std::string out;
  int strings = 0;
  for (size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] != '%') {
      out += templ[i];
      continue;
    }
    // A lone percent sign at the very end gets '\0' here and is refused below.
    const char next = i + 1 < templ.size() ? templ[i + 1] : '\0';
    if (next == '%') {
      out += '%';
    } else if (next == 's' && ++strings == 1) {
      out += arg;
    } else {
      return std::nullopt;
    }
    ++i;
  }
  if (strings != 1) return std::nullopt;
  return out;
}

int ParseFontHeight(const char* text, int fallback) {
  if (!text) return fallback;
  while (*text == ' ' || *text == '\t') ++text;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  constexpr double kLargest = 500;
  // The negated test also catches NaN, and the range is checked before the cast because converting
  // an oversized double to int is undefined.
  if (end == text || !(v > -kLargest && v < kLargest)) return fallback;
  const int height = static_cast<int>(v);
  // "-11.9" gives -11, while "0.7" truncates to 0 and gives the fallback.
  return height == 0 ? fallback : height;
}

std::string OverlayLine(std::string_view templ, std::string_view name, bool tooWide) {
  // Filled with a mark first, to find where the name goes.
  const std::optional<std::string> marked = FillOneString(templ, "\x01");
  if (!marked) return std::string(name);
  const size_t at = marked->find('\x01');
  const std::string before = marked->substr(0, at);
  const bool breakLine = tooWide && before.find(' ') != std::string::npos;
  return before + (breakLine ? "\r\n" : "") + std::string(name) + marked->substr(at + 1);
}
