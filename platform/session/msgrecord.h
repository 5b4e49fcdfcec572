// The records the processes of a session exchange over their message sockets: a message sent,
// posted or notified to a window of the receiving process, a reply, and the two window operations a
// process asks of another's window (show it, make it the active window of its thread).
//
// Layout, little-endian, field by field:
//   0 magic "QZMR"   4 version (u16)   6 kind (u16)   8 request id (u32)   12 window (u32)
//   16 message (u32) 20 status (u32, replies: 0 or a Win32 error)           24 wParam (u64)
//   32 lParam (u64; a reply's result)  40 copy-data dwData (u64)           48 copy-data length (u32)
//   52 sender thread (u32)             56 copy-data bytes
// Only a sent WM_COPYDATA carries bytes, and a sent WM_WININICHANGE or WM_DEVICECHANGE its block
// (session/noticebytes.h, lParam 0); a record's size is exactly 56 plus its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qz::session {

enum class RecordKind : uint16_t {
  Send = 1,    // wants a reply
  Notify = 2,  // sent, no reply
  Post = 3,
  Reply = 4,
  Show = 5,      // ShowWindow(window, wParam); wants a reply
  Activate = 6,  // the window became the foreground window; no reply
};

// A send's status: the receiving process answers ERROR_TIMEOUT at once when the window's thread is hung
// (only that process knows).
inline constexpr uint32_t kSendAbortIfHung = 1;

inline constexpr size_t kRecordHeader = 56;
inline constexpr size_t kMaxCopyData = 60 * 1024;
inline constexpr size_t kMaxRecord = kRecordHeader + kMaxCopyData;
inline constexpr uint32_t kCopyDataMessage = 0x004A;  // WM_COPYDATA

struct MessageRecord {
  RecordKind kind = RecordKind::Send;
  uint32_t requestId = 0;
  uint32_t hwnd = 0;
  uint32_t message = 0;
  uint32_t status = 0;  // a reply's error; on a send, kSendAbortIfHung or 0
  uint64_t wParam = 0;
  uint64_t lParam = 0;
  uint64_t copyDataTag = 0;
  uint32_t senderTid = 0;
  std::vector<uint8_t> data;
};

enum class RecordError {
  None,
  TooShort,
  BadMagic,
  BadVersion,
  UnknownKind,
  TooLong,
  LengthMismatch,  // the copy-data length is not what the record holds
  UnexpectedData,  // bytes on a record that may carry none
  PointerMessage,  // a message that may not cross processes (its arguments may be pointers)
};

inline constexpr uint32_t kFirstUserMessage = 0x0400;  // WM_USER
inline constexpr uint32_t kFirstAppMessage = 0x8000;   // WM_APP
inline constexpr uint32_t kLastMessage = 0xFFFF;       // the last registered message

// Whether a message may go to a window of another process. Deny by default: below WM_USER only the
// messages known to carry nothing but numbers, and WM_COPYDATA (carried with its bytes, sent only);
// from WM_USER to the last registered message every one, as numbers (the receiver refuses the range
// up to WM_APP for its own controls, whose messages there take pointers); nothing above.
bool CrossesProcesses(uint32_t message);

std::vector<uint8_t> EncodeRecord(const MessageRecord& record);
// Checks every field before anything else is read; `out` is complete only on None.
RecordError ParseRecord(const uint8_t* bytes, size_t size, MessageRecord& out);

}  // namespace qz::session
