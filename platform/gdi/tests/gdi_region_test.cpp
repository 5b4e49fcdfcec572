// Regions, clipping and the shapes drawn through the clip.
#include <gtest/gtest.h>

#include "gdi/gdi.h"
#include "gdi_canvas.h"

namespace {

struct Canvas : TestCanvas {
  Canvas(int w, int h) : TestCanvas(w, h) {}
  // Every pixel where inside(x, y) holds has colour `in`, every other has `out`.
  template <class F>
  void Expect(F inside, COLORREF in, COLORREF out) {
    // Read every pixel, the clip notwithstanding.
    const int saved = SaveDC(dc);
    // GetPixel answers CLR_INVALID for a pixel outside the clip, so with the clip left on, the
    // untouched pixels around it would count as wrong.
    SelectClipRgn(dc, nullptr);
    // Rises with each mismatch, because the colours are compared first. After five the reports
    // stop, so a wholly wrong 8 by 8 bitmap gives 5 failures and not 64.
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const COLORREF want = inside(x, y) ? in : out;
        if (GetPixel(dc, x, y) != want && wrong++ < 5)
          ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << GetPixel(dc, x, y);
      }
    RestoreDC(dc, saved);
  }
};

// Right and bottom are outside, as in GDI's own rectangles: {2, 2, 4, 4} holds columns 2 and 3 of
// rows 2 and 3, four pixels.
bool InRect(int x, int y, RECT r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

TEST(GdiRegion, CombiningFollowsTheSetOperations) {
  // a = (0,0)-(4,4), b = (2,2)-(6,6), overlapping in (2,2)-(4,4).
  struct Row {
    int mode;
    int kind;
    bool (*inside)(int, int);
  } rows[] = {
      {RGN_AND, SIMPLEREGION,
       [](int x, int y) {
         return InRect(x, y, {2, 2, 4, 4});
       }},
      {RGN_OR, COMPLEXREGION,
       [](int x, int y) {
         return InRect(x, y, {0, 0, 4, 4}) || InRect(x, y, {2, 2, 6, 6});
       }},
      {RGN_XOR, COMPLEXREGION,
       [](int x, int y) {
         return InRect(x, y, {0, 0, 4, 4}) != InRect(x, y, {2, 2, 6, 6});
       }},
      {RGN_DIFF, COMPLEXREGION,
       [](int x, int y) {
         return InRect(x, y, {0, 0, 4, 4}) && !InRect(x, y, {2, 2, 6, 6});
       }},
      {RGN_COPY, SIMPLEREGION,
       [](int x, int y) {
         return InRect(x, y, {0, 0, 4, 4});
       }},
  };
  // out has to exist beforehand: CombineRgn replaces the shape of a region it is given and does
  // not create one.
  HRGN a = CreateRectRgn(0, 0, 4, 4), b = CreateRectRgn(2, 2, 6, 6), out = CreateRectRgn(0, 0, 0, 0);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    EXPECT_EQ(CombineRgn(out, a, b, r.mode), r.kind);
    // The scan runs from -1 to 7 while the union ends at pixel 5, so the edges are checked from
    // both sides.
    for (int y = -1; y < 8; ++y)
      for (int x = -1; x < 8; ++x) EXPECT_EQ(PtInRegion(out, x, y) != 0, r.inside(x, y)) << x << "," << y;
  }
  // The result may be one of the operands.
  EXPECT_EQ(CombineRgn(a, a, b, RGN_AND), SIMPLEREGION);
  // a has become (2,2)-(4,4) by now, and the calls below work on that shape.
  RECT box{};
  EXPECT_EQ(GetRgnBox(a, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.bottom, 4);
  EXPECT_EQ(CombineRgn(out, a, b, 9), ERROR);
  EXPECT_EQ(CombineRgn(out, a, nullptr, RGN_OR), ERROR);
  EXPECT_EQ(CombineRgn(out, a, CreateRectRgn(10, 10, 12, 12), RGN_AND), NULLREGION);
  DeleteObject(a);
  DeleteObject(b);
  DeleteObject(out);
}

TEST(GdiRegion, EqualShapesCompareEqualWhateverTheirHistory) {
  HRGN whole = CreateRectRgn(0, 0, 4, 2);
  HRGN left = CreateRectRgn(0, 0, 2, 2), right = CreateRectRgn(2, 0, 4, 1), bottom = CreateRectRgn(2, 1, 4, 2);
  HRGN built = CreateRectRgn(0, 0, 0, 0);
  // This leaves an L: (0,0)-(2,2) with (2,0)-(4,1) beside it. The next call fills the missing
  // corner, which lets the pieces become one rectangle.
  CombineRgn(built, left, right, RGN_OR);
  EXPECT_EQ(CombineRgn(built, built, bottom, RGN_OR), SIMPLEREGION) << "pieces merge back into one rectangle";
  EXPECT_TRUE(EqualRgn(built, whole));
  EXPECT_EQ(OffsetRgn(built, 3, -1), SIMPLEREGION);
  EXPECT_FALSE(EqualRgn(built, whole));
  RECT box{};
  GetRgnBox(built, &box);
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.top, -1);
  // After the move built is (3,-1)-(7,1). touching starts at column 7 and apart also at row 1,
  // both just past the excluded edges, while crossing shares column 6 in row 0.
  const RECT touching{7, 0, 9, 1}, apart{7, 1, 9, 2}, crossing{6, 0, 8, 1};
  EXPECT_FALSE(RectInRegion(built, &touching));
  EXPECT_FALSE(RectInRegion(built, &apart));
  EXPECT_TRUE(RectInRegion(built, &crossing));
  HRGN reversed = CreateRectRgn(4, 2, 0, 0);
  EXPECT_TRUE(EqualRgn(reversed, whole)) << "corners are put in order";
  for (HRGN r : {whole, left, right, bottom, built, reversed}) EXPECT_TRUE(DeleteObject(r));
}

TEST(GdiRegion, ShapeBuiltFromRowRunsHoldsExactlyItsPixels) {
  // A ring-like shape, added one run of pixels at a time as a picture's outline would be.
  auto inShape = [](int x, int y) { return ((x - 8) * (x - 8) + (y - 8) * (y - 8)) % 23 < 11; };
  HRGN shape = CreateRectRgn(0, 0, 0, 0);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 17;) {
      if (!inShape(x, y)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < 17 && inShape(end, y)) ++end;
      HRGN run = CreateRectRgn(x, y, end, y + 1);
      CombineRgn(shape, shape, run, RGN_OR);
      DeleteObject(run);
      // end is the first pixel past the run and at least x + 1, so the scan moves on and no pixel
      // is added twice.
      x = end;
    }
  // The rim has to be ruled out by its coordinates, as the formula goes on beyond the square: at
  // (-1,0) it gives (81 + 64) % 23 = 7, which counts as inside.
  for (int y = -1; y < 18; ++y)
    for (int x = -1; x < 18; ++x)
      EXPECT_EQ(PtInRegion(shape, x, y) != 0, x >= 0 && y >= 0 && x < 17 && y < 17 && inShape(x, y)) << x << "," << y;
  // Taking the runs away again leaves nothing.
  HRGN box = CreateRectRgn(0, 0, 17, 17), rest = CreateRectRgn(0, 0, 0, 0);
  // Nothing of shape lies outside the square. The next call keeps the gaps, and these share no
  // pixel with shape, so the last one is empty again.
  EXPECT_EQ(CombineRgn(rest, shape, box, RGN_DIFF), NULLREGION);
  EXPECT_EQ(CombineRgn(rest, box, shape, RGN_DIFF), COMPLEXREGION);
  EXPECT_EQ(CombineRgn(rest, rest, shape, RGN_AND), NULLREGION);
  for (HRGN r : {shape, box, rest}) DeleteObject(r);
}

TEST(GdiRegion, DrawingStaysInsideTheClipRegion) {
  Canvas c(8, 8);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255)), red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 8, 8};
  // White goes on before the clip is set, so what stays outside it has a known colour.
  FillRect(c.dc, &all, white);
  HRGN a = CreateRectRgn(1, 1, 4, 4), b = CreateRectRgn(5, 5, 7, 8);
  CombineRgn(a, a, b, RGN_OR);
  EXPECT_EQ(SelectClipRgn(c.dc, a), COMPLEXREGION);
  DeleteObject(a);  // the context holds its own copy
  FillRect(c.dc, &all, red);
  auto inClip = [](int x, int y) { return InRect(x, y, {1, 1, 4, 4}) || InRect(x, y, {5, 5, 7, 8}); };
  c.Expect(inClip, RGB(255, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(SetPixel(c.dc, 0, 0, RGB(1, 1, 1)), CLR_INVALID);
  RECT box{};
  EXPECT_EQ(GetClipBox(c.dc, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.bottom, 8);
  // Narrowing the clip, saving and restoring it, clearing it.
  SaveDC(c.dc);
  // Columns 2 to 7 go, and with them the whole lower piece, leaving (1,1)-(2,4): one rectangle
  // again.
  EXPECT_EQ(ExcludeClipRect(c.dc, 2, 0, 8, 8), SIMPLEREGION);
  FillRect(c.dc, &all, white);
  c.Expect([&](int x, int y) { return inClip(x, y) && x >= 2; }, RGB(255, 0, 0), RGB(255, 255, 255));
  RestoreDC(c.dc, -1);
  // Red is left in both pieces from column 2 on, so an all-white bitmap shows that the restored
  // clip has its full shape back.
  FillRect(c.dc, &all, white);
  c.Expect([](int, int) { return false; }, 0, RGB(255, 255, 255));
  EXPECT_EQ(SelectClipRgn(c.dc, nullptr), SIMPLEREGION);
  EXPECT_EQ(IntersectClipRect(c.dc, 6, 6, 20, 20), SIMPLEREGION);
  GetClipBox(c.dc, &box);
  EXPECT_EQ(box.right, 8) << "the clip box stays within the bitmap";
  FillRect(c.dc, &all, red);
  c.Expect([](int x, int y) { return x >= 6 && y >= 6; }, RGB(255, 0, 0), RGB(255, 255, 255));
  DeleteObject(b);
  DeleteObject(white);
  DeleteObject(red);
}

TEST(GdiShapes, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
  Canvas c(8, 8);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  RECT all{0, 0, 8, 8};
  FillRect(c.dc, &all, white);
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
  SelectObject(c.dc, green);
  SelectObject(c.dc, blue);
  // The outline takes columns 1 and 5 and rows 1 and 4, as right and bottom are outside; the brush
  // gets (2,2)-(5,4).
  EXPECT_TRUE(Rectangle(c.dc, 1, 1, 6, 5));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      COLORREF want = RGB(255, 255, 255);
      if (InRect(x, y, {1, 1, 6, 5})) want = InRect(x, y, {2, 2, 5, 4}) ? RGB(0, 255, 0) : RGB(0, 0, 255);
      EXPECT_EQ(GetPixel(c.dc, x, y), want) << x << "," << y;
    }
  // Without a pen the fill is one pixel smaller each way; a hollow brush leaves the inside alone.
  FillRect(c.dc, &all, white);
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  Rectangle(c.dc, 1, 1, 4, 4);
  c.Expect([](int x, int y) { return InRect(x, y, {1, 1, 3, 3}); }, RGB(0, 255, 0), RGB(255, 255, 255));
  FillRect(c.dc, &all, white);
  SelectObject(c.dc, blue);
  SelectObject(c.dc, GetStockObject(NULL_BRUSH));
  Rectangle(c.dc, 0, 0, 3, 3);
  c.Expect(
      [](int x, int y) {
        return InRect(x, y, {0, 0, 3, 3}) && !(x == 1 && y == 1);
      },
      RGB(0, 0, 255), RGB(255, 255, 255));
  // FrameRect draws a one-pixel border with the brush.
  FillRect(c.dc, &all, white);
  const RECT frame{2, 2, 6, 7};
  FrameRect(c.dc, &frame, green);
  c.Expect(
      [](int x, int y) {
        return InRect(x, y, {2, 2, 6, 7}) && !InRect(x, y, {3, 3, 5, 6});
      },
      RGB(0, 255, 0), RGB(255, 255, 255));
  // Stock objects go back in first, since a brush or pen should not be deleted while a context has
  // it selected.
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  DeleteObject(green);
  DeleteObject(blue);
  DeleteObject(white);
}

TEST(GdiShapes, LinesStopBeforeTheirEndPointAndMoveThePosition) {
  Canvas c(6, 6);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  RECT all{0, 0, 6, 6};
  FillRect(c.dc, &all, white);
  POINT was{};
  MoveToEx(c.dc, 1, 2, &was);
  EXPECT_EQ(was.x, 0);
  EXPECT_TRUE(LineTo(c.dc, 5, 2));
  // Starts at (5,2), the pixel the first line left out, and moves the position to row 100 though
  // the drawing ends at the bitmap's edge.
  LineTo(c.dc, 5, 100);  // runs off the bitmap
  c.Expect([](int x, int y) { return (y == 2 && x >= 1 && x < 5) || (x == 5 && y >= 2); }, RGB(0, 0, 0),
           RGB(255, 255, 255));
  MoveToEx(c.dc, 0, 0, &was);
  EXPECT_EQ(was.y, 100);
  DeleteObject(white);
}

}  // namespace
