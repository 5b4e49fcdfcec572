#include "net/rootaddress.h"

#include <cstring>

#include "registry/registry.h"

namespace qz::net {

bool ParseRootAddress(const std::string& text, uint32_t& address) {
  if (text.empty() || text.size() > 15) return false;
  uint32_t parts[4] = {};
  size_t part = 0, digits = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '.';
    if (c == '.') {
      if (digits == 0 || part == 4) return false;
      ++part;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (part == 4) return false;
      if (digits == 1 && parts[part] == 0) return false;  // "01"
      parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
      if (++digits > 3 || parts[part] > 255) return false;
    } else {
      return false;
    }
  }
  if (part != 4 || parts[0] != 127) return false;
  const uint32_t host = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
  if (host == 0x7F000001u || host == 0x7F000000u || host == 0x7FFFFFFFu) return false;
  address = parts[0] | parts[1] << 8 | parts[2] << 16 | parts[3] << 24;
  return true;
}

bool RootAddress(uint32_t& address) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRootNetworkKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  char text[32] = {};
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  const LONG rc = RegQueryValueExA(key, kRootAddressValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  return ParseRootAddress(std::string(text, strnlen(text, sizeof text - 1)), address);
}

}  // namespace qz::net
