// CreateFileA and the calls on an open file handle.
#include "kernel/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "kernel/comm.h"
#include "kernel/files_internal.h"

namespace qz {
namespace {

// Carries out the Win32 calls on open files over Linux descriptors. CreateFileA checks the
// request, opens the descriptor, wraps it in a FileObject and enters that in the handle table; the
// later calls get it back through FileFrom. ReadFile and WriteFile first ask CommFrom and pass the
// transfer on if the handle belongs to it. The shared pointer from the lookup keeps the descriptor
// open until a call ends. The file position lives in the descriptor, so reads, writes,
// SetFilePointer and SetEndOfFile all act on the same one.
constexpr DWORD kFileReadData = 0x0001;
constexpr DWORD kFileWriteData = 0x0002;
constexpr DWORD kFileAppendData = 0x0004;
// These are masks of alternatives: any one bit grants the access, so tests compare the result with
// 0 and not with the whole mask.
constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | kFileReadData;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | kFileWriteData | kFileAppendData;
// AttributesOf reads what RecordHiddenSystem writes under this name. Changing it would lose the
// hidden and system marks already on disk.
constexpr const char* kAttributeName = "user.qz30.attributes";

// Finds only objects of kind File; a handle of another kind fails like an unknown one. The last
// error is set here, so callers only return their failure value.
std::shared_ptr<FileObject> FileFrom(HANDLE handle) {
  auto file = HandleTable::Instance().LookupAs<FileObject>(TokenOf(handle), ObjectKind::File);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// A signal can interrupt open before it finishes, so EINTR means try again. `mode` counts only
// when the flags include O_CREAT.
int OpenRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

// Runs when the last shared pointer goes, which may be after the handle was closed if another call
// is still using the object. The file of a delete-on-close handle is removed by its path, after
// the descriptor is closed.
FileObject::~FileObject() {
  if (fd_ >= 0) close(fd_);
  if (flags_ & FILE_FLAG_DELETE_ON_CLOSE) unlink(hostPath_.c_str());
}

bool FileObject::CanRead() const { return (access_ & kReadRights) != 0; }
bool FileObject::CanWrite() const { return (access_ & kWriteRights) != 0; }

DWORD AttributesOf(const std::string& hostPath, const struct stat& st) {
  DWORD attrs = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (IsReadOnlyMode(st.st_mode)) attrs |= FILE_ATTRIBUTE_READONLY;
  size_t slash = hostPath.rfind('/');
  std::string_view name = std::string_view(hostPath).substr(slash == std::string::npos ? 0 : slash + 1);
  // ".profile" is hidden by its name, while the folder entries "." and ".." are not.
  if (name.size() > 1 && name[0] == '.' && name != "..") attrs |= FILE_ATTRIBUTE_HIDDEN;
  char text[16];
  // getxattr adds no terminating zero, so one byte is held back for it. A value longer than 15
  // bytes makes the call fail and is ignored.
  ssize_t n = getxattr(hostPath.c_str(), kAttributeName, text, sizeof text - 1);
  if (n > 0) {
    text[n] = 0;
    // The mask stops a stored number from setting other attributes. Stored bits are only added, so
    // a dot name stays hidden whatever the attribute says.
    attrs |= static_cast<DWORD>(std::strtoul(text, nullptr, 10)) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  }
  return attrs;
}

// Stores the two bits as decimal text: hidden (2) with system (4) gives "6". When neither is set
// the attribute is removed, so a file without it and a file with both cleared look the same.
// Failures are not reported.
void RecordHiddenSystem(const std::string& hostPath, DWORD attributes) {
  DWORD bits = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (bits) {
    std::string text = std::to_string(bits);
    setxattr(hostPath.c_str(), kAttributeName, text.data(), text.size(), 0);  // kept where supported
  } else {
    removexattr(hostPath.c_str(), kAttributeName);
  }
}

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  constexpr int64_t kEpochDifference = 11644473600;  // seconds from 1601 to 1970
  // One tick is 100 ns, so a second is 10000000 ticks. Unix time 0 gives 116444736000000000, and
  // 1500 ns add 15.
  int64_t ticks = (seconds + kEpochDifference) * 10000000 + nanoseconds / 100;
  // Times before 1601 become 0, as the unsigned halves below could not show them as negative.
  if (ticks < 0) ticks = 0;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return ft;
}

}  // namespace qz

using qz::FileObject;

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
  if (!fileName) return qz::Fail(ERROR_PATH_NOT_FOUND);
  // Relies on the five dispositions being the consecutive values 1 to 5. The switch below has no
  // default case, so nothing else may get past here.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return qz::Fail(ERROR_INVALID_PARAMETER);
  bool wantRead = (access & qz::kReadRights) != 0;
  bool wantWrite = (access & qz::kWriteRights) != 0;
  if (disposition == TRUNCATE_EXISTING && !wantWrite) return qz::Fail(ERROR_INVALID_PARAMETER);

  qz::HostPathInfo path;
  DWORD error = 0;
  if (!qz::ResolveHostPath(fileName, path, error)) return qz::Fail(error);
  if (!path.parentExists) return qz::Fail(ERROR_PATH_NOT_FOUND);

  struct stat st;
  bool exists = stat(path.host.c_str(), &st) == 0;
  // Only ENOENT means the file is missing. Any other failure, such as a folder that may not be
  // searched, is reported and not taken as leave to create.
  if (!exists && errno != ENOENT) return qz::Fail(qz::ErrorFromErrno(errno));
  if (exists && S_ISDIR(st.st_mode)) return qz::Fail(ERROR_ACCESS_DENIED);

  // A request for neither reading nor writing still opens read-only, since Linux needs some access
  // mode. ReadFile refuses such a handle through CanRead.
  int flags = wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  // Applies only to a file this call creates. Linux does not check the new mode against the
  // descriptor that creates the file, so a new read-only file can still be filled through this
  // handle.
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  bool readOnly = exists && qz::IsReadOnlyMode(st.st_mode);
  bool truncate = false;
  bool create = false;
  // The cases only check and decide; nothing on disk changes until all refusals are past.
  switch (disposition) {
    case CREATE_NEW:
      if (exists) return qz::Fail(ERROR_FILE_EXISTS);
      create = true;
      break;
    case CREATE_ALWAYS:
      // Refused even for a handle that only reads, because this disposition empties the file.
      if (exists && readOnly) return qz::Fail(ERROR_ACCESS_DENIED);
      truncate = exists;
      create = !exists;
      break;
    case OPEN_EXISTING:
      if (!exists) return qz::Fail(ERROR_FILE_NOT_FOUND);
      if (wantWrite && readOnly) return qz::Fail(ERROR_ACCESS_DENIED);
      break;
    case OPEN_ALWAYS:
      if (exists && wantWrite && readOnly) return qz::Fail(ERROR_ACCESS_DENIED);
      create = !exists;
      break;
    case TRUNCATE_EXISTING:
      if (!exists) return qz::Fail(ERROR_FILE_NOT_FOUND);
      if (readOnly) return qz::Fail(ERROR_ACCESS_DENIED);
      truncate = true;
      break;
  }

  int fd;
  if (create) {
    // O_EXCL shows whether this call made the file or another did, which decides both the
    // truncation and the last error reported at the end.
    fd = qz::OpenRetrying(path.host, flags | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST && disposition != CREATE_NEW) {
      // Another creator won the race: the file counts as found.
      create = false;
      exists = true;
      truncate = disposition == CREATE_ALWAYS;
    }
  }
  // Not an else, because a lost race above clears `create` and must come through here.
  if (!create) {
    // A handle without write access can still be asked to truncate (CREATE_ALWAYS for reading).
    if (truncate && !wantWrite && ::truncate(path.host.c_str(), 0) != 0) {
      return qz::Fail(qz::ErrorFromErrno(errno));
    }
    // O_TRUNC is used only with write access; without it the truncate call above has already
    // emptied the file.
    fd = qz::OpenRetrying(path.host, flags | (truncate && wantWrite ? O_TRUNC : 0), 0);
  }
  if (fd < 0) return qz::Fail(qz::ErrorFromErrno(errno, path.parentExists));
  // A file that was already there keeps its recorded attributes.
  if (create && (flagsAndAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) {
    qz::RecordHiddenSystem(path.host, flagsAndAttributes);
  }

  // From here the object owns the descriptor. If the table gives token 0, leaving the function
  // destroys the object, which closes it.
  auto object = std::make_shared<FileObject>(fd, access, shareMode, flagsAndAttributes, path.host);
  uint32_t token = qz::HandleTable::Instance().Insert(object);
  if (token == 0) return qz::Fail(ERROR_TOO_MANY_OPEN_FILES);
  // `exists` is also true after a lost race, so that case reports ERROR_ALREADY_EXISTS too.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS : 0);
  return qz::HandleOf(token);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  // Must come before FileFrom, which would reject a handle of this other kind with
  // ERROR_INVALID_HANDLE.
  if (auto comm = qz::CommFrom(handle)) {
    if (overlapped) return qz::FailBool(ERROR_NOT_SUPPORTED);
    if (toRead && !buffer) return qz::FailBool(ERROR_NOACCESS);
    DWORD n = 0;
    const DWORD error = comm->Read(buffer, toRead, n);
    // The count is passed on even with an error, so a partial transfer is not lost to the caller.
    if (read) *read = n;
    if (error != 0) return qz::FailBool(error);
    SetLastError(0);
    return TRUE;
  }
  auto file = qz::FileFrom(handle);
  if (!file) return FALSE;
  if (overlapped) return qz::FailBool(ERROR_NOT_SUPPORTED);
  if (!file->CanRead()) return qz::FailBool(ERROR_ACCESS_DENIED);
  if (toRead && !buffer) return qz::FailBool(ERROR_NOACCESS);
  DWORD total = 0;
  auto* out = static_cast<char*>(buffer);
  // read may return less than asked before the end of the file. Asking for 100 bytes with 60 left
  // reads 60, then 0, and gives TRUE with a count of 60.
  while (total < toRead) {
    ssize_t n = ::read(file->fd(), out + total, toRead - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes read before the error are in the buffer and the file position has moved past them,
      // so the count must tell the caller.
      if (read) *read = total;
      return qz::FailBool(errno == EISDIR ? ERROR_INVALID_FUNCTION : qz::ErrorFromErrno(errno));
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read) *read = total;
  SetLastError(0);
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  if (auto comm = qz::CommFrom(handle)) {
    if (overlapped) return qz::FailBool(ERROR_NOT_SUPPORTED);
    if (toWrite && !buffer) return qz::FailBool(ERROR_NOACCESS);
    DWORD n = 0;
    const DWORD error = comm->Write(buffer, toWrite, n);
    if (written) *written = n;
    if (error != 0) return qz::FailBool(error);
    SetLastError(0);
    return TRUE;
  }
  auto file = qz::FileFrom(handle);
  if (!file) return FALSE;
  if (overlapped) return qz::FailBool(ERROR_NOT_SUPPORTED);
  if (!file->CanWrite()) return qz::FailBool(ERROR_ACCESS_DENIED);
  if (toWrite && !buffer) return qz::FailBool(ERROR_NOACCESS);
  DWORD total = 0;
  const auto* in = static_cast<const char*>(buffer);
  // Repeats after short writes until every byte is taken. On failure the count says how many bytes
  // were written before it.
  while (total < toWrite) {
    ssize_t n = ::write(file->fd(), in + total, toWrite - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (written) *written = total;
      return qz::FailBool(n == 0 ? ERROR_DISK_FULL : qz::ErrorFromErrno(errno));
    }
    total += static_cast<DWORD>(n);
  }
  if (written) *written = total;
  SetLastError(0);
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD method) {
  auto file = qz::FileFrom(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  // With a high part the low part is unsigned: high 0 and low -1 mean +4294967295. Without it, -1
  // means one byte back. The cast to uint32_t keeps the low part's sign from filling the high
  // half.
  int64_t move = distanceHigh
                     ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                            static_cast<uint32_t>(distance))
                     : static_cast<int64_t>(distance);
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    // Moving by 0 from the current position only reads it.
    base = lseek(file->fd(), 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = fstat(file->fd(), &st) == 0 ? st.st_size : -1;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Both lseek and the fstat branch leave -1 on failure, with errno still telling why.
  if (base < 0) {
    SetLastError(qz::ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target = 0;
  // Signed overflow is undefined in C++, so the sum is checked before it is used.
  if (__builtin_add_overflow(base, move, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // Without the high part the caller can only take a 32-bit answer that is not the failure value.
  if (!distanceHigh && target >= static_cast<int64_t>(INVALID_SET_FILE_POINTER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // The only call here that moves the pointer. It comes after all the checks, so a refused request
  // leaves the position alone. A target past the end is allowed and does not lengthen the file by
  // itself.
  if (lseek(file->fd(), target, SEEK_SET) < 0) {
    SetLastError(qz::ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  // Position 5368709120 (5 GiB) gives high part 1 and low part 1073741824.
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  SetLastError(0);
  return static_cast<DWORD>(static_cast<uint64_t>(target) & 0xFFFFFFFFu);
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  auto file = qz::FileFrom(handle);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(file->fd(), &st) != 0) {
    SetLastError(qz::ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  auto size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(0);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE handle) {
  auto file = qz::FileFrom(handle);
  if (!file) return FALSE;
  if (!file->CanWrite()) return qz::FailBool(ERROR_ACCESS_DENIED);
  off_t pos = lseek(file->fd(), 0, SEEK_CUR);
  // Cuts the file at the current position, or extends it with zeros if the position lies past the
  // end. The position itself stays.
  if (pos < 0 || ftruncate(file->fd(), pos) != 0) return qz::FailBool(qz::ErrorFromErrno(errno));
  SetLastError(0);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  auto file = qz::FileFrom(handle);
  if (!file) return FALSE;
  if (!file->CanWrite()) return qz::FailBool(ERROR_ACCESS_DENIED);
  if (fsync(file->fd()) != 0) return qz::FailBool(qz::ErrorFromErrno(errno));
  SetLastError(0);
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  auto file = qz::FileFrom(handle);
  if (!file) return FALSE;
  struct statx sx;
  // The empty path with AT_EMPTY_PATH makes statx describe the open descriptor, so a rename since
  // the opening does not matter. A file system may lack a birth time, so stx_mask is tested before
  // it is used.
  if (statx(file->fd(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return qz::FailBool(qz::ErrorFromErrno(errno));
  }
  // Without a birth time the last write is the best creation time there is.
  const statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  if (creation) *creation = qz::FileTimeFromUnix(born.tv_sec, born.tv_nsec);
  if (lastAccess) *lastAccess = qz::FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  if (lastWrite) *lastWrite = qz::FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  SetLastError(0);
  return TRUE;
}
