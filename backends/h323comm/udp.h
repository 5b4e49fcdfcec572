// UDP for RTP: a pair of sockets on one address, RTP on an even port and RTCP on the next, and
// datagrams sent and read without blocking. Host sockets, close-on-exec. Addresses and ports are in
// host order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::media {

struct UdpPair {
  int rtp = -1;
  int rtcp = -1;
  uint32_t address = 0;  // the address bound
  uint16_t rtpPort = 0;
  uint16_t rtcpPort = 0;
};

// Binds a pair on `address` (0: every address); false (and nothing left open) when it cannot.
bool BindRtpPair(uint32_t address, UdpPair* pair);
void ClosePair(UdpPair* pair);
// True when the whole datagram left.
bool SendDatagram(int socket, uint32_t address, uint16_t port, const void* data, size_t size);
// One waiting datagram: its full size (even when more than `capacity`, of which only `capacity` bytes
// are kept) and its source; -1 when none waits.
long ReceiveDatagram(int socket, void* data, size_t capacity, uint32_t* address, uint16_t* port);

}  // namespace qz::media
