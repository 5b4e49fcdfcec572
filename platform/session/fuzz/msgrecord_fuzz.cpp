// Records from other processes reach the message parser straight off the socket: whatever the bytes,
// parsing stays in bounds, what it accepts encodes back to the same bytes, and no message known to take
// pointers is accepted. A notice's block is well formed, and a drag record carried as copy data (the
// OLE drag brokers' only input from other processes) parses within its bytes and encodes back the same.
#include <cstdint>
#include <cstdlib>

#include "com/oledrag_record.h"
#include "session/msgrecord.h"
#include "session/noticebytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qz::session::MessageRecord record;
  if (qz::session::ParseRecord(data, size, record) != qz::session::RecordError::None) return 0;
  if (record.data.size() > qz::session::kMaxCopyData) std::abort();
  // Messages whose arguments are pointers, of every class: window, edit, scroll bar, button, combo box,
  // static, list box, menu; and ids past the last registered one.
  static constexpr uint32_t kPointerMessages[] = {0x0001, 0x000C, 0x000D, 0x0024, 0x002B, 0x004E, 0x0081,
                                                  0x0083, 0x00B0, 0x00B2, 0x00C2, 0x00C4, 0x00EA, 0x00F7,
                                                  0x0143, 0x0170, 0x0180, 0x0189, 0x0198, 0x01E1};
  const bool carriesMessage = record.kind != qz::session::RecordKind::Reply &&
                              record.kind != qz::session::RecordKind::Show &&
                              record.kind != qz::session::RecordKind::Activate;
  if (carriesMessage) {
    for (uint32_t m : kPointerMessages) {
      if (record.message == m) std::abort();
    }
    if (record.message > 0xFFFF || !qz::session::CrossesProcesses(record.message)) std::abort();
  }
  if (qz::session::CarriesNoticeBytes(record.message) && !record.data.empty() &&
      !qz::session::NoticeBytesValid(record.message, record.data.data(), record.data.size())) {
    std::abort();
  }
  qz::com::DragRecord drag;
  if (record.message == qz::session::kCopyDataMessage &&
      qz::com::ParseDragRecord(record.data.data(), record.data.size(), drag)) {
    if (drag.bytes.size() > qz::com::kMaxChunk) std::abort();
    if (qz::com::EncodeDragRecord(drag) != record.data) std::abort();
  }
  const std::vector<uint8_t> again = qz::session::EncodeRecord(record);
  if (again.size() != size) std::abort();
  for (size_t i = 0; i < size; ++i) {
    if (again[i] != data[i]) std::abort();
  }
  return 0;
}
