// The receive path: packets (fuzz/packet_records.h) reassembled, each complete picture through the
// bounded H.263 decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/h263codec.h"
#include "core/rfc4629.h"
#include "fuzz/packet_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zqv::H263Decoder* decoder = new zqv::H263Decoder;  // one decoder across inputs, as a receiver keeps
  zqv::Reassembler r;
  zqvfuzz::ForEachPacket(data, size, [&](uint16_t seq, uint32_t ts, bool marker, const uint8_t* payload, size_t n) {
    if (!r.Add(seq, ts, marker, payload, n)) return;
    std::vector<uint8_t> picture;
    uint32_t when = 0;
    zqv::I420Frame frame;
    if (r.Take(picture, when) && decoder->Decode(picture.data(), picture.size(), frame) &&
        (frame.width > zqv::kMaxDecodeWidth || frame.height > zqv::kMaxDecodeHeight)) {
      __builtin_trap();
    }
  });
  return 0;
}
