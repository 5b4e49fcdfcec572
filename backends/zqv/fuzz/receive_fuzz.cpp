// The receive path: packets (fuzz/packet_records.h) through the stream receiver, which reassembles
// them by timestamp, decodes each complete picture with the bounded H.263 decoder and says what
// happened.
#include <cstddef>
#include <cstdint>

#include "core/h263codec.h"
#include "core/stream.h"
#include "fuzz/packet_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zqv::VideoReceiver r;
  uint64_t now = 0;
  zqvfuzz::ForEachPacket(data, size, [&](uint16_t seq, uint32_t ts, bool marker, const uint8_t* payload, size_t n) {
    const zqv::ReceiveEvents e = r.Add(seq, ts, marker, payload, n, now += 33);
    const zqv::I420Frame& f = r.Newest();
    if (e.shown && (f.width > zqv::kMaxDecodeWidth || f.height > zqv::kMaxDecodeHeight ||
                    f.data.size() < size_t(f.width) * f.height)) {
      __builtin_trap();
    }
  });
  return 0;
}
