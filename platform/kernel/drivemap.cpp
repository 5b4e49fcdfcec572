/*
 * Turns Windows paths into Linux paths and back, and errno values into Win32 codes.
 * FullWindowsPath first makes a path absolute by text alone, against the current directory if need
 * be. ResolveHostPath then puts the drive's folder in front and looks the components up on disk,
 * as spelled first and without regard to case second. ToWindowsPath goes the other way by
 * comparing a Linux path with the root folder. The current directory is shared state behind its
 * own mutex, worked out on first use unless it has been set before.
 */
#include "kernel/drivemap.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "base/codepage.h"
#include "base/environment.h"
#include "base/winerror.h"

namespace qz {
namespace {

std::mutex g_cwdMutex;
std::string* g_cwd = nullptr;  // full Windows path; never destroyed (used at exit)

bool IsSep(char c) { return c == '\\' || c == '/'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool BadNameChar(unsigned char c, bool allowWildcards) {
  if (c < 32) return true;
  switch (c) {
    case '<':
    case '>':
    case '"':
    case '|':
    case ':':
      return true;
    case '*':
    case '?':
      return !allowWildcards;
    default:
      return false;
  }
}

// Runs of separators count as one, and leading or trailing ones vanish: "\a//b\" gives "a" and
// "b". The parts are views into the argument, so its text must outlive them.
std::vector<std::string_view> SplitComponents(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSep(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSep(s[i])) ++i;
    if (i > start) parts.push_back(s.substr(start, i - start));
  }
  return parts;
}

std::string InitialCurrentDirectory() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return "C:\\";
  // CurrentDirectory calls this with g_cwdMutex held, so the path must have a drive and a root, as
  // ToWindowsPath gives it. A relative one would make FullWindowsPath call CurrentDirectory and
  // lock the mutex again.
  std::string win = ToWindowsPath(buf);
  std::string full;
  DWORD err = 0;
  // A Linux folder whose name or length Windows paths refuse falls back to the root of C:.
  if (!FullWindowsPath(win, full, err)) return "C:\\";
  return full;
}

// The entry of `dir` whose name equals `name` folded; prefers the exact spelling, then the smallest
// name, so the choice does not depend on directory order.
bool FindNoCase(const std::string& dir, const std::string& name1252, std::string& found) {
  // An empty `dir` is how ResolveHostPath writes the Linux root.
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return false;
  std::string folded = FoldCp1252(name1252);
  bool any = false;
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (FoldCp1252(Utf8ToCp1252(entry)) != folded) continue;
    // The smallest name by byte value wins, so "README" comes before "Readme". ResolveHostPath has
    // already tried the exact spelling when it gets here.
    if (!any || std::string(entry) < found) found = entry;
    any = true;
  }
  closedir(d);
  return any;
}

}  // namespace

DWORD ErrorFromErrno(int err, bool parentExists) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
      return ERROR_BUSY;
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ESPIPE:
      return ERROR_SEEK;
    case EIO:
      return ERROR_GEN_FAILURE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

std::string DriveHostFolder(char letter) {
  if (!IsLetter(letter)) return "";
  char up = UpperLetter(letter);
  if (up == 'Z') return "/";
  const std::string& root = RootDir();
  std::string folder = root + "/drive_" + static_cast<char>(up - 'A' + 'a');
  // Each drive folder is made once per root, not on every path.
  static std::mutex mutex;
  static std::string madeUnder;
  static uint32_t made = 0;
  std::lock_guard<std::mutex> lock(mutex);
  // The bits speak for folders under one root only, so a change of root forgets them.
  if (madeUnder != root) {
    madeUnder = root;
    made = 0;
  }
  // One bit per letter, from A in bit 0 to Y in bit 24; Z has returned above.
  uint32_t bit = 1u << (up - 'A');
  if (!(made & bit)) {
    // A folder that is already there counts as made. Any other failure leaves the bit clear, so
    // the next call tries again.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return "";
    made |= bit;
  }
  return folder;
}

std::string CurrentDirectory() {
  std::lock_guard<std::mutex> lock(g_cwdMutex);
  if (!g_cwd) g_cwd = new std::string(InitialCurrentDirectory());
  return *g_cwd;
}

void SetCurrentDirectoryUnchecked(const std::string& fullWindowsPath) {
  std::lock_guard<std::mutex> lock(g_cwdMutex);
  // Starts empty because the next line overwrites it; the Linux cwd need not be read.
  if (!g_cwd) g_cwd = new std::string;
  *g_cwd = fullWindowsPath;
}

bool FullWindowsPath(std::string_view path, std::string& full, DWORD& error, bool allowWildcards) {
  if (path.empty()) {
    error = ERROR_INVALID_NAME;
    return false;
  }
  // Catches either kind of separator, so "//server" is refused like "\\?\".
  if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
    error = ERROR_BAD_NETPATH;
    return false;
  }
  char drive = 0;
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    if (!IsLetter(path[0])) {
      error = ERROR_INVALID_NAME;
      return false;
    }
    drive = UpperLetter(path[0]);
    rest = path.substr(2);
  }
  std::vector<std::string> stack;
  bool rooted = !rest.empty() && IsSep(rest[0]);
  if (!rooted) {
    // Relative: against the current directory when it is on the same drive (or none was named), else
    // against the named drive's root.
    std::string cwd = CurrentDirectory();
    if (drive == 0 || UpperLetter(cwd[0]) == drive) {
      drive = UpperLetter(cwd[0]);
      // With C:\x current, "a" and "C:a" both start from "x", while "D:a" finds the stack empty
      // and becomes D:\a.
      for (auto part : SplitComponents(std::string_view(cwd).substr(2))) stack.emplace_back(part);
    }
  } else if (drive == 0) {
    drive = UpperLetter(CurrentDirectory()[0]);
  }
  std::vector<std::string_view> parts = SplitComponents(rest);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    if (part == ".") continue;
    if (part == "..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    // Judged by position in the given path, so "a*\b" is refused even with wildcards allowed.
    bool last = i + 1 == parts.size();
    for (char c : part) {
      if (BadNameChar(static_cast<unsigned char>(c), allowWildcards && last)) {
        error = ERROR_INVALID_NAME;
        return false;
      }
    }
    stack.emplace_back(part);
  }
  std::string out;
  out += drive;
  out += ":\\";
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i) out += '\\';
    out += stack[i];
  }
  // MAX_PATH counts the terminating null, so a path of exactly that many characters is already too
  // long.
  if (out.size() >= MAX_PATH) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  // The output is written only on success; a refused path leaves `full` as it was.
  full = std::move(out);
  error = ERROR_SUCCESS;
  return true;
}

bool ResolveHostPath(std::string_view windowsPath, HostPathInfo& info, DWORD& error, bool allowWildcards) {
  std::string full;
  if (!FullWindowsPath(windowsPath, full, error, allowWildcards)) return false;
  std::string base = DriveHostFolder(full[0]);
  if (base.empty()) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (base == "/") base.clear();  // components are appended as "/name"
  std::vector<std::string_view> parts = SplitComponents(std::string_view(full).substr(3));
  // Most paths are spelled as on disk: one lookup of the whole path settles them.
  std::string exact = base;
  for (auto part : parts) {
    exact += '/';
    exact += Cp1252ToUtf8(part);
  }
  struct stat whole;
  // A drive's root has no parts and skips this, since for Z: the string would be empty; the loop
  // below then leaves it as existing. lstat does not follow a final link, so a dangling link
  // counts as existing.
  if (!parts.empty() && lstat(exact.c_str(), &whole) == 0) {
    info.host = std::move(exact);
    info.full = std::move(full);
    info.parentExists = info.exists = true;
    error = ERROR_SUCCESS;
    return true;
  }
  // Once a component is missing, the rest is appended as given, without lookups. If C: holds only
  // a folder "a", C:\A\b maps to drive_c/a/b with parentExists true, and C:\A\b\c to drive_c/a/b/c
  // with it false.
  bool existing = true;
  bool parentExists = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string name1252(parts[i]);
    std::string candidate = base + "/" + Cp1252ToUtf8(name1252);
    if (existing) {
      struct stat st;
      std::string found;
      if (lstat(candidate.c_str(), &st) == 0) {
        // exact spelling exists
      } else if (FindNoCase(base, name1252, found)) {
        candidate = base + "/" + found;
      } else {
        existing = false;
        if (i + 1 < parts.size()) parentExists = false;
      }
    } else {
      parentExists = false;
    }
    base = std::move(candidate);
  }
  // Empty only for the root of Z:, whose "/" was cleared above.
  info.host = base.empty() ? "/" : base;
  info.full = std::move(full);
  info.parentExists = parentExists;
  info.exists = existing;
  error = ERROR_SUCCESS;
  return true;
}

std::string ToHostPath(std::string_view windowsPath) {
  HostPathInfo info;
  DWORD error = 0;
  if (!ResolveHostPath(windowsPath, info, error)) {
    SetLastError(error);
    return "";
  }
  return info.host;
}

std::string ToWindowsPath(std::string_view linuxPath) {
  std::string path(linuxPath);
  if (path.empty() || path[0] != '/') {
    char buf[4096];
    std::string cwd = getcwd(buf, sizeof buf) ? buf : "/";
    path = path.empty() ? cwd : cwd + "/" + path;
  }
  std::vector<std::string_view> parts = SplitComponents(path);
  std::vector<std::string> stack;
  for (auto part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      // Collapses by text alone: links are not followed, and ".." at the root stays there.
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.emplace_back(part);
  }
  // Under $QZ_ROOT/drive_<letter>: that drive.
  std::vector<std::string_view> rootParts = SplitComponents(RootDir());
  char drive = 'Z';
  size_t skip = 0;
  // Needs one component more than the root has, because the drive folder itself must be there to
  // be compared.
  if (stack.size() > rootParts.size()) {
    bool under = true;
    for (size_t i = 0; i < rootParts.size() && under; ++i) under = stack[i] == rootParts[i];
    const std::string& folder = stack[rootParts.size()];
    // Only lower-case a to y match, as DriveHostFolder names them. With the root /q, /q/drive_c/a
    // gives C:\a, while /q/x stays on the default drive as Z:\q\x.
    if (under && folder.size() == 7 && folder.compare(0, 6, "drive_") == 0 && folder[6] >= 'a' && folder[6] <= 'y') {
      drive = UpperLetter(folder[6]);
      skip = rootParts.size() + 1;
    }
  }
  std::string out;
  out += drive;
  out += ":\\";
  for (size_t i = skip; i < stack.size(); ++i) {
    if (i > skip) out += '\\';
    out += Utf8ToCp1252(stack[i]);
  }
  return out;
}

}  // namespace qz
