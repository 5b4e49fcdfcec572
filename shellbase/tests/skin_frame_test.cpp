// Skin frames: which piece each edge end is measured from when pieces are missing, the region the pieces
// cover, where each piece is painted (and the alternate corner), and the frame window's cached region and
// non-client paint through its window region.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "display/surfaces.h"
#include "framework/afxwin.h"
#include "modules/modules.h"
#include "resources/container.h"
#include "shellbase/tests/dib8_resources.h"
#include "shellbase/tests/root_files.h"
#include "shellbase/skin_frame.h"
#include "test_env.h"
#include "user/userinput.h"

namespace {

using dib8test::WritePath;

// Colour i of every test picture's table.
COLORREF Colour(int i) { return RGB(i * 9, 255 - i * 9, 100 + i); }

// A bitmap resource of w x h pixels, all of index `fill` except the top-left one, which is `corner`
// (the key colour; by default the fill, so nothing is transparent).
std::vector<uint8_t> Piece(int w, int h, int fill, int corner = -1) {
  return dib8test::Resource(w, h, Colour, [&](int x, int y) {
    return static_cast<uint8_t>(x == 0 && y == 0 && corner >= 0 ? corner : fill);
  });
}

struct Def {
  const char* name;
  int w, h, fill;
};

// Pieces of different sizes, so each offset shows which piece it came from; "S_" pieces are 10 x 10.
const Def kPieces[] = {
    {"D_TLC", 3, 5, 1},   {"D_TRC", 4, 6, 2},   {"D_BLC", 7, 8, 3},    {"D_BRC", 9, 2, 4},   {"D_TB", 200, 11, 5},
    {"D_BB", 200, 12, 6}, {"D_LB", 13, 200, 7}, {"D_RB", 14, 200, 8},  {"S_TLC", 10, 10, 1}, {"S_TRC", 10, 10, 2},
    {"S_BLC", 10, 10, 3}, {"S_BRC", 10, 10, 4}, {"S_BRCX", 10, 10, 9}, {"S_TB", 300, 10, 5}, {"S_BB", 300, 10, 6},
    {"S_LB", 10, 300, 7}, {"S_RB", 10, 300, 8},
};

class SkinFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::res::ResourceContainerBuilder builder;
    for (const Def& d : kPieces)
      ASSERT_TRUE(
          builder.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Name(d.name), 0, Piece(d.w, d.h, d.fill)));
    // A piece that is there but is refused (16 colours) counts as missing.
    auto sixteen = Piece(4, 4, 1);
    sixteen[32] = 16;
    ASSERT_TRUE(builder.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Name("BAD_TLC"), 0, sixteen));
    module_ = LoadLibraryExA(WritePath("skin.lrc", builder.Build()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    old_ = AfxGetResourceHandle();
    AfxSetResourceHandle(module_);
  }
  void TearDown() override {
    AfxSetResourceHandle(old_);
    if (module_) FreeLibrary(module_);
  }

  HMODULE module_ = nullptr;
  HINSTANCE old_ = nullptr;
};

// The D_ pieces named when `mask` has their letter: l t r b for the corners TLC TRC BLC BRC in that order
// is hard to read, so each piece has its own letter: 1=TLC 2=TRC 3=BLC 4=BRC T=TB B=BB L=LB R=RB.
CSkinFrame Frame(const std::string& mask, const char* badTlc = nullptr) {
  auto has = [&](char c) { return mask.find(c) != std::string::npos; };
  return CSkinFrame(badTlc     ? badTlc
                    : has('1') ? "D_TLC"
                               : nullptr,
                    has('2') ? "D_TRC" : nullptr, has('3') ? "D_BLC" : nullptr, has('4') ? "D_BRC" : nullptr,
                    has('T') ? "D_TB" : nullptr, has('B') ? "D_BB" : nullptr, has('L') ? "D_LB" : nullptr,
                    has('R') ? "D_RB" : nullptr, nullptr);
}

TEST_F(SkinFrameTest, EdgeEndsFallBackFromPieceToPieceAndMissingOnesCountZero) {
  // Sizes: TLC 3x5, TRC 4x6, BLC 7x8, BRC 9x2, TB height 11, BB height 12, LB width 13, RB width 14.
  const struct {
    const char* pieces;
    int l, r, bl, br, t, b, rt, rb;
  } cases[] = {
      {"1234TBLR", 3, 4, 7, 9, 5, 8, 6, 2},
      {"TBLR", 13, 14, 13, 14, 11, 12, 11, 12},  // no corners: the edges' own sizes
      {"12TBLR", 3, 4, 3, 4, 5, 12, 6, 6},       // top corners stand in for the bottom ones
      {"34TBLR", 7, 9, 7, 9, 11, 8, 2, 2},       // and the bottom ones for the top ones
      {"T2R4B", 0, 4, 0, 9, 6, 2, 6, 2},         // the main dialog's first frame window
      {"", 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const CSkinFrame f = Frame(c.pieces);
    const CSkinFrame::Offsets o = f.GetOffsets();
    EXPECT_EQ(o.left, c.l) << c.pieces;
    EXPECT_EQ(o.right, c.r) << c.pieces;
    EXPECT_EQ(o.bottomLeft, c.bl) << c.pieces;
    EXPECT_EQ(o.bottomRight, c.br) << c.pieces;
    EXPECT_EQ(o.top, c.t) << c.pieces;
    EXPECT_EQ(o.bottom, c.b) << c.pieces;
    EXPECT_EQ(o.rightTop, c.rt) << c.pieces;
    EXPECT_EQ(o.rightBottom, c.rb) << c.pieces;
  }
  const CSkinFrame all = Frame("1234TBLR");
  EXPECT_EQ(all.GetFrameWidth(), 13 + 14);
  EXPECT_EQ(all.GetFrameHeight(), 11 + 12);
  EXPECT_EQ(Frame("12").GetFrameWidth(), 0) << "corners take no room";
  // A refused picture is a missing piece.
  const CSkinFrame bad = Frame("TL", "BAD_TLC");
  EXPECT_EQ(bad.GetPiece(CSkinFrame::TLC), nullptr);
  EXPECT_EQ(bad.GetOffsets().left, 13);
  EXPECT_EQ(bad.GetPiece(CSkinFrame::BRCX), nullptr) << "named pieces never include the alternate corner";
}

TEST_F(SkinFrameTest, PrefixLoadsAllNinePieces) {
  const CSkinFrame f("S_", nullptr);
  for (int p = 0; p < CSkinFrame::kPieces; ++p) EXPECT_NE(f.GetPiece(static_cast<CSkinFrame::Piece>(p)), nullptr) << p;
  const CSkinFrame none("NONE_", nullptr);
  CRgn region;
  none.BuildRegion(200, 100, &region);
  CRect box;
  EXPECT_EQ(region.GetRgnBox(&box), NULLREGION) << "a frame without pieces covers nothing";
}

// True when `region` is exactly the union of `rects`.
bool Covers(CRgn& region, std::initializer_list<CRect> rects) {
  CRgn out, part;
  out.CreateRectRgn(0, 0, 0, 0);
  part.CreateRectRgn(0, 0, 0, 0);
  for (const CRect& r : rects) {
    part.SetRectRgn(&r);
    out.CombineRgn(&out, &part, RGN_OR);
  }
  return region.EqualRgn(&out) != FALSE;
}

TEST_F(SkinFrameTest, RegionIsTheUnionOfThePiecesAndNeverTheInsideOfAnInvertedSpan) {
  const CSkinFrame full("S_", nullptr);
  CRgn ring;
  full.BuildRegion(200, 100, &ring);
  EXPECT_TRUE(
      Covers(ring, {CRect(0, 0, 200, 10), CRect(0, 90, 200, 100), CRect(0, 0, 10, 100), CRect(190, 0, 200, 100)}))
      << "exactly the 10-pixel border ring";

  // The main dialog's first frame window, 100 x 50: the top edge from x 0 to where TRC begins.
  CRgn first;
  Frame("T2R4B").BuildRegion(100, 50, &first);
  EXPECT_TRUE(Covers(first, {CRect(0, 0, 96, 11), CRect(96, 0, 100, 6), CRect(86, 6, 100, 48), CRect(91, 48, 100, 50),
                             CRect(0, 38, 91, 50)}));

  // A window narrower than its top corners: the top edge's span is inside out and adds nothing.
  CRgn narrow;
  Frame("12T").BuildRegion(6, 20, &narrow);
  EXPECT_TRUE(Covers(narrow, {CRect(0, 0, 3, 5), CRect(2, 0, 6, 6)}));
  EXPECT_FALSE(narrow.PtInRegion(2, 8));
}

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

HWND TopWindow(int w, int h) {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = "skinFrameTest";
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExA(0, "skinFrameTest", "", WS_POPUP | WS_VISIBLE, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
}

constexpr COLORREF kBack = RGB(1, 2, 3);

void Fill(HDC dc, int w, int h) {
  HBRUSH b = CreateSolidBrush(kBack);
  RECT all{0, 0, w, h};
  FillRect(dc, &all, b);
  DeleteObject(b);
}

TEST_F(SkinFrameTest, DrawPutsCornersAtTheEndsAndEdgesBetweenThemWithTheAlternateCornerInPlaceOfBrc) {
  HWND w = TopWindow(200, 100);
  CDC dc;
  dc.Attach(GetDC(w));
  CSkinFrame frame("S_", nullptr);
  qz::display::Picture pic;
  for (BOOL alternate : {FALSE, TRUE}) {
    Fill(dc, 200, 100);
    frame.Draw(&dc, CRect(0, 0, 200, 100), alternate);
    ASSERT_TRUE(qz::display::CopySurface(w, pic));
    // Piece fills: TLC 1, TRC 2, BLC 3, BRC 4, BRCX 9, TB 5, BB 6, LB 7, RB 8.
    const struct {
      int x, y, index;
    } cases[] = {
        {0, 0, 1},
        {9, 9, 1},
        {190, 0, 2},
        {199, 9, 2},
        {0, 90, 3},
        {9, 99, 3},
        {190, 90, alternate ? 9 : 4},
        {199, 99, alternate ? 9 : 4},
        {10, 0, 5},
        {189, 9, 5},
        {10, 90, 6},
        {189, 99, 6},
        {0, 10, 7},
        {9, 89, 7},
        {190, 10, 8},
        {199, 89, 8},
    };
    for (auto c : cases) EXPECT_EQ(pic.At(c.x, c.y), Colour(c.index)) << c.x << "," << c.y << " alt " << alternate;
    for (auto [x, y] : {std::pair{10, 10}, {100, 50}, {189, 89}}) EXPECT_EQ(pic.At(x, y), kBack) << x << "," << y;
  }
  ReleaseDC(w, dc.Detach());
  DestroyWindow(w);
}

TEST_F(SkinFrameTest, FrameWindowCachesItsRegionPerClientSizeAndPaintsItsFrameInItsParent) {
  HWND top = TopWindow(300, 200);
  CWnd parent;
  ASSERT_TRUE(parent.Attach(top));
  // The main dialog's first frame window: TB, TRC, RB, BRC, BB.
  CSkinFrameWnd frame(nullptr, "D_TB", "D_TRC", "D_RB", "D_BRC", "D_BB", nullptr, nullptr, nullptr);
  EXPECT_EQ(frame.GetFrameWidth(), 14);
  EXPECT_EQ(frame.GetFrameHeight(), 23);
  ASSERT_TRUE(frame.Create(&parent));
  EXPECT_TRUE(frame.IsWindowVisible());
  EXPECT_EQ(GetParent(frame), top);
  CRect r;
  frame.GetWindowRect(&r);
  EXPECT_EQ(r.Width(), 0);

  CRgn region;
  frame.MoveWindow(20, 30, 100, 50);
  frame.GetWindowRegion(&region);
  CRect box;
  EXPECT_EQ(region.GetRgnBox(&box), COMPLEXREGION);
  EXPECT_EQ(box, CRect(0, 0, 100, 50));
  CRgn again;
  frame.MoveWindow(40, 30, 100, 50);  // moved, same size
  frame.GetWindowRegion(&again);
  EXPECT_TRUE(again.EqualRgn(&region));
  frame.MoveWindow(20, 30, 120, 60);
  CRgn resized;
  frame.GetWindowRegion(&resized);
  resized.GetRgnBox(&box);
  EXPECT_EQ(box, CRect(0, 0, 120, 60)) << "a new client size builds the region again";
  EXPECT_TRUE(resized.PtInRegion(119, 59));
  EXPECT_FALSE(resized.PtInRegion(50, 30));

  // Through its window region, as the owner sets it: the pieces land in the parent, the inside stays.
  SetWindowRgn(frame, static_cast<HRGN>(resized.Detach()), FALSE);
  HDC pdc = GetDC(top);
  Fill(pdc, 300, 200);
  ReleaseDC(top, pdc);
  frame.SendMessage(WM_NCPAINT, 1, 0);
  qz::display::Picture pic;
  ASSERT_TRUE(qz::display::CopySurface(top, pic));
  // At (20, 30), 120 x 60: TB to x 116, TRC 4x6 at 116, RB 14 wide at 106 from y 6 to 58, BRC 9x2 at (111, 58),
  // BB 12 high at y 48 from x 0 to 111; RB is drawn after TB and BB, over their ends.
  const struct {
    int x, y;
    COLORREF colour;
  } cases[] = {
      {20, 30, Colour(5)},  {125, 40, Colour(5)}, {136, 30, Colour(2)}, {139, 35, Colour(2)}, {126, 36, Colour(8)},
      {139, 87, Colour(8)}, {131, 88, Colour(4)}, {139, 89, Colour(4)}, {20, 78, Colour(6)},  {130, 89, Colour(6)},
      {60, 60, kBack},      {19, 50, kBack},      {140, 50, kBack},     {125, 50, kBack},     {60, 90, kBack},
  };
  for (auto c : cases) EXPECT_EQ(pic.At(c.x, c.y), c.colour) << c.x << "," << c.y;
  frame.DestroyWindow();
  parent.Detach();
  DestroyWindow(top);
}

}  // namespace
