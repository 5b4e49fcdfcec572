// The RFC 4629 depacketiser and reassembler over a run of packets: each record is a 2-byte length, a
// flags byte (bit 0 the marker, the rest moves the sequence and timestamp), then the payload.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/rfc4629.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zqv::Reassembler r;
  uint16_t seq = 0;
  uint32_t ts = 0;
  size_t at = 0;
  while (at + 3 <= size) {
    const size_t length = data[at] | size_t{data[at + 1]} << 8;
    const uint8_t flags = data[at + 2];
    at += 3;
    const size_t n = length < size - at ? length : size - at;
    seq = static_cast<uint16_t>(seq + 1 + ((flags >> 1) & 3) - 1);
    ts += (flags >> 3) * 3000u;
    r.Add(seq, ts, (flags & 1) != 0, data + at, n);
    std::vector<uint8_t> picture;
    uint32_t when = 0;
    if (r.Take(picture, when) && picture.size() > zqv::kMaxPictureBytes) __builtin_trap();
    at += n;
  }
  return 0;
}
