/*
 * Decides which web addresses may be opened and builds the two texts that carry them, a shortcut
 * file and a quoted argument. Both builders run the same check first, so a refused address yields
 * no text.
 */
#include "url_checks.h"

#include <cctype>

namespace {

constexpr DWORD kDebounceMs = 10000;

// Only `text` is lowered, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

bool IsOpenableWebAddress(std::string_view address) {
  if (address.size() > kMaxWebAddress) return false;
  size_t scheme = 0;
  if (StartsWithNoCase(address, "http://"))
    scheme = 7;
  else if (StartsWithNoCase(address, "https://"))
    scheme = 8;
  else
    return false;
  if (address.size() == scheme) return false;
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7F || c == '"') return false;
  return true;
}

std::optional<std::string> ShortcutFileText(std::string_view address) {
  if (!IsOpenableWebAddress(address)) return std::nullopt;
  std::string text = "[InternetShortcut]\r\nURL=";
  text += address;
  text += "\r\n";
  return text;
}

std::optional<std::string> BrowserArgument(std::string_view address) {
  if (!IsOpenableWebAddress(address)) return std::nullopt;
  std::string arg = "\"";
  arg += address;
  arg += '"';
  return arg;
}

bool CUrlDebounce::Accept(DWORD now) {
  // The unsigned difference survives a tick wrap: last 0xFFFFFF00 and now 0x100 give 512 ms, which
  // is refused.
  if (m_bAccepted && now - m_nLast < kDebounceMs) return false;
  m_bAccepted = true;
  m_nLast = now;
  return true;
}
