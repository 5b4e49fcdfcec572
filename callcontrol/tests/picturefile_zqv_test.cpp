// Picture files converted through the real zqv.dll: saved as 8 bits every pixel takes the entry of the
// file's palette nearest its colour, and through I420 and back the picture keeps 40 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "backendapi.h"
#include "cfxcodes.h"
#include "kernel/drivemap.h"
#include "modules/modules.h"
#include "picturefile.h"

namespace {

// Loads the module and creates an instance for each test; Converter() then hands that instance to
// the picture functions in the same form as any other converter.
class PictureFileThroughZqv : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(qz::ToWindowsPath(QZ_ZQV).c_str());
    ASSERT_NE(module_, nullptr);
    create_ = reinterpret_cast<ZqvApi::zqvCreate_fn>(GetProcAddress(module_, "zqvCreate"));
    release_ = reinterpret_cast<ZqvApi::zqvRelease_fn>(GetProcAddress(module_, "zqvRelease"));
    control_ = reinterpret_cast<ZqvApi::zqvControl_fn>(GetProcAddress(module_, "zqvControl"));
    // Checked before create_ is called, since GetProcAddress gives null for a name it doesn't
    // find.
    ASSERT_TRUE(create_ && release_ && control_);
    instance_ = create_("Velor\\Ombrel", "Stills Receiver");
  }
  void TearDown() override {
    release_(instance_);
    // The module stays loaded: unloading it leaves one small allocation a library it pulls in makes
    // when it loads.
  }
  // The record's address travels as an LPARAM and the control's return value becomes the
  // converter's answer, 0 for success. The function captures the fixture, so it must not be used
  // after TearDown has released the instance.
  VfxPictureConverter Converter() {
    return [this](VfxConvertRecord& record, DWORD fourcc) {
      return control_(instance_, ZQV_CNTL_CONVERT_BITMAP, reinterpret_cast<LPARAM>(&record), fourcc, 0, 0);
    };
  }

  HMODULE module_ = nullptr;
  ZqvApi::zqvCreate_fn create_ = nullptr;
  ZqvApi::zqvRelease_fn release_ = nullptr;
  ZqvApi::zqvControl_fn control_ = nullptr;
  ZQVHANDLE instance_ = nullptr;
};

struct Loaded {
  BITMAPINFOHEADER* header = nullptr;
  void* bits = nullptr;
  // free accepts null, so a test that stops before a load needs no special case.
  ~Loaded() {
    std::free(header);
    std::free(bits);
  }
  const uint8_t* Bytes() const { return static_cast<const uint8_t*>(bits); }
};

// Squared distance is enough to rank colours. Its largest value, 3 * 255 * 255 = 195075, fits an
// int.
int Distance(const uint8_t* bgr, const RGBQUAD& q) {
  const int b = bgr[0] - q.rgbBlue, g = bgr[1] - q.rgbGreen, r = bgr[2] - q.rgbRed;
  return b * b + g * g + r * r;
}

TEST_F(PictureFileThroughZqv, EightBitsTakeTheNearestColourAndI420KeepsFortyDb) {
  constexpr int W = 96, H = 72;
  // 288 is a multiple of 4, and so is the 8-bit row of 96. Neither layout has padding, so pixels
  // can be indexed without it.
  constexpr size_t kStride = W * 3;
  BITMAPINFOHEADER header{40, W, H, 1, 24, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> bits(kStride * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &bits[y * kStride + x * 3];
      // Each channel is a gentle slope, which loses little when I420 halves the colour resolution.
      p[0] = uint8_t(x * 255 / W), p[1] = uint8_t(y * 255 / H), p[2] = uint8_t((x + y) * 255 / (W + H));
    }
  ASSERT_EQ(cfx::SaveDIB(Converter(), "C:\\eight.bmp", &header, bits.data(), VFX_SAVE_RGB8, {}), 0);
  Loaded eight, back;
  // Loaded as is to get at the palette and the indices exactly as stored.
  ASSERT_EQ(cfx::LoadDIB(Converter(), "C:\\eight.bmp", &eight.header, &eight.bits, VFX_LOAD_AS_IS, {}, W, H), 0);
  ASSERT_EQ(eight.header->biBitCount, 8);
  // The palette starts right after the 40-byte header, in the same allocation.
  const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(eight.header) + 40);
  // The same file again, this time converted to 24 bits, to check the way back from the palette.
  ASSERT_EQ(cfx::LoadDIB(Converter(), "C:\\eight.bmp", &back.header, &back.bits, VFX_LOAD_CONVERT_TO_RGB24, {}, W, H),
            0);
  ASSERT_EQ(back.header->biBitCount, 24);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* original = &bits[y * kStride + x * 3];
      // Above any possible distance, so the first entry replaces it.
      int best = 1 << 30;
      for (int i = 0; i < 256; ++i) best = std::min(best, Distance(original, table[i]));
      const RGBQUAD& chosen = table[eight.Bytes()[y * W + x]];
      // Compares distances instead of indices, because two entries may be equally near.
      ASSERT_EQ(Distance(original, chosen), best) << x << "," << y;  // ties either way
      const uint8_t* b = back.Bytes() + y * kStride + x * 3;
      // Going back to 24 bits must give exactly the palette's colour.
      ASSERT_TRUE(b[0] == chosen.rgbBlue && b[1] == chosen.rgbGreen && b[2] == chosen.rgbRed);
    }

  ASSERT_EQ(cfx::SaveDIB(Converter(), "C:\\rgb.bmp", &header, bits.data(), VFX_SAVE_AS_IS, {}), 0);
  Loaded yuv, again;
  ASSERT_EQ(cfx::LoadDIB(Converter(), "C:\\rgb.bmp", &yuv.header, &yuv.bits, VFX_LOAD_CONVERT_TO_YUV12, {}, 0, 0), 0);
  EXPECT_EQ(yuv.header->biCompression, cfx::Fourcc("I420"));
  // The loaded header's own compression is passed on as the code of the source format.
  ASSERT_EQ(cfx::SaveDIB(Converter(), "C:\\again.bmp", yuv.header, yuv.bits, VFX_SAVE_RGB24,
                         CFourCC(yuv.header->biCompression)),
            0);
  ASSERT_EQ(cfx::LoadDIB(Converter(), "C:\\again.bmp", &again.header, &again.bits, VFX_LOAD_AS_IS, {}, W, H), 0);
  double sum = 0;
  // Both pictures have the same row order and no padding, so bytes can be compared one to one.
  for (size_t i = 0; i < bits.size(); ++i) sum += std::pow(double(again.Bytes()[i]) - bits[i], 2);
  // sum is a total and not a mean, so the byte count stands in the numerator. The floor keeps
  // equal pictures from dividing by zero.
  const double psnr = 10 * std::log10(255.0 * 255.0 * double(bits.size()) / std::max(sum, 1e-9));
  EXPECT_GE(psnr, 40.0);
}

}  // namespace
