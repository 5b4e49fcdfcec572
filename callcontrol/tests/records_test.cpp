// Records the session manager and the capability store hand over, read within the lengths they state;
// fixed fields refuse texts that do not fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "records.h"

namespace {

using namespace cfx;

// Turns raw records with fixed byte offsets into C++ values and back, and checks what the builders
// and readers do at the edges of each field. Every test stands alone: it lays out bytes or a
// struct, passes a pointer with a stated size or count to a reader, and checks either the decoded
// fields or the refusal. Small helpers write the raw bytes by hand, so call data and capability
// records are checked against offsets rather than against the code that builds them. Nested
// records can be dropped while the record around them still reads.
TEST(AddressRecord, TextAddressesFitTheirFieldOrAreRefused) {
  SmAddress a;
  ASSERT_TRUE(MakeTextAddress("host.example.org", 1720, &a));
  EXPECT_EQ(AddressType(a), kAddressText);
  EXPECT_EQ(AddressPort(a), 1720);
  EXPECT_EQ(AddressText(a), "host.example.org");
  EXPECT_EQ(a.bytes[10], 'h');

  ASSERT_TRUE(MakeTextAddress(std::string(257, 'a'), 0, &a));  // 257 characters and the terminator
  EXPECT_EQ(AddressText(a).size(), 257u);
  SmAddress untouched;
  ASSERT_TRUE(MakeTextAddress("kept", 0, &untouched));
  // A refused text must leave the output record as it was; the check for "kept" below covers both
  // this refusal and the next one.
  EXPECT_FALSE(MakeTextAddress(std::string(258, 'b'), 0, &untouched));
  // The explicit length 3 keeps the zero inside the string. Without it the string would end at "a"
  // and would be accepted.
  EXPECT_FALSE(MakeTextAddress(std::string("a\0b", 3), 0, &untouched));
  EXPECT_EQ(AddressText(untouched), "kept");

  SmAddress unterminated;
  // Fills the text field to its last byte, so there is no terminator to find. The reader must then
  // give an empty text instead of running past the record.
  std::memset(unterminated.bytes + 10, 'z', SmAddress::kTextBytes);
  EXPECT_EQ(AddressText(unterminated), "");
}

TEST(AddressRecord, BinaryAddressLayout) {
  SmAddress a = MakeIpv4Address(ParseDottedIPv4("192.168.1.20"), 0);
  EXPECT_EQ(AddressType(a), kAddressIpv4);
  const uint8_t expected[16] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 1, 168, 192};
  EXPECT_EQ(std::memcmp(a.bytes, expected, sizeof expected), 0);
  EXPECT_EQ(AddressIpv4(a), 0xC0A80114u);
}

TEST(AddressRecord, WideAndNarrowConversions) {
  EXPECT_EQ(AddressRecordToWide(nullptr), nullptr);
  EXPECT_EQ(AddressRecordToNarrow(nullptr), nullptr);

  SmAddress text;
  ASSERT_TRUE(MakeTextAddress("caf\xe9.example", 1503, &text));
  auto wide = AddressRecordToWide(&text);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->bytes[0], 1);
  // The port sits at offset 8, low byte first: 1503 is 0x05DF, so the bytes are 0xDF and 0x05.
  EXPECT_EQ(wide->bytes[8] | wide->bytes[9] << 8, 1503);
  // Wide text also starts at offset 10 but takes two bytes a character. The accented letter has
  // index 3, so its low byte is at 16 and its high byte, zero, at 17.
  EXPECT_EQ(wide->bytes[10 + 2 * 3], 0xE9);
  EXPECT_EQ(wide->bytes[10 + 2 * 3 + 1], 0);
  auto back = AddressRecordToNarrow(wide.get());
  ASSERT_NE(back, nullptr);
  // Compares whole records, so the bytes behind the terminator have to survive the round trip as
  // well as the text.
  EXPECT_EQ(std::memcmp(back->bytes, text.bytes, sizeof text.bytes), 0);

  SmAddress binary = MakeIpv4Address(0x0A000001u, 80);
  auto wideBinary = AddressRecordToWide(&binary);
  ASSERT_NE(wideBinary, nullptr);
  EXPECT_EQ(AddressIpv4(*AddressRecordToNarrow(wideBinary.get())), 0x0A000001u);

  // 257 characters fit the narrow field but not the 255 units of the wide one.
  SmAddress longest;
  ASSERT_TRUE(MakeTextAddress(std::string(257, 'q'), 0, &longest));
  EXPECT_EQ(AddressRecordToWide(&longest), nullptr);
  SmAddressWide unterminated;
  unterminated.bytes[0] = 1;
  // Sets the low byte of every unit to a nonzero value, which is enough to leave no zero unit
  // anywhere in the text.
  for (size_t i = 10; i < SmAddressWide::kSize; i += 2) {
    unterminated.bytes[i] = 'w';
  }
  EXPECT_EQ(AddressRecordToNarrow(&unterminated), nullptr);
}

// Writes call data by hand: email at 0, server at 64, marker at 128 and the word at 132. Texts
// under 64 characters are ended by the zero fill, while one of exactly 64 leaves its field without
// a terminator. Only the low byte of the word is stored, so pass values below 256.
std::vector<uint8_t> CallBytes(const std::string& email, const std::string& server, const char marker[4],
                               uint32_t word) {
  std::vector<uint8_t> d(kCallDataSize, 0);
  std::memcpy(d.data(), email.data(), std::min<size_t>(email.size(), 64));
  std::memcpy(d.data() + 64, server.data(), std::min<size_t>(server.size(), 64));
  std::memcpy(d.data() + 128, marker, 4);
  d[132] = static_cast<uint8_t>(word);
  return d;
}

TEST(CallData, BuiltFieldsKeepTheirPlaces) {
  // Call data cuts a long text where an address record refuses it: of 100 characters 63 remain,
  // and byte 63 is the terminator. The true argument is stored as word 1, which reads back as no
  // video call.
  CallData d = BuildCallData(std::string(100, 'e'), "dir.example.org", true);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data())), std::string(63, 'e'));
  EXPECT_EQ(d[63], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + 64)), "dir.example.org");
  EXPECT_EQ(std::memcmp(d.data() + 128, "CALL", 4), 0);
  EXPECT_EQ(d[132], 1);
  auto read = ReadCallData(d.data(), d.size());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->marked);
  EXPECT_FALSE(read->videoCall);
}

TEST(CallData, ReadWithinItsLength) {
  // A video call needs both the "CALL" marker and a word of 0. A wrong marker or unterminated
  // texts still give a valid result, with the flag off or the texts empty; only a short size
  // refuses the whole record.
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    size_t size;
    bool valid;
    std::string email, server;
    bool videoCall;
  } const cases[] = {
      {"video call", CallBytes("a@b", "srv", "CALL", 0), 136, true, "a@b", "srv", true},
      {"audio call", CallBytes("a@b", "srv", "CALL", 1), 136, true, "a@b", "srv", false},
      {"no marker", CallBytes("a@b", "srv", "XXXX", 0), 136, true, "a@b", "srv", false},
      {"unterminated fields", CallBytes(std::string(64, 'm'), std::string(64, 's'), "CALL", 0), 136, true, "", "",
       true},
      {"short", CallBytes("a@b", "srv", "CALL", 0), 135, false, "", "", false},
  };
  for (const Case& c : cases) {
    // Passes the row's stated size, not the vector's, so the short row can claim 135 bytes
    // although its buffer is as long as the others.
    auto read = ReadCallData(c.data.data(), c.size);
    ASSERT_EQ(read.has_value(), c.valid) << c.what;
    if (read) {
      EXPECT_EQ(read->email, c.email) << c.what;
      EXPECT_EQ(read->server, c.server) << c.what;
      EXPECT_EQ(read->videoCall, c.videoCall) << c.what;
    }
  }
  EXPECT_FALSE(ReadCallData(nullptr, 136));
}

TEST(CallerRecord, BoundedByTheSizesItStates) {
  std::vector<uint8_t> data = CallBytes("ann@example.org", "ils.example.org", "CALL", 0);
  T35Triple t = ProgramT35();
  SmNonStandardParam param{data.data(), static_cast<uint32_t>(data.size()), t.country, t.extension, t.manufacturer};
  const char name[] = {'A', 'n', 'n', 'e', 'x'};  // no terminator within the stated size
  SmCallerRecord record{};
  record.displayName = name;
  // The stated size counts characters without a terminator, so 4 of the 5 give "Anne" and the "x"
  // must not be read.
  record.displayNameSize = 4;
  record.nonStandard = &param;
  std::strcpy(record.ipAddress, "10.0.0.7");

  auto info = ReadCallerRecord(&record, sizeof record);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "Anne");
  EXPECT_EQ(info->ipAddress, "10.0.0.7");
  ASSERT_TRUE(info->data);
  EXPECT_EQ(info->data->server, "ils.example.org");
  EXPECT_TRUE(info->data->videoCall);

  param.length = 100;  // shorter than the call data
  // Only the nested call data is dropped; the caller record itself must still be read, which the
  // dereference here relies on.
  EXPECT_FALSE(ReadCallerRecord(&record, sizeof record)->data);
  // Restores the full length, so that the changed manufacturer is the sole reason for the next
  // refusal.
  param.length = 136;
  param.manufacturer = static_cast<uint16_t>(t.manufacturer + 1);  // another maker's data
  EXPECT_FALSE(ReadCallerRecord(&record, sizeof record)->data);

  // Fills the address field completely, leaving no terminator, so it must read as empty. The null
  // name and null data below count as absent and do not refuse the record.
  std::memset(record.ipAddress, '9', sizeof record.ipAddress);
  record.nonStandard = nullptr;
  record.displayName = nullptr;
  info = ReadCallerRecord(&record, sizeof record);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ipAddress, "");
  EXPECT_EQ(info->name, "");
  EXPECT_FALSE(info->data);

  EXPECT_FALSE(ReadCallerRecord(nullptr, sizeof record));
  EXPECT_FALSE(ReadCallerRecord(&record, sizeof record - 1));
}

// Lays records back to back and numbers them from 1 in their first byte, which is where Kind()
// looks, so a test can tell which record it got.
std::vector<uint8_t> Records(size_t count) {
  std::vector<uint8_t> bytes(count * kCapabilityRecordSize);
  for (size_t i = 0; i < count; ++i) {
    bytes[i * kCapabilityRecordSize] = static_cast<uint8_t>(i + 1);
  }
  return bytes;
}

TEST(CapabilityRecords, CountsAreBoundedByTheBytesGiven) {
  std::vector<uint8_t> two = Records(2);
  auto read = ReadCapabilityRecords(two.data(), two.size(), 2);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[1].Kind(), 2u);
  EXPECT_FALSE(ReadCapabilityRecords(two.data(), two.size(), 3));
  EXPECT_FALSE(ReadCapabilityRecords(two.data(), two.size() - 1, 2));
  EXPECT_FALSE(ReadCapabilityRecords(nullptr, 0, 1));
  // Zero records from a null pointer is a valid empty list, unlike one record from null, which is
  // refused.
  EXPECT_TRUE(ReadCapabilityRecords(nullptr, 0, 0));
  // The buffer really holds this many records, so only the upper limit can cause the refusal.
  std::vector<uint8_t> many = Records(kMaxCapabilityRecords + 1);
  EXPECT_FALSE(ReadCapabilityRecords(many.data(), many.size(), kMaxCapabilityRecords + 1));
}

TEST(CapabilityRecords, FieldOffsets) {
  CapabilityRecord r;
  r.SetKind(4);
  r.SetOptions(0x4000);
  // The first argument is a byte offset into the record, and the value is stored there low byte
  // first: 0x34 at 20, 0x12 at 21.
  r.SetValue(20, 0x1234);
  r.SetMaxBitRate(3652);
  r.SetPictureInterval(1, 2);
  EXPECT_EQ(r.bytes[0], 4);
  EXPECT_EQ(r.bytes[17], 0x40);
  EXPECT_EQ(r.bytes[20], 0x34);
  EXPECT_EQ(r.bytes[21], 0x12);
  EXPECT_EQ(r.bytes[28] | r.bytes[29] << 8, 3652);
  EXPECT_EQ(r.bytes[33], 2);
  EXPECT_EQ(r.PictureInterval(1), 2);
}

TEST(RemoteCapabilities, ReportWithAndWithoutATable) {
  std::vector<uint8_t> three = Records(3);
  SmAddress address = MakeIpv4Address(0x0A000002u, 0);
  SmRemoteCapabilities report{&address, three.data(), static_cast<uint32_t>(three.size()), 3, 0};
  auto read = ReadRemoteCapabilities(&report, sizeof report);
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->address);
  EXPECT_EQ(AddressIpv4(*read->address), 0x0A000002u);
  ASSERT_TRUE(read->table);
  EXPECT_EQ(read->table->size(), 3u);

  // An oversized count costs only the table; the report is still returned.
  report.count = 0xFFFF;  // a count the bytes do not hold
  read = ReadRemoteCapabilities(&report, sizeof report);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->table);
  report.records = nullptr;
  report.address = nullptr;
  read = ReadRemoteCapabilities(&report, sizeof report);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->address);
  EXPECT_FALSE(read->table);
  EXPECT_FALSE(ReadRemoteCapabilities(nullptr, sizeof report));
  EXPECT_FALSE(ReadRemoteCapabilities(&report, 8));
}

// Builds a table the way its taker expects to free it: the pointer array and each record are
// separate C allocations, and nothing here frees them. At least one slot is requested, so a count
// of zero still yields a block to hand over. Kinds run from 10.
void** MallocTable(int count) {
  void** table = static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(count > 0 ? count : 1)));
  for (int i = 0; i < count; ++i) {
    table[i] = std::calloc(1, kCapabilityRecordSize);
    static_cast<uint8_t*>(table[i])[0] = static_cast<uint8_t>(10 + i);
  }
  return table;
}

TEST(CapabilityTable, TakenOverAndFreed) {
  // Leaks would show under the address sanitizer.
  std::vector<CapabilityRecord> taken = TakeCapabilityTable(MallocTable(2), 2);
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[1].Kind(), 11u);
  EXPECT_TRUE(TakeCapabilityTable(nullptr, 3).empty());
  // A negative count must give an empty result and still release the pointer array.
  EXPECT_TRUE(TakeCapabilityTable(MallocTable(0), -1).empty());
  EXPECT_TRUE(TakeCapabilityTable(MallocTable(0), 0).empty());
}

TEST(ProgramMessage, WordsAndBounds) {
  auto bytes = BuildProgramMessage(5, kAckWanted | 1, 77);
  // Five 32-bit words, low byte first: 1, 8, 5, 0x40000001 and 77. The fourth joins the
  // acknowledge flag, 0x40000000, with code 1, and the masks below separate them again.
  const uint8_t expected[20] = {1, 0, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0x40, 77, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.data(), expected, 20), 0);

  SmNonStandardIndication ind{0, 0, bytes.data(), 20, 0x20, 0x01, 0x1234};
  auto m = ReadNonStandardIndication(&ind, sizeof ind);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->words[3] & kCodeMask, 1u);
  EXPECT_EQ(m->words[3] & kAckWanted, kAckWanted);
  EXPECT_EQ(m->words[4], 77u);
  EXPECT_EQ(m->sender, (T35Triple{0x20, 0x01, 0x1234}));

  ind.dataLength = 19;  // the five words need 20 bytes
  EXPECT_FALSE(ReadNonStandardIndication(&ind, sizeof ind));
  // Puts the valid length back, so the null pointer alone has to cause the refusal.
  ind.dataLength = 20;
  ind.data = nullptr;
  EXPECT_FALSE(ReadNonStandardIndication(&ind, sizeof ind));
  EXPECT_FALSE(ReadNonStandardIndication(&ind, sizeof ind - 1));
  EXPECT_FALSE(ReadNonStandardIndication(nullptr, sizeof ind));
}

}  // namespace
