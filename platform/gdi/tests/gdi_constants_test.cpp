// The GDI values the platform hands out, typed here independently of the header.
#include <gtest/gtest.h>

#include "gdi/gdi.h"

namespace {

// Compares the constants and record layouts supplied by gdi.h with literals typed here, so a
// changed header value fails instead of altering both sides of the comparison. The first test
// walks a table of names, actual values and expected values; the second checks sizes and field
// offsets. Neither creates a context or an object, so no order of calls or cleanup is involved.
TEST(GdiConstants, HaveTheirWin32Values) {
  struct Row {
    const char* name;
    // The 64-bit type keeps signed and unsigned 32-bit values apart: an unsigned 0xFFFFFFFF stays
    // 4294967295, while a signed -1 would widen to -1 and not match the CLR_INVALID row.
    int64_t actual, expected;
  };
  // The last rows run macros as well as constants. PALETTERGB(1, 2, 3) gives 0x02030201: the
  // marker 02 on top, then blue 3, green 2 and red 1 in the lowest byte. RGB gives the same
  // without the marker.
  const Row rows[] = {
      {"WHITE_BRUSH", WHITE_BRUSH, 0},
      {"LTGRAY_BRUSH", LTGRAY_BRUSH, 1},
      {"GRAY_BRUSH", GRAY_BRUSH, 2},
      {"DKGRAY_BRUSH", DKGRAY_BRUSH, 3},
      {"BLACK_BRUSH", BLACK_BRUSH, 4},
      {"NULL_BRUSH", NULL_BRUSH, 5},
      {"WHITE_PEN", WHITE_PEN, 6},
      {"BLACK_PEN", BLACK_PEN, 7},
      {"NULL_PEN", NULL_PEN, 8},
      {"DEFAULT_PALETTE", DEFAULT_PALETTE, 15},
      {"OBJ_PEN", OBJ_PEN, 1},
      {"OBJ_BRUSH", OBJ_BRUSH, 2},
      {"OBJ_DC", OBJ_DC, 3},
      {"OBJ_PAL", OBJ_PAL, 5},
      {"OBJ_FONT", OBJ_FONT, 6},
      {"OBJ_BITMAP", OBJ_BITMAP, 7},
      {"OBJ_REGION", OBJ_REGION, 8},
      {"OBJ_MEMDC", OBJ_MEMDC, 10},
      {"SRCCOPY", SRCCOPY, 0x00CC0020},
      {"SRCPAINT", SRCPAINT, 0x00EE0086},
      {"SRCAND", SRCAND, 0x008800C6},
      {"SRCINVERT", SRCINVERT, 0x00660046},
      {"SRCERASE", SRCERASE, 0x00440328},
      {"NOTSRCCOPY", NOTSRCCOPY, 0x00330008},
      {"NOTSRCERASE", NOTSRCERASE, 0x001100A6},
      {"MERGECOPY", MERGECOPY, 0x00C000CA},
      {"MERGEPAINT", MERGEPAINT, 0x00BB0226},
      {"PATCOPY", PATCOPY, 0x00F00021},
      {"PATPAINT", PATPAINT, 0x00FB0A09},
      {"PATINVERT", PATINVERT, 0x005A0049},
      {"DSTINVERT", DSTINVERT, 0x00550009},
      {"BLACKNESS", BLACKNESS, 0x00000042},
      {"WHITENESS", WHITENESS, 0x00FF0062},
      {"TECHNOLOGY", TECHNOLOGY, 2},
      {"HORZSIZE", HORZSIZE, 4},
      {"VERTSIZE", VERTSIZE, 6},
      {"HORZRES", HORZRES, 8},
      {"VERTRES", VERTRES, 10},
      {"BITSPIXEL", BITSPIXEL, 12},
      {"PLANES", PLANES, 14},
      {"NUMCOLORS", NUMCOLORS, 24},
      {"RASTERCAPS", RASTERCAPS, 38},
      {"LOGPIXELSX", LOGPIXELSX, 88},
      {"LOGPIXELSY", LOGPIXELSY, 90},
      {"SIZEPALETTE", SIZEPALETTE, 104},
      {"NUMRESERVED", NUMRESERVED, 106},
      {"COLORRES", COLORRES, 108},
      {"DT_RASDISPLAY", DT_RASDISPLAY, 1},
      {"RC_BITBLT", RC_BITBLT, 1},
      {"RC_BITMAP64", RC_BITMAP64, 8},
      {"RC_DI_BITMAP", RC_DI_BITMAP, 0x80},
      {"RC_PALETTE", RC_PALETTE, 0x100},
      {"RC_DIBTODEV", RC_DIBTODEV, 0x200},
      {"RC_STRETCHBLT", RC_STRETCHBLT, 0x800},
      {"RC_STRETCHDIB", RC_STRETCHDIB, 0x2000},
      {"DIB_RGB_COLORS", DIB_RGB_COLORS, 0},
      {"DIB_PAL_COLORS", DIB_PAL_COLORS, 1},
      {"BI_RGB", BI_RGB, 0},
      {"BI_RLE8", BI_RLE8, 1},
      {"BI_RLE4", BI_RLE4, 2},
      {"BI_BITFIELDS", BI_BITFIELDS, 3},
      {"BS_SOLID", BS_SOLID, 0},
      {"BS_NULL", BS_NULL, 1},
      {"PS_SOLID", PS_SOLID, 0},
      {"PS_NULL", PS_NULL, 5},
      {"TRANSPARENT", TRANSPARENT, 1},
      {"OPAQUE", OPAQUE, 2},
      {"CLR_INVALID", CLR_INVALID, 0xFFFFFFFF},
      {"GDI_ERROR", GDI_ERROR, 0xFFFFFFFF},
      {"PC_RESERVED", PC_RESERVED, 1},
      {"PC_EXPLICIT", PC_EXPLICIT, 2},
      {"MM_TEXT", MM_TEXT, 1},
      {"MM_ISOTROPIC", MM_ISOTROPIC, 7},
      {"MM_ANISOTROPIC", MM_ANISOTROPIC, 8},
      {"NULLREGION", NULLREGION, 1},
      {"SIMPLEREGION", SIMPLEREGION, 2},
      {"COMPLEXREGION", COMPLEXREGION, 3},
      {"ERROR", ERROR, 0},
      {"RGN_AND", RGN_AND, 1},
      {"RGN_OR", RGN_OR, 2},
      {"RGN_XOR", RGN_XOR, 3},
      {"RGN_DIFF", RGN_DIFF, 4},
      {"RGN_COPY", RGN_COPY, 5},
      {"PC_NOCOLLAPSE", PC_NOCOLLAPSE, 4},
      {"SYSPAL_ERROR", SYSPAL_ERROR, 0},
      {"SYSPAL_STATIC", SYSPAL_STATIC, 1},
      {"SYSPAL_NOSTATIC", SYSPAL_NOSTATIC, 2},
      {"SYSPAL_NOSTATIC256", SYSPAL_NOSTATIC256, 3},
      {"PALETTEINDEX(5)", PALETTEINDEX(5), 0x01000005},
      {"PALETTERGB(1,2,3)", PALETTERGB(1, 2, 3), 0x02030201},
      {"RGB(1,2,3)", RGB(1, 2, 3), 0x00030201},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each wrong row, and the
  // streamed name tells which one it was.
  for (const auto& r : rows) EXPECT_EQ(r.actual, r.expected) << r.name;
}

TEST(GdiConstants, RecordsHaveTheirWin64Layout) {
  EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
  // Three 4-byte fields and the 2-byte plane count come first: 3 * 4 + 2 = 14.
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biBitCount), 14u);
  EXPECT_EQ(offsetof(BITMAPINFOHEADER, biClrUsed), 32u);
  // The colour table must follow the 40-byte header with no gap, because callers lay out a header
  // and table of their own and cast it to BITMAPINFO.
  EXPECT_EQ(offsetof(BITMAPINFO, bmiColors), 40u);
  EXPECT_EQ(sizeof(BITMAP), 32u);
  // Four 4-byte fields and two WORDs end at 20; the 8-byte pointer is then aligned to 24, which
  // makes the whole record 32.
  EXPECT_EQ(offsetof(BITMAP, bmBits), 24u);
  EXPECT_EQ(sizeof(LOGBRUSH), 16u);
  EXPECT_EQ(sizeof(LOGPEN), 16u);
  EXPECT_EQ(sizeof(PALETTEENTRY), 4u);
  // Two WORDs precede the entries, so a palette block of n entries takes 4 + 4 * n bytes.
  EXPECT_EQ(offsetof(LOGPALETTE, palPalEntry), 4u);
  // The header sits right behind the embedded 32-byte BITMAP.
  EXPECT_EQ(offsetof(DIBSECTION, dsBmih), 32u);
}

}  // namespace
