// The multiplex's framing: SDUs of every channel come back whole through segmentation, and every kind
// of bad line input is dropped, counted and passed over without losing the frames after it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mux/frame.h"

namespace keshmux {
namespace {

// Turns SDUs into line bytes, damages some of them, and checks what the deframer and the
// reassemblers give back. Bytes go into one deframer, each frame it accepts goes to the
// reassembler of its channel, and finished SDUs are collected here per channel in order of
// arrival. Both stages count into the deframer's drop counts, so a test reads one set of numbers
// for line faults and segment faults alike. Lines are mostly read twice, whole and a byte at a
// time, and the results must be the same.
struct Received {
  std::vector<Bytes> sdus[kChannels];
  int jumps = 0;
};

// Deframes and reassembles `line`, whole or a byte at a time.
Received Read(const Bytes& line, bool byteByByte, DropCounts* drops = nullptr) {
  Deframer d;
  // Indexed by the channel number of a frame, so the order here must follow the channel constants.
  // An unknown channel must be dropped by the deframer before it gets this far.
  Reassembler r[kChannels] = {Reassembler(kControl), Reassembler(kAudio), Reassembler(kVideo), Reassembler(kData)};
  Received out;
  auto onFrame = [&](const Frame& f) {
    Reassembler::Result res = r[f.channel].Add(f, d.drops());
    // A jump and a finished SDU are looked at separately, because one frame can bring both: a
    // whole SDU that arrives after a gap is still delivered.
    if (res.jump) ++out.jumps;
    if (res.sdu) out.sdus[f.channel].push_back(r[f.channel].Take());
  };
  if (byteByByte) {
    // Splits the header, payload and CRC at each possible place, so the deframer has to keep its
    // state between calls.
    for (uint8_t b : line) d.Feed(&b, 1, onFrame);
  } else {
    d.Feed(line.data(), line.size(), onFrame);
  }
  // Tells the deframer that no more bytes come, so a frame still incomplete is counted as
  // truncated. It must run before the counts are copied.
  d.Finish();
  if (drops) *drops = d.drops();
  return out;
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// The caller's sequence number moves on by one for each frame made, so SDUs built one after
// another on a channel continue without a jump.
Bytes Sdu(uint8_t channel, const Bytes& sdu, uint16_t& seq) {
  Bytes out;
  Segmenter s;
  s.Reset(sdu);
  while (s.Active()) s.Next(channel, seq, out);
  return out;
}

TEST(KeshMuxFrame, CrcIsTheIeeeOne) {
  const char* check = "123456789";
  // The well-known check value of the IEEE CRC-32 over these nine digits.
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  // Continuing over a second part gives the CRC of the whole.
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check + 4), 5, Crc32(reinterpret_cast<const uint8_t*>(check), 4)),
            0xCBF43926u);
}

TEST(KeshMuxFrame, SdusOfEveryChannelComeBackWholeAndInOrder) {
  struct Case {
    uint8_t channel;
    size_t size;
    size_t frames;
  } cases[] = {
      {kAudio, 24, 1},     {kAudio, 256, 1}, {kControl, 3, 1}, {kControl, 257, 2},
      {kControl, 1024, 4}, {kVideo, 1, 1},   {kVideo, 512, 2}, {kVideo, 8192, 32}, {kData, 256, 1},
  };
  for (bool byteByByte : {false, true}) {
    Bytes line;
    // Control starts at 65530 and sends 1 + 2 + 4 = 7 frames, so it ends at 1; video starts at
    // 65535 and wraps after its first frame.
    uint16_t seq[kChannels] = {65530, 0, 65535, 7};  // the sequence wraps on the way
    size_t frames = 0;
    for (const Case& c : cases) {
      uint16_t before = seq[c.channel];
      Bytes b = Sdu(c.channel, Pattern(c.size, static_cast<uint8_t>(c.size)), seq[c.channel]);
      // The cast keeps the difference in 16 bits across the wrap: video going from 65535 to 0
      // counts as one frame.
      EXPECT_EQ(static_cast<uint16_t>(seq[c.channel] - before), c.frames) << c.size;
      EXPECT_EQ(b.size(), c.size + c.frames * kOverhead);
      line.insert(line.end(), b.begin(), b.end());
      frames += c.frames;
    }
    DropCounts drops;
    Received got = Read(line, byteByByte, &drops);
    EXPECT_EQ(drops.Frames(), 0u);
    EXPECT_EQ(drops[Drop::Garbage], 0u);
    size_t next[kChannels] = {};
    for (const Case& c : cases) {
      // Guards the index on the next line when an SDU is missing; the loop after this one finds
      // any SDU too many.
      ASSERT_LT(next[c.channel], got.sdus[c.channel].size());
      EXPECT_EQ(got.sdus[c.channel][next[c.channel]++], Pattern(c.size, static_cast<uint8_t>(c.size))) << c.size;
    }
    for (int ch = 0; ch < kChannels; ++ch) EXPECT_EQ(next[ch], got.sdus[ch].size());
  }
}

// A frame whose header and CRC are made by hand.
Bytes RawFrame(uint8_t version, uint8_t channel, uint8_t flags, uint16_t seq, const Bytes& payload,
               int lengthOverride = -1) {
  Bytes b;
  // Starts from a correct frame and then overwrites header bytes: 2 holds the version, 7 and 8 the
  // payload length, low byte first. The payload keeps its real size whatever length is written.
  EncodeFrame(channel, flags, seq, payload.data(), payload.size(), b);
  b[2] = version;
  if (lengthOverride >= 0) {
    b[7] = static_cast<uint8_t>(lengthOverride);
    b[8] = static_cast<uint8_t>(lengthOverride >> 8);
  }
  // The CRC is made again over the changed header, so the frame is refused for the field under
  // test and not as a bad CRC.
  b.erase(b.end() - static_cast<std::ptrdiff_t>(kCrcSize), b.end());
  uint32_t crc = Crc32(b.data(), b.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(KeshMuxFrame, BadLineInputIsDroppedCountedAndTheFramesAfterItStillCome) {
  const Bytes a = Pattern(24, 1), b = Pattern(24, 2);
  // Sequence numbers 1 and 2 follow each other, so the two good frames cause no sequence drop of
  // their own.
  const Bytes good1 = RawFrame(1, kAudio, kFirst | kLast, 1, a);
  const Bytes good2 = RawFrame(1, kAudio, kFirst | kLast, 2, b);
  auto flipped = [](Bytes f, size_t at) {
    f[at] ^= 0x10;
    return f;
  };
  struct Case {
    const char* name;
    Bytes line;
    Drop drop;
    // Garbage is counted in bytes, the other kinds in frames or SDUs: a frame with a broken sync
    // counts its full size.
    uint64_t count;
    std::vector<Bytes> audio;  // what arrives on the audio channel
    size_t videoSdus;
  };
  uint16_t vs = 0;
  // 8193 bytes make 33 segments, yet the SDU counts as one drop. It has its own sequence on the
  // video channel, so the audio frames after it are not affected.
  Bytes oversize = Sdu(kVideo, Pattern(8 * 1024 + 1, 3), vs);
  // In the case with length 40 the payload has 24 bytes, so the deframer takes in the first 16
  // bytes of the next frame before the CRC fails. That next frame must still arrive, which means
  // the search for a sync starts again inside the bytes already held.
  const std::vector<Case> cases = {
      {"bytes between frames", Cat({good1, Bytes{1, 2, 3, 0xC5, 4}, good2}), Drop::Garbage, 5, {a, b}, 0},
      {"a bad sync", Cat({flipped(good1, 0), good2}), Drop::Garbage, good1.size(), {b}, 0},
      {"a bad CRC", Cat({flipped(good1, kHeaderSize + 3), good2}), Drop::BadCrc, 1, {b}, 0},
      {"a CRC itself damaged", Cat({flipped(good1, good1.size() - 1), good2}), Drop::BadCrc, 1, {b}, 0},
      {"an unknown version", Cat({RawFrame(2, kAudio, 3, 1, a), good2}), Drop::BadVersion, 1, {b}, 0},
      {"an unknown channel", Cat({RawFrame(1, 4, 3, 1, a), good1, good2}), Drop::BadChannel, 1, {a, b}, 0},
      {"unknown segment flags", Cat({RawFrame(1, kAudio, 0x7, 1, a), good2}), Drop::BadSegment, 1, {b}, 0},
      {"a length over 256", Cat({RawFrame(1, kAudio, 3, 1, a, 257), good1, good2}), Drop::TooLong, 1, {a, b}, 0},
      {"a length running into the next frame", Cat({RawFrame(1, kAudio, 3, 1, a, 40), good2}), Drop::BadCrc, 1, {b}, 0},
      {"a frame truncated at the end", Cat({good1, Bytes(good2.begin(), good2.end() - 5)}), Drop::Truncated, 1, {a}, 0},
      {"a video SDU over 8 KiB", Cat({oversize, good1, good2}), Drop::Oversize, 1, {a, b}, 0},
      {"an audio SDU in two segments",
       Cat({RawFrame(1, kAudio, kFirst, 0, a), RawFrame(1, kAudio, kLast, 1, a), good2}),
       Drop::BadSegment,
       2,
       {b},
       0},
      {"a middle segment without a first", Cat({RawFrame(1, kVideo, 0, 1, a), good2}), Drop::BadSegment, 1, {b}, 0},
      {"a last segment without a first", Cat({RawFrame(1, kVideo, kLast, 1, a), good2}), Drop::BadSegment, 1, {b}, 0},
      {"a first segment cutting one short",
       Cat({RawFrame(1, kVideo, kFirst, 1, a), RawFrame(1, kVideo, 3, 2, a), good1}),
       Drop::BadSegment,
       1,
       {a},
       1},
      {"a sequence repeated", Cat({good1, good1, good2}), Drop::SequenceBack, 1, {a, b}, 0},
      {"a sequence going back", Cat({good2, good1}), Drop::SequenceBack, 1, {b}, 0},
      {"a sequence jumping", Cat({good1, RawFrame(1, kAudio, 3, 9, b)}), Drop::SequenceJump, 1, {a, b}, 0},
  };
  for (const Case& c : cases) {
    for (bool byteByByte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", byte by byte" : ""));
      DropCounts drops;
      Received got = Read(c.line, byteByByte, &drops);
      EXPECT_EQ(drops[c.drop], c.count);
      EXPECT_EQ(got.sdus[kAudio], c.audio);
      EXPECT_EQ(got.sdus[kVideo].size(), c.videoSdus);
      for (size_t i = 0; i < static_cast<size_t>(Drop::kCount); ++i) {
        Drop d = static_cast<Drop>(i);
        // No other kind of drop may be counted. Garbage is left out of this check, so a case may
        // also count bytes skipped on the way to the next frame.
        if (d != c.drop && d != Drop::Garbage) {
          EXPECT_EQ(drops[d], 0u) << DropName(d);
        }
      }
    }
  }
}

TEST(KeshMuxFrame, AJumpLosesTheSduInProgressOnly) {
  uint16_t seq = 10;
  // 600 bytes are cut into 256 + 256 + 88, with sequence numbers 10 to 12; the second SDU takes
  // 13.
  Bytes first = Sdu(kVideo, Pattern(600, 5), seq);  // three frames
  Bytes second = Sdu(kVideo, Pattern(100, 6), seq);
  // Take out the middle frame of the first SDU.
  const size_t f0 = kOverhead + 256;
  Bytes line(first.begin(), first.begin() + f0);
  // Skips one full frame, so 12 follows 10 on the line. That is the single jump, and the 88 bytes
  // left cannot complete the first SDU.
  line.insert(line.end(), first.begin() + 2 * f0, first.end());
  line.insert(line.end(), second.begin(), second.end());
  DropCounts drops;
  Received got = Read(line, false, &drops);
  EXPECT_EQ(got.jumps, 1);
  EXPECT_EQ(drops[Drop::SequenceJump], 1u);
  ASSERT_EQ(got.sdus[kVideo].size(), 1u);
  EXPECT_EQ(got.sdus[kVideo][0], Pattern(100, 6));
}

}  // namespace
}  // namespace keshmux
