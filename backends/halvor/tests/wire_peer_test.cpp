// halvor.dll against a peer of the tests' own that speaks the framing by hand: records that are bad,
// out of order or not what they claim are refused, and the call carries on or fails as it should.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "framing.h"
#include "instance.h"
#include "wire_peer.h"

namespace halvortest {
namespace {

using halvor::Field;
using halvor::Record;
using halvor::RecordType;
using Bytes = std::vector<uint8_t>;

Record SetupRecord(uint32_t id) {
  Record r(RecordType::Setup);
  r.SetU32(Field::CallId, id).SetText(Field::CallingName, "Wire").SetText(Field::AudioCodecs, "PCMU");
  return r;
}

Bytes Header(uint8_t version, uint8_t type, uint32_t length) {
  Bytes b = {'Q', 'Z', 'S', 'M', version, type, 0, 0};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(length >> (8 * i)));
  return b;
}

// A setup whose field `id` holds `value` as given.
Bytes SetupWith(uint16_t id, const Bytes& value) {
  Bytes b = halvor::Encode(SetupRecord(1));
  b.push_back(static_cast<uint8_t>(id));
  b.push_back(static_cast<uint8_t>(id >> 8));
  b.push_back(static_cast<uint8_t>(value.size()));
  b.push_back(static_cast<uint8_t>(value.size() >> 8));
  b.insert(b.end(), value.begin(), value.end());
  const uint32_t n = static_cast<uint32_t>(b.size() - halvor::kHeaderSize);
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(n >> (8 * i));
  return b;
}

TEST(HalvorWire, BadSetupsAreReleasedAsIncompatibleAndNeverReachTheProgram) {
  Instance b("b", Address(10, 2), {"RecordTimeoutMs=300"});
  struct Row {
    const char* what;
    Bytes bytes;
  };
  Bytes capsOver = {1, 1};  // 257 records
  capsOver.resize(2 + 257 * 72, 0);
  const Bytes setup = halvor::Encode(SetupRecord(1));
  const Bytes connect = halvor::Encode(Record(RecordType::Connect).SetU32(Field::CallId, 1));
  const Row rows[] = {
      {"bad magic", {'X', 'Z', 'S', 'M', 1, 1, 0, 0, 0, 0, 0, 0}},
      {"a later framing version", Header(2, 1, 0)},
      {"a length over 64 KiB", Header(1, 1, 70000)},
      {"an unknown record type", Header(1, 77, 0)},
      {"a text without its terminator", SetupWith(2, Bytes{'A', 'n', 'n'})},
      {"call data of 135 bytes", SetupWith(3, Bytes(135, 0))},
      {"more than 256 capability records", SetupWith(10, capsOver)},
      {"a connect before any setup", connect},
      {"a record that stalls mid-way", Bytes(setup.begin(), setup.begin() + 20)},
  };
  for (const Row& row : rows) {
    WirePeer peer(Address(10, 3), b.address());
    ASSERT_TRUE(peer.connected()) << row.what;
    peer.Send(row.bytes);
    std::optional<Record> answer = peer.NextCall();
    ASSERT_TRUE(answer) << row.what;
    EXPECT_EQ(answer->type, RecordType::Release) << row.what;
    EXPECT_EQ(answer->U32(Field::Reason), static_cast<uint32_t>(halvor::ReleaseReason::Incompatible)) << row.what;
    EXPECT_FALSE(peer.Next()) << row.what << ": the connection closes";
  }
  // A good setup afterwards is heard, with the socket's own address whatever the caller claims.
  WirePeer peer(Address(10, 3), b.address());
  peer.Send(SetupRecord(5).SetText(Field::ClaimedAddress, "10.9.9.9"));
  EXPECT_EQ(Word(b.Expect("advise 1 "), "ip"), Address(10, 3));
  EXPECT_EQ(b.Count("advise 1 "), 1);
  std::optional<Record> alerting = peer.NextCall();
  ASSERT_TRUE(alerting);
  EXPECT_EQ(alerting->type, RecordType::Alerting);
  EXPECT_EQ(alerting->U32(Field::CallId), 5u);
}

TEST(HalvorWire, RecordsOutOfOrderOrForAnotherCallChangeNothingAndABadOneEndsTheCall) {
  Instance b("b", Address(11, 2));
  WirePeer peer(Address(11, 3), b.address());
  peer.Send(SetupRecord(9));
  b.Expect("advise 1 ");
  ASSERT_EQ(peer.NextCall()->type, RecordType::Alerting);

  // A second setup, a release of another call, an acknowledgement of a channel never opened.
  peer.Send(SetupRecord(9));
  peer.Send(Record(RecordType::Release).SetU32(Field::CallId, 10).SetU32(Field::Reason, 0));
  peer.Send(Record(RecordType::OpenAck)
                .SetU32(Field::CallId, 9)
                .SetU32(Field::Channel, 2)
                .SetAddress(Field::RtpAddress, {0x7F000001, 4000})
                .SetAddress(Field::RtcpAddress, {0x7F000001, 4001}));
  // A second caller meanwhile is busy, and closed.
  {
    WirePeer other(Address(11, 4), b.address());
    other.Send(SetupRecord(33));
    std::optional<Record> busy = other.NextCall();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->U32(Field::Reason), static_cast<uint32_t>(halvor::ReleaseReason::Busy));
    EXPECT_EQ(busy->U32(Field::CallId), 33u);
    EXPECT_FALSE(other.Next());
  }
  b.Do("answer");
  std::optional<Record> connect = peer.NextCall();
  ASSERT_TRUE(connect);
  EXPECT_EQ(connect->type, RecordType::Connect);
  b.Expect("advise 3 ");
  EXPECT_EQ(b.Count("advise 1 "), 1);
  EXPECT_FALSE(b.Saw("advise 7") || b.Saw("advise 6") || b.Saw("session"));

  // A message from another maker's product is handed over as sent (the program ignores it).
  const uint8_t foreign[4] = {0x31, 0, 0x34, 0x12};
  const uint8_t data[20] = {1, 0, 0, 0, 8};
  peer.Send(Record(RecordType::NonStandard)
                .SetU32(Field::CallId, 9)
                .SetU32(Field::Value, 2)
                .SetBytes(Field::Data, data, sizeof data)
                .SetBytes(Field::T35, foreign, sizeof foreign));
  EXPECT_EQ(Word(b.Expect("session 13 "), "own"), "0");

  // A malformed record mid-call: released as incompatible, and the program hears the peer is gone.
  peer.Send(Bytes{'B', 'A', 'D', '!', 1, 5, 0, 0, 0, 0, 0, 0});
  b.Expect("advise 48 ");
  std::optional<Record> release = peer.NextCall();
  ASSERT_TRUE(release);
  EXPECT_EQ(release->type, RecordType::Release);
  EXPECT_EQ(release->U32(Field::Reason), static_cast<uint32_t>(halvor::ReleaseReason::Incompatible));
}

}  // namespace
}  // namespace halvortest
