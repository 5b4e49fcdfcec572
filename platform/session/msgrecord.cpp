/*
 * Packs a message for another process into a flat record and takes such a record apart again.
 * EncodeRecord writes each field at a fixed offset and checks nothing; ParseRecord reads the same
 * offsets, so the two must change together. The parser works from size to header to payload and
 * fills its result only after the last check. CrossesProcesses holds the list of messages that may
 * travel, and NoticeBytesValid judges the blocks of those that carry one.
 */
#include "session/msgrecord.h"
#include "session/noticebytes.h"

namespace qz::session {
namespace {

constexpr uint32_t kMagic = 0x524D5A51;  // "QZMR"
constexpr uint16_t kVersion = 1;

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Shifting out one byte at a time gives the same little-endian order on every host: 0x0409 is
// stored as 09 04 00 00. The buffer must already reach at + 4.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift, since a top byte of 0x80 or more shifted by 24 as int
// would run into the sign bit.
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) {
  return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

// Replies, Show and Activate are left out, so the parser does not hold their message field to the
// list of allowed messages.
bool CarriesMessage(RecordKind k) { return k == RecordKind::Send || k == RecordKind::Notify || k == RecordKind::Post; }

}  // namespace

bool CrossesProcesses(uint32_t message) {
  if (message >= kFirstUserMessage) return message <= kLastMessage;
  // Below WM_USER: the system's messages whose arguments are numbers only. Append new ones here.
  static constexpr uint32_t kScalar[] = {
      0x0000,                                                                  // WM_NULL
      0x000E,                                                                  // WM_GETTEXTLENGTH
      0x0010,                                                                  // WM_CLOSE
      0x0011,                                                                  // WM_QUERYENDSESSION
      0x0012,                                                                  // WM_QUIT
      0x0016,                                                                  // WM_ENDSESSION
      0x001A,                                                                  // WM_WININICHANGE, its text carried
      0x001C,                                                                  // WM_ACTIVATEAPP
      0x001F,                                                                  // WM_CANCELMODE
      0x004A,                                                                  // WM_COPYDATA, carried with its bytes
      0x0100, 0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0106, 0x0107,          // WM_KEYDOWN .. WM_SYSDEADCHAR
      0x0111,                                                                  // WM_COMMAND
      0x0112,                                                                  // WM_SYSCOMMAND
      0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206, 0x0207, 0x0208, 0x0209,  // mouse buttons
      0x03D0, 0x03D1,  // MM_MIXM_LINE_CHANGE, MM_MIXM_CONTROL_CHANGE: a mixer handle and a line or control id
      0x0219,          // WM_DEVICECHANGE, its broadcast record carried
  };
  for (uint32_t m : kScalar) {
    if (m == message) return true;
  }
  return false;
}

std::vector<uint8_t> EncodeRecord(const MessageRecord& r) {
  std::vector<uint8_t> b(kRecordHeader + r.data.size());
  Put32(b, 0, kMagic);
  Put16(b, 4, kVersion);
  Put16(b, 6, static_cast<uint16_t>(r.kind));
  Put32(b, 8, r.requestId);
  Put32(b, 12, r.hwnd);
  Put32(b, 16, r.message);
  Put32(b, 20, r.status);
  Put64(b, 24, r.wParam);
  Put64(b, 32, r.lParam);
  Put64(b, 40, r.copyDataTag);
  Put32(b, 48, static_cast<uint32_t>(r.data.size()));
  Put32(b, 52, r.senderTid);
  for (size_t i = 0; i < r.data.size(); ++i) b[kRecordHeader + i] = r.data[i];
  return b;
}

RecordError ParseRecord(const uint8_t* p, size_t size, MessageRecord& out) {
  // Must come first: with 56 bytes present, every fixed offset below can be read, and the
  // subtraction for the payload length cannot wrap.
  if (!p || size < kRecordHeader) return RecordError::TooShort;
  if (size > kMaxRecord) return RecordError::TooLong;
  if (Get32(p) != kMagic) return RecordError::BadMagic;
  if (Get16(p + 4) != kVersion) return RecordError::BadVersion;
  const uint16_t kind = Get16(p + 6);
  // Relies on the kinds being numbered without gaps from Send to Activate; a kind added after
  // Activate needs this bound moved.
  if (kind < static_cast<uint16_t>(RecordKind::Send) || kind > static_cast<uint16_t>(RecordKind::Activate)) {
    return RecordError::UnknownKind;
  }
  const uint32_t length = Get32(p + 48);
  if (length > kMaxCopyData) return RecordError::TooLong;
  // A length of 10 needs a record of exactly 66 bytes; trailing bytes are refused as well as
  // missing ones.
  if (length != size - kRecordHeader) return RecordError::LengthMismatch;
  const auto k = static_cast<RecordKind>(kind);
  const uint32_t message = Get32(p + 16);
  const bool copyData = k == RecordKind::Send && message == kCopyDataMessage;
  const bool notice = CarriesNoticeBytes(message);
  if (length != 0 && !copyData && !(notice && k == RecordKind::Send)) return RecordError::UnexpectedData;
  if (notice && length != 0 && !NoticeBytesValid(message, p + kRecordHeader, length)) {
    return RecordError::UnexpectedData;
  }
  // A notice's block travels as bytes; a pointer of the sender's means nothing here.
  if (notice && CarriesMessage(k) && Get64(p + 32) != 0) return RecordError::PointerMessage;
  // WM_COPYDATA is on the allowed list, so the second half is what keeps it to Send; posted or
  // notified without bytes, it gets as far as this and is refused.
  if (CarriesMessage(k) && (!CrossesProcesses(message) || (message == kCopyDataMessage && !copyData))) {
    return RecordError::PointerMessage;
  }
  out.kind = k;
  out.requestId = Get32(p + 8);
  out.hwnd = Get32(p + 12);
  out.message = message;
  out.status = Get32(p + 20);
  out.wParam = Get64(p + 24);
  out.lParam = Get64(p + 32);
  out.copyDataTag = Get64(p + 40);
  out.senderTid = Get32(p + 52);
  // Replaces whatever out.data held; a record of exactly 56 bytes leaves it empty.
  out.data.assign(p + kRecordHeader, p + size);
  return RecordError::None;
}

}  // namespace qz::session
