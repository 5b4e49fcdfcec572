// The kernel's registry calls over the platform registry store: kernel key paths become a root key
// and a sub-key, Win32 results become NTSTATUS.
#include <cstring>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "base/handles.h"
#include "internal.h"

namespace qz::kernelmode {

// Shared with the file calls as well as used here. Several Win32 errors may fold into one status,
// such as the two out-of-memory codes, and a code not listed becomes STATUS_UNSUCCESSFUL, so the
// original error is lost there.
NTSTATUS StatusFromWin32(LONG error) {
  switch (error) {
    case ERROR_SUCCESS:
      return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
      return STATUS_OBJECT_PATH_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
      return STATUS_ACCESS_DENIED;
    case ERROR_INVALID_HANDLE:
      return STATUS_INVALID_HANDLE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return STATUS_INSUFFICIENT_RESOURCES;
    case ERROR_SHARING_VIOLATION:
      return STATUS_SHARING_VIOLATION;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return STATUS_OBJECT_NAME_COLLISION;
    case ERROR_DISK_FULL:
      return STATUS_DISK_FULL;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return STATUS_OBJECT_NAME_INVALID;
    case ERROR_FILENAME_EXCED_RANGE:
      return STATUS_NAME_TOO_LONG;
    case ERROR_INVALID_PARAMETER:
      return STATUS_INVALID_PARAMETER;
    case ERROR_MORE_DATA:
      return STATUS_BUFFER_OVERFLOW;
    case ERROR_REGISTRY_CORRUPT:
      return STATUS_REGISTRY_CORRUPT;
    case ERROR_KEY_DELETED:
      return STATUS_KEY_DELETED;
    case ERROR_CHILD_MUST_BE_VOLATILE:
      return STATUS_CHILD_MUST_BE_VOLATILE;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

// Copies a counted string out, checking its shape first. Length is in bytes, so it must be even
// and is halved: 6 bytes are 3 characters. A null pointer counts as empty text. When the result is
// false the contents of `out` must not be used.
bool TextOf(PCUNICODE_STRING s, std::u16string& out) {
  out.clear();
  if (!s) return true;
  if ((s->Length & 1) || s->Length > s->MaximumLength || (s->Length && !s->Buffer)) return false;
  out.assign(s->Buffer, s->Length / 2);
  // The text is later handed on as a zero-terminated string, where an embedded zero would silently
  // cut the name short.
  return out.find(u'\0') == std::u16string::npos;
}

}  // namespace qz::kernelmode

namespace {

using qz::kernelmode::StatusFromWin32;
using qz::kernelmode::TextOf;

// Case-insensitive match of an ASCII prefix that ends the path or is followed by a separator.
bool TakePrefix(std::u16string_view& path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (qz::FoldUtf16(path[i]) != qz::FoldUtf16(static_cast<char16_t>(prefix[i]))) return false;
  }
  // The prefix has to be a whole path component: "Machine" matches "Machine\Software" and leaves
  // "Software", but does not match "Machines". An exact match leaves an empty path.
  if (path.size() > prefix.size() && path[prefix.size()] != u'\\') return false;
  // The path changes only after a full match, so Locate can try one prefix after another on the
  // same view.
  path.remove_prefix(prefix.size());
  if (!path.empty()) path.remove_prefix(1);
  return true;
}

// The parent key and the sub-key path the attributes name.
NTSTATUS Locate(POBJECT_ATTRIBUTES attributes, HKEY& parent, std::u16string& subKey) {
  if (!attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
  if (!TextOf(attributes->ObjectName, subKey)) return STATUS_OBJECT_NAME_INVALID;
  // With a root handle the name is relative to that key. It may be empty, which names the root key
  // itself, but must not start with a backslash.
  if (attributes->RootDirectory) {
    if (!qz::HandleTable::Instance().Lookup(qz::TokenOf(attributes->RootDirectory), qz::ObjectKind::RegistryKey)) {
      return STATUS_INVALID_HANDLE;
    }
    if (!subKey.empty() && subKey[0] == u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    parent = static_cast<HKEY>(attributes->RootDirectory);
    return STATUS_SUCCESS;
  }
  // Without a root handle the name must be absolute. "\Registry\Machine\SOFTWARE\Test" becomes
  // HKEY_LOCAL_MACHINE and "SOFTWARE\Test".
  if (subKey.empty() || subKey[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  std::u16string_view rest(subKey);
  rest.remove_prefix(1);
  if (!TakePrefix(rest, "Registry")) return STATUS_OBJECT_PATH_NOT_FOUND;
  if (TakePrefix(rest, "Machine")) {
    parent = HKEY_LOCAL_MACHINE;
  } else if (TakePrefix(rest, "User")) {
    parent = HKEY_USERS;
  } else {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // `rest` views the characters of `subKey`, so they are copied into a new string before `subKey`
  // is replaced.
  subKey = std::u16string(rest);
  return STATUS_SUCCESS;
}

// Kernel access rights as registry rights: generic rights spelled out, the rest (synchronise,
// standard rights the store does not keep) dropped.
REGSAM KeyAccess(ACCESS_MASK access) {
  REGSAM sam = access & KEY_ALL_ACCESS;
  if (access & GENERIC_READ) sam |= KEY_READ;
  if (access & GENERIC_WRITE) sam |= KEY_WRITE;
  if (access & GENERIC_ALL) sam |= KEY_ALL_ACCESS;
  return sam;
}

// The lookup asks for the registry kind, so an open handle to something else, such as a file, does
// not pass.
bool IsKey(HANDLE key) {
  return qz::HandleTable::Instance().Lookup(qz::TokenOf(key), qz::ObjectKind::RegistryKey) != nullptr;
}

}  // namespace

extern "C" {

// Opens an existing key. The result is set to null before the attributes are examined, so a caller
// sees no stale handle after a failure; the opened handle belongs to the caller.
NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes) {
  qz::kernelmode::CheckIrql(PASSIVE_LEVEL, "ZwOpenKey");
  if (!key) return STATUS_INVALID_PARAMETER;
  *key = nullptr;
  HKEY parent = nullptr;
  std::u16string subKey;
  if (NTSTATUS s = Locate(attributes, parent, subKey); !NT_SUCCESS(s)) return s;
  HKEY opened = nullptr;
  const LONG r = RegOpenKeyExW(parent, subKey.c_str(), 0, KeyAccess(access), &opened);
  if (r != ERROR_SUCCESS) return StatusFromWin32(r);
  *key = opened;
  return STATUS_SUCCESS;
}

// Creates the key or opens the one already there, following the same steps as ZwOpenKey. Of the
// create options just the volatile bit reaches the store; the others are dropped.
NTSTATUS ZwCreateKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, ULONG /*titleIndex*/,
                     PUNICODE_STRING /*keyClass*/, ULONG createOptions, PULONG disposition) {
  qz::kernelmode::CheckIrql(PASSIVE_LEVEL, "ZwCreateKey");
  if (!key) return STATUS_INVALID_PARAMETER;
  *key = nullptr;
  HKEY parent = nullptr;
  std::u16string subKey;
  if (NTSTATUS s = Locate(attributes, parent, subKey); !NT_SUCCESS(s)) return s;
  HKEY created = nullptr;
  DWORD how = 0;
  const LONG r = RegCreateKeyExW(parent, subKey.c_str(), 0, nullptr, createOptions & REG_OPTION_VOLATILE,
                                 KeyAccess(access), nullptr, &created, &how);
  if (r != ERROR_SUCCESS) return StatusFromWin32(r);
  *key = created;
  // Written on success alone. The platform's codes for a new key and an existing one have the same
  // numbers as the kernel's, so no mapping is needed.
  if (disposition) *disposition = how;
  return STATUS_SUCCESS;
}

// Reads the whole value into a private buffer first, then copies as much as the caller's buffer
// allows. Only the partial information layout is supported.
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         PVOID information, ULONG length, PULONG resultLength) {
  qz::kernelmode::CheckIrql(PASSIVE_LEVEL, "ZwQueryValueKey");
  if (!resultLength || (length && !information)) return STATUS_INVALID_PARAMETER;
  if (infoClass != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
  if (!IsKey(key)) return STATUS_INVALID_HANDLE;
  std::u16string name;
  if (!TextOf(valueName, name)) return STATUS_OBJECT_NAME_INVALID;
  const auto hkey = static_cast<HKEY>(key);

  // Another process may grow the value between asking its size and reading it: ask again then.
  DWORD type = 0;
  std::vector<BYTE> data;
  // Up to four rounds, attempts 0 to 3. Another round follows only when the value no longer fits
  // the size just asked for; other errors end the loop.
  for (int attempt = 0;; ++attempt) {
    DWORD size = 0;
    LONG r = RegQueryValueExW(hkey, name.c_str(), nullptr, &type, nullptr, &size);
    if (r != ERROR_SUCCESS) return StatusFromWin32(r);
    data.resize(size);
    r = RegQueryValueExW(hkey, name.c_str(), nullptr, &type, data.data(), &size);
    if (r == ERROR_SUCCESS) {
      // The value may also have shrunk since its size was asked, so the buffer is cut to what was
      // read.
      data.resize(size);
      break;
    }
    if (r != ERROR_MORE_DATA || attempt == 3) return StatusFromWin32(r);
  }

  // Added in 64 bits, because the header plus a value near 4 GB would wrap in a ULONG and look
  // small.
  const uint64_t needed = uint64_t{kKeyValuePartialHeader} + data.size();
  if (needed > 0xFFFFFFFFu) return STATUS_INTEGER_OVERFLOW;
  *resultLength = static_cast<ULONG>(needed);
  // From here the required size has been reported. A buffer too short for the header gets nothing,
  // one with room for the header but not the data gets the header and STATUS_BUFFER_OVERFLOW, and
  // a caller can retry with the reported size.
  if (length < kKeyValuePartialHeader) return STATUS_BUFFER_TOO_SMALL;
  auto* out = static_cast<BYTE*>(information);
  // The fixed fields in record order: title index, which is zero here, then type and data length.
  // The data length is the full one even when the data itself does not fit.
  const ULONG fixed[3] = {0, type, static_cast<ULONG>(data.size())};
  std::memcpy(out, fixed, sizeof fixed);
  if (length < needed) return STATUS_BUFFER_OVERFLOW;
  if (!data.empty()) std::memcpy(out + kKeyValuePartialHeader, data.data(), data.size());
  return STATUS_SUCCESS;
}

// Empty data may come with a null pointer, but a non-zero size needs a buffer. An empty value name
// is accepted and passed on as it is.
NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING valueName, ULONG /*titleIndex*/, ULONG type, PVOID data,
                       ULONG dataSize) {
  qz::kernelmode::CheckIrql(PASSIVE_LEVEL, "ZwSetValueKey");
  if (dataSize && !data) return STATUS_INVALID_PARAMETER;
  if (!IsKey(key)) return STATUS_INVALID_HANDLE;
  std::u16string name;
  if (!TextOf(valueName, name)) return STATUS_OBJECT_NAME_INVALID;
  return StatusFromWin32(
      RegSetValueExW(static_cast<HKEY>(key), name.c_str(), 0, type, static_cast<const BYTE*>(data), dataSize));
}

}  // extern "C"

namespace qz::kernelmode {

// Makes sure a service has its key and returns the kernel path to it, in the form Locate takes
// apart again. An empty result means the name was refused or the key could not be made. A
// backslash would reach into another key and a zero would cut the path, so neither is allowed in
// the name.
std::u16string InstallServiceKey(std::string_view service) {
  if (service.empty() || service.size() > 255 || service.find('\\') != std::string_view::npos ||
      service.find('\0') != std::string_view::npos) {
    return {};
  }
  const std::string path = "SYSTEM\\CurrentControlSet\\Services\\" + std::string(service);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return {};
  }
  // The key is non-volatile and outlives this handle; callers reopen it by path.
  RegCloseKey(key);
  return u"\\Registry\\Machine\\" + Cp1252ToUtf16(path);
}

}  // namespace qz::kernelmode
