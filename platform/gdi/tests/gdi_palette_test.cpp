// Logical palettes: their entries, nearest-colour search, selection, and palette-relative colours
// resolved through the selected palette when drawing.
#include <gtest/gtest.h>

#include <vector>

#include "gdi/gdi.h"

namespace {

// Builds logical palettes from entry lists and checks them alone and as the selected palette of a
// drawing context. MakePalette lays out the variable-length LOGPALETTE in a byte block, four bytes
// of header and four per entry, and the caller deletes the handle it returns. The later tests
// follow a palette index through pixels, brushes and a picture's colour table to the RGB value
// that ends up on the surface. A selected palette cannot be deleted, so cleanup puts the default
// one back first.
HPALETTE MakePalette(std::vector<PALETTEENTRY> entries) {
  std::vector<uint8_t> block(4 + 4 * entries.size());
  auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = static_cast<WORD>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) lp->palPalEntry[i] = entries[i];
  return CreatePalette(lp);
}

TEST(GdiPalette, EntriesAreReadWrittenAndResizedWithinTheirCount) {
  HPALETTE p = MakePalette({{10, 0, 0, 0}, {0, 20, 0, 0}, {0, 0, 30, PC_NOCOLLAPSE}});
  ASSERT_NE(p, nullptr);
  // With no buffer the call returns the total number of entries.
  EXPECT_EQ(GetPaletteEntries(p, 0, 0, nullptr), 3u);
  WORD count = 0;
  EXPECT_EQ(GetObjectA(p, sizeof count, &count), 2);
  EXPECT_EQ(count, 3);
  PALETTEENTRY got[6]{};
  // Four entries are asked for from index 1, but a palette of three has only indices 1 and 2 left.
  EXPECT_EQ(GetPaletteEntries(p, 1, 4, got), 2u) << "clipped to the palette";
  EXPECT_EQ(got[0].peGreen, 20);
  EXPECT_EQ(got[1].peFlags, PC_NOCOLLAPSE);
  EXPECT_EQ(GetPaletteEntries(p, 3, 1, got), 0u);
  const PALETTEENTRY change[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
  // Only change[0] fits, at index 2; change[1] would fall on index 3 and is dropped. The blue
  // value 3 read after the resize comes from it.
  EXPECT_EQ(SetPaletteEntries(p, 2, 2, change), 1u);
  EXPECT_TRUE(ResizePalette(p, 5));
  EXPECT_EQ(GetPaletteEntries(p, 0, 6, got), 5u);
  // Reads indices 2 to 4: got[0] is the entry that was kept, got[1] and got[2] are the added ones.
  EXPECT_EQ(GetPaletteEntries(p, 2, 3, got), 3u);
  EXPECT_EQ(got[0].peBlue, 3);
  EXPECT_EQ(got[1].peRed, 0) << "new entries start black";
  EXPECT_TRUE(ResizePalette(p, 1));
  EXPECT_EQ(GetPaletteEntries(p, 0, 0, nullptr), 1u);
  EXPECT_FALSE(ResizePalette(p, 0));
  // The stock palette is shared by contexts, so resizing it is refused.
  EXPECT_FALSE(ResizePalette(static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), 30));
  EXPECT_TRUE(DeleteObject(p));
  EXPECT_EQ(GetPaletteEntries(p, 0, 0, nullptr), 0u);
}

TEST(GdiPalette, MalformedLogicalPalettesAreRefused) {
  LOGPALETTE lp{0x300, 0, {}};
  EXPECT_EQ(CreatePalette(&lp), nullptr) << "no entries";
  lp = {0x200, 1, {{1, 1, 1, 0}}};
  EXPECT_EQ(CreatePalette(&lp), nullptr) << "wrong version";
  EXPECT_EQ(CreatePalette(nullptr), nullptr);
}

TEST(GdiPalette, NearestIndexPrefersTheClosestColourAndTheFirstOfEqualOnes) {
  // Entries 1 and 2 are the same red on purpose: both suit RGB(255, 0, 0) equally, and the lower
  // index must win.
  HPALETTE p = MakePalette({{0, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}, {128, 128, 128, 0}});
  struct Row {
    COLORREF color;
    UINT index;
  } rows[] = {
      {RGB(0, 0, 0), 0},       {RGB(250, 10, 10), 1}, {RGB(255, 0, 0), 1},        {RGB(10, 0, 200), 3},
      {RGB(140, 120, 130), 4}, {PALETTEINDEX(3), 3},  {PALETTERGB(0, 0, 250), 3},
  };
  // RGB(10, 0, 200) is off blue by 10, 0 and 55, but off grey by 118, 128 and 72, so index 3 wins.
  // PALETTEINDEX(3) names its entry directly, and PALETTERGB is matched by its colour.
  for (const auto& r : rows) EXPECT_EQ(GetNearestPaletteIndex(p, r.color), r.index) << std::hex << r.color;
  EXPECT_EQ(GetNearestPaletteIndex(nullptr, 0), CLR_INVALID);
  DeleteObject(p);
}

TEST(GdiPalette, PaletteRelativeColoursResolveThroughTheSelectedPalette) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(dc, 1, 1);
  DeleteObject(bm);
  // A 32-bit target: a DIB section.
  BITMAPINFO info{};
  info.bmiHeader = {40, 4, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  bm = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  SelectObject(dc, bm);
  HPALETTE p = MakePalette({{1, 2, 3, 0}, {200, 100, 50, 0}});
  EXPECT_EQ(SelectPalette(dc, p, FALSE), GetStockObject(DEFAULT_PALETTE));
  // Zero because no entry has to be mapped into a system palette.
  EXPECT_EQ(RealizePalette(dc), 0u);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), p);
  EXPECT_FALSE(DeleteObject(p)) << "selected";
  // SetPixel returns the colour it stored, which is entry 1 as RGB and not the index value passed
  // in.
  EXPECT_EQ(SetPixel(dc, 0, 0, PALETTEINDEX(1)), RGB(200, 100, 50));
  EXPECT_EQ(GetNearestColor(dc, PALETTEINDEX(0)), RGB(1, 2, 3));
  EXPECT_EQ(GetNearestColor(dc, RGB(9, 8, 7)), RGB(9, 8, 7)) << "the screen shows every colour";
  // The brush is made without a context, so its index can only be resolved when PatBlt draws with
  // the palette selected in dc.
  HBRUSH brush = CreateSolidBrush(PALETTEINDEX(0));
  SelectObject(dc, brush);
  PatBlt(dc, 1, 0, 1, 1, PATCOPY);
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(1, 2, 3));
  // A picture whose colour table holds palette indices.
  struct {
    BITMAPINFOHEADER header;
    // In DIB_PAL_COLORS mode the table holds WORD indices into the selected palette in place of
    // RGB entries.
    WORD indices[2];
  } pal{{40, 2, 1, 1, 8, BI_RGB, 0, 0, 0, 2, 0}, {1, 0}};
  // Two lookups per pixel: value 0 takes table slot 0, which holds 1, palette entry 1, so 200,
  // 100, 50; value 1 takes slot 1 and ends at entry 0. The last two bytes pad the row to four.
  const uint8_t pixels[4] = {0, 1, 0, 0};
  StretchDIBits(dc, 2, 0, 2, 1, 0, 0, 2, 1, pixels, reinterpret_cast<BITMAPINFO*>(&pal), DIB_PAL_COLORS, SRCCOPY);
  EXPECT_EQ(GetPixel(dc, 2, 0), RGB(200, 100, 50));
  EXPECT_EQ(GetPixel(dc, 3, 0), RGB(1, 2, 3));
  EXPECT_EQ(SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), TRUE), p);
  EXPECT_TRUE(DeleteObject(p));
  SelectObject(dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(brush);
  // The section is still selected, so the context goes first and the bitmap after it.
  DeleteDC(dc);
  DeleteObject(bm);
}

TEST(GdiPalette, TheHeadlessScreenHasNoSystemPalette) {
  HDC dc = CreateCompatibleDC(nullptr);
  PALETTEENTRY entries[256];
  EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 256, entries), 0u);
  EXPECT_EQ(SetSystemPaletteUse(dc, SYSPAL_NOSTATIC), SYSPAL_STATIC);
  // Each call returns the previous setting, so this one proves the first took effect and also puts
  // the initial setting back.
  EXPECT_EQ(SetSystemPaletteUse(dc, SYSPAL_STATIC), SYSPAL_NOSTATIC);
  EXPECT_EQ(SetSystemPaletteUse(dc, 9), SYSPAL_ERROR);
  EXPECT_EQ(RealizePalette(nullptr), GDI_ERROR);
  DeleteDC(dc);
}

}  // namespace
