/*
 * Reads a root's network settings from the registry on each call and keeps no copy, so a changed
 * value counts from the next lookup. Address text from either key goes through ParseDottedAddress,
 * and the root's own address must also pass the narrower test in ParseRootAddress. Results are
 * handed over only once the whole value has been accepted.
 */
#include "net/rootaddress.h"

#include <cstring>
#include <sstream>

#include "kernel/sync.h"
#include "registry/registry.h"

namespace qz::net {

bool ParseDottedAddress(const std::string& text, uint32_t& address) {
  if (text.empty() || text.size() > 15) return false;
  uint32_t parts[4] = {};
  size_t part = 0, digits = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // A dot is supplied after the last character so that the fourth part is closed like the
    // others.
    const char c = i < text.size() ? text[i] : '.';
    if (c == '.') {
      if (digits == 0 || part == 4) return false;
      ++part;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      // Stops a digit after a fourth dot from being written past the end of `parts`.
      if (part == 4) return false;
      if (digits == 1 && parts[part] == 0) return false;  // "01"
      parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
      if (++digits > 3 || parts[part] > 255) return false;
    } else {
      return false;
    }
  }
  if (part != 4) return false;
  address = parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
  return true;
}

bool ParseRootAddress(const std::string& text, uint32_t& address) {
  uint32_t parsed = 0;
  if (!ParseDottedAddress(text, parsed) || (parsed & 0xFF) != 127) return false;
  // Swapped to compare as a plain number: 0x0500007F becomes 0x7F000005, which passes.
  const uint32_t host = (parsed & 0xFF) << 24 | (parsed >> 8 & 0xFF) << 16 | (parsed >> 16 & 0xFF) << 8 | parsed >> 24;
  if (host == 0x7F000001u || host == 0x7F000000u || host == 0x7FFFFFFFu) return false;
  address = parsed;
  return true;
}

bool RootAddress(uint32_t& address) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRootNetworkKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char text[32] = {};
  // The byte held back keeps the text terminated; a longer value makes the query fail, and the
  // root then counts as having no address.
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  const LONG rc = RegQueryValueExA(key, kRootAddressValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  return ParseRootAddress(std::string(text, strnlen(text, sizeof text - 1)), address);
}

bool RootHostAddresses(const std::string& name, std::vector<uint32_t>& addresses) {
  addresses.clear();
  if (name.empty() || name.size() > 255) return false;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRootHostsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char text[1025] = {};
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  const LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  // Held, even when its value is bad or too long: the table's answer stands.
  if (rc == ERROR_MORE_DATA) return true;
  // A name missing from the table gives false, which lets the caller go on to the host's resolver.
  if (rc != ERROR_SUCCESS) return false;
  if (type != REG_SZ) return true;
  std::istringstream words(std::string(text, strnlen(text, sizeof text - 1)));
  std::vector<uint32_t> found;
  for (std::string word; words >> word;) {
    uint32_t address = 0;
    // One bad word, or one address too many, discards those already read: `addresses` is still
    // empty at this point.
    if (found.size() == kMaxRootHostAddresses || !ParseDottedAddress(word, address)) return true;
    found.push_back(address);
  }
  addresses = std::move(found);
  return true;
}

void WaitRootLookupDelay() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRootNetworkKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  DWORD delay = 0, type = 0, size = sizeof delay;
  const LONG rc = RegQueryValueExA(key, kLookupDelayValue, nullptr, &type, reinterpret_cast<BYTE*>(&delay), &size);
  RegCloseKey(key);
  // A missing, zero or wrongly typed value means no wait.
  if (rc != ERROR_SUCCESS || type != REG_DWORD || delay == 0) return;
  // Capped, so a setting of 90000 waits 60000 ms.
  Sleep(delay > kMaxLookupDelayMs ? kMaxLookupDelayMs : delay);
}

}  // namespace qz::net
