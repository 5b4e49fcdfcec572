/*
 * Provides the HTTP calls of WinINet on top of libcurl's multi interface. A handle stands for a
 * Session, Connection or Request in the HandleTable, and each child holds its parent, so settings
 * flow from InternetOpenA down to Send. HttpSendRequestA runs the transfer until the final headers
 * are in; HttpQueryInfoA then answers from the stored Response, and InternetReadFile drives the
 * same transfer on for the body. No thread is started here: the sending and reading calls run
 * Perform themselves, and libcurl calls OnHeader and OnBody from there. Queries and reads are
 * refused until a send has succeeded, and errors reach the caller through SetLastError.
 */
#include "net/wininet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/handles.h"
#include "base/winerror.h"
#include "registry/registry.h"

namespace {

using qz::HandleObject;
using qz::HandleTable;
using qz::ObjectKind;

constexpr char kInternetSettingsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr char kSettingsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Stand-in";
// A stored time-out outside 1 to 300 is replaced by this default, not moved to the nearest bound:
// 301 gives 10.
constexpr DWORD kDefaultTimeoutSeconds = 10;
constexpr DWORD kMaxTimeoutSeconds = 300;
constexpr long kMaxRedirects = 10;

enum class InetType { Session, Connection, Request };

// The handle table knows these objects just as ObjectKind::Other; Type() tells sessions,
// connections and requests apart so that Find can refuse a handle of the wrong one.
struct InetObject : HandleObject {
  ObjectKind Kind() const override { return ObjectKind::Other; }
  virtual InetType Type() const = 0;
};

struct Session final : InetObject {
  InetType Type() const override { return InetType::Session; }
  std::string agent;
  // InternetOpenA replaces PRECONFIG by DIRECT or PROXY before it hands out the session, and Send
  // relies on that.
  DWORD access = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy, bypass;
  DWORD connectSeconds = kDefaultTimeoutSeconds;
  DWORD receiveSeconds = kDefaultTimeoutSeconds;
};

struct Connection final : InetObject {
  InetType Type() const override { return InetType::Connection; }
  std::shared_ptr<Session> session;
  std::string server;
  INTERNET_PORT port = 0;
  std::string user, password;
};

struct Header {
  std::string name, value;
};

struct Response {
  std::string version;  // "HTTP/1.1"
  DWORD status = 0;
  std::string statusText;
  std::string raw;  // the status line and headers, CR LF each, with the closing empty line
  std::vector<Header> headers;
  bool hasLocation = false;
  bool complete = false;  // the final response's headers have all arrived
  bool overflow = false;
};

// libcurl holds pointers to this object and to its `response` while a transfer exists, so it must
// stay at one address until Reset.
struct Request final : InetObject {
  InetType Type() const override { return InetType::Request; }
  ~Request() override { Reset(); }
  // Ends a transfer and returns the exchange fields to their start; the caller's headers, flags
  // and object stay. The order matters: the easy handle leaves the multi before either is cleaned
  // up, and the header list goes after the easy handle that refers to it. Nulling the pointers
  // lets Reset run twice.
  void Reset() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (list) curl_slist_free_all(list);
    easy = nullptr;
    multi = nullptr;
    list = nullptr;
    response = Response{};
    sent = false;
    body.clear();
    bodyOffset = 0;
    finished = false;
    result = CURLE_OK;
  }
  std::shared_ptr<Connection> connection;
  std::string object;
  std::string referrer;
  bool http10 = false;
  DWORD flags = 0;
  std::vector<Header> headers;
  // The exchange, kept after the headers so that the body could be read on.
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* list = nullptr;
  Response response;
  bool sent = false;
  // Body bytes received and not yet read: body[bodyOffset..].
  std::string body;
  // Stays within body.size(); OnBody moves it back to 0 when it drops the bytes already read.
  size_t bodyOffset = 0;
  bool finished = false;  // the transfer ended, with `result`
  CURLcode result = CURLE_OK;
  DWORD receiveSeconds = 10;
};

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Gives the handle's object, or null with the last error set; an unknown handle and one of another
// type get different errors. The shared pointer keeps the object alive for the call even if the
// handle is closed meanwhile. T must be the class that `type` names, since the last cast is not
// checked.
template <class T>
std::shared_ptr<T> Find(HINTERNET handle, InetType type) {
  auto object = std::dynamic_pointer_cast<InetObject>(HandleTable::Instance().Lookup(qz::TokenOf(handle), ObjectKind::Other));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->Type() != type) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(object);
}

HINTERNET Publish(std::shared_ptr<InetObject> object) {
  const uint32_t token = HandleTable::Instance().Insert(std::move(object));
  if (token == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return qz::HandleOf<HINTERNET>(token);
}

// The sizes are compared first because std::equal reads as many characters of b as a has.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Line ends are cut at the back, so a bare CR LF becomes empty; OnHeader knows the end of the
// headers by that.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Accepts a null key, which stands for missing settings. A value of the wrong type, size or range
// gives the default as well, so callers need no error path.
DWORD ReadSeconds(HKEY key, const char* name) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (key == nullptr || RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value || value < 1 || value > kMaxTimeoutSeconds)
    return kDefaultTimeoutSeconds;
  return value;
}

// A host name or address as a URL's authority may hold it: nothing that starts a user, a path, a
// query or a fragment, no spaces or controls.
bool IsSafeHost(std::string_view host) {
  if (host.empty() || host.size() >= INTERNET_MAX_HOST_NAME_LENGTH) return false;
  for (unsigned char c : host) {
    // Refusing ":" and brackets means a port has to come as the separate parameter, and an IPv6
    // address cannot be given.
    if (c <= ' ' || c >= 0x7f || std::strchr("/\\@?#%[]:", c) != nullptr) return false;
  }
  return true;
}

// Used for the path and for the referrer. An empty text passes, "?" may start a query, and bytes
// from 0x80 up are let through, unlike in a host.
bool IsSafeObject(std::string_view object) {
  if (object.size() > INTERNET_MAX_PATH_LENGTH) return false;
  for (unsigned char c : object) {
    if (c <= ' ' || c == 0x7f || c == '#') return false;
  }
  return true;
}

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

// Splits "Name: value" lines; false (and nothing parsed) on a malformed one.
bool ParseHeaderLines(std::string_view text, std::vector<Header>& out) {
  // On a malformed line `out` may already hold the lines before it, so callers parse into a local
  // vector and drop it on failure. The last line needs no line end: text then becomes empty, which
  // ends the loop.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines are skipped, so an end-of-headers line in the caller's text does not reach the
    // request.
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return false;
    const std::string_view value = Trim(line.substr(colon + 1));
    for (unsigned char c : value) {
      if ((c < ' ' && c != '\t') || c == 0x7f) return false;
    }
    out.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return true;
}

size_t HeaderBytes(const std::vector<Header>& headers) {
  size_t n = 0;
  for (const Header& h : headers) n += h.name.size() + h.value.size() + 4;
  return n;
}

// Works on a copy of the request's headers. A malformed line or a total over the limit leaves the
// request as it was. A name that exists already, or is missing for a replace, does not: the other
// lines still take effect and the call returns false with the last such error.
bool AddHeaders(Request& request, std::string_view text, DWORD modifiers) {
  std::vector<Header> lines;
  if (text.size() > qz::net::kMaxRequestHeaderBytes || !ParseHeaderLines(text, lines)) return Fail(ERROR_HTTP_INVALID_HEADER);
  std::vector<Header> headers = request.headers;
  bool ok = true;
  DWORD error = ERROR_SUCCESS;
  for (Header& line : lines) {
    auto same = [&](const Header& h) { return EqualNoCase(h.name, line.name); };
    const auto found = std::find_if(headers.begin(), headers.end(), same);
    // REPLACE is tested first and so wins over ADD_IF_NEW. It changes the first match; an empty
    // value removes that header, and a missing one is added if ADD is given too.
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      if (found != headers.end()) {
        if (line.value.empty()) {
          headers.erase(found);
        } else {
          found->value = line.value;
        }
      } else if ((modifiers & HTTP_ADDREQ_FLAG_ADD) && !line.value.empty()) {
        headers.push_back(std::move(line));
      } else {
        ok = false;
        error = ERROR_HTTP_HEADER_NOT_FOUND;
      }
    } else if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
      if (found == headers.end()) {
        headers.push_back(std::move(line));
      } else {
        ok = false;
        error = ERROR_HTTP_HEADER_ALREADY_EXISTS;
      }
    } else {
      headers.push_back(std::move(line));
    }
  }
  if (HeaderBytes(headers) > qz::net::kMaxRequestHeaderBytes) return Fail(ERROR_HTTP_INVALID_HEADER);
  request.headers = std::move(headers);
  return ok ? true : Fail(error);
}

// libcurl calls this once for each complete header line, which has no closing zero. Returning a
// count other than the one given ends the transfer with CURLE_WRITE_ERROR.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& response = *static_cast<Response*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response: a redirect's or an interim one's headers are dropped
    response = Response{};
    const std::string_view status = Trim(line);
    // "HTTP/1.1 404 Not Found" is cut at the first two spaces into the version, 404 and "Not
    // Found"; the text may be absent or hold more spaces.
    const size_t sp = status.find(' ');
    response.version = std::string(status.substr(0, sp));
    if (sp != std::string_view::npos) {
      std::string_view rest = status.substr(sp + 1);
      const size_t sp2 = rest.find(' ');
      const std::string_view code = rest.substr(0, sp2);
      if (code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
        response.status = static_cast<DWORD>(std::stoi(std::string(code)));
      if (sp2 != std::string_view::npos) response.statusText = std::string(rest.substr(sp2 + 1));
    }
  }
  // The limit applies to one response, because `raw` is emptied at each status line. The 2 allows
  // for the CR LF added below.
  if (response.raw.size() + n + 2 > qz::net::kMaxResponseHeaderBytes) {
    response.overflow = true;
    return 0;  // ends the exchange
  }
  const std::string_view text = Trim(line);
  response.raw.append(text).append("\r\n");
  if (text.empty()) {
    // An empty line ends the headers, but a 1xx response is interim and the final one is still to
    // come.
    if (response.status >= 200) response.complete = true;
    return n;
  }
  if (line.rfind("HTTP/", 0) != 0) {
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      response.headers.push_back({std::string(Trim(text.substr(0, colon))), std::string(Trim(text.substr(colon + 1)))});
      if (EqualNoCase(response.headers.back().name, "Location")) response.hasLocation = true;
    }
  }
  return n;
}

// Body bytes of the final response are kept for InternetReadFile; the transfer pauses while the
// reader has a full buffer ahead of it. A followed redirect's or an interim response's body is dropped.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& request = *static_cast<Request*>(user);
  const size_t n = size * count;
  const Response& r = request.response;
  // The same test stands in Send. The two must agree, or Send could stop at a redirect whose body
  // is dropped here.
  const bool followed = !(request.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) && r.hasLocation && r.status >= 300 && r.status < 400;
  if (!r.complete || followed) return n;
  // libcurl keeps the refused piece and hands it over again after the transfer is resumed, so
  // nothing is lost. The fill is checked before appending, so the last piece taken can carry the
  // buffer past the limit.
  if (request.body.size() - request.bodyOffset >= qz::net::kBodyBufferBytes) return CURL_WRITEFUNC_PAUSE;
  // Moves the unread bytes to the front once at least half has been read: with 10000 bytes held,
  // an offset of 6000 moves 4000, while an offset of 4000 waits.
  if (request.bodyOffset > 0 && request.bodyOffset * 2 >= request.body.size()) {
    request.body.erase(0, request.bodyOffset);
    request.bodyOffset = 0;
  }
  request.body.append(data, n);
  return n;
}

// One round of the transfer: true when it made progress or ended; records the end in the request.
bool Perform(Request& request) {
  int running = 0;
  if (curl_multi_perform(request.multi, &running) != CURLM_OK) return false;
  int left = 0;
  // The message belongs to libcurl and is valid for a short time, so its result is copied out.
  // `finished` says that the transfer ended, not that it went well.
  while (CURLMsg* msg = curl_multi_info_read(request.multi, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      request.finished = true;
      request.result = msg->data.result;
    }
  }
  return true;
}

// CURLE_WRITE_ERROR comes from OnHeader's refusal of oversized headers, and CURLE_PARTIAL_FILE
// from a body shorter than announced; both count as an invalid response.
DWORD ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Builds one transfer from the request, its connection and session, and runs it until the final
// headers are there. The extra headers are for this send alone: they go into a local copy.
bool Send(Request& request, std::string_view extraHeaders) {
  const Connection& connection = *request.connection;
  const Session& session = *connection.session;
  std::vector<Header> headers = request.headers;
  if (!extraHeaders.empty()) {
    std::vector<Header> extra;
    if (extraHeaders.size() > qz::net::kMaxRequestHeaderBytes || !ParseHeaderLines(extraHeaders, extra))
      return Fail(ERROR_HTTP_INVALID_HEADER);
    headers.insert(headers.end(), extra.begin(), extra.end());
    if (HeaderBytes(headers) > qz::net::kMaxRequestHeaderBytes) return Fail(ERROR_HTTP_INVALID_HEADER);
  }

  // Comes after the header checks, so a send refused for its headers leaves the earlier response
  // readable. From here on a failure leaves `sent` false.
  request.Reset();
  request.easy = curl_easy_init();
  request.multi = curl_multi_init();
  if (request.easy == nullptr || request.multi == nullptr) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
  CURL* easy = request.easy;

  const bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0;
  std::string url = secure ? "https://" : "http://";
  url += connection.server;
  url += ':' + std::to_string(connection.port);
  // An object without a leading "/" gets one: "a?b=1" becomes "/a?b=1".
  url += request.object.empty() || request.object.front() != '/' ? "/" + request.object : request.object;

  bool hasAccept = false;
  for (const Header& h : headers) {
    hasAccept = hasAccept || EqualNoCase(h.name, "Accept");
    request.list = curl_slist_append(request.list, (h.name + ": " + h.value).c_str());
  }
  // libcurl would send an Accept of its own.
  if (!hasAccept) request.list = curl_slist_append(request.list, "Accept:");

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // A redirect must stay within http and https too; another scheme ends in
  // ERROR_INTERNET_UNRECOGNIZED_SCHEME.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  // libcurl does not copy this list, so the request owns it until Reset; strings such as the URL
  // are copied.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.list);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, (request.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(session.connectSeconds) * 1000);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &request.response);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);
  if (!session.agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent.c_str());
  if (!request.referrer.empty()) curl_easy_setopt(easy, CURLOPT_REFERER, request.referrer.c_str());
  if (!connection.user.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, connection.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, connection.password.c_str());
  }
  // The proxy is set for both kinds of access: left unset, libcurl would look in the environment.
  if (session.access == INTERNET_OPEN_TYPE_DIRECT) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  } else if (session.access == INTERNET_OPEN_TYPE_PROXY) {
    curl_easy_setopt(easy, CURLOPT_PROXY, session.proxy.c_str());
    if (!session.bypass.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, session.bypass.c_str());
  }
  if (curl_multi_add_handle(request.multi, easy) != CURLM_OK) return Fail(ERROR_INTERNET_INTERNAL_ERROR);

  using Clock = std::chrono::steady_clock;
  request.receiveSeconds = session.receiveSeconds;
  // One deadline covers everything up to the final headers, connecting and redirects included;
  // progress does not extend it.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(session.receiveSeconds);
  for (;;) {
    if (!Perform(request)) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    const Response& r = request.response;
    const bool followed = !(request.flags & INTERNET_FLAG_NO_AUTO_REDIRECT) && r.hasLocation && r.status >= 300 && r.status < 400;
    if (r.overflow) return Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    // The body need not have arrived. If the transfer has already failed in the body,
    // InternetReadFile reports that after the bytes received.
    if (r.complete && !followed) break;
    if (request.finished) {
      if (request.result != CURLE_OK) return Fail(ErrorOf(request.result));
      if (!r.complete) return Fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) return Fail(ERROR_INTERNET_TIMEOUT);
    // Waits about 100 ms at most per round. The cast below drops fractions, so 0.4 ms would become
    // a wait of 0 and a busy loop; with + 1 it is 1 ms.
    const auto wait = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100));
    curl_multi_poll(request.multi, nullptr, 0,
                    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1, nullptr);
  }
  request.sent = true;
  return true;
}

// `*length` comes in as the buffer's size. On success it returns the length without the zero, on a
// short or null buffer the size needed with it: "Not Found" gives 9 or 10.
bool CopyText(std::string_view text, LPVOID buffer, LPDWORD length) {
  const DWORD need = static_cast<DWORD>(text.size()) + 1;
  if (buffer == nullptr || *length < need) {
    *length = need;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.data(), text.size());
  static_cast<char*>(buffer)[text.size()] = '\0';
  *length = need - 1;
  return true;
}

}  // namespace

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD) {
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (accessType == INTERNET_OPEN_TYPE_PROXY && (proxy == nullptr || *proxy == '\0')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  InitCurl();
  auto session = std::make_shared<Session>();
  session->agent = agent ? std::string(agent).substr(0, 256) : std::string();
  session->access = accessType;
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    session->proxy = std::string(proxy).substr(0, INTERNET_MAX_URL_LENGTH);
    session->bypass = proxyBypass ? std::string(proxyBypass).substr(0, INTERNET_MAX_URL_LENGTH) : std::string();
  }
  // The system's configured access is the proxy the Internet settings name, when they enable one; the
  // process's environment plays no part, as on Win32.
  if (accessType == INTERNET_OPEN_TYPE_PRECONFIG) {
    HKEY settings = nullptr;
    session->access = INTERNET_OPEN_TYPE_DIRECT;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_READ, &settings) == ERROR_SUCCESS) {
      DWORD enabled = 0, size = sizeof enabled, type = 0;
      // Each array is zeroed and one byte longer than the size given to the query, so a stored
      // text without a closing zero still ends.
      char server[INTERNET_MAX_URL_LENGTH + 1] = "", bypass[INTERNET_MAX_URL_LENGTH + 1] = "";
      DWORD serverSize = INTERNET_MAX_URL_LENGTH, bypassSize = INTERNET_MAX_URL_LENGTH;
      // Access stays direct unless ProxyEnable is a REG_DWORD of 1 and ProxyServer a REG_SZ with
      // text. The queries share `type`, so it is checked after each one.
      if (RegQueryValueExA(settings, "ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enabled), &size) ==
              ERROR_SUCCESS &&
          type == REG_DWORD && enabled == 1 &&
          RegQueryValueExA(settings, "ProxyServer", nullptr, &type, reinterpret_cast<BYTE*>(server), &serverSize) ==
              ERROR_SUCCESS &&
          type == REG_SZ && server[0] != '\0') {
        session->access = INTERNET_OPEN_TYPE_PROXY;
        session->proxy = server;
        if (RegQueryValueExA(settings, "ProxyOverride", nullptr, &type, reinterpret_cast<BYTE*>(bypass), &bypassSize) ==
                ERROR_SUCCESS &&
            type == REG_SZ)
          session->bypass = bypass;
        // The settings separate hosts with ";", libcurl's list with ",".
        std::replace(session->bypass.begin(), session->bypass.end(), ';', ',');
      }
      RegCloseKey(settings);
    }
  }
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) key = nullptr;
  session->connectSeconds = ReadSeconds(key, "ConnectTimeout");
  session->receiveSeconds = ReadSeconds(key, "ReceiveTimeout");
  if (key) RegCloseKey(key);
  return Publish(std::move(session));
}

// Makes no contact with the server; it checks and stores what Send will use.
HINTERNET InternetConnectA(HINTERNET sessionHandle, LPCSTR serverName, INTERNET_PORT port, LPCSTR userName,
                           LPCSTR password, DWORD service, DWORD, DWORD_PTR) {
  auto session = Find<Session>(sessionHandle, InetType::Session);
  if (!session) return nullptr;
  if (service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (serverName == nullptr || !IsSafeHost(std::string_view(serverName, strnlen(serverName, INTERNET_MAX_HOST_NAME_LENGTH)))) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  auto connection = std::make_shared<Connection>();
  connection->session = std::move(session);
  connection->server = serverName;
  // Port 0 asks for the default, 80.
  connection->port = port == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_HTTP_PORT : port;
  connection->user = userName ? std::string(userName).substr(0, 256) : std::string();
  connection->password = password ? std::string(password).substr(0, 256) : std::string();
  return Publish(std::move(connection));
}

HINTERNET HttpOpenRequestA(HINTERNET connectionHandle, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR referrer,
                           LPCSTR* acceptTypes, DWORD flags, DWORD_PTR) {
  auto connection = Find<Connection>(connectionHandle, InetType::Connection);
  if (!connection) return nullptr;
  // A null verb means GET. The comparison heeds case, so "get" is refused.
  const bool get = verb == nullptr || *verb == '\0' || std::strcmp(verb, "GET") == 0;
  const bool knownVersion = version == nullptr || *version == '\0' || std::strcmp(version, "HTTP/1.1") == 0 ||
                            std::strcmp(version, "HTTP/1.0") == 0;
  if (!get || !knownVersion) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Copies up to one character past the maximum, so that an overlong path is seen and refused
  // instead of being cut to one that fits.
  const std::string object = objectName ? std::string(objectName, strnlen(objectName, INTERNET_MAX_PATH_LENGTH + 1)) : "/";
  const std::string referer = referrer ? std::string(referrer, strnlen(referrer, INTERNET_MAX_URL_LENGTH + 1)) : "";
  if (!IsSafeObject(object) || referer.size() > INTERNET_MAX_URL_LENGTH || !IsSafeObject(referer)) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  auto request = std::make_shared<Request>();
  request->connection = std::move(connection);
  request->object = object;
  request->referrer = referer;
  request->http10 = version != nullptr && std::strcmp(version, "HTTP/1.0") == 0;
  request->flags = flags;
  if (acceptTypes != nullptr && acceptTypes[0] != nullptr) {
    std::string accept;
    for (int i = 0; acceptTypes[i] != nullptr && i < 64; ++i) accept += (i ? ", " : "") + std::string(acceptTypes[i]);
    if (!AddHeaders(*request, "Accept: " + accept, HTTP_ADDREQ_FLAG_ADD)) return nullptr;
  }
  return Publish(std::move(request));
}

BOOL HttpAddRequestHeadersA(HINTERNET requestHandle, LPCSTR headers, DWORD length, DWORD modifiers) {
  auto request = Find<Request>(requestHandle, InetType::Request);
  if (!request) return FALSE;
  if (headers == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // A length of -1 means zero-terminated text. It is measured to one past the limit, enough for
  // AddHeaders to refuse it as too long.
  const size_t n = length == static_cast<DWORD>(-1) ? strnlen(headers, qz::net::kMaxRequestHeaderBytes + 1) : length;
  return AddHeaders(*request, std::string_view(headers, n), modifiers);
}

BOOL HttpSendRequestA(HINTERNET requestHandle, LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength) {
  auto request = Find<Request>(requestHandle, InetType::Request);
  if (!request) return FALSE;
  if (optional != nullptr && optionalLength != 0) return Fail(ERROR_INVALID_PARAMETER);
  std::string_view extra;
  if (headers != nullptr) {
    extra = std::string_view(headers, headersLength == static_cast<DWORD>(-1)
                                          ? strnlen(headers, qz::net::kMaxRequestHeaderBytes + 1)
                                          : headersLength);
  }
  return Send(*request, extra);
}

BOOL HttpQueryInfoA(HINTERNET requestHandle, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD index) {
  auto request = Find<Request>(requestHandle, InetType::Request);
  if (!request) return FALSE;
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!request->sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  const DWORD modifiers = infoLevel & HTTP_QUERY_MODIFIER_FLAGS_MASK;
  if (modifiers & ~HTTP_QUERY_FLAG_NUMBER) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
  const Response& r = request->response;

  std::string text;
  // Finds the header's occurrence numbered by `*index`, from 0: with two headers of one name,
  // index 1 gives the second. Without an index it gives the first.
  auto header = [&](std::string_view name) {
    const DWORD wanted = index ? *index : 0;
    DWORD seen = 0;
    for (const Header& h : r.headers) {
      if (!EqualNoCase(h.name, name)) continue;
      if (seen++ == wanted) {
        text = h.value;
        return true;
      }
    }
    return false;
  };
  bool found = true;
  bool isHeader = false;
  switch (infoLevel & ~HTTP_QUERY_MODIFIER_FLAGS_MASK) {
    case HTTP_QUERY_STATUS_CODE: text = std::to_string(r.status); break;
    case HTTP_QUERY_STATUS_TEXT: text = r.statusText; break;
    case HTTP_QUERY_VERSION: text = r.version; break;
    case HTTP_QUERY_RAW_HEADERS_CRLF: text = r.raw; break;
    case HTTP_QUERY_CONTENT_TYPE: isHeader = true; found = header("Content-Type"); break;
    case HTTP_QUERY_CONTENT_LENGTH: isHeader = true; found = header("Content-Length"); break;
    case HTTP_QUERY_LOCATION: isHeader = true; found = header("Location"); break;
    case HTTP_QUERY_CUSTOM: {
      if (buffer == nullptr || *bufferLength == 0) return Fail(ERROR_INVALID_PARAMETER);
      // The buffer holds the wanted name on the way in, so the name is copied before the answer
      // overwrites it.
      const std::string name(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), *bufferLength));
      isHeader = true;
      found = header(name);
      break;
    }
    default: return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
  }
  if (!found) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  if (modifiers & HTTP_QUERY_FLAG_NUMBER) {
    // 4294967295, the largest DWORD, has 10 digits. Longer text is refused before stoull could
    // overflow, and a larger 10-digit number by the comparison.
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoull(text) > 0xFFFFFFFFull)
      return Fail(ERROR_HTTP_INVALID_HEADER);
    if (buffer == nullptr || *bufferLength < sizeof(DWORD)) {
      *bufferLength = sizeof(DWORD);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const DWORD value = static_cast<DWORD>(std::stoull(text));
    std::memcpy(buffer, &value, sizeof value);
    *bufferLength = sizeof value;
  } else if (!CopyText(text, buffer, bufferLength)) {
    return FALSE;
  }
  // Moves on after success alone: a caller can repeat with a larger buffer for the same header, or
  // loop until ERROR_HTTP_HEADER_NOT_FOUND.
  if (isHeader && index) ++*index;
  return TRUE;
}

BOOL InternetReadFile(HINTERNET requestHandle, LPVOID buffer, DWORD toRead, LPDWORD read) {
  auto request = Find<Request>(requestHandle, InetType::Request);
  if (!request) return FALSE;
  if (read == nullptr || (buffer == nullptr && toRead != 0)) return Fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  if (!request->sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  using Clock = std::chrono::steady_clock;
  // Each call gets the full time; Send's deadline no longer counts.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(request->receiveSeconds);
  for (;;) {
    const size_t available = request->body.size() - request->bodyOffset;
    if (available > 0 || toRead == 0) {
      // Hands over what is there, which can be less than asked; a caller reads on until 0 bytes
      // come.
      const size_t n = std::min<size_t>(available, toRead);
      if (n > 0) std::memcpy(buffer, request->body.data() + request->bodyOffset, n);
      request->bodyOffset += n;
      *read = static_cast<DWORD>(n);
      return TRUE;
    }
    // Reached with the buffer empty, so bytes received before a failure are delivered first.
    // Success with `*read` at 0 marks the end of the body.
    if (request->finished) return request->result == CURLE_OK ? TRUE : Fail(ErrorOf(request->result));
    // OnBody may have paused the transfer on a full buffer; the buffer is empty now, so it can
    // take more.
    curl_easy_pause(request->easy, CURLPAUSE_CONT);
    if (!Perform(*request)) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    if (request->body.size() > request->bodyOffset || request->finished) continue;
    const auto now = Clock::now();
    if (now >= deadline) return Fail(ERROR_INTERNET_TIMEOUT);
    const auto wait = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100));
    curl_multi_poll(request->multi, nullptr, 0,
                    static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) + 1, nullptr);
  }
}

BOOL InternetCloseHandle(HINTERNET handle) {
  auto object = std::dynamic_pointer_cast<InetObject>(HandleTable::Instance().Lookup(qz::TokenOf(handle), ObjectKind::Other));
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  // Takes the handle out of the table. The object goes when its last holder does: a session stays
  // while a connection uses it, and a request's transfer ends in its destructor.
  HandleTable::Instance().Remove(qz::TokenOf(handle));
  return TRUE;
}
