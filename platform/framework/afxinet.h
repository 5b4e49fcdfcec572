// The framework's Internet session classes over the platform's Internet functions: a session, its
// HTTP connections and their request files, and the URL splitter. Failures of the functions are
// thrown as a CInternetException* (caught by pointer and ended with Delete, as the framework does).
#pragma once

#include "base/wintypes.h"
#include "framework/cstring.h"
#include "framework/object.h"
#include "net/wininet.h"

class CException : public CObject {
  DECLARE_DYNAMIC(CException)
 public:
  // The message, cut to `maxLength` - 1 characters and terminated; FALSE when there is none.
  virtual BOOL GetErrorMessage(LPSTR text, UINT maxLength, UINT* helpContext = nullptr);
  // Ends an exception caught by pointer.
  void Delete() { delete this; }

 protected:
  CException() = default;
};

class CInternetException : public CException {
  DECLARE_DYNAMIC(CInternetException)
 public:
  explicit CInternetException(DWORD error) : m_dwError(error) {}
  BOOL GetErrorMessage(LPSTR text, UINT maxLength, UINT* helpContext = nullptr) override;
  DWORD m_dwError;
  DWORD_PTR m_dwContext = 0;
};

// Throws a CInternetException* for `error` (the last error when 0).
[[noreturn]] void AfxThrowInternetException(DWORD_PTR context, DWORD error = 0);

inline constexpr DWORD AFX_INET_SERVICE_FTP = INTERNET_SERVICE_FTP;
inline constexpr DWORD AFX_INET_SERVICE_HTTP = INTERNET_SERVICE_HTTP;
inline constexpr DWORD AFX_INET_SERVICE_GOPHER = INTERNET_SERVICE_GOPHER;
inline constexpr DWORD AFX_INET_SERVICE_UNK = 0x1000;
inline constexpr DWORD AFX_INET_SERVICE_FILE = AFX_INET_SERVICE_UNK + 1;
inline constexpr DWORD AFX_INET_SERVICE_MAILTO = AFX_INET_SERVICE_UNK + 2;
inline constexpr DWORD AFX_INET_SERVICE_NEWS = AFX_INET_SERVICE_UNK + 5;
inline constexpr DWORD AFX_INET_SERVICE_HTTPS = AFX_INET_SERVICE_UNK + 8;

// Splits "scheme://[user[:password]@]server[:port][/object]" (at most INTERNET_MAX_URL_LENGTH
// characters). FALSE when the text is no such URL or its scheme is unknown (service
// AFX_INET_SERVICE_UNK); the object is "/" when the URL names none, the port the scheme's own when
// it gives none.
BOOL AfxParseURL(LPCSTR url, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port);

class CHttpConnection;

class CInternetSession : public CObject {
  DECLARE_DYNAMIC(CInternetSession)
 public:
  explicit CInternetSession(LPCSTR agent = nullptr, DWORD_PTR context = 1, DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG,
                            LPCSTR proxyName = nullptr, LPCSTR proxyBypass = nullptr, DWORD flags = 0);
  ~CInternetSession() override;
  // Throws on failure. The caller deletes the connection, before the session.
  CHttpConnection* GetHttpConnection(LPCSTR server, INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER,
                                     LPCSTR userName = nullptr, LPCSTR password = nullptr);
  virtual void Close();
  DWORD_PTR GetContext() const { return m_dwContext; }
  operator HINTERNET() const { return m_hSession; }

 private:
  HINTERNET m_hSession = nullptr;
  DWORD_PTR m_dwContext;
};

class CHttpFile;

class CHttpConnection : public CObject {
  DECLARE_DYNAMIC(CHttpConnection)
 public:
  CHttpConnection(CInternetSession* session, HINTERNET connection, DWORD_PTR context);
  ~CHttpConnection() override;
  // Throws on failure. The caller deletes the file, before the connection.
  CHttpFile* OpenRequest(LPCSTR verb, LPCSTR objectName, LPCSTR referer = nullptr, DWORD_PTR context = 1,
                         LPCSTR* acceptTypes = nullptr, LPCSTR version = nullptr, DWORD flags = 0);
  virtual void Close();
  operator HINTERNET() const { return m_hConnection; }

 private:
  CInternetSession* m_pSession;
  HINTERNET m_hConnection;
  DWORD_PTR m_dwContext;
};

class CHttpFile : public CObject {
  DECLARE_DYNAMIC(CHttpFile)
 public:
  CHttpFile(HINTERNET request, DWORD_PTR context) : m_hRequest(request), m_dwContext(context) {}
  ~CHttpFile() override;
  // These answer FALSE on failure (the last error says why), as the functions do.
  BOOL AddRequestHeaders(LPCSTR headers, DWORD modifiers = HTTP_ADDREQ_FLAG_ADD, int length = -1);
  BOOL QueryInfoStatusCode(DWORD& statusCode) const;
  BOOL QueryInfo(DWORD infoLevel, CString& text, LPDWORD index = nullptr) const;
  // Throws on failure.
  BOOL SendRequest(LPCSTR headers = nullptr, DWORD headersLength = 0, LPVOID optional = nullptr, DWORD optionalLength = 0);
  virtual void Close();
  operator HINTERNET() const { return m_hRequest; }

 private:
  HINTERNET m_hRequest;
  DWORD_PTR m_dwContext;
};
