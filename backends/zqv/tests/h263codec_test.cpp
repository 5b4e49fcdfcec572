// H.263 coding of the synthetic camera: quality floors at the call rates, version 2 for the sizes the
// baseline coder refuses, decoding over packets equal to decoding the coded picture, and pictures the
// decoder refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "core/convert.h"
#include "core/h263codec.h"
#include "core/rfc4629.h"
#include "core/synthcam.h"
#include "zqv_test_util.h"

namespace {

using zqvtest::CameraFrame;

// Feeds numbered camera frames through the encoder and decoder and judges what comes out by luma
// PSNR, size and whether the drawn number can still be read. Coder and decoder keep state from
// picture to picture, so one pair serves a whole run, starts with a key frame and sees each
// picture in order. The packet test runs a second decoder beside the first to show that splitting
// and reassembly change nothing.
struct RunResult {
  double lumaPsnr = 0;  // averaged over the frames from the first key frame
  size_t bytes = 0;
  int decoded = 0;
  int numbersRead = 0;
};

RunResult RunCamera(int w, int h, int fps, int bitRate, int frames) {
  zqv::EncoderSettings s;
  s.width = w, s.height = h, s.framesPerSecond = fps, s.bitRate = bitRate;
  zqv::H263Encoder encoder;
  zqv::H263Decoder decoder;
  RunResult r;
  // An encoder that does not open leaves all results at zero, which then fails the caller's check
  // on the decoded count.
  if (!encoder.Open(s)) return r;
  double sum = 0;
  // The frame period in microseconds: 100000 at 10 frames a second, 66666 at 15.
  const uint32_t period = 1000000 / fps;
  for (int n = 0; n < frames; ++n) {
    zqv::I420Frame in = CameraFrame(n, w, h, period), out;
    std::vector<uint8_t> coded;
    EXPECT_TRUE(encoder.Encode(in, n == 0, coded));
    if (n > 0) r.bytes += coded.size();  // the rate after the first (intra) picture
    // A skipped or undecodable picture is not reported here. It shows up as a decoded count below
    // the number of frames.
    if (coded.empty() || !decoder.Decode(coded.data(), coded.size(), out)) continue;
    ++r.decoded;
    // An I420 frame starts with its luma plane, so the first w x h bytes are the luma alone.
    sum += zqvtest::Psnr(out.data.data(), in.data.data(), size_t(w) * h);
    zqv::RgbImage rgb;
    zqv::ToRgb(zqv::Layout::I420, out.data.data(), w, h, false, nullptr, rgb);
    if (zqv::ReadFrameNumber(rgb) == n) ++r.numbersRead;
  }
  r.lumaPsnr = r.decoded ? sum / r.decoded : 0;
  return r;
}

TEST(ZqvH263, QualityAtTheCallRatesMeetsTheFloors) {
  struct Case {
    const char* name;
    int w, h, fps, bitRate;
    double floor;
  };
  // QCIF at the H.323 default rate unit 10: (10 + 188) x 100 bit/s.
  for (const Case& c :
       {Case{"QCIF 19.8 kbit/s", 176, 144, 10, 19800, 28}, Case{"CIF 384 kbit/s", 352, 288, 15, 384000, 34}}) {
    const int frames = 40;
    RunResult r = RunCamera(c.w, c.h, c.fps, c.bitRate, frames);
    EXPECT_EQ(r.decoded, frames) << c.name;
    EXPECT_GE(r.lumaPsnr, c.floor) << c.name;
    // The first picture's bytes are left out, so they span 39 frames: 3.9 s for QCIF and 2.6 s for
    // CIF. With the 25% allowance below, that lets QCIF use about 12065 bytes and CIF 156000.
    const double kbits = r.bytes * 8.0 * c.fps / (frames - 1) / 1000;
    std::printf("%s: %.2f dB luma, %.1f kbit/s, %d of %d frame numbers read\n", c.name, r.lumaPsnr, kbits,
                r.numbersRead, frames);
    EXPECT_GT(r.numbersRead, frames / 2) << c.name;
    EXPECT_LE(kbits * 1000, c.bitRate * 1.25) << c.name;  // the rate control keeps near its target
  }
}

TEST(ZqvH263, EverySizeOfTheRecordsCodesWithTheRightVersion) {
  struct Case {
    int w, h;
    bool version2;
  };
  // Baseline H.263 has codes only for a few standard sizes, among them the first three. The others
  // need the custom picture format that version 2 added.
  for (const Case& c : {Case{128, 96, false}, Case{176, 144, false}, Case{352, 288, false}, Case{160, 120, true},
                        Case{240, 180, true}, Case{320, 240, true}}) {
    zqv::EncoderSettings s;
    s.width = c.w, s.height = c.h, s.bitRate = 200000;
    zqv::H263Encoder encoder;
    ASSERT_TRUE(encoder.Open(s)) << c.w;
    EXPECT_EQ(encoder.UsesVersion2(), c.version2) << c.w;
    std::vector<uint8_t> coded;
    bool key = false;
    ASSERT_TRUE(encoder.Encode(CameraFrame(1, c.w, c.h, 66667), true, coded, &key));
    EXPECT_TRUE(key);
    zqv::H263Decoder decoder;
    zqv::I420Frame out;
    ASSERT_TRUE(decoder.Decode(coded.data(), coded.size(), out)) << c.w;
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
  }
}

TEST(ZqvH263, PacketsReassembleToWhatTheCoderMade) {
  zqv::EncoderSettings s;
  s.width = 352, s.height = 288, s.bitRate = 384000, s.framesPerSecond = 15;
  zqv::H263Encoder encoder;
  ASSERT_TRUE(encoder.Open(s));
  // Each decoder predicts from its own earlier pictures, so both must be given all five. A
  // difference in one picture would also carry into those after it.
  zqv::H263Decoder direct, overPackets;
  zqv::Reassembler reassembler;
  uint16_t seq = 0;
  for (uint32_t n = 0; n < 5; ++n) {
    std::vector<uint8_t> coded;
    ASSERT_TRUE(encoder.Encode(CameraFrame(n, 352, 288, 66667), n == 0, coded));
    auto payloads = zqv::PacketisePicture(coded.data(), coded.size());
    if (n == 0) {
      EXPECT_GT(payloads.size(), 1u);  // an intra CIF picture spans packets
    }
    bool done = false;
    for (size_t i = 0; i < payloads.size(); ++i) {
      // Sequence numbers run on across pictures, and the marker is set on the last packet only.
      // The timestamp steps by 6000, which is one frame at 15 a second on the 90 kHz video clock.
      // Only the last packet's result is kept, as that one must complete the picture.
      done = reassembler.Add(seq++, n * 6000, i + 1 == payloads.size(), payloads[i].data(), payloads[i].size());
    }
    ASSERT_TRUE(done);
    std::vector<uint8_t> picture;
    uint32_t ts = 0;
    ASSERT_TRUE(reassembler.Take(picture, ts));
    zqv::I420Frame a, b;
    ASSERT_TRUE(direct.Decode(coded.data(), coded.size(), a));
    ASSERT_TRUE(overPackets.Decode(picture.data(), picture.size(), b));
    EXPECT_EQ(a.data, b.data);
  }
}

TEST(ZqvH263, TheDecoderRefusesWhatItCannotOrMustNotRead) {
  zqv::H263Decoder decoder;
  zqv::I420Frame out;
  std::vector<uint8_t> noise(3000);
  // Neighbouring bytes differ by 131 modulo 256, so two zeros never meet and the noise holds no
  // start code.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 131 + 7);
  EXPECT_FALSE(decoder.Decode(noise.data(), noise.size(), out));
  EXPECT_FALSE(decoder.Decode(nullptr, 0, out));
  // A 4CIF picture is over the bound.
  zqv::EncoderSettings s;
  s.width = 704, s.height = 576, s.bitRate = 1000000;
  zqv::H263Encoder encoder;
  // The encoder accepts this size, so the refusal below is the decoder's own.
  ASSERT_TRUE(encoder.Open(s));
  std::vector<uint8_t> coded;
  ASSERT_TRUE(encoder.Encode(CameraFrame(0, 704, 576, 66667), true, coded));
  EXPECT_FALSE(decoder.Decode(coded.data(), coded.size(), out));
  // The same frame was passed to all three attempts, so none of them left a picture behind.
  EXPECT_TRUE(out.data.empty());
}

}  // namespace
