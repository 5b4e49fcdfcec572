// The program as shipped: installed by the installer into a fresh root, registered as a set-up
// does it, started headless. Its first start runs the set-up wizard stand-in, shows its main window
// and, asked to close, ends cleanly with what the first start settled stored. After an update that
// replaced its resource module, a fresh start shows the replaced module's texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "auto_update.h"
#include "installer.h"
#include "kernel/drivemap.h"
#include "scripted_server.h"
#include "shellbase/property_store.h"
#include "shellbase/registration.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "update_crypto.h"
#include "update_pack.h"
#include "kernel/files.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "registry/registry.h"
#include "test_env.h"
#include "user/user.h"
#include "win32.h"

namespace {

constexpr char kProgram[] = "C:\\Program Files\\Velor\\Ombrel\\qz30";
constexpr char kInstallDir[] = "C:\\Program Files\\Velor\\Ombrel";
// Help > About, which the menu frame runs.
constexpr UINT kHelpAboutCommand = 32866;

BOOL FindMarked(HWND hwnd, LPARAM found) {
  if (!GetPropA(hwnd, "VelorOmbrelApplication")) return TRUE;
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}

HWND RunningInstance() {
  HWND found = nullptr;
  EnumWindows(FindMarked, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Starts the installed program with the arguments; its exit code once it ends within `waitMs`, or -1.
HANDLE Start(const std::string& args) {
  std::string command = std::string("\"") + kProgram + "\" " + args;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(kProgram, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

DWORD Finish(HANDLE process, DWORD waitMs) {
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0) GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

// Presses `button` in every box the running program shows (a box without that button ignores the
// press), as a person answering them would.
void PressInBoxes(HWND main, int button) {
  struct Press {
    HWND main;
    int button;
  } press{main, button};
  EnumWindows(
      [](HWND hwnd, LPARAM context) -> BOOL {
        const auto* p = reinterpret_cast<const Press*>(context);
        char cls[16] = {};
        GetClassNameA(hwnd, cls, sizeof cls);
        DWORD mainProcess = 0, process = 0;
        GetWindowThreadProcessId(p->main, &mainProcess);
        GetWindowThreadProcessId(hwnd, &process);
        if (hwnd != p->main && process == mainProcess && IsWindowVisible(hwnd) && std::string(cls) == "#32770")
          PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(p->button, BN_CLICKED), 0);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&press));
}

// Closes the program as a person does: the start-up stage's notices confirmed, the exit question
// answered Yes; its exit code once it has ended, or -1 after `waitMs`.
DWORD CloseAndFinish(HANDLE process, HWND main, DWORD waitMs) {
  PostMessageA(main, WM_CLOSE, 0, 0);
  for (DWORD waited = 0; waited < waitMs; waited += 50) {
    if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) break;
    PressInBoxes(main, IDOK);
    PressInBoxes(main, IDYES);
  }
  return Finish(process, 0);
}

DWORD MachineDword(const char* path, const char* name) {
  HKEY key = nullptr;
  DWORD value = 0xDEAD, size = sizeof value;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return value;
}

TEST(FirstRun, InstalledProgramSetsUpShowsItsWindowAndEndsCleanlyWhenClosed) {
  installer::Source source;
  source.version = "3.3.0.1";
  source.programFiles = {QZ_PROGRAM, QZ_WIZARD, QZ_RESOURCES};
  source.dataFolder = QZ_INSTALLER_DATA;
  source.licenceAccepted = true;
  std::vector<std::string> errors;
  ASSERT_TRUE(installer::Install(source, errors)) << (errors.empty() ? "" : errors[0]);
  ASSERT_EQ(Finish(Start("/register"), 60000), 0u);

  HANDLE first = Start("/nologo");
  ASSERT_TRUE(first);
  // A program a failed check left running must not outlive the test.
  struct Guard {
    HANDLE process;
    ~Guard() {
      if (process && WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 1);
    }
  } guard{first};
  HWND main = nullptr;
  for (int i = 0; i < 3000 && !(main = RunningInstance()); ++i) Sleep(10);
  ASSERT_TRUE(main) << "the main window came up";
  const char* wizardKey = "Software\\Velor\\A/V Configuration Wizard";
  EXPECT_EQ(MachineDword(wizardKey, "AVWizardComplete"), 1u) << "the set-up wizard ran on the first start";
  EXPECT_EQ(MachineDword(wizardKey, "DefaultPhone"), 0u);

  // A second start finds the first and ends at once.
  EXPECT_EQ(Finish(Start("/nologo"), 60000), 0u);
  EXPECT_EQ(RunningInstance(), main);

  guard.process = nullptr;
  EXPECT_EQ(CloseAndFinish(first, main, 60000), 0u);
  EXPECT_EQ(RunningInstance(), nullptr);
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string MachineText(const char* path, const char* name) {
  HKEY key = nullptr;
  char data[256] = "";
  DWORD size = sizeof data - 1;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return data;
}

void SetMachineText(const char* path, const char* name, const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

struct TitleFind {
  DWORD process;
  std::string title;
  HWND found = nullptr;
};

// A shown top-level window of `process` with the title.
HWND FindTitled(DWORD process, const std::string& title) {
  TitleFind find{process, title};
  EnumWindows(
      [](HWND hwnd, LPARAM context) -> BOOL {
        auto* f = reinterpret_cast<TitleFind*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        char text[128] = {};
        GetWindowTextA(hwnd, text, sizeof text);
        if (owner != f->process || !IsWindowVisible(hwnd) || f->title != text) return TRUE;
        f->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.found;
}

// Posts `command` to every top-level window of `process` but `except`: the menu frame runs the help
// menu's commands, the others ignore them.
void PostToProgram(DWORD process, HWND except, UINT command) {
  struct Post {
    DWORD process;
    HWND except;
    UINT command;
  } post{process, except, command};
  EnumWindows(
      [](HWND hwnd, LPARAM context) -> BOOL {
        const auto* p = reinterpret_cast<const Post*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner == p->process && hwnd != p->except) PostMessageA(hwnd, WM_COMMAND, p->command, 0);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&post));
}

TEST(FirstRun, AFreshStartAfterAnUpdateRunsWithTheReplacedResourceModule) {
  std::string privateKey, publicKey;
  ASSERT_TRUE(qzupdate::GenerateKeyPair(privateKey, publicKey));
  const char* root = std::getenv("QZ_ROOT");
  ASSERT_TRUE(root);
  const std::string keyFile = std::string(root) + "/update-key.pem";
  std::ofstream(keyFile) << publicKey;
  installer::Source source;
  source.version = "3.3.0.1";
  source.programFiles = {QZ_PROGRAM, QZ_WIZARD, QZ_RESOURCES};
  source.dataFolder = QZ_INSTALLER_DATA;
  source.licenceAccepted = true;
  source.updateAgent = QZ_UPDATE_AGENT;
  source.updateKey = keyFile;
  std::vector<std::string> errors;
  ASSERT_TRUE(installer::Install(source, errors)) << (errors.empty() ? "" : errors[0]);
  ASSERT_EQ(Finish(Start("/register"), 60000), 0u);

  // The package: the resource module with its about box's caption changed, same length.
  std::string module = ReadHostFile(QZ_RESOURCES);
  const std::string before = Utf16("About Ombrel"), after = Utf16("About 3.3.1!");
  int replaced = 0;
  for (size_t at = module.find(before); at != std::string::npos; at = module.find(before, at + after.size())) {
    module.replace(at, before.size(), after);
    ++replaced;
  }
  ASSERT_GT(replaced, 0);
  const std::string archive = qzupdate::BuildArchive({{"qzresen.lrc", module}});
  qztest::ScriptedHttpServer server;
  CString fileVersion;
  ASSERT_TRUE(registration::GetProgramFileVersion(fileVersion));
  const CString product = autoupdate::ProductCode(
      FALSE, fileVersion, MachineText("SOFTWARE\\Velor\\Ombrel\\3.3.0.X\\OEMInfo", "OEMCode").c_str());
  ASSERT_FALSE(product.IsEmpty());
  const std::string manifest =
      qzupdate::BuildManifest(static_cast<LPCSTR>(product), "3.3.1.0", server.Url("/package.tar"), archive);
  server.SetFile("/manifest.ini", {.body = manifest});
  server.SetFile("/manifest.ini.sig", {.body = qzupdate::Sign(privateKey, manifest)});
  server.SetFile("/package.tar", {.body = archive});
  SetMachineText(kUpdateAgentKey, kUpdateUrlValue, server.Url("/manifest.ini"));

  // The update as the options page's Check now runs it.
  CPropertyStore store{kShellStoreRoot};
  DeclareShellProperties(store, ShellCatalogueContext{});
  store.SetInt(nullptr, shellid::kEnableUpdate, 1);
  SetShellStore(&store);
  const int ran = RunAutoUpdate(nullptr, FALSE);
  SetShellStore(nullptr);
  ASSERT_EQ(ran, 1);
  ASSERT_EQ(ReadHostFile(qz::ToHostPath(std::string(kInstallDir) + "\\qzresen.lrc")), module)
      << "the installed module is the package's";

  HANDLE program = Start("/nologo");
  ASSERT_TRUE(program);
  struct Guard {
    HANDLE process;
    ~Guard() {
      if (process && WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 1);
    }
  } guard{program};
  HWND main = nullptr;
  for (int i = 0; i < 3000 && !(main = RunningInstance()); ++i) Sleep(10);
  ASSERT_TRUE(main) << "the main window came up";
  DWORD process = 0;
  GetWindowThreadProcessId(main, &process);
  // The start-up's notices answered, Help > About asked for until its box shows.
  HWND about = nullptr;
  for (int i = 0; i < 300 && !(about = FindTitled(process, "About 3.3.1!")); ++i) {
    PressInBoxes(main, IDOK);
    PostToProgram(process, main, kHelpAboutCommand);
    Sleep(100);
  }
  ASSERT_TRUE(about) << "the about box shows the replaced module's caption";
  EXPECT_EQ(FindTitled(process, "About Ombrel"), nullptr);
  guard.process = nullptr;
  EXPECT_EQ(CloseAndFinish(program, main, 60000), 0u);
}

}  // namespace
