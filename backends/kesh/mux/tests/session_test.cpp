// Two multiplex sessions over a simulated line, on a virtual clock: the handshake and channel opening,
// SDUs of every channel both ways, audio's place before video, keep-alives, the end of a session, and
// control records out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "mux/session.h"

namespace keshmux {
namespace {

struct Recorder : SessionEvents {
  std::vector<Handshake> handshakes;
  int ready = 0, fastUpdates = 0;
  std::vector<Bytes> audio, video, opaque;
  std::string order;  // 'v' a video SDU, 'o' an opaque record, 'f' a fast update, as they came
  std::vector<std::pair<EndReason, bool>> ends;
  std::string dataStates;  // '1' open, '0' closed, 'e' the end, as they came
  Bytes data;
  std::function<void(const Bytes&)> onAudio;
  void OnPeerHandshake(const Handshake& h) override { handshakes.push_back(h); }
  void OnReady() override { ++ready; }
  void OnAudio(const Bytes& b) override {
    audio.push_back(b);
    if (onAudio) onAudio(b);
  }
  void OnVideo(const Bytes& b) override {
    video.push_back(b);
    order += 'v';
  }
  void OnOpaque(const Bytes& b) override {
    opaque.push_back(b);
    order += 'o';
  }
  void OnFastUpdate() override {
    ++fastUpdates;
    order += 'f';
  }
  void OnEnd(EndReason r, bool byPeer) override {
    ends.push_back({r, byPeer});
    dataStates += 'e';
  }
  void OnDataChannel(bool open) override { dataStates += open ? '1' : '0'; }
  void OnData(const Bytes& b) override {
    data.insert(data.end(), b.begin(), b.end());
    order += 'd';
  }
};

Handshake Local(uint32_t version) {
  Handshake h;
  h.terminal = {{"Lcl_Velor_Version", version}, {"Lcl_Cpu_LXQ", version & 1}};
  h.capabilities = {{"Lcl_H263QCIF_CAP", 2}};
  return h;
}

// One direction of a line: bytes leave the sender at `bytesPerMs` and arrive whole frames at a time;
// the sender is given a new frame only when the previous one has gone, as kesh20 writes its port.
struct Direction {
  Session* from;
  Session* to;
  double bytesPerMs;
  Bytes inFlight;
  double sent = 0;  // bytes of inFlight on the line so far
  bool cut = false;
  std::function<bool(const Bytes&)> drop;  // a frame to lose on the way

  void Step(uint64_t now) {
    double budget = bytesPerMs;
    while (budget > 0) {
      if (inFlight.empty()) {
        if (!from->NextFrame(inFlight)) return;
        sent = 0;
      }
      double take = std::min(budget, double(inFlight.size()) - sent);
      sent += take;
      budget -= take;
      if (sent + 1e-9 >= double(inFlight.size())) {
        Bytes frame = std::move(inFlight);
        inFlight.clear();
        if (!cut && !(drop && drop(frame))) to->Receive(frame.data(), frame.size(), now);
      }
    }
  }
};

struct Pair {
  Recorder ea, eb;
  SessionConfig ca, cb;
  std::unique_ptr<Session> a, b;
  std::unique_ptr<Direction> ab, ba;
  uint64_t now = 0;

  explicit Pair(double bytesPerMs = 1e6, uint32_t versionB = 0x000B0002) {
    ca.local = Local(0x000B0002);
    cb.local = Local(versionB);
    a = std::make_unique<Session>(ca, ea);
    b = std::make_unique<Session>(cb, eb);
    ab = std::make_unique<Direction>(Direction{a.get(), b.get(), bytesPerMs, {}, 0, false, {}});
    ba = std::make_unique<Direction>(Direction{b.get(), a.get(), bytesPerMs, {}, 0, false, {}});
    a->Start(now);
    b->Start(now);
  }
  void Run(uint64_t ms, const std::function<void(uint64_t)>& each = {}) {
    for (uint64_t i = 0; i < ms; ++i) {
      ++now;
      if (each) each(now);
      a->Tick(now);
      b->Tick(now);
      ab->Step(now);
      ba->Step(now);
    }
  }
  bool Open() const { return a->state() == Session::State::Open && b->state() == Session::State::Open; }
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return b;
}

TEST(KeshMuxSession, BothEndsShakeHandsOpenTheirChannelsAndCarryEveryKindOfSdu) {
  Pair p;
  EXPECT_FALSE(p.a->SendAudio(Pattern(24, 1)));  // nothing before the channels are open
  p.Run(5);
  ASSERT_TRUE(p.Open());
  EXPECT_EQ(p.ea.ready, 1);
  EXPECT_EQ(p.eb.ready, 1);
  ASSERT_EQ(p.ea.handshakes.size(), 1u);
  EXPECT_EQ(p.ea.handshakes[0].terminal, p.cb.local.terminal);
  EXPECT_EQ(p.eb.handshakes[0].capabilities, p.ca.local.capabilities);
  EXPECT_EQ(p.a->peer().version, kFramingVersion);

  EXPECT_TRUE(p.a->SendAudio(Pattern(24, 2)));
  EXPECT_TRUE(p.b->SendAudio(Pattern(20, 3)));
  EXPECT_TRUE(p.a->SendVideo(Pattern(8192, 4)));
  EXPECT_TRUE(p.a->SendVideo(Pattern(300, 5)));
  EXPECT_TRUE(p.b->SendVideo(Pattern(1, 6)));
  EXPECT_TRUE(p.b->SendOpaque(Pattern(kMaxOpaque, 7)));
  EXPECT_TRUE(p.a->RequestFastUpdate());
  // Over their limits: refused, and nothing is sent for them.
  EXPECT_FALSE(p.a->SendAudio(Pattern(257, 8)));
  EXPECT_FALSE(p.a->SendVideo(Pattern(8193, 8)));
  EXPECT_FALSE(p.a->SendOpaque(Pattern(kMaxOpaque + 1, 8)));
  p.Run(5);
  EXPECT_EQ(p.eb.audio, (std::vector<Bytes>{Pattern(24, 2)}));
  EXPECT_EQ(p.ea.audio, (std::vector<Bytes>{Pattern(20, 3)}));
  EXPECT_EQ(p.eb.video, (std::vector<Bytes>{Pattern(8192, 4), Pattern(300, 5)}));
  EXPECT_EQ(p.ea.video, (std::vector<Bytes>{Pattern(1, 6)}));
  EXPECT_EQ(p.ea.opaque, (std::vector<Bytes>{Pattern(kMaxOpaque, 7)}));
  EXPECT_EQ(p.eb.fastUpdates, 1);
  // The big SDU went as 32 segments and the small one as 2.
  EXPECT_EQ(p.a->counters().payloadSent[kVideo], 8192u + 300u);
  EXPECT_EQ(p.b->counters().sdusReceived[kVideo], 2u);
  EXPECT_EQ(p.b->drops().Frames(), 0u);
  EXPECT_EQ(p.b->counters().Refused(Refusal::Malformed), 0u);
}

TEST(KeshMuxSession, TheDataChannelOpensBothWaysOnOneEndsAskCarriesAStreamAndClosesBothWays) {
  Pair p(4.2);  // 33,600 bit/s
  EXPECT_FALSE(p.a->OpenData());  // not before the session is open
  p.Run(200);
  ASSERT_TRUE(p.Open());
  EXPECT_FALSE(p.a->SendData(Pattern(10, 1)));
  ASSERT_TRUE(p.a->OpenData());
  EXPECT_FALSE(p.a->OpenData());
  p.Run(100);
  EXPECT_EQ(p.ea.dataStates, "1");
  EXPECT_EQ(p.eb.dataStates, "1");
  ASSERT_TRUE(p.a->DataOpen() && p.b->DataOpen());

  // A stream both ways in pieces, within the queue's bound; video queued at once takes turns with it.
  const Bytes stream = Pattern(12000, 2);
  Bytes back = Pattern(3000, 3);
  size_t at = 0, backAt = 0;
  EXPECT_FALSE(p.a->SendData(Pattern(kMaxSdu[kData] + 1, 4)));
  EXPECT_FALSE(p.a->SendData({}));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(p.a->SendVideo(Pattern(4000, 5)));
  p.Run(10000, [&](uint64_t) {
    while (at < stream.size()) {
      const size_t n = std::min<size_t>(kMaxSdu[kData], stream.size() - at);
      if (!p.a->SendData(Bytes(stream.begin() + at, stream.begin() + at + n))) break;
      at += n;
    }
    EXPECT_LE(p.a->DataQueued(), p.ca.maxDataQueue);
    while (backAt < back.size() && p.b->SendData(Bytes(back.begin() + backAt, back.begin() + backAt + 100)))
      backAt += 100;
  });
  EXPECT_EQ(p.eb.data, stream);
  EXPECT_EQ(p.ea.data, back);
  EXPECT_EQ(p.eb.video.size(), 4u);
  // Neither waited for the other to finish: data came between the video SDUs.
  const size_t firstVideo = p.eb.order.find('v'), lastData = p.eb.order.rfind('d');
  ASSERT_NE(firstVideo, std::string::npos);
  EXPECT_LT(firstVideo, lastData);
  EXPECT_LT(p.eb.order.find('d'), p.eb.order.rfind('v'));

  // The far end closes: both directions close, once each; then it opens again.
  ASSERT_TRUE(p.b->CloseData());
  EXPECT_FALSE(p.b->SendData(Pattern(5, 6)));
  p.Run(100);
  EXPECT_EQ(p.ea.dataStates, "10");
  EXPECT_EQ(p.eb.dataStates, "10");
  EXPECT_FALSE(p.a->DataOpen());
  ASSERT_TRUE(p.b->OpenData());
  p.Run(100);
  EXPECT_EQ(p.ea.dataStates, "101");
  EXPECT_TRUE(p.a->SendData(Pattern(7, 7)));
  p.Run(50);
  EXPECT_EQ(p.eb.data.size(), stream.size() + 7);

  // Closed and opened again at once: the far end's answer to the close does not close the new one.
  ASSERT_TRUE(p.a->CloseData());
  ASSERT_TRUE(p.a->OpenData());
  p.Run(200);
  EXPECT_EQ(p.ea.dataStates, "10101");
  EXPECT_EQ(p.eb.dataStates, "10101");
  EXPECT_TRUE(p.a->DataOpen() && p.b->DataOpen());

  // The session's end closes the channel first.
  p.a->End(EndReason::Normal);
  p.Run(100);
  EXPECT_EQ(p.ea.dataStates, "101010e");
  EXPECT_EQ(p.eb.dataStates, "101010e");
  EXPECT_EQ(p.b->counters().Refused(Refusal::MediaNotOpen), 0u);
  EXPECT_EQ(p.b->drops().Frames(), 0u);
}

TEST(KeshMuxSession, AudioWaitsAtMostOneVideoSegmentWhileVideoFillsTheLine) {
  Pair p(4.2);  // 33,600 bit/s
  p.Run(200);
  ASSERT_TRUE(p.Open());
  std::deque<uint64_t> queuedAt;
  uint64_t worst = 0;
  p.eb.onAudio = [&](const Bytes&) {
    worst = std::max(worst, p.now - queuedAt.front());
    queuedAt.pop_front();
  };
  uint8_t n = 0;
  const uint64_t videoBefore = p.a->counters().payloadSent[kVideo];
  p.Run(3000, [&](uint64_t now) {
    while (p.a->SendVideo(Pattern(8192, n))) ++n;  // the video queue stays full
    if (now % 30 == 0) {
      ASSERT_TRUE(p.a->SendAudio(Pattern(24, uint8_t(now))));
      queuedAt.push_back(now);
    }
  });
  // The video had the rest of the line.
  const double videoBps = double(p.a->counters().payloadSent[kVideo] - videoBefore) * 8 / 3.0;
  p.Run(100);  // the last frames on their way
  EXPECT_EQ(p.eb.audio.size(), 100u);
  EXPECT_EQ(p.a->counters().audioDropped, 0u);
  // One whole segment ahead of it, then its own frame, at 4.2 bytes a millisecond.
  const double bound = (kMaxFrame + 24 + kOverhead) / 4.2 + 2;
  EXPECT_LE(double(worst), bound);
  EXPECT_GT(worst, 10u);  // it did wait behind video
  EXPECT_GT(videoBps, 0.9 * VideoShareBps(33600));
  EXPECT_GE(VideoShareBps(33600), 19800u);  // rate unit 10 fits beside the audio
}

// The video control's records speak of the picture before them (a still's end after its last
// packet): they keep their place behind the video queued before them, while a fast update does not wait.
TEST(KeshMuxSession, AnOpaqueRecordFollowsTheVideoQueuedBeforeIt) {
  Pair p(4.2);
  p.Run(200);
  ASSERT_TRUE(p.Open());
  ASSERT_TRUE(p.a->SendVideo(Pattern(8192, 1)));
  ASSERT_TRUE(p.a->SendVideo(Pattern(4000, 2)));
  ASSERT_TRUE(p.a->SendOpaque(Pattern(12, 3)));
  ASSERT_TRUE(p.a->SendVideo(Pattern(100, 4)));
  ASSERT_TRUE(p.a->SendOpaque(Pattern(12, 5)));
  ASSERT_TRUE(p.a->RequestFastUpdate());
  p.Run(4000);
  EXPECT_EQ(p.eb.order, "fvvovo");
  EXPECT_EQ(p.eb.opaque, (std::vector<Bytes>{Pattern(12, 3), Pattern(12, 5)}));
  // With no video waiting a record goes at once.
  ASSERT_TRUE(p.a->SendOpaque(Pattern(12, 6)));
  p.Run(10);
  EXPECT_EQ(p.eb.order, "fvvovoo");
}

TEST(KeshMuxSession, MissedKeepAlivesEndTheSessionAsNoCarrierAtBothEnds) {
  Pair p(4.2);
  p.Run(10000);  // answered keep-alives keep it up
  ASSERT_TRUE(p.Open());
  EXPECT_GE(p.a->counters().keepAlivesAnswered, 9u);
  EXPECT_TRUE(p.ea.ends.empty());
  p.ab->cut = p.ba->cut = true;
  const uint64_t cutAt = p.now;
  uint64_t endedA = 0, endedB = 0;
  p.Run(6000, [&](uint64_t now) {
    if (!endedA && !p.ea.ends.empty()) endedA = now;
    if (!endedB && !p.eb.ends.empty()) endedB = now;
  });
  for (const Recorder* e : {&p.ea, &p.eb}) {
    ASSERT_EQ(e->ends.size(), 1u);
    EXPECT_EQ(e->ends[0], std::make_pair(EndReason::NoCarrier, false));
  }
  // Three keep-alives go unanswered (one may have been on the way at the cut), and the next one's
  // time ends it.
  for (uint64_t at : {endedA, endedB}) {
    EXPECT_GT(at - cutAt, 2000u);
    EXPECT_LE(at - cutAt, 4000u);
  }
  EXPECT_FALSE(p.a->HasOutput());
  EXPECT_FALSE(p.a->SendAudio(Pattern(24, 1)));
}

TEST(KeshMuxSession, EndingTellsThePeerAndANewerPeerEndsItAtBothEnds) {
  {
    Pair p;
    p.Run(5);
    ASSERT_TRUE(p.a->SendVideo(Pattern(8000, 1)));
    p.a->End(EndReason::Normal);
    EXPECT_FALSE(p.a->Drained());  // the end record is still to go
    p.Run(5);
    EXPECT_TRUE(p.a->Drained());
    EXPECT_EQ(p.ea.ends, (std::vector<std::pair<EndReason, bool>>{{EndReason::Normal, false}}));
    EXPECT_EQ(p.eb.ends, (std::vector<std::pair<EndReason, bool>>{{EndReason::Normal, true}}));
    EXPECT_TRUE(p.eb.video.empty());  // what waited was given up
    p.a->End(EndReason::Normal);      // once only
    p.a->LinkLost();
    EXPECT_EQ(p.ea.ends.size(), 1u);
  }
  {
    // Made by hand, as a later version's session would send it.
    ControlRecord h = MakeRecord(ControlType::Handshake);
    h.handshake = Local(1);
    h.handshake.version = 2;
    Bytes sdu = EncodeControl(h), frame;
    EncodeFrame(kControl, kFirst | kLast, 0, sdu.data(), sdu.size(), frame);
    Recorder e;
    Session a(SessionConfig{}, e);
    a.Start(0);
    a.Receive(frame.data(), frame.size(), 0);
    EXPECT_EQ(e.ends, (std::vector<std::pair<EndReason, bool>>{{EndReason::Version, false}}));
    EXPECT_TRUE(e.handshakes.empty());
    // It still tells the newer end, which reads the end record of version 1.
    Bytes out;
    while (a.NextFrame(out)) {
    }
    Recorder f;
    Session b(SessionConfig{}, f);
    b.Start(0);
    b.Receive(out.data(), out.size(), 0);
    EXPECT_EQ(f.ends, (std::vector<std::pair<EndReason, bool>>{{EndReason::Version, true}}));
  }
}

TEST(KeshMuxSession, AVideoFrameLostOnTheLineAsksTheSenderForAFastUpdate) {
  Pair p;
  p.Run(5);
  int videoFrames = 0;
  p.ab->drop = [&](const Bytes& f) { return f[3] == kVideo && ++videoFrames == 2; };
  ASSERT_TRUE(p.a->SendVideo(Pattern(1000, 1)));
  ASSERT_TRUE(p.a->SendVideo(Pattern(1000, 2)));
  p.Run(5);
  EXPECT_EQ(p.eb.video, (std::vector<Bytes>{Pattern(1000, 2)}));
  EXPECT_EQ(p.b->counters().fastUpdatesAsked, 1u);
  EXPECT_EQ(p.ea.fastUpdates, 1);
}

// A peer that writes whatever records it likes, in any order.
struct RawPeer {
  uint16_t seq[kChannels] = {};
  Bytes Control(const Bytes& sdu) {
    Bytes out;
    Segmenter s;
    s.Reset(sdu);
    while (s.Active()) s.Next(kControl, seq[kControl], out);
    return out;
  }
  Bytes Control(const ControlRecord& r) { return Control(EncodeControl(r)); }
  Bytes Media(uint8_t ch, const Bytes& sdu) {
    Bytes out;
    EncodeFrame(ch, kFirst | kLast, seq[ch]++, sdu.data(), sdu.size(), out);
    return out;
  }
};

TEST(KeshMuxSession, ControlRecordsOutOfOrderAreRefusedAndTheSessionGoesOn) {
  struct Case {
    const char* name;
    std::function<Bytes(RawPeer&)> before;  // sent before the peer's handshake
    std::function<Bytes(RawPeer&)> after;   // sent after it, before the peer's opens
    Refusal refusal;
  };
  auto rec = [](ControlType t, uint8_t ch = kAudio) { return MakeRecord(t, ch); };
  const Case cases[] = {
      {"an open before the handshake",
       [&](RawPeer& r) { return r.Control(rec(ControlType::Open)); },
       {},
       Refusal::BeforeHandshake},
      {"a fast update before the handshake",
       [&](RawPeer& r) { return r.Control(rec(ControlType::FastUpdate)); },
       {},
       Refusal::BeforeHandshake},
      {"audio before its channel's open",
       [&](RawPeer& r) { return r.Media(kAudio, Pattern(24, 1)); },
       {},
       Refusal::MediaNotOpen},
      {"video before its channel's open",
       {},
       [&](RawPeer& r) { return r.Media(kVideo, Pattern(9, 1)); },
       Refusal::MediaNotOpen},
      {"data on a data channel never opened",
       {},
       [&](RawPeer& r) { return r.Media(kData, Pattern(9, 1)); },
       Refusal::MediaNotOpen},
      {"a second handshake",
       {},
       [&](RawPeer& r) {
         ControlRecord h = rec(ControlType::Handshake);
         h.handshake = Local(3);
         return r.Control(h);
       },
       Refusal::SecondHandshake},
      {"an acknowledgement before anything was opened",
       [&](RawPeer& r) { return r.Control(rec(ControlType::OpenAck)); },
       {},
       Refusal::BeforeHandshake},
      {"an acknowledgement twice",
       {},
       [&](RawPeer& r) {
         Bytes b = r.Control(rec(ControlType::OpenAck, kVideo));
         Bytes c = r.Control(rec(ControlType::OpenAck, kVideo));
         b.insert(b.end(), c.begin(), c.end());
         return b;
       },
       Refusal::AckUnasked},
      {"a close of a channel not open",
       {},
       [&](RawPeer& r) { return r.Control(rec(ControlType::Close, kVideo)); },
       Refusal::CloseUnopened},
      {"an unknown record",
       {},
       [&](RawPeer& r) {
         return r.Control(Bytes{42, 0, 0});
       },
       Refusal::Malformed},
      {"an answer to a keep-alive never sent",
       {},
       [&](RawPeer& r) {
         ControlRecord k = rec(ControlType::KeepAliveAnswer);
         k.counter = 7;
         return r.Control(k);
       },
       Refusal::KeepAliveUnsent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder e;
    Session s(SessionConfig{}, e);
    s.Start(0);
    RawPeer peer;
    auto feed = [&](const Bytes& b) { s.Receive(b.data(), b.size(), 0); };
    if (c.before) feed(c.before(peer));
    ControlRecord h = MakeRecord(ControlType::Handshake);
    h.handshake = Local(1);
    feed(peer.Control(h));
    if (c.after) feed(c.after(peer));
    EXPECT_EQ(s.counters().Refused(c.refusal), 1u);
    // The session goes on: the peer opens its channels, acknowledges ours, and media flows.
    for (uint8_t ch : {uint8_t(kAudio), uint8_t(kVideo)}) {
      feed(peer.Control(MakeRecord(ControlType::Open, ch)));
      feed(peer.Control(MakeRecord(ControlType::OpenAck, ch)));
    }
    EXPECT_EQ(s.state(), Session::State::Open);
    EXPECT_EQ(e.ready, 1);
    feed(peer.Media(kAudio, Pattern(24, 9)));
    EXPECT_EQ(e.audio.size(), 1u);
    EXPECT_TRUE(e.ends.empty());
  }
  // An end record twice: the first ends the session, the second is counted and changes nothing.
  Recorder e;
  Session s(SessionConfig{}, e);
  s.Start(0);
  RawPeer peer;
  ControlRecord end = MakeRecord(ControlType::End);
  Bytes twice = peer.Control(end);
  Bytes again = peer.Control(end);
  twice.insert(twice.end(), again.begin(), again.end());
  s.Receive(twice.data(), twice.size(), 0);
  EXPECT_EQ(e.ends, (std::vector<std::pair<EndReason, bool>>{{EndReason::Normal, true}}));
  EXPECT_EQ(s.counters().Refused(Refusal::EndTwice), 1u);
}

}  // namespace
}  // namespace keshmux
