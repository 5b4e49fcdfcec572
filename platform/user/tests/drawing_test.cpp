// The window manager's drawing helpers on a 32-bit memory bitmap: each ring of a raised and a sunken
// edge in its system colour, the adjusted rectangle, the check bitmap's mark, and a caption strip with
// the default icon on the button face.
#include <gtest/gtest.h>

#include "gdi/gdi.h"
#include "resources/resourceimages.h"
#include "user/drawing.h"
#include "user/menus.h"
#include "user/userinput.h"

namespace {

// Draws into off-screen bitmaps and reads single pixels back to check the result. Every Canvas
// starts out filled with kPaper, so a pixel that still has this colour was not touched. The edge
// and caption tests compare with GetSysColor and so follow the current system colours, while the
// check mark is compared with plain black and white.
constexpr COLORREF kPaper = RGB(1, 2, 3);

// A memory DC over a 32-bit bitmap of w x h filled with kPaper.
struct Canvas {
  // Member initialisers run before the constructor body, which needs this DC for the bitmap and
  // the fill.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  Canvas(int w, int h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height makes the bitmap top-down, with row 0 at the top.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, bitmap);
    RECT all{0, 0, w, h};
    const HBRUSH paper = CreateSolidBrush(kPaper);
    FillRect(dc, &all, paper);
    DeleteObject(paper);
  }
  ~Canvas() {
    // The first bitmap goes back in before the deletes, because a bitmap still selected into a DC
    // cannot be deleted.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
};

TEST(UserDrawing, ARaisedEdgeIsLightAboveAndLeftDarkBelowAndRightInTwoRings) {
  struct Case {
    UINT edge;
    // These hold COLOR_ indices, which GetSysColor turns into colours when compared.
    int outerTopLeft, outerBottomRight, innerTopLeft, innerBottomRight;
  } cases[] = {
      {EDGE_RAISED, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW},
      {EDGE_SUNKEN, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW, COLOR_3DLIGHT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    Canvas canvas(20, 12);
    // Right and bottom are exclusive, so the outer ring lies on columns 2 and 17 and rows 1 and
    // 10, the inner one on columns 3 and 16 and rows 2 and 9. BF_ADJUST then moves each side in by
    // two, giving 4, 3, 16, 9.
    RECT r{2, 1, 18, 11};
    ASSERT_TRUE(DrawEdge(canvas.dc, &r, c.edge, BF_RECT | BF_ADJUST));
    EXPECT_EQ(r.left, 4);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.right, 16);
    EXPECT_EQ(r.bottom, 9);
    // The middle of each side of each ring.
    EXPECT_EQ(GetPixel(canvas.dc, 2, 6), GetSysColor(c.outerTopLeft));
    EXPECT_EQ(GetPixel(canvas.dc, 10, 1), GetSysColor(c.outerTopLeft));
    EXPECT_EQ(GetPixel(canvas.dc, 17, 6), GetSysColor(c.outerBottomRight));
    EXPECT_EQ(GetPixel(canvas.dc, 10, 10), GetSysColor(c.outerBottomRight));
    EXPECT_EQ(GetPixel(canvas.dc, 3, 6), GetSysColor(c.innerTopLeft));
    EXPECT_EQ(GetPixel(canvas.dc, 10, 2), GetSysColor(c.innerTopLeft));
    EXPECT_EQ(GetPixel(canvas.dc, 16, 6), GetSysColor(c.innerBottomRight));
    EXPECT_EQ(GetPixel(canvas.dc, 10, 9), GetSysColor(c.innerBottomRight));
    // Inside and outside stay as they were.
    EXPECT_EQ(GetPixel(canvas.dc, 10, 6), kPaper);
    EXPECT_EQ(GetPixel(canvas.dc, 1, 6), kPaper);
    EXPECT_EQ(GetPixel(canvas.dc, 18, 6), kPaper);
  }
  // Only the sides asked for, and the middle filled when asked.
  Canvas canvas(10, 10);
  RECT r{0, 0, 10, 10};
  // Without BF_ADJUST the rectangle keeps its values, and without BF_LEFT the middle fill reaches
  // column 0.
  DrawEdge(canvas.dc, &r, EDGE_RAISED, BF_TOP | BF_MIDDLE);
  EXPECT_EQ(GetPixel(canvas.dc, 5, 0), GetSysColor(COLOR_3DLIGHT));
  EXPECT_EQ(GetPixel(canvas.dc, 5, 5), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(GetPixel(canvas.dc, 0, 5), GetSysColor(COLOR_BTNFACE)) << "no left side";
  EXPECT_EQ(r.top, 0) << "not adjusted";
}

TEST(UserDrawing, TheSystemCheckBitmapIsABlackMarkOnWhite) {
  const HBITMAP check = LoadBitmapA(nullptr, MAKEINTRESOURCEA(OBM_CHECK));
  ASSERT_NE(check, nullptr);
  BITMAP info{};
  ASSERT_EQ(GetObjectA(check, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, kCheckBitmapSize);
  EXPECT_EQ(info.bmHeight, kCheckBitmapSize);
  EXPECT_EQ(info.bmBitsPixel, 1);
  Canvas canvas(13, 13);
  const HDC source = CreateCompatibleDC(nullptr);
  const HGDIOBJ old = SelectObject(source, check);
  // Copying from one bit per pixel to colour paints 0 bits in the target DC's text colour and 1
  // bits in its background colour, by default black and white.
  BitBlt(canvas.dc, 0, 0, 13, 13, source, 0, 0, SRCCOPY);
  SelectObject(source, old);
  DeleteDC(source);
  DeleteObject(check);
  int black = 0;
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 13; ++x) black += GetPixel(canvas.dc, x, y) == RGB(0, 0, 0);
  }
  // The bounds are loose: 11 to 39 of the 169 pixels may be black.
  EXPECT_GT(black, 10);
  EXPECT_LT(black, 40);
  EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(canvas.dc, 4, 9), RGB(0, 0, 0)) << "the bottom of the tick";
}

TEST(UserDrawing, ACaptionStripInAButtonShowsTheIconOnTheButtonFace) {
  Canvas canvas(60, 20);
  RECT r{0, 0, 60, 20};
  ASSERT_TRUE(DrawCaption(nullptr, canvas.dc, &r, DC_ICON | DC_INBUTTON));
  const int size = GetSystemMetrics(SM_CXSMICON);
  EXPECT_EQ(GetPixel(canvas.dc, 59, 10), GetSysColor(COLOR_BTNFACE));
  // Ten pixels past the icon's width there is only background, as no window supplies a title.
  EXPECT_EQ(GetPixel(canvas.dc, size + 10, 1), GetSysColor(COLOR_BTNFACE));
  int icon = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x <= size + 1; ++x) icon += GetPixel(canvas.dc, x, y) != GetSysColor(COLOR_BTNFACE);
  }
  EXPECT_GT(icon, 0) << "the default icon drawn at the left";
  Canvas inactive(30, 20);
  // The rectangle is wider than this 30-pixel canvas, so the bitmap clips it. Leaving out
  // DC_ACTIVE selects the inactive colour.
  DrawCaption(nullptr, inactive.dc, &r, 0);
  EXPECT_EQ(GetPixel(inactive.dc, 5, 5), GetSysColor(COLOR_INACTIVECAPTION));
}

}  // namespace
