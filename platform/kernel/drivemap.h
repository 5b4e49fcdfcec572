// The drive map: how Windows paths name files on this machine.
//
// - Drive X: is the folder $QZ_ROOT/drive_x (created when first used), except Z:, which is the Linux
//   root "/", so a program or build folder outside the root still has a Windows path.
// - Both '\' and '/' separate components; "." and ".." collapse, and ".." at a drive's root stays there,
//   so no path leaves its drive folder by climbing.
// - Relative paths ("a\b", "\a", "C:a") resolve against the process's current directory
//   (Get/SetCurrentDirectoryA in kernel/files.h), which starts as the Windows form of the Linux cwd;
//   "D:a" on a drive other than the current one starts at that drive's root. Setting the current
//   directory does not change the Linux cwd: a platform call that starts a process passes it on.
// - Each existing component is found case-insensitively (code page 1252 letters folded); the part of the
//   path that does not exist yet keeps the case it was given, so a created file keeps its name's case.
// - Windows text is code page 1252; Linux names are UTF-8.
// - Refused: UNC and device paths ("\\server\share", "\\?\", "\\.\"): ERROR_BAD_NETPATH; empty paths,
//   control characters and < > " | ? * : inside names: ERROR_INVALID_NAME; full paths of MAX_PATH
//   characters or more: ERROR_FILENAME_EXCED_RANGE.
//
// Later areas: take a Windows path from the API, call ResolveHostPath (or ToHostPath) and use the Linux
// path with the Linux calls; give paths back to callers through ToWindowsPath. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/wintypes.h"

namespace qz {

// The full Windows form of `path` ("C:\a\b", drive letter in upper case, no trailing separator except
// at a drive's root) without touching the file system. With `allowWildcards`, '*' and '?' may appear
// in the last component. False with a Win32 error code when the path is refused.
bool FullWindowsPath(std::string_view path, std::string& full, DWORD& error, bool allowWildcards = false);

struct HostPathInfo {
  std::string host;           // the Linux path
  std::string full;           // the full Windows path it came from, as given (not re-cased)
  bool parentExists = false;  // every component but the last was found
  bool exists = false;        // the whole path was found
};
// Maps a Windows path to a Linux path, resolving existing components case-insensitively. False with a
// Win32 error when the path is refused (the file system is never the reason: a missing file maps too).
bool ResolveHostPath(std::string_view windowsPath, HostPathInfo& info, DWORD& error, bool allowWildcards = false);

// Convenience forms: "" (and SetLastError) when the path is refused.
std::string ToHostPath(std::string_view windowsPath);
// The Windows path of a Linux path: under a drive folder that drive, else Z:. Relative Linux paths are
// taken from the Linux cwd.
std::string ToWindowsPath(std::string_view linuxPath);

// The Linux folder of drive `letter` ('A'..'Z', either case), created on demand; "" for other letters.
std::string DriveHostFolder(char letter);

// The process's current directory (full Windows path) and its replacement (no checks; for the platform).
std::string CurrentDirectory();
void SetCurrentDirectoryUnchecked(const std::string& fullWindowsPath);

// The Win32 error for a Linux errno from a file call. `parentExists` tells ERROR_FILE_NOT_FOUND from
// ERROR_PATH_NOT_FOUND for ENOENT.
DWORD ErrorFromErrno(int err, bool parentExists = true);

}  // namespace qz
