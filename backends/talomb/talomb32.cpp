// TALOMB32.DLL: trains a modem's speakerphone on the line and stores the result in the modem's driver
// key. The stand-in writes a short probe through the data port it is given, takes a set time on the
// platform clock, then writes a binary "SpeakerPhoneTaps" value into the driver key.
//
//   HKLM\SOFTWARE\Velor\Talomb\Stand-in
//       "TrainingMs"  REG_DWORD  how long a training takes (default 200, at most 60000)
//       "Fail"        REG_DWORD  1: the training does not take, nothing is written
//       "LastPort" REG_DWORD, "LastDriverKey" REG_SZ, "LastDialString" REG_SZ: the last call's arguments
//
// It refuses (returns -1, writing nothing) a handle that is not a data port, a missing or over-long
// argument, and a driver key outside the modem class key.
#include <strings.h>

#include <cstring>

#include "kernel/comm.h"
#include "kernel/files.h"
#include "kernel/sync.h"
#include "modules/export.h"
#include "registry/registry.h"

namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Velor\\Talomb\\Stand-in";
constexpr char kModemClass[] = "System\\CurrentControlSet\\Services\\Class\\Modem\\";
constexpr size_t kMaxKey = 255;
constexpr size_t kMaxDial = 127;
constexpr DWORD kDefaultTrainingMs = 200;
constexpr DWORD kMaxTrainingMs = 60000;

DWORD ReadDword(HKEY key, const char* name, DWORD fallback) {
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return fallback;
  return value;
}

void SetText(HKEY key, const char* name, const char* text) {
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1));
}

LONG TrainAndUpload(HANDLE port, LPCSTR driverKey, LPCSTR dialString) {
  DWORD modem = 0;
  if (!GetCommModemStatus(port, &modem)) return -1;  // not a data port
  if (!driverKey || !dialString) return -1;
  const size_t keyLength = strnlen(driverKey, kMaxKey + 1);
  if (keyLength > kMaxKey || strnlen(dialString, kMaxDial + 1) > kMaxDial) return -1;
  const size_t classLength = sizeof(kModemClass) - 1;
  if (keyLength <= classLength || strncasecmp(driverKey, kModemClass, classLength) != 0 ||
      std::strstr(driverKey + classLength, "\\") != nullptr)
    return -1;

  HKEY settings = nullptr;
  DWORD trainingMs = kDefaultTrainingMs;
  bool fail = false;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &settings, nullptr) ==
      ERROR_SUCCESS) {
    const DWORD token = static_cast<DWORD>(reinterpret_cast<uintptr_t>(port));
    RegSetValueExA(settings, "LastPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&token), sizeof token);
    SetText(settings, "LastDriverKey", driverKey);
    SetText(settings, "LastDialString", dialString);
    trainingMs = ReadDword(settings, "TrainingMs", kDefaultTrainingMs);
    if (trainingMs > kMaxTrainingMs) trainingMs = kDefaultTrainingMs;
    fail = ReadDword(settings, "Fail", 0) == 1;
    RegCloseKey(settings);
  }

  static const BYTE kProbe[32] = {0x55, 0xAA, 0x55, 0xAA, 0x0F, 0xF0, 0x0F, 0xF0};
  DWORD written = 0;
  WriteFile(port, kProbe, sizeof kProbe, &written, nullptr);
  Sleep(trainingMs);
  if (fail) return 0;

  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, driverKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return -1;
  BYTE taps[64];
  for (size_t i = 0; i < sizeof taps; ++i) taps[i] = static_cast<BYTE>(i * 37 + 11);
  const LONG rc = RegSetValueExA(key, "SpeakerPhoneTaps", 0, REG_BINARY, taps, sizeof taps);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : -1;
}

}  // namespace

QZ_WIN32_EXPORTS({"_TrainAndUpload@12", reinterpret_cast<void*>(&TrainAndUpload)});
