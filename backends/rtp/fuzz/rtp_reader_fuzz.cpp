// Any datagram, read as RTP and as RTCP by a stream's receiver.
#include <cstddef>
#include <cstdint>

#include "rtp/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::rtp::RtpReceiver receiver(0, 8000);
  qz::rtp::RtpPacket packet;
  // Two packets from one input, so the in-stream checks (sequence, SSRC, jitter) run too.
  const size_t half = size / 2;
  if (receiver.Receive(data, half, 0, &packet)) {
    volatile uint8_t sink = packet.payloadSize ? packet.payload[packet.payloadSize - 1] : 0;
    (void)sink;
  }
  receiver.Receive(data + half, size - half, 20000000, &packet);
  qz::rtp::RtcpCompound report;
  receiver.ReceiveReport(data, size, &report);
  receiver.MakeReportBlock();
  return 0;
}
