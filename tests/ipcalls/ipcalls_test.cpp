// Two copies of the program calling each other over the real stand-ins: the events at both ends in
// order, audio both ways through the sound cards, every way a call ends, video channels both ways,
// flow control, the program's own H.245 message, a peer that dies and a socket of one's own that fails.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cfxcodes.h"
#include "framing.h"
#include "loopback.h"
#include "machine.h"
#include "records.h"
#include "wire_peer.h"

namespace {

using halvor::Field;
using halvor::Record;
using halvor::RecordType;
using ipcalls::Address;
using ipcalls::Machine;
using ipcalls::Word;

std::string Event(int code, long datum = 0) { return "event " + std::to_string(code) + " " + std::to_string(datum); }

// The event codes a machine saw, in order.
std::vector<int> Codes(const Machine& m) {
  std::vector<int> out;
  for (const std::string& e : m.Events()) {
    out.push_back(std::stoi(ipcalls::Nth(e, 1)));
  }
  return out;
}

int Number(const std::string& line, const std::string& key) {
  const std::string v = Word(line, key);
  return v.empty() ? -1 : std::stoi(v);
}

// Both machines' settings for quick tests: a short ring and keep-alive, the signalling port fixed.
std::vector<std::string> Quick(std::vector<std::string> more = {}) {
  more.push_back("sm:RingTimeoutMs=20000");
  more.push_back("sm:ConnectTimeoutMs=3000");
  return more;
}

// A connected audio call from a to b.
void Connect(Machine& a, Machine& b) {
  EXPECT_EQ(a.Do("call " + b.address()), "call 0");
  a.Expect(Event(CFX_CB_AUDIO_CONNECTED));
  b.Expect(Event(CFX_CB_AUDIO_CONNECTED));
}

TEST(IpCalls, AnAudioCallPlacedAnsweredAndEndedFromEitherSide) {
  Machine a("a", Address(1, 1), Quick({"tone=500", "alias=Ann"}));
  Machine b("b", Address(1, 2), Quick({"tone=1250", "alias=Bob"}));
  const std::string aBefore = a.Do("resources"), bBefore = b.Do("resources");
  // After a hang-up from either side, at both ends: the call control idle, the card free, and no stream,
  // socket or thread of the stand-ins left (a thread that is ending may take a moment).
  auto clean = [&](const char* after) {
    for (auto [m, before] : {std::pair{&a, aBefore}, std::pair{&b, bBefore}}) {
      EXPECT_EQ(m->Do("state"), "state 00000001") << m->label() << " after " << after;
      EXPECT_EQ(m->Do("wavebusy"), "wavebusy 0") << m->label() << " after " << after;
      std::string now = m->Do("resources");
      for (int i = 0; i < 100 && now != before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = m->Do("resources");
      }
      EXPECT_EQ(now, before) << m->label() << " after " << after;
    }
  };
  EXPECT_EQ(a.Do("call " + b.address()), "call 0");
  b.Expect("event " + std::to_string(CFX_CB_AUDIO_INCOMING) + " ");
  EXPECT_EQ(b.Expect("answer "), "answer 0");
  a.Expect(Event(CFX_CB_AUDIO_CALL_RINGING));
  a.Expect(Event(CFX_CB_AUDIO_CONNECTED));
  b.Expect(Event(CFX_CB_AUDIO_CONNECTED));
  EXPECT_EQ(Codes(a), (std::vector<int>{CFX_CB_AUDIO_CALL_RINGING, CFX_CB_AUDIO_CONNECTED}));
  EXPECT_EQ(Codes(b), (std::vector<int>{CFX_CB_AUDIO_INCOMING, CFX_CB_AUDIO_CONNECTED}));
  EXPECT_EQ(b.Do("info"), "info name=Ann address=" + a.address());

  // The caller hangs up; the callee hears it and hangs up too.
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  b.Expect(Event(CFX_CB_AUDIO_REMOTE_HANGUP));
  b.Expect("hungup 0");
  clean("the caller's hang-up");

  // The callee hangs up; the caller hears it.
  Connect(a, b);
  EXPECT_EQ(b.Do("hangup"), "hangup 0");
  a.Expect(Event(CFX_CB_AUDIO_REMOTE_HANGUP));
  a.Expect("hungup 0");
  clean("the callee's hang-up");

  // A new call, the other way round.
  Connect(b, a);
  EXPECT_EQ(a.Do("info"), "info name=Bob address=" + b.address());
  EXPECT_EQ(b.Do("hangup"), "hangup 0");
  a.Expect(Event(CFX_CB_AUDIO_REMOTE_HANGUP));
  a.Expect("hungup 0");
  clean("the last call");
}

TEST(IpCalls, AudioFlowsBothWaysThroughTheSoundCards) {
  Machine a("a", Address(5, 1), Quick({"tone=500"}));
  Machine b("b", Address(5, 2), Quick({"tone=1250"}));
  Connect(a, b);
  EXPECT_EQ(a.Do("wavebusy"), "wavebusy 1");
  EXPECT_EQ(b.Do("wavebusy"), "wavebusy 1");

  // Each sink hears the other end's tone (within 2%).
  auto hears = [](int hz) {
    return
        [hz](const std::string& m) { return std::abs(Number(m, "freq") - hz) * 50 <= hz && Number(m, "peak") > 4000; };
  };
  for (auto [m, hz] : {std::pair{&a, 1250}, std::pair{&b, 500}}) {
    const std::string heard = m->Until("measure", hears(hz));
    EXPECT_TRUE(hears(hz)(heard)) << m->label() << ": " << heard;
  }
  // Playback counts 8000 samples a second of the machine's own clock (within 10%), over a second.
  for (Machine* m : {&a, &b}) {
    const std::string first = m->Do("measure");
    const std::string later =
        m->Until("measure", [&](const std::string& l) { return Number(l, "ms") - Number(first, "ms") >= 1000; });
    const double rate = (std::stod(Word(later, "samples")) - std::stod(Word(first, "samples"))) * 1000 /
                        (Number(later, "ms") - Number(first, "ms"));
    EXPECT_NEAR(rate, 8000, 800) << m->label() << ": " << first << " / " << later;
  }
  // The indicator block shows sound going and coming at both ends. It shows the last frame only, and a
  // frame that came late on a loaded machine plays as silence: wait for one that carried sound.
  for (Machine* m : {&a, &b}) {
    const std::string shown = m->Until("indicators", [](const std::string& l) {
      return Word(l, "send") == "1" && Word(l, "recv") == "1" && Number(l, "recvlevel") > 10;
    });
    EXPECT_EQ(Word(shown, "send"), "1") << m->label() << ": " << shown;
    EXPECT_EQ(Word(shown, "recv"), "1") << m->label() << ": " << shown;
    EXPECT_GT(Number(shown, "sendlevel"), 10) << m->label() << ": " << shown;
    EXPECT_GT(Number(shown, "recvlevel"), 10) << m->label() << ": " << shown;
  }

  // Muting one end silences the other's sink only; unmuted, the tone comes back.
  EXPECT_EQ(a.Do("mute"), "mute 0");
  const std::string silent = b.Until("measure", [](const std::string& m) { return Number(m, "peak") == 0; });
  EXPECT_EQ(Number(silent, "peak"), 0) << silent;
  EXPECT_TRUE(hears(1250)(a.Do("measure")));
  EXPECT_EQ(a.Do("unmute"), "unmute 0");
  EXPECT_TRUE(hears(500)(b.Until("measure", hears(500))));

  // Hung up, both cards are free again.
  EXPECT_EQ(a.Do("hangup"), "hangup 0");
  b.Expect("hungup 0");
  EXPECT_EQ(a.Do("wavebusy"), "wavebusy 0");
  EXPECT_EQ(b.Do("wavebusy"), "wavebusy 0");
}

TEST(IpCalls, DeclinedNoCommonAudioAndUnreachable) {
  Machine a("a", Address(2, 1), Quick());
  {
    Machine b("b", Address(2, 2), Quick({"answer=decline"}));
    EXPECT_EQ(a.Do("call " + b.address()), "call 0");
    a.Expect(Event(CFX_CB_AUDIO_CALL_FAILED, 2));
    a.Expect("hungup 0");
  }
  {
    Machine b("c", Address(2, 3), Quick({"sm:AudioCodecs=XXXX"}));
    EXPECT_EQ(a.Do("call " + b.address()), "call 0");
    a.Expect(Event(CFX_CB_AUDIO_CALL_FAILED, CFX_ERR_NO_INTERSECTING_AUDIO_CAPS));
    a.Expect("hungup 0");
  }
  EXPECT_EQ(a.Do("call " + Address(2, 99)), "call 0");  // nothing listens there
  a.Expect(Event(CFX_CB_AUDIO_CALL_FAILED, 4));
  a.Expect("hungup 0");
}

TEST(IpCalls, NoAnswerAndBusy) {
  Machine a("a", Address(8, 1), Quick());
  {
    Machine b("d", Address(8, 4), {"answer=none", "sm:RingTimeoutMs=400"});
    Machine c("e", Address(8, 5), Quick({"sm:RingTimeoutMs=400"}));
    EXPECT_EQ(c.Do("call " + b.address()), "call 0");
    c.Expect(Event(CFX_CB_AUDIO_CALL_FAILED, 3));
    b.Expect(Event(CFX_CB_AUDIO_CALL_CANCELLED));
  }
  {
    Machine b("f", Address(8, 6), Quick());
    Connect(a, b);
    Machine c("g", Address(8, 7), Quick());
    EXPECT_EQ(c.Do("call " + b.address()), "call 0");
    c.Expect(Event(CFX_CB_AUDIO_CALL_FAILED, 1));
    EXPECT_EQ(Codes(b), (std::vector<int>{CFX_CB_AUDIO_INCOMING, CFX_CB_AUDIO_CONNECTED})) << "b never heard of it";
    a.Do("hangup");
  }
}

// The address of a machine as the channel blocks print it.
std::string BlockAddress(int net, int host) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x:", qztest::LoopbackIpv4(qztest::LoopbackRange::IpCalls, net, host));
  return text;
}

TEST(IpCalls, AVideoCallOpensBothChannels) {
  Machine a("a", Address(3, 1), Quick({"comm:ReportInterval=200"}));
  Machine b("b", Address(3, 2), Quick({"comm:ReportInterval=200"}));
  EXPECT_EQ(a.Do("call " + b.address() + " video"), "call 0");
  for (Machine* m : {&a, &b}) {
    m->Expect(Event(CFX_CB_VIDEO_CONNECTED, 0));
    m->Expect(Event(CFX_CB_VIDEO_CONNECTED, 1));
  }
  const std::string blocks = a.Expect("blocks");
  EXPECT_NE(blocks.find("send=" + BlockAddress(3, 1)), std::string::npos) << blocks;
  EXPECT_NE(blocks.find(">" + BlockAddress(3, 2)), std::string::npos) << blocks;
  // Both blocks hold loopback addresses and UDP pairs: RTP on an even port, RTCP on the next.
  unsigned sendLocal = 0, sendRtp = 0, sendRemote = 0, sendRemoteRtp = 0, sendRemoteRtcp = 0;
  unsigned recvLocal = 0, recvRtp = 0, recvRemote = 0, recvRemoteRtp = 0, recvRemoteRtcp = 0;
  ASSERT_EQ(
      std::sscanf(blocks.c_str(), "blocks send=%x:%u>%x:%u/%u recv=%x:%u<%x:%u/%u", &sendLocal, &sendRtp, &sendRemote,
                  &sendRemoteRtp, &sendRemoteRtcp, &recvLocal, &recvRtp, &recvRemote, &recvRemoteRtp, &recvRemoteRtcp),
      10)
      << blocks;
  EXPECT_EQ(recvLocal, qztest::LoopbackIpv4(qztest::LoopbackRange::IpCalls, 3, 1)) << blocks;
  EXPECT_EQ(recvRemote, qztest::LoopbackIpv4(qztest::LoopbackRange::IpCalls, 3, 2)) << blocks;
  for (unsigned rtp : {sendRtp, sendRemoteRtp, recvRtp, recvRemoteRtp}) {
    EXPECT_TRUE(rtp != 0 && rtp % 2 == 0) << blocks;
  }
  EXPECT_EQ(sendRemoteRtcp, sendRemoteRtp + 1) << blocks;
  EXPECT_EQ(recvRemoteRtcp, recvRemoteRtp + 1) << blocks;

  // Payloads pushed through the comm module's own exports arrive on the other side, none lost, and the
  // sender's reports arrive beside them.
  EXPECT_EQ(a.Do("sink"), "sink 0");
  EXPECT_EQ(b.Do("sink"), "sink 0");
  EXPECT_EQ(a.Do("send 200"), "send 200");
  EXPECT_EQ(b.Do("send 200"), "send 200");
  for (Machine* m : {&a, &b}) {
    const std::string c =
        m->Until("counters", [](const std::string& l) { return Number(l, "sink") >= 200 && Number(l, "reports") > 0; });
    EXPECT_EQ(Number(c, "sink"), 200) << c;
    EXPECT_EQ(Number(c, "lost"), 0) << c;
    EXPECT_GT(Number(c, "reports"), 0) << c;
  }

  // The program's own message: a still query wanting an acknowledgement reaches the other end's video
  // objects; its local video object acknowledges through the control entry, and the acknowledgement
  // reaches the first end's local video object (and is not taken for a query there).
  EXPECT_EQ(a.Do("ns 40000001 7"), "ns 0");
  std::string events;
  for (int i = 0; i < 100 && events.find(" " + std::to_string(ZQV_CB_TX_TO_RX_STILL_QUERY) + ":7") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    events = b.Do("videoevents");
  }
  EXPECT_NE(events.find(" " + std::to_string(ZQV_CB_TX_TO_RX_STILL_QUERY) + ":7"), std::string::npos) << events;
  const std::string requests = b.Do("requests");
  EXPECT_NE(requests.find(std::to_string(ZQV_CNTL_COMM_CHAN_CALLBACK) + ":21:1073741825:7"), std::string::npos)
      << requests;
  const std::string ack = std::to_string(ZQV_CNTL_COMM_CHAN_CALLBACK) + ":21:" + std::to_string(0x10000001) + ":7";
  const std::string acked = a.Until("requests", [&](const std::string& l) { return l.find(ack) != std::string::npos; });
  EXPECT_NE(acked.find(ack), std::string::npos) << acked;
  b.Until("state", [&b](const std::string&) { return b.Saw("acked "); });
  EXPECT_TRUE(b.Saw("acked 0"));
  EXPECT_EQ(a.Do("videoevents").find(" " + std::to_string(ZQV_CB_TX_TO_RX_STILL_QUERY) + ":"), std::string::npos);

  // Flow control within the maximum reaches the other end's local video object and comes back.
  EXPECT_EQ(a.Do("flow 64000"), "flow 0");
  a.Expect(Event(CFX_CB_VIDEO_RX_NEW_BIT_RATE, 64000));
  const std::string bRequests = b.Do("requests");
  EXPECT_NE(bRequests.find(std::to_string(ZQV_CNTL_SET_BITRATE) + ":452:"), std::string::npos) << bRequests;

  // A fast picture update, a trade-off and a mode request reach the other end's local video object; its
  // answer to the mode request reaches the first end's video objects.
  EXPECT_EQ(a.Do("misc 6 0"), "misc 0");
  EXPECT_EQ(a.Do("misc 8 10"), "misc 0");
  EXPECT_EQ(a.Do("mode"), "mode 0");
  const std::string keyframe = std::to_string(ZQV_CNTL_KEYFRAME_REQUESTED) + ":0:0:0";
  const std::string quality = std::to_string(ZQV_CNTL_SET_QUALITY) + ":6774:0:0";
  const std::string mode = std::to_string(ZQV_CNTL_COMM_CHAN_CALLBACK) + ":34:2:640";
  std::string seen;
  for (int i = 0; i < 100 && seen.find(mode) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = b.Do("requests");
  }
  EXPECT_NE(seen.find(keyframe), std::string::npos) << seen;
  EXPECT_NE(seen.find(quality), std::string::npos) << seen;
  EXPECT_NE(seen.find(mode), std::string::npos) << seen;
  EXPECT_EQ(b.Do("moderesp 1"), "moderesp 0");
  const std::string accepted = " " + std::to_string(ZQV_CB_FORMAT_REQUEST_ACCEPTED) + ":0";
  for (int i = 0; i < 100 && seen.find(accepted) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = a.Do("videoevents");
  }
  EXPECT_NE(seen.find(accepted), std::string::npos) << seen;

  // The callee hangs up the video call: both ends clean.
  EXPECT_EQ(b.Do("hangup"), "hangup 0");
  a.Expect(Event(CFX_CB_VIDEO_REMOTE_HANGUP));
  a.Expect("hungup 0");
  EXPECT_EQ(a.Do("state"), "state 00000001");
  EXPECT_EQ(b.Do("state"), "state 00000001");
}

// The program's own T.35 triple as the framing carries it.
std::vector<uint8_t> OwnTriple() {
  const cfx::T35Triple t = cfx::ProgramT35();
  return {t.country, t.extension, static_cast<uint8_t>(t.manufacturer), static_cast<uint8_t>(t.manufacturer >> 8)};
}

// The setup of call 7 from a peer of the test's own that speaks the framing, as a copy of the program
// of version 2.11 would send it.
Record WireSetup(bool audioCall) {
  const cfx::CallData data = cfx::BuildCallData("wire@example.org", "ils.example.org", audioCall);
  const std::vector<uint8_t> own = OwnTriple();
  return Record(RecordType::Setup)
      .SetU32(Field::CallId, 7)
      .SetText(Field::CallingName, "Wire")
      .SetText(Field::AudioCodecs, "PCMU")
      .SetBytes(Field::CallData, data.data(), data.size())
      .SetBytes(Field::T35, own.data(), own.size())
      .SetTermValues({{"Velor_Version", 2 | 11u << 16}});
}

// A peer of the test's own that speaks the framing calls a program; the program's own message from it
// with another maker's T.35 triple reaches no video object, while the same message with the program's
// triple does.
TEST(IpCalls, AMessageWithAnotherMakersTripleChangesNothing) {
  Machine b("b", Address(9, 2), Quick({"sm:KeepAliveIntervalMs=60000"}));  // the peer sends none
  halvortest::WirePeer peer(Address(9, 3), b.address());
  ASSERT_TRUE(peer.connected());
  const std::vector<uint8_t> own = OwnTriple();
  const std::vector<uint8_t> foreign = {0x31, 0, 0x34, 0x12};
  peer.Send(WireSetup(true));
  b.Expect(Event(CFX_CB_AUDIO_CONNECTED));
  auto message = [](const std::vector<uint8_t>& triple, uint32_t parameter) {
    const auto bytes = cfx::BuildProgramMessage(1, 0x40000001, parameter);  // a still query, acknowledgement wanted
    return Record(RecordType::NonStandard)
        .SetU32(Field::CallId, 7)
        .SetU32(Field::Value, 2)
        .SetBytes(Field::Data, bytes.data(), bytes.size())
        .SetBytes(Field::T35, triple.data(), triple.size());
  };
  peer.Send(message(foreign, 9));
  peer.Send(message(own, 7));  // after the foreign one, on the same connection
  const std::string query = std::to_string(ZQV_CB_TX_TO_RX_STILL_QUERY) + ":";
  const std::string events =
      b.Until("videoevents", [&](const std::string& l) { return l.find(" " + query + "7") != std::string::npos; });
  EXPECT_NE(events.find(" " + query + "7"), std::string::npos) << events;
  EXPECT_EQ(events.find(" " + query + "9"), std::string::npos) << events;
  const std::string requests = b.Do("requests");
  EXPECT_EQ(requests.find(":9"), std::string::npos) << requests;
}

// A peer of the test's own that speaks the framing places a video call and asks for flow control on the
// program's send channel: a rate within the channel's maximum is applied and answered with code 20, a
// rate above it is answered with code 21 and the rate the local video object sends at.
TEST(IpCalls, FlowControlAboveTheSendMaximumIsAnsweredWithCode21) {
  Machine b("b", Address(10, 2), Quick({"sm:KeepAliveIntervalMs=60000"}));  // the peer sends none
  halvortest::WirePeer peer(Address(10, 3), b.address());
  ASSERT_TRUE(peer.connected());
  constexpr uint32_t kMaximum = 452;  // the peer's H.263 QCIF at 64000 bit/s: the smaller maximum
  cfx::CapabilityRecord qcif;
  qcif.SetKind(2);
  qcif.SetMaxBitRate(kMaximum);
  qcif.SetPictureInterval(1, 1);
  peer.Send(WireSetup(false).SetCapabilities({std::vector<uint8_t>(std::begin(qcif.bytes), std::end(qcif.bytes))}));
  // Connected, the caller opens its video channel; the program accepts it and opens its own, which the
  // peer accepts.
  const uint32_t at = qztest::LoopbackIpv4(qztest::LoopbackRange::IpCalls, 10, 3);
  std::optional<Record> open;
  for (std::optional<Record> r = peer.NextCall(); r && !open; r = peer.NextCall()) {
    if (r->type == RecordType::Connect) {
      peer.Send(Record(RecordType::Open)
                    .SetU32(Field::CallId, 7)
                    .SetU32(Field::Channel, 1)
                    .SetU32(Field::MediaType, 2)
                    .SetBytes(Field::Capability, qcif.bytes, sizeof qcif.bytes)
                    .SetAddress(Field::RtcpAddress, {at, 5003})
                    .SetU32(Field::BitRate, kMaximum));
    }
    if (r->type == RecordType::Open) open = r;
  }
  ASSERT_TRUE(open) << "no channel opened";
  const uint32_t channel = open->U32(Field::Channel);
  EXPECT_EQ(open->U32(Field::BitRate), kMaximum);
  peer.Send(Record(RecordType::OpenAck)
                .SetU32(Field::CallId, 7)
                .SetU32(Field::Channel, channel)
                .SetAddress(Field::RtpAddress, {at, 5000})
                .SetAddress(Field::RtcpAddress, {at, 5001})
                .SetU32(Field::BitRate, kMaximum));
  // The answer to a flow-control command: the program's own message's code and parameter.
  auto answer = [&](uint32_t rate) -> std::pair<uint32_t, uint32_t> {
    peer.Send(Record(RecordType::FlowControl)
                  .SetU32(Field::CallId, 7)
                  .SetU32(Field::Channel, channel)
                  .SetU32(Field::BitRate, rate));
    for (std::optional<Record> r = peer.NextCall(); r; r = peer.NextCall()) {
      if (r->type != RecordType::NonStandard) continue;
      EXPECT_EQ(r->Bytes(Field::T35), OwnTriple());
      const std::optional<cfx::ProgramMessage> m =
          cfx::ReadProgramMessageData(r->Bytes(Field::Data).data(), r->Bytes(Field::Data).size());
      if (!m) return {~0u, ~0u};
      EXPECT_EQ(m->words[2], channel);
      return {m->words[3], m->words[4]};
    }
    return {~0u, ~0u};
  };
  EXPECT_EQ(answer(kMaximum * 100), (std::pair<uint32_t, uint32_t>{20, kMaximum * 100}));
  const std::string applied = std::to_string(ZQV_CNTL_SET_BITRATE) + ":" + std::to_string(kMaximum) + ":";
  EXPECT_NE(
      b.Until("requests", [&](const std::string& l) { return l.find(applied) != std::string::npos; }).find(applied),
      std::string::npos);
  EXPECT_EQ(answer(kMaximum * 100 + 100), (std::pair<uint32_t, uint32_t>{21, 30000}));
}

TEST(IpCalls, FlowControlAgainstALowerMaximumAndAnOlderPeer) {
  Machine a("a", Address(6, 1), Quick());
  {
    Machine b("b", Address(6, 2), Quick({"maxrate=64000"}));
    EXPECT_EQ(a.Do("call " + b.address() + " video"), "call 0");
    a.Expect(Event(CFX_CB_VIDEO_CONNECTED, 1));
    b.Expect(Event(CFX_CB_VIDEO_CONNECTED, 1));
    // Both ends take the smaller maximum, so a rate over the peer's never leaves the requester.
    EXPECT_EQ(a.Do("flow 64100"), "flow " + std::to_string(VFX_ERR_FLOWCONT_FAILED));
    EXPECT_EQ(a.Do("flow 64000"), "flow 0");
    a.Expect(Event(CFX_CB_VIDEO_RX_NEW_BIT_RATE, 64000));
    a.Do("hangup");
    b.Expect("hungup 0");
  }
  {
    // A requester of version 2.10: its rate is applied (the rate unit x 100 on the wire) and not answered.
    Machine c("c", Address(6, 3), Quick({"version=0x000A0002"}));
    EXPECT_EQ(c.Do("call " + a.address() + " video"), "call 0");
    c.Expect(Event(CFX_CB_VIDEO_CONNECTED, 1));
    a.Expect(Event(CFX_CB_VIDEO_CONNECTED, 1));
    EXPECT_EQ(c.Do("flow 30000"), "flow 0");
    const std::string applied = std::to_string(ZQV_CNTL_SET_BITRATE) + ":112:";
    std::string seen;
    for (int i = 0; i < 100 && seen.find(applied) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = a.Do("requests");
    }
    EXPECT_NE(seen.find(applied), std::string::npos) << seen;
    c.Do("hangup");
    a.Expect("hungup 0");
    EXPECT_FALSE(c.Saw("event " + std::to_string(CFX_CB_VIDEO_RX_NEW_BIT_RATE) + " ")) << "not answered";
  }
}

TEST(IpCalls, APeerStoppedInACall) {
  Machine a("a", Address(7, 1), Quick({"sm:KeepAliveIntervalMs=200", "sm:KeepAliveMisses=3"}));
  Machine b("b", Address(7, 2), Quick({"sm:KeepAliveIntervalMs=200", "sm:KeepAliveMisses=3"}));
  Connect(a, b);
  b.Signal(SIGSTOP);
  a.Expect(Event(CFX_CB_VIDEO_NOCARRIER));
  a.Expect("hungup 0");
  EXPECT_EQ(a.Do("state"), "state 00000001");
  b.Signal(SIGCONT);
}

TEST(IpCalls, APeerKilledInAVideoCallAndASocketOfOnesOwnThatFails) {
  // Keep-alives far apart: only the connection's end can explain what the survivor hears.
  Machine a("a", Address(4, 1), Quick({"sm:KeepAliveIntervalMs=60000"}));
  {
    Machine b("b", Address(4, 2), Quick({"sm:KeepAliveIntervalMs=60000"}));
    EXPECT_EQ(a.Do("call " + b.address() + " video"), "call 0");
    a.Expect(Event(CFX_CB_VIDEO_CONNECTED, 1));
    b.Signal(SIGKILL);
    a.Expect(Event(CFX_CB_VIDEO_NOCARRIER));
    a.Expect("hungup 0");
  }
  EXPECT_EQ(a.Do("state"), "state 00000001");
  EXPECT_EQ(a.Do("wavebusy"), "wavebusy 0");
  Machine c("c", Address(4, 3), Quick());
  Connect(a, c);
  // Its own socket failing: the survivor hears the network is not responding, the peer the end.
  EXPECT_EQ(a.Do("breaksocket " + c.address()), "breaksocket 1");
  a.Expect(Event(CFX_CB_NETWORK_NOT_RESPONDING));
  a.Expect("hungup 0");
  c.Expect(Event(CFX_CB_VIDEO_NOCARRIER));
  c.Expect("hungup 0");
  EXPECT_EQ(a.Do("state"), "state 00000001");
}

}  // namespace
