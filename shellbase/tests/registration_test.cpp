/*
 * Checks the functions that enter the program in the registry, verify those entries and remove
 * them, and the product stamp kept in an INI file in the install folder. Commands and paths are
 * built from the InstallDirectory value, so tests that register call InstallAt first, and changing
 * it later acts like a moved installation. Results are mostly read back through the plain Windows
 * calls in Get and KeyExists, which do not create the keys they look for. The ProductStamp tests
 * also need the folder on disk, since the stamp is written there.
 */
#include "shellbase/registration.h"

#include <gtest/gtest.h>

#include <string>

#include "kernel/files.h"
#include "kernel/profile.h"
#include "registry/registry.h"
#include "shellbase/registry_key.h"

namespace {

using namespace registration;

constexpr const char* kProduct = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X";
constexpr const char* kViewers = "Software\\Netscape\\Netscape Navigator\\Viewers";
constexpr const char* kClients = "Software\\Clients\\Internet Call";

void SetText(HKEY root, const char* path, const char* name, const char* text) {
  // A null name writes the key's default value, as in the Windows calls. The assertion below ends
  // only this helper on failure, not the test that called it.
  CRegistryKey key(root, path);
  ASSERT_EQ(key.SetString(name, text), ERROR_SUCCESS);
}

// The text of a value, or "<absent>" (read without creating anything).
std::string Get(HKEY root, const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<absent>";
  // A value longer than this buffer also reads as "<absent>", because any error code does. The
  // type is not checked, so this is for text values only.
  char buf[1024];
  DWORD size = sizeof buf;
  DWORD type = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? std::string(buf) : "<absent>";
}

bool KeyExists(HKEY root, const char* path) {
  HKEY key = nullptr;
  // Opened for reading, not created, so that asking cannot make the answer true.
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void InstallAt(const char* dir) { SetText(HKEY_LOCAL_MACHINE, kProduct, "InstallDirectory", dir); }

TEST(Registration, CleanMachineChecksFailAndCreateNothing) {
  // With no InstallDirectory stored, a fixed folder in short-name form is the fallback.
  EXPECT_EQ(InstallDirectory(), CString("C:\\Progra~1\\Velor\\Ombrel~1"));
  EXPECT_FALSE(IsAppPathRegistered());
  EXPECT_FALSE(AreAppCommandsRegistered());
  EXPECT_FALSE(IsCallFileTypeRegistered());
  EXPECT_FALSE(IsH323FileTypeRegistered());
  EXPECT_FALSE(IsNetscapeViewerRegistered("text/h323", "x"));
  // Parent keys of the places that registration writes to. A check that opened its key with a
  // creating call would leave one of them behind.
  const char* keys[] = {"SOFTWARE\\Velor", "Software\\Clients", "SOFTWARE\\Classes\\.jjq", "SOFTWARE\\Classes\\MIME",
                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths"};
  for (const char* k : keys) EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, k)) << k;
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Netscape"));
  // Removal on a clean machine creates nothing either.
  DeregisterShellEntries();
  for (const char* k : keys) EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, k)) << k;
}

TEST(Registration, RegisteredEntriesWithQuotedCommandLines) {
  // A folder with a space in its name, which makes the quoting of the commands matter.
  InstallAt("C:\\Program Files\\Velor\\Ombrel");
  RegisterAppPath();
  RegisterCallFileType();
  RegisterAppCommands();
  RegisterH323FileType();
  EXPECT_TRUE(IsAppPathRegistered());
  EXPECT_TRUE(IsCallFileTypeRegistered());
  EXPECT_TRUE(AreAppCommandsRegistered());
  EXPECT_TRUE(IsH323FileTypeRegistered());

  // The quotes around the launcher keep "Program Files" in one piece, and those around %1 hand
  // over a file name with spaces as one argument.
  const std::string open = "\"C:\\Program Files\\Velor\\Ombrel\\qzstart.exe\" \"%1\"";
  struct Row {
    HKEY root;
    const char* path;
    const char* name;
    std::string want;
  };
  // The open commands name qzstart.exe, while App Paths, AppCmd and the icon name qz30.exe. TYPE0
  // and TYPE1 follow the order of the calls above: the call file type was registered before the
  // H.323 one, so swapping the calls would swap these two rows.
  const Row rows[] = {
      {HKEY_CLASSES_ROOT, "jjqfile\\shell\\open\\command", nullptr, open},
      {HKEY_CLASSES_ROOT, "h323file\\shell\\open\\command", nullptr, open},
      {HKEY_LOCAL_MACHINE, "Software\\Clients\\Internet Call\\Velor Ombrel\\Shell\\open\\command", nullptr, open},
      {HKEY_LOCAL_MACHINE, "Software\\Clients\\Internet Call\\Velor Ombrel", nullptr, "Velor Ombrel"},
      {HKEY_LOCAL_MACHINE, kClients, nullptr, "Velor Ombrel"},
      {HKEY_CLASSES_ROOT, ".jjq", nullptr, "jjqfile"},
      {HKEY_CLASSES_ROOT, ".jjq", "Content Type", "application/x-netrel"},
      {HKEY_CLASSES_ROOT, "MIME\\Database\\Content Type\\application/x-netrel", "Extension", ".jjq"},
      {HKEY_CLASSES_ROOT, ".323", nullptr, "h323file"},
      {HKEY_CLASSES_ROOT, ".323", "Content Type", "text/h323"},
      {HKEY_CLASSES_ROOT, "jjqfile", nullptr, "Velor(R) Ombrel"},
      {HKEY_CLASSES_ROOT, "h323file\\DefaultIcon", nullptr, "C:\\Program Files\\Velor\\Ombrel\\qz30.exe"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\qz30.exe", "Path",
       "C:\\Program Files\\Velor\\Ombrel"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\qz30.exe", nullptr,
       "C:\\Program Files\\Velor\\Ombrel\\qz30.exe"},
      {HKEY_LOCAL_MACHINE, kProduct, "AppCmd", "C:\\Program Files\\Velor\\Ombrel\\qz30.exe /nologo"},
      {HKEY_LOCAL_MACHINE, kProduct, "WizardCmd", "C:\\Program Files\\Velor\\Ombrel\\qzwizard.exe"},
      {HKEY_CURRENT_USER, kViewers, "application/x-netrel", "C:\\Program Files\\Velor\\Ombrel\\qzstart.exe"},
      {HKEY_CURRENT_USER, kViewers, "TYPE0", "application/x-netrel"},
      {HKEY_CURRENT_USER, kViewers, "TYPE1", "text/h323"},
  };
  for (const Row& r : rows) EXPECT_EQ(Get(r.root, r.path, r.name), r.want) << r.path << " " << (r.name ? r.name : "");

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "jjqfile", 0, KEY_READ, &key), ERROR_SUCCESS);
  BYTE flags[8];
  DWORD size = sizeof flags, type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "EditFlags", nullptr, &type, flags, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_BINARY);
  // The length 4 is given explicitly, since the first byte is zero and the literal would otherwise
  // be taken as empty.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(flags), size), std::string("\0\0\1\0", 4));
}

TEST(Registration, MovedInstallFailsPathCheckButLetterCaseDoesNot) {
  InstallAt("C:\\Program Files\\Velor\\Ombrel");
  RegisterAppPath();
  RegisterCallFileType();
  // Paths are compared without regard to letter case, so this is still the same installation.
  InstallAt("C:\\PROGRAM FILES\\velor\\ombrel");
  EXPECT_TRUE(IsAppPathRegistered());
  InstallAt("D:\\Ombrel");
  EXPECT_FALSE(IsAppPathRegistered());
  // The open command now names another launcher.
  EXPECT_FALSE(IsCallFileTypeRegistered());
  // Each check's failing value, with the rest registered.
  InstallAt("C:\\Program Files\\Velor\\Ombrel");
  struct Spoil {
    HKEY root;
    const char* path;
    const char* name;
  };
  const Spoil spoils[] = {
      {HKEY_CLASSES_ROOT, "jjqfile\\DefaultIcon", nullptr},
      {HKEY_CLASSES_ROOT, ".jjq", "Content Type"},
      {HKEY_CURRENT_USER, kViewers, "application/x-netrel"},
      {HKEY_CURRENT_USER, kViewers, "TYPE0"},
      {HKEY_LOCAL_MACHINE, "Software\\Clients\\Internet Call\\Velor Ombrel\\Shell\\open\\command", nullptr},
  };
  for (const Spoil& s : spoils) {
    // Registering again repairs what the previous round spoiled. The assertion proves it, so the
    // failure expected below comes from this round's value alone.
    RegisterCallFileType();
    ASSERT_TRUE(IsCallFileTypeRegistered());
    SetText(s.root, s.path, s.name, "other");
    EXPECT_FALSE(IsCallFileTypeRegistered()) << s.path << " " << (s.name ? s.name : "");
  }
}

TEST(Registration, RemovalLeavesOtherProgramsEntries) {
  InstallAt("C:\\Program Files\\Velor\\Ombrel");
  RegisterCallFileType();
  RegisterH323FileType();

  // Another client made itself the default: our check fails, and our removal leaves it in place.
  SetText(HKEY_LOCAL_MACHINE, kClients, nullptr, "Other Phone");
  EXPECT_FALSE(IsCallFileTypeRegistered());
  DeregisterCallFileType();
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kClients, nullptr), "Other Phone");
  // Empty, not "<absent>": removal blanks the command and leaves the value in place.
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, "jjqfile\\shell\\open\\command", nullptr), "");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, kViewers, "application/x-netrel"), "");

  // Ours is cleared.
  RegisterCallFileType();
  DeregisterCallFileType();
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kClients, nullptr), "");

  // Another program owns ".323": nothing changes.
  SetText(HKEY_CLASSES_ROOT, "h323file\\shell\\open\\command", nullptr, "other.exe %1");
  DeregisterH323FileType();
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, "h323file\\shell\\open\\command", nullptr), "other.exe %1");
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, "h323file", nullptr), "Velor(R) Ombrel");

  // Ours: cleared, the ".323" key itself kept.
  RegisterH323FileType();
  DeregisterShellEntries();
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, "h323file", nullptr), "");
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, ".323", nullptr), "h323file");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, kViewers, "text/h323"), "");
  // Our own client key is deleted, while its parent, shared with other programs, is kept.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\Clients\\Internet Call\\Velor Ombrel"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kClients));
}

TEST(Registration, BrowserViewerTypesAppendOnce) {
  SetText(HKEY_CURRENT_USER, kViewers, "TYPE0", "audio/x-one");
  SetText(HKEY_CURRENT_USER, kViewers, "TYPE1", "video/x-two");
  {
    CRegistryKey key(HKEY_CURRENT_USER, kViewers);
    // Overwrites the text just stored under TYPE1, leaving a number in the middle of the list.
    ASSERT_EQ(key.SetDWORD("TYPE1", 12), ERROR_SUCCESS);  // not text: kept as it is
  }
  RegisterNetscapeViewer("text/h323", "C:\\q\\qzstart.exe");
  // TYPE0 and TYPE1 are taken, so the type goes into TYPE2. The number in TYPE1 neither ends the
  // search nor counts as a free place.
  EXPECT_EQ(Get(HKEY_CURRENT_USER, kViewers, "TYPE2"), "text/h323");
  RegisterNetscapeViewer("text/h323", "C:\\q\\qzstart.exe");
  // The second registration found its type in TYPE2 and added nothing.
  EXPECT_EQ(Get(HKEY_CURRENT_USER, kViewers, "TYPE3"), "<absent>");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, kViewers, "TYPE0"), "audio/x-one");
  DWORD kept = 0;
  CRegistryKey viewers(HKEY_CURRENT_USER, kViewers);
  EXPECT_EQ(viewers.GetDWORD("TYPE1", &kept), ERROR_SUCCESS);
  EXPECT_EQ(kept, 12u);
  EXPECT_TRUE(IsNetscapeViewerRegistered("text/h323", "C:\\q\\qzstart.exe"));
  // Type and viewer path must both match; the same program name in another folder is not enough.
  EXPECT_FALSE(IsNetscapeViewerRegistered("text/h323", "C:\\r\\qzstart.exe"));
  // The viewer path without a TYPE value naming the type is not a registration.
  SetText(HKEY_CURRENT_USER, kViewers, "TYPE2", "text/plain");
  EXPECT_FALSE(IsNetscapeViewerRegistered("text/h323", "C:\\q\\qzstart.exe"));
}

constexpr const char* kDir = "C:\\Program Files\\Velor\\Ombrel";
constexpr const char* kOverride = "C:\\Program Files\\Velor\\Ombrel\\OVERRIDE.INI";

void MakeInstallFolder() {
  // CreateDirectoryA makes one level at a time, so the parents come first. Results are ignored
  // because a folder may exist already from an earlier test.
  CreateDirectoryA("C:\\Program Files", nullptr);
  CreateDirectoryA("C:\\Program Files\\Velor", nullptr);
  CreateDirectoryA(kDir, nullptr);
  InstallAt(kDir);
}

std::string Stamp() {
  char buf[64] = {};
  // The default text comes back when the file, the section or the entry is missing, so Stamp works
  // before anything was written.
  GetPrivateProfileStringA("Product", "Version", "<absent>", buf, sizeof buf, kOverride);
  return buf;
}

TEST(ProductStamp, WrittenFromVersionOemCodeAndLanguage) {
  MakeInstallFolder();
  // No OEM code: nothing written, not set.
  EXPECT_FALSE(WriteProductVersion());
  EXPECT_EQ(Stamp(), "<absent>");
  EXPECT_FALSE(IsProductVersionSet());

  SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo", "OEMCode", "OEM7");
  ASSERT_TRUE(WriteProductVersion());
  // The parts are "QZ", the version, the OEM code and the language, joined by underscores after
  // the version. With no SETUP.INI yet, the language is EN.
  EXPECT_EQ(Stamp(), std::string("QZ") + QZ_PRODUCT_VERSION_TEXT + "_OEM7_EN");
  EXPECT_TRUE(IsProductVersionSet());

  // The language from SETUP.INI, two letters at most.
  ASSERT_TRUE(WritePrivateProfileStringA("H.324 Video Stack", "Language", "DEU",
                                         "C:\\Program Files\\Velor\\Ombrel\\SETUP.INI"));
  ASSERT_TRUE(WriteProductVersion());
  // "DEU" is cut to its first two letters.
  EXPECT_EQ(Stamp(), std::string("QZ") + QZ_PRODUCT_VERSION_TEXT + "_OEM7_DE");

  // The unset stamp an installer leaves counts as not set; so does a missing install directory.
  ASSERT_TRUE(WritePrivateProfileStringA("Product", "Version", "QZ3.0.0.X_XXX_XX", kOverride));
  EXPECT_FALSE(IsProductVersionSet());
  // The stamp need not match the current version: another one counts as set too, as long as it is
  // not the unset form above.
  ASSERT_TRUE(WritePrivateProfileStringA("Product", "Version", "QZ1_2_3", kOverride));
  EXPECT_TRUE(IsProductVersionSet());
  SetText(HKEY_LOCAL_MACHINE, kProduct, "InstallDirectory", "");
  // The file still holds an acceptable stamp, but without the directory it cannot be found, so
  // both the check and the write fail.
  EXPECT_FALSE(IsProductVersionSet());
  EXPECT_FALSE(WriteProductVersion());
}

TEST(ProductStamp, ApplicationRegisteredOnlyWithEveryPartAndTheStamp) {
  MakeInstallFolder();
  // Without an OEM code the stamp cannot be written: registration says so.
  EXPECT_FALSE(RegisterApplication());
  EXPECT_FALSE(IsApplicationRegistered());
  EXPECT_TRUE(IsAppPathRegistered());
  EXPECT_TRUE(IsCallFileTypeRegistered());
  EXPECT_TRUE(AreAppCommandsRegistered());

  SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo", "OEMCode", "OEM7");
  EXPECT_TRUE(RegisterApplication());
  EXPECT_TRUE(IsApplicationRegistered());

  DeregisterApplication();
  EXPECT_FALSE(IsApplicationRegistered());
  EXPECT_EQ(Get(HKEY_CLASSES_ROOT, "jjqfile\\shell\\open\\command", nullptr), "");
}

TEST(ProductStamp, CommandLineSwitchesInAnyLetterCase) {
  MakeInstallFolder();
  SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo", "OEMCode", "OEM7");
  struct Case {
    const char* line;
    Switch want;
    bool registeredAfter;
  };
  // The rows share one registry and must keep their order. "/nologo" changes nothing and shows the
  // registration left by the row before, and the empty and null lines likewise show the removal
  // before them. A switch is found behind other arguments too, and "/DeRegister" must not be taken
  // for "/Register" although it contains the word.
  const Case cases[] = {
      {"/REGISTER", Switch::Register, true},
      {"/call x /DeRegister", Switch::Deregister, false},
      {"/deregister /Register", Switch::Register, true},
      {"/nologo", Switch::None, true},
      {"/deregister", Switch::Deregister, false},
      {"", Switch::None, false},
      {nullptr, Switch::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "(null)");
    EXPECT_EQ(RunRegistrationSwitch(c.line), c.want);
    // The comparison with FALSE turns the BOOL into a bool, so that any nonzero answer counts as
    // registered.
    EXPECT_EQ(IsApplicationRegistered() != FALSE, c.registeredAfter);
  }
}

}  // namespace
