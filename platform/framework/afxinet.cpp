/*
 * Wraps the platform's Internet functions in owning objects and turns their failures into
 * exceptions, and splits URLs into service, server, object and port. A session handle yields
 * connection handles, and a connection yields request handles; each object closes its own when
 * closed or destroyed. A request is opened, given extra headers if wanted, sent, and then queried
 * for its status and headers. Opening and sending throw through AfxThrowInternetException, while
 * adding headers and querying answer FALSE.
 */
#include "framework/afxinet.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "base/winerror.h"
#include "net/addrtext.h"

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CInternetException, CException)
IMPLEMENT_DYNAMIC(CInternetSession, CObject)
IMPLEMENT_DYNAMIC(CHttpConnection, CObject)
IMPLEMENT_DYNAMIC(CHttpFile, CObject)

namespace {

// Both message classes end here. The zero check comes before maxLength - 1, which would otherwise
// wrap to a huge count. With maxLength 5, "The URL is invalid" becomes "The " and the terminator.
BOOL CopyMessage(const std::string& message, LPSTR text, UINT maxLength, UINT* helpContext) {
  if (helpContext) *helpContext = 0;
  if (text == nullptr || maxLength == 0) return FALSE;
  const size_t n = std::min<size_t>(message.size(), maxLength - 1);
  std::memcpy(text, message.data(), n);
  text[n] = '\0';
  return TRUE;
}

// Answers null for a code without a text, which sends the caller to its numbered fallback. The
// literals are static, so the pointer stays good.
const char* InternetErrorText(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_TIMEOUT: return "The operation timed out";
    case ERROR_INTERNET_INVALID_URL: return "The URL is invalid";
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME: return "The URL does not use a recognized protocol";
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_INTERNET_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_INTERNET_CONNECTION_ABORTED: return "The connection with the server was terminated abnormally";
    case ERROR_INTERNET_CONNECTION_RESET: return "The connection with the server was reset";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
    case ERROR_HTTP_INVALID_HEADER: return "The supplied HTTP header is invalid";
    case ERROR_HTTP_HEADER_NOT_FOUND: return "The requested header could not be located";
    case ERROR_HTTP_REDIRECT_FAILED: return "The redirection failed";
    default: return nullptr;
  }
}

struct Scheme {
  const char* name;
  DWORD service;
  INTERNET_PORT port;
};
// The port is the default given to the host parser; 0 means the scheme has none.
constexpr Scheme kSchemes[] = {
    {"http", AFX_INET_SERVICE_HTTP, INTERNET_DEFAULT_HTTP_PORT},
    {"https", AFX_INET_SERVICE_HTTPS, INTERNET_DEFAULT_HTTPS_PORT},
    {"ftp", AFX_INET_SERVICE_FTP, 21},
    {"gopher", AFX_INET_SERVICE_GOPHER, 70},
    {"file", AFX_INET_SERVICE_FILE, 0},
    {"mailto", AFX_INET_SERVICE_MAILTO, 0},
    {"news", AFX_INET_SERVICE_NEWS, 0},
};

// The casts matter: tolower is undefined for a negative char other than EOF.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

// Still terminates the caller's buffer, as an empty string, although it answers FALSE.
BOOL CException::GetErrorMessage(LPSTR text, UINT maxLength, UINT* helpContext) {
  CopyMessage("", text, maxLength, helpContext);
  return FALSE;
}

BOOL CInternetException::GetErrorMessage(LPSTR text, UINT maxLength, UINT* helpContext) {
  const char* known = InternetErrorText(m_dwError);
  const std::string message = known ? known : "Internet error " + std::to_string(m_dwError);
  return CopyMessage(message, text, maxLength, helpContext);
}

// With error 0 the last error is read here, so call this straight after the failing function,
// before anything can overwrite it.
void AfxThrowInternetException(DWORD_PTR context, DWORD error) {
  auto* e = new CInternetException(error ? error : GetLastError());
  e->m_dwContext = context;
  throw e;
}

// Server, object and port are filled only on success, but serviceType is set as soon as the scheme
// is known. So "mailto:a" answers FALSE with AFX_INET_SERVICE_MAILTO.
BOOL AfxParseURL(LPCSTR url, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port) {
  serviceType = AFX_INET_SERVICE_UNK;
  server = CString();
  object = CString();
  port = INTERNET_INVALID_PORT_NUMBER;
  if (url == nullptr) return FALSE;
  // Looks one character past the limit at most, enough to tell an overlong URL without scanning it
  // all.
  const std::string_view text(url, strnlen(url, INTERNET_MAX_URL_LENGTH + 1));
  if (text.size() > INTERNET_MAX_URL_LENGTH) return FALSE;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return FALSE;
  const Scheme* scheme = nullptr;
  for (const Scheme& s : kSchemes) {
    if (EqualNoCase(text.substr(0, colon), s.name)) scheme = &s;
  }
  if (scheme == nullptr) return FALSE;
  serviceType = scheme->service;
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return FALSE;
  rest.remove_prefix(2);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  // The last '@' ends the user part, so "u:p@q@host:8080" leaves "host:8080". The path was cut off
  // before this, so an '@' in it doesn't count.
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) {
    if (scheme->service != AFX_INET_SERVICE_FILE) return FALSE;
    object = CString(std::string(path).c_str());
    return TRUE;
  }
  const auto hostPort = qz::net::ParseHostPort(authority, scheme->port);
  if (!hostPort || hostPort->port == 0) return FALSE;
  // Refuses spaces and control characters in the path. Being unsigned, bytes above 0x7f pass
  // instead of comparing as negative.
  for (unsigned char c : path) {
    if (c <= ' ' || c == 0x7f) return FALSE;
  }
  server = CString(hostPort->host.c_str());
  object = CString(std::string(path).c_str());
  port = static_cast<INTERNET_PORT>(hostPort->port);
  return TRUE;
}

CInternetSession::CInternetSession(LPCSTR agent, DWORD_PTR context, DWORD accessType, LPCSTR proxyName, LPCSTR proxyBypass,
                                   DWORD flags)
    : m_dwContext(context) {
  m_hSession = InternetOpenA(agent, accessType, proxyName, proxyBypass, flags);
  // A throw here skips the destructor, but there is no handle to close yet.
  if (m_hSession == nullptr) AfxThrowInternetException(context);
}

CInternetSession::~CInternetSession() { Close(); }

// Clearing the handle makes a second call harmless, such as the destructor's after an explicit
// Close.
void CInternetSession::Close() {
  if (m_hSession) InternetCloseHandle(m_hSession);
  m_hSession = nullptr;
}

CHttpConnection* CInternetSession::GetHttpConnection(LPCSTR server, INTERNET_PORT port, LPCSTR userName, LPCSTR password) {
  HINTERNET h = InternetConnectA(m_hSession, server, port, userName, password, INTERNET_SERVICE_HTTP, 0, m_dwContext);
  if (h == nullptr) AfxThrowInternetException(m_dwContext);
  return new CHttpConnection(this, h, m_dwContext);
}

CHttpConnection::CHttpConnection(CInternetSession* session, HINTERNET connection, DWORD_PTR context)
    : m_pSession(session), m_hConnection(connection), m_dwContext(context) {}

CHttpConnection::~CHttpConnection() { Close(); }

void CHttpConnection::Close() {
  if (m_hConnection) InternetCloseHandle(m_hConnection);
  m_hConnection = nullptr;
}

// The request carries the context passed here, not the connection's, and its later exceptions
// report that one.
CHttpFile* CHttpConnection::OpenRequest(LPCSTR verb, LPCSTR objectName, LPCSTR referer, DWORD_PTR context,
                                        LPCSTR* acceptTypes, LPCSTR version, DWORD flags) {
  HINTERNET h = HttpOpenRequestA(m_hConnection, verb, objectName, version, referer, acceptTypes, flags, context);
  if (h == nullptr) AfxThrowInternetException(context);
  return new CHttpFile(h, context);
}

CHttpFile::~CHttpFile() { Close(); }

void CHttpFile::Close() {
  if (m_hRequest) InternetCloseHandle(m_hRequest);
  m_hRequest = nullptr;
}

// The default length of -1 becomes the largest DWORD, which tells the function to measure the
// terminated string itself.
BOOL CHttpFile::AddRequestHeaders(LPCSTR headers, DWORD modifiers, int length) {
  return HttpAddRequestHeadersA(m_hRequest, headers, static_cast<DWORD>(length), modifiers);
}

// Never answers FALSE. An HTTP error status such as 404 is still a successful send, so check
// QueryInfoStatusCode afterwards.
BOOL CHttpFile::SendRequest(LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength) {
  if (!HttpSendRequestA(m_hRequest, headers, headersLength, optional, optionalLength)) AfxThrowInternetException(m_dwContext);
  return TRUE;
}

BOOL CHttpFile::QueryInfoStatusCode(DWORD& statusCode) const {
  DWORD size = sizeof statusCode;
  return HttpQueryInfoA(m_hRequest, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &statusCode, &size, nullptr);
}

// Tries a stack buffer first and allocates only for longer values; text is untouched on FALSE.
BOOL CHttpFile::QueryInfo(DWORD infoLevel, CString& text, LPDWORD index) const {
  char buffer[1024];
  DWORD size = sizeof buffer;
  if (HttpQueryInfoA(m_hRequest, infoLevel, buffer, &size, index)) {
    text = CString(buffer);
    return TRUE;
  }
  // On ERROR_INSUFFICIENT_BUFFER, size holds the bytes needed, terminator included, hence the + 1
  // in the cap on what gets allocated.
  if (GetLastError() != static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER) || size > qz::net::kMaxResponseHeaderBytes + 1) return FALSE;
  std::string big(size, '\0');
  if (!HttpQueryInfoA(m_hRequest, infoLevel, big.data(), &size, index)) return FALSE;
  // After success size excludes the terminator: a 3000-character value asks for 3001 bytes, then
  // reports 3000.
  big.resize(size);
  text = CString(big.c_str());
  return TRUE;
}
