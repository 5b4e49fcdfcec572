#include "face_text.h"

std::optional<std::string> FillOneString(std::string_view templ, std::string_view arg) {
  std::string out;
  int strings = 0;
  for (size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] != '%') {
      out += templ[i];
      continue;
    }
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
