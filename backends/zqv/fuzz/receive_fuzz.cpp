// The receive path: packets as in the RFC 4629 target, each completed picture through the bounded
// H.263 decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/h263codec.h"
#include "core/rfc4629.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zqv::H263Decoder* decoder = new zqv::H263Decoder;  // one decoder across inputs, as a receiver keeps
  zqv::Reassembler r;
  uint16_t seq = 0;
  uint32_t ts = 0;
  size_t at = 0;
  while (at + 3 <= size) {
    const size_t length = data[at] | size_t{data[at + 1]} << 8;
    const uint8_t flags = data[at + 2];
    at += 3;
    const size_t n = length < size - at ? length : size - at;
    seq = static_cast<uint16_t>(seq + 1);
    ts += (flags >> 1) * 3000u;
    if (r.Add(seq, ts, (flags & 1) != 0, data + at, n)) {
      std::vector<uint8_t> picture;
      uint32_t when = 0;
      zqv::I420Frame frame;
      if (r.Take(picture, when) && decoder->Decode(picture.data(), picture.size(), frame) &&
          (frame.width > zqv::kMaxDecodeWidth || frame.height > zqv::kMaxDecodeHeight)) {
        __builtin_trap();
      }
    }
    at += n;
  }
  return 0;
}
