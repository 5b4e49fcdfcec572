// HKLM values for the call control's tests: written as an installation would, read back as stored.
#pragma once

#include <optional>
#include <string>

#include "registry/registry.h"

namespace cfxtest {

// Creates the key when it is missing and opens it otherwise. False means that the key or the value
// could not be written.
inline bool PutDword(const std::string& path, const char* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  LONG r = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

inline bool PutText(const std::string& path, const char* name, const std::string& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  // The size counts the terminating zero, as REG_SZ expects: "abc" is written as 4 bytes.
  LONG r = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

// A missing key, a missing value or data longer than 4 bytes gives nullopt. The stored type is not
// checked, so the caller has to name a numeric value.
inline std::optional<DWORD> Dword(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD value = 0;
  DWORD size = sizeof value;
  LONG r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? std::optional<DWORD>(value) : std::nullopt;
}

inline std::optional<std::string> Text(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // A value over 300 bytes fails the query and gives nullopt. The zeroed buffer ends a shorter
  // text even if it was stored without a terminator.
  char buffer[300] = {};
  DWORD size = sizeof buffer;
  LONG r = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? std::optional<std::string>(buffer) : std::nullopt;
}

// Does nothing when the key or the value is absent, so it can serve as clean-up; the key itself
// stays.
inline void DeleteValue(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, name);
    RegCloseKey(key);
  }
}

}  // namespace cfxtest
