// Files and folders: CreateFile and the handle I/O calls, folder and attribute calls, finding files,
// the standard folders, and disk space. Every path goes through the drive map (kernel/drivemap.h);
// errors are Win32 codes in GetLastError.
//
// Behaviour worth knowing:
// - File handles are handle-table objects (ObjectKind::File); CloseHandle closes them, and the
//   descriptor closes when the last user lets go. Descriptors are always close-on-exec.
// - Share modes are recorded on the handle, not enforced (Linux has no mandatory locking).
// - Read-only is the file's owner write bit, and is honoured even for a process that may write anyway
//   (root): opening for writing, CREATE_ALWAYS, TRUNCATE_EXISTING and DeleteFileA refuse a read-only
//   file with ERROR_ACCESS_DENIED. Hidden is a name starting with '.', or recorded by
//   SetFileAttributesA (with the system attribute) in an extended attribute where the file system keeps
//   them. Archive is reported for every file, normal never together with other attributes.
// - Only synchronous I/O: an OVERLAPPED pointer gives ERROR_NOT_SUPPORTED.
// - FindFirstFileA lists a folder case-insensitively in name order, "." and ".." included outside a
//   drive's root; '*' is any run of characters, '?' one character, and a pattern ending in ".*" also
//   matches names without an extension ("*.*" matches every name). No 8.3 names exist.
// - Standard folders: C:\WINDOWS, C:\WINDOWS\SYSTEM and the temporary folder C:\WINDOWS\TEMP\ exist
//   once asked for.
// - GetDiskFreeSpaceA never reports more than 2 GB (as the classic call does on large volumes), so
//   sectors x bytes x clusters fits a DWORD and a LONG; GetDiskFreeSpaceExA reports the full 64-bit sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/winerror.h"
#include "base/wintypes.h"
#include "kernel/drivemap.h"

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000u;
inline constexpr DWORD GENERIC_ALL = 0x10000000u;

inline constexpr DWORD FILE_SHARE_READ = 0x00000001u;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002u;
inline constexpr DWORD FILE_SHARE_DELETE = 0x00000004u;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001u;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002u;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004u;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010u;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020u;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x00000100u;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
using WIN32_FIND_DATA = WIN32_FIND_DATAA;
using LPWIN32_FIND_DATA = WIN32_FIND_DATAA*;
static_assert(sizeof(WIN32_FIND_DATAA) == 320, "the classic layout, as records keep it");

// Handles and I/O. CreateFileA sets ERROR_ALREADY_EXISTS (and succeeds) when CREATE_ALWAYS or
// OPEN_ALWAYS found the file, else 0. `templateFile` is ignored.
HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Reads until `toRead` bytes or the end of the file (TRUE with 0 bytes at the end).
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);
// Without `distanceHigh` the distance is a signed 32-bit value and the new position must fit in 32 bits.
// Success sets the last error to 0, so a low part of 0xFFFFFFFF is told from a failure.
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
// Success sets the last error to 0 (a size whose low part is 0xFFFFFFFF is valid).
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);

// Files and folders.
BOOL DeleteFileA(LPCSTR fileName);
// Fails with ERROR_ALREADY_EXISTS when `newName` exists; moves files between drives by copying.
BOOL MoveFileA(LPCSTR existingName, LPCSTR newName);
// Copies the contents, the read-only attribute and the last write time.
BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists);
BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryA(LPCSTR pathName);
DWORD GetFileAttributesA(LPCSTR fileName);
BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes);

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);

// Folder and path text. Each returns the length copied without its terminating zero, or, when the
// buffer is too short, the size needed including it (the buffer then holds nothing); 0 on failure.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR pathName);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);
DWORD GetTempPathA(DWORD size, LPSTR buffer);
// `unique` 0: a new number from the clock, tried upwards until the name is free, and the file is
// created; otherwise that number, and nothing is created. Name: <path>\<prefix, 3 chars><hex>.TMP.
// `tempFileName` must hold MAX_PATH characters.
UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName);
// Normalises without touching the file system; `filePart` points at the last component in `buffer`.
DWORD GetFullPathNameA(LPCSTR fileName, DWORD size, LPSTR buffer, LPSTR* filePart);
// No 8.3 names exist: gives the path it was given, once the file is found.
DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size);

// Disk space of the volume holding a folder (null: the current drive).
BOOL GetDiskFreeSpaceA(LPCSTR rootPath, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector, LPDWORD freeClusters,
                       LPDWORD totalClusters);
BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULARGE_INTEGER* freeBytesAvailable, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFreeBytes);

// The unsuffixed names are the ANSI functions, as in a build without UNICODE.
inline HANDLE CreateFile(LPCSTR n, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t) {
  return CreateFileA(n, a, s, sa, d, f, t);
}
inline BOOL DeleteFile(LPCSTR n) { return DeleteFileA(n); }
inline BOOL MoveFile(LPCSTR a, LPCSTR b) { return MoveFileA(a, b); }
inline BOOL CopyFile(LPCSTR a, LPCSTR b, BOOL f) { return CopyFileA(a, b, f); }
inline BOOL CreateDirectory(LPCSTR n, LPSECURITY_ATTRIBUTES sa) { return CreateDirectoryA(n, sa); }
inline BOOL RemoveDirectory(LPCSTR n) { return RemoveDirectoryA(n); }
inline DWORD GetFileAttributes(LPCSTR n) { return GetFileAttributesA(n); }
inline BOOL SetFileAttributes(LPCSTR n, DWORD a) { return SetFileAttributesA(n, a); }
inline HANDLE FindFirstFile(LPCSTR p, LPWIN32_FIND_DATAA d) { return FindFirstFileA(p, d); }
inline BOOL FindNextFile(HANDLE h, LPWIN32_FIND_DATAA d) { return FindNextFileA(h, d); }
inline DWORD GetCurrentDirectory(DWORD n, LPSTR b) { return GetCurrentDirectoryA(n, b); }
inline BOOL SetCurrentDirectory(LPCSTR p) { return SetCurrentDirectoryA(p); }
inline UINT GetWindowsDirectory(LPSTR b, UINT n) { return GetWindowsDirectoryA(b, n); }
inline UINT GetSystemDirectory(LPSTR b, UINT n) { return GetSystemDirectoryA(b, n); }
inline DWORD GetTempPath(DWORD n, LPSTR b) { return GetTempPathA(n, b); }
inline UINT GetTempFileName(LPCSTR p, LPCSTR x, UINT u, LPSTR b) { return GetTempFileNameA(p, x, u, b); }
inline DWORD GetFullPathName(LPCSTR f, DWORD n, LPSTR b, LPSTR* p) { return GetFullPathNameA(f, n, b, p); }
inline DWORD GetShortPathName(LPCSTR l, LPSTR s, DWORD n) { return GetShortPathNameA(l, s, n); }
inline BOOL GetDiskFreeSpace(LPCSTR r, LPDWORD s, LPDWORD b, LPDWORD f, LPDWORD t) {
  return GetDiskFreeSpaceA(r, s, b, f, t);
}
inline BOOL GetDiskFreeSpaceEx(LPCSTR d, ULARGE_INTEGER* a, ULARGE_INTEGER* t, ULARGE_INTEGER* f) {
  return GetDiskFreeSpaceExA(d, a, t, f);
}

namespace qz {

// Where disk space comes from: statvfs of the Linux folder, unless a test installs its own source.
struct VolumeSpace {
  uint64_t blockSize = 0;        // bytes per block (f_frsize)
  uint64_t totalBlocks = 0;      // f_blocks
  uint64_t freeBlocks = 0;       // f_bfree
  uint64_t availableBlocks = 0;  // f_bavail: free to this user
};
// Fills `space` for a Linux folder or gives an errno.
using VolumeSpaceSource = std::function<int(const std::string& hostPath, VolumeSpace& space)>;
// Installs a source (an empty function restores statvfs).
void SetVolumeSpaceSourceForTesting(VolumeSpaceSource source);

// The FILETIME (100 ns units since 1601) of a Linux time.
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

}  // namespace qz
