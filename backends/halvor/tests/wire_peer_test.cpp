// halvor.dll against a peer of the tests' own that speaks the framing by hand: records that are bad,
// out of order or not what they claim are refused, and the call carries on or fails as it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "framing.h"
#include "h323comm/udp.h"
#include "instance.h"
#include "rtp/rtcp.h"
#include "rtp/stream.h"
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

// A capability record of `kind` offering one picture size at `interval`.
Bytes CapabilityRecord(uint32_t kind, int size, uint8_t interval) {
  Bytes r(halvor::kCapabilitySize, 0);
  for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(kind >> (8 * i));
  r[32 + static_cast<size_t>(size)] = interval;
  return r;
}

// The picture intervals the program reads are the caller's H.263 ones within 1-32: an interval out of
// range and a record of another kind write nothing, and the first H.263 record of a size wins.
TEST(HalvorWire, OnlyTheCallersH263PictureIntervalsInRangeReachTheProgram) {
  Instance b("b", Address(17, 2));
  WirePeer peer(Address(17, 3), b.address());
  peer.Send(SetupRecord(5).SetCapabilities(
      {CapabilityRecord(2, 0, 200), CapabilityRecord(3, 2, 1), CapabilityRecord(2, 1, 4), CapabilityRecord(2, 1, 7)}));
  b.Expect("advise 1 ");
  b.Do("answer");
  EXPECT_EQ(Word(b.Expect("advise 52 "), "mpi"), "-1/4/-1");
}

// The next datagram on `socket` within a generous real-time limit, with its source; empty when none.
Bytes NextDatagram(int socket, uint32_t* from, uint16_t* port) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < until;) {
    pollfd p{socket, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    Bytes data(qz::rtp::kMaxDatagram + 1);
    const long n = qz::media::ReceiveDatagram(socket, data.data(), data.size(), from, port);
    if (n < 0) continue;
    data.resize(static_cast<size_t>(std::min<long>(n, static_cast<long>(data.size()))));
    return data;
  }
  return {};
}

uint32_t Ipv4(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return ntohl(a.s_addr);
}

TEST(HalvorWire, TheCallsAudioReportsOnItsRtcpPortAndEndsWithABye) {
  Instance b("b", Address(16, 2), {"ReportIntervalMs=200", "KeepAliveIntervalMs=60000"});
  // The test is the peer: its own RTP pair, and the call's signalling by hand.
  qz::media::UdpPair media;
  ASSERT_TRUE(qz::media::BindRtpPair(Ipv4(Address(16, 3)), &media));
  WirePeer peer(Address(16, 3), b.address());
  peer.Send(SetupRecord(3).SetAddress(Field::AudioAddress, {media.address, media.rtpPort}));
  b.Expect("advise 1 ");
  ASSERT_EQ(peer.NextCall()->type, RecordType::Alerting);
  b.Do("answer");
  const std::optional<Record> connect = peer.NextCall();
  ASSERT_TRUE(connect && connect->type == RecordType::Connect);
  const std::optional<halvor::NetAddress> audio = connect->Address(Field::AudioAddress);
  ASSERT_TRUE(audio);

  // What b sends: its RTP stream, whose SSRC its reports name.
  uint32_t from = 0;
  uint16_t port = 0;
  const Bytes first = NextDatagram(media.rtp, &from, &port);
  qz::rtp::RtpPacket packet;
  qz::rtp::Drop drop{};
  ASSERT_TRUE(qz::rtp::ParseRtp(first.data(), first.size(), &packet, &drop));
  EXPECT_EQ(from, audio->ipv4);
  EXPECT_EQ(port, audio->port);
  // A few packets of the test's own, so b's reports carry a block about them.
  constexpr uint32_t kOurs = 0x5EED;
  qz::rtp::RtpSender sender(kOurs, 0, 100);
  for (uint32_t i = 0; i < 10; ++i) {
    const uint8_t silence[160] = {0xFF};
    uint8_t out[200];
    const size_t n = sender.Packetize(silence, sizeof silence, i * 160, false, out, sizeof out);
    qz::media::SendDatagram(media.rtp, audio->ipv4, audio->port, out, n);
  }
  // Reports come from b's RTCP port, the next after its RTP port: sender reports of its stream with
  // the packets sent so far, and a block on the test's stream once b has it.
  std::optional<qz::rtp::RtcpCompound> withBlock;
  for (int i = 0; i < 50 && !withBlock; ++i) {
    const Bytes d = NextDatagram(media.rtcp, &from, &port);
    qz::rtp::RtcpCompound report;
    ASSERT_TRUE(qz::rtp::ParseRtcp(d.data(), d.size(), &report, &drop)) << i;
    EXPECT_EQ(from, audio->ipv4);
    EXPECT_EQ(port, audio->port + 1);
    EXPECT_TRUE(report.senderReport);
    EXPECT_EQ(report.ssrc, packet.ssrc);
    EXPECT_GT(report.sender.packets, 0u);
    EXPECT_FALSE(report.bye);
    if (!report.blocks.empty()) withBlock = report;
  }
  ASSERT_TRUE(withBlock);
  EXPECT_EQ(withBlock->blocks[0].ssrc, kOurs);
  EXPECT_EQ(withBlock->blocks[0].highestSequence & 0xFFFF, 109u);

  // The call ends: b's audio says goodbye to its stream.
  peer.Send(Record(RecordType::Release).SetU32(Field::CallId, 3).SetU32(Field::Reason, 0));
  b.Expect("advise 6 ");
  bool bye = false;
  for (int i = 0; i < 50 && !bye; ++i) {
    const Bytes d = NextDatagram(media.rtcp, &from, &port);
    qz::rtp::RtcpCompound report;
    ASSERT_TRUE(qz::rtp::ParseRtcp(d.data(), d.size(), &report, &drop)) << i;
    bye = report.bye && report.byeSsrcs == std::vector<uint32_t>{packet.ssrc};
  }
  EXPECT_TRUE(bye);
  qz::media::ClosePair(&media);
}

}  // namespace
}  // namespace halvortest
