// Windows Sockets' start-up count and name functions over the process's resolver.
#include "net/winsock.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/winerror.h"
#include "net/resolver.h"

// Counts start-ups and answers host-name and IPv4 address queries, handing real lookups to the
// current resolver. A successful WSAStartup must come before gethostname or gethostbyname, which
// check the shared count first; the address-text and byte-order functions work without it.
// Failures of the name functions go into the thread's last error, while WSAStartup returns its
// error directly. Addresses travel in network order, which the swaps below produce on the
// little-endian hosts this assertion demands.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "network order is a byte swap here");

namespace {

std::atomic<int> g_startups{0};

// gethostbyname answers at most this many addresses, as the Windows record did.
constexpr size_t kMaxAddresses = 35;
constexpr size_t kMaxHostName = 255;

// The thread's gethostbyname record and what it points into.
struct HostRecord {
  // Holds pointers into the members below, so they must live as long as the caller may read the
  // entry.
  hostent entry{};
  std::string name;
  std::vector<uint32_t> addresses;
  std::vector<char*> addressPointers;
  char* aliases[1] = {nullptr};
};

bool Started() {
  if (g_startups.load() > 0) return true;
  WSASetLastError(WSANOTINITIALISED);
  return false;
}

// One part of a BSD address: decimal, octal with a leading 0, hexadecimal with 0x. False on junk or a
// value above `max`.
bool ParsePart(const char*& p, uint32_t max, uint32_t& value) {
  int base = 10;
  if (*p == '0') {
    base = 8;
    if (p[1] == 'x' || p[1] == 'X') {
      base = 16;
      p += 2;
      if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    }
  }
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  uint64_t v = 0;
  for (;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && std::isxdigit(c))
      digit = (std::tolower(c) - 'a') + 10;
    else
      break;
    if (digit >= base) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Checking after each digit keeps `v` within 32 bits before the next multiplication, so the
    // 64-bit sum can't overflow however long the text is.
    if (v > max) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int WSAStartup(WORD versionRequested, LPWSADATA data) {
  if (!data) return WSAEFAULT;
  const BYTE major = LOBYTE(versionRequested);
  const BYTE minor = HIBYTE(versionRequested);
  // The low byte is the major version. Anything below 1.1 is refused without being counted, so it
  // needs no matching WSACleanup.
  if (major < 1 || (major == 1 && minor < 1)) {
    data->wVersion = MAKEWORD(2, 2);
    data->wHighVersion = MAKEWORD(2, 2);
    return WSAVERNOTSUPPORTED;
  }
  std::memset(data, 0, sizeof *data);
  // Grants at most 2.2 and turns any 1.x into 1.1: a request for 2.3 gets 2.2, one for 1.2 gets
  // 1.1.
  data->wVersion = major >= 2 ? MAKEWORD(2, minor > 2 ? 2 : minor) : MAKEWORD(1, 1);
  data->wHighVersion = MAKEWORD(2, 2);
  data->iMaxSockets = 32767;
  data->iMaxUdpDg = 65467;
  std::snprintf(data->szDescription, sizeof data->szDescription, "WinSock 2.0");
  std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
  ++g_startups;
  return 0;
}

int WSACleanup() {
  int n = g_startups.load();
  // A failed exchange reloads `n`, so the zero test is repeated on the fresh count and racing
  // clean-ups can't take it below zero.
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) {
    WSASetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int error) { SetLastError(static_cast<DWORD>(error)); }

int gethostname(char* name, int nameLength) {
  if (!Started()) return SOCKET_ERROR;
  if (!name || nameLength <= 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::string host;
  if (!qz::net::CurrentResolver()->HostName(host) || host.size() > kMaxHostName) {
    WSASetLastError(WSANO_RECOVERY);
    return SOCKET_ERROR;
  }
  // The terminator needs room too: a 3-letter name takes 4 bytes. A short buffer is left untouched
  // rather than given a cut name.
  if (host.size() + 1 > static_cast<size_t>(nameLength)) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  std::memcpy(name, host.c_str(), host.size() + 1);
  return 0;
}

hostent* gethostbyname(const char* name) {
  if (!Started()) return nullptr;
  if (!name) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  const size_t length = strnlen(name, kMaxHostName + 1);
  if (length == 0 || length > kMaxHostName) {
    WSASetLastError(WSAHOST_NOT_FOUND);
    return nullptr;
  }
  // One record per thread: the returned pointer stays good until this thread's next successful
  // call, which overwrites it. Failures return before the record is changed.
  thread_local HostRecord record;
  std::string canonical;
  std::vector<uint32_t> addresses;
  const std::string text(name, length);
  const ULONG literal = inet_addr(text.c_str());
  if (literal != INADDR_NONE && std::count(text.begin(), text.end(), '.') == 3) {
    canonical = text;
    addresses.push_back(literal);
  } else {
    const int rc = qz::net::CurrentResolver()->Resolve(text, canonical, addresses);
    if (rc != 0) {
      WSASetLastError(rc);
      return nullptr;
    }
    if (addresses.empty()) {
      WSASetLastError(WSANO_DATA);
      return nullptr;
    }
  }
  if (addresses.size() > kMaxAddresses) addresses.resize(kMaxAddresses);
  if (canonical.size() > kMaxHostName) canonical.resize(kMaxHostName);
  record.name = canonical;
  record.addresses = addresses;
  record.addressPointers.clear();
  // Pointers are taken after the assignment above, which may move the vector's storage.
  for (uint32_t& a : record.addresses) record.addressPointers.push_back(reinterpret_cast<char*>(&a));
  record.addressPointers.push_back(nullptr);
  record.entry.h_name = record.name.data();
  record.entry.h_aliases = record.aliases;
  record.entry.h_addrtype = AF_INET;
  record.entry.h_length = 4;
  record.entry.h_addr_list = record.addressPointers.data();
  return &record.entry;
}

ULONG inet_addr(const char* text) {
  if (!text) return INADDR_NONE;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  uint32_t parts[4] = {};
  int count = 0;
  for (;;) {
    if (count == 4) return INADDR_NONE;
    // Every part but the last is one byte; the last fills what the others leave.
    if (!ParsePart(p, 0xFFFFFFFFu, parts[count])) return INADDR_NONE;
    ++count;
    if (*p != '.') break;
    ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return INADDR_NONE;
  uint32_t host = 0;
  for (int i = 0; i < count - 1; ++i) {
    if (parts[i] > 0xFF) return INADDR_NONE;
    host |= parts[i] << (24 - 8 * i);
  }
  // The last part fills the remaining bytes: "10.1.2" has three parts, so the limit is 0xFFFF and
  // the result is 10.1.0.2.
  const uint32_t lastMax = count == 1 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> (8 * (count - 1)));
  if (parts[count - 1] > lastMax) return INADDR_NONE;
  host |= parts[count - 1];
  return htonl(host);
}

char* inet_ntoa(in_addr address) {
  thread_local char text[16];
  const auto& b = address.S_un.S_un_b;
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b.s_b1, b.s_b2, b.s_b3, b.s_b4);
  return text;
}

// Swapping is its own inverse, so both directions share one operation: 0x0050 becomes 0x5000 and
// back.
ULONG htonl(ULONG value) { return __builtin_bswap32(value); }
ULONG ntohl(ULONG value) { return __builtin_bswap32(value); }
USHORT htons(USHORT value) { return __builtin_bswap16(value); }
USHORT ntohs(USHORT value) { return __builtin_bswap16(value); }
