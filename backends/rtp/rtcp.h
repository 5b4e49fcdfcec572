// RTCP (RFC 3550 section 6): sender and receiver reports, SDES with the CNAME, and BYE, written as one
// compound datagram and read back within bounds. Other packet types are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rtp/rtp.h"

namespace qz::rtp {

inline constexpr uint8_t kRtcpSenderReport = 200;
inline constexpr uint8_t kRtcpReceiverReport = 201;
inline constexpr uint8_t kRtcpSdes = 202;
inline constexpr uint8_t kRtcpBye = 203;
inline constexpr size_t kMaxReportBlocks = 31;
inline constexpr size_t kMaxCname = 255;

struct ReportBlock {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;
  int32_t cumulativeLost = 0;    // 24 bits on the wire, clamped
  uint32_t highestSequence = 0;  // extended
  uint32_t jitter = 0;
  uint32_t lastSenderReport = 0;
  uint32_t delaySinceLastSenderReport = 0;
};

struct SenderInfo {
  uint64_t ntpTime = 0;
  uint32_t rtpTimestamp = 0;
  uint32_t packets = 0;
  uint32_t octets = 0;
};

// One compound datagram, as written or as read.
struct RtcpCompound {
  uint32_t ssrc = 0;  // the reporter's (of the SR or RR)
  bool senderReport = false;
  bool receiverReport = false;
  SenderInfo sender;
  std::vector<ReportBlock> blocks;  // at most kMaxReportBlocks per packet
  bool hasCname = false;
  std::string cname;
  bool bye = false;
  std::vector<uint32_t> byeSsrcs;
};

// Writes an SR (when `senderReport`) or RR, then an SDES with the CNAME when it has one, then a BYE
// of `ssrc` when `bye`; the datagram's size, or 0 when it would not fit or a count is out of range.
size_t WriteRtcp(const RtcpCompound& report, uint8_t* out, size_t capacity);

// NTP time (seconds since 1900 in the high word, the fraction in the low) of a FILETIME (100 ns units
// since 1601), as a sender report carries it.
uint64_t NtpFromFileTime(uint64_t fileTime);

// Reads a compound datagram. The packets' lengths must add up to the datagram exactly.
bool ParseRtcp(const uint8_t* data, size_t size, RtcpCompound* out, Drop* reason);

}  // namespace qz::rtp
