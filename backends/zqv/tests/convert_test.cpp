// Picture conversions: the fixed palette and its nearest colours, every layout to and from 24-bit RGB
// through the control's conversion record, and the synthetic camera's frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "callcontrol/backendapi.h"
#include "callcontrol/cfxcodes.h"
#include "core/convert.h"
#include "core/synthcam.h"
#include "gdi/gdi.h"
#include "zqv_test_util.h"

namespace {

using zqv::Layout;

// Checks conversions against answers worked out independently. The squared distance here is the
// common measure: a brute-force search over the palette finds the smallest one, and the module's
// choice must match it. The layout tests build a gradient, send it through the conversion record
// into another format and back to 24 bits, and compare the two ends. The camera tests draw a
// numbered frame and read the number back from its pixels.
int Distance(const zqv::PaletteEntry& e, int r, int g, int b) {
  return (e.r - r) * (e.r - r) + (e.g - g) * (e.g - g) + (e.b - b) * (e.b - b);
}

TEST(ZqvConvert, PaletteIsACubeAndFortyGreysAndNearestIsExact) {
  const auto& p = zqv::FixedPalette();
  std::set<uint32_t> distinct;
  int greys = 0;
  for (const auto& e : p) {
    // Packs a colour into one integer, so the set's size is the number of different colours.
    distinct.insert(e.r << 16 | e.g << 8 | e.b);
    if (e.r == e.g && e.g == e.b) ++greys;
  }
  EXPECT_EQ(distinct.size(), 256u);
  // Six levels a side give 6 x 6 x 6 = 216 cube colours, and 40 greys make 256. The cube's
  // diagonal holds 6 greys of its own, so 46 entries have equal components.
  EXPECT_EQ(greys, 40 + 6);  // the cube's own diagonal too
  // The uneven steps sample 37 x 24 x 52 = 46176 colours, enough to cover the cube without trying
  // all 16 million.
  for (int r = 0; r < 256; r += 7)
    for (int g = 0; g < 256; g += 11)
      for (int b = 0; b < 256; b += 5) {
        // Larger than any possible distance, which is at most 3 x 255 x 255 = 195075.
        int best = 1 << 30;
        for (const auto& e : p) best = std::min(best, Distance(e, r, g, b));
        const uint8_t got = zqv::NearestPaletteIndex(uint8_t(r), uint8_t(g), uint8_t(b));
        ASSERT_EQ(Distance(p[got], r, g, b), best) << r << "," << g << "," << b;  // ties either way
      }
}

// A 24-bit DIB: smooth gradients, so a layout's subsampling loses little.
struct Picture {
  // Room for the 40-byte header and 256 colour entries of 4 bytes, which an 8-bit conversion
  // writes right behind the header.
  std::vector<uint8_t> header = std::vector<uint8_t>(40 + 1024);
  std::vector<uint8_t> bits;
  BITMAPINFOHEADER* Header() { return reinterpret_cast<BITMAPINFOHEADER*>(header.data()); }
};
Picture Gradient(int w, int h) {
  Picture pic;
  *pic.Header() = {40, w, h, 1, 24, 0, 0, 0, 0, 0, 0};
  // DIB rows are padded to a multiple of 4 bytes: 175 pixels take 525 bytes and the row 528.
  const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
  pic.bits.assign(stride * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pic.bits[y * stride + x * 3];
      // Bytes are in blue, green, red order. The ranges stay inside a byte: at 175 x 61 the last
      // pixel gets blue 40 + 169 = 209, green 30 + 186 = 216 and red 200 - 148 = 52.
      p[0] = uint8_t(40 + x * 170 / w), p[1] = uint8_t(30 + y * 190 / h), p[2] = uint8_t(200 - (x + y) * 150 / (w + h));
    }
  return pic;
}

// Converts with the record; the target header is prepared as the callers prepare it.
bool Convert(const BITMAPINFOHEADER* header, const void* bits, DWORD compression, WORD bitCount, Picture& out) {
  // Only the 40 header bytes are copied, not a colour table. Compression and depth then say what
  // is wanted, while width and height stay the source's.
  std::memcpy(out.header.data(), header, 40);
  out.Header()->biCompression = compression;
  out.Header()->biBitCount = bitCount;
  VfxConvertRecord record{header, bits, out.Header(), nullptr};
  if (zqv::ConvertBitmap(record, header->biCompression) != ZQV_ERR_OK) return false;
  // The converter allocates the target bits and sets biSizeImage, which is still 0 in a gradient's
  // header. The caller owns the buffer, so it is copied and then freed.
  const auto* b = static_cast<uint8_t*>(record.targetBits);
  out.bits.assign(b, b + out.Header()->biSizeImage);
  std::free(record.targetBits);
  return true;
}

TEST(ZqvConvert, EveryLayoutRoundTripsThroughRgb) {
  struct Case {
    Layout layout;
    double floor;
  };
  // Floors are in dB. YVU9 has the lowest because it keeps one chroma sample per 4 x 4 pixels. At
  // 99 the RGB case must be exact: one byte off by 1 among 32208 would already give about 93 dB.
  for (const Case& c : {Case{Layout::I420, 40}, Case{Layout::Yvu9, 34}, Case{Layout::Yuy2, 40}, Case{Layout::Uyvy, 40},
                        Case{Layout::Rgb24, 99}}) {
    Picture source = Gradient(175, 61);  // odd sizes: padded rows, partial chroma blocks
    Picture target, back;
    ASSERT_TRUE(Convert(source.Header(), source.bits.data(), zqv::CompressionOf(c.layout),
                        WORD(zqv::BitCountOf(c.layout)), target));
    EXPECT_EQ(target.Header()->biSizeImage, zqv::LayoutBytes(c.layout, 175, 61));
    EXPECT_EQ(target.Header()->biWidth, 175);
    ASSERT_TRUE(Convert(target.Header(), target.bits.data(), 0, 24, back));
    ASSERT_EQ(back.bits.size(), source.bits.size());
    EXPECT_GE(zqvtest::Psnr(back.bits.data(), source.bits.data(), source.bits.size()), c.floor) << int(c.layout);
  }
}

TEST(ZqvConvert, EightBitsGiveEachPixelItsNearestEntry) {
  Picture source = Gradient(64, 40);
  Picture eight, back;
  ASSERT_TRUE(Convert(source.Header(), source.bits.data(), 0, 8, eight));
  EXPECT_EQ(eight.Header()->biClrUsed, 256u);
  const auto* table = reinterpret_cast<const zqv::PaletteEntry*>(eight.header.data() + 40);
  ASSERT_TRUE(Convert(eight.Header(), eight.bits.data(), 0, 24, back));
  // Both row lengths, 192 and 64, are already multiples of 4, so there is no padding to count.
  const size_t stride = 64 * 3, stride8 = 64;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* s = &source.bits[y * stride + x * 3];
      int best = 1 << 30;
      for (int i = 0; i < 256; ++i) best = std::min(best, Distance(table[i], s[2], s[1], s[0]));
      ASSERT_EQ(Distance(table[eight.bits[y * stride8 + x]], s[2], s[1], s[0]), best);
      const uint8_t* b = &back.bits[y * stride + x * 3];
      const auto& e = table[eight.bits[y * stride8 + x]];
      // Going back to 24 bits must give exactly the table's colour, so the only loss is in
      // choosing the entry.
      ASSERT_TRUE(b[0] == e.b && b[1] == e.g && b[2] == e.r);
    }
}

TEST(ZqvConvert, RecordsItCannotConvertAreRefused) {
  Picture source = Gradient(8, 8);
  Picture out;
  EXPECT_FALSE(Convert(source.Header(), source.bits.data(), 0x44434241u, 16, out));
  source.Header()->biWidth = 0;
  EXPECT_FALSE(Convert(source.Header(), source.bits.data(), 0, 24, out));
  // The bits still hold only 8 x 8 pixels, so the refusal has to come from the header, before any
  // pixel is read.
  source.Header()->biWidth = 5000;
  EXPECT_FALSE(Convert(source.Header(), source.bits.data(), 0, 24, out));
  VfxConvertRecord empty{nullptr, nullptr, nullptr, nullptr};
  EXPECT_NE(zqv::ConvertBitmap(empty, 0), ZQV_ERR_OK);
}

TEST(ZqvSyntheticCamera, FramesArePureAndCarryTheirNumber) {
  const int sizes[][2] = {{128, 96}, {176, 144}, {320, 240}, {160, 120}, {240, 180}, {352, 288}};
  for (const auto& s : sizes) {
    for (uint32_t n : {0u, 7u, 123456u}) {
      const zqv::RgbImage a = zqv::SyntheticFrameRgb(n, s[0], s[1], 66667);
      // The same arguments must give the same bytes, so a test can draw a frame again instead of
      // keeping it.
      EXPECT_EQ(a.rgb, zqv::SyntheticFrameRgb(n, s[0], s[1], 66667).rgb);
      EXPECT_EQ(zqv::ReadFrameNumber(a), n) << s[0] << "x" << s[1];
    }
    EXPECT_NE(zqv::SyntheticFrameRgb(1, s[0], s[1], 66667).rgb, zqv::SyntheticFrameRgb(2, s[0], s[1], 66667).rgb);
    for (Layout l : {Layout::I420, Layout::Yvu9, Layout::Yuy2, Layout::Uyvy, Layout::Rgb24}) {
      EXPECT_EQ(zqv::SyntheticFrame(5, s[0], s[1], l, 66667).size(), zqv::LayoutBytes(l, s[0], s[1]));
    }
  }
  // Through I420 the digits still read.
  const std::vector<uint8_t> i420 = zqv::SyntheticFrame(4321, 176, 144, Layout::I420, 66667);
  zqv::RgbImage back;
  zqv::ToRgb(Layout::I420, i420.data(), 176, 144, false, nullptr, back);
  EXPECT_EQ(zqv::ReadFrameNumber(back), 4321);
}

}  // namespace
