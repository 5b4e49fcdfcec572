// What the application-object tests share: an installed program in the test's root (the registry
// values an installer writes, a resource module of the test's own strings), the start-up pieces
// replaced by recorders, and a run of the application object through the framework's entry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "../../backends/qzwzrd/qzwzrd_api.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "kernel/sync.h"
#include "user/userinput.h"
#include "modules/modules.h"
#include "phone_app.h"
#include "phone_app_parts.h"
#include "shellbase/registration.h"
#include "registry/registry.h"
#include "resources/container.h"
#include "shellbase/shell_catalogue.h"
#include "test_env.h"

namespace apptest {

inline constexpr char kInstallDir[] = "C:\\Program Files\\Velor\\Ombrel";

// A string table of the given ids, as resource blocks of 16.
inline void AddStrings(qz::res::ResourceContainerBuilder& builder, const std::map<UINT, std::string>& strings) {
  std::map<UINT, std::vector<uint8_t>> blocks;
  std::map<UINT, std::map<unsigned, std::string>> byBlock;
  for (const auto& [id, text] : strings) byBlock[id / 16 + 1][id % 16] = text;
  for (const auto& [block, entries] : byBlock) {
    std::vector<uint8_t> bytes;
    for (unsigned i = 0; i < 16; ++i) {
      auto it = entries.find(i);
      const std::string text = it == entries.end() ? "" : it->second;
      bytes.push_back(static_cast<uint8_t>(text.size()));
      bytes.push_back(static_cast<uint8_t>(text.size() >> 8));
      for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
      }
    }
    builder.Add(qz::res::ResourceId::Id(6), qz::res::ResourceId::Id(static_cast<WORD>(block)), 0, bytes);
  }
}

// Writes a file (Windows path) with the bytes given, making its folders.
inline bool WriteWindowsFile(const std::string& windowsPath, const std::vector<uint8_t>& bytes) {
  const std::string folder = windowsPath.substr(0, windowsPath.rfind('\\'));
  std::string partial;
  for (size_t i = 0; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '\\') {
      if (partial.size() > 3) CreateDirectoryA(partial.c_str(), nullptr);
    }
    if (i < folder.size()) partial += folder[i];
  }
  HANDLE f = CreateFileA(windowsPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
  return ok && written == bytes.size();
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The strings start-up shows, in the test's own words.
inline std::map<UINT, std::string> StartupStrings() {
  return {
      {57344, "Ombrel"}, {62101, "Disk nearly full"}, {61174, "Set-up could not start"}, {61114, "Too few colours"}};
}

// The resource module "qzresen.lrc" in the system folder, where LoadLibrary finds it.
inline void InstallResourceModule(const std::map<UINT, std::string>& strings = StartupStrings(),
                                  const std::string& name = "qzresen.lrc") {
  qz::res::ResourceContainerBuilder builder;
  AddStrings(builder, strings);
  WriteWindowsFile(std::string("C:\\WINDOWS\\SYSTEM\\") + name, builder.Build());
}

inline void SetString(HKEY root, const char* path, const char* name, const char* text) {
  HKEY key = nullptr;
  RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(strlen(text) + 1));
  RegCloseKey(key);
}
inline void SetMachineString(const char* path, const char* name, const char* text) {
  SetString(HKEY_LOCAL_MACHINE, path, name, text);
}
inline void SetDword(HKEY root, const char* path, const char* name, DWORD value) {
  HKEY key = nullptr;
  RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}
inline bool GetDword(HKEY root, const char* path, const char* name, DWORD& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = sizeof value, type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// What an installer leaves: the install folder with its INI files and the registry values.
inline void InstallProgram() {
  SetMachineString(kProgramKey, "InstallDirectory", kInstallDir);
  SetMachineString("SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo", "OEMCode", "VLR");
  WriteWindowsFile(std::string(kInstallDir) + "\\OVERRIDE.INI", Bytes("[Product]\r\nVersion=QZ3.0.0.X_XXX_XX\r\n"));
  WriteWindowsFile(std::string(kInstallDir) + "\\SETUP.INI", Bytes("[H.324 Video Stack]\r\nLanguage=EN\r\n"));
}

// Set-up done before: the licence accepted and the wizard complete.
inline void CompleteSetup() {
  SetDword(HKEY_LOCAL_MACHINE, kShellStoreRoot, "ShowEULA", 0);
  SetDword(HKEY_LOCAL_MACHINE, kWizardKey, "AVWizardComplete", 1);
}

// A machine on which the program starts: installed, registered, set up, with its resource module.
inline void ReadyMachine() {
  InstallProgram();
  registration::RegisterApplication();
  CompleteSetup();
  InstallResourceModule();
}

// A wizard module of the test's own, answering as it is told and recording its calls.
struct FakeWizard {
  static inline std::vector<std::string> calls;
  static inline int initResult = 0, startResult = 0;
  static int Initialize() {
    calls.push_back("init");
    return initResult;
  }
  static int Deinitialize() {
    calls.push_back("deinit");
    return 0;
  }
  // What the wizard writes into its key when it starts (DWORDs and strings).
  static inline std::map<std::string, DWORD> writesDword;
  static inline std::map<std::string, std::string> writesString;
  static int Start(HWND, int mode) {
    calls.push_back("start " + std::to_string(mode));
    for (const auto& [name, value] : writesDword) SetDword(HKEY_LOCAL_MACHINE, kWizardKey, name.c_str(), value);
    for (const auto& [name, text] : writesString) SetMachineString(kWizardKey, name.c_str(), text.c_str());
    return startResult;
  }
  static void Register(bool withStart = true) {
    calls.clear();
    std::vector<qz::BuiltinExport> exports = {{kQzwzrdInitialize, reinterpret_cast<void*>(&Initialize)},
                                              {kQzwzrdDeinitialize, reinterpret_cast<void*>(&Deinitialize)}};
    if (withStart) exports.push_back({kQzwzrdStartWizard, reinterpret_cast<void*>(&Start)});
    qz::RegisterBuiltinModule(kQzwzrdModule, exports);
  }
};

// Records what start-up shows and asks.
struct Recorder {
  static inline std::vector<std::string> messages;
  static inline int licenceRuns = 0;
  static inline INT_PTR licenceAnswer = IDOK;
  static inline bool makeWindow = false;
  static inline CWnd* made = nullptr;
  static inline int createCalls = 0;  // how often start-up got as far as the main dialog

  static int ShowMessage(LPCSTR text, UINT) {
    messages.emplace_back(text);
    return IDOK;
  }
  static INT_PTR Licence() {
    ++licenceRuns;
    return licenceAnswer;
  }
  static CWnd* CreateMain() {
    ++createCalls;
    return made = makeWindow ? placeholder::CreateMainDialog() : nullptr;
  }
  static void Install() {
    messages.clear();
    licenceRuns = 0;
    createCalls = 0;
    static const PhoneAppParts parts{CreateMain, nullptr, Licence, ShowMessage};
    SetPhoneAppParts(&parts);
  }
};

// Runs a fresh application object through the framework's entry with the command line (after the
// program's name); the entry's result.
inline int RunApp(const std::string& commandLine) {
  CPhoneApp app;
  std::string line = commandLine;
  return AfxWinMain(nullptr, nullptr, line.data(), SW_SHOWNORMAL);
}

}  // namespace apptest
