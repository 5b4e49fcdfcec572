/*
 * Numbers outgoing RTP packets and judges incoming ones. A received datagram passes parsing,
 * payload type, SSRC and sequence checks in that order; the first failure adds to one drop counter
 * and leaves the stream's position alone. A packet that passes moves the highest sequence number,
 * from which loss is derived, and then the jitter. Report blocks are built from those values and
 * the totals saved at the previous report.
 */
#include "rtp/stream.h"

#include <algorithm>

namespace qz::rtp {

RtpSender::RtpSender(uint32_t ssrc, uint8_t payloadType, uint16_t firstSequence)
    : ssrc_(ssrc), payloadType_(payloadType), sequence_(firstSequence) {}

size_t RtpSender::Packetize(const uint8_t* payload, size_t size, uint32_t timestamp, bool marker, uint8_t* out,
                            size_t capacity) {
  RtpPacket h;
  h.marker = marker;
  h.payloadType = payloadType_;
  h.sequence = sequence_;
  h.timestamp = timestamp;
  h.ssrc = ssrc_;
  const size_t n = WriteRtp(h, payload, size, out, std::min(capacity, kMaxDatagram));
  // Leaving before the increment keeps the number for the next packet; a skipped one would look
  // like loss to the receiver.
  if (n == 0) return 0;
  ++sequence_;
  ++packets_;
  octets_ += static_cast<uint32_t>(size);
  lastTimestamp_ = timestamp;
  return n;
}

RtpReceiver::RtpReceiver(uint8_t payloadType, uint32_t clockRate)
    : payloadType_(payloadType), clockRate_(clockRate ? clockRate : 1) {}

bool RtpReceiver::Receive(const uint8_t* data, size_t size, int64_t arrivalNs, RtpPacket* out) {
  Drop reason{};
  if (!ParseRtp(data, size, out, &reason)) {
    CountDrop(reason);
    return false;
  }
  if (out->payloadType != payloadType_) {
    CountDrop(Drop::PayloadType);
    return false;
  }
  if (started_ && out->ssrc != ssrc_) {
    CountDrop(Drop::NewSsrc);
    return false;
  }
  if (!started_) {
    started_ = true;
    ssrc_ = out->ssrc;
    baseSequence_ = out->sequence;
    highest_ = out->sequence;
  } else {
    // The step from the highest number seen, modulo 2^16: ahead (a gap is loss) or not (dropped).
    const auto step = static_cast<int16_t>(static_cast<uint16_t>(out->sequence - static_cast<uint16_t>(highest_)));
    // With highest 65534 and sequence 1 the step is 3, so `highest_` becomes 65537 and the carry
    // counts the cycle. A difference of 32768 or more reads as negative and is dropped.
    if (step <= 0) {
      CountDrop(Drop::DuplicateOrLate);
      return false;
    }
    highest_ += static_cast<uint32_t>(step);
  }
  ++counters_.packets;
  counters_.bytes += out->payloadSize;
  const uint64_t expected = uint64_t{highest_} - baseSequence_ + 1;
  counters_.lost = expected - counters_.packets;

  // Transit in timestamp units, modulo 2^32 like the timestamps themselves.
  const uint64_t ns = arrivalNs < 0 ? 0 : static_cast<uint64_t>(arrivalNs);
  // Whole seconds and the remainder are scaled apart, so the remainder's product fits 64 bits; 20
  // ms at 8000 Hz gives 160.
  const auto arrival =
      static_cast<uint32_t>(ns / 1000000000u * clockRate_ + ns % 1000000000u * clockRate_ / 1000000000u);
  const uint32_t transit = arrival - out->timestamp;
  if (counters_.packets > 1) {
    const auto d = static_cast<int32_t>(transit - lastTransit_);
    const uint64_t magnitude = d < 0 ? -static_cast<int64_t>(d) : d;
    // The integer form of J += (|D| - J) / 16 with J held times 16; adding 8 rounds the division.
    jitter16_ = jitter16_ + magnitude - ((jitter16_ + 8) >> 4);
    counters_.jitter = static_cast<uint32_t>(jitter16_ >> 4);
  }
  lastTransit_ = transit;
  return true;
}

bool RtpReceiver::ReceiveReport(const uint8_t* data, size_t size, RtcpCompound* out) {
  Drop reason{};
  if (!ParseRtcp(data, size, out, &reason)) {
    CountDrop(reason);
    return false;
  }
  ++counters_.reports;
  return true;
}

ReportBlock RtpReceiver::MakeReportBlock() {
  ReportBlock b;
  b.ssrc = ssrc_;
  if (!started_) return b;
  const uint64_t expected = uint64_t{highest_} - baseSequence_ + 1;
  const uint64_t expectedInterval = expected - expectedPrior_;
  const uint64_t receivedInterval = counters_.packets - receivedPrior_;
  expectedPrior_ = expected;
  receivedPrior_ = counters_.packets;
  // An interval without packets expects 0 and so skips the division. With 6 expected and 4
  // received the result is 512 / 6 = 85, in 256ths.
  if (expectedInterval > receivedInterval) {
    b.fractionLost =
        static_cast<uint8_t>(std::min<uint64_t>(((expectedInterval - receivedInterval) << 8) / expectedInterval, 255));
  }
  b.cumulativeLost = static_cast<int32_t>(std::min<uint64_t>(counters_.lost, 0x7FFFFF));
  b.highestSequence = highest_;
  b.jitter = counters_.jitter;
  return b;
}

}  // namespace qz::rtp
