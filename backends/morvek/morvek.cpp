// The stand-in audio media stack "morvek.dll". Its stack type is a setting of its own, DWORD
// "AudioMediaStackType" in HKLM "SOFTWARE\Velor\Morvek\Stand-in" (0 or 1; anything else or none reads
// as 0). It keeps the override it is given in that key as "AudioMediaOverride", so another
// process (a test) can see what the program chose.
#include <type_traits>

#include "callcontrol/backendapi.h"
#include "modules/export.h"
#include "registry/registry.h"

namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Velor\\Morvek\\Stand-in";

}  // namespace

QZ_EXPORT int GetAudioMediaStackType() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  const LONG r = RegQueryValueExA(key, "AudioMediaStackType", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value <= 1 ? static_cast<int>(value) : 0;
}

// 0 and 1 are the program's values; anything else is refused (-1) and changes nothing.
QZ_EXPORT int SetAudioMediaOverride(int value) {
  if (value != 0 && value != 1) return -1;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    const DWORD v = static_cast<DWORD>(value);
    RegSetValueExA(key, "AudioMediaOverride", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
  }
  return 0;
}

#define QZ_MORVEK_SIGNATURE(name, result, params) \
  static_assert(std::is_same_v<decltype(&name), MorvekApi::name##_fn>, #name " differs from backendapi.h");
QZ_MORVEK_REQUIRED(QZ_MORVEK_SIGNATURE)
#undef QZ_MORVEK_SIGNATURE
