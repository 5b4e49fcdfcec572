// The records a drag source sends, as WM_COPYDATA (dwData kDragRecordTag), to the broker window of the
// thread whose window it drags over: the source's data ahead of the enter, in chunks, then enter, over,
// leave and drop. The broker answers with the target's effect, or 0x80000000 for no target.
//
// Layout, little-endian:
//   0 magic "QZDG"  4 version (u16)  6 op (u16; bit 15: the point is in the target's client area)
//   8 drag id (u32)  12 the top-level target window (u32)
//   16 x (i32)  20 y (i32)  24 key state (u32)  28 allowed effects (u32)
//   data records only: 32 format (u16)  34 reserved (u16)  36 offset (u32)  40 the chunk's bytes
// A record is at most kMaxDragRecord bytes; a data chunk at most kMaxChunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz::com {

inline constexpr uintptr_t kDragRecordTag = 0x47445A51;  // "QZDG"
inline constexpr size_t kDragHeader = 32;
inline constexpr size_t kDragDataHeader = 40;
inline constexpr size_t kMaxChunk = 48 * 1024;
inline constexpr size_t kMaxDragRecord = kDragDataHeader + kMaxChunk;

enum class DragOp : uint16_t { Enter = 1, Over = 2, Leave = 3, Drop = 4, Data = 5 };

struct DragRecord {
  DragOp op = DragOp::Enter;
  uint32_t dragId = 0;
  uint32_t target = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t keyState = 0;
  uint32_t okEffects = 0;
  bool clientPoint = false;  // the point is in the target window's client coordinates, not the screen's
  uint16_t format = 0;  // data records
  uint32_t offset = 0;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> EncodeDragRecord(const DragRecord& r);
// Every field checked before use: a known op, the version, the size (a data record's chunk within
// kMaxChunk, any other record exactly its head), effects within copy, move and link.
bool ParseDragRecord(const uint8_t* bytes, size_t size, DragRecord& out);

}  // namespace qz::com
