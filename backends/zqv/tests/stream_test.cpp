// A video stream end to end over a transport: what is shown is what was sent, frame by frame; a lost
// packet makes the receiver wait for an intra picture and ask for one; the controls change what goes
// on the wire; line quality from the stream's counters; a still as one intra picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/convert.h"
#include "core/h263codec.h"
#include "core/rfc4629.h"
#include "core/stream.h"
#include "core/synthcam.h"
#include "core/transport.h"
#include "zqv_test_util.h"

namespace {

using zqvtest::CameraFrame;

int64_t FrameNumberOf(const zqv::I420Frame& f) {
  zqv::RgbImage rgb;
  zqv::ToRgb(zqv::Layout::I420, f.data.data(), f.width, f.height, false, nullptr, rgb);
  return zqv::ReadFrameNumber(rgb);
}

struct Packet {
  uint16_t sequence;
  uint32_t timestamp;
  bool marker;
  std::vector<uint8_t> payload;
};

// A send stream that keeps what it is given, numbering the packets; the test decides what arrives.
class Wire : public zqv::MediaTransport {
 public:
  bool Send(const uint8_t* p, size_t n, uint32_t ts, bool marker) override {
    packets.push_back({sequence++, ts, marker, {p, p + n}});
    return true;
  }
  bool SetSink(zqv::PacketSink) override { return false; }
  bool Stats(zqv::StreamStats&) override { return false; }
  std::vector<Packet> packets;
  uint16_t sequence = 100;
};

struct Seen {
  std::vector<int64_t> shown;  // frame numbers read back from the shown pictures
  int waiting = 0, got = 0, resized = 0, asks = 0;
  double psnrSum = 0;
};

void Deliver(zqv::VideoReceiver& r, const Packet& p, uint64_t nowMs, Seen& seen, const zqv::I420Frame* sent = nullptr) {
  const zqv::ReceiveEvents e = r.Add(p.sequence, p.timestamp, p.marker, p.payload.data(), p.payload.size(), nowMs);
  seen.waiting += e.waitingForKeyFrame;
  seen.got += e.gotKeyFrame;
  seen.resized += e.resolutionChanged;
  seen.asks += e.askFastUpdate;
  if (e.shown) {
    seen.shown.push_back(FrameNumberOf(r.Newest()));
    if (sent != nullptr && sent->width == r.Newest().width)
      seen.psnrSum += zqvtest::Psnr(r.Newest().data.data(), sent->data.data(), size_t(sent->width) * sent->height);
  }
}

// A sender that stops and a new one that starts on the loopback (as a size change during a call does)
// continue the numbers the receivers hear, so the new sender's intra picture is not dropped as an old
// packet and what follows it is decoded against it.
TEST(ZqvStream, ANewSenderOnTheLoopbackContinuesTheNumbering) {
  auto receive = zqv::MakeTransport({true, nullptr, nullptr});
  std::vector<uint16_t> heard;
  ASSERT_TRUE(receive->SetSink([&](uint16_t s, uint32_t, bool, const uint8_t*, size_t) { heard.push_back(s); }));
  const uint8_t payload[4] = {};
  for (int sender = 0; sender < 2; ++sender) {
    auto send = zqv::MakeTransport({false, nullptr, nullptr});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send->Send(payload, sizeof payload, 0, false));
  }
  ASSERT_EQ(heard.size(), 6u);
  for (size_t i = 1; i < heard.size(); ++i) EXPECT_EQ(static_cast<uint16_t>(heard[i] - heard[i - 1]), 1) << i;
  receive->SetSink(nullptr);
}

// The default loopback carries a QCIF call at 10 frames a second: each frame shown in order and
// readable, the first event waiting then got key frame, payloads of at most 1200 bytes, one marker a
// picture, one timestamp a picture on the 90 kHz clock.
TEST(ZqvStream, LoopbackCarriesEveryFrameInOrder) {
  auto send = zqv::MakeTransport({false, nullptr, nullptr});
  auto receive = zqv::MakeTransport({true, nullptr, nullptr});
  zqv::VideoReceiver receiver;
  receiver.Expect(176, 144);
  std::vector<Packet> heard;
  ASSERT_TRUE(receive->SetSink([&](uint16_t s, uint32_t ts, bool m, const uint8_t* p, size_t n) {
    heard.push_back({s, ts, m, {p, p + n}});
  }));
  zqv::VideoSender sender(*send);
  sender.SetSize(176, 144);
  sender.SetFramePeriod(100000);
  sender.SetBitRateUnit(10);
  Seen seen;
  constexpr int kFrames = 30;
  for (int n = 0; n < kFrames; ++n) {
    const zqv::I420Frame frame = CameraFrame(n, 176, 144, 100000);
    heard.clear();
    ASSERT_TRUE(sender.Submit(frame, uint64_t(n) * 100));
    ASSERT_FALSE(heard.empty()) << n;
    int markers = 0;
    for (const Packet& p : heard) {
      EXPECT_LE(p.payload.size(), zqv::kMaxPayloadBytes);
      EXPECT_EQ(p.timestamp, uint32_t(n) * 9000);
      markers += p.marker;
      Deliver(receiver, p, n * 100, seen, &frame);
    }
    EXPECT_EQ(markers, 1);
    EXPECT_TRUE(heard.back().marker);
  }
  ASSERT_EQ(seen.shown.size(), size_t(kFrames));
  for (int n = 0; n < kFrames; ++n) EXPECT_EQ(seen.shown[n], n);
  EXPECT_EQ(seen.waiting, 1);
  EXPECT_EQ(seen.got, 1);
  EXPECT_EQ(seen.resized, 0);
  EXPECT_EQ(seen.asks, 0);
  EXPECT_GE(seen.psnrSum / kFrames, 28.0);
  zqv::StreamStats stats;
  ASSERT_TRUE(receive->Stats(stats));
  EXPECT_EQ(stats.received, sender.Counters().packets);
  EXPECT_EQ(stats.lost, 0u);
  receive->SetSink(nullptr);
}

// A lost packet, a picture lost whole (it leaves only a gap in the numbers between two pictures), an
// undecodable picture and a receiver that joins mid-stream each make the receiver wait for an intra
// picture and ask for one, at most once a second; inter pictures meanwhile are not shown; the sender's
// intra picture on request ends the wait.
TEST(ZqvStream, AfterLossTheReceiverWaitsForAnIntraPictureAndAsksForOne) {
  struct Case {
    const char* name;
    int dropPacketOfFrame;  // -1: none
    bool wholeFrame;        // every packet of that frame, not only its first
    int corruptFrame;       // -1: none
    int joinAtFrame;
  };
  const Case cases[] = {{"lost packet", 5, false, -1, 0},
                        {"lost picture", 5, true, -1, 0},
                        {"undecodable picture", -1, false, 5, 0},
                        {"late joiner", -1, false, -1, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire;
    zqv::VideoSender sender(wire);
    sender.SetSize(352, 288);
    sender.SetBitRateUnit(3000);
    zqv::VideoReceiver receiver;
    Seen seen;
    int requestedAt = -1;
    for (int n = 0; n < 40; ++n) {
      wire.packets.clear();
      ASSERT_TRUE(sender.Submit(CameraFrame(n, 352, 288, 66667), uint64_t(n) * 66));
      if (n < c.joinAtFrame) continue;
      for (size_t i = 0; i < wire.packets.size(); ++i) {
        Packet p = wire.packets[i];
        if (n == c.dropPacketOfFrame && (i == 0 || c.wholeFrame)) continue;
        if (n == c.corruptFrame && p.payload.size() > 40) std::fill(p.payload.begin() + 10, p.payload.end(), 0xAA);
        const int asksBefore = seen.asks;
        Deliver(receiver, p, uint64_t(n) * 66, seen);
        // The sender hears the request 10 frames later.
        if (seen.asks > asksBefore && requestedAt < 0) requestedAt = n;
      }
      if (requestedAt >= 0 && n == requestedAt + 10) sender.RequestKeyFrame();
    }
    // A picture lost whole is noticed at the next one.
    if (c.wholeFrame) {
      EXPECT_EQ(requestedAt, c.dropPacketOfFrame + 1);
    }
    EXPECT_EQ(seen.got, c.joinAtFrame > 0 ? 1 : 2);
    EXPECT_EQ(seen.waiting, c.joinAtFrame > 0 ? 1 : 2);
    ASSERT_GE(requestedAt, 0);
    // 10 frames of 66 ms: asked once more after a second of waiting.
    EXPECT_EQ(seen.asks, 1);
    // Nothing shown between the fault and the intra picture, and every frame after it.
    std::set<int64_t> shown(seen.shown.begin(), seen.shown.end());
    for (int n = requestedAt + 1; n <= requestedAt + 10; ++n) EXPECT_EQ(shown.count(n), 0u) << n;
    for (int n = requestedAt + 11; n < 40; ++n) EXPECT_EQ(shown.count(n), 1u) << n;
  }
}

// Broken pictures from a peer, each in place of frame 5 of a QCIF stream: each is dropped and counted,
// nothing broken is shown (every picture shown equals a decode of the intact stream), and the receiver
// waits, asks for a fast picture update and shows every frame again from the intra picture that the ask
// brings. Duplicated and reordered packets cost nothing but their count.
TEST(ZqvStream, BrokenPicturesAreDroppedAndCountedAndTheAskedIntraPictureResumes) {
  enum class Fault {
    RandomBytes,
    Truncated,
    NeverCompletes,
    WrongStartCode,
    OverCif,
    TruncatedHeader,
    InconsistentHeader,
    Oversized,
    DuplicatedAndReordered,
  };
  using Counter = uint64_t (*)(const zqv::VideoReceiver&);
  const Counter malformed = [](const zqv::VideoReceiver& r) { return r.Counters().malformed; };
  const Counter dropped = [](const zqv::VideoReceiver& r) { return r.Counters().dropped; };
  const Counter undecodable = [](const zqv::VideoReceiver& r) { return r.Undecodable(); };
  const Counter duplicates = [](const zqv::VideoReceiver& r) { return r.Counters().duplicates; };
  const Counter refused = [](const zqv::VideoReceiver& r) {
    return r.Counters().malformed + r.Counters().dropped + r.Undecodable();
  };
  struct Case {
    const char* name;
    Fault fault;
    Counter counter;  // grows by the fault
    bool lost;        // the picture is not shown and the receiver asks
  };
  const Case cases[] = {
      {"random bytes", Fault::RandomBytes, refused, true},
      {"a truncated picture", Fault::Truncated, undecodable, true},
      {"a picture that never completes", Fault::NeverCompletes, dropped, true},
      {"a wrong start code", Fault::WrongStartCode, undecodable, true},
      {"a size over CIF", Fault::OverCif, undecodable, true},
      {"a truncated payload header", Fault::TruncatedHeader, malformed, true},
      {"an inconsistent payload header", Fault::InconsistentHeader, malformed, true},
      {"more than 256 KiB", Fault::Oversized, dropped, true},
      {"duplicated and reordered packets", Fault::DuplicatedAndReordered, duplicates, false},
  };
  constexpr int kFrames = 20, kFault = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire;
    zqv::VideoSender sender(wire);
    sender.SetSize(176, 144);
    sender.SetBitRateUnit(3000);
    zqv::VideoReceiver reference, receiver;
    std::map<int64_t, std::vector<uint8_t>> intact;  // frame number -> the intact stream's decode
    Seen seen;
    uint16_t sequence = 1000;
    int askedAt = -1;
    uint32_t random = 12345;
    for (int n = 0; n < kFrames; ++n) {
      wire.packets.clear();
      if (askedAt >= 0 && n == askedAt + 1) sender.RequestKeyFrame();
      const uint64_t now = uint64_t(n) * 100;
      ASSERT_TRUE(sender.Submit(CameraFrame(n, 176, 144, 100000), now));
      for (const Packet& p : wire.packets) {
        const zqv::ReceiveEvents e =
            reference.Add(p.sequence, p.timestamp, p.marker, p.payload.data(), p.payload.size(), now);
        if (e.shown) intact[n] = reference.Newest().data;
      }
      std::vector<Packet> sent = wire.packets;
      for (Packet& p : sent) p.sequence = sequence++;
      if (n == kFault) {
        ASSERT_GE(sent.size(), 2u);
        const uint32_t ts = sent.front().timestamp;
        const uint16_t first = sent.front().sequence;
        switch (c.fault) {
          case Fault::RandomBytes:
            for (Packet& p : sent) {
              for (uint8_t& b : p.payload) b = static_cast<uint8_t>((random = random * 1103515245 + 12345) >> 16);
            }
            break;
          case Fault::Truncated:  // ends halfway through its first packet
            sent.resize(1);
            sent[0].payload.resize(sent[0].payload.size() / 2);
            sent[0].marker = true;
            break;
          case Fault::NeverCompletes:
            sent.pop_back();
            break;
          case Fault::WrongStartCode:
            sent.front().payload[2] ^= 0x80;  // the start code's byte after the two the header stands for
            break;
          case Fault::OverCif: {
            zqv::EncoderSettings big;
            big.width = 704, big.height = 576, big.bitRate = 1000000;
            zqv::H263Encoder encoder;
            ASSERT_TRUE(encoder.Open(big));
            std::vector<uint8_t> coded;
            ASSERT_TRUE(encoder.Encode(CameraFrame(n, 704, 576, 100000), true, coded));
            sent.clear();
            for (auto& payload : zqv::PacketisePicture(coded.data(), coded.size())) {
              sent.push_back({0, ts, false, std::move(payload)});
            }
            sent.back().marker = true;
            break;
          }
          case Fault::TruncatedHeader:
            sent[1].payload = {0x04};
            break;
          case Fault::InconsistentHeader:
            sent[1].payload = {0x04, 0x03, 0x80};  // PEBIT without PLEN
            break;
          case Fault::Oversized: {
            std::vector<uint8_t> filler(zqv::kMaxPayloadBytes, 0x11);
            filler[0] = 0;
            filler[1] = 0;
            const size_t more = zqv::kMaxPictureBytes / filler.size() + 2;
            sent.insert(sent.end() - 1, more, Packet{0, ts, false, filler});
            break;
          }
          case Fault::DuplicatedAndReordered: {
            // Last to first, the first to arrive twice at once and the last again after it completed.
            std::vector<Packet> shuffled(sent.rbegin(), sent.rend());
            shuffled.insert(shuffled.begin() + 1, sent.back());
            shuffled.push_back(sent.front());
            sent = shuffled;
            break;
          }
        }
        // Numbered as they went on the wire; the lost last packet of a picture that never completes
        // keeps its number.
        if (c.fault != Fault::DuplicatedAndReordered) {
          sequence = first;
          for (Packet& p : sent) p.sequence = sequence++;
          if (c.fault == Fault::NeverCompletes) ++sequence;
        }
      }
      for (const Packet& p : sent) {
        const int asksBefore = seen.asks;
        const size_t shownBefore = seen.shown.size();
        Deliver(receiver, p, now, seen);
        if (seen.asks > asksBefore && askedAt < 0) askedAt = n;
        if (seen.shown.size() > shownBefore) {
          ASSERT_TRUE(intact.count(n)) << n;
          EXPECT_EQ(receiver.Newest().data, intact[n]) << "frame " << n << " shown broken";
          EXPECT_EQ(seen.shown.back(), n);
        }
      }
    }
    EXPECT_GE(c.counter(receiver), 1u);
    std::vector<int64_t> want;
    if (c.lost) {
      ASSERT_GE(askedAt, kFault);
      EXPECT_LE(askedAt, kFault + 1);  // at the broken picture, or at the next one's first packet
      EXPECT_EQ(seen.asks, 1);
      for (int n = 0; n < kFault; ++n) want.push_back(n);
      for (int n = askedAt + 1; n < kFrames; ++n) want.push_back(n);
    } else {
      EXPECT_EQ(seen.asks, 0);
      for (int n = 0; n < kFrames; ++n) want.push_back(n);
    }
    EXPECT_EQ(seen.shown, want);
  }
}

// A loss just before an intra picture costs nothing (as when a new sender starts its numbers afresh): the
// intra picture is shown at once, with no wait and no request.
TEST(ZqvStream, AnIntraPictureRightAfterALossIsShownAtOnce) {
  Wire wire;
  zqv::VideoSender sender(wire);
  sender.SetSize(176, 144);
  zqv::VideoReceiver receiver;
  Seen seen;
  for (int n = 0; n < 8; ++n) {
    wire.packets.clear();
    if (n == 5) sender.RequestKeyFrame();
    ASSERT_TRUE(sender.Submit(CameraFrame(n, 176, 144, 100000), uint64_t(n) * 100));
    if (n == 4) continue;  // lost whole
    for (const Packet& p : wire.packets) Deliver(receiver, p, uint64_t(n) * 100, seen);
  }
  EXPECT_EQ(seen.shown, (std::vector<int64_t>{0, 1, 2, 3, 5, 6, 7}));
  EXPECT_EQ(seen.waiting, 1);  // the stream's start only
  EXPECT_EQ(seen.asks, 0);
}

// What the controls do to the stream, measured on the wire.
TEST(ZqvStream, ControlsShapeTheStream) {
  auto run = [](auto configure, int frames, uint32_t periodUs = 100000) {
    Wire wire;
    zqv::VideoSender sender(wire);
    sender.SetSize(176, 144);
    sender.SetFramePeriod(periodUs);
    configure(sender);
    for (int n = 0; n < frames; ++n) sender.Submit(CameraFrame(n, 176, 144, periodUs), uint64_t(n) * periodUs / 1000);
    return std::make_pair(sender.Counters(), wire.packets);
  };
  // Bit rate in rate units: two rates, each within a quarter of its target over 10 s.
  for (uint32_t unit : {200u, 1000u}) {
    auto [counters, packets] = run([&](zqv::VideoSender& s) { s.SetBitRateUnit(unit); }, 100);
    const double bps = double(counters.bytes) * 8 / 10.0;
    EXPECT_NEAR(bps / zqv::BitsPerSecond(unit), 1.0, 0.25) << unit;
  }
  // A target of 300 ms a frame at a 100 ms period codes every third frame.
  {
    auto [counters, packets] = run([](zqv::VideoSender& s) { s.SetTargetMsPerFrame(300); }, 30);
    EXPECT_EQ(counters.frames, 10u);
    EXPECT_EQ(counters.skipped, 20u);
  }
  // A line capped below what the coder can make of QCIF (4 kbit/s): a picture goes only once the line
  // has had time to carry every one before it at the cap, the first intra picture's seconds included.
  {
    constexpr uint32_t kCap = 4000;
    auto [counters, packets] = run([&](zqv::VideoSender& s) { s.SetBitRateCap(kCap); }, 100);
    ASSERT_FALSE(packets.empty());
    EXPECT_GT(counters.skipped, 50u);
    uint64_t sentBits = 0, pictureBits = 0, pictures = 0;
    for (const Packet& p : packets) {
      pictureBits += p.payload.size() * 8;
      if (!p.marker) continue;
      const uint64_t ms = (p.timestamp - packets.front().timestamp) / 90;
      // The line time of the pictures before this one (within a millisecond's rounding each).
      EXPECT_LE(sentBits * 1000 / kCap, ms + pictures) << ms;
      sentBits += std::exchange(pictureBits, 0);
      ++pictures;
    }
    EXPECT_GE(pictures, 3u);
  }
  // Quality caps the quantiser: 10000 costs more bytes than 0 at a rate that leaves the choice open.
  {
    auto high = run([](zqv::VideoSender& s) { s.SetBitRateUnit(200), s.SetQuality(10000); }, 20).first;
    auto low = run([](zqv::VideoSender& s) { s.SetBitRateUnit(200), s.SetQuality(0); }, 20).first;
    EXPECT_GT(high.bytes, low.bytes * 2);
  }
  // A key frame on request; paused sends nothing.
  {
    auto [counters, packets] = run(
        [](zqv::VideoSender& s) {
          s.Submit(CameraFrame(0, 176, 144, 100000), 0);
          s.RequestKeyFrame();
        },
        1);
    EXPECT_EQ(counters.keyPictures, 2u);
    auto paused = run([](zqv::VideoSender& s) { s.SetPaused(true); }, 5);
    EXPECT_EQ(paused.first.packets, 0u);
    EXPECT_EQ(paused.first.skipped, 5u);
  }
  EXPECT_EQ(zqv::QuantiserForQuality(10000), 2);
  EXPECT_EQ(zqv::QuantiserForQuality(0), 31);
  EXPECT_EQ(zqv::RateUnit(zqv::BitsPerSecond(42)), 42u);
  EXPECT_EQ(zqv::RateUnit(100), 0u);
}

// A new coded size reaches the receiver as one resolution change, at any of the sizes either coder takes.
TEST(ZqvStream, ANewSizeIsOneResolutionChange) {
  Wire wire;
  zqv::VideoSender sender(wire);
  zqv::VideoReceiver receiver;
  receiver.Expect(176, 144);
  Seen seen;
  const int sizes[][2] = {{176, 144}, {320, 240}, {128, 96}, {352, 288}};
  int n = 0;
  for (const auto& size : sizes) {
    sender.SetSize(size[0], size[1]);
    const int resizedBefore = seen.resized;
    for (int i = 0; i < 3; ++i, ++n) {
      wire.packets.clear();
      ASSERT_TRUE(sender.Submit(CameraFrame(n, 352, 288, 66667), uint64_t(n) * 66));
      for (const Packet& p : wire.packets) Deliver(receiver, p, uint64_t(n) * 66, seen);
    }
    EXPECT_EQ(receiver.Newest().width, size[0]);
    EXPECT_EQ(receiver.Newest().height, size[1]);
    EXPECT_EQ(seen.resized - resizedBefore, n <= 3 ? 0 : 1) << size[0];
  }
  EXPECT_EQ(seen.shown.size(), size_t(n));
  EXPECT_EQ(seen.asks, 0);
}

// A new size whose intra picture never came: the inter pictures after it (decoded against nothing)
// are not shown, the receiver asks for an intra picture, and shows the new size from it on.
TEST(ZqvStream, AnInterPictureOfANewSizeWithoutItsIntraPictureIsNotShown) {
  Wire wire;
  zqv::VideoSender sender(wire);
  zqv::VideoReceiver receiver;
  receiver.Expect(176, 144);
  Seen seen;
  sender.SetSize(176, 144);
  sender.SetBitRateUnit(3000);  // no frame is skipped to keep the rate
  int n = 0;
  uint16_t next = 100;
  auto send = [&](bool deliver) {
    wire.packets.clear();
    ASSERT_TRUE(sender.Submit(CameraFrame(n, 352, 288, 66667), uint64_t(n) * 66));
    // What arrives is numbered without a gap, as a new sender's stream can be: nothing looks lost.
    for (Packet& p : wire.packets) {
      p.sequence = next;
      if (deliver) {
        ++next;
        Deliver(receiver, p, uint64_t(n) * 66, seen);
      }
    }
    ++n;
  };
  for (int i = 0; i < 3; ++i) send(true);
  ASSERT_EQ(seen.shown.size(), 3u);
  sender.SetSize(352, 288);
  send(false);  // the new size's intra picture is never heard
  for (int i = 0; i < 3; ++i) send(true);
  EXPECT_EQ(seen.shown.size(), 3u) << "an inter picture of the new size was shown";
  EXPECT_EQ(receiver.Newest().width, 176);
  EXPECT_GE(seen.asks, 1);
  sender.RequestKeyFrame();
  send(true);
  EXPECT_EQ(seen.shown.size(), 4u);
  EXPECT_EQ(receiver.Newest().width, 352);
}

TEST(ZqvStream, LineQualityFromLossAndJitter) {
  struct Case {
    zqv::StreamStats before, after;
    bool measured;
    int percent, jitterMs;
  };
  const Case cases[] = {
      {{0, 0, 0}, {100, 0, 900}, true, 100, 10}, {{100, 0, 0}, {190, 10, 90}, true, 90, 1},
      {{50, 5, 0}, {50, 5, 0}, false, 0, 0},     {{10, 0, 0}, {10, 10, 0}, true, 0, 0},
      {{200, 0, 0}, {100, 0, 0}, false, 0, 0},  // counters that went back (a new stream) measure nothing
  };
  for (const Case& c : cases) {
    zqv::LineQuality q;
    ASSERT_EQ(zqv::MeasureLineQuality(c.before, c.after, q), c.measured);
    if (c.measured) {
      EXPECT_EQ(q.percent, c.percent);
      EXPECT_EQ(q.jitterMs, c.jitterMs);
    }
  }
}

// A still is one intra picture at 320x240 that decodes within the floor, whatever size it came at.
TEST(ZqvStream, AStillIsOneIntraPicture) {
  for (const auto& size : {std::pair{320, 240}, std::pair{176, 144}}) {
    const zqv::I420Frame picture = CameraFrame(7, size.first, size.second, 66667);
    std::vector<uint8_t> coded;
    ASSERT_TRUE(zqv::CodeStill(picture, coded));
    zqv::H263Decoder decoder;
    zqv::I420Frame out;
    bool key = false;
    ASSERT_TRUE(decoder.Decode(coded.data(), coded.size(), out, &key));
    EXPECT_TRUE(key);
    ASSERT_EQ(out.width, 320);
    ASSERT_EQ(out.height, 240);
    if (size.first == 320) {
      EXPECT_EQ(FrameNumberOf(out), 7);
      EXPECT_GE(zqvtest::Psnr(out.data.data(), picture.data.data(), 320 * 240), 36.0);
    }
  }
}

}  // namespace
