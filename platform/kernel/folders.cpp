// The current directory, the standard folders, temporary names and path text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "kernel/files.h"

namespace qz {
namespace {

constexpr const char* kWindowsDirectory = "C:\\WINDOWS";
constexpr const char* kSystemDirectory = "C:\\WINDOWS\\SYSTEM";
// Kept without a final backslash because EnsureFolder takes it in this form; GetTempPathA adds the
// backslash.
constexpr const char* kTempDirectory = "C:\\WINDOWS\\TEMP";

// Copies `text` with its zero when it fits: its length; else the size needed (with the zero).
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  // "C:\WINDOWS" has 10 characters: a size of 11 copies it and returns 10, while a size of 10
  // leaves the buffer untouched and returns 11.
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::memmove(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// Makes a standard folder (and the ones above it) exist; callers write into it right away.
void EnsureFolder(const char* windowsPath) {
  std::string path = windowsPath;
  // Starts behind "C:\" and treats the end of the text like a backslash. For "C:\WINDOWS\TEMP" it
  // stops at 10 and 15, so "C:\WINDOWS" is made before the folder inside it; mkdir makes one level
  // at a time.
  for (size_t pos = 3; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '\\') continue;
    HostPathInfo info;
    DWORD error = 0;
    if (ResolveHostPath(path.substr(0, pos), info, error) && !info.exists) mkdir(info.host.c_str(), 0777);
  }
}

}  // namespace
}  // namespace qz

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  SetLastError(0);
  return qz::CopyOut(qz::CurrentDirectory(), buffer, size);
}

// Resolves the path, then requires an existing folder, and only then stores it, so a failed call
// leaves the current directory as it was.
BOOL SetCurrentDirectoryA(LPCSTR pathName) {
  if (!pathName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  qz::HostPathInfo path;
  DWORD error = 0;
  if (!qz::ResolveHostPath(pathName, path, error)) {
    SetLastError(error);
    return FALSE;
  }
  struct stat st;
  if (stat(path.host.c_str(), &st) != 0) {
    SetLastError(qz::ErrorFromErrno(errno, path.parentExists));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // This setter relies on the checks above. It gets the resolved full path, so a relative argument
  // is not stored as relative.
  qz::SetCurrentDirectoryUnchecked(path.full);
  SetLastError(0);
  return TRUE;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  qz::EnsureFolder(qz::kWindowsDirectory);
  return qz::CopyOut(qz::kWindowsDirectory, buffer, size);
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  qz::EnsureFolder(qz::kSystemDirectory);
  return qz::CopyOut(qz::kSystemDirectory, buffer, size);
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  qz::EnsureFolder(qz::kTempDirectory);
  // The result ends in a backslash, so callers can append a file name directly: 16 characters, for
  // which the buffer needs 17.
  return qz::CopyOut(std::string(qz::kTempDirectory) + "\\", buffer, size);
}

// Builds folder, prefix, hexadecimal number and ".TMP". A number given by the caller is only
// formatted into a name; with 0 the function searches for a free number and creates the file.
UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (!pathName || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  qz::HostPathInfo dir;
  DWORD error = 0;
  if (!qz::ResolveHostPath(pathName, dir, error)) {
    SetLastError(error);
    return 0;
  }
  struct stat st;
  if (stat(dir.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  std::string stem = dir.full;
  // The full path of a drive's root already ends in a backslash.
  if (stem.back() != '\\') stem += '\\';
  // At most three characters of the prefix count, so "setup" contributes "set"; strnlen reads no
  // further than that.
  if (prefix) stem.append(prefix, strnlen(prefix, 3));
  // Only the low 16 bits enter the name, at most four digits: 0x1A2B3 gives "A2B3.TMP".
  auto nameFor = [&stem](UINT number) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", number & 0xFFFFu);
    return stem + hex + ".TMP";
  };
  // No file is created here and none is looked for, so the name may already be in use.
  if (unique != 0) {
    std::string name = nameFor(unique);
    // MAX_PATH counts the terminating zero, so the longest name accepted has MAX_PATH - 1
    // characters.
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    std::memcpy(tempFileName, name.c_str(), name.size() + 1);
    SetLastError(0);
    return unique;
  }
  // The first number comes from the wall clock (the platform clock is not needed for a name).
  auto now = std::chrono::system_clock::now().time_since_epoch();
  UINT start = static_cast<UINT>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) & 0xFFFFu;
  // Goes once round the 16-bit numbers from the start value: from 0xFFFF the next is 0, which is
  // skipped because a return of 0 means failure, then 1.
  for (UINT i = 0; i < 0x10000u; ++i) {
    UINT number = (start + i) & 0xFFFFu;
    if (number == 0) continue;
    std::string name = nameFor(number);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    qz::HostPathInfo file;
    if (!qz::ResolveHostPath(name, file, error)) {
      SetLastError(error);
      return 0;
    }
    if (file.exists) continue;
    // O_EXCL settles who owns the name. If another process creates it after the check above,
    // EEXIST moves the search to the next number.
    int fd = open(file.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      SetLastError(qz::ErrorFromErrno(errno));
      return 0;
    }
    // The empty file stays behind and keeps the name reserved for the caller.
    close(fd);
    std::memcpy(tempFileName, name.c_str(), name.size() + 1);
    SetLastError(0);
    return number;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD GetFullPathNameA(LPCSTR fileName, DWORD size, LPSTR buffer, LPSTR* filePart) {
  // Cleared before any check, so a failed call leaves no stale pointer behind.
  if (filePart) *filePart = nullptr;
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string full;
  DWORD error = 0;
  if (!qz::FullWindowsPath(fileName, full, error, true)) {
    SetLastError(error);
    return 0;
  }
  size_t len = std::strlen(fileName);
  bool trailing = len && (fileName[len - 1] == '\\' || fileName[len - 1] == '/');
  // Puts back a separator the caller wrote at the end if the full path came back without it.
  if (trailing && full.back() != '\\') full += '\\';
  DWORD result = qz::CopyOut(full, buffer, size);
  // The last part starts after the final backslash: in "C:\DATA\A.TXT" that is at 7, so the
  // pointer is buffer + 8. A path ending in a backslash has no last part and leaves null.
  if (result < size && filePart && full.back() != '\\') *filePart = buffer + full.rfind('\\') + 1;
  SetLastError(0);
  return result;
}

DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) {
  if (!longPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  qz::HostPathInfo path;
  DWORD error = 0;
  if (!qz::ResolveHostPath(longPath, path, error)) {
    SetLastError(error);
    return 0;
  }
  struct stat st;
  if (stat(path.host.c_str(), &st) != 0) {
    SetLastError(qz::ErrorFromErrno(errno, path.parentExists));
    return 0;
  }
  SetLastError(0);
  // No short names are made: once the path is known to exist, the caller's own text is returned as
  // its short form.
  return qz::CopyOut(longPath, shortPath, size);
}
