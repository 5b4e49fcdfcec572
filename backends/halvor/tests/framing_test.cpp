// The session manager's record reader: every record the other instance can send is read within its
// bounds, and a bad one is refused whole.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framing.h"

namespace halvor {
namespace {

using Bytes = std::vector<uint8_t>;

// Raw field bytes, for records the encoder would never make.
void AddField(Bytes& b, uint16_t id, const Bytes& value) {
  // Writes one field as the reader expects it: id and value size as 16-bit numbers, low byte
  // first, then the value. Id 900 (0x0384) goes out as 84 03. The size must fit 16 bits, and
  // nothing here checks it against the field's own limit, which lets the bad cases through.
  b.push_back(static_cast<uint8_t>(id));
  b.push_back(static_cast<uint8_t>(id >> 8));
  b.push_back(static_cast<uint8_t>(value.size()));
  b.push_back(static_cast<uint8_t>(value.size() >> 8));
  b.insert(b.end(), value.begin(), value.end());
}
// Stores the size of everything after the header in bytes 8 to 11, low byte first. It must run
// after the last field is added, on a buffer that already holds a whole header, or the subtraction
// wraps. With only the call id the fields take 8 bytes, stored as 08 00 00 00.
void FixLength(Bytes& b) {
  uint32_t n = static_cast<uint32_t>(b.size() - kHeaderSize);
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(n >> (8 * i));
}
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// The terminator is part of the value, so the field size counts it: "Ann" takes 4 bytes.
Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
// A record with its header and the call id, then `fields`.
Bytes Raw(RecordType type, const std::function<void(Bytes&)>& fields) {
  // The length bytes start as zero and are filled in once the fields are known. The call id that
  // follows takes 8 bytes, 4 of field header and 4 of value, so a caller's first field begins 8
  // bytes after the header.
  Bytes b = {'Q', 'Z', 'S', 'M', 1, static_cast<uint8_t>(type), 0, 0, 0, 0, 0, 0};
  AddField(b, 1, U32(7));
  fields(b);
  FixLength(b);
  return b;
}

// A valid setup with numbers, texts, fixed-size bytes, lists and an address, so that one record
// exercises each of those encodings. The two capability records are filled with different bytes to
// show a swap or a repeat.
Record FullSetup() {
  Record r(RecordType::Setup);
  uint8_t callData[kCallDataSize] = {};
  // Copies four characters without a terminator into the middle of the zeroed block.
  std::memcpy(callData + 128, "CALL", 4);
  uint8_t t35[4] = {0x20, 0, 0x51, 0x5A};
  r.SetU32(Field::CallId, 7)
      .SetText(Field::CallingName, "Ann")
      .SetBytes(Field::CallData, callData, sizeof callData)
      .SetBytes(Field::T35, t35, 4)
      .SetText(Field::VendorProduct, "Velor Ombrel")
      .SetTermValues({{"Velor_Version", 0x000B0002}, {"Cpu_Model", 8}})
      .SetText(Field::AudioCodecs, "PCMU")
      .SetCapabilities({Bytes(kCapabilitySize, 1), Bytes(kCapabilitySize, 2)})
      .SetAddress(Field::AudioAddress, {0x7F130102, 40000});
  return r;
}

// Encodes and reads back a setup, then checks that `consumed` is exactly the distance to the next
// record in a stream.
TEST(Framing, RecordsRoundTripWithEveryFieldReadable) {
  const Record setup = FullSetup();
  const Bytes bytes = Encode(setup);
  ReadResult r = ReadRecord(bytes.data(), bytes.size());
  // Stops the test here on failure, since the checks below need a parsed record.
  ASSERT_EQ(r.status, ReadStatus::Complete) << ReadStatusName(r.status);
  EXPECT_EQ(r.consumed, bytes.size());
  EXPECT_EQ(r.record.type, RecordType::Setup);
  EXPECT_EQ(r.record.U32(Field::CallId), 7u);
  EXPECT_EQ(r.record.Text(Field::CallingName), "Ann");
  EXPECT_EQ(r.record.Bytes(Field::CallData).size(), kCallDataSize);
  EXPECT_EQ(r.record.TermValues(), (std::vector<TermValue>{{"Velor_Version", 0x000B0002}, {"Cpu_Model", 8}}));
  EXPECT_EQ(r.record.Capabilities().size(), 2u);
  EXPECT_EQ(r.record.Capabilities()[1], Bytes(kCapabilitySize, 2));
  EXPECT_EQ(r.record.Address(Field::AudioAddress), (NetAddress{0x7F130102, 40000}));
  // A field that was not sent reads as absent.
  EXPECT_FALSE(r.record.Has(Field::ClaimedAddress));

  // Two records back to back are read one at a time.
  Bytes two = bytes;
  // A keep-alive is complete without a call id, while an alerting record without one is refused
  // below: the required fields depend on the type.
  const Bytes keepAlive = Encode(Record(RecordType::KeepAlive));
  two.insert(two.end(), keepAlive.begin(), keepAlive.end());
  r = ReadRecord(two.data(), two.size());
  ASSERT_EQ(r.status, ReadStatus::Complete);
  // The arguments still use the first record's `consumed`; `r` is replaced only after the call
  // returns.
  r = ReadRecord(two.data() + r.consumed, two.size() - r.consumed);
  ASSERT_EQ(r.status, ReadStatus::Complete);
  EXPECT_EQ(r.record.type, RecordType::KeepAlive);
}

// Covers no bytes at all, a cut inside the magic, the header or a field, and one byte short of the
// end. A missing field may therefore be reported only once the declared length has arrived, or a
// slow connection would look like a bad peer.
TEST(Framing, EveryPrefixOfARecordWaitsForMore) {
  const Bytes bytes = Encode(FullSetup());
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_EQ(ReadRecord(bytes.data(), n).status, ReadStatus::NeedMore) << n << " bytes";
  }
}

// The writing side shortens an overlong text, whereas the reader refuses one, as the 256-character
// case below shows.
TEST(Framing, TextsLongerThanTheirLimitAreCutWhenWritten) {
  Record r(RecordType::Alerting);
  r.SetU32(Field::CallId, 1).SetText(Field::CallingName, std::string(400, 'a'));
  const Bytes bytes = Encode(r);
  ReadResult read = ReadRecord(bytes.data(), bytes.size());
  ASSERT_EQ(read.status, ReadStatus::Complete);
  EXPECT_EQ(read.record.Text(Field::CallingName).size(), kMaxText);
}

// One refused input: `make` builds its bytes when the loop reaches it, and `what` names the case
// in a failure message.
struct BadCase {
  const char* what;
  std::function<Bytes()> make;
  ReadStatus expected;
};

// Only a header: `length` is declared but no body follows. An oversized length must therefore be
// refused from these 12 bytes, without waiting for the rest. `magic` must have at least four
// characters.
Bytes Header(const char* magic, uint8_t version, uint8_t type, uint32_t length) {
  Bytes b(magic, magic + 4);
  b.push_back(version);
  b.push_back(type);
  b.push_back(0);
  b.push_back(0);
  Bytes n = U32(length);
  b.insert(b.end(), n.begin(), n.end());
  return b;
}

// The count and the number of records present are separate so that they can disagree. Caps(3, 2)
// claims three and carries two; Caps(257, 257) is consistent, leaving only the count out of
// bounds.
Bytes Caps(uint16_t count, size_t records) {
  Bytes b = {uint8_t(count), uint8_t(count >> 8)};
  b.resize(2 + records * kCapabilitySize, 0);
  return b;
}
// As above, but the entries begin at byte 4, after two zero bytes.
Bytes Modes(uint16_t count, size_t entries) {
  Bytes b = {uint8_t(count), uint8_t(count >> 8), 0, 0};
  b.resize(4 + entries * kModeEntrySize, 0);
  return b;
}

// Each case should break one rule, because the expected status tells which check fired. Cases
// built with Raw already carry call id 7, so adding field 1 again makes a repeat, and a release
// with no further fields lacks only its reason.
TEST(Framing, BadRecordsAreRefusedWhole) {
  const BadCase cases[] = {
      {"bad magic", [] { return Header("QZSX", 1, 5, 0); }, ReadStatus::BadMagic},
      {"bad magic seen in its first byte", [] { return Bytes{'X'}; }, ReadStatus::BadMagic},
      {"a later framing version", [] { return Header("QZSM", 2, 1, 0); }, ReadStatus::BadVersion},
      {"framing version 0", [] { return Header("QZSM", 0, 1, 0); }, ReadStatus::BadVersion},
      {"length over 64 KiB", [] { return Header("QZSM", 1, 1, 64 * 1024); }, ReadStatus::TooLong},
      {"length of 4 GiB", [] { return Header("QZSM", 1, 1, 0xFFFFFFFF); }, ReadStatus::TooLong},
      {"unknown record type", [] { return Header("QZSM", 1, 99, 0); }, ReadStatus::UnknownType},
      {"record type 0", [] { return Header("QZSM", 1, 0, 0); }, ReadStatus::UnknownType},
      {"field header cut by the record's end",
       [] { return Raw(RecordType::Alerting, [](Bytes& b) { b.push_back(2); }); }, ReadStatus::BadField},
      {"field longer than the record",
       [] {
         // The length is patched after the record is finished, so the record's own length stays
         // true. The name then claims 200 bytes where 4 remain.
         Bytes r = Raw(RecordType::Alerting, [](Bytes& b) { AddField(b, 2, Text("Ann")); });
         r[kHeaderSize + 8 + 2] = 200;  // the name's length
         return r;
       },
       ReadStatus::BadField},
      {"text without its terminator",
       [] { return Raw(RecordType::Setup, [](Bytes& b) {
              AddField(b, 2, Bytes{'A', 'n', 'n'});
            }); },
       ReadStatus::BadField},
      {"text with a NUL inside",
       [] { return Raw(RecordType::Setup, [](Bytes& b) {
              // Ends with a proper terminator, so only the inner NUL can be the reason for
              // refusal.
              AddField(b, 2, Bytes{'A', 0, 'n', 0});
            }); },
       ReadStatus::BadField},
      {"text over 255 characters",
       [] { return Raw(RecordType::Setup, [](Bytes& b) { AddField(b, 2, Text(std::string(256, 'a'))); }); },
       ReadStatus::BadField},
      {"call data of 135 bytes", [] { return Raw(RecordType::Setup, [](Bytes& b) { AddField(b, 3, Bytes(135, 0)); }); },
       ReadStatus::BadField},
      {"call data of 137 bytes", [] { return Raw(RecordType::Setup, [](Bytes& b) { AddField(b, 3, Bytes(137, 0)); }); },
       ReadStatus::BadField},
      {"capability count over 256",
       [] { return Raw(RecordType::Connect, [](Bytes& b) { AddField(b, 10, Caps(257, 257)); }); },
       ReadStatus::BadField},
      {"capability count beyond the bytes",
       [] { return Raw(RecordType::Connect, [](Bytes& b) { AddField(b, 10, Caps(3, 2)); }); }, ReadStatus::BadField},
      {"17 mode entries",
       [] {
         return Raw(RecordType::RequestMode, [](Bytes& b) {
           AddField(b, 19, U32(1));
           AddField(b, 21, Modes(17, 17));
         });
       },
       ReadStatus::BadField},
      {"mode count beyond the bytes",
       [] {
         return Raw(RecordType::RequestMode, [](Bytes& b) {
           AddField(b, 19, U32(1));
           // Two entries need 4 + 2 * 108 = 220 bytes; the field holds 112.
           AddField(b, 21, Modes(2, 1));
         });
       },
       ReadStatus::BadField},
      {"non-standard data over 256 bytes",
       [] {
         return Raw(RecordType::NonStandard, [](Bytes& b) {
           AddField(b, 19, U32(2));
           AddField(b, 20, Bytes(257, 0));
           AddField(b, 4, Bytes(4, 0));
         });
       },
       ReadStatus::BadField},
      {"a number field of 3 bytes",
       [] { return Raw(RecordType::Release, [](Bytes& b) { AddField(b, 11, Bytes(3, 0)); }); }, ReadStatus::BadField},
      {"terminal values with a name cut short",
       [] { return Raw(RecordType::Connect, [](Bytes& b) {
              AddField(b, 7, Bytes{'C', 'p', 'u'});
            }); },
       ReadStatus::BadField},
      {"terminal value without its number",
       [] { return Raw(RecordType::Connect, [](Bytes& b) {
              // The name is terminated, but only two of the number's four bytes follow.
              AddField(b, 7, Bytes{'C', 0, 1, 2});
            }); },
       ReadStatus::BadField},
      {"17 terminal values",
       [] {
         return Raw(RecordType::Connect, [](Bytes& b) {
           Bytes v;
           // Each entry is whole: a one-letter name, its NUL and a four-byte zero, 6 bytes in all.
           for (int i = 0; i < 17; ++i) v.insert(v.end(), {'x', 0, 0, 0, 0, 0});
           AddField(b, 7, v);
         });
       },
       ReadStatus::BadField},
      {"a field given twice", [] { return Raw(RecordType::Alerting, [](Bytes& b) { AddField(b, 1, U32(8)); }); },
       ReadStatus::RepeatedField},
      {"a release without its reason", [] { return Raw(RecordType::Release, [](Bytes&) {}); },
       ReadStatus::MissingField},
      {"a record without its call id", [] { return Header("QZSM", 1, static_cast<uint8_t>(RecordType::Alerting), 0); },
       ReadStatus::MissingField},
  };
  for (const BadCase& c : cases) {
    const Bytes bytes = c.make();
    const ReadResult r = ReadRecord(bytes.data(), bytes.size());
    EXPECT_EQ(r.status, c.expected) << c.what << ": " << ReadStatusName(r.status);
    // A refused record consumes nothing and yields no fields, even those read before the bad one,
    // so a caller can't act on half a record.
    EXPECT_EQ(r.consumed, 0u) << c.what;
    EXPECT_TRUE(r.record.fields.empty()) << c.what;
  }
}

// An unknown field id is passed over by its size, unlike an unknown record type, which is refused.
// Only the call id is left in the result.
TEST(Framing, FieldsOfALaterFramingAreSkipped) {
  const Bytes bytes = Raw(RecordType::Alerting, [](Bytes& b) { AddField(b, 900, Bytes(10, 0xEE)); });
  const ReadResult r = ReadRecord(bytes.data(), bytes.size());
  ASSERT_EQ(r.status, ReadStatus::Complete);
  EXPECT_EQ(r.record.fields.size(), 1u);
}

}  // namespace
}  // namespace halvor
