// The records of the message sockets: their byte layout, and what the parser refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "session/msgrecord.h"

namespace {

using qz::session::EncodeRecord;
using qz::session::MessageRecord;
using qz::session::ParseRecord;
using qz::session::RecordError;
using qz::session::RecordKind;

// Pins the byte layout independently of the parser: a round trip alone would still pass if encoder
// and parser moved a field together.
TEST(MessageRecord, FieldsSitAtTheirOffsetsLittleEndian) {
  MessageRecord r;
  r.kind = RecordKind::Send;
  // Values with differing bytes expose a swapped order: 0x01020304 must appear as 04 03 02 01.
  r.requestId = 0x01020304;
  r.hwnd = 0x0000C001;
  r.message = 0x4A;
  r.status = 0;
  r.wParam = 0x1122334455667788ull;
  r.lParam = 0;
  r.copyDataTag = 224;
  r.senderTid = 0x0A0B0C0D;
  r.data = {0xAA, 0xBB, 0xCC};
  const std::vector<uint8_t> b = EncodeRecord(r);
  // The header takes 56 bytes: version at 4, kind at 6, id at 8, message at 16, wParam at 24, data
  // length at 48 and sender thread at 52. The three data bytes follow, 59 in all.
  const std::vector<uint8_t> expected = {'Q',  'Z',  'M',  'R',  1,    0,    1,    0,
                                         0x04, 0x03, 0x02, 0x01, 0x01, 0xC0, 0,    0,  // magic, version, kind, id, hwnd
                                         0x4A, 0,    0,    0,    0,    0,    0,    0,  // message, status
                                         0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // wParam
                                         0,    0,    0,    0,    0,    0,    0,    0,     // lParam
                                         224,  0,    0,    0,    0,    0,    0,    0,     // dwData
                                         3,    0,    0,    0,    0x0D, 0x0C, 0x0B, 0x0A,  // length, sender thread
                                         0xAA, 0xBB, 0xCC};
  EXPECT_EQ(b, expected);
  MessageRecord back;
  // Stops the test on a refused record, since the fields compared below would then mean nothing.
  ASSERT_EQ(ParseRecord(b.data(), b.size(), back), RecordError::None);
  EXPECT_EQ(back.requestId, r.requestId);
  EXPECT_EQ(back.wParam, r.wParam);
  EXPECT_EQ(back.copyDataTag, 224u);
  EXPECT_EQ(back.senderTid, r.senderTid);
  EXPECT_EQ(back.data, r.data);
}

// Each case expects one particular error, so the table also fixes which check wins when a record
// breaks several rules.
TEST(MessageRecord, ParserRefusesWhatNoSenderMayWrite) {
  // Builds records through the encoder, so their length field agrees with their data; any refusal
  // comes from the kind, the message or the amount of data.
  auto base = [](RecordKind kind, uint32_t message, size_t dataSize) {
    MessageRecord r;
    r.kind = kind;
    r.message = message;
    r.data.assign(dataSize, 1);
    return EncodeRecord(r);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    RecordError expected;
  };
  // The 55 zero bytes are one short of a header and have no valid magic either, yet TooShort is
  // expected, so size is judged first. WM_COPYDATA (0x4A) passes when sent, but is a pointer
  // message when notified, even with no data.
  std::vector<Case> cases = {
      {"a posted scalar message", base(RecordKind::Post, 0x401, 0), RecordError::None},
      {"sent copy data", base(RecordKind::Send, 0x4A, 260), RecordError::None},
      {"nothing", {}, RecordError::TooShort},
      {"a header cut short", std::vector<uint8_t>(55, 0), RecordError::TooShort},
      {"copy data over the limit", base(RecordKind::Send, 0x4A, qz::session::kMaxCopyData + 1), RecordError::TooLong},
      {"bytes on a scalar message", base(RecordKind::Send, 0x401, 4), RecordError::UnexpectedData},
      {"bytes on a reply", base(RecordKind::Reply, 0, 4), RecordError::UnexpectedData},
      {"notified copy data", base(RecordKind::Notify, 0x4A, 0), RecordError::PointerMessage},
      {"sent WM_SETTEXT", base(RecordKind::Send, 0x0C, 0), RecordError::PointerMessage},
      {"posted WM_NOTIFY", base(RecordKind::Post, 0x4E, 0), RecordError::PointerMessage},
  };
  // Starts from a valid sent WM_COPYDATA with 8 data bytes, 64 bytes in all, and changes one byte.
  // The length field keeps its correct 8 unless setLength is given.
  auto patched = [&](size_t at, uint8_t value, uint32_t length = 0, bool setLength = false) {
    std::vector<uint8_t> b = base(RecordKind::Send, 0x4A, 8);
    b[at] = value;
    if (setLength) {
      // Writes the length little-endian at offset 48: 9 becomes 09 00 00 00.
      for (int i = 0; i < 4; ++i) b[48 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    return b;
  };
  cases.push_back({"another magic", patched(3, 'X'), RecordError::BadMagic});
  // Offsets 4 and 6 are the low bytes of version and kind; their high bytes stay 0, so the values
  // read are exactly 2, 0 and 7.
  cases.push_back({"another version", patched(4, 2), RecordError::BadVersion});
  cases.push_back({"kind 0", patched(6, 0), RecordError::UnknownKind});
  cases.push_back({"kind 7", patched(6, 7), RecordError::UnknownKind});
  // Byte 60 lies in the data and already holds 1, so only the stated length differs: 9, then 7,
  // against 8 bytes present.
  cases.push_back({"length longer than the bytes", patched(60, 1, 9, true), RecordError::LengthMismatch});
  cases.push_back({"length shorter than the bytes", patched(60, 1, 7, true), RecordError::LengthMismatch});
  // This length also disagrees with the bytes present, but TooLong is expected, so the limit is
  // tested before the match.
  cases.push_back({"length over the limit", patched(60, 1, 0x7FFFFFFF, true), RecordError::TooLong});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageRecord out;
    EXPECT_EQ(ParseRecord(c.bytes.data(), c.bytes.size(), out), c.expected);
  }
}

// The two notices whose lParam is a block: sent, the block travels with them and is checked; posted,
// they carry none; a sender's pointer never crosses.
TEST(MessageRecord, NoticesCarryOnlyWellFormedBlocks) {
  // lParam defaults to 0 because a block travels in the data; the pointer cases at the end of the
  // table set it.
  auto record = [](RecordKind kind, uint32_t message, std::vector<uint8_t> data, uint64_t lParam = 0) {
    MessageRecord r;
    r.kind = kind;
    r.message = message;
    r.lParam = lParam;
    r.data = std::move(data);
    return EncodeRecord(r);
  };
  // A well-formed record of 16 bytes: the first four hold its own size, 16, little-endian. The
  // copy below states 20 while still 16 bytes long.
  const std::vector<uint8_t> devnode = {16, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x2A, 0, 0, 0};
  std::vector<uint8_t> misSized = devnode;
  misSized[0] = 20;
  const std::vector<uint8_t> text = {'W', 'i', 'n', 'd', 'o', 'w', 's', 0};
  const std::vector<uint8_t> unended = {'W', 'i', 'n'};
  // Ends in a zero as a name must, but has an earlier one at index 1, so a check of the last byte
  // alone would accept it.
  const std::vector<uint8_t> twoZeros = {'a', 0, 'b', 0};
  // The four-byte record states its size correctly as 4, so only the 12-byte minimum for the head
  // refuses it. The posted block is well formed and is refused for being posted. A non-zero lParam
  // without data gives PointerMessage, apart from the errors for bad data.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    RecordError expected;
  } cases[] = {
      {"a device record", record(RecordKind::Send, 0x0219, devnode), RecordError::None},
      {"a device change without one", record(RecordKind::Post, 0x0219, {}), RecordError::None},
      {"a section name", record(RecordKind::Send, 0x001A, text), RecordError::None},
      {"a settings change without one", record(RecordKind::Send, 0x001A, {}), RecordError::None},
      {"a record whose size word differs", record(RecordKind::Send, 0x0219, misSized), RecordError::UnexpectedData},
      {"a record shorter than its head", record(RecordKind::Send, 0x0219, {4, 0, 0, 0}), RecordError::UnexpectedData},
      {"a name without its zero", record(RecordKind::Send, 0x001A, unended), RecordError::UnexpectedData},
      {"a zero inside the name", record(RecordKind::Send, 0x001A, twoZeros), RecordError::UnexpectedData},
      {"a posted block", record(RecordKind::Post, 0x0219, devnode), RecordError::UnexpectedData},
      {"a sender's pointer", record(RecordKind::Send, 0x0219, {}, 0x7FFF0000), RecordError::PointerMessage},
      {"a posted pointer", record(RecordKind::Post, 0x001A, {}, 0x7FFF0000), RecordError::PointerMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MessageRecord out;
    EXPECT_EQ(ParseRecord(c.bytes.data(), c.bytes.size(), out), c.expected);
  }
}

// Deny by default: below WM_USER only messages known to carry numbers cross, whatever class of
// control defines the rest; from WM_USER to the last registered id every one does.
TEST(MessageRecord, OnlyMessagesKnownToCarryNumbersCross) {
  // Pairs on either side of a limit matter most: 0x03FF is refused and 0x0400 crosses, 0xFFFF
  // crosses and 0x10000 is refused. Below WM_USER neighbours can differ, as 0x0200 and 0x0201 do,
  // so those ids cannot be judged by range.
  const struct {
    const char* what;
    uint32_t message;
    bool crosses;
  } cases[] = {
      {"WM_NULL", 0x0000, true},
      {"WM_CLOSE", 0x0010, true},
      {"WM_COMMAND", 0x0111, true},
      {"WM_SYSCOMMAND", 0x0112, true},
      {"WM_KEYDOWN", 0x0100, true},
      {"WM_LBUTTONDOWN", 0x0201, true},
      {"WM_COPYDATA", 0x004A, true},
      {"WM_CREATE", 0x0001, false},
      {"MM_MIXM_LINE_CHANGE", 0x03D0, true},
      {"MM_MIXM_CONTROL_CHANGE", 0x03D1, true},
      {"WM_SETTEXT", 0x000C, false},
      {"WM_GETTEXT", 0x000D, false},
      {"WM_NOTIFY", 0x004E, false},
      {"WM_SETFONT", 0x0030, false},
      {"EM_GETSEL", 0x00B0, false},
      {"EM_GETRECT", 0x00B2, false},
      {"EM_REPLACESEL", 0x00C2, false},
      {"EM_GETLINE", 0x00C4, false},
      {"SBM_GETSCROLLINFO", 0x00EA, false},
      {"BM_SETIMAGE", 0x00F7, false},
      {"CB_ADDSTRING", 0x0143, false},
      {"STM_SETICON", 0x0170, false},
      {"LB_ADDSTRING", 0x0180, false},
      {"LB_GETTEXT", 0x0189, false},
      {"LB_GETITEMRECT", 0x0198, false},
      {"MN_GETHMENU", 0x01E1, false},
      {"WM_MOUSEMOVE", 0x0200, false},
      {"an unknown system id", 0x03FF, false},
      {"WM_USER", 0x0400, true},
      {"TCM_FIRST", 0x1300, true},
      {"WM_APP", 0x8000, true},
      {"a registered id", 0xC123, true},
      {"the last registered id", 0xFFFF, true},
      {"past it", 0x10000, false},
      {"the last id", 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Checks the predicate by itself; the record below checks that the parser applies the same
    // rule.
    EXPECT_EQ(qz::session::CrossesProcesses(c.message), c.crosses);
    MessageRecord r;
    r.kind = RecordKind::Post;
    r.message = c.message;
    const std::vector<uint8_t> b = EncodeRecord(r);
    MessageRecord out;
    // WM_COPYDATA is the one exception: it crosses when sent, but a posted one must be refused, so
    // the expected value turns false for 0x004A. For every other row parser and predicate must
    // agree, and a change to just one of them fails here.
    EXPECT_EQ(ParseRecord(b.data(), b.size(), out) == RecordError::None, c.crosses && c.message != 0x004A)
        << "a posted record, refused by the parser too";
  }
}

}  // namespace
