// Mapping modes: origins in MM_TEXT, extents in MM_ANISOTROPIC, and drawing through the mapping.
#include <gtest/gtest.h>

#include <algorithm>

#include "gdi/gdi.h"
#include "gdi_canvas.h"

namespace {

// Draws through window and viewport mappings onto an 8 by 8 canvas and compares the device pixels
// that changed with rectangles worked out by hand. Painted scans for non-black pixels, so a test
// needs a black canvas before each drawing it measures. It saves the context, sets an identity
// mapping and restores afterwards, which lets a test call it in the middle of its own mapping.
struct Canvas : TestCanvas {
  Canvas() : TestCanvas(8, 8) {}
  // The device rectangle painted non-black, read with an identity mapping.
  RECT Painted() {
    const int saved = SaveDC(dc);
    SetMapMode(dc, MM_TEXT);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    // Starts inside out so that the first painted pixel sets all four sides; a blank canvas
    // returns {8, 8, 0, 0}.
    RECT r{8, 8, 0, 0};
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        if (GetPixel(dc, x, y) != RGB(0, 0, 0)) {
          r.left = std::min<LONG>(r.left, x), r.top = std::min<LONG>(r.top, y);
          // The + 1 makes right and bottom exclusive, as in the rectangles passed to FillRect.
          r.right = std::max<LONG>(r.right, x + 1), r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    RestoreDC(dc, saved);
    return r;
  }
};

void ExpectRect(RECT got, RECT want) {
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.top, want.top);
  EXPECT_EQ(got.right, want.right);
  EXPECT_EQ(got.bottom, want.bottom);
}

TEST(GdiMapping, OriginsShiftDrawingEvenInTextMode) {
  Canvas c;
  POINT was{};
  EXPECT_TRUE(SetWindowOrgEx(c.dc, 2, 1, &was));
  EXPECT_TRUE(SetViewportOrgEx(c.dc, 1, 0, nullptr));
  const RECT r{2, 1, 4, 3};
  FillRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // Device = logical - window origin + viewport origin: x runs from 2 - 2 + 1 = 1 to 4 - 2 + 1 =
  // 3, y from 1 - 1 + 0 = 0 to 3 - 1 + 0 = 2.
  ExpectRect(c.Painted(), {1, 0, 3, 2});
  EXPECT_EQ(GetPixel(c.dc, 2, 1), RGB(255, 255, 255)) << "pixels are read through the mapping too";
  SIZE ext{};
  EXPECT_TRUE(SetWindowExtEx(c.dc, 5, 5, &ext));
  EXPECT_EQ(ext.cx, 1);
  POINT p{3, 3};
  LPtoDP(c.dc, &p, 1);
  EXPECT_EQ(p.x, 2) << "extents have no effect in MM_TEXT";
}

TEST(GdiMapping, AnisotropicExtentsScaleAndNegativeOnesFlip) {
  Canvas c;
  EXPECT_EQ(SetMapMode(c.dc, MM_ANISOTROPIC), MM_TEXT);
  SetWindowExtEx(c.dc, 100, 100, nullptr);
  SetViewportExtEx(c.dc, 8, 4, nullptr);
  const RECT r{25, 50, 75, 100};
  FillRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // x scales by 8 / 100 and y by 4 / 100: 25 and 75 become 2 and 6, 50 and 100 become 2 and 4.
  ExpectRect(c.Painted(), {2, 2, 6, 4});
  POINT pts[2] = {{50, 50}, {100, 0}};
  EXPECT_TRUE(LPtoDP(c.dc, pts, 2));
  EXPECT_EQ(pts[0].x, 4);
  EXPECT_EQ(pts[0].y, 2);
  EXPECT_TRUE(DPtoLP(c.dc, pts, 2));
  EXPECT_EQ(pts[1].x, 100);
  EXPECT_FALSE(SetViewportExtEx(c.dc, 0, 4, nullptr)) << "a zero extent is refused";
  // y grows upwards from the bottom edge.
  PatBlt(c.dc, 0, 0, 800, 800, BLACKNESS);
  SetViewportExtEx(c.dc, 8, -8, nullptr);
  SetViewportOrgEx(c.dc, 0, 8, nullptr);
  const RECT low{0, 0, 25, 25};
  FillRect(c.dc, &low, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // With the flip, device y = 8 - 8 * y / 100, so 0 lands on 8 and 25 on 6; the fill has to put
  // the swapped top and bottom in order.
  ExpectRect(c.Painted(), {0, 6, 2, 8});
  RECT box{};
  GetClipBox(c.dc, &box);
  // The clip box comes back in logical units: 8 device pixels are 100 units each way, with top
  // below bottom in value despite the flip.
  ExpectRect(box, {0, 0, 100, 100});
  // Saved with the context; MM_TEXT brings the extents back to one.
  SaveDC(c.dc);
  EXPECT_EQ(SetMapMode(c.dc, MM_TEXT), MM_ANISOTROPIC);
  RestoreDC(c.dc, -1);
  EXPECT_EQ(GetMapMode(c.dc), MM_ANISOTROPIC);
  EXPECT_EQ(SetMapMode(c.dc, 2), 0) << "metric modes are not offered";
}

TEST(GdiMapping, BlitsScaleWithTheDestinationMapping) {
  Canvas src, dst;
  SetPixel(src.dc, 0, 0, RGB(9, 9, 9));
  SetMapMode(dst.dc, MM_ANISOTROPIC);
  SetWindowExtEx(dst.dc, 1, 1, nullptr);
  SetViewportExtEx(dst.dc, 3, 3, nullptr);
  BitBlt(dst.dc, 1, 1, 1, 1, src.dc, 0, 0, SRCCOPY);
  // Only the destination is scaled: one source pixel becomes a 3 by 3 block at 1 * 3 = 3, reaching
  // to 2 * 3 = 6.
  ExpectRect(dst.Painted(), {3, 3, 6, 6});
}

}  // namespace
