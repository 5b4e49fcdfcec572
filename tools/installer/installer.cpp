/*
 * Puts a set-up into the program's root: Install copies the files a Source lists into the emulated
 * drive C: and records the folder, version, drivers, modem and address in the registry and INI
 * files. Once the folders prove writable, the steps run on past a failure, each adding a line to
 * the shared error list, so one run reports all it met. Registrations that point at an optional
 * file are written only after Place has put that file there. KeepRootIdentity has to run before
 * Install, which overwrites the address and modem number it reads back. Some values are renewed by
 * each run, while others are written only when missing.
 */
#include "installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "base/environment.h"
#include "kernel/drivemap.h"

#include "kernel/files.h"
#include "kernel/profile.h"
#include "net/rootaddress.h"
#include "registry/registry.h"

namespace installer {
namespace {

constexpr char kProgramKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X";
constexpr char kShellKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
constexpr char kOemKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo";
constexpr char kModemKey[] = "System\\CurrentControlSet\\Services\\Class\\Modem\\0000";
constexpr char kModemName[] = "Velor Twinboard Modem Device";
// The files of the data folder that belong to the installation, when present.
constexpr const char* kDataFiles[] = {"EULA.INF",   "WARRANTY.INF", "qz30.hlp", "qz31h323.hlp", "cbss.mtd",
                                      "cblogo.mtd", "usmd.mtd",     "ussm.mtd", "qzstart.tmc",  "qzconn.tmc"};

std::string Leaf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Creates each level in turn, because CreateDirectoryA makes only the last folder of a path. For
// "C:\WINDOWS\SYSTEM" the first backslash finds "C:", too short to pass the length test, the
// second creates "C:\WINDOWS", and the end of the string creates the whole path. Results are
// ignored since a folder that already exists also counts as a failure there.
void MakeFolders(const std::string& windowsPath) {
  std::string partial;
  for (size_t i = 0; i <= windowsPath.size(); ++i) {
    if ((i == windowsPath.size() || windowsPath[i] == '\\') && partial.size() > 3)
      CreateDirectoryA(partial.c_str(), nullptr);
    if (i < windowsPath.size()) partial += windowsPath[i];
  }
}

// Whether a new file can be made in the Linux folder `host` (made when missing); else one line that
// names the folder and the reason.
bool Writable(const std::string& host, std::vector<std::string>& errors) {
  std::error_code ec;
  std::filesystem::create_directories(host, ec);
  // On Linux the code from create_directories is an errno value, so strerror below can explain it
  // just like a failed open.
  int err = ec ? ec.value() : 0;
  if (!err) {
    // Making a real file also catches cases that permission bits do not show, such as a read-only
    // mount. The process number and O_EXCL keep the probe from opening or truncating a file that
    // is already there.
    const std::string probe = host + "/.qzinstall-" + std::to_string(getpid());
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      err = errno;
    } else {
      close(fd);
      unlink(probe.c_str());
    }
  }
  if (err) errors.push_back("cannot write to " + host + ": " + std::strerror(err));
  return err == 0;
}

// Copies beside the target and renames over it, so a running copy of the old file is left alone.
bool Place(const std::string& linuxSource, const std::string& target, std::vector<std::string>& errors) {
  // CopyFileA takes Windows paths on both sides; the source arrives as a Linux path, while the
  // target is already a Windows one.
  const std::string from = qz::ToWindowsPath(linuxSource);
  const std::string fresh = target + ".new";
  // A ".new" file may remain from a run that was interrupted; usually there is none, so the result
  // does not matter.
  DeleteFileA(fresh.c_str());
  if (!CopyFileA(from.c_str(), fresh.c_str(), FALSE)) {
    errors.push_back("cannot copy " + linuxSource + " to " + target + " (error " + std::to_string(GetLastError()) +
                     ")");
    return false;
  }
  // MoveFileA refuses to replace an existing file, so the old target has to go first. It goes only
  // after the copy has succeeded, so a source that cannot be read leaves the installed file in
  // place.
  DeleteFileA(target.c_str());
  if (!MoveFileA(fresh.c_str(), target.c_str())) {
    errors.push_back("cannot put " + target + " in place (error " + std::to_string(GetLastError()) + ")");
    return false;
  }
  return true;
}

// Creates the key when missing and replaces any earlier value. An empty name writes the key's
// default value, which the class and command registrations rely on. The stored size counts the
// terminating null, as REG_SZ expects. Most callers ignore the result because the failure is
// already in the error list.
bool WriteString(const char* path, const char* name, const std::string& text, std::vector<std::string>& errors) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS)
    errors.push_back(std::string("cannot write ") + path + " " + name + " (error " + std::to_string(rc) + ")");
  return rc == ERROR_SUCCESS;
}

// The test is on the file, not on the key: an INI file that exists is left wholly as it is, even
// if it lacks this section or value.
bool WriteIniOnce(const std::string& file, const char* section, const char* key, const char* value,
                  std::vector<std::string>& errors) {
  if (GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  if (WritePrivateProfileStringA(section, key, value, file.c_str())) return true;
  errors.push_back("cannot write " + file);
  return false;
}

constexpr char kSystemIni[] = "C:\\WINDOWS\\SYSTEM.INI";
constexpr char kCameraDriver[] = "qzcam.drv";
constexpr char kCameraName[] = "Synthetic Camera";
constexpr char kMapperDriver[] = "vfwwdm.drv";
constexpr char kMapperName[] = "Microsoft WDM Image Capture";
constexpr char kCameraDevice[] = "System\\CurrentControlSet\\Control\\DeviceClasses\\VideoInput\\0000";

void InstallVideo(std::vector<std::string>& errors) {
  struct Driver {
    const char* entry;
    const char* file;
    const char* name;
  };
  for (const Driver& d :
       {Driver{"msvideo", kCameraDriver, kCameraName}, Driver{"msvideo1", kMapperDriver, kMapperName}}) {
    char existing[MAX_PATH] = {};
    // A missing entry and an empty one both read as an empty string, and either gets the driver.
    // An entry that names another driver is kept.
    GetPrivateProfileStringA("drivers", d.entry, "", existing, sizeof existing, kSystemIni);
    if (existing[0] == '\0' && !WritePrivateProfileStringA("drivers", d.entry, d.file, kSystemIni)) {
      errors.push_back(std::string("cannot list the capture driver ") + d.file);
    }
    // Descriptions are keyed by the driver's file name, so writing this one leaves the description
    // of another driver kept in the entry above alone.
    WritePrivateProfileStringA("drivers.desc", d.file, d.name, kSystemIni);
  }
  WriteString(kCameraDevice, "FriendlyName", kCameraName, errors);
  WriteString(kCameraDevice, "DevicePath", "synthetic:0", errors);
  // The capture settings are saved below these; they must outlive a boot.
  for (const std::string& key :
       {std::string(kProgramKey) + "\\Video", std::string(kProgramKey) + "\\Video\\KnownCaptureHw"}) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS) {
      errors.push_back("cannot create " + key);
    }
    if (handle) RegCloseKey(handle);
  }
}

// Unlike WriteString, keeps a value that is already there, whatever its type or data, so a
// repeated set-up does not reset a changed setting.
void WriteDwordOnce(const char* path, const char* name, DWORD value, std::vector<std::string>& errors) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    // When the value exists, rc still holds the success of opening the key, so nothing is
    // reported.
    if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      rc = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS)
    errors.push_back(std::string("cannot write ") + path + " " + name + " (error " + std::to_string(rc) + ")");
}

// The user's desktop, a folder of drive C:, as the shell names it.
void InstallDesktop(std::vector<std::string>& errors) {
  MakeFolders(kDesktopFolder);
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    if (RegQueryValueExA(key, "Desktop", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      rc = RegSetValueExA(key, "Desktop", 0, REG_SZ, reinterpret_cast<const BYTE*>(kDesktopFolder),
                          static_cast<DWORD>(std::strlen(kDesktopFolder) + 1));
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS) errors.push_back("cannot name the desktop folder (error " + std::to_string(rc) + ")");
}

void InstallUpdate(const Source& source, std::vector<std::string>& errors) {
  const std::string folder = kUpdateAgentFolder;
  if (!source.updateAgent.empty() || !source.updateKey.empty()) MakeFolders(folder);
  if (!source.updateAgent.empty() && Place(source.updateAgent, folder + "\\Update.DLL", errors))
    WriteString("SOFTWARE\\Velor\\AutoUpdate", "InstallDirectory", folder, errors);
  if (!source.updateKey.empty()) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(source.updateKey, ec);
    // 26 is the length of the PEM opening line compared below: five dashes, the 16 characters of
    // "BEGIN PUBLIC KEY" and five dashes.
    std::string head(26, '\0');
    if (FILE* f = ec ? nullptr : std::fopen(source.updateKey.c_str(), "rb")) {
      // A shorter file shrinks the string to what was read, and a file that cannot be opened
      // leaves it all nulls; both then fail the comparison and are reported.
      head.resize(std::fread(head.data(), 1, head.size(), f));
      std::fclose(f);
    }
    if (ec || size > kMaxUpdateKeyBytes || head != "-----BEGIN PUBLIC KEY-----") {
      errors.push_back("the update key is a public key in PEM of at most 4096 bytes: " + source.updateKey);
    } else {
      Place(source.updateKey, folder + "\\update-key.pem", errors);
    }
  }
  // The version follows each set-up, whereas the period is only a starting value and an existing
  // one is kept.
  WriteString(kShellKey, "AutoUpdateVersion", source.version, errors);
  WriteDwordOnce(kShellKey, "AutoUpdatePeriod", kDefaultUpdatePeriodDays, errors);
}

}  // namespace

namespace {
// Gives an empty string when the key or value is missing, is not a REG_SZ, or does not fit in 63
// bytes, so callers need just one test. That leaves room for an address and for a modem number of
// 31 digits. The last byte of the buffer stays zero, and strnlen copes with text stored without
// its null.
std::string RecordedString(const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  char text[64] = {};
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(text, strnlen(text, sizeof text - 1)) : std::string();
}
}  // namespace

// Values already recorded in the root win over those in the source, so setting up again keeps its
// address and number. What is not recorded stays as the caller set it. Install checks the restored
// values like new ones before writing them.
void KeepRootIdentity(Source& source) {
  const std::string address = RecordedString(qz::net::kRootNetworkKey, qz::net::kRootAddressValue);
  if (!address.empty()) source.address = address;
  const std::string number = RecordedString((std::string(kModemKey) + "\\Stand-in").c_str(), "Number");
  if (!number.empty()) source.modemNumber = number;
}

// The result is true only if the error list is empty at the end, so the caller should pass in an
// empty list: a line left from earlier work makes a good set-up return false.
bool Install(const Source& source, std::vector<std::string>& errors) {
  const std::string folder = kInstallFolder;
  // A root that takes no files fails every copy and value alike: said once, and nothing is tried.
  for (const std::string& host : {qz::RootDir(), qz::ToHostPath(folder), qz::ToHostPath("C:\\WINDOWS\\SYSTEM")})
    if (!Writable(host, errors)) return false;
  MakeFolders(folder);
  MakeFolders("C:\\WINDOWS\\SYSTEM");
  for (const auto& file : source.programFiles) Place(file, folder + "\\" + Leaf(file), errors);
  for (const auto& file : source.systemModules) Place(file, "C:\\WINDOWS\\SYSTEM\\" + Leaf(file), errors);
  for (const auto& tool : source.windowsTools) {
    // The first equals sign divides the two parts, so the path may contain others:
    // "view.exe=/src/a=b" copies "/src/a=b" to "C:\WINDOWS\view.exe". A missing sign or an empty
    // name is reported and the next tool is tried.
    const size_t eq = tool.find('=');
    if (eq == std::string::npos || eq == 0) {
      errors.push_back("a Windows tool is name=path: " + tool);
      continue;
    }
    Place(tool.substr(eq + 1), "C:\\WINDOWS\\" + tool.substr(0, eq), errors);
  }
  // Files absent from a folder are skipped without an error. When both folders hold the same name,
  // the copy from the pictures folder stays, as it is placed last.
  for (const std::string& from : {source.dataFolder, source.picturesFolder}) {
    if (from.empty()) continue;
    for (const char* name : kDataFiles) {
      const std::string path = from + "/" + name;
      if (std::filesystem::exists(path)) Place(path, folder + "\\" + name, errors);
    }
  }
  // The tuples hold pointers to the source's strings, which saves copying them. The command
  // written has both parts in quotes, so spaces in the program's path or in the opened file's name
  // do not split it.
  for (auto [tool, path, cls] : {std::tuple{&source.chatTool, kChatPath, "Chat"},
                                 std::tuple{&source.whiteboardTool, kWhiteboardPath, "Whiteboard"}}) {
    if (!tool->empty() && Place(*tool, path, errors))
      WriteString(("Software\\Classes\\" + std::string(cls) + "\\shell\\open\\command").c_str(), "",
                  "\"" + std::string(path) + "\" \"%1\"", errors);
  }
  if (!source.conferencing.empty() &&
      Place(source.conferencing, std::string("C:\\WINDOWS\\SYSTEM\\") + kConferencingModule, errors))
    WriteConferencingRecord("C:\\WINDOWS\\SYSTEM", errors);
  if (!source.browser.empty() && Place(source.browser, kBrowserPath, errors))
    RegisterBrowser(std::string(kBrowserPath) + " \"%1\"", errors);
  WriteIniOnce(folder + "\\OVERRIDE.INI", "Product", "Version", "QZ3.0.0.X_XXX_XX", errors);
  WriteIniOnce(folder + "\\SETUP.INI", "H.324 Video Stack", "Language", "EN", errors);
  WriteString(kProgramKey, "InstallDirectory", folder, errors);
  WriteString(kProgramKey, "Version", source.version, errors);
  WriteString(kOemKey, "OEMCode", kOemCode, errors);
  WriteCallRegistry(errors);
  WriteDirectoryRecord(errors);
  InstallVideo(errors);
  InstallUpdate(source, errors);
  InstallDesktop(errors);
  const std::string& number = source.modemNumber;
  // The length and the digits are checked before anything is written, so a bad number leaves the
  // modem's values as they were while the rest of the set-up goes on.
  if (number.empty() || number.size() > 31 || number.find_first_not_of("0123456789") != std::string::npos) {
    errors.push_back("the modem's number is 1 to 31 digits: " + number);
  } else {
    WriteString(kModemKey, "FriendlyName", kModemName, errors);
    WriteString((std::string(kModemKey) + "\\Stand-in").c_str(), "Number", number, errors);
  }
  uint32_t address = 0;
  if (!qz::net::ParseRootAddress(source.address, address)) {
    errors.push_back("the root's address is a loopback address other than 127.0.0.1 (127.0.0.2 to 127.255.255.254): " +
                     source.address);
  } else {
    WriteString(qz::net::kRootNetworkKey, qz::net::kRootAddressValue, source.address, errors);
  }
  // Without acceptance an existing "ShowEULA" value is left alone; nothing here turns it back on.
  if (source.licenceAccepted) {
    HKEY key = nullptr;
    const DWORD accepted = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kShellKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS ||
        RegSetValueExA(key, "ShowEULA", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&accepted), sizeof accepted) !=
            ERROR_SUCCESS) {
      errors.push_back("cannot record the accepted licence");
    }
    // The key can be open even after an error, when creating it worked and setting the value did
    // not, so closing depends on the handle alone.
    if (key) RegCloseKey(key);
  }
  return errors.empty();
}

// An extension names a class and the class holds the command: ".url" leads to "InternetShortcut"
// and on to its open command. "http" is a scheme and gets its command directly, with no extension.
// The command should carry its own "%1", as it is stored unchanged. Only errors added here affect
// the result, so a list with earlier lines may be passed.
bool RegisterBrowser(const std::string& command, std::vector<std::string>& errors) {
  const size_t before = errors.size();
  WriteString("Software\\Classes\\.url", "", "InternetShortcut", errors);
  WriteString("Software\\Classes\\.htm", "", "htmlfile", errors);
  for (const char* cls : {"InternetShortcut", "htmlfile", "http"})
    WriteString(("Software\\Classes\\" + std::string(cls) + "\\shell\\open\\command").c_str(), "", command, errors);
  return errors.size() == before;
}

// Needs both the recorded folder and the program file in it, so a registry entry that outlived its
// files does not count as installed. The folder is read from the registry rather than taken from
// kInstallFolder, and a value that is missing, too long or not a string gives false.
bool IsInstalled() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProgramKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char dir[MAX_PATH] = {};
  DWORD size = sizeof dir - 1, type = 0;
  const LONG rc = RegQueryValueExA(key, "InstallDirectory", nullptr, &type, reinterpret_cast<BYTE*>(dir), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  return GetFileAttributesA((std::string(dir) + "\\qz30").c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace installer
