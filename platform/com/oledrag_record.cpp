/*
 * Converts a DragRecord to the little-endian bytes sent between processes, and back. The encoder
 * writes fixed offsets into a zeroed buffer and checks nothing itself. The parser tests the size
 * before it reads any field and leaves the caller's record untouched when it refuses. Both sides
 * hard-code the same offsets, so a layout change must be made in both.
 */
#include "com/oledrag_record.h"

#include <cstring>

namespace qz::com {
namespace {

constexpr uint32_t kMagic = 0x47445A51;  // "QZDG"
constexpr uint16_t kVersion = 1;
constexpr uint32_t kKnownEffects = 0x7;  // copy, move, link
// Shares the 16-bit word with the op: a Drop at a client point is 4 | 0x8000 = 0x8004, which the
// parser splits again.
constexpr uint16_t kClientPointFlag = 0x8000;

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned first; shifted as an int, 0x80 or more would run into the
// sign bit.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

std::vector<uint8_t> EncodeDragRecord(const DragRecord& r) {
  const bool data = r.op == DragOp::Data;
  // Zero-filled, so the reserved bytes at 34 stay 0, as the parser demands.
  std::vector<uint8_t> b(data ? kDragDataHeader + r.bytes.size() : kDragHeader);
  Put32(b, 0, kMagic);
  Put16(b, 4, kVersion);
  Put16(b, 6, static_cast<uint16_t>(static_cast<uint16_t>(r.op) | (r.clientPoint ? kClientPointFlag : 0)));
  Put32(b, 8, r.dragId);
  Put32(b, 12, r.target);
  Put32(b, 16, static_cast<uint32_t>(r.x));
  Put32(b, 20, static_cast<uint32_t>(r.y));
  Put32(b, 24, r.keyState);
  Put32(b, 28, r.okEffects);
  if (data) {
    Put16(b, 32, r.format);
    Put32(b, 36, r.offset);
    if (!r.bytes.empty()) std::memcpy(b.data() + kDragDataHeader, r.bytes.data(), r.bytes.size());
  }
  return b;
}

bool ParseDragRecord(const uint8_t* p, size_t size, DragRecord& out) {
  if (!p || size < kDragHeader || size > kMaxDragRecord) return false;
  if (Get32(p) != kMagic || Get16(p + 4) != kVersion) return false;
  const uint16_t word = Get16(p + 6);
  const uint16_t op = word & static_cast<uint16_t>(~kClientPointFlag);
  if (op < static_cast<uint16_t>(DragOp::Enter) || op > static_cast<uint16_t>(DragOp::Data)) return false;
  const auto kind = static_cast<DragOp>(op);
  // A data record of exactly 40 bytes passes as an empty chunk.
  if (kind == DragOp::Data ? size < kDragDataHeader : size != kDragHeader) return false;
  if (kind == DragOp::Data && Get16(p + 34) != 0) return false;  // reserved
  const uint32_t okEffects = Get32(p + 28);
  if (okEffects & ~kKnownEffects) return false;
  // Clears what an earlier parse left, such as a data record's format and bytes.
  out = DragRecord{};
  out.op = kind;
  out.clientPoint = (word & kClientPointFlag) != 0;
  out.dragId = Get32(p + 8);
  out.target = Get32(p + 12);
  out.x = static_cast<int32_t>(Get32(p + 16));
  out.y = static_cast<int32_t>(Get32(p + 20));
  out.keyState = Get32(p + 24);
  out.okEffects = okEffects;
  if (kind == DragOp::Data) {
    out.format = Get16(p + 32);
    out.offset = Get32(p + 36);
    out.bytes.assign(p + kDragDataHeader, p + size);
  }
  return true;
}

}  // namespace qz::com
