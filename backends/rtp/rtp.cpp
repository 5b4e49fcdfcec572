/*
 * Converts RTP packets to and from bytes. Parsing moves one offset over the datagram and checks
 * what remains before each variable part, handing back pointers into the input instead of copies.
 * Writing lays the same parts out in the same order, but settles the total size before it touches
 * the output. Neither direction keeps state between calls.
 */
#include "rtp/rtp.h"

#include <cstring>

#include "rtp/wire.h"

namespace qz::rtp {

const char* DropName(Drop reason) {
  switch (reason) {
    case Drop::TooShort:
      return "too short";
    case Drop::BadVersion:
      return "bad version";
    case Drop::CsrcOverrun:
      return "CSRC overrun";
    case Drop::ExtensionOverrun:
      return "extension overrun";
    case Drop::PaddingOverrun:
      return "padding overrun";
    case Drop::Oversize:
      return "oversize";
    case Drop::PayloadType:
      return "payload type";
    case Drop::Source:
      return "source";
    case Drop::NewSsrc:
      return "new SSRC";
    case Drop::DuplicateOrLate:
      return "duplicate or late";
    case Drop::RtcpLength:
      return "RTCP length";
    case Drop::RtcpMalformed:
      return "RTCP malformed";
    case Drop::kCount:
      break;
  }
  return "?";
}

bool ParseRtp(const uint8_t* data, size_t size, RtpPacket* out, Drop* reason) {
  auto fail = [&](Drop r) {
    *reason = r;
    return false;
  };
  if (size > kMaxDatagram) return fail(Drop::Oversize);
  if (size < kFixedHeader) return fail(Drop::TooShort);
  if ((data[0] >> 6) != 2) return fail(Drop::BadVersion);
  const bool padding = data[0] & 0x20;
  out->hasExtension = data[0] & 0x10;
  out->csrcCount = data[0] & 0x0F;
  out->marker = data[1] & 0x80;
  out->payloadType = data[1] & 0x7F;
  out->sequence = Get16(data + 2);
  out->timestamp = Get32(data + 4);
  out->ssrc = Get32(data + 8);
  size_t at = kFixedHeader;
  // `at` never passes `size`, so the subtraction cannot wrap. The count has 4 bits, so at most 15
  // entries reach `csrc`, which holds exactly that many.
  if (size - at < out->csrcCount * 4u) return fail(Drop::CsrcOverrun);
  for (size_t i = 0; i < out->csrcCount; ++i, at += 4) out->csrc[i] = Get32(data + at);
  out->extension = nullptr;
  out->extensionSize = 0;
  out->extensionProfile = 0;
  if (out->hasExtension) {
    if (size - at < 4) return fail(Drop::ExtensionOverrun);
    out->extensionProfile = Get16(data + at);
    const size_t words = Get16(data + at + 2);
    at += 4;
    // Compares whole words: 7 remaining bytes hold 1, so a stated length of 2 is refused.
    if ((size - at) / 4 < words) return fail(Drop::ExtensionOverrun);
    out->extension = data + at;
    out->extensionSize = words * 4;
    at += words * 4;
  }
  size_t end = size;
  if (padding) {
    const size_t pad = data[size - 1];
    // The last byte counts itself, so 0 is impossible. With nothing after the headers, `size - at`
    // is 0 and the test refuses whatever `pad` is, which was then read from a header byte. Padding
    // equal to what remains is accepted and leaves an empty payload.
    if (pad == 0 || pad > size - at) return fail(Drop::PaddingOverrun);
    end -= pad;
  }
  out->payload = data + at;
  out->payloadSize = end - at;
  return true;
}

size_t WriteRtp(const RtpPacket& h, const uint8_t* payload, size_t payloadSize, uint8_t* out, size_t capacity) {
  // Larger values would spill into neighbouring bits: a CSRC count of 16 would set the extension
  // flag, a payload type of 128 the marker.
  if (h.csrcCount > kMaxCsrc || h.payloadType > 127 || h.extensionSize % 4 != 0 || h.extensionSize / 4 > 0xFFFF) {
    return 0;
  }
  const size_t size = kFixedHeader + h.csrcCount * 4u + (h.hasExtension ? 4 + h.extensionSize : 0) + payloadSize;
  if (size > capacity) return 0;
  out[0] = static_cast<uint8_t>(0x80 | (h.hasExtension ? 0x10 : 0) | h.csrcCount);
  out[1] = static_cast<uint8_t>((h.marker ? 0x80 : 0) | h.payloadType);
  Put16(out + 2, h.sequence);
  Put32(out + 4, h.timestamp);
  Put32(out + 8, h.ssrc);
  size_t at = kFixedHeader;
  for (size_t i = 0; i < h.csrcCount; ++i, at += 4) Put32(out + at, h.csrc[i]);
  if (h.hasExtension) {
    Put16(out + at, h.extensionProfile);
    Put16(out + at + 2, static_cast<uint16_t>(h.extensionSize / 4));
    at += 4;
    if (h.extensionSize) std::memcpy(out + at, h.extension, h.extensionSize);
    at += h.extensionSize;
  }
  if (payloadSize) std::memcpy(out + at, payload, payloadSize);
  return size;
}

}  // namespace qz::rtp
