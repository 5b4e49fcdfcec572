// RTP and RTCP as they travel: packets written and read back, every malformed datagram refused with
// its reason, G.711 mu-law, and a stream's receive side (order, loss, jitter, drops by reason).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "rtp/g711.h"
#include "rtp/rtcp.h"
#include "rtp/rtp.h"
#include "rtp/stream.h"

namespace {

using namespace qz::rtp;
using Bytes = std::vector<uint8_t>;

// Lays out the 12 fixed bytes in network order. The first two are passed raw, so a test can set
// the version, the flag bits and the CSRC count to values that WriteRtp would never produce.
Bytes Header(uint8_t first, uint8_t second, uint16_t seq = 1, uint32_t ts = 0, uint32_t ssrc = 0x01020304) {
  return {first,
          second,
          static_cast<uint8_t>(seq >> 8),
          static_cast<uint8_t>(seq),
          static_cast<uint8_t>(ts >> 24),
          static_cast<uint8_t>(ts >> 16),
          static_cast<uint8_t>(ts >> 8),
          static_cast<uint8_t>(ts),
          static_cast<uint8_t>(ssrc >> 24),
          static_cast<uint8_t>(ssrc >> 16),
          static_cast<uint8_t>(ssrc >> 8),
          static_cast<uint8_t>(ssrc)};
}
// Takes the left side by value and returns it extended, so packets can be chained from parts while
// a shared piece such as `fixed` or `rr` stays unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RtpPackets, WrittenAndReadBack) {
  RtpPacket h;
  h.marker = true;
  h.payloadType = 96;
  h.sequence = 0xFFFE;
  h.timestamp = 0xDEADBEEF;
  h.ssrc = 0xCAFEF00D;
  h.csrcCount = 2;
  h.csrc[0] = 7;
  h.csrc[1] = 0x80000001;
  const uint8_t ext[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  h.hasExtension = true;
  h.extensionProfile = 0xBEDE;
  h.extension = ext;
  h.extensionSize = sizeof ext;
  const uint8_t payload[5] = {9, 8, 7, 6, 5};
  uint8_t wire[64];
  const size_t n = WriteRtp(h, payload, sizeof payload, wire, sizeof wire);
  // In order: fixed header, two CSRCs, extension header, extension data, payload; 37 bytes in all.
  // The write after it, with one byte less, shows that the capacity check is exact.
  ASSERT_EQ(n, 12u + 8 + 4 + 8 + 5);
  EXPECT_EQ(WriteRtp(h, payload, sizeof payload, wire, n - 1), 0u);
  // 0x92 is version 2 (0x80), the extension flag (0x10) and 2 CSRCs. 0xE0 in the next byte is the
  // marker (0x80) over payload type 96 (0x60).
  EXPECT_EQ(wire[0], 0x92);
  EXPECT_EQ(wire[1], 0xE0);

  RtpPacket r;
  Drop why{};
  ASSERT_TRUE(ParseRtp(wire, n, &r, &why));
  EXPECT_TRUE(r.marker);
  EXPECT_EQ(r.payloadType, 96);
  EXPECT_EQ(r.sequence, 0xFFFE);
  EXPECT_EQ(r.timestamp, 0xDEADBEEFu);
  EXPECT_EQ(r.ssrc, 0xCAFEF00Du);
  ASSERT_EQ(r.csrcCount, 2);
  EXPECT_EQ(r.csrc[1], 0x80000001u);
  EXPECT_EQ(r.extensionProfile, 0xBEDE);
  EXPECT_EQ(Bytes(r.extension, r.extension + r.extensionSize), Bytes(ext, ext + 8));
  EXPECT_EQ(Bytes(r.payload, r.payload + r.payloadSize), Bytes(payload, payload + 5));

  // Padding comes off the payload.
  Bytes padded = Header(0xA0, 0) + Bytes{1, 2, 3, 0, 0, 3};
  // 0xA0 is version 2 with the padding flag. The final 3 counts itself, so the last three of the
  // six bytes go and 1, 2, 3 remain.
  ASSERT_TRUE(ParseRtp(padded.data(), padded.size(), &r, &why));
  EXPECT_EQ(Bytes(r.payload, r.payload + r.payloadSize), (Bytes{1, 2, 3}));
}

TEST(RtpPackets, MalformedAreRefusedWithTheirReason) {
  struct Row {
    const char* what;
    Bytes packet;
    bool ok;
    Drop reason;
  };
  // The smallest valid packet, 12 bytes with no payload; rows below cut it short or extend it.
  const Bytes fixed = Header(0x80, 0);
  // The first byte selects the part under test: 0x8F announces 15 CSRCs (60 bytes), 0x90 an
  // extension, 0x91 one CSRC and an extension, 0xA0 padding. Rows sit on both sides of a limit
  // where they can: padding of 2 in two bytes passes but 3 does not, and 1488 bytes after the
  // header make exactly 1500 while 1489 go over. An accepted row leaves its reason empty, since
  // the loop compares reasons only for refusals.
  const Row rows[] = {
      {"fixed header only", fixed, true, {}},
      {"eleven bytes", Bytes(fixed.begin(), fixed.end() - 1), false, Drop::TooShort},
      {"empty", {}, false, Drop::TooShort},
      {"version 1", Header(0x40, 0), false, Drop::BadVersion},
      {"version 3", Header(0xC0, 0), false, Drop::BadVersion},
      {"version 0", Header(0x00, 0), false, Drop::BadVersion},
      {"15 CSRCs in 8 bytes", Header(0x8F, 0) + Bytes(8, 0), false, Drop::CsrcOverrun},
      {"one CSRC exactly", Header(0x81, 0) + Bytes(4, 0), true, {}},
      {"extension header cut", Header(0x90, 0) + Bytes{0xBE, 0xDE, 0}, false, Drop::ExtensionOverrun},
      {"extension of 2 words, 1 there", Header(0x90, 0) + Bytes{0xBE, 0xDE, 0, 2} + Bytes(4, 0), false,
       Drop::ExtensionOverrun},
      {"extension of 0xFFFF words", Header(0x90, 0) + Bytes{0xBE, 0xDE, 0xFF, 0xFF}, false, Drop::ExtensionOverrun},
      {"CSRC then extension past the end", Header(0x91, 0) + Bytes(4, 0) + Bytes{0, 0}, false, Drop::ExtensionOverrun},
      {"padding 0", Header(0xA0, 0) + Bytes{1, 0}, false, Drop::PaddingOverrun},
      {"padding past the payload", Header(0xA0, 0) + Bytes{1, 3}, false, Drop::PaddingOverrun},
      {"padding into the header", Header(0xA0, 0) + Bytes{200}, false, Drop::PaddingOverrun},
      {"padding taking the whole payload", Header(0xA0, 0) + Bytes{0, 2}, true, {}},
      {"1500 bytes", fixed + Bytes(1488, 0), true, {}},
      {"1501 bytes", fixed + Bytes(1489, 0), false, Drop::Oversize},
  };
  for (const Row& r : rows) {
    RtpPacket p;
    // Starts at a value no row expects, so a refusal that forgot to set its reason would fail the
    // comparison and print as "?".
    Drop why = Drop::kCount;
    EXPECT_EQ(ParseRtp(r.packet.data(), r.packet.size(), &p, &why), r.ok) << r.what;
    if (!r.ok) {
      EXPECT_EQ(why, r.reason) << r.what << ": " << DropName(why);
    }
  }
}

TEST(RtcpPackets, ReportsCnameAndByeWrittenAndReadBack) {
  // CNAMEs of every length modulo 4 and the longest, so the SDES padding is right at each.
  for (const size_t cnameLength : {0u, 1u, 2u, 3u, 4u, 255u}) {
    SCOPED_TRACE(cnameLength);
    for (const bool sender : {true, false}) {
      RtcpCompound out;
      out.ssrc = 0x11223344;
      out.senderReport = sender;
      out.receiverReport = !sender;
      out.sender = {0x0102030405060708ull, 160, 50, 8000};
      // A receiver report carries no sender information, so the expected values must be the
      // defaults that a fresh `in` keeps.
      if (!sender) out.sender = {};
      // The loss counts test the signed 24-bit field: -3 must come back with its sign extended,
      // and 0x7FFFFF is the largest positive value it holds. 0x10002 needs more than 16 bits, so a
      // truncated sequence number would show.
      out.blocks = {{0xAABBCCDD, 12, -3, 0x10002, 77, 0x1234, 0x5678}, {5, 0, 0x7FFFFF, 9, 0, 0, 0}};
      out.hasCname = true;
      out.cname = std::string(cnameLength, 'c');
      // Only the longest CNAME is followed by a BYE, so the loop covers compounds with and without
      // one.
      out.bye = cnameLength == 255;
      if (out.bye) out.byeSsrcs = {out.ssrc};
      uint8_t wire[1500];
      const size_t n = WriteRtcp(out, wire, sizeof wire);
      ASSERT_GT(n, 0u);
      // RTCP lengths count 32-bit words, so a compound whose CNAME was padded wrongly would show
      // up here first.
      EXPECT_EQ(n % 4, 0u);
      RtcpCompound in;
      Drop why{};
      ASSERT_TRUE(ParseRtcp(wire, n, &in, &why)) << DropName(why);
      EXPECT_EQ(in.ssrc, out.ssrc);
      EXPECT_EQ(in.senderReport, sender);
      EXPECT_EQ(in.receiverReport, !sender);
      EXPECT_EQ(in.sender.ntpTime, out.sender.ntpTime);
      EXPECT_EQ(in.sender.octets, out.sender.octets);
      ASSERT_EQ(in.blocks.size(), 2u);
      EXPECT_EQ(in.blocks[0].cumulativeLost, -3);
      EXPECT_EQ(in.blocks[0].fractionLost, 12);
      EXPECT_EQ(in.blocks[0].highestSequence, 0x10002u);
      EXPECT_EQ(in.blocks[0].delaySinceLastSenderReport, 0x5678u);
      EXPECT_EQ(in.blocks[1].cumulativeLost, 0x7FFFFF);
      EXPECT_TRUE(in.hasCname);
      EXPECT_EQ(in.cname, out.cname);
      EXPECT_EQ(in.bye, out.bye);
      EXPECT_EQ(in.byeSsrcs, out.byeSsrcs);
    }
  }
  // One past each limit: a CNAME of 256 bytes against 255, then 32 report blocks against 31. The
  // CNAME is cleared in between, so the second refusal can only come from the blocks; an empty
  // CNAME is accepted in the loop above.
  RtcpCompound tooLong;
  tooLong.cname = std::string(256, 'x');
  tooLong.hasCname = true;
  uint8_t wire[1500];
  EXPECT_EQ(WriteRtcp(tooLong, wire, sizeof wire), 0u);
  tooLong.cname.clear();
  tooLong.blocks.resize(32);
  EXPECT_EQ(WriteRtcp(tooLong, wire, sizeof wire), 0u);
}

TEST(RtcpPackets, MalformedAreRefusedWithTheirReason) {
  // The length field holds the packet's 32-bit words minus one, so these 8 bytes state 1. The low
  // five bits of the first byte are the count of blocks, chunks or SSRCs.
  const Bytes rr = {0x80, 201, 0, 1, 0, 0, 0, 1};  // an RR without blocks
  struct Row {
    const char* what;
    Bytes packet;
    bool ok;
    Drop reason;
  };
  // Most rows put a good `rr` first, so the fault lies in the second packet and the walk must
  // reach it. Stated lengths are kept consistent where the content is at fault: the unterminated
  // SDES chunk fills its 12 bytes exactly, leaving no room for the ending zero, and the BYE
  // announces two SSRCs with space for one. The packet padded before another has a plausible
  // padding count of 4 but is refused, because only the last packet may be padded. The oversize
  // row is 8 + 1496 = 1504 bytes.
  const Row rows[] = {
      {"an RR alone", rr, true, {}},
      {"three bytes", {0x80, 201, 0}, false, Drop::TooShort},
      {"length beyond the datagram", {0x80, 201, 0, 2, 0, 0, 0, 1}, false, Drop::RtcpLength},
      {"two bytes left over", rr + Bytes{0x80, 0}, false, Drop::RtcpLength},
      {"version 1", {0x40, 201, 0, 1, 0, 0, 0, 1}, false, Drop::BadVersion},
      {"second packet of version 0", rr + Bytes{0x00, 202, 0, 0}, false, Drop::BadVersion},
      {"a report block beyond the length", {0x81, 201, 0, 1, 0, 0, 0, 1}, false, Drop::RtcpMalformed},
      {"SR without its sender information", {0x80, 200, 0, 1, 0, 0, 0, 1}, false, Drop::RtcpMalformed},
      {"SDES item past its packet", rr + Bytes{0x81, 202, 0, 2, 0, 0, 0, 1, 1, 9, 'a', 'b'}, false,
       Drop::RtcpMalformed},
      {"SDES chunk without its end", rr + Bytes{0x81, 202, 0, 2, 0, 0, 0, 1, 1, 2, 'a', 'b'}, false,
       Drop::RtcpMalformed},
      {"SDES of two chunks, one there", rr + Bytes{0x82, 202, 0, 2, 0, 0, 0, 1, 1, 1, 'a', 0}, false,
       Drop::RtcpMalformed},
      {"BYE of two SSRCs, one there", rr + Bytes{0x82, 203, 0, 1, 0, 0, 0, 1}, false, Drop::RtcpMalformed},
      {"padded, not last", Bytes{0xA0, 201, 0, 1, 0, 0, 0, 4} + rr, false, Drop::PaddingOverrun},
      {"padding 0", Bytes{0xA0, 201, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0}, false, Drop::PaddingOverrun},
      {"padding into the header", Bytes{0xA0, 201, 0, 1, 0, 0, 0, 8}, false, Drop::PaddingOverrun},
      {"padded last", Bytes{0xA0, 201, 0, 2, 0, 0, 0, 1, 0, 0, 0, 4}, true, {}},
      {"an unknown type skipped", rr + Bytes{0x80, 204, 0, 1, 1, 2, 3, 4}, true, {}},
      {"oversize", rr + Bytes(1496, 0), false, Drop::Oversize},
  };
  for (const Row& r : rows) {
    RtcpCompound c;
    Drop why = Drop::kCount;
    EXPECT_EQ(ParseRtcp(r.packet.data(), r.packet.size(), &c, &why), r.ok) << r.what;
    if (!r.ok) {
      EXPECT_EQ(why, r.reason) << r.what << ": " << DropName(why);
    }
  }
}

// Checks chosen codes against fixed values, then sweeps the 16-bit range for the size of the
// round-trip error.
TEST(MuLaw, CodesAndRoundTrip) {
  struct Row {
    int16_t sample;
    uint8_t code;
    int16_t decoded;
  };
  // Values of the G.711 table: zero, the first steps, a segment's start, both extremes (clipped).
  const Row rows[] = {{0, 0xFF, 0},       {2, 0xFF, 0},         {-1, 0x7F, 0},
                      {8, 0xFE, 8},       {120, 0xF0, 120},     {132, 0xEF, 132},
                      {-132, 0x6F, -132}, {32767, 0x80, 32124}, {-32768, 0x00, -32124}};
  // Decoding starts from the expected code, not from the encoder's result, so a fault in one
  // direction cannot hide a matching one in the other. Code 0x7F is the negative zero, which
  // decodes to plain 0.
  for (const Row& r : rows) {
    EXPECT_EQ(MuLawEncode(r.sample), r.code) << r.sample;
    EXPECT_EQ(MuLawDecode(r.code), r.decoded) << r.sample;
  }
  // `s` is an int so that the loop can pass 32767 and end, and so that the absolute value of
  // -32768 is representable. The odd step visits both even and odd samples.
  for (int s = -32768; s <= 32767; s += 7) {
    const int back = MuLawDecode(MuLawEncode(static_cast<int16_t>(s)));
    // Samples beyond the largest decoded value, 32124, are measured against that value. For -32768
    // the expected result is -32124, with 32124 / 32 + 4 = 1007 allowed as error.
    const int magnitude = std::abs(s) > 32124 ? 32124 : std::abs(s);
    // A step is 1/16 of its segment: the error stays within half a step plus the clip.
    EXPECT_LE(std::abs(back - (s < 0 ? -magnitude : magnitude)), magnitude / 32 + 4) << s;
  }
}

// A valid packet without CSRCs, extension or padding; the defaults match the receiver in the next
// test, so a call names only what it wants to be wrong.
Bytes Packet(uint16_t seq, uint32_t ts, uint32_t ssrc = 0x55, uint8_t pt = 0, size_t payload = 10) {
  return Header(0x80, pt, seq, ts, ssrc) + Bytes(payload, 0xFF);
}

TEST(RtpStreams, ReceiverTakesInOrderAndCountsTheRest) {
  // Starting near 65535 makes the sequence wrap within a few packets. After 65533, 65534 and 1 the
  // extended highest is 65537: 5 expected, 3 taken, 2 lost. The late 0 is refused and does not
  // reduce that loss.
  RtpReceiver rx(0, 8000);
  RtpPacket p;
  auto feed = [&](const Bytes& b, int64_t ns = 0) { return rx.Receive(b.data(), b.size(), ns, &p); };
  EXPECT_TRUE(feed(Packet(65533, 0)));
  EXPECT_TRUE(feed(Packet(65534, 160)));
  EXPECT_FALSE(feed(Packet(65534, 160))) << "duplicate";
  EXPECT_TRUE(feed(Packet(1, 640))) << "across the wrap, 65535 and 0 lost";
  EXPECT_FALSE(feed(Packet(0, 480))) << "late";
  // This packet and the next one use sequence 2, the number that is due. Its acceptance further
  // down proves that refused packets did not advance the stream.
  EXPECT_FALSE(feed(Packet(2, 800, 0x66))) << "a new SSRC";
  EXPECT_FALSE(feed(Packet(2, 800, 0x55, 8))) << "payload type 8";
  EXPECT_FALSE(feed(Header(0x40, 0))) << "version 1";
  EXPECT_FALSE(feed(Bytes(3, 0x80)));
  // The receiver is never given an address, so a wrong source is counted by the caller.
  rx.CountDrop(Drop::Source);
  EXPECT_TRUE(feed(Packet(2, 800)));

  const StreamCounters& c = rx.Counters();
  EXPECT_EQ(rx.Ssrc(), 0x55u);
  EXPECT_EQ(c.packets, 4u);
  EXPECT_EQ(c.bytes, 40u);
  EXPECT_EQ(c.lost, 2u);
  EXPECT_EQ(c.Dropped(Drop::DuplicateOrLate), 2u);
  EXPECT_EQ(c.Dropped(Drop::NewSsrc), 1u);
  EXPECT_EQ(c.Dropped(Drop::PayloadType), 1u);
  EXPECT_EQ(c.Dropped(Drop::BadVersion), 1u);
  EXPECT_EQ(c.Dropped(Drop::TooShort), 1u);
  EXPECT_EQ(c.Dropped(Drop::Source), 1u);

  // The first report covers everything since the start: 65533 to 65538 is 6 expected, 4 were
  // taken, and 2 * 256 / 6 gives 85.
  const ReportBlock first = rx.MakeReportBlock();
  EXPECT_EQ(first.ssrc, 0x55u);
  EXPECT_EQ(first.cumulativeLost, 2);
  EXPECT_EQ(first.fractionLost, 2 * 256 / 6);
  EXPECT_EQ(first.highestSequence, 0x10002u) << "one cycle";
  // Nothing lost since: the fraction covers only the new interval.
  EXPECT_TRUE(feed(Packet(3, 960)));
  // Making the first report saved its totals, so this one sees 1 expected and 1 taken. The total
  // loss is still 2.
  EXPECT_EQ(rx.MakeReportBlock().fractionLost, 0);
}

TEST(RtpStreams, JitterFollowsTheTransitVariation) {
  // Packets every 20 ms (160 units at 8000 Hz): on time, the jitter stays 0; arriving alternately 10 ms
  // early and late, it settles at the 160-unit swing.
  for (const int64_t swingNs : {int64_t{0}, int64_t{10000000}}) {
    RtpReceiver rx(0, 8000);
    RtpPacket p;
    for (uint16_t i = 0; i < 400; ++i) {
      // The 5 s offset keeps early arrivals above zero, where the receiver would clamp them.
      // Moving from 10 ms early to 10 ms late changes the transit by 20 ms, which is 160 units at
      // 8000 Hz.
      const int64_t arrival = int64_t{i} * 20000000 + 5000000000 + (i % 2 ? swingNs : -swingNs);
      const Bytes b = Packet(i, i * 160u);
      ASSERT_TRUE(rx.Receive(b.data(), b.size(), arrival, &p));
    }
    // Each packet closes a sixteenth of the gap, so 400 are ample to settle; the margin of 2
    // absorbs integer rounding.
    EXPECT_NEAR(rx.Counters().jitter, swingNs ? 160 : 0, 2) << swingNs;
  }
}

TEST(RtpStreams, SenderNumbersAndCountsItsPackets) {
  // Starts at the last sequence number, so the second packet must wrap to 0.
  RtpSender tx(0xABCD, 0, 0xFFFF);
  uint8_t wire[1600];
  const uint8_t payload[160] = {};
  ASSERT_EQ(tx.Packetize(payload, 160, 1000, false, wire, sizeof wire), 172u);
  RtpPacket p;
  Drop why{};
  ASSERT_TRUE(ParseRtp(wire, 172, &p, &why));
  EXPECT_EQ(p.sequence, 0xFFFF);
  ASSERT_EQ(tx.Packetize(payload, 160, 1160, true, wire, sizeof wire), 172u);
  ASSERT_TRUE(ParseRtp(wire, 172, &p, &why));
  EXPECT_EQ(p.sequence, 0);
  EXPECT_TRUE(p.marker);
  EXPECT_EQ(p.ssrc, 0xABCDu);
  // With its header this makes 1501 bytes. `wire` has room for 1600, so the refusal comes from the
  // datagram limit and not from the buffer.
  std::vector<uint8_t> big(1489);
  EXPECT_EQ(tx.Packetize(big.data(), big.size(), 0, false, wire, sizeof wire), 0u) << "over the datagram limit";
  // The counters still describe the two packets written: 2 * 160 octets, and timestamp 1160
  // instead of the 0 passed with the refused one.
  EXPECT_EQ(tx.Packets(), 2u);
  EXPECT_EQ(tx.Octets(), 320u);
  EXPECT_EQ(tx.LastTimestamp(), 1160u);
}

}  // namespace
