/*
 * Writes, checks and clears the registry values that tie the program to its file types, browser
 * viewers, client entry and application path, and stamps a version into an INI file. Writes go
 * through CRegistryKey, which creates missing keys, while checks and clears open existing keys
 * only. TypeRegistered rebuilds the strings that WriteType stored and compares them, so the two
 * must agree on names and text. Write results are dropped; RegisterApplication learns of failures
 * by running the checks after the writes.
 */
#include "shellbase/registration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/profile.h"
#include "modules/modules.h"
#include "modules/version.h"
#include "registry/registry.h"
#include "shellbase/registry_key.h"

namespace registration {
namespace {

constexpr const char* kProductKey = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X";
constexpr const char* kDefaultInstallDir = "C:\\Progra~1\\Velor\\Ombrel~1";
constexpr const char* kAppPathKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\qz30.exe";
constexpr const char* kMimeKey = "MIME\\Database\\Content Type\\application/x-netrel";
constexpr const char* kViewersKey = "Software\\Netscape\\Netscape Navigator\\Viewers";
constexpr const char* kClientsKey = "Software\\Clients\\Internet Call";
constexpr const char* kClientKey = "Software\\Clients\\Internet Call\\Velor Ombrel";
constexpr const char* kClientCommandKey = "Software\\Clients\\Internet Call\\Velor Ombrel\\Shell\\open\\command";
constexpr const char* kDescription = "Velor(R) Ombrel";
constexpr const char* kClientName = "Velor Ombrel";
constexpr const char* kCallMime = "application/x-netrel";
constexpr const char* kH323Mime = "text/h323";
constexpr BYTE kEditFlags[4] = {0x00, 0x00, 0x01, 0x00};
// How many "TYPE<n>" viewer values are looked through before giving up.
constexpr int kMaxViewerTypes = 1000;

// A read-only open: a missing key is simply absent, nothing is created.
class ReadKey {
 public:
  // A failed open leaves key_ null, which Text and Binary answer with false, so a missing key and
  // a missing value look the same. A caller using get() must test for null itself.
  ReadKey(HKEY root, const char* path) {
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~ReadKey() {
    if (key_) RegCloseKey(key_);
  }
  ReadKey(const ReadKey&) = delete;
  ReadKey& operator=(const ReadKey&) = delete;
  // The text of a REG_SZ value of at most 1 KB; false when absent, of another type or longer.
  bool Text(const char* name, CString& out) const {
    if (!key_) return false;
    char buf[1025];
    DWORD type = 0;
    // One byte is held back for the terminator set below, because registry text may be stored
    // without one. The largest accepted value is 1024 bytes, which puts the terminator at
    // buf[1024]; a longer one fails the query.
    DWORD size = sizeof(buf) - 1;
    if (RegQueryValueExA(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
      return false;
    buf[size] = '\0';
    out = buf;
    return true;
  }
  // The size is compared before the bytes, so std::equal never runs past the end of expected. A
  // stored value over 16 bytes does not fit buf and gives false.
  bool Binary(const char* name, const BYTE* expected, DWORD expectedSize) const {
    if (!key_) return false;
    BYTE buf[16];
    DWORD type = 0;
    DWORD size = sizeof(buf);
    return RegQueryValueExA(key_, name, nullptr, &type, buf, &size) == ERROR_SUCCESS && type == REG_BINARY &&
           size == expectedSize && std::equal(buf, buf + size, expected);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

void Write(HKEY root, const char* path, const char* name, const char* text) {
  CRegistryKey key(root, path);
  key.SetString(name, text);
}

void WriteBinary(HKEY root, const char* path, const char* name, const BYTE* data, DWORD size) {
  CRegistryKey key(root, path);
  key.SetBinary(name, data, size);
}

// Clears a value that exists; a missing key stays missing.
void Clear(HKEY root, const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  // Writes an empty string, the terminator alone, instead of deleting the value, so the checks no
  // longer find the text they compare with.
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
  RegCloseKey(key);
}

bool Is(HKEY root, const char* path, const char* name, const CString& expected) {
  CString value;
  return ReadKey(root, path).Text(name, value) && value == expected;
}

bool IsPath(HKEY root, const char* path, const char* name, const CString& expected) {
  CString value;
  return ReadKey(root, path).Text(name, value) && value.CompareNoCase(expected) == 0;
}

struct FileType {
  const char* extension;
  const char* progId;
  const char* mime;
};
constexpr FileType kCallType = {".jjq", "jjqfile", kCallMime};
constexpr FileType kH323Type = {".323", "h323file", kH323Mime};

// Sub("jjqfile", "\\DefaultIcon") gives jjqfile\DefaultIcon. The temporary string lives until the
// end of the calling statement, so callers may pass its c_str() straight on but must not keep the
// pointer.
std::string Sub(const char* progId, const char* tail) { return std::string(progId) + tail; }

void WriteType(const FileType& t) {
  Write(HKEY_CLASSES_ROOT, t.extension, nullptr, t.progId);
  Write(HKEY_CLASSES_ROOT, t.extension, "Content Type", t.mime);
  Write(HKEY_CLASSES_ROOT, t.progId, nullptr, kDescription);
  WriteBinary(HKEY_CLASSES_ROOT, t.progId, "EditFlags", kEditFlags, sizeof(kEditFlags));
  Write(HKEY_CLASSES_ROOT, Sub(t.progId, "\\DefaultIcon").c_str(), nullptr, ProgramPath());
  Write(HKEY_CLASSES_ROOT, Sub(t.progId, "\\shell\\open\\command").c_str(), nullptr, OpenCommand());
}

// Every value WriteType writes is compared, so a single change by another program makes the type
// count as unregistered. A value added to one of the two functions belongs in the other.
bool TypeRegistered(const FileType& t) {
  return Is(HKEY_CLASSES_ROOT, t.extension, nullptr, t.progId) &&
         Is(HKEY_CLASSES_ROOT, t.extension, "Content Type", t.mime) &&
         Is(HKEY_CLASSES_ROOT, t.progId, nullptr, kDescription) &&
         ReadKey(HKEY_CLASSES_ROOT, t.progId).Binary("EditFlags", kEditFlags, sizeof(kEditFlags)) &&
         IsPath(HKEY_CLASSES_ROOT, Sub(t.progId, "\\DefaultIcon").c_str(), nullptr, ProgramPath()) &&
         Is(HKEY_CLASSES_ROOT, Sub(t.progId, "\\shell\\open\\command").c_str(), nullptr, OpenCommand());
}

// Clears the progId texts and the viewer value but leaves the extension key and EditFlags as they
// are. The cleared description alone is enough for TypeRegistered to answer false.
void ClearType(const FileType& t) {
  Clear(HKEY_CLASSES_ROOT, t.progId, nullptr);
  Clear(HKEY_CLASSES_ROOT, Sub(t.progId, "\\DefaultIcon").c_str(), nullptr);
  Clear(HKEY_CLASSES_ROOT, Sub(t.progId, "\\shell\\open\\command").c_str(), nullptr);
  Clear(HKEY_CURRENT_USER, kViewersKey, t.mime);
}

}  // namespace

CString InstallDirectory() {
  CString dir = kDefaultInstallDir;
  CString stored;
  // An empty stored value counts as missing; otherwise ProgramPath would become \qz30.exe at the
  // root of the drive.
  if (ReadKey(HKEY_LOCAL_MACHINE, kProductKey).Text("InstallDirectory", stored) && !stored.IsEmpty()) dir = stored;
  return dir;
}

CString ProgramPath() { return InstallDirectory() + "\\qz30.exe"; }
CString LauncherPath() { return InstallDirectory() + "\\qzstart.exe"; }
// With C:\App as the install directory this gives "C:\App\qzstart.exe" "%1". The quotes keep a
// path or argument with spaces in one piece.
CString OpenCommand() { return CString("\"") + LauncherPath() + "\" \"%1\""; }

void RegisterAppCommands() {
  Write(HKEY_LOCAL_MACHINE, kProductKey, "AppCmd", InstallDirectory() + "\\qz30.exe /nologo");
  Write(HKEY_LOCAL_MACHINE, kProductKey, "WizardCmd", InstallDirectory() + "\\qzwizard.exe");
}

// Only the presence of both texts counts, not their content.
BOOL AreAppCommandsRegistered() {
  ReadKey key(HKEY_LOCAL_MACHINE, kProductKey);
  CString app, wizard;
  return key.Text("AppCmd", app) && key.Text("WizardCmd", wizard);
}

void RegisterAppPath() { Write(HKEY_LOCAL_MACHINE, kAppPathKey, "Path", InstallDirectory()); }

BOOL IsAppPathRegistered() { return IsPath(HKEY_LOCAL_MACHINE, kAppPathKey, "Path", InstallDirectory()); }

void RegisterCallFileType() {
  Write(HKEY_CLASSES_ROOT, kMimeKey, "Extension", kCallType.extension);
  WriteType(kCallType);
  RegisterNetscapeViewer(kCallMime, LauncherPath());
  Write(HKEY_LOCAL_MACHINE, kAppPathKey, nullptr, ProgramPath());
  Write(HKEY_LOCAL_MACHINE, kClientKey, nullptr, kClientName);
  Write(HKEY_LOCAL_MACHINE, kClientCommandKey, nullptr, OpenCommand());
  Write(HKEY_LOCAL_MACHINE, kClientsKey, nullptr, kClientName);
}

void DeregisterCallFileType() {
  Clear(HKEY_CLASSES_ROOT, kMimeKey, "Extension");
  ClearType(kCallType);
  if (Is(HKEY_LOCAL_MACHINE, kClientsKey, nullptr, kClientName)) Clear(HKEY_LOCAL_MACHINE, kClientsKey, nullptr);
}

BOOL IsCallFileTypeRegistered() {
  return Is(HKEY_CLASSES_ROOT, kMimeKey, "Extension", kCallType.extension) && TypeRegistered(kCallType) &&
         IsNetscapeViewerRegistered(kCallMime, LauncherPath()) &&
         Is(HKEY_LOCAL_MACHINE, kClientKey, nullptr, kClientName) &&
         Is(HKEY_LOCAL_MACHINE, kClientCommandKey, nullptr, OpenCommand()) &&
         Is(HKEY_LOCAL_MACHINE, kClientsKey, nullptr, kClientName);
}

void RegisterH323FileType() {
  WriteType(kH323Type);
  RegisterNetscapeViewer(kH323Mime, LauncherPath());
}

void DeregisterH323FileType() {
  // One differing value, the viewer included, fails the check and leaves the whole type as it
  // stands, since another program may have taken it over.
  if (IsH323FileTypeRegistered()) ClearType(kH323Type);
}

BOOL IsH323FileTypeRegistered() {
  return TypeRegistered(kH323Type) && IsNetscapeViewerRegistered(kH323Mime, LauncherPath());
}

// Writes the viewer path under the MIME type's name, then makes sure a TYPE<n> value lists that
// type. With TYPE0 = text/plain and no TYPE1, the new entry becomes TYPE1; run again, the loop
// finds TYPE1 equal and returns without adding another. If all 1000 slots hold other values, no
// TYPE entry is written.
void RegisterNetscapeViewer(LPCSTR mimeType, LPCSTR viewerPath) {
  CRegistryKey key(HKEY_CURRENT_USER, kViewersKey);
  key.SetString(mimeType, viewerPath);
  for (int n = 0; n < kMaxViewerTypes; ++n) {
    CString name = CString("TYPE") + std::to_string(n).c_str();
    ReadKey viewers(HKEY_CURRENT_USER, kViewersKey);
    DWORD size = 0;
    if (viewers.get() &&
        RegQueryValueExA(viewers.get(), name, nullptr, nullptr, nullptr, &size) == ERROR_FILE_NOT_FOUND) {
      key.SetString(name, mimeType);
      return;
    }
    // A value we cannot read as text is another program's: passed over, never overwritten.
    CString value;
    if (viewers.Text(name, value) && value == mimeType) return;
  }
}

BOOL IsNetscapeViewerRegistered(LPCSTR mimeType, LPCSTR viewerPath) {
  if (!IsPath(HKEY_CURRENT_USER, kViewersKey, mimeType, viewerPath)) return FALSE;
  ReadKey key(HKEY_CURRENT_USER, kViewersKey);
  if (!key.get()) return FALSE;
  // Enumeration finds the entry whatever its number, even beyond a gap. The fixed bound ends the
  // loop should ERROR_NO_MORE_ITEMS never come; values that are too long or not REG_SZ are
  // skipped.
  for (DWORD i = 0; i < 16384; ++i) {
    char name[256];
    // RegEnumValueA overwrites both sizes with the lengths it returned, so they are set afresh on
    // each pass.
    DWORD nameChars = sizeof(name);
    char data[1025];
    DWORD dataSize = sizeof(data) - 1;
    DWORD type = 0;
    LONG rc = RegEnumValueA(key.get(), i, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataSize] = '\0';
    if (std::string(name, nameChars).find("TYPE") != std::string::npos && CString(data) == mimeType) return TRUE;
  }
  return FALSE;
}

namespace {

constexpr const char* kUnsetStamp = "QZ3.0.0.X_XXX_XX";

// The stored install directory only: the stamp has no default folder to go to.
bool StoredInstallDirectory(CString& dir) {
  return ReadKey(HKEY_LOCAL_MACHINE, kProductKey).Text("InstallDirectory", dir) && !dir.IsEmpty();
}

}  // namespace

BOOL GetProgramFileVersion(CString& text) {
  char path[257] = {};
  DWORD length = GetModuleFileNameA(nullptr, path, 256);
  // A length of 256 means the path filled the buffer and was cut, so it cannot be used.
  if (length == 0 || length >= 256) return FALSE;
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size == 0 || size > (1u << 20)) return FALSE;
  std::vector<uint8_t> info(size);
  if (!GetFileVersionInfoA(path, 0, size, info.data())) return FALSE;
  LPVOID value = nullptr;
  UINT chars = 0;
  if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &chars) || chars < 4) return FALSE;
  // The first translation entry is two little-endian words, language then code page. Bytes 09 04
  // E4 04 become 0409 and 04E4, so the query reads \StringFileInfo\040904E4\FileVersion.
  const auto* pair = static_cast<const uint8_t*>(value);
  char query[64];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\FileVersion", pair[0] | pair[1] << 8,
                pair[2] | pair[3] << 8);
  if (!VerQueryValueA(info.data(), query, &value, &chars) || chars <= 1) return FALSE;
  // value points into info, so the text must be taken while info still exists.
  text = CString(static_cast<const char*>(value), static_cast<int>(strnlen(static_cast<const char*>(value), chars)));
  return text.IsEmpty() ? FALSE : TRUE;
}

BOOL WriteProductVersion() {
  CString oem, dir, version;
  if (!ReadKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo").Text("OEMCode", oem) || oem.IsEmpty())
    return FALSE;
  if (!StoredInstallDirectory(dir) || !GetProgramFileVersion(version)) return FALSE;
  char language[3] = {};
  GetPrivateProfileStringA("H.324 Video Stack", "Language", "EN", language, sizeof language, dir + "\\SETUP.INI");
  CString stamp = CString("QZ") + version + "_" + oem + "_" + language;
  return WritePrivateProfileStringA("Product", "Version", stamp, dir + "\\OVERRIDE.INI") ? TRUE : FALSE;
}

BOOL IsProductVersionSet() {
  CString dir;
  if (!StoredInstallDirectory(dir)) return FALSE;
  // The unset stamp doubles as the default, so a missing file or entry reads as not set. Its 16
  // characters fit the buffer; a stamp over 29 characters is cut but still differs from it.
  char stamp[30] = {};
  GetPrivateProfileStringA("Product", "Version", kUnsetStamp, stamp, sizeof stamp, dir + "\\OVERRIDE.INI");
  return stamp[0] != '\0' && !(CString(stamp) == kUnsetStamp);
}

BOOL RegisterApplication() {
  RegisterAppPath();
  RegisterCallFileType();
  RegisterAppCommands();
  // The result is not tested here because IsApplicationRegistered reads the stamp back. The H.323
  // type is not part of this sequence, although DeregisterShellEntries clears it.
  WriteProductVersion();
  return IsApplicationRegistered();
}

BOOL IsApplicationRegistered() {
  return IsAppPathRegistered() && IsCallFileTypeRegistered() && AreAppCommandsRegistered() && IsProductVersionSet();
}

void DeregisterApplication() { DeregisterShellEntries(); }

// The result names the switch that was found, not whether its work succeeded. A null command line
// is treated as empty and gives None.
Switch RunRegistrationSwitch(LPCSTR commandLine) {
  std::string line = commandLine ? commandLine : "";
  for (char& c : line)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // "/deregister" does not contain "/register", because its slash is followed by d, so the two
  // searches cannot be confused.
  if (line.find("/register") != std::string::npos) {
    RegisterApplication();
    return Switch::Register;
  }
  if (line.find("/deregister") != std::string::npos) {
    DeregisterApplication();
    return Switch::Deregister;
  }
  return Switch::None;
}

void DeregisterShellEntries() {
  DeregisterH323FileType();
  DeregisterCallFileType();
  HKEY clients = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClientsKey, 0, KEY_ALL_ACCESS, &clients) == ERROR_SUCCESS) {
    RegDeleteKeyA(clients, kClientName);
    RegCloseKey(clients);
  }
}

}  // namespace registration
