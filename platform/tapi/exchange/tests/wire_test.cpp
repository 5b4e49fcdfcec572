// The exchange's records: what round-trips, and a table of records refused whole.
#include "tapi/exchange/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qz::exchange;

// A record built by hand, field by field, apart from Encode.
std::vector<uint8_t> Raw(uint16_t type, const std::vector<std::pair<uint16_t, std::string>>& fields,
                         uint32_t magic = 0x57585A51, uint16_t version = 1) {
  // Written low byte first without using the encoder, so a mistake shared by both directions
  // cannot hide. Nothing is bounded here, which lets the cases below build records that must be
  // refused.
  std::vector<uint8_t> payload;
  for (const auto& [tag, value] : fields) {
    payload.push_back(uint8_t(tag));
    payload.push_back(uint8_t(tag >> 8));
    payload.push_back(uint8_t(value.size()));
    payload.push_back(uint8_t(value.size() >> 8));
    payload.insert(payload.end(), value.begin(), value.end());
  }
  std::vector<uint8_t> out = {uint8_t(magic),   uint8_t(magic >> 8),   uint8_t(magic >> 16), uint8_t(magic >> 24),
                              uint8_t(version), uint8_t(version >> 8), uint8_t(type),        uint8_t(type >> 8)};
  const uint32_t n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The braces build the string from a list of characters, so zero bytes stay in: U32(1) is 01 00 00
// 00, four bytes long.
std::string U32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// Three records lie end to end in one buffer, 170, 4120 and 47 bytes long, and each decode starts
// where the record before it ended. The name and the data sit exactly at their upper limits.
TEST(ExchangeWire, MessagesRoundTripAndRecordsFollowEachOther) {
  Message reg;
  reg.type = MessageType::Register;
  reg.number = "5550101";
  reg.name = std::string(kMaxNameBytes, 'n');
  reg.flags = 1;
  reg.rate = 33600;
  Message data;
  data.type = MessageType::Data;
  data.call = 7;
  data.data = std::vector<uint8_t>(kMaxDataBytes, 0xEE);
  Message speaker;
  speaker.type = MessageType::SetSpeaker;
  speaker.number = "5550101";
  speaker.mode = 8;
  speaker.gain = 0xFFFF;
  // A zero that is set must come back as set: the comparison is between optionals, so an absent
  // volume would not equal it.
  speaker.volume = 0;
  std::vector<uint8_t> stream = Encode(reg);
  std::vector<uint8_t> second = Encode(data);
  stream.insert(stream.end(), second.begin(), second.end());
  const size_t twoRecords = stream.size();
  std::vector<uint8_t> third = Encode(speaker);
  stream.insert(stream.end(), third.begin(), third.end());

  Decoded first = Decode(stream.data(), stream.size());
  ASSERT_EQ(first.error, WireError::None) << WireErrorName(first.error);
  EXPECT_EQ(first.message, reg);
  Decoded next = Decode(stream.data() + first.consumed, stream.size() - first.consumed);
  ASSERT_EQ(next.error, WireError::None);
  EXPECT_EQ(next.message, data);
  EXPECT_EQ(first.consumed + next.consumed, twoRecords);
  Decoded last = Decode(stream.data() + twoRecords, stream.size() - twoRecords);
  ASSERT_EQ(last.error, WireError::None);
  EXPECT_EQ(last.message, speaker) << "the speakerphone's mode, gain and volume";
  EXPECT_EQ(Decode(stream.data(), 11).error, WireError::NeedMore) << "a header not yet whole";
  EXPECT_EQ(Decode(stream.data(), first.consumed - 1).error, WireError::NeedMore) << "a payload not yet whole";
}

// Decode returns the first error it meets, so each row breaks a single rule. Rows may leave out
// fields their type would normally carry, since the decoder does not look for missing ones.
TEST(ExchangeWire, RefusesEveryBrokenRule) {
  const std::string digits31(31, '5');
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    WireError expected;
  } cases[] = {
      {"bad magic", Raw(2, {}, 0x12345678), WireError::BadMagic},
      {"unknown version", Raw(2, {}, 0x57585A51, 2), WireError::BadVersion},
      {"unknown type", Raw(99, {}), WireError::UnknownType},
      {"unknown field", Raw(2, {{200, "x"}}), WireError::UnknownField},
      {"repeated field", Raw(6, {{2, U32(1)}, {2, U32(2)}}), WireError::RepeatedField},
      {"short integer", Raw(6, {{2, "abc"}}), WireError::BadInteger},
      {"number with a dash", Raw(2, {{16, "555-0101"}}), WireError::BadNumber},
      {"number of 32 digits", Raw(2, {{16, digits31 + "5"}}), WireError::BadNumber},
      {"empty number", Raw(2, {{16, ""}}), WireError::BadNumber},
      {"caller name of 128 bytes", Raw(2, {{17, std::string(128, 'a')}}), WireError::BadName},
      {"caller name with a zero", Raw(2, {{17, std::string("a\0b", 3)}}), WireError::BadName},
      {"dial string with a control character", Raw(5, {{18, "12\n"}}), WireError::BadDialText},
      {"dial string of 128", Raw(5, {{18, std::string(128, '1')}}), WireError::BadDialText},
      {"data over 4 KiB", Raw(10, {{19, std::string(4097, 'd')}}), WireError::BadData},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes.data(), c.bytes.size()).error, c.expected) << c.what;

  // Two equal records are built, one for the pointer and one for the size; both temporaries live
  // until the whole expression ends.
  EXPECT_EQ(Decode(Raw(2, {{16, digits31}}).data(), Raw(2, {{16, digits31}}).size()).error, WireError::None)
      << "31 digits is the limit, not over it";
  // A field whose length runs past its record, though the bytes after it are there.
  std::vector<uint8_t> past = Raw(5, {{18, "1234"}});
  // The length was 8: 4 bytes of tag and length, then 4 of text. At 6 the record claims 18 of the
  // 20 bytes present, so it counts as whole, but only 2 bytes remain for a value of 4.
  past[8] = 6;  // the payload now ends inside the field
  EXPECT_EQ(Decode(past.data(), past.size()).error, WireError::Truncated);
  std::vector<uint8_t> huge = Raw(10, {});
  // Byte 10 is the third of the length, so a 1 there means 65536, above the 65524 that fit beside
  // the header. Only 12 bytes are present: the limit is tested before any wait for the payload.
  huge[10] = 0x01;  // a payload of 64 KiB: over the record's limit with its header
  EXPECT_EQ(Decode(huge.data(), huge.size()).error, WireError::TooLong);
  EXPECT_EQ(Decode(Raw(2, {}, 0x12345678).data(), 4).error, WireError::BadMagic) << "refused from its first bytes";
}

}  // namespace
