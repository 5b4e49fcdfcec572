/*
 * Sockets are bound here in pairs, and single datagrams go out and come in over them. BindRtpPair
 * lets the system pick the first port, then asks BoundSocket for the port after it, and starts
 * over with a fresh port when that fails. A bound pair belongs to the caller, who gives it up with
 * ClosePair.
 */
#include "h323comm/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qz::media {

namespace {

// Ports the system gives out are tried until one is even with its neighbour free.
constexpr int kPairAttempts = 64;

int BoundSocket(uint32_t address, uint16_t port, uint16_t* bound) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  socklen_t length = sizeof a;
  // With port 0 the system chooses, and getsockname writes its choice back into `a`.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(s);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return s;
}

}  // namespace

bool BindRtpPair(uint32_t address, UdpPair* pair) {
  for (int i = 0; i < kPairAttempts; ++i) {
    uint16_t rtpPort = 0;
    const int rtp = BoundSocket(address, 0, &rtpPort);
    // Having no port at all ends the search; a retry helps only when the port is odd or its
    // neighbour is taken, as when 40000 is had but 40001 is not.
    if (rtp < 0) return false;
    if (rtpPort % 2 == 0 && rtpPort < 0xFFFF) {
      uint16_t rtcpPort = 0;
      const int rtcp = BoundSocket(address, static_cast<uint16_t>(rtpPort + 1), &rtcpPort);
      if (rtcp >= 0) {
        *pair = {rtp, rtcp, address, rtpPort, rtcpPort};
        return true;
      }
    }
    close(rtp);
  }
  return false;
}

void ClosePair(UdpPair* pair) {
  if (pair->rtp >= 0) close(pair->rtp);
  if (pair->rtcp >= 0) close(pair->rtcp);
  pair->rtp = pair->rtcp = -1;
}

bool SendDatagram(int socket, uint32_t address, uint16_t port, const void* data, size_t size) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  // The cast keeps the comparison signed, so a -1 from sendto counts as failure.
  return sendto(socket, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
         static_cast<ssize_t>(size);
}

long ReceiveDatagram(int socket, void* data, size_t capacity, uint32_t* address, uint16_t* port) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  const ssize_t n = recvfrom(socket, data, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &length);
  if (n < 0) return -1;
  *address = ntohl(a.sin_addr.s_addr);
  *port = ntohs(a.sin_port);
  return static_cast<long>(n);
}

}  // namespace qz::media
