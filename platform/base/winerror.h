// Win32 error codes, wait results and HRESULTs used by the platform and the system.
// Checked against independently typed values in tests/constants_test.cpp.
#pragma once

#include "base/wintypes.h"

// Win32 error codes (GetLastError, registry results).
inline constexpr LONG ERROR_SUCCESS = 0;
// Same value as ERROR_SUCCESS.
inline constexpr LONG NO_ERROR = 0;
inline constexpr LONG ERROR_INVALID_FUNCTION = 1;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
// On Win32 this points to a missing folder on the way, while ERROR_FILE_NOT_FOUND is about the
// last name in the path.
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_BAD_FORMAT = 11;
inline constexpr LONG ERROR_INVALID_ACCESS = 12;
inline constexpr LONG ERROR_INVALID_DATA = 13;
// Distinct from ERROR_NOT_ENOUGH_MEMORY (8); this is the code inside E_OUTOFMEMORY, 0x8007000E.
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_INVALID_DRIVE = 15;
inline constexpr LONG ERROR_NOT_SAME_DEVICE = 17;
// The normal end of a file search on Win32, not a fault.
inline constexpr LONG ERROR_NO_MORE_FILES = 18;
inline constexpr LONG ERROR_WRITE_PROTECT = 19;
inline constexpr LONG ERROR_NOT_READY = 21;
inline constexpr LONG ERROR_SEEK = 25;
inline constexpr LONG ERROR_GEN_FAILURE = 31;
inline constexpr LONG ERROR_SHARING_VIOLATION = 32;
inline constexpr LONG ERROR_LOCK_VIOLATION = 33;
inline constexpr LONG ERROR_HANDLE_EOF = 38;
// Not the same number as ERROR_DISK_FULL (112), so a test for a full disk has to consider both.
inline constexpr LONG ERROR_HANDLE_DISK_FULL = 39;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_BAD_NETPATH = 53;
// Separate from ERROR_ALREADY_EXISTS (183); code that compares with one does not match the other.
inline constexpr LONG ERROR_FILE_EXISTS = 80;
// 87 is 0x57, the low part of E_INVALIDARG.
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BROKEN_PIPE = 109;
inline constexpr LONG ERROR_DISK_FULL = 112;
inline constexpr LONG ERROR_CALL_NOT_IMPLEMENTED = 120;
// One of three time-out values here, with WAIT_TIMEOUT (258) and ERROR_TIMEOUT (1460); they are
// not interchangeable.
inline constexpr LONG ERROR_SEM_TIMEOUT = 121;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_INVALID_NAME = 123;
inline constexpr LONG ERROR_MOD_NOT_FOUND = 126;
inline constexpr LONG ERROR_PROC_NOT_FOUND = 127;
inline constexpr LONG ERROR_NEGATIVE_SEEK = 131;
inline constexpr LONG ERROR_DIR_NOT_EMPTY = 145;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_BUSY = 170;
// Win32 also sets this when creating a named object succeeds by opening an existing one, so it
// does not by itself mean failure.
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_BAD_EXE_FORMAT = 193;
inline constexpr LONG ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr LONG ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr LONG ERROR_FILE_TOO_LARGE = 223;
inline constexpr LONG ERROR_MORE_DATA = 234;
// Ends an enumeration by index, such as that of registry keys. The number equals STILL_ACTIVE, so
// only the context tells them apart.
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_DIRECTORY = 267;
inline constexpr LONG ERROR_NOT_OWNER = 288;
inline constexpr LONG ERROR_TOO_MANY_POSTS = 298;
inline constexpr LONG ERROR_PARTIAL_COPY = 299;
inline constexpr LONG ERROR_INVALID_ADDRESS = 487;
inline constexpr LONG ERROR_ARITHMETIC_OVERFLOW = 534;
// An error code, unlike WAIT_ABANDONED_0 (0x80), which is a wait result.
inline constexpr LONG ERROR_ABANDONED_WAIT_0 = 735;
inline constexpr LONG ERROR_OPERATION_ABORTED = 995;
// On Win32 this says that an overlapped operation has started and will finish later.
inline constexpr LONG ERROR_IO_PENDING = 997;
inline constexpr LONG ERROR_NOACCESS = 998;
inline constexpr LONG ERROR_INVALID_FLAGS = 1004;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTOPEN = 1011;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_REGISTRY_RECOVERED = 1014;
inline constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LONG ERROR_NOT_REGISTRY_FILE = 1017;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_KEY_HAS_CHILDREN = 1020;
inline constexpr LONG ERROR_CHILD_MUST_BE_VOLATILE = 1021;
inline constexpr LONG ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr LONG ERROR_NOT_FOUND = 1168;
inline constexpr LONG ERROR_CANCELLED = 1223;
inline constexpr LONG ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr LONG ERROR_NONE_MAPPED = 1332;
// Windows and menus have codes of their own, apart from the general ERROR_INVALID_HANDLE (6).
inline constexpr LONG ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr LONG ERROR_INVALID_MENU_HANDLE = 1401;
inline constexpr LONG ERROR_TLW_WITH_WSCHILD = 1406;
inline constexpr LONG ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr LONG ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr LONG ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr LONG ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr LONG ERROR_CLASS_HAS_WINDOWS = 1412;
inline constexpr LONG ERROR_INVALID_INDEX = 1413;
inline constexpr LONG ERROR_INVALID_THREAD_ID = 1444;
inline constexpr LONG ERROR_TIMEOUT = 1460;
// The four resource codes tell which step of a lookup failed: data, type, name or language.
inline constexpr LONG ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr LONG ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr LONG ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr LONG ERROR_RESOURCE_LANG_NOT_FOUND = 1815;
inline constexpr LONG ERROR_NOT_ENOUGH_QUOTA = 1816;

// Wait results and time-outs.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
// A wait on several objects returns this plus the index of the object, so results run from 0 to
// 63.
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080u;
// Also a base for an index: 64 objects use 0x80 to 0xBF, just below WAIT_IO_COMPLETION at 0xC0.
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080u;
inline constexpr DWORD WAIT_IO_COMPLETION = 0x000000C0u;
inline constexpr DWORD WAIT_TIMEOUT = 258u;
// Shares its bits with INFINITE; one is a result, the other a time-out argument.
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
// An exit code of 259 cannot be told from a thread or process that is still running.
inline constexpr DWORD STILL_ACTIVE = 259u;
// Keeps WAIT_OBJECT_0 plus an index below WAIT_ABANDONED_0.
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64u;

// HRESULTs.
inline constexpr HRESULT S_OK = 0;
// Passes SUCCEEDED like S_OK, so a caller that needs to tell them apart must compare the value.
inline constexpr HRESULT S_FALSE = 1;
// The failure codes have bit 31 set and do not fit a positive 32-bit LONG; the cast makes them
// negative, which is what FAILED tests.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// From here on the values are Win32 errors in HRESULT form: 0x80070005 carries ERROR_ACCESS_DENIED
// (5).
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Zero stays S_OK, and a negative value, taken as already being an HRESULT, passes unchanged. A
// positive code keeps its low 16 bits under 0x8007: 87 becomes 0x80070057.
constexpr HRESULT HRESULT_FROM_WIN32(LONG err) {
  return err <= 0 ? static_cast<HRESULT>(err)
                  : static_cast<HRESULT>((static_cast<DWORD>(err) & 0x0000FFFFu) | 0x80070000u);
}

// The calling thread's last error (thread-local, as on Win32).
DWORD GetLastError();
// The value stays until the same thread sets another; reading it does not clear it.
void SetLastError(DWORD err);
