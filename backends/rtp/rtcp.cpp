/*
 * Converts between an RtcpCompound and the bytes of a compound RTCP datagram. WriteRtcp works out
 * the full size first, then lays down one sender or receiver report, an optional SDES packet with
 * the CNAME and an optional BYE. ParseRtcp steps through the packets by their length fields,
 * gathers them into one result and stops at the first bad one with a Drop reason. The block and
 * header helpers do no bounds checks, so their callers must check sizes first. NtpFromFileTime
 * stands apart and only converts clock values.
 */
#include "rtp/rtcp.h"

#include <algorithm>
#include <cstring>

#include "rtp/wire.h"

namespace qz::rtp {

namespace {

constexpr size_t kBlockSize = 24;
constexpr size_t kSenderInfoSize = 20;
constexpr uint8_t kSdesEnd = 0;
constexpr uint8_t kSdesCname = 1;

// The length field counts 32-bit words less one, so bytes must be a multiple of 4: 32 bytes are
// stored as 7. The 0x80 sets version 2 without padding; a count above 31 would spill into the
// padding bit.
void PutHeader(uint8_t* p, uint8_t count, uint8_t type, size_t bytes) {
  p[0] = static_cast<uint8_t>(0x80 | count);
  p[1] = type;
  Put16(p + 2, static_cast<uint16_t>(bytes / 4 - 1));
}

void PutBlock(uint8_t* p, const ReportBlock& b) {
  Put32(p, b.ssrc);
  // The loss count has 24 signed bits on the wire. Clamping makes an extreme count stick at the
  // limit instead of wrapping to the other sign; -1 goes out as 0xFFFFFF.
  const int32_t lost = std::clamp<int32_t>(b.cumulativeLost, -0x800000, 0x7FFFFF);
  Put32(p + 4, static_cast<uint32_t>(b.fractionLost) << 24 | (static_cast<uint32_t>(lost) & 0xFFFFFF));
  Put32(p + 8, b.highestSequence);
  Put32(p + 12, b.jitter);
  Put32(p + 16, b.lastSenderReport);
  Put32(p + 20, b.delaySinceLastSenderReport);
}

ReportBlock GetBlock(const uint8_t* p) {
  ReportBlock b;
  b.ssrc = Get32(p);
  const uint32_t word = Get32(p + 4);
  b.fractionLost = static_cast<uint8_t>(word >> 24);
  // For example 0xFFFFFF becomes 0x7FFFFF after the exclusive or, and -1 after the subtraction; 5
  // becomes 0x800005 and then 5 again.
  b.cumulativeLost = static_cast<int32_t>((word & 0xFFFFFF) ^ 0x800000) - 0x800000;  // sign-extend 24 bits
  b.highestSequence = Get32(p + 8);
  b.jitter = Get32(p + 12);
  b.lastSenderReport = Get32(p + 16);
  b.delaySinceLastSenderReport = Get32(p + 20);
  return b;
}

// Throughout, at never exceeds size, so size - at cannot wrap. Each chunk is an SSRC followed by
// items up to an end item; one that runs out of bytes first fails the parse.
bool ParseSdes(const uint8_t* p, size_t size, uint8_t chunks, RtcpCompound* out) {
  size_t at = 0;
  for (uint8_t c = 0; c < chunks; ++c) {
    if (size - at < 4) return false;
    const uint32_t ssrc = Get32(p + at);
    at += 4;
    for (;;) {
      if (at >= size) return false;
      const uint8_t type = p[at];
      if (type == kSdesEnd) {
        // An end item at offset 13 moves on to 16, and so does one at 12, where a whole word of
        // zeros closes the chunk.
        at = (at + 4) & ~size_t{3};  // the end item, then up to the next word
        if (at > size) return false;
        break;
      }
      // The first test makes sure the length byte exists before the second reads it.
      if (size - at < 2 || size - at - 2 < p[at + 1]) return false;
      const size_t length = p[at + 1];
      if (type == kSdesCname && !out->hasCname) {
        out->hasCname = true;
        out->cname.assign(reinterpret_cast<const char*>(p + at + 2), length);
        // An SSRC from a report takes precedence; the chunk's own is used only while none has been
        // set, with 0 meaning unset.
        if (out->ssrc == 0) out->ssrc = ssrc;
      }
      at += 2 + length;
    }
  }
  return true;
}

}  // namespace

// Returns the number of bytes written, or 0 when there are too many blocks, the name is too long
// or the result does not fit. In those cases the buffer is left untouched.
size_t WriteRtcp(const RtcpCompound& r, uint8_t* out, size_t capacity) {
  if (r.blocks.size() > kMaxReportBlocks || r.cname.size() > kMaxCname) return 0;
  const size_t reportSize = 8 + (r.senderReport ? kSenderInfoSize : 0) + r.blocks.size() * kBlockSize;
  // Header and SSRC take 8 bytes, the item's type and length 2, then the name and at least one end
  // byte, rounded up to a word. A name of 5 characters gives 16 bytes, one of 6 gives 20.
  const size_t sdesSize = r.hasCname ? (8 + 2 + r.cname.size() + 1 + 3) / 4 * 4 : 0;
  const size_t byeSize = r.bye ? 8 : 0;
  const size_t total = reportSize + sdesSize + byeSize;
  if (total > capacity || total > kMaxDatagram) return 0;
  std::memset(out, 0, total);
  uint8_t* p = out;
  PutHeader(p, static_cast<uint8_t>(r.blocks.size()), r.senderReport ? kRtcpSenderReport : kRtcpReceiverReport,
            reportSize);
  Put32(p + 4, r.ssrc);
  size_t at = 8;
  if (r.senderReport) {
    Put32(p + at, static_cast<uint32_t>(r.sender.ntpTime >> 32));
    Put32(p + at + 4, static_cast<uint32_t>(r.sender.ntpTime));
    Put32(p + at + 8, r.sender.rtpTimestamp);
    Put32(p + at + 12, r.sender.packets);
    Put32(p + at + 16, r.sender.octets);
    at += kSenderInfoSize;
  }
  for (const ReportBlock& b : r.blocks) {
    PutBlock(p + at, b);
    at += kBlockSize;
  }
  p += reportSize;
  if (r.hasCname) {
    PutHeader(p, 1, kRtcpSdes, sdesSize);
    Put32(p + 4, r.ssrc);
    p[8] = kSdesCname;
    p[9] = static_cast<uint8_t>(r.cname.size());
    std::memcpy(p + 10, r.cname.data(), r.cname.size());  // the end item and padding are the zeros already there
    p += sdesSize;
  }
  if (r.bye) {
    PutHeader(p, 1, kRtcpBye, byeSize);
    Put32(p + 4, r.ssrc);
  }
  return total;
}

// The result is reset first and filled along the way, so it may be partly filled after a failure
// and should be used only when true is returned. The reason is written only on failure.
bool ParseRtcp(const uint8_t* data, size_t size, RtcpCompound* out, Drop* reason) {
  auto fail = [&](Drop r) {
    *reason = r;
    return false;
  };
  *out = RtcpCompound{};
  if (size > kMaxDatagram) return fail(Drop::Oversize);
  if (size < 4) return fail(Drop::TooShort);
  size_t at = 0;
  while (at < size) {
    if (size - at < 4) return fail(Drop::RtcpLength);
    const uint8_t* p = data + at;
    if ((p[0] >> 6) != 2) return fail(Drop::BadVersion);
    // At least 4 even for a length field of 0, so the loop moves forward with each packet.
    const size_t length = (Get16(p + 2) + size_t{1}) * 4;
    if (length > size - at) return fail(Drop::RtcpLength);
    size_t body = length;
    if (p[0] & 0x20) {
      // Only the last packet of a compound may be padded.
      const size_t pad = p[length - 1];
      // The last byte counts the padding, itself included, so 0 is invalid. Leaving at least the 4
      // header bytes keeps body - 4 below from wrapping.
      if (at + length != size || pad == 0 || pad > length - 4) return fail(Drop::PaddingOverrun);
      body -= pad;
    }
    const uint8_t count = p[0] & 0x1F;
    const uint8_t type = p[1];
    if (type == kRtcpSenderReport || type == kRtcpReceiverReport) {
      const size_t fixed = 8 + (type == kRtcpSenderReport ? kSenderInfoSize : 0);
      // The first test keeps the subtraction from wrapping. For a sender report of 76 bytes, fixed
      // is 28 and the remaining 48 hold two blocks, so a count of 3 fails. Bytes beyond the
      // counted blocks are ignored.
      if (body < fixed || (body - fixed) / kBlockSize < count) return fail(Drop::RtcpMalformed);
      out->ssrc = Get32(p + 4);
      if (type == kRtcpSenderReport) {
        out->senderReport = true;
        out->sender.ntpTime = static_cast<uint64_t>(Get32(p + 8)) << 32 | Get32(p + 12);
        out->sender.rtpTimestamp = Get32(p + 16);
        out->sender.packets = Get32(p + 20);
        out->sender.octets = Get32(p + 24);
      } else {
        out->receiverReport = true;
      }
      for (size_t i = 0; i < count; ++i) out->blocks.push_back(GetBlock(p + fixed + i * kBlockSize));
    } else if (type == kRtcpSdes) {
      if (!ParseSdes(p + 4, body - 4, count, out)) return fail(Drop::RtcpMalformed);
    } else if (type == kRtcpBye) {
      // A BYE may list no source at all, and bye is still set. Text after the sources is not read.
      if ((body - 4) / 4 < count) return fail(Drop::RtcpMalformed);
      out->bye = true;
      for (size_t i = 0; i < count; ++i) out->byeSsrcs.push_back(Get32(p + 4 + i * 4));
    }
    // A packet of a type not handled above is passed over by its length and does not fail the
    // datagram.
    at += length;
  }
  return true;
}

// Input is in units of 100 ns since 1601, output in seconds since 1900 in the high 32 bits and a
// binary fraction in the low 32. A time before 1900 would wrap.
uint64_t NtpFromFileTime(uint64_t fileTime) {
  constexpr uint64_t kSecondsFrom1601To1900 = 9435484800ull;
  const uint64_t seconds = fileTime / 10000000 - kSecondsFrom1601To1900;
  // Half a second, 5000000 units, gives 0x80000000. The remainder is below 10000000, so the
  // product stays well within 64 bits.
  const uint64_t fraction = (fileTime % 10000000) * (uint64_t{1} << 32) / 10000000;
  return seconds << 32 | fraction;
}

}  // namespace qz::rtp
