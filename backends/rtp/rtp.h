// RTP data packets (RFC 3550 section 5.1): the fixed header, the CSRC list, the header extension and
// padding, each read within the datagram's bounds. Pure C++, no platform dependency.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::rtp {

// The largest datagram a stream takes; anything longer is dropped.
inline constexpr size_t kMaxDatagram = 1500;
inline constexpr size_t kFixedHeader = 12;
inline constexpr size_t kMaxCsrc = 15;

// Why a packet was dropped. Counted per reason by the receive side; the names are the README's.
enum class Drop : uint8_t {
  TooShort,          // shorter than its fixed header
  BadVersion,        // version other than 2
  CsrcOverrun,       // the CSRC list runs past the packet
  ExtensionOverrun,  // the header extension runs past the packet
  PaddingOverrun,    // the padding length is 0 or runs into the header
  Oversize,          // a datagram over kMaxDatagram
  PayloadType,       // not the stream's payload type
  Source,            // from an address or port other than the stream's remote
  NewSsrc,           // a second SSRC in the middle of a stream
  DuplicateOrLate,   // a sequence number at or behind the highest seen
  RtcpLength,        // an RTCP length that does not match its datagram
  RtcpMalformed,     // RTCP content that does not fit its stated length
  kCount,
};
const char* DropName(Drop reason);

struct RtpPacket {
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t csrcCount = 0;
  uint32_t csrc[kMaxCsrc] = {};
  bool hasExtension = false;
  uint16_t extensionProfile = 0;
  const uint8_t* extension = nullptr;  // extensionSize bytes, inside the datagram
  size_t extensionSize = 0;
  const uint8_t* payload = nullptr;  // payloadSize bytes, inside the datagram, padding removed
  size_t payloadSize = 0;
};

// Reads a datagram; on failure gives the reason and leaves `out` unspecified. Pointers in `out` point
// into `data`.
bool ParseRtp(const uint8_t* data, size_t size, RtpPacket* out, Drop* reason);

// Writes a packet with `payload` (the CSRC list and extension of `header` included, no padding) into
// `out`; the packet's size, or 0 when it does not fit `capacity` or the counts are out of range.
size_t WriteRtp(const RtpPacket& header, const uint8_t* payload, size_t payloadSize, uint8_t* out, size_t capacity);

}  // namespace qz::rtp
