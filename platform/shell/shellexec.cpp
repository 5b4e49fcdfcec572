/*
 * Turns a file or an address into a command line and starts it. ShellExecuteA runs programs
 * directly; for other targets it finds the class, reads the command registered for the verb, puts
 * the file into it and hands the result to Start. FindExecutableA follows the same lookup for
 * "open" but stops at the command and returns its program. A missing step in the lookup comes back
 * as nullopt, which both report as SE_ERR_NOASSOC.
 */
#include "shell/shellapi.h"

#include <cstring>
#include <strings.h>
#include <optional>
#include <string>

#include "base/winerror.h"
#include "kernel/files.h"
#include "kernel/process.h"
#include "kernel/sync.h"
#include "registry/registry.h"

namespace {

constexpr DWORD kMaxValue = 2048;
constexpr size_t kMaxCommand = 32767;

// The handle only carries a number for the caller to compare with 32; it refers to no object.
HINSTANCE Result(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

std::optional<std::string> DefaultValue(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  char text[kMaxValue] = {};
  // One byte is held back so that text stored without a terminator can still be ended below.
  DWORD type = 0, size = sizeof text - 1;
  const LONG r = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  text[std::min<DWORD>(size, sizeof text - 1)] = '\0';
  return std::string(text);
}

// A file's class: an address's scheme, else its extension's class.
std::optional<std::string> ClassOf(const std::string& file) {
  const size_t colon = file.find(':');
  if (colon != std::string::npos && colon > 1 && file.find_first_of("\\/") > colon) return file.substr(0, colon);
  const size_t dot = file.find_last_of('.');
  const size_t slash = file.find_last_of("\\/");
  // A dot before the last slash belongs to a folder name: "C:\a.b\readme" has no extension and so
  // no class.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  return DefaultValue("Software\\Classes\\" + file.substr(dot));
}

std::optional<std::string> CommandOf(const std::string& cls, const char* verb) {
  return DefaultValue("Software\\Classes\\" + cls + "\\shell\\" + verb + "\\command");
}

// A program: ".exe" or ".com", or a file name without an extension (the platform's own programs).
bool IsProgram(const std::string& file) {
  const size_t slash = file.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  if (file.find(':') != std::string::npos && file.find(':') > 1) return false;  // an address
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return !name.empty();
  const std::string ext = name.substr(dot);
  return strcasecmp(ext.c_str(), ".exe") == 0 || strcasecmp(ext.c_str(), ".com") == 0;
}

// Takes the command by value because CreateProcessA wants a buffer it may write to. The new
// process is not waited for, and closing its handles leaves it running.
HINSTANCE Start(std::string command, LPCSTR directory) {
  if (command.size() > kMaxCommand) return Result(SE_ERR_OOM);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &startup, &process)) {
    const DWORD e = GetLastError();
    return Result(e == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : e == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return Result(33);
}

// The command with every "%1" replaced by the file, or the file appended quoted when it names none.
std::string Expand(const std::string& command, const std::string& file) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == '1') {
      out += file;
      used = true;
      ++i;
    } else {
      out += command[i];
    }
  }
  if (!used) out += " \"" + file + "\"";
  return out;
}

}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT) {
  if (!file || !*file) return Result(SE_ERR_FNF);
  const char* v = verb && *verb ? verb : "open";
  // Reads at most one character beyond the limit, enough for Start to refuse an overlong name with
  // SE_ERR_OOM.
  const std::string target(file, strnlen(file, kMaxCommand + 1));
  if (IsProgram(target)) {
    std::string command = "\"" + target + "\"";
    if (parameters && *parameters) command += std::string(" ") + parameters;
    return Start(command, directory);
  }
  const std::optional<std::string> cls = ClassOf(target);
  if (!cls) return Result(SE_ERR_NOASSOC);
  const std::optional<std::string> command = CommandOf(*cls, v);
  if (!command) return Result(SE_ERR_NOASSOC);
  return Start(Expand(*command, target), directory);
}

HINSTANCE FindExecutableA(LPCSTR file, LPCSTR, LPSTR result) {
  if (result) *result = '\0';
  if (!file || !result) return Result(SE_ERR_FNF);
  if (GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES) return Result(SE_ERR_FNF);
  const std::optional<std::string> cls = ClassOf(file);
  const std::optional<std::string> command = cls ? CommandOf(*cls, "open") : std::nullopt;
  if (!command) return Result(SE_ERR_NOASSOC);
  // The program is the command's first word, or its first quoted text.
  std::string program;
  if (!command->empty() && (*command)[0] == '"') {
    const size_t end = command->find('"', 1);
    // `end` is the index of the closing quote, so the text after the opening one is end - 1 long.
    // With no closing quote, the rest of the command is taken.
    program = command->substr(1, end == std::string::npos ? std::string::npos : end - 1);
  } else {
    program = command->substr(0, command->find(' '));
  }
  // MAX_PATH includes the terminator, so a name of exactly that length no longer fits.
  if (program.empty() || program.size() >= MAX_PATH) return Result(SE_ERR_NOASSOC);
  std::memcpy(result, program.c_str(), program.size() + 1);
  return Result(33);
}
