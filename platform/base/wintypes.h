// Win32 scalar types with Win64 conventions: DWORD, LONG, UINT and BOOL are 32 bits; WPARAM, LPARAM,
// LRESULT and every handle are pointer-sized; WCHAR is char16_t. Handles hold 32-bit tokens of the
// process-wide handle table (base/handles.h), never object addresses.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using USHORT = uint16_t;
using UCHAR = uint8_t;
using LONG = int32_t;
using INT = int32_t;
using SHORT = int16_t;
using BOOL = int32_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using WCHAR = char16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORD64 = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using HRESULT = LONG;
using ATOM = WORD;
using LCID = DWORD;
using LANGID = WORD;
using REGSAM = DWORD;

using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using PBYTE = BYTE*;

#ifndef TRUE
// Guarded, as another header may already define the name.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Distinct opaque handle types, as with STRICT on Win32, so a key cannot be passed where a window goes.
#define QZ_DECLARE_HANDLE(name) \
  struct name##__;              \
  using name = name##__*
using HANDLE = void*;
// Each use declares a struct that is never defined and a pointer to it, so the handle is
// pointer-sized and cannot be dereferenced.
QZ_DECLARE_HANDLE(HWND);
QZ_DECLARE_HANDLE(HKEY);
QZ_DECLARE_HANDLE(HINSTANCE);
QZ_DECLARE_HANDLE(HMENU);
QZ_DECLARE_HANDLE(HDC);
// Only the tagged name is declared here; HGDIOBJ itself is void* below, so a bitmap, brush or font
// handle converts to it without a cast.
QZ_DECLARE_HANDLE(HGDIOBJ__TAG);
QZ_DECLARE_HANDLE(HBITMAP);
QZ_DECLARE_HANDLE(HBRUSH);
QZ_DECLARE_HANDLE(HPEN);
QZ_DECLARE_HANDLE(HFONT);
QZ_DECLARE_HANDLE(HPALETTE);
QZ_DECLARE_HANDLE(HRGN);
QZ_DECLARE_HANDLE(HICON);
QZ_DECLARE_HANDLE(HRSRC);
QZ_DECLARE_HANDLE(HGLOBAL__TAG);
using HMODULE = HINSTANCE;
using HCURSOR = HICON;
using HGDIOBJ = void*;
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using PHKEY = HKEY*;
using LPHANDLE = HANDLE*;

// All bits set, hence not null: a null test does not catch it. Its low 32 bits have bit 31 set,
// which no token has.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
// On Win32 this count includes the terminating NUL.
#define MAX_PATH 260

// The first argument is the low half: MAKEWORD(0x34, 0x12) is 0x1234.
#define MAKEWORD(a, b) (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))
// Widened to an unsigned DWORD before the shift, so a high word of 0x8000 or more gives a negative
// LONG without signed overflow.
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<WORD>(a)) | (static_cast<DWORD>(static_cast<WORD>(b)) << 16)))
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
// Takes bits 16 to 31 even of a 64-bit value: 0x12345678 gives 0x1234.
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w) >> 8) & 0xff))

// Two 32-bit halves need only 4-byte alignment, so join them by shifting rather than by casting
// the pointer to a 64-bit one.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// On Win32 months count from 1 and days of the week from 0, Sunday.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// The halves overlay QuadPart with the low one first, which matches a little-endian host. For -1,
// LowPart is 0xFFFFFFFF and HighPart is -1.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

// Unsigned throughout, so a HighPart with its top bit set stays a large positive value.
union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Stops the build where the sizes differ, for instance if LONG were mapped to a 64-bit long.
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(BOOL) == 4 && sizeof(UINT) == 4);
static_assert(sizeof(WPARAM) == sizeof(void*) && sizeof(LPARAM) == sizeof(void*));
static_assert(sizeof(HANDLE) == sizeof(void*) && sizeof(HWND) == sizeof(void*));
static_assert(sizeof(WCHAR) == 2);
// Exact sizes also prove that the compiler added no padding.
static_assert(sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16 && sizeof(LARGE_INTEGER) == 8);
