// G.711 mu-law: 14-bit-magnitude samples companded into 8 bits (sign, 3-bit segment, 4-bit step),
// with the standard bias of 0x84 and the code word sent inverted.
#pragma once

#include <cstdint>

namespace qz::rtp {

inline uint8_t MuLawEncode(int16_t sample) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 32635;
  int s = sample;
  const int sign = s < 0 ? 0x80 : 0;
  if (s < 0) s = -s;
  if (s > kClip) s = kClip;
  s += kBias;
  int segment = 7;
  for (int mask = 0x4000; (s & mask) == 0 && segment > 0; mask >>= 1) --segment;
  const int step = (s >> (segment + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | segment << 4 | step));
}

inline int16_t MuLawDecode(uint8_t code) {
  const int u = static_cast<uint8_t>(~code);
  const int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

}  // namespace qz::rtp
