// Icon and cursor directories: images and hot spots read from a layout typed here, the choice of image
// for a wanted size, and every damaged directory refused.
#include <vector>

#include <gtest/gtest.h>

#include "resources/iconfile.h"

namespace {

using qz::res::ParseIconFile;
using qz::res::PickIconImage;

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Images of 16x16, 32x32 and 0x0 (256) with 4 bytes each after the directory.
std::vector<uint8_t> File(uint16_t type) {
  std::vector<uint8_t> b;
  Put16(b, 0);
  Put16(b, type);
  Put16(b, 3);
  const uint8_t sizes[] = {16, 32, 0};
  for (int i = 0; i < 3; ++i) {
    b.push_back(sizes[i]);
    b.push_back(sizes[i]);
    b.push_back(0);
    b.push_back(0);
    Put16(b, static_cast<uint16_t>(i + 1));
    Put16(b, static_cast<uint16_t>(i + 5));  // planes/depth or hot spot
    Put32(b, 4);
    Put32(b, static_cast<uint32_t>(6 + 48 + 4 * i));
  }
  for (int i = 0; i < 12; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

TEST(IconFile, ReadsImagesAndHotSpots) {
  auto cur = ParseIconFile(File(2), true);
  ASSERT_TRUE(cur);
  ASSERT_EQ(cur->size(), 3u);
  EXPECT_EQ((*cur)[1].width, 32);
  EXPECT_EQ((*cur)[1].hotspotX, 2);
  EXPECT_EQ((*cur)[1].hotspotY, 6);
  EXPECT_EQ((*cur)[2].width, 256) << "0 stands for 256";
  EXPECT_EQ((*cur)[2].offset, 62u);
  auto ico = ParseIconFile(File(1), false);
  ASSERT_TRUE(ico);
  EXPECT_EQ((*ico)[0].hotspotX, 0) << "icons have no hot spot";
  EXPECT_FALSE(ParseIconFile(File(1), true)) << "an icon file is not a cursor";
  EXPECT_FALSE(ParseIconFile(File(2), false));
}

TEST(IconFile, RefusesDamagedDirectories) {
  std::vector<uint8_t> good = File(1);
  for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(ParseIconFile({good.data(), n}, false)) << "cut to " << n;
  std::vector<uint8_t> empty = good;
  empty[4] = 0;
  EXPECT_FALSE(ParseIconFile(empty, false));
  std::vector<uint8_t> zero = good;
  zero[6 + 8] = 0;  // first image's size
  EXPECT_FALSE(ParseIconFile(zero, false));
  std::vector<uint8_t> far = good;
  far[6 + 15] = 0x80;  // first image's offset beyond the file
  EXPECT_FALSE(ParseIconFile(far, false));
  std::vector<uint8_t> reserved = good;
  reserved[0] = 1;
  EXPECT_FALSE(ParseIconFile(reserved, false));
}

TEST(IconFile, PicksTheNearestImage) {
  auto images = *ParseIconFile(File(1), false);
  struct Case {
    int w, h;
    size_t index;
  } cases[] = {{16, 16, 0}, {32, 32, 1}, {256, 256, 2}, {24, 24, 1}, {8, 8, 0}, {300, 300, 2}, {0, 0, 0}, {48, 16, 1}};
  for (const Case& c : cases) EXPECT_EQ(PickIconImage(images, c.w, c.h), c.index) << c.w << "x" << c.h;
}

}  // namespace
