// Per CIF frame: the video control's path from a camera frame to a decoded picture ready to draw
// (camera layout to I420, H.263 coding, RFC 4629 packets, reassembly, decoding, I420 to 24-bit RGB),
// beside libavcodec's bare coding and decoding of the same frames. The ratio of the two is the figure.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/convert.h"
#include "core/h263codec.h"
#include "core/rfc4629.h"
#include "core/synthcam.h"

namespace {

constexpr int kW = 352, kH = 288, kFrames = 30;

zqv::EncoderSettings Settings() {
  zqv::EncoderSettings s;
  s.width = kW, s.height = kH, s.framesPerSecond = 15, s.bitRate = 384000;
  return s;
}

// The camera's frames in its own layout (YUY2), made once.
const std::vector<std::vector<uint8_t>>& CameraFrames() {
  static const auto frames = [] {
    std::vector<std::vector<uint8_t>> f;
    for (int n = 0; n < kFrames; ++n) f.push_back(zqv::SyntheticFrame(n, kW, kH, zqv::Layout::Yuy2, 66667));
    return f;
  }();
  return frames;
}

const std::vector<zqv::I420Frame>& I420Frames() {
  static const auto frames = [] {
    std::vector<zqv::I420Frame> f;
    for (int n = 0; n < kFrames; ++n) f.push_back({kW, kH, zqv::SyntheticFrame(n, kW, kH, zqv::Layout::I420, 66667)});
    return f;
  }();
  return frames;
}

void BM_ZqvPathPerCifFrame(benchmark::State& state) {
  zqv::H263Encoder encoder;
  encoder.Open(Settings());
  zqv::H263Decoder decoder;
  zqv::Reassembler reassembler;
  uint16_t seq = 0;
  uint32_t n = 0;
  std::vector<uint8_t> coded, picture, rgbBits(zqv::LayoutBytes(zqv::Layout::Rgb24, kW, kH));
  for (auto _ : state) {
    const auto& camera = CameraFrames()[n % kFrames];
    zqv::RgbImage rgb;
    zqv::ToRgb(zqv::Layout::Yuy2, camera.data(), kW, kH, false, nullptr, rgb);
    zqv::I420Frame in{kW, kH, std::vector<uint8_t>(zqv::LayoutBytes(zqv::Layout::I420, kW, kH))};
    zqv::FromRgb(zqv::Layout::I420, rgb, in.data.data());
    encoder.Encode(in, n % 100 == 0, coded);
    auto payloads = zqv::PacketisePicture(coded.data(), coded.size());
    for (size_t i = 0; i < payloads.size(); ++i) {
      reassembler.Add(seq++, n * 6000, i + 1 == payloads.size(), payloads[i].data(), payloads[i].size());
    }
    uint32_t ts = 0;
    zqv::I420Frame out;
    if (reassembler.Take(picture, ts) && decoder.Decode(picture.data(), picture.size(), out)) {
      zqv::RgbImage shown;
      zqv::ToRgb(zqv::Layout::I420, out.data.data(), kW, kH, false, nullptr, shown);
      zqv::FromRgb(zqv::Layout::Rgb24, shown, rgbBits.data());
    }
    benchmark::DoNotOptimize(rgbBits.data());
    ++n;
  }
}
BENCHMARK(BM_ZqvPathPerCifFrame)->Unit(benchmark::kMillisecond);

void BM_BareLibavcodecPerCifFrame(benchmark::State& state) {
  zqv::H263Encoder encoder;
  encoder.Open(Settings());
  zqv::H263Decoder decoder;
  uint32_t n = 0;
  std::vector<uint8_t> coded;
  for (auto _ : state) {
    encoder.Encode(I420Frames()[n % kFrames], n % 100 == 0, coded);
    zqv::I420Frame out;
    decoder.Decode(coded.data(), coded.size(), out);
    benchmark::DoNotOptimize(out.data.data());
    ++n;
  }
}
BENCHMARK(BM_BareLibavcodecPerCifFrame)->Unit(benchmark::kMillisecond);

}  // namespace
