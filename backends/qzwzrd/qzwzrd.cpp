// The stand-in audio/video set-up wizard "qzwzrd.dll". It records in the wizard's key what a set-up
// of this machine's hardware would: the capture drivers, the modem's video capability, the user's
// names and that set-up is complete. What a real set-up would ask the user comes from the stand-in's
// own settings (HKLM "Software\Velor\A/V Configuration Wizard\Stand-in"), so a test or a person
// chooses it:
//   ModemCapability (DWORD, default 0: no video modem), Complete (DWORD, default 1),
//   UserFirstName, UserLastName, EmailAddress (text, default: the account's name, "", "").
// Mode 8 refreshes only the capture hardware. With a display (QZ_DISPLAY=x11) it shows one page
// saying what it found; headless it shows nothing.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/winerror.h"
#include "modules/export.h"
#include "mm/vfw.h"
#include "qzwzrd_api.h"
#include "registry/registry.h"
#include "user/dialogs.h"

namespace {

constexpr char kWizardKey[] = "Software\\Velor\\A/V Configuration Wizard";
constexpr char kSettingsKey[] = "Software\\Velor\\A/V Configuration Wizard\\Stand-in";
// The longest text setting taken; a longer one is passed over for its default.
constexpr DWORD kMaxText = 256;

bool g_initialized = false;

DWORD ReadDword(HKEY key, const char* name, DWORD fallback) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (!key || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return fallback;
  return value;
}

std::string ReadText(HKEY key, const char* name, const std::string& fallback) {
  char text[kMaxText + 1] = {};
  DWORD size = kMaxText, type = 0;
  if (!key || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return fallback;
  text[size < kMaxText ? size : kMaxText] = '\0';
  return text;
}

void WriteDword(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void WriteText(HKEY key, const char* name, const std::string& text) {
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>(text.size() + 1));
}

std::string AccountName() {
  const char* user = std::getenv("USER");
  return user && std::strlen(user) < kMaxText ? user : "";
}

}  // namespace

QZ_EXPORT int QZWZRD_Initialize() {
  g_initialized = true;
  return 0;
}

QZ_EXPORT int QZWZRD_Deinitialize() {
  g_initialized = false;
  return 0;
}

QZ_EXPORT int QZWZRD_StartWizard(HWND parent, int mode) {
  if (!g_initialized) return static_cast<int>(ERROR_NOT_READY);
  HKEY settings = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &settings) != ERROR_SUCCESS) settings = nullptr;
  HKEY wizard = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kWizardKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &wizard, nullptr) !=
      ERROR_SUCCESS) {
    if (settings) RegCloseKey(settings);
    return static_cast<int>(ERROR_ACCESS_DENIED);
  }

  int drivers = 0;
  std::string firstDriver;
  for (WORD i = 0; i < 9; ++i) {
    char name[256];
    if (!capGetDriverDescriptionA(i, name, sizeof name, nullptr, 0)) continue;
    if (drivers++ == 0) firstDriver = name;
  }
  WriteDword(wizard, "NumNonWDMCaptureDevices", static_cast<DWORD>(drivers));
  WriteText(wizard, "CaptureDriverName", firstDriver);
  const DWORD capability = ReadDword(settings, "ModemCapability", 0);
  if (mode != 8) {
    WriteDword(wizard, "ModemCapability", capability);
    WriteText(wizard, "UserFirstName", ReadText(settings, "UserFirstName", AccountName()));
    WriteText(wizard, "UserLastName", ReadText(settings, "UserLastName", ""));
    WriteText(wizard, "EmailAddress", ReadText(settings, "EmailAddress", ""));
  }
  WriteDword(wizard, "AVWizardComplete", ReadDword(settings, "Complete", 1) ? 1 : 0);
  RegCloseKey(wizard);
  if (settings) RegCloseKey(settings);

  const char* display = std::getenv("QZ_DISPLAY");
  if (display && std::strcmp(display, "x11") == 0) {
    std::string page = "Audio and video set-up\r\n\r\nCapture drivers found: " + std::to_string(drivers);
    if (!firstDriver.empty()) page += " (" + firstDriver + ")";
    page += capability == 3   ? "\r\nModem: switches voice calls to video."
            : capability == 2 ? "\r\nModem: starts video calls as voice calls."
                              : "\r\nNo video modem: calls go over the Internet.";
    MessageBoxA(parent, page.c_str(), "Audio and Video Set-up", MB_OK);
  }
  return 0;
}
