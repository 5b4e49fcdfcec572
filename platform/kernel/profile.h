// INI files: GetPrivateProfileStringA, GetPrivateProfileIntA, WritePrivateProfileStringA and the
// section reads, over files named by Windows path; a bare name ("setup.ini") is in C:\WINDOWS, and a
// null name is C:\WINDOWS\WIN.INI. The text rules are kernel/inidocument.h's.
//
// Behaviour worth knowing:
// - Every call reads the file afresh; a write replaces the file atomically (a new file renamed over
//   the old one, its permissions kept) under a lock, so readers in any process see the old or the new
//   text and two writers never lose each other's change.
// - Files over IniDocument::kMaxFile (1 MB) are refused (ERROR_FILE_TOO_LARGE) and never rewritten;
//   reads of them give the default.
// - Writes refuse what would corrupt the file (ERROR_INVALID_PARAMETER): a line break in any text, a
//   section name with ']', a key with '=' or starting with '[' or ';', an empty key, and lines longer
//   than IniDocument::kMaxLine. A read-only file gives ERROR_ACCESS_DENIED.
// - Copy rules: a value that does not fit is cut to size - 1 characters and that is returned; a list
//   (section names for a null section, key names for a null key) that does not fit is cut and ends in
//   two zeros, and size - 2 is returned.
#pragma once

#include "base/winerror.h"
#include "base/wintypes.h"

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, DWORD size,
                               LPCSTR fileName);
// The value's leading decimal number (optional sign; "0x" for hexadecimal); the default when the key
// is missing or empty, 0 when the value does not start with a number.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
// A null value deletes the key, a null key the whole section. All three null: nothing to flush; FALSE.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
// The section's entries as "key=value" strings, double-zero ended (size - 2 when cut).
DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR fileName);
DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName);

inline DWORD GetPrivateProfileString(LPCSTR s, LPCSTR k, LPCSTR d, LPSTR b, DWORD n, LPCSTR f) {
  return GetPrivateProfileStringA(s, k, d, b, n, f);
}
inline UINT GetPrivateProfileInt(LPCSTR s, LPCSTR k, INT d, LPCSTR f) { return GetPrivateProfileIntA(s, k, d, f); }
inline BOOL WritePrivateProfileString(LPCSTR s, LPCSTR k, LPCSTR v, LPCSTR f) {
  return WritePrivateProfileStringA(s, k, v, f);
}
inline DWORD GetPrivateProfileSection(LPCSTR s, LPSTR b, DWORD n, LPCSTR f) {
  return GetPrivateProfileSectionA(s, b, n, f);
}
inline DWORD GetPrivateProfileSectionNames(LPSTR b, DWORD n, LPCSTR f) {
  return GetPrivateProfileSectionNamesA(b, n, f);
}
