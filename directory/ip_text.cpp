/*
 * Trims text and judges by its wording whether a dotted address may be used; both work on views
 * and allocate nothing.
 */
#include "ip_text.h"

namespace qz::directory {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A decimal number up to the first non-digit; empty reads 0; large values stay at 100000.
unsigned ReadPart(std::string_view text) {
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Keeps the next step far below overflow; otherwise "4294967296" would wrap to 0 in 32 bits
    // and read as a small number.
    if (value > 100000) value = 100000;
  }
  return value;
}

}  // namespace

std::string_view TrimText(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsUsableAddressText(std::string_view text, bool acceptAll, std::string_view ignored) {
  if (!acceptAll && text != "0.0.0.0") {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view first = text.substr(0, dot);
    if (ReadPart(first) < 8) return false;
  }
  if (text == "127.0.0.1") return false;
  if (!ignored.empty() && text == ignored) return false;
  return true;
}

}  // namespace qz::directory
