// What the directory layer needs of the directory client library: its eight operations and their
// result codes. Registration, unregistration and lookup end later, through the completion function
// given at start-up, on the UI thread. The handles are the library's 32-bit tokens, 0 for none.
#pragma once

#include "base/winerror.h"
#include "base/wintypes.h"

// The library's own results.
inline constexpr HRESULT ULS_E_HANDLE = static_cast<HRESULT>(0x80040002u);
inline constexpr HRESULT ULS_E_REGISTERED = static_cast<HRESULT>(0x80040004u);
inline constexpr HRESULT ULS_E_BUSY = static_cast<HRESULT>(0x80040005u);
inline constexpr HRESULT ULS_E_NOT_REGISTERED = static_cast<HRESULT>(0x80040006u);
inline constexpr HRESULT ULS_E_ARGUMENT = static_cast<HRESULT>(0x80040007u);
inline constexpr HRESULT ULS_E_APP_RECORD = static_cast<HRESULT>(0x80040008u);
// The directory component's results that the program tells apart.
inline constexpr HRESULT ILS_E_START = static_cast<HRESULT>(0x81000002u);
inline constexpr HRESULT ILS_E_REFUSED = static_cast<HRESULT>(0x8100000Du);
inline constexpr HRESULT ILS_E_UNREACHABLE = static_cast<HRESULT>(0x8100000Eu);
inline constexpr HRESULT ILS_E_TIMEOUT = static_cast<HRESULT>(0x81000127u);
inline constexpr HRESULT ILS_E_BAD_ANSWER = static_cast<HRESULT>(0x8100012Bu);

// Completion kinds.
inline constexpr int ULS_LOGON = 1;
inline constexpr int ULS_LOGOFF = 2;
inline constexpr int ULS_RESOLVE = 3;

// (handle, kind, result, the found user's IP address for a lookup or null, reserved 0).
using UlsCompletionFn = int (*)(DWORD handle, int kind, HRESULT result, LPCSTR text, DWORD reserved);

class IUlsClient {
 public:
  virtual ~IUlsClient() = default;
  virtual HRESULT UlsInitialize(LPCSTR appId, LPCSTR firstName, LPCSTR lastName, LPCSTR email, LPCSTR countryCode,
                                LPCSTR areaCode, LPCSTR localNumber, LPCSTR extension, LPCSTR city, LPCSTR country,
                                LPCSTR comment, LPCSTR ipAddress, UlsCompletionFn completion, DWORD* client) = 0;
  virtual HRESULT UlsUninitialize(DWORD client) = 0;
  virtual HRESULT UlsRegisterUser(BOOL listed, DWORD client, LPCSTR server, DWORD* registration) = 0;
  virtual HRESULT UlsRegisterUserOnServer(BOOL listed, DWORD client, LPCSTR server, DWORD* registration) = 0;
  virtual HRESULT UlsUnregisterUser(DWORD registration) = 0;
  virtual HRESULT UlsUnregisterUserOnServer(DWORD registration) = 0;
  virtual HRESULT UlsResolveUser(DWORD client, LPCSTR userName, const LPCSTR* servers, int count, DWORD* lookup) = 0;
  virtual HRESULT UlsCancel(DWORD handle) = 0;
};
