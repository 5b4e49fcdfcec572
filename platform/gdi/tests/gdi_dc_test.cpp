// Memory device contexts: creation, selection, saving and restoring, stock objects, object queries and
// the capabilities of the headless screen.
#include <cstring>

#include <gtest/gtest.h>

#include "gdi/gdi.h"

namespace {

// Exercises memory contexts through the handles they hold: what a new one starts with, how
// selection pins an object against deletion, and how saved states pin it as well. The rule running
// through the tests is that DeleteObject fails while a current or saved selection holds the
// object, and succeeds once that is replaced, restored away or deleted with its context. Later
// tests read descriptions back with GetObjectA and check the fixed screen capabilities. Each test
// makes its own context, while stock objects are shared between them.
TEST(GdiDc, MemoryContextStartsWithStockObjectsAndOneByOneMonochromeBitmap) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PAL), GetStockObject(DEFAULT_PALETTE));
  HGDIOBJ stockBitmap = GetCurrentObject(dc, OBJ_BITMAP);
  BITMAP bm{};
  // The return value is the number of bytes written; the test stops here on a mismatch because the
  // fields below would mean nothing.
  ASSERT_EQ(GetObjectA(stockBitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
  EXPECT_EQ(bm.bmWidth, 1);
  EXPECT_EQ(bm.bmHeight, 1);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmPlanes, 1);
  // Every memory context shares the one stock bitmap.
  HDC other = CreateCompatibleDC(dc);
  EXPECT_EQ(GetCurrentObject(other, OBJ_BITMAP), stockBitmap);
  EXPECT_TRUE(DeleteDC(other));
  EXPECT_TRUE(DeleteDC(dc));
  // A second delete of the same handle reports failure, and the query after it gives null instead
  // of the brush once selected.
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), nullptr);
}

TEST(GdiDc, SelectReturnsThePreviousObjectAndDeletionWaitsForDeselection) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  HPEN pen = CreatePen(PS_SOLID, 2, RGB(0, 0, 255));
  EXPECT_EQ(SelectObject(dc, red), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(SelectObject(dc, pen), GetStockObject(BLACK_PEN));
  EXPECT_FALSE(DeleteObject(red)) << "a selected brush stays";
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), red);
  // Replacing the brush hands back red and ends its last selection, which is what lets the next
  // delete succeed.
  EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_BRUSH)), red);
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_EQ(SelectObject(dc, red), nullptr) << "a deleted handle resolves to nothing";
  EXPECT_EQ(GetObjectType(red), 0u);
  EXPECT_EQ(GetObjectType(pen), OBJ_PEN);
  // Deleting the context releases what it held.
  EXPECT_TRUE(DeleteDC(dc));
  // The pen was never deselected by hand, so this succeeds only because DeleteDC let go of it.
  EXPECT_TRUE(DeleteObject(pen));
  // Stock objects survive a delete.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  // The delete above reports success, yet the stock handle must still resolve, since other
  // contexts use the same one.
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), OBJ_BRUSH);
  EXPECT_EQ(SelectObject(nullptr, GetStockObject(BLACK_BRUSH)), nullptr);
}

TEST(GdiDc, SaveAndRestoreBringBackSelectionsAndColours) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBRUSH a = CreateSolidBrush(RGB(1, 2, 3));
  HBRUSH b = CreateSolidBrush(RGB(4, 5, 6));
  SelectObject(dc, a);
  SetBkColor(dc, RGB(10, 20, 30));
  // State 1 holds brush a, the new background colour and the text colour still at its default; the
  // return value is the depth of the stack, counted from 1.
  const int first = SaveDC(dc);
  EXPECT_EQ(first, 1);
  SelectObject(dc, b);
  SetTextColor(dc, RGB(7, 7, 7));
  EXPECT_EQ(SaveDC(dc), 2);
  SelectObject(dc, GetStockObject(NULL_BRUSH));
  // NULL_BRUSH is current by now, so state 2 alone keeps b from being deleted.
  EXPECT_FALSE(DeleteObject(b)) << "a saved state still holds it";
  // A negative number counts back from the newest state: -1 pops state 2, with brush b and text
  // colour 7, 7, 7.
  EXPECT_TRUE(RestoreDC(dc, -1));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), b);
  EXPECT_EQ(GetTextColor(dc), RGB(7, 7, 7));
  // A positive number names a level. Restoring it uses that state up, so the stack is empty
  // afterwards and the three restores further down fail.
  EXPECT_TRUE(RestoreDC(dc, first));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), a);
  EXPECT_EQ(GetBkColor(dc), RGB(10, 20, 30));
  // The text colour was set after the first save, so it falls back to the default black.
  EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_FALSE(RestoreDC(dc, 1)) << "that state was consumed";
  EXPECT_FALSE(RestoreDC(dc, -1));
  EXPECT_FALSE(RestoreDC(dc, 0));
  // Brush a is still the current one, so the context has to go before a can be deleted.
  DeleteDC(dc);
  EXPECT_TRUE(DeleteObject(a));
}

TEST(GdiDc, ObjectsDescribeThemselves) {
  LOGBRUSH lb{};
  EXPECT_EQ(GetObjectA(GetStockObject(BLACK_BRUSH), sizeof lb, &lb), static_cast<int>(sizeof lb));
  EXPECT_EQ(lb.lbStyle, BS_SOLID);
  EXPECT_EQ(lb.lbColor, RGB(0, 0, 0));
  GetObjectA(GetStockObject(NULL_BRUSH), sizeof lb, &lb);
  EXPECT_EQ(lb.lbStyle, BS_NULL);
  LOGPEN lp{};
  GetObjectA(GetStockObject(WHITE_PEN), sizeof lp, &lp);
  EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_SOLID));
  EXPECT_EQ(lp.lopnColor, RGB(255, 255, 255));
  GetObjectA(GetStockObject(NULL_PEN), sizeof lp, &lp);
  EXPECT_EQ(lp.lopnStyle, static_cast<UINT>(PS_NULL));
  WORD entries = 0;
  // For a palette GetObjectA yields just the entry count, a WORD, hence 2 bytes and not a record.
  EXPECT_EQ(GetObjectA(GetStockObject(DEFAULT_PALETTE), sizeof entries, &entries), 2);
  EXPECT_EQ(entries, 20);
  // A null buffer asks for the size a caller would need.
  EXPECT_EQ(GetObjectA(GetStockObject(BLACK_PEN), 0, nullptr), static_cast<int>(sizeof(LOGPEN)));
  EXPECT_EQ(GetStockObject(-1), nullptr);
  // Index 9 is a gap in the stock numbering after NULL_PEN (8); the neighbouring lines try below
  // the first and past the last index.
  EXPECT_EQ(GetStockObject(9), nullptr);
  EXPECT_EQ(GetStockObject(DEFAULT_GUI_FONT + 1), nullptr);
}

TEST(GdiDc, FontsAreSelectableObjectsThatKeepTheirDescription) {
  LOGFONTA gui{};
  ASSERT_EQ(GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui), static_cast<int>(sizeof gui));
  EXPECT_STREQ(gui.lfFaceName, "MS Sans Serif");
  EXPECT_EQ(GetObjectType(GetStockObject(SYSTEM_FONT)), OBJ_FONT);

  LOGFONTA want{};
  want.lfHeight = -13;
  want.lfWeight = 700;
  // All LF_FACESIZE characters are filled, so the copy kept by the font has to end the name
  // itself: the last A gives way to a terminator and LF_FACESIZE - 1 characters remain.
  std::memset(want.lfFaceName, 'A', sizeof want.lfFaceName);  // no terminator
  HFONT font = CreateFontIndirectA(&want);
  ASSERT_NE(font, nullptr);
  LOGFONTA got{};
  GetObjectA(font, sizeof got, &got);
  EXPECT_EQ(got.lfHeight, -13);
  EXPECT_EQ(got.lfWeight, 700);
  EXPECT_EQ(std::strlen(got.lfFaceName), static_cast<size_t>(LF_FACESIZE - 1));

  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(SelectObject(dc, font), GetStockObject(SYSTEM_FONT));
  EXPECT_FALSE(DeleteObject(font));  // still selected
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  EXPECT_TRUE(DeleteObject(font));
  DeleteDC(dc);
  EXPECT_EQ(CreateFontIndirectA(nullptr), nullptr);
}

TEST(GdiDc, CapabilitiesAreThoseOfTheHeadlessScreen) {
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1024);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 768);
  // These agree with 32 bits per pixel: no countable number of colours, no palette entries, and no
  // RC_PALETTE flag below.
  EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), -1);
  EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), 0);
  const int raster = GetDeviceCaps(dc, RASTERCAPS);
  EXPECT_EQ(raster & RC_PALETTE, 0);
  EXPECT_NE(raster & RC_BITBLT, 0);
  EXPECT_NE(raster & RC_STRETCHDIB, 0);
  // A null context answers 0 and does not fall back to the screen's values.
  EXPECT_EQ(GetDeviceCaps(nullptr, BITSPIXEL), 0);
  DeleteDC(dc);
}

}  // namespace
