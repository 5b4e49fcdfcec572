// A key's default value under HKLM written by the tests (a shell class's command, for instance).
#pragma once

#include <string>

#include "win32.h"

namespace shelltest {

// Makes the key when missing; false when the key or the value cannot be written.
inline bool SetMachineDefault(const std::string& path, const std::string& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const bool written = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                      static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

}  // namespace shelltest
