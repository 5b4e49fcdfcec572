// Version records: GetFileVersionInfoSize, GetFileVersionInfo and VerQueryValue over the version
// resource (VS_VERSIONINFO) of a binary, read from the resource container in its ".qzrsrc" section
// (or of a resource container file). A bare file name is looked for as LoadLibrary would (built-ins,
// the program's folder, the system folder); nothing is loaded or run.
#pragma once

#include "base/wintypes.h"

using PUINT = UINT*;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000u;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003Fu;
inline constexpr DWORD VOS__WINDOWS32 = 0x00000004u;
inline constexpr DWORD VFT_APP = 0x00000001u;
inline constexpr DWORD VFT_DLL = 0x00000002u;

// Bytes a GetFileVersionInfoA buffer needs (0 when there is no readable record; GetLastError says
// why: ERROR_FILE_NOT_FOUND, ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_DATA_NOT_FOUND for a
// malformed record). `handle`, when given, is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
// Copies the record into `data`. A buffer shorter than the size above is refused
// (ERROR_INSUFFICIENT_BUFFER) rather than filled with a cut record.
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
// Queries a record filled by GetFileVersionInfoA: "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation"
// the language and code page pairs, "\StringFileInfo\<lang><cp>\<key>" the text in code page 1252
// (its length in characters with the terminator). Text is converted into the spare part of the
// caller's buffer, so the buffer must be writable. FALSE when the block is absent or has no value.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);

inline DWORD GetFileVersionInfoSize(LPCSTR f, LPDWORD h) { return GetFileVersionInfoSizeA(f, h); }
inline BOOL GetFileVersionInfo(LPCSTR f, DWORD h, DWORD n, LPVOID d) { return GetFileVersionInfoA(f, h, n, d); }
inline BOOL VerQueryValue(LPCVOID b, LPCSTR s, LPVOID* p, PUINT n) { return VerQueryValueA(b, s, p, n); }
