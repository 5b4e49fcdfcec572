// The installer: what it lays out and writes, that a second run keeps the INI files the program and
// the user changed, and that it replaces a program file that is running.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "base/environment.h"
#include "installer.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "mm/vfw.h"
#include "modules/version.h"
#include "registry/registry.h"
#include "test_env.h"

namespace {

std::string WriteLinux(const std::string& name, const std::string& text) {
  const std::string path = qztest::Root() + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string ReadWindows(const std::string& windowsPath) {
  std::ifstream in(qz::ToHostPath(windowsPath), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string MachineString(const char* path, const char* name) {
  HKEY key = nullptr;
  char text[300] = "<none>";
  DWORD size = sizeof text;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return text;
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return text;
}

installer::Source Sources() {
  installer::Source source;
  source.version = "3.3.0.17";
  source.programFiles = {WriteLinux("qz30", "program"), WriteLinux("qzwzrd.dll", "wizard"),
                         WriteLinux("qzresen.lrc", "resources")};
  source.systemModules = {WriteLinux("rasapi32.dll", "dial-up")};
  source.windowsTools = {"winipcfg=" + WriteLinux("qz_winipcfg", "tool")};
  source.dataFolder = QZ_INSTALLER_DATA;
  return source;
}

TEST(Installer, LaysOutTheProgramAndWritesTheInstallersRegistryValues) {
  EXPECT_FALSE(installer::IsInstalled());
  std::vector<std::string> errors;
  ASSERT_TRUE(installer::Install(Sources(), errors)) << (errors.empty() ? "" : errors[0]);
  const std::string dir = "C:\\Program Files\\Velor\\Ombrel\\";
  EXPECT_EQ(ReadWindows(dir + "qz30"), "program");
  EXPECT_EQ(ReadWindows(dir + "qzwzrd.dll"), "wizard");
  EXPECT_EQ(ReadWindows(dir + "qzresen.lrc"), "resources");
  EXPECT_EQ(ReadWindows("C:\\WINDOWS\\SYSTEM\\rasapi32.dll"), "dial-up");
  EXPECT_EQ(ReadWindows("C:\\WINDOWS\\winipcfg"), "tool");
  for (const char* name : {"EULA.INF", "WARRANTY.INF", "qz30.hlp", "qz31h323.hlp"}) {
    EXPECT_FALSE(ReadWindows(dir + name).empty()) << name;
  }
  char text[64];
  GetPrivateProfileStringA("Product", "Version", "", text, sizeof text, (dir + "OVERRIDE.INI").c_str());
  EXPECT_STREQ(text, "QZ3.0.0.X_XXX_XX") << "unset until the program stamps it";
  GetPrivateProfileStringA("H.324 Video Stack", "Language", "", text, sizeof text, (dir + "SETUP.INI").c_str());
  EXPECT_STREQ(text, "EN");
  EXPECT_EQ(MachineString("SOFTWARE\\Velor\\Ombrel\\3.3.0.X", "InstallDirectory"), "C:\\Program Files\\Velor\\Ombrel");
  EXPECT_EQ(MachineString("SOFTWARE\\Velor\\Ombrel\\3.3.0.X", "Version"), "3.3.0.17");
  EXPECT_EQ(MachineString("SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo", "OEMCode"), "VLR");
  EXPECT_TRUE(installer::IsInstalled());
}

TEST(Installer, LaysOutThePaintersFilesAndPutsTheBrowserInWithItsFileClasses) {
  std::filesystem::create_directories(qztest::Root() + "/pictures");
  for (const char* name : {"qzstart.tmc", "cblogo.mtd", "usmd.mtd", "ussm.mtd"})
    WriteLinux(std::string("pictures/") + name, name);
  installer::Source source = Sources();
  source.picturesFolder = qztest::Root() + "/pictures";
  source.browser = WriteLinux("qzbrowse", "browser");
  std::vector<std::string> errors;
  ASSERT_TRUE(installer::Install(source, errors)) << (errors.empty() ? "" : errors[0]);
  for (const char* name : {"qzstart.tmc", "cblogo.mtd", "usmd.mtd", "ussm.mtd"})
    EXPECT_EQ(ReadWindows(std::string(installer::kInstallFolder) + "\\" + name), name);
  EXPECT_EQ(ReadWindows("C:\\WINDOWS\\qzbrowse"), "browser");
  EXPECT_EQ(MachineString("Software\\Classes\\.url", ""), "InternetShortcut");
  EXPECT_EQ(MachineString("Software\\Classes\\.htm", ""), "htmlfile");
  for (const char* cls : {"InternetShortcut", "htmlfile", "http"})
    EXPECT_EQ(MachineString(("Software\\Classes\\" + std::string(cls) + "\\shell\\open\\command").c_str(), ""),
              "C:\\WINDOWS\\qzbrowse \"%1\"")
        << cls;
}

TEST(Installer, SecondRunKeepsChangedIniFilesAndReplacesARunningProgramFile) {
  std::vector<std::string> errors;
  installer::Source source = Sources();
  ASSERT_TRUE(installer::Install(source, errors));
  const std::string dir = "C:\\Program Files\\Velor\\Ombrel\\";
  ASSERT_TRUE(WritePrivateProfileStringA("Product", "Version", "QZ3.3.0.17_VLR_EN", (dir + "OVERRIDE.INI").c_str()));
  // A process holding the old program open, as a running copy would.
  std::ifstream running(qz::ToHostPath(dir + "qz30"));
  WriteLinux("qz30", "program v2");
  ASSERT_TRUE(installer::Install(source, errors)) << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(ReadWindows(dir + "qz30"), "program v2");
  char text[64];
  GetPrivateProfileStringA("Product", "Version", "", text, sizeof text, (dir + "OVERRIDE.INI").c_str());
  EXPECT_STREQ(text, "QZ3.3.0.17_VLR_EN");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(running), {}), "program") << "the running copy is untouched";
}

TEST(Installer, MissingSourcesAreReportedByName) {
  installer::Source source = Sources();
  source.programFiles.push_back(qztest::Root() + "/absent.dll");
  source.windowsTools.push_back("no-path");
  std::vector<std::string> errors;
  EXPECT_FALSE(installer::Install(source, errors));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("absent.dll"), std::string::npos);
  EXPECT_NE(errors[1].find("no-path"), std::string::npos);
}

TEST(Installer, ListsTheCameraAndTheMapperAndMakesTheVideoKeysPersistent) {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  // A driver already at index 1 stays; the camera takes the free index 0.
  ASSERT_TRUE(WritePrivateProfileStringA("drivers", "msvideo1", "other.drv", "C:\\WINDOWS\\SYSTEM.INI"));
  std::vector<std::string> errors;
  ASSERT_TRUE(installer::Install(Sources(), errors)) << (errors.empty() ? "" : errors[0]);
  char name[128] = {};
  ASSERT_TRUE(capGetDriverDescriptionA(0, name, sizeof name, nullptr, 0));
  EXPECT_STREQ(name, "Synthetic Camera");
  ASSERT_TRUE(capGetDriverDescriptionA(1, name, sizeof name, nullptr, 0));
  EXPECT_STREQ(name, "other.drv");
  EXPECT_EQ(MachineString("System\\CurrentControlSet\\Control\\DeviceClasses\\VideoInput\\0000", "FriendlyName"),
            "Synthetic Camera");
  setenv("QZ_BOOT_ID", "installer-next-boot", 1);
  qz::ResetEnvironmentForTesting();
  qz::registry::ReopenForTesting();
  HKEY key = nullptr;
  EXPECT_EQ(
      RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Video\\KnownCaptureHw", 0, KEY_READ, &key),
      ERROR_SUCCESS);
  if (key) RegCloseKey(key);
}

}  // namespace

TEST(Installer, WritesTheRootsOwnAddress) {
  const char* network = "SOFTWARE\\Stand-in\\Network";
  std::vector<std::string> errors;
  installer::Source source = Sources();
  ASSERT_TRUE(installer::Install(source, errors));
  EXPECT_EQ(MachineString(network, "Address"), "127.0.0.2") << "the default address";
  source.address = "127.0.0.3";
  ASSERT_TRUE(installer::Install(source, errors));
  EXPECT_EQ(MachineString(network, "Address"), "127.0.0.3");
  for (const char* bad : {"", "127.0.0.1", "192.168.1.5", "127.0.0", "localhost"}) {
    errors.clear();
    source.address = bad;
    EXPECT_FALSE(installer::Install(source, errors)) << "'" << bad << "'";
    EXPECT_EQ(MachineString(network, "Address"), "127.0.0.3") << "a bad address changes nothing";
  }
  // Installed again without an address or number: the root keeps its own.
  source = Sources();
  source.modemNumber = "5550102";
  source.address = "127.0.0.4";
  errors.clear();
  ASSERT_TRUE(installer::Install(source, errors));
  installer::Source again = Sources();
  installer::KeepRootIdentity(again);
  EXPECT_EQ(again.address, "127.0.0.4");
  EXPECT_EQ(again.modemNumber, "5550102");
}

TEST(Installer, WritesTheModemWithTheRootsNumber) {
  const char* modem = "System\\CurrentControlSet\\Services\\Class\\Modem\\0000";
  const char* standIn = "System\\CurrentControlSet\\Services\\Class\\Modem\\0000\\Stand-in";
  std::vector<std::string> errors;
  installer::Source source = Sources();
  ASSERT_TRUE(installer::Install(source, errors));
  EXPECT_EQ(MachineString(modem, "FriendlyName"), "Velor Twinboard Modem Device");
  EXPECT_EQ(MachineString(standIn, "Number"), "5550101") << "the default number";
  source.modemNumber = "5550199";
  ASSERT_TRUE(installer::Install(source, errors));
  EXPECT_EQ(MachineString(standIn, "Number"), "5550199");
  for (const char* bad : {"", "555-0199", "12345678901234567890123456789012"}) {
    errors.clear();
    source.modemNumber = bad;
    EXPECT_FALSE(installer::Install(source, errors)) << "'" << bad << "'";
    EXPECT_EQ(MachineString(standIn, "Number"), "5550199") << "a bad number changes nothing";
  }
}

namespace {

DWORD MachineDword(const char* path, const char* name) {
  HKEY key = nullptr;
  DWORD value = 0, size = sizeof value;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xFFFFFFFF;
  if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    value = 0xFFFFFFFF;
  RegCloseKey(key);
  return value;
}

TEST(Installer, PutsTheUpdateAgentAndItsKeyInAFolderOfTheirOwn) {
  const char* shell = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\Shell";
  installer::Source source = Sources();
  source.updateAgent = WriteLinux("Update.DLL", "agent");
  const std::string pem = "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n";
  source.updateKey = WriteLinux("update.pub", pem);
  std::vector<std::string> errors;
  ASSERT_TRUE(installer::Install(source, errors)) << (errors.empty() ? "" : errors[0]);
  const std::string folder = "C:\\Program Files\\Velor\\AutoUpdate";
  EXPECT_EQ(ReadWindows(folder + "\\Update.DLL"), "agent");
  EXPECT_EQ(ReadWindows(folder + "\\update-key.pem"), pem);
  EXPECT_EQ(MachineString("SOFTWARE\\Velor\\AutoUpdate", "InstallDirectory"), folder);
  EXPECT_EQ(MachineString(shell, "AutoUpdateVersion"), "3.3.0.17");
  EXPECT_EQ(MachineDword(shell, "AutoUpdatePeriod"), 30u);
  // The user's desktop, where the conferencing program's received files go.
  HKEY folders = nullptr;
  char desktop[MAX_PATH] = "";
  DWORD size = sizeof desktop - 1;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                          KEY_READ, &folders),
            ERROR_SUCCESS);
  RegQueryValueExA(folders, "Desktop", nullptr, nullptr, reinterpret_cast<BYTE*>(desktop), &size);
  RegCloseKey(folders);
  EXPECT_STREQ(desktop, "C:\\WINDOWS\\Desktop");
  EXPECT_NE(GetFileAttributesA(desktop) & FILE_ATTRIBUTE_DIRECTORY, 0u);

  // A second run keeps the period a person set; a key file that is no public key is refused by name.
  HKEY key = nullptr;
  const DWORD week = 7;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, shell, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  RegSetValueExA(key, "AutoUpdatePeriod", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&week), sizeof week);
  RegCloseKey(key);
  source.updateKey = WriteLinux("private.pem", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEI\n");
  errors.clear();
  EXPECT_FALSE(installer::Install(source, errors));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("private.pem"), std::string::npos);
  EXPECT_EQ(ReadWindows(folder + "\\update-key.pem"), pem);
  EXPECT_EQ(MachineDword(shell, "AutoUpdatePeriod"), 7u);
}

TEST(Installer, RegistersTheDataConferencingProgramWithItsVersion) {
  installer::Source source = Sources();
  source.conferencing = QZ_T120;
  std::vector<std::string> errors;
  ASSERT_TRUE(installer::Install(source, errors)) << (errors.empty() ? "" : errors[0]);
  const char* conferencing = "SOFTWARE\\Microsoft\\Conferencing";
  EXPECT_EQ(MachineString(conferencing, "InstallationDirectory"), "C:\\WINDOWS\\SYSTEM");
  EXPECT_EQ(MachineString(conferencing, "NodeControllerName"), "qzt120.dll");
  EXPECT_EQ(MachineString("SOFTWARE\\Classes\\CLSID\\{068B0700-718C-11D0-8B1A-00A0C91BC90E}\\InprocServer32", ""),
            "qzt120.dll");
  // Its transports' keys, which the conferencing override writes into and never makes.
  for (const char* transport : {"TCPIP", "DIRCB", "PSTN"}) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                            (std::string("SOFTWARE\\Microsoft\\Conferencing\\Transports\\") + transport).c_str(), 0,
                            KEY_READ, &key),
              ERROR_SUCCESS)
        << transport;
    if (key) RegCloseKey(key);
  }
  // The program reads the module's version record where those values point: 4.3.0.3000.
  const char* path = "C:\\WINDOWS\\SYSTEM\\qzt120.dll";
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, handle, size, block.data()));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length));
  EXPECT_EQ(info->dwProductVersionMS, 0x00040003u);
  EXPECT_EQ(info->dwProductVersionLS, 3000u);
  EXPECT_EQ(info->dwFileVersionMS, 0x00040003u);
}

}  // namespace

namespace {

// The installer run as a person runs it, into `root`: its exit status and what it wrote.
struct Outcome {
  int status = -1;
  std::string said;
};
Outcome RunInstaller(const std::string& root) {
  const std::string command = "QZ_ROOT='" + root + "' '" QZ_INSTALL "' --program '" + WriteLinux("qz30", "program") +
                              "' 2>&1";
  Outcome run;
  FILE* child = popen(command.c_str(), "r");
  if (!child) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, child)) run.said += buffer;
  run.status = pclose(child);
  return run;
}

// A root that takes no files is said once, naming the folder and why, and the installer fails; a
// regular file where a folder must be stops a writer whatever its rights, the folder's mode only
// one without the rights to ignore it.
TEST(Installer, ARootThatCannotBeWrittenIsSaidInOneLineAndFails) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(qztest::Root()) / "unwritable";
  fs::create_directories(base / "drive-file");
  std::ofstream(base / "drive-file" / "drive_c") << "not a folder";
  std::ofstream(base / "file") << "not a folder";
  fs::create_directories(base / "locked");
  struct Case {
    fs::path root;
    std::string said;
    bool needsModes;  // only a writer that honours folder modes is stopped
  } cases[] = {
      {base / "drive-file",
       "qzinstall: cannot write to " + (base / "drive-file/drive_c/Program Files/Velor/Ombrel").string() +
           ": Not a directory\n",
       false},
      {base / "file" / "root", "qzinstall: cannot create folder " + (base / "file/root").string() + ": Not a directory\n",
       false},
      {base / "locked", "qzinstall: cannot write to " + (base / "locked").string() + ": Permission denied\n", true},
  };
  fs::permissions(base / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root.string());
    if (c.needsModes && geteuid() == 0) continue;
    const Outcome run = RunInstaller(c.root.string());
    ASSERT_TRUE(WIFEXITED(run.status)) << run.said;
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(run.said, c.said);
  }
  fs::permissions(base / "locked", fs::perms::owner_all);
}

}  // namespace
