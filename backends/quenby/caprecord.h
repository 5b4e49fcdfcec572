// The 72-byte capability record quenby.dll builds and compares, little-endian:
//   0 kind (32 bits; 2 H.263)          8 the maker's first identifying value (32 bits)
//  16 option flags 0x8000 PB frames, 0x4000 advanced prediction; the maker's second identifying value in
//     the bits 0x1FFF of the same word
//  18 the "Frames" value              20 the "AdvancedPrediction" value
//  24 the maker's third identifying value (16 bits)
//  28 maximum bit rate (32 bits)      32-36 picture intervals SQCIF, QCIF, CIF, 4CIF, 16CIF (0: not offered)
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::quenby {

inline constexpr size_t kRecordSize = 72;
inline constexpr uint32_t kMaxEntries = 256;
inline constexpr int kPictureSizes = 5;
inline constexpr uint32_t kKindH263 = 2;
inline constexpr uint16_t kOptionPbFrames = 0x8000;
inline constexpr uint16_t kOptionAdvancedPrediction = 0x4000;
inline constexpr uint16_t kOptionFlags = 0xE000;
inline constexpr uint16_t kMakerValueMask = 0x1FFF;
// The maker's identifying values this store writes into its own records (at 8, 16 and 24).
inline constexpr uint32_t kMakerValue8 = 0x5A51;
inline constexpr uint16_t kMakerValue16 = 0x0020;
inline constexpr uint16_t kMakerValue24 = 0x0133;

struct CapRecord {
  uint8_t bytes[kRecordSize] = {};
};

inline uint16_t Get16(const uint8_t* r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }
inline uint32_t Kind(const uint8_t* r) { return Get16(r, 0) | static_cast<uint32_t>(Get16(r, 2)) << 16; }
inline void Put16(uint8_t* r, size_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* r, size_t at, uint32_t v) {
  Put16(r, at, static_cast<uint16_t>(v));
  Put16(r, at + 2, static_cast<uint16_t>(v >> 16));
}

inline CapRecord MakeH263Record(int size, uint8_t interval, uint16_t frames, uint16_t prediction, uint32_t maxBitrate) {
  CapRecord c;
  uint8_t* r = c.bytes;
  Put32(r, 0, kKindH263);
  Put32(r, 8, kMakerValue8);
  const uint16_t options = (frames ? kOptionPbFrames : 0) | (prediction ? kOptionAdvancedPrediction : 0);
  Put16(r, 16, static_cast<uint16_t>(options | kMakerValue16));
  Put16(r, 18, frames);
  Put16(r, 20, prediction);
  Put16(r, 24, kMakerValue24);
  Put32(r, 28, maxBitrate);
  if (size >= 0 && size < kPictureSizes) r[32 + size] = interval;
  return c;
}

// Both H.263 with a picture size that both offer (a non-zero interval on each). The option flags both
// hold go into `result` (when given); the rest of it is left as it is.
inline bool VideoInteroperable(const uint8_t* local, const uint8_t* remote, uint8_t* result) {
  if (Kind(local) != kKindH263 || Kind(remote) != kKindH263) return false;
  bool common = false;
  for (int s = 0; s < kPictureSizes; ++s) common = common || (local[32 + s] != 0 && remote[32 + s] != 0);
  if (!common) return false;
  if (result) Put16(result, 16, Get16(local, 16) & Get16(remote, 16) & kOptionFlags);
  return true;
}

}  // namespace qz::quenby
