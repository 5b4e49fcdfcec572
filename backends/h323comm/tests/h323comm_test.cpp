// The comm module loaded as the program loads it: streams between two sessions, the packets and
// reports on the wire as a raw peer sees them, every bad datagram dropped and counted by reason, the
// refusals, and nothing left running after shutdown. Every socket is on loopback.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/winerror.h"
#include "callcontrol/backendapi.h"
#include "h323comm/qzh323comm_api.h"
#include "h323comm/udp.h"
#include "kernel/drivemap.h"
#include "loopback.h"
#include "modules/modules.h"
#include "registry/registry.h"
#include "rtp/rtcp.h"
#include "rtp/rtp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// This suite's loopback range; the cnames below name addresses in it.
constexpr uint8_t kRange = static_cast<uint8_t>(qztest::LoopbackRange::H323Comm);

// The first octet ends up in the top byte, so Ip(192, 0, 2, 1) is 0xC0000201. Each octet is
// widened before its shift because a uint8_t promotes to signed int, where 192 << 24 would reach
// the sign bit.
constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 | d;
}

// The fixed part of a channel block, at the offsets the program gives them.
struct alignas(8) Block {
  // The module keeps a pointer to these bytes and rereads the remote from them, so a block has to
  // outlive its stream and stay at one address. The zero fill means "no remote yet": the module
  // takes a remote as known only when address and both ports are nonzero.
  uint8_t bytes[72] = {};
  void Put(size_t at, uint32_t v) { std::memcpy(bytes + at, &v, 4); }
  uint32_t Word(size_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  }
  uint16_t Half(size_t at) const {
    uint16_t v;
    std::memcpy(&v, bytes + at, 2);
    return v;
  }
  // Filling the port fields with ones shows how wide the module's write is. A 16-bit store would
  // leave 0xFFFF in the upper half, and Word(12) would then differ from RtpPort().
  static Block Make(uint32_t local, uint32_t payloadType) {
    Block b;
    b.Put(12, 0xFFFFFFFF);  // whatever the port fields held before the stream opened
    b.Put(16, 0xFFFFFFFF);
    b.Put(4, local);
    b.Put(28, payloadType);
    return b;
  }
  void SetRemote(uint32_t address, uint16_t rtp, uint16_t rtcp) {
    Put(8, address);
    Put(20, rtp);
    Put(24, rtcp);
  }
  uint16_t RtpPort() const { return Half(12); }
  uint16_t RtcpPort() const { return Half(16); }
};

// H323Init reads this value once, so it has to be set before the session it is meant for is
// created. The module accepts 100 to 60000 and falls back to 5000 outside that range. A failed
// ASSERT here leaves only this helper, not the calling test.
void SetReportInterval(DWORD ms) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\H323Comm\\Stand-in", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, "ReportInterval", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ms), sizeof ms);
  RegCloseKey(key);
}

// Waits in real time for a condition the module's own thread brings about; generous for a slow machine.
bool Eventually(const std::function<bool()>& condition) {
  // At least 20 seconds pass before this gives up, and the condition gets one more look after the
  // last sleep. It may run thousands of times, so a condition that consumes something must do so
  // only when it returns true or can spare what it took.
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// gtest builds a new fixture for each test, so the load in the member initializer is matched by
// the FreeLibrary in TearDown. Test bodies shut their sessions down before they end, because each
// session's thread runs code from this module.
struct Comm : testing::Test {
  HMODULE module = LoadLibraryA(qz::ToWindowsPath(QZ_H323COMM).c_str());
  CommApi api;
  H323SendPayload_fn send = nullptr;
  H323RegisterReceiveSink_fn registerSink = nullptr;
  H323GetStreamCounters_fn counters = nullptr;

  void SetUp() override {
    ASSERT_NE(module, nullptr);
// The name serves both as the member and, stringized, as the export to look up, so an entry added
// to QZ_COMM_REQUIRED is bound here without further code.
#define QZ_BIND(name, result, params) api.name = reinterpret_cast<CommApi::name##_fn>(GetProcAddress(module, #name));
    QZ_COMM_REQUIRED(QZ_BIND)
#undef QZ_BIND
    send = reinterpret_cast<H323SendPayload_fn>(GetProcAddress(module, kH323SendPayload));
    registerSink = reinterpret_cast<H323RegisterReceiveSink_fn>(GetProcAddress(module, kH323RegisterReceiveSink));
    counters = reinterpret_cast<H323GetStreamCounters_fn>(GetProcAddress(module, kH323GetStreamCounters));
    // A fatal failure in SetUp keeps the test body from running, which is why the tests call these
    // pointers without checking them.
    ASSERT_TRUE(api.H323Init && api.H323OpenStream && api.H323CloseStream && api.H323ShutDown &&
                api.H323SessionIOControl && send && registerSink && counters);
  }
  void TearDown() override { FreeLibrary(module); }

  // Uses EXPECT because the ASSERT macros work only in functions returning void. The name is set
  // before a stream exists, so even a stream's first report carries it. The size argument can be
  // 0: the module reads up to the terminator, 255 characters at most.
  H323SESSION Init(const char* cname) {
    H323SESSION s = nullptr;
    EXPECT_EQ(api.H323Init("Velor\\Ombrel", nullptr, 0, 0, &s), 0);
    EXPECT_EQ(api.H323SessionIOControl(s, 1, cname, 0), 0);
    return s;
  }
  // The module refuses a struct whose size field is not exact, so it is filled in first. After a
  // refusal the caller gets zeros along with the recorded failure.
  H323StreamCounters Counters(H323STREAM stream) {
    H323StreamCounters c{};
    c.size = sizeof c;
    EXPECT_EQ(counters(stream, &c), 0);
    return c;
  }
};

// A peer of our own: a UDP pair that reads what the module sends.
struct RawPeer {
  qz::media::UdpPair pair;
  // ASSERT cannot be used in a constructor, so a failed bind is recorded and the test goes on.
  explicit RawPeer(uint32_t address) { EXPECT_TRUE(qz::media::BindRtpPair(address, &pair)); }
  ~RawPeer() { qz::media::ClosePair(&pair); }
  // Takes one datagram per successful call; a negative result counts as "nothing there yet" and is
  // tried again. The 2048-byte buffer exceeds the largest packet the module sends, 12 header bytes
  // plus 1488 of payload.
  bool Read(bool rtcp, Bytes* out) {
    return Eventually([&] {
      uint8_t data[2048];
      uint32_t from = 0;
      uint16_t port = 0;
      const long n = qz::media::ReceiveDatagram(rtcp ? pair.rtcp : pair.rtp, data, sizeof data, &from, &port);
      if (n < 0) return false;
      out->assign(data, data + n);
      return true;
    });
  }
};

// Sink runs on the session's I/O thread while the test polls Count, hence the lock. Both vectors
// grow under the same lock, so index i means the same packet in each.
struct Collected {
  std::mutex mu;
  std::vector<Bytes> payloads;
  std::vector<uint32_t> timestamps;
  size_t Count() {
    std::lock_guard lock(mu);
    return payloads.size();
  }
  // Static because the module takes a plain function pointer; the object comes back through the
  // context. The payload is copied since the module reads every datagram into one local buffer and
  // reuses it.
  static void Sink(void* context, H323STREAM, const void* payload, DWORD size, DWORD timestamp, BOOL) {
    auto* self = static_cast<Collected*>(context);
    std::lock_guard lock(self->mu);
    const auto* p = static_cast<const uint8_t*>(payload);
    self->payloads.emplace_back(p, p + size);
    self->timestamps.push_back(timestamp);
  }
};

// Each block needs the other stream's ports, which exist only once that stream is open. The send
// stream therefore opens without a remote, the receive stream opens knowing the sender, and the
// send block is completed last, before the first send fixes it.
TEST_F(Comm, PayloadsAndReportsTravelBetweenTwoSessions) {
  SetReportInterval(100);
  const uint32_t a = Ip(127, kRange, 4, 1);
  const uint32_t b = Ip(127, kRange, 4, 2);
  H323SESSION caller = Init("caller@127.23.4.1");
  H323SESSION callee = Init("callee@127.23.4.2");
  Block sendBlock = Block::Make(a, 34);
  H323STREAM tx = nullptr;
  ASSERT_EQ(api.H323OpenStream(caller, 0, &sendBlock, &tx), 0);
  EXPECT_EQ(sendBlock.Word(4), a);
  EXPECT_EQ(sendBlock.RtpPort() % 2, 0);
  EXPECT_EQ(sendBlock.RtcpPort(), sendBlock.RtpPort() + 1);
  EXPECT_EQ(sendBlock.Word(12), sendBlock.RtpPort()) << "the field's upper half clear";

  Block receiveBlock = Block::Make(b, 34);
  receiveBlock.SetRemote(a, sendBlock.RtpPort(), sendBlock.RtcpPort());
  H323STREAM rx = nullptr;
  ASSERT_EQ(api.H323OpenStream(callee, 1, &receiveBlock, &rx), 0);
  EXPECT_EQ(receiveBlock.RtcpPort(), receiveBlock.RtpPort() + 1);
  sendBlock.SetRemote(b, receiveBlock.RtpPort(), receiveBlock.RtcpPort());

  Collected got;
  ASSERT_EQ(registerSink(rx, &Collected::Sink, &got), 0);
  for (uint32_t i = 0; i < 200; ++i) {
    // Sizes run from 1 (i = 0) to 1394 (i = 199, 1 + 1393) and are all different, so a lost,
    // swapped or cut payload shows in the comparison below.
    const Bytes payload(1 + i * 7 % 1400, static_cast<uint8_t>(i));
    ASSERT_EQ(send(tx, payload.data(), static_cast<DWORD>(payload.size()), i * 3000, i % 10 == 9), 0) << i;
    // In bursts of 20, so no socket buffer of a loaded machine overflows.
    if (i % 20 == 19) {
      ASSERT_TRUE(Eventually([&] { return got.Count() == i + 1; })) << got.Count();
    }
  }
  ASSERT_TRUE(Eventually([&] { return got.Count() == 200; })) << got.Count();
  // The vectors are read without the lock here: all 200 packets were counted and nothing more is
  // sent, so the sink has no further call to make.
  for (uint32_t i = 0; i < 200; ++i) {
    EXPECT_EQ(got.payloads[i], Bytes(1 + i * 7 % 1400, static_cast<uint8_t>(i))) << i;
    EXPECT_EQ(got.timestamps[i], i * 3000);
  }
  // Reports go both ways, sender reports to the callee and receiver reports to the caller, and
  // depend on the interval, so they are awaited before the counters are copied.
  ASSERT_TRUE(Eventually([&] { return Counters(tx).reportsReceived > 0 && Counters(rx).reportsReceived > 0; }));
  const H323StreamCounters in = Counters(rx);
  const H323StreamCounters out = Counters(tx);
  EXPECT_EQ(in.receive, 1u);
  EXPECT_EQ(in.packetsReceived, 200u);
  EXPECT_EQ(in.lost, 0u);
  // Only the receive side is held to zero drops. A receiver report reaching the send stream before
  // its block had a remote would count there as a wrong source.
  for (uint64_t d : in.drops) EXPECT_EQ(d, 0u);
  EXPECT_EQ(out.receive, 0u);
  EXPECT_EQ(out.packetsSent, 200u);
  // Both sides count payload bytes without headers: 200 + 7 * 19900 = 139500.
  EXPECT_EQ(out.bytesSent, in.bytesReceived);
  EXPECT_GT(out.reportsSent, 0u);
  EXPECT_GT(in.reportsSent, 0u);

  // Returns only when no sink call is running, so the module no longer touches `got` after this.
  ASSERT_EQ(registerSink(rx, nullptr, nullptr), 0);
  EXPECT_EQ(api.H323CloseStream(tx), 0);
  EXPECT_EQ(api.H323CloseStream(tx), E_INVALIDARG) << "stale";
  EXPECT_EQ(api.H323ShutDown(caller), 0);
  EXPECT_EQ(api.H323ShutDown(callee), 0);
  // Casting away const is harmless to `in` because the module looks the handle up first and writes
  // the struct only on success.
  EXPECT_EQ(counters(rx, &const_cast<H323StreamCounters&>(in)), E_INVALIDARG) << "shut down with its session";
  EXPECT_EQ(api.H323ShutDown(callee), E_INVALIDARG);
}

// The peer binds first so its ports can go into the block. The refused send comes before the
// remote is set and leaves no trace: it neither fixes a remote nor counts in the report.
TEST_F(Comm, WhatASendStreamPutsOnTheWire) {
  SetReportInterval(100);
  RawPeer peer(Ip(127, kRange, 5, 2));
  H323SESSION session = Init("me@127.23.5.1");
  Block block = Block::Make(Ip(127, kRange, 5, 1), 34);
  H323STREAM tx = nullptr;
  ASSERT_EQ(api.H323OpenStream(session, 0, &block, &tx), 0);
  const uint8_t payload[3] = {1, 2, 3};
  EXPECT_EQ(send(tx, payload, 3, 0, FALSE), E_FAIL) << "no remote yet";
  block.SetRemote(Ip(127, kRange, 5, 2), peer.pair.rtpPort, peer.pair.rtcpPort);
  ASSERT_EQ(send(tx, payload, 3, 90000, FALSE), 0);
  block.SetRemote(Ip(127, kRange, 5, 3), 4000, 4001);  // the remote was fixed when sending started
  ASSERT_EQ(send(tx, payload, 3, 93000, TRUE), 0);

  qz::rtp::RtpPacket first;
  qz::rtp::RtpPacket second;
  qz::rtp::Drop why{};
  Bytes wire1;
  Bytes wire2;
  ASSERT_TRUE(peer.Read(false, &wire1));
  ASSERT_TRUE(peer.Read(false, &wire2));
  ASSERT_TRUE(qz::rtp::ParseRtp(wire1.data(), wire1.size(), &first, &why));
  ASSERT_TRUE(qz::rtp::ParseRtp(wire2.data(), wire2.size(), &second, &why));
  EXPECT_EQ(first.payloadType, 34);
  EXPECT_EQ(first.timestamp, 90000u);
  EXPECT_FALSE(first.marker);
  EXPECT_EQ(Bytes(first.payload, first.payload + first.payloadSize), Bytes(payload, payload + 3));
  // The sequence starts at a random value and the addition is done in int, so the cast is needed
  // for the wrap: 65535 + 1 must compare equal to 0.
  EXPECT_EQ(static_cast<uint16_t>(first.sequence + 1), second.sequence);
  EXPECT_EQ(second.ssrc, first.ssrc);
  EXPECT_EQ(second.timestamp, 93000u);
  EXPECT_TRUE(second.marker);

  Bytes report;
  // The first report falls due 100 ms after the stream opens. The counts below need both sends to
  // come before it, so slow steps do not belong between opening and sending.
  ASSERT_TRUE(peer.Read(true, &report));
  qz::rtp::RtcpCompound sr;
  ASSERT_TRUE(qz::rtp::ParseRtcp(report.data(), report.size(), &sr, &why)) << qz::rtp::DropName(why);
  EXPECT_TRUE(sr.senderReport);
  EXPECT_EQ(sr.ssrc, first.ssrc);
  EXPECT_EQ(sr.cname, "me@127.23.5.1");
  EXPECT_EQ(sr.sender.packets, 2u);
  // Two payloads of 3 bytes; RTP headers are not part of the octet count.
  EXPECT_EQ(sr.sender.octets, 6u);
  EXPECT_EQ(sr.sender.rtpTimestamp, 93000u);
  EXPECT_FALSE(sr.bye);

  ASSERT_EQ(api.H323CloseStream(tx), 0);
  qz::rtp::RtcpCompound bye;
  // Ordinary reports may be queued ahead of the BYE, so datagrams are read and discarded until one
  // carries it. CloseStream returns after the I/O thread has finished the stream, so the BYE was
  // sent by then.
  ASSERT_TRUE(Eventually([&] {
    Bytes r;
    return peer.Read(true, &r) && qz::rtp::ParseRtcp(r.data(), r.size(), &bye, &why) && bye.bye;
  }));
  EXPECT_EQ(bye.byeSsrcs, std::vector<uint32_t>{first.ssrc});
  EXPECT_EQ(api.H323ShutDown(session), 0);
}

// Builds the 12-byte RTP header in network byte order with a zero timestamp, then `rest`. In
// `first`, the top two bits are the version, 0x20 is padding, 0x10 is extension and the low four
// bits count CSRCs; 0x80 is a plain version 2 packet. A `pt` below 128 leaves the marker clear.
Bytes Rtp(uint16_t seq, uint32_t ssrc = 0x5151, uint8_t first = 0x80, uint8_t pt = 34, Bytes rest = {9, 9}) {
  Bytes b = {first,
             pt,
             static_cast<uint8_t>(seq >> 8),
             static_cast<uint8_t>(seq),
             0,
             0,
             0,
             0,
             static_cast<uint8_t>(ssrc >> 24),
             static_cast<uint8_t>(ssrc >> 16),
             static_cast<uint8_t>(ssrc >> 8),
             static_cast<uint8_t>(ssrc)};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

TEST_F(Comm, BadDatagramsAreDroppedAndCountedByReason) {
  using qz::rtp::Drop;
  RawPeer peer(Ip(127, kRange, 6, 2));
  RawPeer stranger(Ip(127, kRange, 6, 3));
  // Shares the peer's address but gets a pair of its own, which shows that the module checks the
  // source port as well as the address.
  RawPeer sameAddressOtherPort(Ip(127, kRange, 6, 2));
  H323SESSION session = Init("rx@127.23.6.1");
  Block block = Block::Make(Ip(127, kRange, 6, 1), 34);
  block.SetRemote(Ip(127, kRange, 6, 2), peer.pair.rtpPort, peer.pair.rtcpPort);
  H323STREAM rx = nullptr;
  ASSERT_EQ(api.H323OpenStream(session, 1, &block, &rx), 0);
  const uint32_t to = Ip(127, kRange, 6, 1);

  enum From { kPeer, kStranger, kOtherPort };
  struct Row {
    const char* what;
    From from;
    bool rtcp;
    Bytes datagram;
    int reason;  // -1: taken
  };
  // Version 2 with no report blocks, type 201, SSRC 7. The length field counts 32-bit words less
  // one, so 1 means these 8 bytes; the row with length 3 claims 16.
  const Bytes rr = {0x80, 201, 0, 1, 0, 0, 0, 7};
  // The overrun rows each promise more than they hold: 0x83 claims three CSRCs (12 bytes) with 2
  // bytes left, the extension claims 9 words with none following, and the padding count is 40 with
  // 2 bytes there. Order matters: the first row sets the SSRC and sequence that the later rows are
  // judged against.
  const Row rows[] = {
      {"the stream's first packet", kPeer, false, Rtp(10), -1},
      {"version 1", kPeer, false, Rtp(11, 0x5151, 0x40), static_cast<int>(Drop::BadVersion)},
      {"11 bytes", kPeer, false, Bytes(11, 0x80), static_cast<int>(Drop::TooShort)},
      {"CSRC overrun", kPeer, false, Rtp(11, 0x5151, 0x83), static_cast<int>(Drop::CsrcOverrun)},
      {"extension overrun", kPeer, false, Rtp(11, 0x5151, 0x90, 34, {0, 0, 0, 9}),
       static_cast<int>(Drop::ExtensionOverrun)},
      {"padding overrun", kPeer, false, Rtp(11, 0x5151, 0xA0, 34, {1, 40}), static_cast<int>(Drop::PaddingOverrun)},
      {"payload type 31", kPeer, false, Rtp(11, 0x5151, 0x80, 31), static_cast<int>(Drop::PayloadType)},
      {"another address", kStranger, false, Rtp(11), static_cast<int>(Drop::Source)},
      {"the remote's address, another port", kOtherPort, false, Rtp(11), static_cast<int>(Drop::Source)},
      {"a new SSRC", kPeer, false, Rtp(11, 0x6161), static_cast<int>(Drop::NewSsrc)},
      {"a duplicate", kPeer, false, Rtp(10), static_cast<int>(Drop::DuplicateOrLate)},
      {"late", kPeer, false, Rtp(9), static_cast<int>(Drop::DuplicateOrLate)},
      {"1501 bytes", kPeer, false, Rtp(11, 0x5151, 0x80, 34, Bytes(1489, 1)), static_cast<int>(Drop::Oversize)},
      {"the next packet, one lost", kPeer, false, Rtp(12), -1},
      {"an RR", kPeer, true, rr, -1},
      {"RTCP length beyond the datagram",
       kPeer,
       true,
       {0x80, 201, 0, 3, 0, 0, 0, 7},
       static_cast<int>(Drop::RtcpLength)},
      {"RTCP from another address", kStranger, true, rr, static_cast<int>(Drop::Source)},
  };
  uint64_t expected[kH323DropReasons] = {};
  for (const Row& r : rows) {
    // The sending socket decides the source address and port the module sees, so each sender uses
    // its own RTP or RTCP socket.
    const RawPeer& from = r.from == kPeer ? peer : r.from == kStranger ? stranger : sameAddressOtherPort;
    const uint16_t port = r.rtcp ? block.RtcpPort() : block.RtpPort();
    ASSERT_TRUE(qz::media::SendDatagram(r.rtcp ? from.pair.rtcp : from.pair.rtp, to, port, r.datagram.data(),
                                        r.datagram.size()))
        << r.what;
    if (r.reason >= 0) ++expected[r.reason];
    // One at a time, so the rows that depend on the stream's order meet it as listed.
    ASSERT_TRUE(Eventually([&] {
      const H323StreamCounters c = Counters(rx);
      uint64_t seen = c.packetsReceived + c.reportsReceived;
      for (uint64_t d : c.drops) seen += d;
      // Every datagram raises exactly one of these counters, so the total after a row is its index
      // plus one: 1 after the first, 17 after the last.
      return seen == static_cast<uint64_t>(&r - rows + 1);
    })) << r.what;
  }
  const H323StreamCounters c = Counters(rx);
  // Covers reasons no row provokes too; their expected count stays 0.
  for (int i = 0; i < kH323DropReasons; ++i) {
    EXPECT_EQ(c.drops[i], expected[i]) << qz::rtp::DropName(static_cast<Drop>(i));
  }
  EXPECT_EQ(c.packetsReceived, 2u);
  // Sequence 12 is taken after 10. The packets numbered 11 were all dropped, so they do not fill
  // the gap.
  EXPECT_EQ(c.lost, 1u);
  EXPECT_EQ(c.reportsReceived, 1u);
  EXPECT_EQ(api.H323ShutDown(session), 0);
}

TEST_F(Comm, Refusals) {
  H323SESSION session = nullptr;
  EXPECT_EQ(api.H323Init("Velor\\Ombrel", nullptr, 0, 0, nullptr), E_INVALIDARG);
  ASSERT_EQ(api.H323Init("Velor\\Ombrel", nullptr, 0, 0, &session), 0);
  EXPECT_EQ(api.H323SessionIOControl(session, 2, "x", 0), E_NOTIMPL);
  EXPECT_EQ(api.H323SessionIOControl(session, 1, nullptr, 0), E_INVALIDARG);
  const std::string longName(300, 'n');
  EXPECT_EQ(api.H323SessionIOControl(session, 1, longName.c_str(), 0), 0) << "cut to 255";

  struct Row {
    const char* what;
    DWORD direction;
    uint32_t local;
    uint32_t payloadType;
    LONG expected;
  };
  const Row rows[] = {
      {"direction 2", 2, Ip(127, kRange, 7, 1), 34, E_INVALIDARG},
      {"payload type 128", 0, Ip(127, kRange, 7, 1), 128, E_INVALIDARG},
      {"an address not on this machine", 1, Ip(192, 0, 2, 1), 34, E_FAIL},
  };
  for (const Row& r : rows) {
    Block block = Block::Make(r.local, r.payloadType);
    // Starts as a non-null value so the check below proves that a refused open clears the result.
    H323STREAM stream = reinterpret_cast<H323STREAM>(1);
    EXPECT_EQ(api.H323OpenStream(session, r.direction, &block, &stream), r.expected) << r.what;
    EXPECT_EQ(stream, nullptr) << r.what;
  }
  Block block = Block::Make(Ip(127, kRange, 7, 1), 34);
  H323STREAM stream = nullptr;
  EXPECT_EQ(api.H323OpenStream(session, 0, nullptr, &stream), E_INVALIDARG);
  // Handles are ids looked up in a table, not pointers that are followed, so an unused number is
  // simply refused.
  EXPECT_EQ(api.H323OpenStream(reinterpret_cast<H323SESSION>(999999), 0, &block, &stream), E_INVALIDARG);
  ASSERT_EQ(api.H323OpenStream(session, 1, &block, &stream), 0);
  // One byte over the 1488 limit; with the 12-byte header it would make 1501. The receive stream
  // is tried with only 10 bytes, so its direction is the reason for that refusal.
  const uint8_t payload[1489] = {};
  EXPECT_EQ(send(stream, payload, 10, 0, FALSE), E_INVALIDARG) << "a receive stream";
  Block sendBlock = Block::Make(Ip(127, kRange, 7, 1), 34);
  sendBlock.SetRemote(Ip(127, kRange, 7, 1), block.RtpPort(), block.RtcpPort());
  H323STREAM tx = nullptr;
  ASSERT_EQ(api.H323OpenStream(session, 0, &sendBlock, &tx), 0);
  EXPECT_EQ(send(tx, payload, sizeof payload, 0, FALSE), E_INVALIDARG) << "over one datagram";
  EXPECT_EQ(registerSink(tx, &Collected::Sink, nullptr), E_INVALIDARG) << "a send stream";
  H323StreamCounters c{};
  c.size = 8;
  EXPECT_EQ(counters(stream, &c), E_INVALIDARG);
  EXPECT_EQ(api.H323ShutDown(session), 0);
  EXPECT_EQ(api.H323OpenStream(session, 0, &block, &stream), E_INVALIDARG) << "stale session";
  EXPECT_EQ(api.H323SessionIOControl(session, 1, "x", 0), E_INVALIDARG);
}

// For /proc/self/fd, stat follows each link to the open object itself. The descriptor opendir
// holds is listed too but is a directory, and a session's eventfd is no socket either, so the
// filter leaves both out.
size_t Entries(const char* folder, bool socketsOnly) {
  DIR* d = opendir(folder);
  size_t n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (socketsOnly) {
      struct stat st {};
      if (stat((std::string(folder) + "/" + e->d_name).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    }
    ++n;
  }
  closedir(d);
  return n;
}

// Shut down with streams still open: every socket and
// thread of the module is gone once ShutDown returns.
TEST_F(Comm, NothingLeftAfterShutdown) {
  const size_t threads = Entries("/proc/self/task", false);
  const size_t sockets = Entries("/proc/self/fd", true);
  std::vector<H323SESSION> sessions;
  // Sized up front because the module holds pointers into it, and growth would move the blocks.
  // Each stream needs its own, since opening writes the bound ports into it.
  std::vector<Block> blocks(6, Block::Make(Ip(127, kRange, 8, 1), 34));
  for (int s = 0; s < 3; ++s) {
    sessions.push_back(Init("x"));
    // `i` is also the direction, so each session gets one send and one receive stream; session 1's
    // receive stream uses block 1 * 2 + 1 = 3.
    for (int i = 0; i < 2; ++i) {
      H323STREAM stream = nullptr;
      ASSERT_EQ(api.H323OpenStream(sessions.back(), static_cast<DWORD>(i), &blocks[s * 2 + i], &stream), 0);
    }
  }
  EXPECT_EQ(Entries("/proc/self/task", false), threads + 3);
  // Six streams with an RTP and an RTCP socket each.
  EXPECT_EQ(Entries("/proc/self/fd", true), sockets + 12);
  for (H323SESSION s : sessions) EXPECT_EQ(api.H323ShutDown(s), 0);
  // No polling is needed: ShutDown joins the I/O thread, which ends only after closing every
  // stream's sockets.
  EXPECT_EQ(Entries("/proc/self/task", false), threads);
  EXPECT_EQ(Entries("/proc/self/fd", true), sockets);
}

}  // namespace
