// Where the program keeps its H.324 settings, which kesh20.dll and zqv.dll read too: the "Config" path
// of the first sub-key of HKLM "SOFTWARE\Velor\Purasound" (its "dsvd" key), then "\Settings\H324".
#pragma once

#include <cstring>
#include <optional>
#include <string>

#include "registry/registry.h"

namespace backend {

// The HKLM path, or nullopt when the chain is missing.
inline std::optional<std::string> H324SettingsPath() {
  constexpr char kPurasoundKey[] = "SOFTWARE\\Velor\\Purasound";
  HKEY purasound = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPurasoundKey, 0, KEY_READ, &purasound) != ERROR_SUCCESS) return std::nullopt;
  char first[41] = {};
  DWORD chars = sizeof first;
  LONG r = RegEnumKeyExA(purasound, 0, first, &chars, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(purasound);
  if (r != ERROR_SUCCESS) return std::nullopt;
  HKEY dsvd = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kPurasoundKey) + "\\" + first + "\\dsvd").c_str(), 0, KEY_READ,
                    &dsvd) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  char config[151] = {};
  DWORD type = 0, size = sizeof config - 1;
  r = RegQueryValueExA(dsvd, "Config", nullptr, &type, reinterpret_cast<BYTE*>(config), &size);
  RegCloseKey(dsvd);
  if (r != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  std::string path(config, strnlen(config, sizeof config - 1));
  if (path.empty()) return std::nullopt;
  return path + "\\Settings\\H324";
}

}  // namespace backend
