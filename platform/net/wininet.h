// The Internet functions: sessions, HTTP connections and requests, over libcurl.
//
// A request sends a GET and runs until the final response's status line and headers have arrived
// (HttpSendRequest), so a status query costs one round trip; the body is read on demand
// (InternetReadFile), at most kBodyBufferBytes of it held ahead of the reader. The status
// line and the headers of a response are bounded (kMaxResponseHeaderBytes), and so are the request's
// own headers. Redirects are followed (at most 10) unless INTERNET_FLAG_NO_AUTO_REDIRECT is given.
// Only http and https reach the network; a server name or object path that could change the URL
// (controls, spaces, '@', '#', '?' in a host) is refused.
//
// INTERNET_OPEN_TYPE_PRECONFIG uses the proxy that the HKCU key
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Internet Settings" names when its "ProxyEnable" is 1
// ("ProxyServer", "ProxyOverride"), else none; the process's environment is never read.
//
// Time-outs keep real time, as sockets do: the connect time-out, the time-out for the whole exchange
// up to the last header, which also bounds each read's wait for body bytes, in seconds, read when a session opens from the HKCU key
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Internet Settings\Stand-in" ("ConnectTimeout",
// "ReceiveTimeout"; 1 to 300, default 10).
//
// Handles are handle-table tokens; a request keeps its connection and session alive, so they may be
// closed in any order. Errors are the thread's last error.
#pragma once

#include "base/wintypes.h"

using HINTERNET = void*;
using INTERNET_PORT = WORD;

inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

inline constexpr DWORD INTERNET_SERVICE_FTP = 1;
inline constexpr DWORD INTERNET_SERVICE_GOPHER = 2;
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;

inline constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
inline constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000u;
inline constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000u;
inline constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000u;
inline constexpr DWORD INTERNET_FLAG_EXISTING_CONNECT = 0x20000000u;

inline constexpr DWORD HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000u;
inline constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000u;
inline constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000u;

inline constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_VERSION = 18;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
inline constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD HTTP_QUERY_LOCATION = 33;
inline constexpr DWORD HTTP_QUERY_CUSTOM = 65535;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000u;
inline constexpr DWORD HTTP_QUERY_MODIFIER_FLAGS_MASK = 0xF0000000u;

inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_HTTP_INVALID_HEADER = 12153;
inline constexpr DWORD ERROR_HTTP_INVALID_QUERY_REQUEST = 12154;
inline constexpr DWORD ERROR_HTTP_HEADER_ALREADY_EXISTS = 12155;
inline constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;

inline constexpr DWORD INTERNET_MAX_HOST_NAME_LENGTH = 256;
inline constexpr DWORD INTERNET_MAX_PATH_LENGTH = 2048;
inline constexpr DWORD INTERNET_MAX_URL_LENGTH = 2083;

namespace qz::net {
inline constexpr DWORD kMaxResponseHeaderBytes = 16 * 1024;
inline constexpr DWORD kMaxRequestHeaderBytes = 16 * 1024;
inline constexpr DWORD kBodyBufferBytes = 64 * 1024;
}  // namespace qz::net

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags);
HINTERNET InternetConnectA(HINTERNET session, LPCSTR serverName, INTERNET_PORT port, LPCSTR userName,
                           LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context);
// `verb` null or "GET" (others are refused); `version` null, "HTTP/1.0" or "HTTP/1.1"; `acceptTypes`
// a null-ended list, null for none.
HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR referrer,
                           LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context);
// Lines "Name: value" separated by CR LF; `length` (DWORD)-1 for a terminated text.
BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD length, DWORD modifiers);
// No body may be given (GET only); `headers` are added to the request's own for every send.
BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength);
// Text answers are terminated; *bufferLength gives the text's length, or the size needed with
// ERROR_INSUFFICIENT_BUFFER. HTTP_QUERY_FLAG_NUMBER answers a DWORD. `index`, when given, picks the
// n-th of a repeated header and is advanced.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
// Up to `toRead` bytes of the response's body into `buffer`; *read 0 with TRUE at its end. Waits for
// bytes at most the receive time-out (ERROR_INTERNET_TIMEOUT); a body cut short by the server fails
// once the bytes that did arrive have been read.
BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read);
BOOL InternetCloseHandle(HINTERNET handle);
