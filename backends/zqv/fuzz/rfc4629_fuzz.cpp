// The RFC 4629 depacketiser and reassembler over a run of packets (fuzz/packet_records.h).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/rfc4629.h"
#include "fuzz/packet_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zqv::Reassembler r;
  zqvfuzz::ForEachPacket(data, size, [&](uint16_t seq, uint32_t ts, bool marker, const uint8_t* payload, size_t n) {
    r.Add(seq, ts, marker, payload, n);
    std::vector<uint8_t> picture;
    uint32_t when = 0;
    // Take is tried after each packet on one reassembler kept for the whole input; a picture over
    // kMaxPictureBytes traps, which the fuzzer reports as a crash.
    if (r.Take(picture, when) && picture.size() > zqv::kMaxPictureBytes) __builtin_trap();
  });
  return 0;
}
