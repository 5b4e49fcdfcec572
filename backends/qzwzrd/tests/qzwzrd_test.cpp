// The stand-in set-up wizard, loaded as the program loads it: the three exports in order, what it
// writes into the wizard's key from its settings, and mode 8's narrower refresh.
#include <gtest/gtest.h>

#include <string>

#include "kernel/files.h"
#include "kernel/profile.h"
#include "modules/modules.h"
#include "../qzwzrd_api.h"
#include "registry/registry.h"

namespace {

constexpr char kWizardKey[] = "Software\\Velor\\A/V Configuration Wizard";
constexpr char kSettingsKey[] = "Software\\Velor\\A/V Configuration Wizard\\Stand-in";

// The two Set overloads differ only in the last argument: a number is stored as REG_DWORD, a
// string as REG_SZ with its terminator. The key is created if it is not there yet.
void Set(const char* path, const char* name, DWORD value) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}
void Set(const char* path, const char* name, const char* text) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
  RegCloseKey(key);
}
// The value starts at 0xDEAD, so a wizard key that cannot be opened gives a number that no test
// here expects, not a plausible 0 or 1.
DWORD Dword(const char* name) {
  HKEY key = nullptr;
  DWORD value = 0xDEAD, size = sizeof value;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kWizardKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}
std::string Text(const char* name) {
  HKEY key = nullptr;
  char text[300] = "<none>";
  DWORD size = sizeof text;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kWizardKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return text;
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return text;
}

// Members are initialised in the order they are declared, so module must stay first: the three
// GetProcAddress calls use it. The pointers may not be called once the destructor has released the
// module.
struct Wizard {
  HMODULE module = LoadLibraryA(qz::ToWindowsPath(QZ_QZWZRD).c_str());
  PFN_QZWZRD_INITIALIZE init = reinterpret_cast<PFN_QZWZRD_INITIALIZE>(GetProcAddress(module, kQzwzrdInitialize));
  PFN_QZWZRD_DEINITIALIZE deinit =
      reinterpret_cast<PFN_QZWZRD_DEINITIALIZE>(GetProcAddress(module, kQzwzrdDeinitialize));
  PFN_QZWZRD_STARTWIZARD start = reinterpret_cast<PFN_QZWZRD_STARTWIZARD>(GetProcAddress(module, kQzwzrdStartWizard));
  ~Wizard() { FreeLibrary(module); }
};

TEST(SetupWizardModule, FullSetupWritesWhatItsSettingsSayAndCompletes) {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  WritePrivateProfileStringA("drivers", "msvideo", "usbcam.drv", "C:\\WINDOWS\\SYSTEM.INI");
  // The driver numbers have a gap. The wizard's probe skips an index without a driver and goes on,
  // so it counts 2 and still names the first one found, usbcam.drv.
  WritePrivateProfileStringA("drivers", "msvideo4", "tvcard.drv", "C:\\WINDOWS\\SYSTEM.INI");
  Set(kSettingsKey, "ModemCapability", 3);
  Set(kSettingsKey, "UserFirstName", "Ann");
  Set(kSettingsKey, "UserLastName", "Lee");
  Wizard w;
  ASSERT_TRUE(w.module && w.init && w.deinit && w.start);
  // Starting too early returns ERROR_NOT_READY before a registry key is touched, so the full run
  // below is not affected.
  EXPECT_NE(w.start(nullptr, 0), 0) << "not before QZWZRD_Initialize";
  ASSERT_EQ(w.init(), 0);
  ASSERT_EQ(w.start(nullptr, 0), 0);
  EXPECT_EQ(Dword("AVWizardComplete"), 1u);
  EXPECT_EQ(Dword("ModemCapability"), 3u);
  EXPECT_EQ(Dword("NumNonWDMCaptureDevices"), 2u);
  EXPECT_EQ(Text("CaptureDriverName"), "usbcam.drv");
  EXPECT_EQ(Text("UserFirstName"), "Ann");
  EXPECT_EQ(Text("UserLastName"), "Lee");
  EXPECT_EQ(Text("EmailAddress"), "");
  EXPECT_EQ(w.deinit(), 0);
}

TEST(SetupWizardModule, ModeEightRefreshesOnlyTheCaptureHardwareAndCompleteZeroIsKept) {
  // The wizard's key is seeded with values unlike the settings below, so finding 2 and "Kept"
  // afterwards shows that mode 8 copied neither setting.
  Set(kWizardKey, "ModemCapability", 2);
  Set(kWizardKey, "UserFirstName", "Kept");
  Set(kSettingsKey, "ModemCapability", 3);
  Set(kSettingsKey, "UserFirstName", "Other");
  // DWORD{0} is needed because a bare 0 converts equally well to a number and to a null pointer,
  // which would make the call to Set ambiguous.
  Set(kSettingsKey, "Complete", DWORD{0});
  Wizard w;
  ASSERT_EQ(w.init(), 0);
  ASSERT_EQ(w.start(nullptr, 8), 0);
  EXPECT_EQ(Dword("ModemCapability"), 2u);
  EXPECT_EQ(Text("UserFirstName"), "Kept");
  // This test registers no drivers, so the count is 0 only if the SYSTEM.INI lines of the first
  // test do not carry over.
  EXPECT_EQ(Dword("NumNonWDMCaptureDevices"), 0u);
  EXPECT_EQ(Dword("AVWizardComplete"), 0u) << "a set-up the user did not finish";
  w.deinit();
}

TEST(SetupWizardModule, OverlongOrMistypedSettingsFallBackToDefaults) {
  const std::string longName(400, 'x');
  Set(kSettingsKey, "UserFirstName", longName.c_str());
  // The quotes select the REG_SZ overload. The wizard's reader then sees the wrong type and falls
  // back to 0, not 3.
  Set(kSettingsKey, "ModemCapability", "3");  // text, not a number
  Wizard w;
  ASSERT_EQ(w.init(), 0);
  ASSERT_EQ(w.start(nullptr, 0), 0);
  EXPECT_EQ(Dword("ModemCapability"), 0u);
  // The default is the account's name, which varies by machine, so only the rejection of the long
  // name and the length limit are checked.
  EXPECT_NE(Text("UserFirstName"), longName);
  EXPECT_LE(Text("UserFirstName").size(), 256u);
  w.deinit();
}

}  // namespace
