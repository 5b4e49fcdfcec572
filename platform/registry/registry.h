// The registry API over the platform's registry store. ANSI functions take and give code page 1252 text
// and ANSI sizes; the W functions (used by the kernel side) take UTF-16. Results are Win32 error codes.
//
// Behaviour worth knowing:
// - The store ($QZ_ROOT/registry.db, with registry.gen beside it) is shared by every process under the
//   root and written only through these functions; each call is atomic, and a write is seen by every
//   process's next read.
// - Key and value names compare case-insensitively (code page 1252 letters too) and keep their case.
//   Sub-keys enumerate in case-insensitive name order, values in creation order (a value that is set
//   again keeps its place).
// - REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ are stored as UTF-16LE. An ANSI read of them is converted
//   and always ends in a zero byte, which its size counts, even when the stored text had none.
//   Other types are stored and returned byte for byte.
// - Limits: key names 255 characters, value names 16383, 512 levels of keys, values of 1 MB (as given
//   by the caller); anything larger gives ERROR_INVALID_PARAMETER. A buffer too short for a value
//   gives ERROR_MORE_DATA with the size needed, and nothing is written into it.
// - RegDeleteKey removes the key with all its sub-keys and values; the root keys cannot be deleted
//   (ERROR_ACCESS_DENIED).
// - A persistent key cannot be created under a volatile one (ERROR_CHILD_MUST_BE_VOLATILE).
// - A key deleted while a handle to it is open gives ERROR_KEY_DELETED through that handle.
// - Handles carry the access they were opened with; a missing right gives ERROR_ACCESS_DENIED.
//   HKEY_DYN_DATA is read-only: opening under it for writing, or writing, gives ERROR_ACCESS_DENIED.
// - RegOpenKey and RegCreateKey with an empty sub-key give a new handle, never the one passed in.
// - HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes. HKEY_PERFORMANCE_DATA is not provided.
// - A damaged database is left as it is: a message naming the file goes to stderr once, and every
//   call that needs the store gives ERROR_REGISTRY_CORRUPT.
#pragma once

#include <cstdint>

#include "base/winerror.h"
#include "base/wintypes.h"

#define QZ_PREDEFINED_KEY(v) (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(v)))
#define HKEY_CLASSES_ROOT QZ_PREDEFINED_KEY(0x80000000u)
#define HKEY_CURRENT_USER QZ_PREDEFINED_KEY(0x80000001u)
#define HKEY_LOCAL_MACHINE QZ_PREDEFINED_KEY(0x80000002u)
#define HKEY_USERS QZ_PREDEFINED_KEY(0x80000003u)
#define HKEY_PERFORMANCE_DATA QZ_PREDEFINED_KEY(0x80000004u)
#define HKEY_CURRENT_CONFIG QZ_PREDEFINED_KEY(0x80000005u)
#define HKEY_DYN_DATA QZ_PREDEFINED_KEY(0x80000006u)

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
// The default (unnamed) value of a sub-key, as REG_SZ.
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, LONG* dataSize);
LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD dataSize);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved, LPSTR keyClass,
                   LPDWORD classChars, FILETIME* lastWrite);
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameChars);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize);
LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                      LPDWORD maxValueLen, LPDWORD securityDescriptor, FILETIME* lastWrite);
LONG RegCloseKey(HKEY key);
LONG RegFlushKey(HKEY key);

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPWSTR keyClass,
                   LPDWORD classChars, FILETIME* lastWrite);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize);

// The unsuffixed names are the ANSI functions, as in a build without UNICODE.
inline LONG RegOpenKeyEx(HKEY k, LPCSTR s, DWORD o, REGSAM a, PHKEY r) { return RegOpenKeyExA(k, s, o, a, r); }
inline LONG RegCreateKeyEx(HKEY k, LPCSTR s, DWORD res, LPSTR c, DWORD o, REGSAM a, LPSECURITY_ATTRIBUTES sa, PHKEY r,
                           LPDWORD d) {
  return RegCreateKeyExA(k, s, res, c, o, a, sa, r, d);
}
inline LONG RegOpenKey(HKEY k, LPCSTR s, PHKEY r) { return RegOpenKeyA(k, s, r); }
inline LONG RegCreateKey(HKEY k, LPCSTR s, PHKEY r) { return RegCreateKeyA(k, s, r); }
inline LONG RegQueryValueEx(HKEY k, LPCSTR n, LPDWORD res, LPDWORD t, LPBYTE d, LPDWORD cb) {
  return RegQueryValueExA(k, n, res, t, d, cb);
}
inline LONG RegSetValueEx(HKEY k, LPCSTR n, DWORD res, DWORD t, const BYTE* d, DWORD cb) {
  return RegSetValueExA(k, n, res, t, d, cb);
}
inline LONG RegQueryValue(HKEY k, LPCSTR s, LPSTR d, LONG* cb) { return RegQueryValueA(k, s, d, cb); }
inline LONG RegSetValue(HKEY k, LPCSTR s, DWORD t, LPCSTR d, DWORD cb) { return RegSetValueA(k, s, t, d, cb); }
inline LONG RegDeleteValue(HKEY k, LPCSTR n) { return RegDeleteValueA(k, n); }
inline LONG RegDeleteKey(HKEY k, LPCSTR s) { return RegDeleteKeyA(k, s); }
inline LONG RegEnumKeyEx(HKEY k, DWORD i, LPSTR n, LPDWORD nc, LPDWORD r, LPSTR c, LPDWORD cc, FILETIME* t) {
  return RegEnumKeyExA(k, i, n, nc, r, c, cc, t);
}
inline LONG RegEnumKey(HKEY k, DWORD i, LPSTR n, DWORD nc) { return RegEnumKeyA(k, i, n, nc); }
inline LONG RegEnumValue(HKEY k, DWORD i, LPSTR n, LPDWORD nc, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD cb) {
  return RegEnumValueA(k, i, n, nc, r, t, d, cb);
}
inline LONG RegQueryInfoKey(HKEY k, LPSTR c, LPDWORD cc, LPDWORD r, LPDWORD sk, LPDWORD msk, LPDWORD mc, LPDWORD v,
                            LPDWORD mvn, LPDWORD mv, LPDWORD sd, FILETIME* t) {
  return RegQueryInfoKeyA(k, c, cc, r, sk, msk, mc, v, mvn, mv, sd, t);
}

namespace qz::registry {
// Number of registry API calls made by this process; tests use it to prove a path makes none.
uint64_t CallCount();
// Closes this process's connection to the store; the next call opens $QZ_ROOT/registry.db again with
// the current root and boot id (after qz::ResetEnvironmentForTesting, this simulates a reboot). Open
// key handles stay valid; keys that a new boot removed report ERROR_KEY_DELETED.
void ReopenForTesting();
}  // namespace qz::registry
