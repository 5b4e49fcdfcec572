// Windows Sockets: the start-up count and the name functions (host name, name to addresses, dotted
// text). Sockets themselves are not provided yet.
//
// Names are answered by the process's resolver (net/resolver.h): the host's own by default, where the
// machine's own name gives the addresses of its interfaces that are up (as on Windows, where resolving
// one's own name lists every adapter), and other names go through getaddrinfo, IPv4 only. Tests put a
// resolver of their own in its place.
//
// As on Win32, gethostbyname's record and inet_ntoa's text belong to the calling thread and stay valid
// until that thread's next call of the same function. Every call but WSAStartup needs a started
// library (WSANOTINITIALISED otherwise). Errors are the thread's last error (WSAGetLastError).
//
// (u_long and u_short are left to the host headers that also define them: ULONG and USHORT here.)
// These are Win32's names: a file that includes this header does not include the host's socket
// headers (<netdb.h>, <arpa/inet.h>); the platform keeps its own use of them in separate files.
#pragma once

#include "base/wintypes.h"

inline constexpr int WSADESCRIPTION_LEN = 256;
inline constexpr int WSASYS_STATUS_LEN = 128;
inline constexpr int SOCKET_ERROR = -1;
inline constexpr int AF_INET = 2;
inline constexpr ULONG INADDR_NONE = 0xFFFFFFFFu;
inline constexpr ULONG INADDR_ANY = 0;

// Winsock error codes.
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
using LPWSADATA = WSADATA*;

// An IPv4 address in network byte order.
struct in_addr {
  union {
    struct {
      UCHAR s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    struct {
      USHORT s_w1, s_w2;
    } S_un_w;
    ULONG S_addr;
  } S_un;
};
static_assert(sizeof(in_addr) == 4);

struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;  // h_length bytes each, null-terminated list
};
#define h_addr h_addr_list[0]

// Version 1.1 and 2.x are offered; a request below 1.1 fails with WSAVERNOTSUPPORTED. Returns 0 or the
// error (WSAStartup does not set the last error, as on Win32). Every success needs one WSACleanup.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

// The host name; a buffer too small for the name and its zero fails with WSAEFAULT. The length is an
// int, as on Win32: pass an int (a size_t from sizeof would pick the host's own gethostname where
// <unistd.h> is included).
int gethostname(char* name, int nameLength);
// Null with WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY or WSANO_DATA; a dotted address is
// answered as itself without a look-up. At most 35 addresses are listed.
hostent* gethostbyname(const char* name);
// The BSD forms a, a.b, a.b.c and a.b.c.d, each part decimal, octal (leading 0) or hexadecimal (0x);
// INADDR_NONE when the text is none of these.
ULONG inet_addr(const char* text);
// Dotted decimal text of an address.
char* inet_ntoa(in_addr address);
ULONG htonl(ULONG value);
ULONG ntohl(ULONG value);
USHORT htons(USHORT value);
USHORT ntohs(USHORT value);
