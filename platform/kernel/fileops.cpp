// Calls on files and folders by name: delete, move, copy, folders, attributes.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kernel/files.h"
#include "base/codepage.h"
#include "kernel/files_internal.h"

namespace qz {
namespace {

// Carries out the Win32 calls that take a file or folder name by means of Linux file system calls.
// Each call passes its name through Resolve, looks at the entry with stat or lstat, refuses the
// cases Win32 forbids but Linux may permit, and only then changes the disk. System errors become
// Win32 codes through ErrorFromErrno and reach the caller as the thread's last error. CopyFileA,
// and MoveFileA when a rename cannot cross file systems, share CopyContents.
BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Clears the last error as well, so a caller that reads it after a success finds 0 and not a stale
// code.
BOOL Succeed() {
  SetLastError(0);
  return TRUE;
}

// Sets the last error itself on failure, so callers just return their own failure value. Success
// does not mean that the file exists: callers still test `exists`, `parentExists` or stat.
bool Resolve(LPCSTR name, HostPathInfo& info) {
  if (!name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  DWORD error = 0;
  if (!ResolveHostPath(name, info, error)) {
    SetLastError(error);
    return false;
  }
  return true;
}

// Copies the bytes of `from` into a new or emptied `to`; keeps `to` only when every byte arrived.
DWORD CopyContents(const std::string& from, const std::string& to, bool failIfExists, const struct stat& src) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return ErrorFromErrno(errno);
  // O_EXCL joins the existence test to the creation, so a file that appeared after the caller's
  // own check is still refused.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
  int out = open(to.c_str(), flags, 0666);
  if (out < 0) {
    // errno is read before close, which could overwrite it.
    DWORD error = errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno);
    close(in);
    return error;
  }
  std::vector<char> buffer(1 << 16);
  DWORD error = 0;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = ErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than offered. With n = 65536 and a first write of 40000, the next
    // one offers 25536 bytes from offset 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      // Counting a write of 0 bytes as a full disk also keeps this loop from spinning forever.
      if (w <= 0) {
        error = w == 0 ? ERROR_DISK_FULL : ErrorFromErrno(errno);
        break;
      }
      done += w;
    }
    // The break above leaves only the inner write loop; this one ends the copy.
    if (error) break;
  }
  if (!error) {
    // The times are set after the last write, which would otherwise change them again. Setting the
    // mode explicitly also undoes what the umask took from 0666. Neither result is checked, so a
    // copy whose contents arrived still counts as a success.
    struct timespec times[2] = {src.st_atim, src.st_mtim};
    futimens(out, times);
    fchmod(out, src.st_mode & 07777);
  }
  // Some file systems report a failed write only at close. An earlier error is kept, as it is
  // nearer the cause.
  if (close(out) != 0 && !error) error = ErrorFromErrno(errno);
  close(in);
  if (error) unlink(to.c_str());  // a half copy is worse than none
  return error;
}

}  // namespace
}  // namespace qz

BOOL DeleteFileA(LPCSTR fileName) {
  qz::HostPathInfo path;
  if (!qz::Resolve(fileName, path)) return FALSE;
  struct stat st;
  // lstat looks at a symbolic link itself, so deleting a link leaves its target alone.
  if (lstat(path.host.c_str(), &st) != 0) return qz::FailBool(qz::ErrorFromErrno(errno, path.parentExists));
  if (S_ISDIR(st.st_mode)) return qz::FailBool(ERROR_ACCESS_DENIED);
  // Linux asks for write permission on the folder, not on the file, so unlink alone would remove a
  // read-only file. Links are exempt because their own mode bits say nothing about read-only.
  if (!S_ISLNK(st.st_mode) && qz::IsReadOnlyMode(st.st_mode)) return qz::FailBool(ERROR_ACCESS_DENIED);
  if (unlink(path.host.c_str()) != 0) return qz::FailBool(qz::ErrorFromErrno(errno, path.parentExists));
  return qz::Succeed();
}

// Tries the cheapest way first: a rename that refuses to replace, then a check followed by a plain
// rename, then copy and delete. Each fallback is chosen by the errno the previous step left, so no
// call that could change errno may be put between them.
BOOL MoveFileA(LPCSTR existingName, LPCSTR newName) {
  qz::HostPathInfo from, to;
  if (!qz::Resolve(existingName, from) || !qz::Resolve(newName, to)) return FALSE;
  struct stat st;
  if (lstat(from.host.c_str(), &st) != 0) return qz::FailBool(qz::ErrorFromErrno(errno, from.parentExists));
  if (!to.parentExists) return qz::FailBool(ERROR_PATH_NOT_FOUND);
  // A change of case only is a rename onto the same entry, which the case-insensitive lookup finds.
  bool sameEntry = to.exists && to.host == from.host;
  if (to.exists && !sameEntry) return qz::FailBool(ERROR_ALREADY_EXISTS);
  std::string target = to.host;
  if (sameEntry) {
    // Keeps the Linux folder and takes the last component from the requested name. A host path
    // ending in "/readme.txt" with a full name ending in "\README.TXT" gives a target ending in
    // "/README.TXT".
    size_t slash = to.host.rfind('/');
    size_t wslash = to.full.rfind('\\');
    target = to.host.substr(0, slash + 1) + qz::Cp1252ToUtf8(to.full.substr(wslash + 1));
    if (target == from.host) return qz::Succeed();
    if (rename(from.host.c_str(), target.c_str()) != 0) return qz::FailBool(qz::ErrorFromErrno(errno));
    return qz::Succeed();
  }
  // The kernel tests for the target and renames in one step, so a file created since the check
  // above is not overwritten.
  if (renameat2(AT_FDCWD, from.host.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return qz::Succeed();
  }
  if (errno == EEXIST) return qz::FailBool(ERROR_ALREADY_EXISTS);
  if (errno == EINVAL) {
    // File systems without the no-replace flag: check, then rename.
    struct stat existing;
    if (lstat(target.c_str(), &existing) == 0) return qz::FailBool(ERROR_ALREADY_EXISTS);
    // On failure errno now comes from this rename, so EXDEV still leads to the copy below.
    if (rename(from.host.c_str(), target.c_str()) == 0) return qz::Succeed();
  }
  // A rename cannot cross file systems. Only regular files are copied; a folder or a link ends in
  // the error at the bottom.
  if (errno == EXDEV && S_ISREG(st.st_mode)) {
    DWORD error = qz::CopyContents(from.host, target, true, st);
    if (error) return qz::FailBool(error);
    // The source goes only after a complete copy, so a failed copy leaves it in place.
    if (unlink(from.host.c_str()) != 0) return qz::FailBool(qz::ErrorFromErrno(errno));
    return qz::Succeed();
  }
  return qz::FailBool(qz::ErrorFromErrno(errno));
}

BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists) {
  qz::HostPathInfo from, to;
  if (!qz::Resolve(existingName, from) || !qz::Resolve(newName, to)) return FALSE;
  struct stat src;
  if (stat(from.host.c_str(), &src) != 0) return qz::FailBool(qz::ErrorFromErrno(errno, from.parentExists));
  if (S_ISDIR(src.st_mode)) return qz::FailBool(ERROR_ACCESS_DENIED);
  if (!to.parentExists) return qz::FailBool(ERROR_PATH_NOT_FOUND);
  struct stat dst;
  if (stat(to.host.c_str(), &dst) == 0) {
    if (failIfExists) return qz::FailBool(ERROR_FILE_EXISTS);
    if (S_ISDIR(dst.st_mode) || qz::IsReadOnlyMode(dst.st_mode)) return qz::FailBool(ERROR_ACCESS_DENIED);
    // The same device and inode mean one file, perhaps reached through a link. Opening it with
    // O_TRUNC would empty the source before a byte was read.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return qz::FailBool(ERROR_SHARING_VIOLATION);
  }
  DWORD error = qz::CopyContents(from.host, to.host, failIfExists, src);
  if (error) return qz::FailBool(error);
  return qz::Succeed();
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
  qz::HostPathInfo path;
  if (!qz::Resolve(pathName, path)) return FALSE;
  if (path.exists) return qz::FailBool(ERROR_ALREADY_EXISTS);
  if (!path.parentExists) return qz::FailBool(ERROR_PATH_NOT_FOUND);
  if (mkdir(path.host.c_str(), 0777) != 0) {
    // Another process may have made the folder since the check above; that gives the same error as
    // finding it there.
    return qz::FailBool(errno == EEXIST ? ERROR_ALREADY_EXISTS : qz::ErrorFromErrno(errno, false));
  }
  return qz::Succeed();
}

BOOL RemoveDirectoryA(LPCSTR pathName) {
  qz::HostPathInfo path;
  if (!qz::Resolve(pathName, path)) return FALSE;
  struct stat st;
  if (lstat(path.host.c_str(), &st) != 0) return qz::FailBool(qz::ErrorFromErrno(errno, path.parentExists));
  if (!S_ISDIR(st.st_mode)) return qz::FailBool(ERROR_DIRECTORY);
  // A root such as "C:\" is 3 characters long.
  if (path.full.size() <= 3) return qz::FailBool(ERROR_ACCESS_DENIED);  // a drive's root stays
  if (rmdir(path.host.c_str()) != 0) return qz::FailBool(qz::ErrorFromErrno(errno));
  return qz::Succeed();
}

DWORD GetFileAttributesA(LPCSTR fileName) {
  qz::HostPathInfo path;
  if (!qz::Resolve(fileName, path)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (stat(path.host.c_str(), &st) != 0) {
    SetLastError(qz::ErrorFromErrno(errno, path.parentExists));
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(0);
  return qz::AttributesOf(path.host, st);
}

BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
  qz::HostPathInfo path;
  if (!qz::Resolve(fileName, path)) return FALSE;
  struct stat st;
  if (stat(path.host.c_str(), &st) != 0) return qz::FailBool(qz::ErrorFromErrno(errno, path.parentExists));
  // Only permission bits take part, not the file type. Setting read-only turns 0644 into 0444;
  // clearing it turns 0444 into 0644.
  mode_t mode = st.st_mode & 07777;
  if (!S_ISDIR(st.st_mode)) {
    // Read-only takes every write bit away; clearing it gives the owner's back, leaving the others.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222u) : (mode | S_IWUSR);
  }
  // Skipping a chmod that changes nothing lets a caller alter hidden or system without needing the
  // right to change the mode.
  if (mode != (st.st_mode & 07777) && chmod(path.host.c_str(), mode) != 0) {
    return qz::FailBool(qz::ErrorFromErrno(errno));
  }
  qz::RecordHiddenSystem(path.host, attributes);
  return qz::Succeed();
}
