/*
 * Hands a checked web address to the shell, either as a temporary shortcut file or as an argument
 * to the program found for web pages. OpenUrl tests the address, then the debounce, then lets
 * ChooseUrlMethod fill g_launcher, whose method and browser path later calls reuse until
 * ResetUrlLauncher. Registry entries decide whether the shortcut way is usable; the browser way is
 * probed with a real temporary file.
 */
#include "url_launcher.h"

#include <cstdio>
#include <optional>
#include <string>

#include "shell/shellapi.h"
#include "shellbase/registry_key.h"
#include "url_checks.h"
#include "win32.h"

namespace {

enum class Method { kNone, kShortcut, kBrowser };

struct Launcher {
  Method method = Method::kNone;
  std::string browser;
  std::string tempPath;
  CUrlDebounce debounce;
};
Launcher g_launcher;

// Tries for a temporary name that is not taken yet.
constexpr int kNameTries = 64;

// An empty value is still returned, so callers that build a path from it must test for that as
// well as for none.
std::optional<std::string> DefaultValue(const std::string& path) {
  CRegistryKey key(HKEY_LOCAL_MACHINE, path.c_str());
  CString text;
  if (!key.GetHandle() || key.GetString(nullptr, text) != ERROR_SUCCESS) return std::nullopt;
  return std::string(text.View());
}

std::string TempFolder() {
  char dir[MAX_PATH] = "";
  if (GetTempPathA(sizeof dir, dir) == 0 || !*dir) GetWindowsDirectoryA(dir, sizeof dir);
  std::string folder = dir;
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

// "RQZ" and the low 16 bits of the system time, then the extension.
std::string TempName(const char* extension, unsigned number) {
  char name[32];
  // The mask keeps four hex digits, so the tries wrap from RQZffff to RQZ0000.
  std::snprintf(name, sizeof name, "RQZ%04x.%s", number & 0xFFFFu, extension);
  return TempFolder() + name;
}

unsigned TimeNumber() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return now.dwLowDateTime & 0xFFFFu;
}

// A new file under a name not taken yet; its path, or none.
std::optional<std::string> CreateNewTemp(const char* extension, HANDLE* handle) {
  const unsigned start = TimeNumber();
  for (int i = 0; i < kNameTries; ++i) {
    const std::string path = TempName(extension, start + static_cast<unsigned>(i));
    // CREATE_NEW tests and takes the name in one step, so an existing file is never overwritten.
    HANDLE f =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      *handle = f;
      return path;
    }
    // Only a taken name is worth another try; other errors end the search.
    if (GetLastError() != ERROR_FILE_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

bool ShortcutUsable() {
  char system[MAX_PATH] = "";
  if (GetSystemDirectoryA(system, sizeof system) > 0 &&
      GetFileAttributesA((std::string(system) + "\\URL.DLL").c_str()) == INVALID_FILE_ATTRIBUTES)
    return false;
  // The default value of ".url" names a class, and that class must have an open command of its
  // own.
  const std::optional<std::string> cls = DefaultValue("Software\\Classes\\.url");
  return cls && !cls->empty() && DefaultValue("Software\\Classes\\" + *cls + "\\shell\\open\\command") &&
         DefaultValue("Software\\Classes\\http\\shell\\open\\command");
}

bool BrowserUsable() {
  const std::optional<std::string> cls = DefaultValue("Software\\Classes\\.htm");
  if (!cls || cls->empty()) return false;
  const std::optional<std::string> command = DefaultValue("Software\\Classes\\" + *cls + "\\shell\\open\\command");
  if (!command || command->size() <= 4) return false;
  HANDLE f = INVALID_HANDLE_VALUE;
  // FindExecutableA needs a file that exists, so an empty one is made for the lookup.
  const std::optional<std::string> page = CreateNewTemp("HTM", &f);
  if (!page) return false;
  CloseHandle(f);
  char program[MAX_PATH] = "";
  // Results up to 32 are error codes, here and from ShellExecuteA.
  if (reinterpret_cast<INT_PTR>(FindExecutableA(page->c_str(), nullptr, program)) <= 32) return false;
  g_launcher.browser = program;
  g_launcher.tempPath = *page;
  return true;
}

}  // namespace

BOOL ChooseUrlMethod() {
  if (g_launcher.method != Method::kNone) return TRUE;
  if (ShortcutUsable()) {
    g_launcher.method = Method::kShortcut;
    return TRUE;
  }
  if (BrowserUsable()) {
    g_launcher.method = Method::kBrowser;
    return TRUE;
  }
  return FALSE;
}

BOOL OpenUrl(LPCSTR address) {
  if (!address) return FALSE;
  // Tested before the debounce, so a refused address doesn't start the ten-second wait.
  if (!IsOpenableWebAddress(address)) return FALSE;
  if (!g_launcher.debounce.Accept(GetTickCount())) return TRUE;
  if (!ChooseUrlMethod()) return FALSE;
  INT_PTR result = 0;
  if (g_launcher.method == Method::kShortcut) {
    HANDLE f = INVALID_HANDLE_VALUE;
    const std::optional<std::string> path = CreateNewTemp("URL", &f);
    if (!path) return FALSE;
    // Has a value because the address passed the same check above.
    const std::string text = *ShortcutFileText(address);
    DWORD written = 0;
    const BOOL ok =
        WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    // The file was opened without sharing, so it must be closed before the shell can read it.
    CloseHandle(f);
    if (!ok) return FALSE;
    result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", path->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  } else {
    const std::string argument = *BrowserArgument(address);
    result = reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "open", g_launcher.browser.c_str(), argument.c_str(), nullptr, SW_SHOWNORMAL));
  }
  return result > 32 ? TRUE : FALSE;
}

void ResetUrlLauncher() { g_launcher = Launcher{}; }
