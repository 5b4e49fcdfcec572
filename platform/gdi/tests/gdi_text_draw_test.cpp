// Drawing text into memory: where the pixels land (inside the cell, the clip and the DrawText rectangle,
// nowhere else), their exact colours at every depth, alignment, the current position, and DrawText's
// measured rectangle against what it draws.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gdi/fontmapper.h"
#include "gdi/gdi.h"
#include "gdi/gdiobjects.h"
#include "gdi_canvas.h"

namespace {

// The three colours must stay distinct, as the checks tell paper, ink and background apart by
// exact value alone.
constexpr COLORREF kPaper = RGB(10, 200, 30);  // what the canvas holds before the text
constexpr COLORREF kInk = RGB(200, 0, 100);
constexpr COLORREF kBack = RGB(0, 0, 255);

// A 32-bit canvas filled with paper and writing with a given font.
struct TextCanvas : TestCanvas {
  // Owned by the canvas. A test that selects another font has to put this one back before it
  // deletes its own.
  HFONT font = nullptr;
  HGDIOBJ oldFont = nullptr;
  TEXTMETRICA tm{};
  TextCanvas(int w, int h, LONG height = -11, const char* face = "MS Sans Serif", int bits = 32,
             const BITMAPINFO* info = nullptr)
      : TestCanvas(w, h, bits, info) {
    // A negative height asks for the height of the characters without the internal leading; a
    // positive one would ask for the height of the whole cell.
    font = CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, face);
    oldFont = SelectObject(dc, font);
    // The metrics describe the font selected at the moment of the call, so this has to follow
    // SelectObject. They are not read again if a test selects another font.
    GetTextMetricsA(dc, &tm);
    Paper();
    SetTextColor(dc, kInk);
    SetBkColor(dc, kBack);
  }
  // Runs before the base class is torn down, so dc can still take the old font back, and the font
  // is out of the context when it is deleted.
  ~TextCanvas() {
    SelectObject(dc, oldFont);
    DeleteObject(font);
  }
  // FillRect obeys the clip and the mapping, so a test has to reset both before it calls this, or
  // old ink stays behind.
  void Paper() {
    HBRUSH b = CreateSolidBrush(kPaper);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, b);
    DeleteObject(b);
  }
  COLORREF At(int x, int y) const {
    // Reads memory directly, so the clip and the mapping play no part. It holds for 32-bit
    // canvases with the top row first: four bytes a pixel, stored blue, green, red, with no
    // padding between rows.
    const uint8_t* p = bits + (static_cast<size_t>(y) * width + x) * 4;
    return RGB(p[2], p[1], p[0]);
  }
  // The bounding box of every pixel that is no longer paper (empty when none).
  RECT Touched() const {
    // Starts inside out, so the first touched pixel sets all four sides. Right and bottom lie one
    // past the pixel: a lone pixel at (3,4) gives (3,4)-(4,5).
    RECT box{width, height, 0, 0};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (At(x, y) != kPaper) {
          box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
          box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    // With no pixel touched, left is still width and right still 0, which is turned into the zero
    // rectangle that tests for empty drawing compare with.
    return box.left < box.right ? box : RECT{0, 0, 0, 0};
  }
  int Count(COLORREF c) const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += At(x, y) == c;
    return n;
  }
  // Every pixel is paper, ink or background.
  bool OnlyThree() const {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (At(x, y) != kPaper && At(x, y) != kInk && At(x, y) != kBack) return false;
    return true;
  }
  SIZE Extent(const char* text) const {
    SIZE s{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &s);
    return s;
  }
};

// The zero rectangle of an untouched canvas does not pass for an outer one that starts right of or
// below the origin, so text that was not drawn fails there too.
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}
// RECT has no equality operator, so tests compare rectangles as text, which also makes a failure
// show both of them.
std::string Str(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

TEST(GdiTextDraw, OpaqueTextFillsExactlyItsCellWithInkAndBackgroundOnly) {
  TextCanvas c(200, 40);
  ASSERT_TRUE(TextOutA(c.dc, 20, 10, "Hello, world", 12));
  const SIZE s = c.Extent("Hello, world");
  EXPECT_EQ(Str(c.Touched()), Str({20, 10, 20 + s.cx, 10 + s.cy}));
  EXPECT_TRUE(c.OnlyThree()) << "monochrome glyphs leave no blended colours";
  EXPECT_GT(c.Count(kInk), 30);
  // Together with the box above this leaves no hole: ink and background add up to the cell's area,
  // so no pixel in it is still paper.
  EXPECT_EQ(c.Count(kInk) + c.Count(kBack), s.cx * s.cy);
}

TEST(GdiTextDraw, EveryCharacterOfTheCodePageStaysInTheCellOfAFontSizedByItsCharacters) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // not end. The string gets 0xFF - 0x20 + 1 = 224 characters.
  for (int c = 0x20; c <= 0xFF; ++c) all.push_back(static_cast<char>(c));
  for (const char* face : {"MS Sans Serif", "Courier New", "Times New Roman"}) {
    for (LONG h : {-8, -11, -13, -16, -21}) {
      SCOPED_TRACE(std::string(face) + " " + std::to_string(h));
      TextCanvas c(3000, 40, h, face);
      SetBkMode(c.dc, TRANSPARENT);
      ASSERT_TRUE(TextOutA(c.dc, 4, 5, all.c_str(), static_cast<int>(all.size())));
      const RECT touched = c.Touched();
      EXPECT_GE(touched.top, 5) << "accents on capitals stay below the cell's top";
      EXPECT_LE(touched.bottom, 5 + c.tm.tmHeight);
      // Cell height less internal leading is the character height, the very value that the
      // negative request named.
      EXPECT_EQ(c.tm.tmHeight - c.tm.tmInternalLeading, -h);
      // Every glyph is drawn whole: as many ink pixels as the glyph has.
      auto font = qz::HandleTable::Instance().LookupAs<qz::gdi::Font>(qz::TokenOf(c.font), qz::ObjectKind::Font);
      // One canvas serves all the characters of this font and is papered again before each, so
      // Count sees the ink of a single glyph.
      TextCanvas one(80, 60, h, face);
      SetBkMode(one.dc, TRANSPARENT);
      for (unsigned char ch : all) {
        int area = 0;
        {
          // The lock covers the reading of the glyph's runs and is released at the end of this
          // block, before the drawing calls.
          std::lock_guard lock(qz::gdi::GdiLock());
          // A run is a rectangle whose x1 and y1 are outside, so one from (2,0) to (5,1) adds 3
          // pixels. The sum equals the ink because the runs do not overlap.
          for (const auto& run : qz::gdi::FaceOf(*font)->GlyphOf(ch).runs)
            area += (run.y1 - run.y0) * (run.x1 - run.x0);
        }
        one.Paper();
        // There is no terminating zero, so the length passed to TextOutA is what ends the text.
        const char text[1] = {static_cast<char>(ch)};
        TextOutA(one.dc, 20, 15, text, 1);
        ASSERT_EQ(one.Count(kInk), area) << "character " << static_cast<int>(ch);
      }
    }
  }
}

TEST(GdiTextDraw, TransparentTextLeavesTheBackgroundAndStaysInItsCell) {
  TextCanvas c(200, 40);
  SetBkMode(c.dc, TRANSPARENT);
  ASSERT_TRUE(TextOutA(c.dc, 5, 5, "Transparent", 11));
  EXPECT_EQ(c.Count(kBack), 0);
  EXPECT_GT(c.Count(kInk), 30);
  const SIZE s = c.Extent("Transparent");
  // Containment is the most that can be asked here: without a background the ink need not reach
  // the edges of its cell.
  EXPECT_TRUE(Inside(c.Touched(), {5, 5, 5 + s.cx, 5 + s.cy})) << Str(c.Touched());
  // The same text draws the same ink wherever it goes.
  const int ink = c.Count(kInk);
  // Without fresh paper the ink of the first position would be counted along with the second.
  c.Paper();
  TextOutA(c.dc, 60, 12, "Transparent", 11);
  EXPECT_EQ(c.Count(kInk), ink);
}

TEST(GdiTextDraw, AlignmentPlacesTheCellAroundTheReferencePoint) {
  struct Case {
    UINT align;
    int dx;  // cell left relative to x, in widths (0, -1/2, -1)
    int dy;  // cell top relative to y: 0 top, 1 baseline, 2 bottom
  } cases[] = {
      {TA_LEFT | TA_TOP, 0, 0},      {TA_CENTER | TA_TOP, 1, 0},      {TA_RIGHT | TA_TOP, 2, 0},
      {TA_LEFT | TA_BASELINE, 0, 1}, {TA_CENTER | TA_BASELINE, 1, 1}, {TA_RIGHT | TA_BASELINE, 2, 1},
      {TA_LEFT | TA_BOTTOM, 0, 2},   {TA_CENTER | TA_BOTTOM, 1, 2},   {TA_RIGHT | TA_BOTTOM, 2, 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.align);
    TextCanvas c(200, 60);
    // SetTextAlign answers the previous setting, which on a new canvas is the default.
    EXPECT_EQ(SetTextAlign(c.dc, k.align), TA_LEFT | TA_TOP);
    EXPECT_EQ(GetTextAlign(c.dc), k.align);
    ASSERT_TRUE(TextOutA(c.dc, 100, 30, "Align", 5));
    const SIZE s = c.Extent("Align");
    // Half the width is rounded down: a width of 25 would put a centred cell's left edge at 100 -
    // 12 = 88.
    const LONG left = 100 - (k.dx == 0 ? 0 : k.dx == 1 ? s.cx / 2 : s.cx);
    // For the baseline the cell begins tmAscent rows above y, for the bottom a full cell height
    // above it. The text is opaque, so the touched box shows the cell and not just the ink.
    const LONG top = 30 - (k.dy == 0 ? 0 : k.dy == 1 ? c.tm.tmAscent : c.tm.tmHeight);
    EXPECT_EQ(Str(c.Touched()), Str({left, top, left + s.cx, top + s.cy}));
  }
}

TEST(GdiTextDraw, UpdateCpWritesOnFromTheCurrentPositionAndMovesIt) {
  TextCanvas c(200, 40);
  SetTextAlign(c.dc, TA_UPDATECP);
  MoveToEx(c.dc, 10, 5, nullptr);
  ASSERT_TRUE(TextOutA(c.dc, 150, 30, "ab", 2)) << "the coordinates are ignored";
  ASSERT_TRUE(TextOutA(c.dc, 150, 30, "cd", 2));
  POINT p{};
  // MoveToEx is used here to read the position: it hands back the old one while setting a new one.
  MoveToEx(c.dc, 0, 0, &p);
  // The extent of the joined text stands for both calls, so a gap or an overlap between "ab" and
  // "cd" would show in the position.
  const SIZE s = c.Extent("abcd");
  EXPECT_EQ(p.x, 10 + s.cx);
  EXPECT_EQ(p.y, 5);
  EXPECT_EQ(Str(c.Touched()), Str({10, 5, 10 + s.cx, 5 + s.cy})) << "one cell, as if written at once";
  // Written from the right, the position moves left.
  SetTextAlign(c.dc, TA_UPDATECP | TA_RIGHT);
  // With TA_RIGHT the text ends at the current position, so 100 is its right edge and the new
  // position is its left one.
  MoveToEx(c.dc, 100, 5, nullptr);
  TextOutA(c.dc, 0, 0, "ab", 2);
  MoveToEx(c.dc, 0, 0, &p);
  EXPECT_EQ(p.x, 100 - c.Extent("ab").cx);
}

TEST(GdiTextDraw, ExtTextOutOpaqueAndClippedRectangles) {
  TextCanvas c(200, 40);
  SetBkMode(c.dc, TRANSPARENT);
  // ETO_OPAQUE fills its rectangle whatever the background mode, with nothing drawn for no text.
  RECT r{10, 5, 60, 25};
  ASSERT_TRUE(ExtTextOutA(c.dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr));
  // The rectangle is 60 - 10 = 50 wide and 25 - 5 = 20 high, right and bottom being outside.
  EXPECT_EQ(c.Count(kBack), 50 * 20);
  EXPECT_EQ(Str(c.Touched()), Str(r));
  // ETO_CLIPPED keeps the text inside the rectangle.
  c.Paper();
  RECT clip{30, 8, 50, 14};
  // The text starts left of and above the rectangle, so there is ink to cut off as well as ink to
  // keep.
  ASSERT_TRUE(ExtTextOutA(c.dc, 20, 5, ETO_CLIPPED, &clip, "WWWWWW", 6, nullptr));
  EXPECT_GT(c.Count(kInk), 0);
  EXPECT_TRUE(Inside(c.Touched(), clip)) << Str(c.Touched());
  // Given advances place each character.
  c.Paper();
  const INT dx[3] = {30, 30, 30};
  // Opaque mode paints the gaps between the narrow letters, which makes the advances visible: 10 +
  // 3 * 30 = 100 is the cell's right edge.
  SetBkMode(c.dc, OPAQUE);
  ASSERT_TRUE(ExtTextOutA(c.dc, 10, 5, 0, nullptr, "iii", 3, dx));
  EXPECT_EQ(Str(c.Touched()), Str({10, 5, 100, 5 + c.tm.tmHeight}));
}

TEST(GdiTextDraw, TextFollowsTheClipRegionTheMappingAndTheBitmapEdges) {
  TextCanvas c(120, 40);
  HRGN rgn = CreateRectRgn(0, 0, 30, 40);
  HRGN second = CreateRectRgn(60, 0, 120, 40);
  CombineRgn(rgn, rgn, second, RGN_OR);
  SelectClipRgn(c.dc, rgn);
  ASSERT_TRUE(TextOutA(c.dc, 0, 5, "MMMMMMMMMMMMMMMM", 16));
  // Columns 30 to 59 lie between the two clip rectangles. The text runs across them, so any colour
  // but paper here means that drawing went past a piece of the clip.
  for (int y = 0; y < 40; ++y)
    for (int x = 30; x < 60; ++x) ASSERT_EQ(c.At(x, y), kPaper) << x << "," << y;
  EXPECT_GT(c.Count(kInk), 0);
  // The clip comes off before the canvas is papered again, since FillRect would otherwise leave
  // columns 30 to 59 out.
  SelectClipRgn(c.dc, nullptr);
  DeleteObject(rgn);
  DeleteObject(second);

  // The reference point goes through the mapping.
  c.Paper();
  SetViewportOrgEx(c.dc, 15, 7, nullptr);
  TextOutA(c.dc, 0, 0, "Map", 3);
  const SIZE s = c.Extent("Map");
  EXPECT_EQ(Str(c.Touched()), Str({15, 7, 15 + s.cx, 7 + s.cy}));
  // Paper fills in logical coordinates, so the origin has to be back at zero for the fill to reach
  // the whole bitmap.
  SetViewportOrgEx(c.dc, 0, 0, nullptr);

  // Text over every edge is cut at the bitmap (the sanitizers watch the writes).
  c.Paper();
  // Starting near INT32_MAX, the right edge of the text no longer fits in 32 bits. The calls must
  // still succeed, even where nothing of the text is visible.
  for (POINT p : {POINT{-20, -5}, POINT{100, 30}, POINT{-1000000, 20}, POINT{5, 2000000000},
                  POINT{INT32_MAX - 5, INT32_MIN}, POINT{INT32_MIN, INT32_MAX}})
    EXPECT_TRUE(TextOutA(c.dc, p.x, p.y, "Edges everywhere", 16));
  // Right, bottom and centre alignment subtract from the reference point. The first case goes
  // below INT32_MIN that way; the second ignores the coordinates and starts from the current
  // position at INT32_MAX.
  for (UINT align : {TA_RIGHT | TA_BOTTOM, TA_CENTER | TA_BASELINE | TA_UPDATECP}) {
    SetTextAlign(c.dc, align);
    MoveToEx(c.dc, INT32_MAX, INT32_MAX, nullptr);
    EXPECT_TRUE(TextOutA(c.dc, INT32_MIN, INT32_MIN, "Far away", 8));
  }
  SetTextAlign(c.dc, TA_LEFT | TA_UPDATECP);
  // Here the text advances to the right, so the position that TA_UPDATECP stores would pass
  // INT32_MAX.
  MoveToEx(c.dc, INT32_MAX - 3, 0, nullptr);
  EXPECT_TRUE(TextOutA(c.dc, 0, 0, "Far", 3));
  SetTextAlign(c.dc, TA_LEFT | TA_TOP);
  // The first two advances alone add up to 4294967294, which does not fit in 32 bits, and the
  // third then turns back.
  const INT huge[3] = {INT32_MAX, INT32_MAX, INT32_MIN};
  EXPECT_TRUE(ExtTextOutA(c.dc, 0, 0, 0, nullptr, "abc", 3, huge));
  // Its width is 4294967295, more than a LONG can hold, so centring and right alignment cannot
  // work it out in 32 bits.
  RECT everything{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  for (UINT format :
       {UINT{DT_CENTER | DT_VCENTER | DT_SINGLELINE}, UINT{DT_RIGHT | DT_WORDBREAK}, UINT{DT_BOTTOM | DT_SINGLELINE}}) {
    RECT r = everything;
    EXPECT_GT(DrawTextA(c.dc, "Everywhere at once", -1, &r, format), 0);
  }
  EXPECT_TRUE(c.OnlyThree());
}

// Text under a clip of one rectangle is stored straight into the rows; under more it goes piece by piece.
// Drawing through each band alone must give the very bytes drawing through both at once gives.
TEST(GdiTextDraw, OnePieceClipsDrawTheSameBytesAsATwoPieceClip) {
  constexpr int kW = 121, kH = 40;  // odd, so 8- and 24-bit rows carry padding
  // Columns 45 to 51 belong to neither band, and the second band starts lower and ends higher than
  // the first, so the union cannot merge into one rectangle.
  const RECT bands[2] = {{0, 0, 45, kH}, {52, 3, kW, kH - 2}};
  for (int bits : {8, 24, 32}) {
    for (bool bottomUp : {false, true}) {
      SCOPED_TRACE(testing::Message() << bits << " bits" << (bottomUp ? ", bottom-up" : ""));
      // BITMAPINFO declares just one colour, so this layout puts room for 256 right behind the
      // header, and the cast below relies on that order.
      struct {
        BITMAPINFOHEADER h;
        RGBQUAD colors[256];
      } info{};
      // The sign of the height sets the row order: negative puts the top row first in memory,
      // positive the bottom row.
      info.h = {40, kW, bottomUp ? kH : -kH, 1, static_cast<WORD>(bits), BI_RGB, 0, 0, 0, 0, 0};
      // No two entries are alike, so a different index in an 8-bit row is also a different colour.
      for (int i = 0; i < 256; ++i) info.colors[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), 7, 0};
      const auto* bi = reinterpret_cast<const BITMAPINFO*>(&info);
      // blank gets no text and serves at the end to tell which bytes the drawing changed.
      TextCanvas both(kW, kH, -11, "MS Sans Serif", bits, bi), each(kW, kH, -11, "MS Sans Serif", bits, bi),
          blank(kW, kH, -11, "MS Sans Serif", bits, bi);
      auto draw = [](TextCanvas& c) {
        SetBkMode(c.dc, TRANSPARENT);
        RECT r{-3, 1, kW + 3, kH};
        DrawTextA(c.dc, "A &label that breaks into lines, underlined once", -1, &r, DT_WORDBREAK | DT_CENTER);
      };
      HRGN rgn = CreateRectRgnIndirect(&bands[0]);
      HRGN second = CreateRectRgnIndirect(&bands[1]);
      CombineRgn(rgn, rgn, second, RGN_OR);
      SelectClipRgn(both.dc, rgn);
      draw(both);
      for (const RECT& band : bands) {
        HRGN one = CreateRectRgnIndirect(&band);
        // Selecting a region replaces the clip, so the second pass draws in its own band alone.
        // Transparent mode keeps the passes from painting background.
        SelectClipRgn(each.dc, one);
        draw(each);
        DeleteObject(one);
      }
      DeleteObject(rgn);
      DeleteObject(second);
      // Rows are rounded up to four bytes: 121 pixels take 124 bytes at 8 bits, and 364 instead of
      // 363 at 24. The comparison thus covers the padding too.
      const size_t bytes = static_cast<size_t>((kW * bits + 31) / 32 * 4) * kH;
      ASSERT_EQ(std::memcmp(both.bits, each.bits, bytes), 0);
      // Two canvases without any text would also compare equal, so a minimum of changed bytes is
      // asked for.
      size_t inked = 0;
      for (size_t i = 0; i < bytes; ++i) inked += both.bits[i] != blank.bits[i];
      EXPECT_GT(inked, 100u);
    }
  }
}

TEST(GdiTextDraw, InkHasTheExactColourAtEveryDepth) {
  // The inks at 8, 4 and 1 bits are not in the colour table, so they must be matched: (0,0,120) is
  // 8 away from the entry (0,0,128), and (30,30,30) is nearer to black than to white.
  struct Case {
    int bits;
    COLORREF ink;
    COLORREF expected;  // the nearest colour the picture can hold
  } cases[] = {
      {32, RGB(1, 2, 3), RGB(1, 2, 3)},
      {8, RGB(250, 5, 5), RGB(255, 0, 0)},
      {4, RGB(0, 0, 120), RGB(0, 0, 128)},
      {1, RGB(30, 30, 30), RGB(0, 0, 0)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.bits);
    struct {
      BITMAPINFOHEADER h;
      RGBQUAD colors[256];
    } info{};
    info.h = {40, 80, -20, 1, static_cast<WORD>(k.bits), BI_RGB, 0, 0, 0, 0, 0};
    // The sixteen classic colours, then greys.
    const BYTE classic[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                 {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                 {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                 {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    for (int i = 0; i < 256; ++i) {
      const BYTE g = static_cast<BYTE>(i);
      // The table above lists red, green, blue, while RGBQUAD stores blue first, hence the swapped
      // indices.
      info.colors[i] = i < 16 ? RGBQUAD{classic[i][2], classic[i][1], classic[i][0], 0} : RGBQUAD{g, g, g, 0};
    }
    // A one-bit bitmap uses entries 0 and 1 alone, and entry 1 would otherwise be the dark red
    // (128,0,0).
    if (k.bits == 1) info.colors[1] = {255, 255, 255, 0};
    // At expects four bytes a pixel, so this test uses the plain canvas and reads through
    // GetPixel.
    TestCanvas c(80, 20, k.bits, reinterpret_cast<const BITMAPINFO*>(&info));
    PatBlt(c.dc, 0, 0, 80, 20, WHITENESS);
    SetTextColor(c.dc, k.ink);
    SetBkMode(c.dc, TRANSPARENT);
    ASSERT_TRUE(TextOutA(c.dc, 2, 2, "Depth", 5));
    int ink = 0, other = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 80; ++x) {
        const COLORREF p = GetPixel(c.dc, x, y);
        if (p == k.expected)
          ++ink;
        else if (p != RGB(255, 255, 255))
          ++other;
      }
    EXPECT_GT(ink, 20);
    EXPECT_EQ(other, 0);
  }
}

TEST(GdiTextDraw, PaletteIndexInkAndMonochromeDeviceBitmaps) {
  // A palette-index colour resolves through the selected palette.
  TextCanvas c(80, 20);
  SetTextColor(c.dc, PALETTEINDEX(13));  // red in the default palette
  SetBkMode(c.dc, TRANSPARENT);
  TextOutA(c.dc, 2, 2, "Pal", 3);
  EXPECT_GT(c.Count(RGB(255, 0, 0)), 10);
  // A fresh memory context draws into its one-pixel monochrome bitmap without harm.
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_TRUE(TextOutA(dc, 0, 0, "x", 1));
  HBITMAP mono = CreateBitmap(40, 20, 1, 1, nullptr);
  HGDIOBJ old = SelectObject(dc, mono);
  // A bitmap created without bits has undefined content, so it is made white before black pixels
  // are counted.
  PatBlt(dc, 0, 0, 40, 20, WHITENESS);
  SetBkMode(dc, TRANSPARENT);
  TextOutA(dc, 1, 1, "Mono", 4);
  int black = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) black += GetPixel(dc, x, y) == RGB(0, 0, 0);
  EXPECT_GT(black, 10);
  SelectObject(dc, old);
  DeleteObject(mono);
  DeleteDC(dc);
}

TEST(GdiTextDraw, UnderlineStrikeOutAndPrefixAddInkBelowAndThroughTheText) {
  // Underline and strike-out each add one row of ink across the whole text, which plain text lacks.
  auto fullRows = [](const TextCanvas& c, LONG left, LONG right) {
    // Counts the rows that are ink from left to right - 1 without a gap. The inner loop stops at
    // the first other pixel; an empty span would count every row.
    int rows = 0;
    for (int y = 0; y < c.height; ++y) {
      bool full = true;
      for (LONG x = left; x < right && full; ++x) full = c.At(x, y) == kInk;
      rows += full;
    }
    return rows;
  };
  TextCanvas plain(120, 30);
  SetBkMode(plain.dc, TRANSPARENT);
  TextOutA(plain.dc, 2, 2, "Style", 5);
  const SIZE s = plain.Extent("Style");
  // Plain text has no full row, so one found below comes from the underline or the strike-out.
  EXPECT_EQ(fullRows(plain, 2, 2 + s.cx), 0);
  for (auto [underline, strike] : {std::pair{1, 0}, std::pair{0, 1}}) {
    TextCanvas c(120, 30);
    HFONT f = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, underline, strike, 0, 0, 0, 0, 0, "MS Sans Serif");
    HGDIOBJ old = SelectObject(c.dc, f);
    SetBkMode(c.dc, TRANSPARENT);
    TextOutA(c.dc, 2, 2, "Style", 5);
    EXPECT_GE(fullRows(c, 2, 2 + s.cx), 1);
    EXPECT_GT(c.Count(kInk), plain.Count(kInk));
    EXPECT_TRUE(Inside(c.Touched(), {2, 2, 2 + s.cx, 2 + s.cy}));
    SelectObject(c.dc, old);
    DeleteObject(f);
  }
  // Italic text slants: the same text, other pixels, its ink still in its rows.
  {
    TextCanvas c(120, 30);
    HFONT f = CreateFontA(-11, 0, 0, 0, FW_NORMAL, TRUE, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    HGDIOBJ old = SelectObject(c.dc, f);
    SetBkMode(c.dc, TRANSPARENT);
    TextOutA(c.dc, 2, 2, "Style", 5);
    EXPECT_GT(c.Count(kInk), 20);
    int differing = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 120; ++x) differing += c.At(x, y) != plain.At(x, y);
    EXPECT_GT(differing, 10);
    // Top and bottom alone are checked, because slanted letters may lean out of the cell sideways.
    EXPECT_GE(c.Touched().top, 2);
    EXPECT_LE(c.Touched().bottom, 2 + s.cy);
    SelectObject(c.dc, old);
    DeleteObject(f);
  }
  // "&S" underlines the S alone: more ink than "S", all of it in the S's columns.
  TextCanvas a(120, 30), b(120, 30);
  RECT r{0, 0, 120, 30};
  SetBkMode(a.dc, TRANSPARENT);
  SetBkMode(b.dc, TRANSPARENT);
  DrawTextA(a.dc, "&Style", -1, &r, DT_SINGLELINE);
  DrawTextA(b.dc, "Style", -1, &r, DT_SINGLELINE);
  EXPECT_GT(a.Count(kInk), b.Count(kInk));
  // The text starts at column 0, so the S takes columns 0 to sWidth - 1, and a longer underline
  // would show as a difference further right.
  const LONG sWidth = a.Extent("S").cx;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x)
      if (a.At(x, y) != b.At(x, y)) {
        ASSERT_LT(x, sWidth);
      }
  // "&&" is one ampersand, drawn like the text "&".
  TextCanvas amp(120, 30), one(120, 30);
  // Both canvases are opaque, so the touched boxes compare the widths of the whole text and the
  // counts compare the ink.
  DrawTextA(amp.dc, "a&&b", -1, &r, DT_SINGLELINE);
  DrawTextA(one.dc, "a&b", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(Str(amp.Touched()), Str(one.Touched()));
  EXPECT_EQ(amp.Count(kInk), one.Count(kInk));
}

struct DrawCase {
  const char* text;
  UINT format;
  RECT rect;
};

TEST(GdiTextDraw, DrawTextStaysInsideItsRectangleAndMatchesItsMeasure) {
  const DrawCase cases[] = {
      {"OK", DT_SINGLELINE, {10, 10, 150, 40}},
      {"Centred label", DT_SINGLELINE | DT_CENTER | DT_VCENTER, {10, 10, 150, 60}},
      {"Right and bottom", DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, {10, 10, 150, 60}},
      {"A longer text that has to wrap over several lines of the box", DT_WORDBREAK, {10, 5, 110, 95}},
      {"Wrapped and centred text in a narrow box", DT_WORDBREAK | DT_CENTER, {20, 5, 90, 95}},
      {"Line one\nLine two\r\nLine three", DT_RIGHT, {10, 5, 150, 95}},
      {"Averyveryverylongwordthatcannotfit", DT_WORDBREAK, {10, 5, 60, 95}},
      {"Tab\tstops\tand &prefix", DT_SINGLELINE | DT_EXPANDTABS, {5, 5, 190, 40}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    TextCanvas c(200, 100);
    RECT r = k.rect;
    const int height = DrawTextA(c.dc, k.text, -1, &r, k.format);
    EXPECT_GT(height, 0);
    const RECT touched = c.Touched();
    EXPECT_GT(c.Count(kInk), 0);
    EXPECT_TRUE(Inside(touched, k.rect)) << Str(touched) << " outside " << Str(k.rect);
    EXPECT_TRUE(c.OnlyThree());

    // The measured rectangle: same left and top, as wide as the widest line, as tall as the lines.
    RECT calc = k.rect;
    // DT_CALCRECT draws nothing and rewrites the rectangle, which is why a copy of the case's own
    // is passed.
    const int measured = DrawTextA(c.dc, k.text, -1, &calc, k.format | DT_CALCRECT);
    EXPECT_EQ(calc.left, k.rect.left);
    EXPECT_EQ(calc.top, k.rect.top);
    EXPECT_LE(calc.right, k.rect.right);
    // With vertical centring or bottom alignment the drawing call's answer runs from the
    // rectangle's top to the text's bottom, so it is not the plain height.
    if (!(k.format & (DT_VCENTER | DT_BOTTOM))) {
      EXPECT_EQ(measured, height);
      EXPECT_EQ(calc.bottom - calc.top, height);
    }
    EXPECT_EQ((calc.bottom - calc.top) % c.tm.tmHeight, 0) << "whole lines";
    // Drawn opaque into its measured rectangle, the text's cells cover it to its edges, and only it.
    TextCanvas d(200, 100);
    RECT again = calc;
    // Without the alignment flags the text starts at the rectangle's corner. The lines must also
    // break as they did when measured, although the width is now just that of the widest one.
    DrawTextA(d.dc, k.text, -1, &again, k.format & ~(DT_VCENTER | DT_BOTTOM | DT_CENTER | DT_RIGHT));
    EXPECT_EQ(Str(d.Touched()), Str(calc));
  }
}

TEST(GdiTextDraw, DrawTextLineCountsFollowTheWidth) {
  TextCanvas c(400, 200);
  const char* text = "one two three four five six";
  const SIZE whole = c.Extent(text);
  // One pixel less than the whole text forces a second line. At half the width the count depends
  // on where the words fall, so two or three will do; at the width of "three" no two words share a
  // line.
  struct Case {
    LONG width;
    int minLines;
    int maxLines;
  } cases[] = {{whole.cx, 1, 1}, {whole.cx - 1, 2, 2}, {whole.cx / 2, 2, 3}, {c.Extent("three").cx, 6, 6}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.width);
    RECT r{0, 0, k.width, 200};
    const int h = DrawTextA(c.dc, text, -1, &r, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GE(h / c.tm.tmHeight, k.minLines);
    EXPECT_LE(h / c.tm.tmHeight, k.maxLines);
    EXPECT_EQ(h % c.tm.tmHeight, 0);
    EXPECT_LE(r.right, k.width);
  }
  // A single line ignores word breaking; external leading adds to each line.
  RECT r{0, 0, 10, 200};
  EXPECT_EQ(DrawTextA(c.dc, text, -1, &r, DT_SINGLELINE | DT_WORDBREAK | DT_CALCRECT), c.tm.tmHeight);
  // Measuring a single line widens the rectangle beyond the 10 it was given, so r has to be set
  // anew for the next call.
  EXPECT_EQ(r.right, whole.cx);
  r = {0, 0, 400, 200};
  EXPECT_EQ(DrawTextA(c.dc, "a\nb", -1, &r, DT_CALCRECT | DT_EXTERNALLEADING),
            2 * (c.tm.tmHeight + c.tm.tmExternalLeading));
}

TEST(GdiTextDraw, DrawTextVerticalPlacementAnswerNoClipAndEllipsis) {
  TextCanvas c(200, 100);
  RECT r{0, 0, 200, 50};
  // Were the height 13, centred text would start at row (50 - 13) / 2 = 18 and the answer would be
  // 31.
  const LONG h = c.tm.tmHeight;
  // The answer is the height, or with vertical centring or bottom alignment the text's bottom edge.
  EXPECT_EQ(DrawTextA(c.dc, "Mid", -1, &r, DT_SINGLELINE | DT_VCENTER), (50 - h) / 2 + h);
  EXPECT_EQ(DrawTextA(c.dc, "Low", -1, &r, DT_SINGLELINE | DT_BOTTOM), 50);
  EXPECT_EQ(c.Touched().bottom, 50);
  // Without DT_SINGLELINE vertical placement does nothing.
  c.Paper();
  EXPECT_EQ(DrawTextA(c.dc, "Top", -1, &r, DT_VCENTER), h);
  EXPECT_EQ(c.Touched().top, 0);

  // Clipped to the rectangle, unless DT_NOCLIP.
  c.Paper();
  RECT small{10, 10, 30, 20};
  DrawTextA(c.dc, "Overflowing text", -1, &small, DT_SINGLELINE);
  EXPECT_TRUE(Inside(c.Touched(), small));
  c.Paper();
  DrawTextA(c.dc, "Overflowing text", -1, &small, DT_SINGLELINE | DT_NOCLIP);
  EXPECT_EQ(c.Touched().right, 10 + c.Extent("Overflowing text").cx);
  EXPECT_EQ(c.Touched().bottom, 10 + h);

  // An end ellipsis fits the line into the rectangle.
  c.Paper();
  RECT narrow{0, 0, 60, 40};
  // DT_NOCLIP is there so that the text itself must have been shortened; with clipping on, the
  // limit of 60 would hold for any text.
  DrawTextA(c.dc, "A label far too long for it", -1, &narrow, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOCLIP);
  EXPECT_LE(c.Touched().right, 60);
  RECT calc = narrow;
  DrawTextA(c.dc, "A label far too long for it", -1, &calc, DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
  EXPECT_LE(calc.right, 60);
  // The lower bound shows that the ellipsis replaces no more than it must and does not swallow
  // most of the label.
  EXPECT_GT(calc.right, 40);
}

TEST(GdiTextDraw, DrawTextEdgeCasesAndBadArguments) {
  TextCanvas c(100, 40);
  RECT r{0, 0, 100, 40};
  // Empty text draws nothing; its measure is empty, or one line high on a single line.
  EXPECT_EQ(DrawTextA(c.dc, "", -1, &r, DT_CALCRECT), 0);
  EXPECT_EQ(Str(r), Str({0, 0, 0, 0}));
  // The measuring call shrank r to nothing, so it gets its full size again before the next one.
  r = {0, 0, 100, 40};
  EXPECT_EQ(DrawTextA(c.dc, "", 0, &r, DT_SINGLELINE | DT_CALCRECT), c.tm.tmHeight);
  EXPECT_EQ(Str(r), Str({0, 0, 0, c.tm.tmHeight}));
  r = {0, 0, 100, 40};
  DrawTextA(c.dc, "", 0, &r, 0);
  EXPECT_EQ(Str(c.Touched()), Str({0, 0, 0, 0}));
  // The count bounds the text.
  DrawTextA(c.dc, "abcdef", 2, &r, DT_SINGLELINE);
  // The right edge shows the count at work; the empty draws above left the paper untouched, so
  // nothing else is in the box.
  EXPECT_EQ(c.Touched().right, c.Extent("ab").cx);
  // A rectangle of no width still lays out one character per line.
  RECT zero{0, 0, 0, 40};
  EXPECT_EQ(DrawTextA(c.dc, "abc", -1, &zero, DT_WORDBREAK | DT_CALCRECT), 3 * c.tm.tmHeight);

  EXPECT_EQ(DrawTextA(c.dc, "x", 1, nullptr, 0), 0);
  EXPECT_EQ(DrawTextA(c.dc, nullptr, 3, &r, 0), 0);
  // A count of -1 means zero-terminated text; other negative counts are refused, and the answer is
  // 0 as for a missing context, text or rectangle.
  EXPECT_EQ(DrawTextA(c.dc, "x", -2, &r, 0), 0);
  EXPECT_EQ(DrawTextA(nullptr, "x", 1, &r, 0), 0);
  EXPECT_FALSE(TextOutA(c.dc, 0, 0, nullptr, 2));
  EXPECT_FALSE(TextOutA(c.dc, 0, 0, "x", -1));
  EXPECT_FALSE(TextOutA(nullptr, 0, 0, "x", 1));
  // A null text is accepted when the count is zero, as there is nothing to read.
  EXPECT_TRUE(TextOutA(c.dc, 0, 0, nullptr, 0));
  EXPECT_EQ(SetTextAlign(nullptr, TA_RIGHT), GDI_ERROR);
}

TEST(GdiTextDraw, AlignmentAndFontAreSavedWithTheContext) {
  TextCanvas c(50, 20);
  const int saved = SaveDC(c.dc);
  SetTextAlign(c.dc, TA_RIGHT | TA_BOTTOM);
  SelectObject(c.dc, GetStockObject(ANSI_FIXED_FONT));
  // Puts the canvas's own font back in place of the stock one along with the alignment, so the
  // handle compared below must be c.font itself.
  RestoreDC(c.dc, saved);
  EXPECT_EQ(GetTextAlign(c.dc), TA_LEFT | TA_TOP);
  EXPECT_EQ(GetCurrentObject(c.dc, OBJ_FONT), c.font);
}

}  // namespace
