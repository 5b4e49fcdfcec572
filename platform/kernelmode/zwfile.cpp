// Kernel file creation and writing on the drive map, through the platform's file calls. Only plain
// drive paths in the drive folders are taken: a driver runs with every right, so it must not reach
// the rest of the host.
#include <string>

#include "base/codepage.h"
#include "base/handles.h"
#include "internal.h"

namespace {

using qz::kernelmode::StatusFromWin32;

// Negative byte offsets with a special meaning in ZwWriteFile; other negative offsets are refused
// there.
inline constexpr LONGLONG kWriteToEndOfFile = -1;
inline constexpr LONGLONG kUseFilePointerPosition = -2;

bool StartsWith(std::u16string_view s, std::u16string_view prefix, bool foldCase) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char16_t a = foldCase ? qz::FoldUtf16(s[i]) : s[i];
    const char16_t b = foldCase ? qz::FoldUtf16(prefix[i]) : prefix[i];
    if (a != b) return false;
  }
  return true;
}

// The ANSI drive path of a kernel file name, or the status refusing it.
NTSTATUS DrivePath(PCUNICODE_STRING name, std::string& path) {
  // A null name yields empty text, which then fails the prefix tests as a bad path; malformed text
  // is refused by TextOf at once.
  std::u16string text;
  if (!qz::kernelmode::TextOf(name, text)) return STATUS_OBJECT_NAME_INVALID;
  std::u16string_view rest(text);
  if (StartsWith(rest, u"\\DosDevices\\", true)) {
    // The length of the prefix just matched, both backslashes included: 1 + 10 + 1. The match
    // ignores case here, while the other prefix has no letters to fold.
    rest.remove_prefix(12);
  } else if (StartsWith(rest, u"\\??\\", false)) {
    rest.remove_prefix(4);
  } else {
    return STATUS_OBJECT_PATH_SYNTAX_BAD;
  }
  // "X:\" and a name: no relative, device or network form, and not the drive of the host's root.
  if (rest.size() < 4 || rest[1] != u':' || rest[2] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  // Clearing bit 0x20 turns a lower-case letter into its capital: 'c' is 0x63 and becomes 0x43. Z
  // falls outside the range below, as do characters that are not letters.
  const char16_t letter = static_cast<char16_t>(rest[0] & ~0x20);
  if (letter < u'A' || letter > u'Y') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  bool lost = false;
  // The path goes to the ANSI file calls. A character with no code page 1252 equivalent would name
  // a different file, so a lossy conversion is refused rather than used.
  path = qz::Utf16ToCp1252(rest, &lost);
  if (lost) return STATUS_OBJECT_NAME_INVALID;
  return STATUS_SUCCESS;
}

// One kernel disposition in platform terms: the creation mode for CreateFileA, and the Information
// value to report when the file was new and when it was already there.
struct Disposition {
  DWORD platform;
  ULONG_PTR whenNew;
  ULONG_PTR whenExisting;
};

// Returns false for a value outside the six known dispositions and leaves the record untouched.
// Superseding and overwriting-or-creating share CREATE_ALWAYS and differ just in what they report
// for an existing file. Where the mode itself settles whether the file existed, both reports are
// the same.
bool DispositionOf(ULONG kernel, Disposition& d) {
  switch (kernel) {
    case FILE_SUPERSEDE:
      d = {CREATE_ALWAYS, FILE_CREATED, FILE_SUPERSEDED};
      return true;
    case FILE_OPEN:
      d = {OPEN_EXISTING, FILE_OPENED, FILE_OPENED};
      return true;
    case FILE_CREATE:
      d = {CREATE_NEW, FILE_CREATED, FILE_CREATED};
      return true;
    case FILE_OPEN_IF:
      d = {OPEN_ALWAYS, FILE_CREATED, FILE_OPENED};
      return true;
    case FILE_OVERWRITE:
      d = {TRUNCATE_EXISTING, FILE_OVERWRITTEN, FILE_OVERWRITTEN};
      return true;
    case FILE_OVERWRITE_IF:
      d = {CREATE_ALWAYS, FILE_CREATED, FILE_OVERWRITTEN};
      return true;
    default:
      return false;
  }
}

// Data rights are widened to the matching generic right, and rights with no counterpart here are
// dropped. FILE_READ_DATA with SYNCHRONIZE, for example, becomes plain GENERIC_READ, and
// GENERIC_ALL becomes read and write.
DWORD FileAccess(ACCESS_MASK access) {
  DWORD a = access & (GENERIC_READ | GENERIC_WRITE);
  if (access & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_ALL)) a |= GENERIC_WRITE;
  if (access & (FILE_READ_DATA | GENERIC_ALL)) a |= GENERIC_READ;
  return a;
}

// Stores the result in the status block and returns the same status, so the two cannot disagree.
// The block must not be null; both callers test that first.
NTSTATUS Finish(PIO_STATUS_BLOCK ioStatus, NTSTATUS status, ULONG_PTR information = 0) {
  ioStatus->Status = status;
  ioStatus->Information = information;
  return status;
}

}  // namespace

extern "C" {

NTSTATUS ZwCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK ioStatus,
                      PLARGE_INTEGER /*allocationSize*/, ULONG fileAttributes, ULONG shareAccess,
                      ULONG createDisposition, ULONG createOptions, PVOID /*eaBuffer*/, ULONG /*eaLength*/) {
  qz::kernelmode::CheckIrql(PASSIVE_LEVEL, "ZwCreateFile");
  // These failures bypass Finish because the status block itself may be the missing pointer.
  if (!file || !ioStatus || !attributes) return STATUS_INVALID_PARAMETER;
  *file = nullptr;
  if (attributes->RootDirectory) return Finish(ioStatus, STATUS_NOT_SUPPORTED);
  if (createOptions & FILE_DIRECTORY_FILE) return Finish(ioStatus, STATUS_NOT_SUPPORTED);
  Disposition how{};
  if (!DispositionOf(createDisposition, how)) return Finish(ioStatus, STATUS_INVALID_PARAMETER);
  std::string path;
  if (NTSTATUS s = DrivePath(attributes->ObjectName, path); !NT_SUCCESS(s)) return Finish(ioStatus, s);
  // The file object a real kernel allocates here: a test can make it fail like any allocation.
  if (!qz::kernelmode::ChargeAllocation()) return Finish(ioStatus, STATUS_INSUFFICIENT_RESOURCES);

  // Attributes outside this list are masked off. If the caller gave none, or none survive the
  // mask, the file is created as a normal one.
  const DWORD attrs =
      fileAttributes ? (fileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY))
                     : FILE_ATTRIBUTE_NORMAL;
  HANDLE h = CreateFileA(path.c_str(), FileAccess(access),
                         shareAccess & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), nullptr, how.platform,
                         attrs ? attrs : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // The error is saved before the attribute query below, which may replace the thread's last
    // error.
    const DWORD error = GetLastError();
    // The path is looked at again after a failure so that a directory is reported as such,
    // whatever error the open gave.
    const DWORD found = GetFileAttributesA(path.c_str());
    if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY)) {
      return Finish(ioStatus, STATUS_FILE_IS_A_DIRECTORY);
    }
    return Finish(ioStatus, StatusFromWin32(static_cast<LONG>(error)));
  }
  // On success the last error has a meaning for these two modes alone, so the mode is tested
  // first. It must be read before another call can change it. With FILE_OPEN_IF on an existing
  // file this is true and FILE_OPENED is reported; on a new file, FILE_CREATED.
  const bool existed = (how.platform == CREATE_ALWAYS || how.platform == OPEN_ALWAYS) &&
                       GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS);
  *file = h;
  return Finish(ioStatus, STATUS_SUCCESS, existed ? how.whenExisting : how.whenNew);
}

NTSTATUS ZwWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID /*apcContext*/,
                     PIO_STATUS_BLOCK ioStatus, PVOID buffer, ULONG length, PLARGE_INTEGER byteOffset, PULONG key) {
  qz::kernelmode::CheckIrql(PASSIVE_LEVEL, "ZwWriteFile");
  if (!ioStatus || (length && !buffer)) return STATUS_INVALID_PARAMETER;
  if (event || apcRoutine || key) return Finish(ioStatus, STATUS_NOT_SUPPORTED);
  // The handle must be in the table as a file; a registry key's handle is refused here before a
  // file call sees it.
  if (!qz::HandleTable::Instance().Lookup(qz::TokenOf(file), qz::ObjectKind::File)) {
    return Finish(ioStatus, STATUS_INVALID_HANDLE);
  }
  // With no offset, or the special value -2, the write goes to the current file pointer. Otherwise
  // the pointer is moved first and stays moved after the write.
  if (byteOffset && byteOffset->QuadPart != kUseFilePointerPosition) {
    LONG high = 0;
    DWORD moved = 0;
    // SetFilePointer returns the low half of the new position, and a valid low half can equal its
    // failure value. Clearing the error first lets the test below tell the two apart.
    SetLastError(ERROR_SUCCESS);
    if (byteOffset->QuadPart == kWriteToEndOfFile) {
      moved = SetFilePointer(file, 0, &high, FILE_END);
    } else if (byteOffset->QuadPart >= 0) {
      // The offset is split into halves: 0x100000010 gives a high part of 1 and a low part of
      // 0x10.
      high = static_cast<LONG>(byteOffset->QuadPart >> 32);
      moved = SetFilePointer(file, static_cast<LONG>(byteOffset->QuadPart & 0xFFFFFFFF), &high, FILE_BEGIN);
    } else {
      return Finish(ioStatus, STATUS_INVALID_PARAMETER);
    }
    if (moved == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
      return Finish(ioStatus, StatusFromWin32(static_cast<LONG>(GetLastError())));
    }
  }
  DWORD written = 0;
  if (!WriteFile(file, buffer, length, &written, nullptr)) {
    return Finish(ioStatus, StatusFromWin32(static_cast<LONG>(GetLastError())));
  }
  // Information carries the number of bytes written.
  return Finish(ioStatus, STATUS_SUCCESS, written);
}

}  // extern "C"
