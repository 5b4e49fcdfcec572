// The program as shipped: installed by the installer into a fresh root, registered as a set-up
// does it, started headless. Its first start runs the set-up wizard stand-in, shows its main window
// and, asked to close, ends cleanly with what the first start settled stored.
#include <gtest/gtest.h>

#include <string>

#include "installer.h"
#include "kernel/files.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "registry/registry.h"
#include "test_env.h"
#include "user/user.h"
#include "win32.h"

namespace {

constexpr char kProgram[] = "C:\\Program Files\\Velor\\Ombrel\\qz30";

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

}  // namespace
