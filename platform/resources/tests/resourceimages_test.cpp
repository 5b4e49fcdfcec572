// Bitmaps loaded from a data module by number and by name, and bitmap resources that must be refused.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../modules/tests/module_files.h"
#include "base/winerror.h"
#include "gdi/gdi.h"
#include "modules/modules.h"
#include "resources/container.h"
#include "resources/resourceapi.h"
#include "test_env.h"

namespace {

using qz::res::ResourceId;

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A 3 x 2 picture of 8 bits with a two-colour table; rows bottom-up, padded to 4 bytes.
std::vector<uint8_t> Dib8(int height = 2) {
  std::vector<uint8_t> b;
  Put32(b, 40);
  Put32(b, 3);
  // The cast keeps the bit pattern, so a negative height reaches the header as its two's
  // complement.
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, 8);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  // Two colours used, so the table below has two four-byte entries instead of the 256 that 0 would
  // mean at 8 bits.
  Put32(b, 2);
  Put32(b, 0);
  for (uint8_t c : {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00}) b.push_back(c);  // red, blue
  // Each row is three pixels and one padding byte; 1, 0, 1 is the bottom row.
  for (uint8_t p : {1, 0, 1, 0, 0, 1, 0, 0}) b.push_back(p);
  return b;
}

// SetUp packs intact and damaged bitmaps into one container, writes it as a module file and loads
// it, so the tests go through LoadBitmapA as a program would.
class ResourceBitmaps : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::res::ResourceContainerBuilder b;
    ASSERT_TRUE(b.Add(ResourceId::Id(kRtBitmap), ResourceId::Id(261), 0x0409, Dib8()));
    ASSERT_TRUE(b.Add(ResourceId::Id(kRtBitmap), ResourceId::Name("IDB_SPLASH"), 0x0409, Dib8()));
    std::vector<uint8_t> cut = Dib8();
    // Leaves 55 of 56 bytes: 40 of header, 8 of colours and 7 of the 8 pixel bytes.
    cut.pop_back();
    ASSERT_TRUE(b.Add(ResourceId::Id(kRtBitmap), ResourceId::Id(262), 0x0409, cut));
    // A height of -2147483647 at 4 bytes a row asks for over 8 GB of pixels, against the 8 bytes
    // present.
    ASSERT_TRUE(b.Add(ResourceId::Id(kRtBitmap), ResourceId::Id(263), 0x0409, Dib8(-0x7FFFFFFF)));
    std::vector<uint8_t> shortHeader = Dib8();
    shortHeader.resize(30);
    ASSERT_TRUE(b.Add(ResourceId::Id(kRtBitmap), ResourceId::Id(264), 0x0409, shortHeader));
    modtest::WriteHostFile(qztest::Root() + "/drive_c/pics.lrc", b.Build());
    module_ = LoadLibraryA("C:\\pics.lrc");
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }
  HMODULE module_ = nullptr;
};

TEST_F(ResourceBitmaps, LoadsByNumberAndByName) {
  // The number comes packed in the pointer and as the text #261; the last name checks that case is
  // ignored. The casts give the list one element type.
  for (LPCSTR name : {static_cast<LPCSTR>(MAKEINTRESOURCEA(261)), static_cast<LPCSTR>("IDB_SPLASH"),
                      static_cast<LPCSTR>("#261"), static_cast<LPCSTR>("idb_splash")}) {
    HBITMAP h = LoadBitmapA(module_, name);
    ASSERT_NE(h, nullptr);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(h, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmHeight, 2);
    EXPECT_EQ(bm.bmBitsPixel, 8);
    ASSERT_NE(bm.bmBits, nullptr);
    const uint8_t expected[] = {1, 0, 1, 0, 0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(bm.bmBits, expected, sizeof expected), 0) << "the pixels as stored";
    EXPECT_TRUE(DeleteObject(h));
  }
}

TEST_F(ResourceBitmaps, RefusesMissingAndDamagedBitmaps) {
  struct Case {
    LPCSTR name;
    DWORD error;
  } cases[] = {
      {MAKEINTRESOURCEA(999), ERROR_RESOURCE_NAME_NOT_FOUND},
      {"IDB_NOWHERE", ERROR_RESOURCE_NAME_NOT_FOUND},
      {MAKEINTRESOURCEA(262), ERROR_INVALID_DATA},  // pixels cut short
      {MAKEINTRESOURCEA(263), ERROR_INVALID_DATA},  // absurd height
      {MAKEINTRESOURCEA(264), ERROR_INVALID_DATA},  // header cut short
  };
  for (const Case& c : cases) {
    // Cleared so that an error left by the case before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(LoadBitmapA(module_, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace
