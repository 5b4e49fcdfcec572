// The profile (INI file) calls over IniDocument and the drive map.
#include "kernel/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "kernel/files_internal.h"
#include "kernel/inidocument.h"

namespace qz {
namespace {

// WritePrivateProfileStringA takes this before it makes its FolderLock. Keep that order in new
// writers, so that two threads cannot each hold the lock the other wants.
std::mutex g_writeMutex;  // writers of this process; the folder lock covers other processes

// A bare name lives in the Windows folder; null is WIN.INI there.
std::string IniWindowsPath(LPCSTR fileName) {
  std::string name = fileName ? fileName : "WIN.INI";
  // Any separator or colon makes the name a path: "setup.ini" gets the Windows folder put in
  // front, while "sub\a.ini" and "C:a.ini" go to the drive map as given.
  if (name.find_first_of("\\/:") == std::string::npos) {
    char windows[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    return std::string(windows, n) + "\\" + name;
  }
  return name;
}

// Reads the whole file, refusing one over the limit. ERROR_FILE_NOT_FOUND leaves `text` empty.
DWORD ReadBounded(const std::string& host, std::string& text) {
  text.clear();
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  struct stat st;
  // The check is made on the open descriptor, so it speaks of the very file that is read below. A
  // folder can also be opened read-only and is turned away here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      DWORD error = ErrorFromErrno(errno);
      close(fd);
      return error;
    }
    if (n == 0) break;
    // The size is tested before each append instead of being taken from fstat, so a file that
    // grows while it is read stays bounded too. A file of exactly kMaxFile bytes still passes.
    if (text.size() + static_cast<size_t>(n) > IniDocument::kMaxFile) {
      close(fd);
      text.clear();
      return ERROR_FILE_TOO_LARGE;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return 0;
}

// The document of an INI file; a missing file is an empty one (the error says so).
IniDocument Load(LPCSTR fileName, DWORD& error) {
  HostPathInfo path;
  if (!ResolveHostPath(IniWindowsPath(fileName), path, error)) return {};
  std::string text;
  error = ReadBounded(path.host, text);
  // ReadBounded reports a missing folder and a missing file alike; parentExists tells them apart
  // for the caller's last error.
  if (error == ERROR_FILE_NOT_FOUND && !path.parentExists) error = ERROR_PATH_NOT_FOUND;
  return error ? IniDocument() : IniDocument::Parse(text);
}

// Needs size >= 1, since size - 1 would wrap at zero; the callers refuse a zero size. "hello" into
// 4 bytes gives "hel" plus the zero and returns 3; into 6 bytes it fits whole and returns 5.
DWORD CopyString(std::string_view text, LPSTR buffer, DWORD size) {
  size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// A list of strings, each with its zero, and a final zero. A list that does not fit is cut, ends in
// two zeros, and gives size - 2.
DWORD CopyList(const std::vector<std::string>& items, LPSTR buffer, DWORD size) {
  // Counts each string with its zero but not the list's final zero. {"ab", "c"} gives 5, so it
  // needs 6 bytes; with size 6 the whole list is copied and 5 is returned.
  size_t total = 0;
  for (const auto& item : items) total += item.size() + 1;
  if (total + 1 <= size) {
    char* out = buffer;
    for (const auto& item : items) {
      std::memcpy(out, item.c_str(), item.size() + 1);
      out += item.size() + 1;
    }
    *out = 0;
    // An empty list has no string zero before the final one, so a second zero is added to keep the
    // double-zero ending that callers scan for.
    if (total == 0 && size >= 2) buffer[1] = 0;
    return static_cast<DWORD>(total);
  }
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  // The last two bytes are kept for the closing zeros. {"ab", "c"} with size 5 leaves room for 3:
  // "ab" and its zero are copied, zeros follow at 3 and 4, and 3 is returned. As total is at least
  // size here, the loop fills the room completely and leaves no gap before the zeros.
  size_t room = size - 2;
  size_t pos = 0;
  for (const auto& item : items) {
    if (pos >= room) break;
    size_t n = item.size() + 1 <= room - pos ? item.size() + 1 : room - pos;
    std::memcpy(buffer + pos, item.c_str(), n);
    pos += n;
  }
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Needs a section; a null key or value is a deletion and is checked as empty text. The key is
// trimmed before its first character is tested, so leading blanks cannot hide a '[' or ';'.
bool ValidWrite(LPCSTR section, LPCSTR key, LPCSTR value) {
  std::string_view s = section, k = key ? key : "", v = value ? value : "";
  if (HasLineBreak(s) || HasLineBreak(k) || HasLineBreak(v)) return false;
  if (s.find(']') != std::string_view::npos) return false;
  if (key) {
    std::string_view trimmed = TrimBlanks(k);
    if (trimmed.empty() || trimmed[0] == '[' || trimmed[0] == ';' || k.find('=') != std::string_view::npos) {
      return false;
    }
  }
  return s.size() + 2 < IniDocument::kMaxLine && k.size() + v.size() + 3 < IniDocument::kMaxLine;
}

// Holds an exclusive lock on the folder of the file for a read-modify-write.
class FolderLock {
 public:
  // The folder is locked and not the file, because ReplaceFile renames a new file over the old
  // one: a lock on the old file would not stop a writer that opens the new one.
  explicit FolderLock(const std::string& folder) : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    // Closing the descriptor also gives up the flock, so no explicit unlock is needed.
    if (fd_ >= 0) close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// Writes `text` beside `host` and renames it over, so the file is either old or new.
DWORD ReplaceFile(const std::string& host, const std::string& text, mode_t mode) {
  // The temporary name is in the same folder, so the rename stays within one file system:
  // "/w/setup.ini" gives "/w/.setup.ini.XXXXXX". mkostemp fills in the X's in place, and `temp` is
  // the real name from then on.
  size_t slash = host.rfind('/');
  std::string temp = host.substr(0, slash + 1) + "." + host.substr(slash + 1) + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno);
  DWORD error = 0;
  for (size_t done = 0; done < text.size() && !error;) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take less than was asked, so the loop goes on from `done`. A write of zero bytes
    // counts as a full disk, which keeps the loop from spinning forever.
    if (n <= 0)
      error = n == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno);
    else
      done += static_cast<size_t>(n);
  }
  // mkostemp creates the file with mode 0600, so the wanted permissions have to be set before the
  // rename makes it visible under the real name.
  if (!error && fchmod(fd, mode) != 0) error = ErrorFromErrno(errno);
  // The data is flushed before the rename; otherwise a crash could leave the real name pointing at
  // a file whose contents had not reached the disk.
  if (!error && fdatasync(fd) != 0) error = ErrorFromErrno(errno);
  if (close(fd) != 0 && !error) error = ErrorFromErrno(errno);
  if (!error && rename(temp.c_str(), host.c_str()) != 0) error = ErrorFromErrno(errno);
  if (error) unlink(temp.c_str());
  return error;
}

BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace
}  // namespace qz

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD error = 0;
  // A load error does not end the call: the document is then empty, the lookup falls through to
  // the default, and the error is handed over through the last error at the end.
  qz::IniDocument doc = qz::Load(fileName, error);
  DWORD result;
  if (!section) {
    result = qz::CopyList(doc.SectionNames(), buffer, size);
  } else if (!key) {
    result = qz::CopyList(doc.KeyNames(section), buffer, size);
  } else if (auto value = doc.Value(section, key)) {
    result = qz::CopyString(*value, buffer, size);
  } else {
    // The default loses its trailing blanks, as the classic call does.
    std::string_view fallback = defaultValue ? defaultValue : "";
    while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t')) fallback.remove_suffix(1);
    result = qz::CopyString(fallback, buffer, size);
  }
  SetLastError(error);
  return result;
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  // With no section or key to look for, the default is returned without reading the file or
  // touching the last error.
  if (!section || !key) return static_cast<UINT>(defaultValue);
  DWORD error = 0;
  qz::IniDocument doc = qz::Load(fileName, error);
  auto value = doc.Value(section, key);
  SetLastError(error);
  if (!value || value->empty()) return static_cast<UINT>(defaultValue);
  const char* p = value->c_str();
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  uint64_t number = 0;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      digit = *p - 'A' + 10;
    else
      break;
    // Digits are taken up to the first other character: "12abc" gives 12, "0x1F" gives 31 and
    // "abc" gives 0. Thanks to the cap below, the product cannot overflow 64 bits.
    number = number * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (number > 0xFFFFFFFFull) number = 0xFFFFFFFFull;  // saturate rather than wrap on long digit runs
  }
  auto low = static_cast<UINT>(number);
  // The negation is done in unsigned arithmetic: "-5" gives 4294967291, which is -5 when read as
  // an INT.
  return negative ? 0u - low : low;
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section && !key && !value) return qz::FailBool(0);  // nothing is cached, so nothing to flush
  if (!section) return qz::FailBool(ERROR_INVALID_PARAMETER);
  if (!qz::ValidWrite(section, key, value)) return qz::FailBool(ERROR_INVALID_PARAMETER);
  qz::HostPathInfo path;
  DWORD error = 0;
  if (!qz::ResolveHostPath(qz::IniWindowsPath(fileName), path, error)) return qz::FailBool(error);
  if (!path.parentExists) return qz::FailBool(ERROR_PATH_NOT_FOUND);

  std::lock_guard<std::mutex> processLock(qz::g_writeMutex);
  qz::FolderLock folderLock(path.host.substr(0, path.host.rfind('/') + 1));
  // Look the name up again under the lock: another writer may have created it meanwhile.
  if (!qz::ResolveHostPath(qz::IniWindowsPath(fileName), path, error)) return qz::FailBool(error);
  mode_t mode = 0644;
  struct stat st;
  if (stat(path.host.c_str(), &st) == 0) {
    // The read-only test has to be made here, because rename asks for write permission on the
    // folder and not on the file, and would replace a read-only file.
    if (!S_ISREG(st.st_mode) || qz::IsReadOnlyMode(st.st_mode)) return qz::FailBool(ERROR_ACCESS_DENIED);
    mode = st.st_mode & 07777;
  }
  std::string text;
  error = qz::ReadBounded(path.host, text);
  // Any other read error must stop the write. Treating an unreadable file as empty would replace
  // its contents with just the new entry.
  if (error && error != ERROR_FILE_NOT_FOUND) return qz::FailBool(error);
  bool existed = !error;
  qz::IniDocument doc = qz::IniDocument::Parse(text);
  bool changed = true;
  if (!key) {
    changed = doc.DeleteSection(section);
  } else if (!value) {
    changed = doc.DeleteKey(section, key);
  } else {
    doc.Set(section, key, value);
  }
  if (!changed) {  // nothing to remove is no failure
    SetLastError(0);
    return TRUE;
  }
  std::string updated = doc.Serialize();
  if (updated.size() > qz::IniDocument::kMaxFile) return qz::FailBool(ERROR_FILE_TOO_LARGE);
  // Text that comes out the same is not written again, which spares the flush and leaves the file
  // untouched. `existed` is asked too because a missing file also reads as empty text.
  if (existed && updated == text) {
    SetLastError(0);
    return TRUE;
  }
  error = qz::ReplaceFile(path.host, updated, mode);
  if (error) return qz::FailBool(error);
  SetLastError(0);
  return TRUE;
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR fileName) {
  if (!section || !buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD error = 0;
  qz::IniDocument doc = qz::Load(fileName, error);
  // The error from Load is set after the copy, so a missing file gives an empty list together with
  // its error code.
  DWORD result = qz::CopyList(doc.Entries(section), buffer, size);
  SetLastError(error);
  return result;
}

DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD error = 0;
  qz::IniDocument doc = qz::Load(fileName, error);
  DWORD result = qz::CopyList(doc.SectionNames(), buffer, size);
  SetLastError(error);
  return result;
}
