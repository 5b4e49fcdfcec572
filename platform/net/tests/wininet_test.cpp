/*
 * Drives the WinINet calls end to end against ScriptedHttpServer instances on loopback addresses:
 * a script fixes the server's answer or failure, the test makes the calls, and then it checks both
 * what the caller was told and, through Requests(), what reached the server. An Exchange opens the
 * session, connection and request a test needs and closes them when it goes out of scope.
 * Time-outs and the proxy come from the registry and are read when a session is opened, so a test
 * writes its settings before it opens one. Those values outlive the session that read them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/winerror.h"
#include "net/wininet.h"
#include "registry/registry.h"
#include "scripted_server.h"

namespace {

using qztest::HttpScript;
using qztest::ScriptedHttpServer;

// InternetOpenA copies this value into the new session, so it affects sessions opened after the
// call and leaves open ones alone. Values from 1 to 300 count; outside them the session gets 10. A
// failed ASSERT_EQ here leaves this helper, not the calling test.
void SetReceiveTimeout(DWORD seconds) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Stand-in", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "ReceiveTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds), sizeof seconds);
  RegCloseKey(key);
}

// One session, connection and request on a server, closed at the end of the test.
struct Exchange {
  HINTERNET session = nullptr, connection = nullptr, request = nullptr;
  // Direct access keeps proxy settings out of these exchanges. Nothing is checked here: a failed
  // open leaves its handle null for the test to notice.
  Exchange(const std::string& host, int port, const char* object, DWORD flags = 0) {
    session = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    connection = InternetConnectA(session, host.c_str(), static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                  INTERNET_SERVICE_HTTP, 0, 1);
    request = HttpOpenRequestA(connection, "GET", object, nullptr, nullptr, nullptr, flags, 1);
  }
  ~Exchange() {
    InternetCloseHandle(request);
    InternetCloseHandle(connection);
    InternetCloseHandle(session);
  }
  DWORD Status() const {
    DWORD status = 0, size = sizeof status;
    return HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr) ? status : 0;
  }
  std::string Text(DWORD level, const char* name = nullptr) const {
    char buffer[256] = "";
    if (name) std::snprintf(buffer, sizeof buffer, "%s", name);
    DWORD size = sizeof buffer;
    return HttpQueryInfoA(request, level, buffer, &size, nullptr) ? std::string(buffer, size) : "<none>";
  }
};

TEST(InternetFunctions, AGetSendsItsHeadersOnceAndAnswersTheStatusAndHeaders) {
  ScriptedHttpServer server;
  server.SetScript({.status = 404, .reason = "Not Found", .headers = {"X-Probe: seen", "Content-Type: text/html"}});
  Exchange x(server.Host(), server.Port(), "/probe/page.htm?q=1");
  ASSERT_NE(x.request, nullptr);
  EXPECT_TRUE(HttpAddRequestHeadersA(x.request, "Accept: text/*\r\n", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  // Names are compared without regard to case, so "accept" finds the "Accept" already added and
  // the first value stays. A length of -1 has the text measured up to its zero.
  EXPECT_FALSE(HttpAddRequestHeadersA(x.request, "accept: image/*\r\n", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_ALREADY_EXISTS);
  ASSERT_TRUE(HttpSendRequestA(x.request, nullptr, 0, nullptr, 0)) << GetLastError();

  EXPECT_EQ(x.Status(), 404u);
  EXPECT_EQ(x.Text(HTTP_QUERY_STATUS_CODE), "404");
  EXPECT_EQ(x.Text(HTTP_QUERY_STATUS_TEXT), "Not Found");
  EXPECT_EQ(x.Text(HTTP_QUERY_CONTENT_TYPE), "text/html");
  EXPECT_EQ(x.Text(HTTP_QUERY_CUSTOM, "x-probe"), "seen");
  EXPECT_EQ(x.Text(HTTP_QUERY_LOCATION), "<none>");
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  EXPECT_EQ(x.Text(HTTP_QUERY_RAW_HEADERS_CRLF).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);

  // A buffer too small says what it needs.
  char small[2];
  DWORD size = sizeof small;
  EXPECT_FALSE(HttpQueryInfoA(x.request, HTTP_QUERY_STATUS_TEXT, small, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // "Not Found" has 9 characters, and the size asked for includes the zero: 10.
  EXPECT_EQ(size, 10u);

  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].requestLine, "GET /probe/page.htm?q=1 HTTP/1.1");
  EXPECT_TRUE(seen[0].Has("Accept: text/*"));
  EXPECT_TRUE(seen[0].Has("Host: " + server.Address()));
  int accepts = 0;
  for (const std::string& h : seen[0].headers) accepts += h.rfind("Accept:", 0) == 0;
  EXPECT_EQ(accepts, 1);
}

TEST(InternetFunctions, ARedirectIsFollowedUnlessTheRequestSaysNot) {
  ScriptedHttpServer target("127.31.0.3");
  ScriptedHttpServer server;
  server.SetScript({.status = 302, .reason = "Found", .headers = {"Location: " + target.Url("/landed")}});
  {
    // With this flag the 302 is the final answer: its status and Location can be queried, and no
    // request goes to the target.
    Exchange x(server.Host(), server.Port(), "/", INTERNET_FLAG_NO_AUTO_REDIRECT);
    ASSERT_TRUE(HttpSendRequestA(x.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(x.Status(), 302u);
    EXPECT_EQ(x.Text(HTTP_QUERY_LOCATION), target.Url("/landed"));
    EXPECT_EQ(target.Requests().size(), 0u);
  }
  Exchange x(server.Host(), server.Port(), "/");
  ASSERT_TRUE(HttpSendRequestA(x.request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(x.Status(), 200u);
  ASSERT_EQ(target.Requests().size(), 1u);
  EXPECT_EQ(target.Requests()[0].requestLine, "GET /landed HTTP/1.1");
}

TEST(InternetFunctions, ServersThatStallCloseEarlyOverflowOrAreNotThereFailTheSend) {
  // Must come before the Exchange objects below, whose sessions read it. One second keeps the
  // stall case short.
  SetReceiveTimeout(1);
  struct Case {
    const char* what;
    HttpScript script;
    bool listening;
    DWORD error;
  };
  // The stall runs into the deadline in Send. Padding of 17 * 1024 = 17408 bytes takes the headers
  // past 16 KiB = 16384, and OnHeader ends the transfer. The last case has no server at its port.
  const Case cases[] = {
      {"a stall past the time-out", {.stall = true}, true, ERROR_INTERNET_TIMEOUT},
      {"a close in mid-header", {.closeInHeader = true}, true, ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"headers over 16 KiB", {.padHeaderBytes = 17 * 1024}, true, ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"nothing listening", {}, false, ERROR_INTERNET_CANNOT_CONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int port = 0;
    auto server = std::make_unique<ScriptedHttpServer>();
    server->SetScript(c.script);
    port = server->Port();
    // The port is read before the server goes, which leaves a number that was in use a moment ago
    // and now has no listener.
    if (!c.listening) server.reset();
    const auto start = std::chrono::steady_clock::now();
    Exchange x("127.31.0.1", port, "/");
    EXPECT_FALSE(HttpSendRequestA(x.request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    DWORD status = 0, size = sizeof status;
    // `sent` stays false after a failed send, so the query is refused even if part of a response
    // had arrived.
    EXPECT_FALSE(HttpQueryInfoA(x.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  }
  // The registry value would otherwise stay at 1 for sessions opened later; 10 equals the built-in
  // default.
  SetReceiveTimeout(10);
}

// Reads the whole body in reads of `chunk` bytes; false on a failed read (its error in `error`).
bool ReadBody(HINTERNET request, DWORD chunk, std::string& body, DWORD& error) {
  std::string buffer(chunk, '\0');
  // A successful read of 0 bytes marks the end of the body. Bytes are appended as they come, so a
  // failure leaves in `body` what arrived before it.
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(request, buffer.data(), chunk, &read)) {
      error = GetLastError();
      return false;
    }
    if (read == 0) return true;
    body.append(buffer, 0, read);
  }
}

TEST(InternetFunctions, ABodyIsReadInPiecesAndOneCutShortFailsAfterItsBytes) {
  // Bounds the wait in the /stall case; InternetReadFile uses the session's value, copied when the
  // request was sent.
  SetReceiveTimeout(1);
  ScriptedHttpServer server;
  // Larger than the buffer held ahead of the reader, in a pattern that shows a lost or doubled piece.
  std::string big(3 * qz::net::kBodyBufferBytes + 1234, '\0');
  // 7 * i alone repeats every 256 bytes. Adding i / 251 shifts the pattern: byte 0 is 0, while
  // byte 256 is 1792 + 1 = 1793, which is 1 modulo 256.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  server.SetFile("/big", {.body = big});
  // The server stops after 3000 of 5000 bytes, so the reader gets 3000 bytes first and then the
  // error for a broken response.
  server.SetFile("/cut", {.body = std::string(5000, 'c'), .cutAfter = 3000});
  server.SetFile("/stall", {.body = std::string(5000, 's'), .cutAfter = 100, .stallAtCut = true});
  server.SetFile("/empty", {.body = ""});

  struct Case {
    const char* path;
    DWORD chunk;
    bool ok;
    size_t bytes;
    DWORD error;
  } cases[] = {
      {"/big", 4096, true, big.size(), 0},
      {"/big", 1000, true, big.size(), 0},
      {"/empty", 512, true, 0, 0},
      {"/cut", 512, false, 3000, ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"/stall", 512, false, 100, ERROR_INTERNET_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " by " + std::to_string(c.chunk));
    Exchange x(server.Host(), server.Port(), c.path);
    ASSERT_TRUE(HttpSendRequestA(x.request, nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(x.Status(), 200u);
    std::string body;
    DWORD error = 0;
    EXPECT_EQ(ReadBody(x.request, c.chunk, body, error), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(body.size(), c.bytes);
    if (std::string(c.path) == "/big") {
      EXPECT_TRUE(body == big);
    }
  }
  // Reading before the send is refused.
  Exchange early(server.Host(), server.Port(), "/big");
  char byte;
  // Starts at 5 so that the 0 checked below proves the call cleared it before refusing.
  DWORD read = 5;
  EXPECT_FALSE(InternetReadFile(early.request, &byte, 1, &read));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  EXPECT_EQ(read, 0u);
}

TEST(InternetFunctions, NamesPathsHeadersAndHandlesThatCouldMisleadAreRefused) {
  HINTERNET session = InternetOpenA("qz", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  // In a URL, "@" would turn what precedes it into a user name, "/" and "#" would end the host,
  // and ":" would bring in a port. InternetConnectA refuses them before anything is sent.
  for (const char* host : {"", "user@127.0.0.1", "127.0.0.1/x", "127.0.0.1 x", "127.0.0.1#", "a:1", "a\r\nb"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(InternetConnectA(session, host, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
  }
  EXPECT_EQ(InternetConnectA(session, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_FTP, 0, 1), nullptr);
  HINTERNET connection = InternetConnectA(session, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
  ASSERT_NE(connection, nullptr);
  for (const char* object : {"/a b", "/a\r\nHost: x", "/#frag"}) {
    SCOPED_TRACE(object);
    EXPECT_EQ(HttpOpenRequestA(connection, "GET", object, nullptr, nullptr, nullptr, 0, 1), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
  }
  EXPECT_EQ(HttpOpenRequestA(connection, "POST", "/", nullptr, nullptr, nullptr, 0, 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  HINTERNET request = HttpOpenRequestA(connection, nullptr, "/", nullptr, nullptr, nullptr, 0, 1);
  ASSERT_NE(request, nullptr);
  for (const char* header : {"NoColon", "Bad Name: x", "X: a\x01"}) {
    SCOPED_TRACE(header);
    EXPECT_FALSE(HttpAddRequestHeadersA(request, header, static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_HEADER);
  }
  // The value alone fills the limit; "X-Big: " adds 7 more bytes, so the text is refused on its
  // size.
  const std::string big = "X-Big: " + std::string(qz::net::kMaxRequestHeaderBytes, 'b');
  EXPECT_FALSE(HttpAddRequestHeadersA(request, big.c_str(), static_cast<DWORD>(big.size()), HTTP_ADDREQ_FLAG_ADD));
  char body[] = "x";
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, body, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // A handle of the wrong kind, then a closed one.
  EXPECT_FALSE(HttpSendRequestA(session, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  // The request outlives the handles of its connection and session.
  EXPECT_TRUE(InternetCloseHandle(session));
  EXPECT_TRUE(InternetCloseHandle(connection));
  // Shared pointers run from request to connection to session, so the closes above removed two
  // handles but not the objects behind them.
  EXPECT_TRUE(HttpAddRequestHeadersA(request, "X-Still: here", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
  EXPECT_TRUE(InternetCloseHandle(request));
  EXPECT_FALSE(InternetCloseHandle(request));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The configured access is the Internet settings' proxy, and never the environment's.
TEST(InternetFunctions, TheConfiguredAccessIsTheProxyOfTheInternetSettings) {
  ScriptedHttpServer proxy("127.31.0.4");
  // A proxy that differs from both servers of this test: a request sent there would reach neither.
  setenv("http_proxy", "http://127.31.0.5:9", 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Opens a new session for each run, because the proxy settings are read in InternetOpenA and
  // stay fixed for that session.
  auto run = [](const std::string& host, int port) {
    HINTERNET session = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET connection = InternetConnectA(session, host.c_str(), static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                            INTERNET_SERVICE_HTTP, 0, 1);
    HINTERNET request = HttpOpenRequestA(connection, "GET", "/x", nullptr, nullptr, nullptr, 0, 1);
    const BOOL sent = HttpSendRequestA(request, nullptr, 0, nullptr, 0);
    InternetCloseHandle(request);
    InternetCloseHandle(connection);
    InternetCloseHandle(session);
    return sent;
  };
  // No proxy configured: straight to the server, whatever the environment says.
  ScriptedHttpServer direct("127.31.0.6");
  EXPECT_TRUE(run(direct.Host(), direct.Port()));
  EXPECT_EQ(direct.Requests().size(), 1u);

  const DWORD on = 1;
  const std::string server = proxy.Address();
  RegSetValueExA(key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
  RegSetValueExA(key, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                 static_cast<DWORD>(server.size() + 1));
  EXPECT_TRUE(run("far.example", 8080));
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // The full URL in the request line is the form sent to a proxy; a direct request would hold just
  // "/x".
  EXPECT_EQ(proxy.Requests()[0].requestLine, "GET http://far.example:8080/x HTTP/1.1");
  // Without ProxyEnable, InternetOpenA goes direct and ignores ProxyServer, which stays in the
  // key.
  RegDeleteValueA(key, "ProxyEnable");
  RegCloseKey(key);
  unsetenv("http_proxy");
}

// Literals on the right catch a changed definition that tests using the names would miss. The
// first row checks two flags at once: 0x20000000 | 0x00200000 = 0x20200000.
TEST(InternetFunctions, ConstantsHoldTheirValues) {
  struct Value {
    DWORD actual, expected;
  };
  const Value values[] = {
      {INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT, 0x20200000u},
      {HTTP_ADDREQ_FLAG_ADD_IF_NEW, 0x10000000u},
      {HTTP_QUERY_STATUS_CODE, 19},
      {HTTP_QUERY_FLAG_NUMBER, 0x20000000u},
      {INTERNET_SERVICE_HTTP, 3},
      {ERROR_INTERNET_TIMEOUT, 12002},
      {ERROR_INTERNET_CANNOT_CONNECT, 12029},
      {ERROR_HTTP_HEADER_ALREADY_EXISTS, 12155},
  };
  for (const Value& v : values) EXPECT_EQ(v.actual, v.expected);
}

}  // namespace
