// The fuzz inputs of the receive side: records of a 2-byte length, a flags byte and the payload. Flag
// bit 0 is the marker; bits 1-2 move the sequence number (0 or 1: the next, 2: one back, 3: the same
// again); bits 3-7 move the timestamp by that many 3000-tick steps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zqvfuzz {

template <class Fn>
void ForEachPacket(const uint8_t* data, size_t size, Fn&& fn) {
  uint16_t seq = 0;
  uint32_t ts = 0;
  size_t at = 0;
  while (at + 3 <= size) {
    const size_t length = data[at] | size_t{data[at + 1]} << 8;
    const uint8_t flags = data[at + 2];
    at += 3;
    const size_t n = length < size - at ? length : size - at;
    const int move = (flags >> 1) & 3;
    seq = static_cast<uint16_t>(seq + (move == 3 ? 0 : move == 2 ? -1 : 1));
    ts += (flags >> 3) * 3000u;
    fn(seq, ts, (flags & 1) != 0, data + at, n);
    at += n;
  }
}

}  // namespace zqvfuzz
