// Bitmaps and DIB sections, the blits and the DIB transfers, checked by painting into memory and
// reading pixels back inside and outside the target rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gdi/gdi.h"
#include "gdi/patternbrush.h"
#include "gdi_canvas.h"

namespace {

// A BITMAPINFO with room for a full colour table.
struct Info {
  BITMAPINFOHEADER header{};
  RGBQUAD colors[256]{};
  BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }
};

Info MakeInfo(int width, int height, int bits) {
  Info i;
  i.header.biSize = 40;
  i.header.biWidth = width;
  i.header.biHeight = height;
  i.header.biPlanes = 1;
  i.header.biBitCount = static_cast<WORD>(bits);
  i.header.biCompression = BI_RGB;
  return i;
}

// A memory context drawing into a new DIB section, described by MakeInfo unless `info` is given.
struct Canvas : TestCanvas {
  Canvas(int width, int height, int bitCount = 32, Info* info = nullptr)
      : TestCanvas(width, height, bitCount, (info ? *info : MakeInfo(width, height, bitCount)).get()) {}
  void Fill(COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    HGDIOBJ prev = SelectObject(dc, b);
    PatBlt(dc, 0, 0, 4096, 4096, PATCOPY);
    SelectObject(dc, prev);
    DeleteObject(b);
  }
  // Every pixel of the canvas is `inside` within r and `outside` elsewhere.
  void ExpectRect(int width, int height, RECT r, COLORREF inside, COLORREF outside) const {
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        const COLORREF got = GetPixel(dc, x, y);
        if (got != (in ? inside : outside) && wrong++ < 5)
          ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << got;
      }
  }
};

TEST(GdiBitmap, DibSectionsLayRowsOutAsTheirHeadersSay) {
  struct Row {
    int bits;
    LONG stride;  // for a width of 5
  } rows[] = {{1, 4}, {4, 4}, {8, 8}, {24, 16}, {32, 20}};
  for (const auto& r : rows) {
    for (int height : {3, -3}) {
      SCOPED_TRACE(testing::Message() << r.bits << " bits, height " << height);
      Info info = MakeInfo(5, height, r.bits);
      info.colors[1] = {0, 0, 255, 0};  // red at index 1
      Canvas c(5, height, r.bits, &info);
      ASSERT_NE(c.bits, nullptr);
      DIBSECTION ds{};
      ASSERT_EQ(GetObjectA(c.bitmap, sizeof ds, &ds), static_cast<int>(sizeof ds));
      EXPECT_EQ(ds.dsBm.bmWidthBytes, r.stride);
      EXPECT_EQ(ds.dsBm.bmHeight, 3);
      EXPECT_EQ(ds.dsBm.bmBits, c.bits);
      EXPECT_EQ(ds.dsBmih.biBitCount, r.bits);
      EXPECT_EQ(std::count(c.bits, c.bits + r.stride * 3, 0), r.stride * 3) << "starts zeroed";
      // The top row of a bottom-up picture is the last one in memory.
      const COLORREF red = RGB(255, 0, 0);
      EXPECT_EQ(SetPixel(c.dc, 0, 0, red), red);
      const uint8_t* top = c.bits + (height > 0 ? 2 * r.stride : 0);
      switch (r.bits) {
        case 1:
          EXPECT_EQ(top[0], 0x80);
          break;
        case 4:
          EXPECT_EQ(top[0], 0x10);
          break;
        case 8:
          EXPECT_EQ(top[0], 1);
          break;
        default:
          EXPECT_EQ(top[0] | top[1] << 8 | top[2] << 16, 0xFF0000);
          break;
      }
      EXPECT_EQ(GetPixel(c.dc, 0, 0), red);
      EXPECT_EQ(GetPixel(c.dc, 5, 0), CLR_INVALID);
      EXPECT_EQ(GetPixel(c.dc, 0, -1), CLR_INVALID);
      EXPECT_EQ(SetPixel(c.dc, 0, 3, red), CLR_INVALID);
    }
  }
}

TEST(GdiBitmap, HeadersThatDoNotFitAreRefused) {
  struct Row {
    const char* what;
    void (*spoil)(Info&);
  } rows[] = {
      {"header too small", [](Info& i) { i.header.biSize = 12; }},
      {"zero width", [](Info& i) { i.header.biWidth = 0; }},
      {"negative width", [](Info& i) { i.header.biWidth = -4; }},
      {"zero height", [](Info& i) { i.header.biHeight = 0; }},
      {"two planes", [](Info& i) { i.header.biPlanes = 2; }},
      {"7 bits", [](Info& i) { i.header.biBitCount = 7; }},
      {"compressed", [](Info& i) { i.header.biCompression = BI_RLE8; }},
      {"more colours than the depth holds", [](Info& i) { i.header.biClrUsed = 257; }},
      {"huge",
       [](Info& i) {
         i.header.biWidth = 1 << 20;
         i.header.biHeight = 1 << 20;
       }},
      {"most negative height", [](Info& i) { i.header.biHeight = INT32_MIN; }},
  };
  HDC dc = CreateCompatibleDC(nullptr);
  for (const auto& r : rows) {
    Info info = MakeInfo(8, 8, 8);
    r.spoil(info);
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(dc, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0), nullptr) << r.what;
    EXPECT_EQ(bits, nullptr) << r.what;
    std::vector<uint8_t> pixels(64);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 8, 8, 0, 0, 8, 8, pixels.data(), info.get(), DIB_RGB_COLORS, SRCCOPY), 0)
        << r.what;
  }
  Info ok = MakeInfo(8, 8, 8);
  EXPECT_EQ(CreateDIBSection(dc, ok.get(), 2, nullptr, nullptr, 0), nullptr) << "unknown usage";
  DeleteDC(dc);
}

TEST(GdiBitmap, RasterOperationsCombineSourcePatternAndDestination) {
  const COLORREF dst = RGB(0x0F, 0xF0, 0x55), src = RGB(0x33, 0x3C, 0xAA), pat = RGB(0x80, 0x01, 0xFE);
  struct Row {
    const char* name;
    DWORD rop;
    COLORREF expected;
  } rows[] = {
      {"SRCCOPY", SRCCOPY, src},
      {"SRCPAINT", SRCPAINT, RGB(0x3F, 0xFC, 0xFF)},
      {"SRCAND", SRCAND, RGB(0x03, 0x30, 0x00)},
      {"SRCINVERT", SRCINVERT, RGB(0x3C, 0xCC, 0xFF)},
      {"PATCOPY", PATCOPY, pat},
      {"PATINVERT", PATINVERT, RGB(0x8F, 0xF1, 0xAB)},
      {"DSTINVERT", DSTINVERT, RGB(0xF0, 0x0F, 0xAA)},
      {"NOTSRCCOPY", NOTSRCCOPY, RGB(0xCC, 0xC3, 0x55)},
      {"BLACKNESS", BLACKNESS, RGB(0, 0, 0)},
      {"WHITENESS", WHITENESS, RGB(255, 255, 255)},
  };
  Canvas source(6, 6);
  source.Fill(src);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Canvas c(6, 6);
    c.Fill(dst);
    HBRUSH brush = CreateSolidBrush(pat);
    HGDIOBJ prev = SelectObject(c.dc, brush);
    EXPECT_TRUE(BitBlt(c.dc, 1, 2, 3, 2, source.dc, 0, 0, r.rop));
    c.ExpectRect(6, 6, {1, 2, 4, 4}, r.expected, dst);
    SelectObject(c.dc, prev);
    DeleteObject(brush);
  }
}

// Pattern brushes tile their bitmap from the device origin: a monochrome one paints 0 bits in the text
// colour and 1 bits in the background colour; a colour one its own colours. The brush keeps its own copy.
TEST(GdiBitmap, PatternBrushesTileTheirBitmapFromTheDeviceOrigin) {
  const uint8_t checker[4] = {0x40, 0, 0x80, 0};  // rows 01 and 10 of a 2 x 2 monochrome bitmap, word-aligned
  HBITMAP mono = CreateBitmap(2, 2, 1, 1, checker);
  HBRUSH halftone = CreatePatternBrush(mono);
  ASSERT_NE(halftone, nullptr);
  DeleteObject(mono);
  LOGBRUSH log{};
  EXPECT_EQ(GetObjectA(halftone, sizeof log, &log), static_cast<int>(sizeof log));
  EXPECT_EQ(log.lbStyle, BS_PATTERN);
  const COLORREF text = RGB(255, 255, 0), back = RGB(255, 255, 255);
  Canvas c(6, 4);
  c.Fill(RGB(1, 2, 3));
  SetTextColor(c.dc, text);
  SetBkColor(c.dc, back);
  const RECT r{1, 1, 5, 3};
  EXPECT_TRUE(FillRect(c.dc, &r, halftone));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x < 5 && y >= 1 && y < 3;
      const COLORREF want = !inside ? RGB(1, 2, 3) : ((x + y) % 2 == 0) ? text : back;
      EXPECT_EQ(GetPixel(c.dc, x, y), want) << x << "," << y;
    }
  // PatBlt takes the selected brush the same way.
  HGDIOBJ prev = SelectObject(c.dc, halftone);
  SetTextColor(c.dc, RGB(0, 0, 0));
  EXPECT_TRUE(PatBlt(c.dc, 0, 0, 2, 1, PATCOPY));
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 1, 0), back);
  SelectObject(c.dc, prev);
  DeleteObject(halftone);

  Canvas tile(2, 1);
  SetPixel(tile.dc, 0, 0, RGB(10, 20, 30));
  SetPixel(tile.dc, 1, 0, RGB(40, 50, 60));
  HBRUSH colour = CreatePatternBrush(tile.bitmap);
  const RECT row{0, 3, 4, 4};
  EXPECT_TRUE(FillRect(c.dc, &row, colour));
  EXPECT_EQ(GetPixel(c.dc, 0, 3), RGB(10, 20, 30));
  EXPECT_EQ(GetPixel(c.dc, 3, 3), RGB(40, 50, 60));
  DeleteObject(colour);
  EXPECT_EQ(CreatePatternBrush(nullptr), nullptr);
}

// Solid fills take a path of their own; a pattern brush of one colour takes the general one. Both must
// write the same bytes in every format, through a clip of two pieces, cut to the picture, and leave the
// rows' padding as it was.
TEST(GdiBitmap, SolidFillsWriteWhatAUniformPatternWrites) {
  struct Case {
    int bits;
    COLORREF colour;  // one the colour table holds exactly
  } cases[] = {{1, RGB(255, 255, 255)},
               {4, RGB(0x33, 0x33, 0x33)},
               {8, RGB(0x33, 0x33, 0x33)},
               {24, RGB(10, 20, 30)},
               {32, RGB(10, 20, 30)}};
  constexpr int kW = 13, kH = 7;  // odd, so rows carry padding
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    Info info = MakeInfo(kW, -kH, c.bits);
    const int entries = c.bits <= 8 ? 1 << c.bits : 0;
    for (int i = 0; i < entries; ++i) {
      const BYTE v = static_cast<BYTE>(i * 255 / (entries - 1));  // a grey ramp: 0x33 is in 4 and 8 bits
      info.colors[i] = {v, v, v, 0};
    }
    info.header.biClrUsed = static_cast<DWORD>(entries);
    Canvas solid(kW, kH, c.bits, &info), pattern(kW, kH, c.bits, &info);
    const size_t bytes = ((static_cast<size_t>(kW) * c.bits + 31) / 32) * 4 * kH;
    std::memset(solid.bits, 0xA5, bytes);
    std::memset(pattern.bits, 0xA5, bytes);
    HRGN clip = CreateRectRgn(0, 0, 5, 4);
    HRGN more = CreateRectRgn(7, 2, 13, 7);
    CombineRgn(clip, clip, more, RGN_OR);
    SelectClipRgn(solid.dc, clip);
    SelectClipRgn(pattern.dc, clip);
    DeleteObject(more);
    DeleteObject(clip);

    TestCanvas tile(8, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) SetPixel(tile.dc, x, y, c.colour);
    HBRUSH flat = CreateSolidBrush(c.colour);
    HBRUSH tiled = CreatePatternBrush(tile.bitmap);
    const RECT r{-3, 1, 11, 20};
    EXPECT_TRUE(FillRect(solid.dc, &r, flat));
    EXPECT_TRUE(FillRect(pattern.dc, &r, tiled));
    EXPECT_EQ(std::memcmp(solid.bits, pattern.bits, bytes), 0);
    EXPECT_EQ(solid.bits[bytes - 1], 0xA5) << "padding or a pixel outside the clip was written";

    // Black and white are fills of the first and last colour table entries (the ramp's ends).
    TestCanvas blackTile(8, 8), whiteTile(8, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) SetPixel(whiteTile.dc, x, y, RGB(255, 255, 255));
    HBRUSH black = CreatePatternBrush(blackTile.bitmap), white = CreatePatternBrush(whiteTile.bitmap);
    const RECT small{1, 0, 4, 3}, other{8, 3, 12, 6};
    EXPECT_TRUE(PatBlt(solid.dc, small.left, small.top, 3, 3, BLACKNESS));
    EXPECT_TRUE(PatBlt(solid.dc, other.right, other.top, -4, 3, WHITENESS));
    EXPECT_TRUE(FillRect(pattern.dc, &small, black));
    EXPECT_TRUE(FillRect(pattern.dc, &other, white));
    EXPECT_EQ(std::memcmp(solid.bits, pattern.bits, bytes), 0);
    for (HBRUSH b : {flat, tiled, black, white}) DeleteObject(b);
  }
}

// Rectangles across the whole width fill rows that follow one another in memory as one span, and wider
// runs store a pattern block at a time from wherever the row starts: every pixel of the rectangle gets the
// colour's bytes, top-down or bottom-up, and no byte outside it, padding included, changes.
TEST(GdiBitmap, SolidFillsOfWholeRowsAndWideRunsWriteOnlyTheirPixels) {
  struct Case {
    int bits, width;  // widths whose rows carry no padding and ones whose rows do
  } cases[] = {{8, 64}, {8, 67}, {24, 4}, {24, 64}, {24, 67}, {32, 37}};
  constexpr int kH = 9;
  const COLORREF colour = RGB(10, 20, 30), grey = RGB(0x33, 0x33, 0x33);
  for (const Case& c : cases) {
    for (const int heightSign : {1, -1}) {
      const RECT rects[] = {{0, 0, c.width, kH},     {0, 2, c.width, kH - 2}, {1, 1, c.width - 1, 5},
                            {3, 4, c.width - 2, kH}, {0, 0, c.width - 1, 1},  {-5, 3, c.width + 5, 4}};
      for (const RECT& r : rects) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << c.width << (heightSign < 0 ? " top-down" : "")
                                        << ", rect " << r.left << "," << r.top << "-" << r.right << "," << r.bottom);
        Info info = MakeInfo(c.width, heightSign * kH, c.bits);
        if (c.bits == 8) {
          for (int i = 0; i < 256; ++i)
            info.colors[i] = {static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
          info.header.biClrUsed = 256;
        }
        Canvas canvas(c.width, kH, c.bits, &info);
        const size_t stride = ((static_cast<size_t>(c.width) * c.bits + 31) / 32) * 4;
        std::vector<uint8_t> expected(stride * kH, 0xA5);
        std::memcpy(canvas.bits, expected.data(), expected.size());
        const uint8_t pixel[4] = {30, 20, 10, 0};
        const size_t pixelBytes = static_cast<size_t>(c.bits / 8);
        for (LONG y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, kH); ++y) {
          const size_t row = static_cast<size_t>(heightSign < 0 ? y : kH - 1 - y) * stride;
          for (LONG x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, c.width); ++x) {
            if (c.bits == 8)
              expected[row + static_cast<size_t>(x)] = 0x33;
            else
              std::memcpy(&expected[row + static_cast<size_t>(x) * pixelBytes], pixel, pixelBytes);
          }
        }
        HBRUSH brush = CreateSolidBrush(c.bits == 8 ? grey : colour);
        EXPECT_TRUE(FillRect(canvas.dc, &r, brush));
        DeleteObject(brush);
        EXPECT_EQ(std::memcmp(canvas.bits, expected.data(), expected.size()), 0);
      }
    }
  }
}

TEST(GdiBitmap, BlitsAreClippedToBothPictures) {
  Canvas source(4, 4);
  source.Fill(RGB(9, 9, 9));
  Canvas c(6, 6);
  c.Fill(RGB(1, 1, 1));
  // Hanging off every edge of the destination.
  EXPECT_TRUE(BitBlt(c.dc, -2, -2, 4, 4, source.dc, 0, 0, SRCCOPY));
  c.ExpectRect(6, 6, {0, 0, 2, 2}, RGB(9, 9, 9), RGB(1, 1, 1));
  c.Fill(RGB(1, 1, 1));
  EXPECT_TRUE(BitBlt(c.dc, 4, 5, 100, 100, source.dc, 0, 0, SRCCOPY));
  c.ExpectRect(6, 6, {4, 5, 6, 6}, RGB(9, 9, 9), RGB(1, 1, 1));
  // Reading past the source leaves the destination as it was.
  c.Fill(RGB(1, 1, 1));
  EXPECT_TRUE(BitBlt(c.dc, 0, 0, 6, 6, source.dc, 2, -1, SRCCOPY));
  c.ExpectRect(6, 6, {0, 1, 2, 5}, RGB(9, 9, 9), RGB(1, 1, 1));
  c.Fill(RGB(1, 1, 1));
  EXPECT_TRUE(BitBlt(c.dc, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, source.dc, 0, 0, SRCCOPY));
  EXPECT_TRUE(StretchBlt(c.dc, INT32_MAX, 0, INT32_MIN, 6, source.dc, 0, 0, INT32_MAX, 4, SRCCOPY));
  EXPECT_TRUE(PatBlt(c.dc, 5, 5, INT32_MAX, INT32_MAX, BLACKNESS));
  c.ExpectRect(6, 6, {5, 5, 6, 6}, RGB(0, 0, 0), RGB(1, 1, 1));
  EXPECT_FALSE(BitBlt(c.dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY)) << "a source operation needs a source";
}

TEST(GdiBitmap, OverlappingBlitWithinOnePictureReadsTheOldPixels) {
  Canvas c(4, 1);
  for (int x = 0; x < 4; ++x) SetPixel(c.dc, x, 0, RGB(x, 0, 0));
  BitBlt(c.dc, 1, 0, 3, 1, c.dc, 0, 0, SRCCOPY);
  for (int x = 1; x < 4; ++x) EXPECT_EQ(GetPixel(c.dc, x, 0), RGB(x - 1, 0, 0));
}

TEST(GdiBitmap, StretchingPicksTheNearestPixelAndNegativeSizesMirror) {
  Canvas source(2, 2);
  const COLORREF a = RGB(10, 0, 0), b = RGB(20, 0, 0), c0 = RGB(30, 0, 0), d = RGB(40, 0, 0);
  SetPixel(source.dc, 0, 0, a);
  SetPixel(source.dc, 1, 0, b);
  SetPixel(source.dc, 0, 1, c0);
  SetPixel(source.dc, 1, 1, d);
  Canvas big(4, 4);
  StretchBlt(big.dc, 0, 0, 4, 4, source.dc, 0, 0, 2, 2, SRCCOPY);
  const COLORREF expected[4][4] = {{a, a, b, b}, {a, a, b, b}, {c0, c0, d, d}, {c0, c0, d, d}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(big.dc, x, y), expected[y][x]) << x << "," << y;
  Canvas small(1, 1);
  StretchBlt(small.dc, 0, 0, 1, 1, big.dc, 0, 0, 4, 4, SRCCOPY);
  EXPECT_EQ(GetPixel(small.dc, 0, 0), d) << "the centre sample of a 4x4 block";
  Canvas mirror(2, 2);
  StretchBlt(mirror.dc, 2, 0, -2, 2, source.dc, 0, 0, 2, 2, SRCCOPY);
  EXPECT_EQ(GetPixel(mirror.dc, 0, 0), b);
  EXPECT_EQ(GetPixel(mirror.dc, 1, 1), c0);
}

TEST(GdiBitmap, StretchDibitsReadsEightBitPicturesThroughEitherColourTable) {
  // A 2x2 bottom-up picture: bottom row indices 1 2, top row 3 4 (rows padded to 4 bytes).
  const uint8_t pixels[8] = {1, 2, 0, 0, 3, 4, 0, 0};
  Info info = MakeInfo(2, 2, 8);
  info.header.biClrUsed = 5;
  info.colors[1] = {0, 0, 255, 0};  // red
  info.colors[2] = {0, 255, 0, 0};  // green
  info.colors[3] = {255, 0, 0, 0};  // blue
  info.colors[4] = {255, 255, 255, 0};
  Canvas c(4, 4);
  c.Fill(RGB(7, 7, 7));
  EXPECT_EQ(StretchDIBits(c.dc, 1, 1, 2, 2, 0, 0, 2, 2, pixels, info.get(), DIB_RGB_COLORS, SRCCOPY), 2);
  EXPECT_EQ(GetPixel(c.dc, 1, 2), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 2, 2), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(c.dc, 1, 1), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(c.dc, 2, 1), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(7, 7, 7));
  // The source rectangle of a bottom-up picture counts from its bottom: (0,1) 1x1 is the top-left pixel.
  StretchDIBits(c.dc, 0, 0, 1, 1, 0, 1, 1, 1, pixels, info.get(), DIB_RGB_COLORS, SRCCOPY);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(0, 0, 255));
  // With palette colours the table holds indices into the selected palette (the default one here:
  // 13 is red, 16 blue, 19 white, 0 black).
  struct PalInfo {
    BITMAPINFOHEADER header;
    WORD indices[5];
  } pal{info.header, {0, 13, 19, 16, 0}};
  c.Fill(RGB(7, 7, 7));
  StretchDIBits(c.dc, 0, 0, 2, 2, 0, 0, 2, 2, pixels, reinterpret_cast<BITMAPINFO*>(&pal), DIB_PAL_COLORS, SRCCOPY);
  EXPECT_EQ(GetPixel(c.dc, 0, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 1, 1), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(c.dc, 1, 0), RGB(0, 0, 0));
}

TEST(GdiBitmap, SetDibitsToDeviceDrawsOnlyTheScanLinesHandedOver) {
  // A 1x4 bottom-up 24-bit picture; only scan lines 1 and 2 (from the bottom) are given.
  const uint8_t lines[8] = {0, 0, 200, 0, 0, 0, 200, 0};  // two red rows, each padded to 4 bytes
  Info info = MakeInfo(1, 4, 24);
  Canvas c(1, 4);
  c.Fill(RGB(5, 5, 5));
  EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 1, 4, 0, 0, 1, 2, lines, info.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(5, 5, 5));
  EXPECT_EQ(GetPixel(c.dc, 0, 1), RGB(200, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 0, 2), RGB(200, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 0, 3), RGB(5, 5, 5));
  EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 1, 4, 0, 0, 9, 2, lines, info.get(), DIB_RGB_COLORS), 0)
      << "lines past the picture";
}

TEST(GdiBitmap, DibitsRoundTripThroughACompatibleBitmap) {
  HDC screenLike = CreateCompatibleDC(nullptr);
  Canvas deep(2, 2);
  HBITMAP bm = CreateCompatibleBitmap(deep.dc, 3, 2);
  BITMAP info{};
  GetObjectA(bm, sizeof info, &info);
  EXPECT_EQ(info.bmBitsPixel, 32);
  // Asking for the format only.
  Info query{};
  query.header.biSize = 40;
  EXPECT_EQ(GetDIBits(screenLike, bm, 0, 2, nullptr, query.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(query.header.biWidth, 3);
  EXPECT_EQ(query.header.biHeight, 2);
  EXPECT_EQ(query.header.biBitCount, 32);
  // 24-bit rows of 3 pixels are 12 bytes (9 padded to 12); bottom-up, so the first row is the bottom.
  const uint8_t rows[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
  Info in = MakeInfo(3, 2, 24);
  EXPECT_EQ(SetDIBits(screenLike, bm, 0, 2, rows, in.get(), DIB_RGB_COLORS), 2);
  HGDIOBJ old = SelectObject(screenLike, bm);
  EXPECT_EQ(GetPixel(screenLike, 0, 1), RGB(3, 2, 1));
  EXPECT_EQ(GetPixel(screenLike, 2, 0), RGB(18, 17, 16));
  SelectObject(screenLike, old);
  uint8_t out[24];
  std::memset(out, 0xEE, sizeof out);
  Info back = MakeInfo(3, 2, 24);
  EXPECT_EQ(GetDIBits(screenLike, bm, 0, 2, out, back.get(), DIB_RGB_COLORS), 2);
  for (int row = 0; row < 2; ++row) EXPECT_EQ(std::memcmp(out + row * 12, rows + row * 12, 9), 0) << row;
  // Top-down, as 8 bits against the bitmap's nearest colours of the default palette.
  Info eight = MakeInfo(3, -2, 8);
  uint8_t indices[8];
  EXPECT_EQ(GetDIBits(screenLike, bm, 0, 2, indices, eight.get(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(indices[0], 0) << "a near-black pixel maps to black";
  EXPECT_EQ(eight.colors[13].rgbRed, 255);
  DeleteObject(bm);
  DeleteDC(screenLike);
}

TEST(GdiBitmap, MonochromeBitmapsTakeTextAndBackgroundColours) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP mono = CreateCompatibleBitmap(dc, 2, 1);  // a fresh memory context makes monochrome
  BITMAP bm{};
  GetObjectA(mono, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmWidthBytes, 2);
  SelectObject(dc, mono);
  SetPixel(dc, 0, 0, RGB(0, 0, 0));
  SetPixel(dc, 1, 0, RGB(250, 250, 250));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 255, 255));
  Canvas c(2, 1);
  SetTextColor(c.dc, RGB(1, 2, 3));
  SetBkColor(c.dc, RGB(4, 5, 6));
  BitBlt(c.dc, 0, 0, 2, 1, dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(1, 2, 3));
  EXPECT_EQ(GetPixel(c.dc, 1, 0), RGB(4, 5, 6));
  // Colour to monochrome: the source's background colour becomes white, all else black.
  SetBkColor(c.dc, RGB(1, 2, 3));
  BitBlt(dc, 0, 0, 2, 1, c.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 0));
  // A bitmap draws into one context at a time.
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(other, mono), nullptr);
  EXPECT_FALSE(DeleteObject(mono));
  DeleteDC(dc);
  EXPECT_NE(SelectObject(other, mono), nullptr);
  DeleteDC(other);
  EXPECT_TRUE(DeleteObject(mono));
}

TEST(GdiBitmap, DeviceBitmapsTakeTheirBitsAndRefuseNonsense) {
  const uint8_t bits[4] = {0xA0, 0, 0x50, 0};  // two rows of 4 pixels, each padded to 16 bits
  HBITMAP b = CreateBitmap(4, 2, 1, 1, bits);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, b);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 255, 255));
  DeleteDC(dc);
  DeleteObject(b);
  EXPECT_EQ(CreateBitmap(4, 4, 2, 1, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(4, 4, 1, 7, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(-1, 4, 1, 32, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(1 << 20, 1 << 20, 1, 32, nullptr), nullptr);
  EXPECT_EQ(CreateCompatibleBitmap(nullptr, 4, 4), nullptr);
}

// A memory context over a 32-bit device bitmap, as a window's off-screen picture is.
struct DeviceCanvas {
  static constexpr int kW = 12, kH = 9;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(kW, kH, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  ~DeviceCanvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // Every pixel, read back through GetDIBits as 32-bit words from the top.
  std::vector<uint32_t> Pixels() const {
    Info i = MakeInfo(kW, -kH, 32);
    std::vector<uint32_t> out(static_cast<size_t>(kW) * kH);
    SelectObject(dc, old);
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, kH, out.data(), i.get(), DIB_RGB_COLORS), kH);
    SelectObject(dc, bitmap);
    return out;
  }
};

TEST(GdiBitmap, ABlacknessOverAWholeMemoryBitmapReadsAsBlackToEveryLaterDraw) {
  // A 4 x 3 picture of 8-bit indices 1..12 with a colour each.
  Info picture = MakeInfo(4, 3, 8);
  for (int c = 0; c < 16; ++c)
    picture.colors[c] = {static_cast<BYTE>(c * 9), static_cast<BYTE>(200 - c), static_cast<BYTE>(c * 15 + 1), 0};
  const uint8_t indices[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const int kW = DeviceCanvas::kW, kH = DeviceCanvas::kH;
  struct Case {
    const char* what;
    void (*draw)(HDC dc, const BITMAPINFO* info, const uint8_t* bits);
  } cases[] = {
      {"nothing", [](HDC, const BITMAPINFO*, const uint8_t*) {}},
      {"a fill of part",
       [](HDC dc, const BITMAPINFO*, const uint8_t*) {
         RECT r{2, 1, 7, 5};
         HBRUSH b = CreateSolidBrush(RGB(10, 200, 30));
         FillRect(dc, &r, b);
         DeleteObject(b);
       }},
      {"a picture stretched over all of it",
       [](HDC dc, const BITMAPINFO* info, const uint8_t* bits) {
         StretchDIBits(dc, 0, 0, kW, kH, 0, 0, 4, 3, bits, info, DIB_RGB_COLORS, SRCCOPY);
       }},
      {"a picture stretched mirrored over all of it",
       [](HDC dc, const BITMAPINFO* info, const uint8_t* bits) {
         StretchDIBits(dc, kW, 0, -kW, kH, 0, 0, 4, 3, bits, info, DIB_RGB_COLORS, SRCCOPY);
       }},
      {"a source rectangle partly outside the picture",
       [](HDC dc, const BITMAPINFO* info, const uint8_t* bits) {
         StretchDIBits(dc, 0, 0, kW, kH, 2, 0, 4, 3, bits, info, DIB_RGB_COLORS, SRCCOPY);
       }},
      {"fewer scan lines than the picture",
       [](HDC dc, const BITMAPINFO* info, const uint8_t* bits) {
         SetDIBitsToDevice(dc, 0, 0, 4, 3, 0, 0, 0, 2, bits, info, DIB_RGB_COLORS);
       }},
      {"a whole picture through a clip",
       [](HDC dc, const BITMAPINFO* info, const uint8_t* bits) {
         ExcludeClipRect(dc, 3, 3, 6, 6);
         StretchDIBits(dc, 0, 0, kW, kH, 0, 0, 4, 3, bits, info, DIB_RGB_COLORS, SRCCOPY);
         SelectClipRgn(dc, nullptr);
       }},
      {"one pixel set", [](HDC dc, const BITMAPINFO*, const uint8_t*) { SetPixel(dc, 5, 4, RGB(1, 2, 3)); }},
      {"an inverted band", [](HDC dc, const BITMAPINFO*, const uint8_t*) { PatBlt(dc, 0, 2, kW, 3, DSTINVERT); }},
      {"a copy of its own left half",
       [](HDC dc, const BITMAPINFO*, const uint8_t*) { BitBlt(dc, kW / 2, 0, kW / 2, kH, dc, 0, 0, SRCCOPY); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A picture made new is black; one painted red and then blackened over the whole must draw alike.
    DeviceCanvas fresh, used;
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HGDIOBJ prev = SelectObject(used.dc, red);
    PatBlt(used.dc, 0, 0, kW, kH, PATCOPY);
    SelectObject(used.dc, prev);
    DeleteObject(red);
    PatBlt(used.dc, 0, 0, kW, kH, BLACKNESS);
    c.draw(fresh.dc, picture.get(), indices);
    c.draw(used.dc, picture.get(), indices);
    EXPECT_EQ(used.Pixels(), fresh.Pixels());
    EXPECT_EQ(GetPixel(used.dc, kW - 1, kH - 1), GetPixel(fresh.dc, kW - 1, kH - 1));
    // Copied out, and made a brush of, it gives what the new one gives.
    TestCanvas outA(kW, kH), outB(kW, kH);
    std::memset(outA.bits, 0x55, static_cast<size_t>(kW) * kH * 4);
    std::memset(outB.bits, 0x55, static_cast<size_t>(kW) * kH * 4);
    BitBlt(outA.dc, 0, 0, kW, kH, used.dc, 0, 0, SRCCOPY);
    BitBlt(outB.dc, 0, 0, kW, kH, fresh.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(std::memcmp(outA.bits, outB.bits, static_cast<size_t>(kW) * kH * 4), 0);
    PatBlt(used.dc, 0, 0, kW, kH, BLACKNESS);
    SelectObject(used.dc, used.old);
    HBRUSH tiles = CreatePatternBrush(used.bitmap);
    SelectObject(used.dc, used.bitmap);
    HGDIOBJ was = SelectObject(outA.dc, tiles);
    PatBlt(outA.dc, 0, 0, kW, kH, PATCOPY);
    SelectObject(outA.dc, was);
    DeleteObject(tiles);
    EXPECT_EQ(outA.bits[0] | outA.bits[4 * (kW * kH - 1) + 2], 0) << "black tiles";
  }
}

}  // namespace
