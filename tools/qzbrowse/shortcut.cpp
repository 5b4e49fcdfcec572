/*
 * Finds the address in a shortcut's text and turns an address into a single log line.
 * ShortcutAddress walks the lines with a flag that tells whether the wanted section is open, and
 * the first URL key inside it settles the result. It and LogLine share IsControl and the length
 * limit, so an address that was read passes through LogLine unchanged.
 */
#include "shortcut.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace qzbrowse {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::optional<std::string> ShortcutAddress(const uint8_t* data, size_t size) {
  if (!data || size > kMaxShortcutBytes) return std::nullopt;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool inSection = false;
  for (size_t at = 0; at <= text.size();) {
    // A last line without a newline ends at the text's end; `at` then moves past the size and
    // stops the loop.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = Trim(text.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line.front() == '[') {
      inSection = SameText(line, "[InternetShortcut]");
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string_view::npos || !SameText(Trim(line.substr(0, eq)), "URL")) continue;
    const std::string_view value = Trim(line.substr(eq + 1));
    // A bad value ends the search; a later URL line is not tried.
    if (value.empty() || value.size() > kMaxAddress) return std::nullopt;
    for (unsigned char c : value)
      if (IsControl(c)) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::string LogLine(std::string_view address) {
  std::string out;
  // Cut before escaping, so the escaped line can be longer than kMaxAddress.
  for (unsigned char c : address.substr(0, kMaxAddress)) {
    if (IsControl(c)) {
      // Room for three characters and the terminator: a newline becomes %0A.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace qzbrowse
