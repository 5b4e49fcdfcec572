#include "ip_text.h"

#include <cstring>

namespace qz::directory {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A decimal number up to the first non-digit; empty reads 0; large values stay at 100000.
unsigned ReadPart(std::string_view text) {
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<unsigned>(c - '0');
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

int ValidateIPAddress(const char* raw) {
  if (!raw) return 2;
  // Far longer text is refused without being read to its end.
  std::string_view text = qz::directory::TrimText(std::string_view(raw, strnlen(raw, 4096)));
  if (text.empty()) return 2;
  if (text.size() > 15) return 1;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '.') return 4;
  }
  for (int i = 0; i < 3; ++i) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return 4;
    if (qz::directory::ReadPart(text.substr(0, dot)) > 255) return 4;
    text.remove_prefix(dot + 1);
  }
  return qz::directory::ReadPart(text) > 255 ? 4 : 0;
}
