// The two ends of one RTP stream: a sender that numbers and counts its packets, and a receiver that
// takes a stream's packets in order, drops and counts the rest by reason, and keeps loss and jitter
// (RFC 3550 appendix A.3 and A.8). Time is given by the caller, in nanoseconds of its clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rtp/rtcp.h"
#include "rtp/rtp.h"

namespace qz::rtp {

class RtpSender {
 public:
  RtpSender(uint32_t ssrc, uint8_t payloadType, uint16_t firstSequence);
  // Writes the next packet; its size, or 0 when it does not fit (nothing is counted then).
  size_t Packetize(const uint8_t* payload, size_t size, uint32_t timestamp, bool marker, uint8_t* out, size_t capacity);
  uint32_t Ssrc() const { return ssrc_; }
  uint32_t Packets() const { return packets_; }
  uint32_t Octets() const { return octets_; }
  uint32_t LastTimestamp() const { return lastTimestamp_; }

 private:
  uint32_t ssrc_;
  uint8_t payloadType_;
  uint16_t sequence_;
  uint32_t packets_ = 0;
  uint32_t octets_ = 0;
  uint32_t lastTimestamp_ = 0;
};

struct StreamCounters {
  uint64_t packets = 0;  // taken
  uint64_t bytes = 0;    // payload bytes taken
  uint64_t lost = 0;     // expected and never taken
  uint32_t jitter = 0;   // in timestamp units
  uint64_t reports = 0;  // RTCP datagrams taken
  std::array<uint64_t, static_cast<size_t>(Drop::kCount)> drops{};
  uint64_t Dropped(Drop reason) const { return drops[static_cast<size_t>(reason)]; }
};

class RtpReceiver {
 public:
  RtpReceiver(uint8_t payloadType, uint32_t clockRate);
  // An RTP datagram from the stream's remote: true and the packet when it is taken, else it is
  // counted as dropped. The first packet taken fixes the stream's SSRC.
  bool Receive(const uint8_t* data, size_t size, int64_t arrivalNs, RtpPacket* out);
  // An RTCP datagram from the stream's remote: true and its content when it is well formed.
  bool ReceiveReport(const uint8_t* data, size_t size, RtcpCompound* out);
  // A datagram refused before it was read (its source, say).
  void CountDrop(Drop reason) { ++counters_.drops[static_cast<size_t>(reason)]; }
  // This end's report on the stream; the fraction lost covers the time since the last one.
  ReportBlock MakeReportBlock();
  bool Started() const { return started_; }
  uint32_t Ssrc() const { return ssrc_; }
  const StreamCounters& Counters() const { return counters_; }

 private:
  uint8_t payloadType_;
  uint32_t clockRate_;
  bool started_ = false;
  uint32_t ssrc_ = 0;
  uint32_t baseSequence_ = 0;
  uint32_t highest_ = 0;  // extended: cycles in the high bits
  uint32_t lastTransit_ = 0;
  uint64_t jitter16_ = 0;  // jitter scaled by 16
  uint64_t expectedPrior_ = 0;
  uint64_t receivedPrior_ = 0;
  StreamCounters counters_;
};

}  // namespace qz::rtp
