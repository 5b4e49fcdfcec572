/*
 * Checks address text character by character and accepts it only as a whole; no name is looked up
 * here.
 */
#include "net/addrtext.h"

#include <cctype>

namespace qz::net {

bool IsStrictIpv4(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    int value = 0;
    // A fourth digit is left unread and then fails the dot or end test; leading zeros pass, so
    // "001" counts as 1.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    if (++parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

std::optional<HostPort> ParseHostPort(std::string_view text, int defaultPort) {
  HostPort a;
  a.port = defaultPort;
  const size_t colon = text.find(':');
  // Without a colon this takes the whole text; a second colon lands in the port and fails its
  // digit test.
  const std::string_view host = text.substr(0, colon);
  if (host.empty() || host.size() > 255) return std::nullopt;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return std::nullopt;
  }
  if (colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    // Five digits keep the value at 99999 or less, so it cannot overflow.
    if (port.empty() || port.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    a.port = value;
  }
  a.host = std::string(host);
  return a;
}

}  // namespace qz::net
