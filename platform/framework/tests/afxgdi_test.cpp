// The framework's drawing classes: who owns a handle (attached, detached, temporary), what selection
// hands back, the helpers with logic of their own (point fonts, solid and 3-D rectangles, regions), and
// the window DCs around a real window.
#include <gtest/gtest.h>

#include "display/surfaces.h"
#include "framework/afxgdi.h"
#include "framework/afxwin.h"

namespace {

// A memory DC over a 32-bit bitmap of its own.
struct MemoryDc {
  CDC dc;
  CBitmap bitmap;
  CBitmap* old = nullptr;
  MemoryDc(int w, int h) {
    EXPECT_TRUE(dc.CreateCompatibleDC(nullptr));
    // The screen's DC is the model for the bitmap, because one made to match a fresh memory DC
    // would be monochrome and lose the colours the tests read back.
    CClientDC screen(nullptr);
    EXPECT_TRUE(bitmap.CreateCompatibleBitmap(&screen, w, h));
    old = dc.SelectObject(&bitmap);
    // Gives the pixels a known start, so the tests can tell painted places from untouched white
    // ones.
    dc.FillSolidRect(0, 0, w, h, RGB(255, 255, 255));
  }
  // The old bitmap must go back first: the members are destroyed after this body, the bitmap
  // before the DC, and a bitmap still selected into a DC cannot be deleted.
  ~MemoryDc() { dc.SelectObject(old); }
};

TEST(FrameworkGdi, ObjectsOwnTheirHandlesUnlessDetached) {
  HGDIOBJ kept = nullptr, gone = nullptr;
  {
    CBrush a(RGB(1, 2, 3)), b(RGB(4, 5, 6));
    // The raw handle is copied so that it can still be asked about after its brush object has been
    // destroyed.
    gone = a.m_hObject;
    // From here the test owns the handle, until c takes it over with Attach.
    kept = b.Detach();
    EXPECT_EQ(b.m_hObject, nullptr);
    EXPECT_EQ(GetObjectType(gone), OBJ_BRUSH);
    // The refusal leaves both sides as they were: a keeps its own brush and kept still belongs to
    // nobody.
    EXPECT_FALSE(a.Attach(kept)) << "an object holds one handle";
  }
  EXPECT_EQ(GetObjectType(gone), 0u) << "destroyed with its object";
  EXPECT_EQ(GetObjectType(kept), OBJ_BRUSH) << "detached, so left alone";
  CBrush c;
  EXPECT_FALSE(c.Attach(nullptr));
  EXPECT_TRUE(c.Attach(kept));
  EXPECT_EQ(CBrush::FromHandle(static_cast<HBRUSH>(kept)), &c) << "FromHandle answers the attached object";
  EXPECT_TRUE(c.DeleteObject());
  EXPECT_EQ(GetObjectType(kept), 0u);
  // The first delete also emptied the object, so there is nothing left to delete.
  EXPECT_FALSE(c.DeleteObject());
  // A stock object may be held by several objects and is never deleted.
  {
    // Both fonts go out of scope holding the same stock handle, and the check after the block
    // finds it still alive.
    CFont f1, f2;
    EXPECT_TRUE(f1.CreateStockObject(DEFAULT_GUI_FONT));
    EXPECT_TRUE(f2.CreateStockObject(DEFAULT_GUI_FONT));
  }
  EXPECT_EQ(GetObjectType(GetStockObject(DEFAULT_GUI_FONT)), OBJ_FONT);
}

TEST(FrameworkGdi, TemporariesHaveTheHandlesClassAndNeverDeleteIt) {
  // Clears whatever earlier tests left behind on this thread, as the count below has to be exact.
  qz::afx::FreeTemporaryGdiObjects();
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(9, 9, 9));
  HRGN rgn = CreateRectRgn(0, 0, 4, 4);
  CGdiObject* p = CGdiObject::FromHandle(pen);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->IsKindOf(RUNTIME_CLASS(CPen)));
  EXPECT_EQ(CPen::FromHandle(pen), p) << "one temporary per handle";
  EXPECT_TRUE(CGdiObject::FromHandle(rgn)->IsKindOf(RUNTIME_CLASS(CRgn)));
  EXPECT_TRUE(CGdiObject::FromHandle(GetStockObject(SYSTEM_FONT))->IsKindOf(RUNTIME_CLASS(CFont)));
  EXPECT_EQ(CGdiObject::FromHandle(nullptr), nullptr);
  HDC hdc = CreateCompatibleDC(nullptr);
  CDC* temp = CDC::FromHandle(hdc);
  EXPECT_EQ(temp->m_hDC, hdc);
  EXPECT_EQ(CDC::FromHandle(hdc), temp);
  // The four are the pen, the region, the stock font and the DC. Asking again for the pen and the
  // DC gave the same objects, and the null handle made none.
  EXPECT_EQ(qz::afx::FreeTemporaryGdiObjects(), 4);
  EXPECT_EQ(GetObjectType(pen), OBJ_PEN) << "a temporary leaves its handle";
  EXPECT_EQ(GetObjectType(rgn), OBJ_REGION);
  EXPECT_EQ(GetObjectType(hdc), OBJ_MEMDC);
  EXPECT_EQ(qz::afx::FreeTemporaryGdiObjects(), 0);
  // The thread's idle work frees them.
  CGdiObject::FromHandle(pen);
  CWinThread thread;
  // The temporary made for the pen just before is freed by this idle pass, so the next call finds
  // 0.
  thread.OnIdle(1);
  EXPECT_EQ(qz::afx::FreeTemporaryGdiObjects(), 0);
  // The temporaries never owned these handles, so the test has to delete them itself.
  DeleteObject(pen);
  DeleteObject(rgn);
  DeleteDC(hdc);
}

TEST(FrameworkGdi, SelectionHandsBackThePreviousObject) {
  MemoryDc m(20, 20);
  CFont first, second;
  ASSERT_TRUE(first.CreatePointFont(80, "MS Sans Serif"));
  ASSERT_TRUE(second.CreatePointFont(120, "Arial", &m.dc));
  // A new DC holds the stock system font, for which no framework object exists, so the pointer is
  // a temporary. It stays usable below because nothing frees temporaries in between.
  CFont* stock = m.dc.SelectObject(&first);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(stock->m_hObject, GetStockObject(SYSTEM_FONT));
  EXPECT_EQ(m.dc.SelectObject(&second), &first) << "the attached object, not a temporary";
  EXPECT_EQ(m.dc.GetCurrentFont(), &second);
  EXPECT_EQ(m.dc.SelectObject(stock), &second);
  CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
  CBrush brush(RGB(0, 0, 0));
  EXPECT_EQ(m.dc.SelectObject(&pen)->m_hObject, GetStockObject(BLACK_PEN));
  EXPECT_EQ(m.dc.SelectObject(&brush)->m_hObject, GetStockObject(WHITE_BRUSH));
  // Hands back the attached brush and also takes it out of the DC, so it can be deleted when it
  // goes out of scope.
  EXPECT_EQ(m.dc.SelectStockObject(NULL_BRUSH), &brush);
  // The pen is already the current one, so selecting it through the general overload gives the
  // same pen back.
  EXPECT_EQ(static_cast<CGdiObject*>(m.dc.SelectObject(static_cast<CGdiObject*>(&pen)))->m_hObject, pen.m_hObject);
  m.dc.SelectStockObject(BLACK_PEN);
  EXPECT_EQ(m.dc.SelectObject(static_cast<CPen*>(nullptr)), nullptr);
  EXPECT_EQ(m.dc.GetCurrentBitmap(), &m.bitmap);
  // A saved state brings its selection back.
  const int saved = m.dc.SaveDC();
  m.dc.SelectObject(&first);
  EXPECT_TRUE(m.dc.RestoreDC(saved));
  EXPECT_EQ(m.dc.GetCurrentFont()->m_hObject, GetStockObject(SYSTEM_FONT));
}

TEST(FrameworkGdi, PointFontsTakeTheirHeightFromTheScreensPixelsPerInch) {
  // At 96 pixels per inch: tenths of a point x 96 / 720, rounded, as a character height.
  struct Case {
    int tenths;
    // 80 tenths give 80 x 96 / 720 = 10.67, so 11, and 100 give 13.33, so 13. The minus sign is
    // the platform's mark for a character height as opposed to a cell height.
    LONG height;
  } cases[] = {{80, -11}, {90, -12}, {100, -13}, {120, -16}, {240, -32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tenths);
    CFont f;
    ASSERT_TRUE(f.CreatePointFont(c.tenths, "Courier New"));
    LOGFONTA lf{};
    ASSERT_EQ(f.GetLogFont(&lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfHeight, c.height);
    EXPECT_STREQ(lf.lfFaceName, "Courier New");
  }
  // Through a scaled mapping the height is in the DC's logical units.
  MemoryDc m(10, 10);
  m.dc.SetMapMode(MM_ANISOTROPIC);
  // Two logical units now make one pixel, so the 12 pixels of a 9-point font become 24 units.
  m.dc.SetWindowExt(2, 2);
  m.dc.SetViewportExt(1, 1);
  CFont f;
  ASSERT_TRUE(f.CreatePointFont(90, "Arial", &m.dc));
  LOGFONTA lf{};
  f.GetLogFont(&lf);
  EXPECT_EQ(lf.lfHeight, -24);
}

TEST(FrameworkGdi, SolidAnd3dRectanglesPaintTheirEdges) {
  MemoryDc m(20, 20);
  const COLORREF light = RGB(250, 250, 250), dark = RGB(60, 60, 60), fill = RGB(0, 128, 0);
  // The right and bottom edges are exclusive: columns 2 to 11 and rows 2 to 9 are filled.
  // Draw3dRect below takes a width and a height instead, and 10 by 8 names the same area.
  m.dc.FillSolidRect(CRect(2, 2, 12, 10), fill);
  EXPECT_EQ(m.dc.GetBkColor(), fill) << "the background colour stays the fill's";
  m.dc.Draw3dRect(2, 2, 10, 8, light, dark);
  // Top row and left column in the light colour up to the far corners, which are dark.
  for (int x = 2; x < 11; ++x) EXPECT_EQ(m.dc.GetPixel(x, 2), light) << x;
  // The dark right and bottom edges own the two shared corners, (11, 2) and (2, 9), which is why
  // the light loops stop one pixel early.
  EXPECT_EQ(m.dc.GetPixel(11, 2), dark);
  for (int y = 2; y < 9; ++y) EXPECT_EQ(m.dc.GetPixel(2, y), light) << y;
  EXPECT_EQ(m.dc.GetPixel(2, 9), dark);
  for (int x = 2; x < 12; ++x) EXPECT_EQ(m.dc.GetPixel(x, 9), dark) << x;
  for (int y = 2; y < 10; ++y) EXPECT_EQ(m.dc.GetPixel(11, y), dark) << y;
  EXPECT_EQ(m.dc.GetPixel(5, 5), fill);
  EXPECT_EQ(m.dc.GetPixel(12, 5), RGB(255, 255, 255));
  EXPECT_EQ(m.dc.GetPixel(5, 10), RGB(255, 255, 255));

  // Brushes, frames, rectangles and lines go through to the platform.
  CBrush red(RGB(255, 0, 0));
  m.dc.FrameRect(CRect(14, 14, 18, 18), &red);
  EXPECT_EQ(m.dc.GetPixel(14, 17), RGB(255, 0, 0));
  EXPECT_EQ(m.dc.GetPixel(15, 15), RGB(255, 255, 255));
  // MoveTo answers the position before the move, so a second identical call shows that the first
  // one took effect.
  EXPECT_EQ(m.dc.MoveTo(0, 19), CPoint(0, 0));
  EXPECT_EQ(m.dc.MoveTo(0, 19), CPoint(0, 19));
  m.dc.LineTo(5, 19);
  // A line leaves out its end point, so drawing to x = 5 paints up to x = 4.
  EXPECT_EQ(m.dc.GetPixel(4, 19), RGB(0, 0, 0));
}

TEST(FrameworkGdi, RegionsCombineAndClip) {
  CRgn a, b, both;
  ASSERT_TRUE(a.CreateRectRgn(0, 0, 10, 10));
  ASSERT_TRUE(b.CreateRectRgnIndirect(CRect(5, 5, 15, 15)));
  // CombineRgn writes into a region that already exists, so an empty one is made first. The same
  // goes for CopyRgn below.
  ASSERT_TRUE(both.CreateRectRgn(0, 0, 0, 0));
  struct Case {
    int mode;
    int kind;
    POINT in, out;
  } cases[] = {
      {RGN_AND, SIMPLEREGION, {7, 7}, {2, 2}},
      {RGN_OR, COMPLEXREGION, {12, 12}, {12, 2}},
      {RGN_XOR, COMPLEXREGION, {2, 2}, {7, 7}},
      {RGN_DIFF, COMPLEXREGION, {2, 7}, {7, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(both.CombineRgn(&a, &b, c.mode), c.kind);
    EXPECT_TRUE(both.PtInRegion(c.in));
    EXPECT_FALSE(both.PtInRegion(c.out.x, c.out.y));
  }
  CRgn copy;
  copy.CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(copy.CopyRgn(&a), SIMPLEREGION);
  EXPECT_TRUE(copy.EqualRgn(&a));
  copy.OffsetRgn(CPoint(3, 4));
  CRect box;
  copy.GetRgnBox(&box);
  EXPECT_EQ(box, CRect(3, 4, 13, 14));
  // The moved region ends before (13, 14), so pixel (12, 13) is its last one, and sharing that
  // single pixel is enough.
  EXPECT_TRUE(copy.RectInRegion(CRect(12, 13, 20, 20)));

  // Clipping through the DC.
  MemoryDc m(20, 20);
  EXPECT_EQ(m.dc.SelectClipRgn(&b), SIMPLEREGION);
  // Cuts off the whole left side, columns 5 to 7, so what remains is still one rectangle, starting
  // at x = 8.
  m.dc.ExcludeClipRect(CRect(5, 5, 8, 15));
  CRect clip;
  EXPECT_EQ(m.dc.GetClipBox(&clip), SIMPLEREGION);
  EXPECT_EQ(clip, CRect(8, 5, 15, 15));
  m.dc.FillSolidRect(0, 0, 20, 20, RGB(0, 0, 0));
  EXPECT_EQ(m.dc.GetPixel(9, 9), RGB(0, 0, 0));
  // The clip is lifted before the next read because GetPixel gives no colour for a point outside
  // it. (6, 6) was in the excluded strip, so the black fill missed it.
  m.dc.SelectClipRgn(nullptr);
  EXPECT_EQ(m.dc.GetPixel(6, 6), RGB(255, 255, 255));
  EXPECT_EQ(m.dc.IntersectClipRect(CRect(0, 0, 4, 4)), SIMPLEREGION);
  // Selecting a region makes it the clip region, so the answer is a region kind and not a previous
  // object.
  EXPECT_EQ(m.dc.SelectObject(&a), SIMPLEREGION);
}

TEST(FrameworkGdi, TextThroughTheDcMatchesThePlatform) {
  MemoryDc m(200, 60);
  CFont font;
  ASSERT_TRUE(font.CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, PROOF_QUALITY, 0, "Tahoma"));
  m.dc.SelectObject(&font);
  const CString text("Dial the number");
  SIZE s{};
  GetTextExtentPoint32A(m.dc, text, text.GetLength(), &s);
  // The wrapper must give the same size as the platform call made just before on the same DC and
  // font.
  EXPECT_EQ(m.dc.GetTextExtent(text), CSize(s));
  EXPECT_EQ(m.dc.GetTextExtent("Dial", 4).cx, m.dc.GetTextExtent(CString("Dial")).cx);
  TEXTMETRICA tm{};
  ASSERT_TRUE(m.dc.GetTextMetrics(&tm));
  CRect r(0, 0, 60, 60), calc = r;
  // DT_CALCRECT measures without drawing. At 60 pixels wide the text breaks into two lines, so the
  // height is twice that of the font.
  const int h = m.dc.DrawText(text, &calc, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_EQ(h, 2 * tm.tmHeight);
  EXPECT_EQ(m.dc.DrawText(text, text.GetLength(), r, DT_WORDBREAK), h);
  CString face;
  // The count includes the terminating zero: six letters in "Tahoma" make 7.
  EXPECT_EQ(m.dc.GetTextFace(face), 7);
  EXPECT_EQ(face, "Tahoma");
  m.dc.SetTextColor(RGB(255, 0, 0));
  m.dc.SetBkMode(TRANSPARENT);
  EXPECT_EQ(m.dc.GetBkMode(), TRANSPARENT);
  EXPECT_TRUE(m.dc.TextOut(100, 10, CString("x")));
  EXPECT_TRUE(m.dc.ExtTextOut(100, 30, ETO_CLIPPED, CRect(100, 30, 104, 40), CString("WWW"), nullptr));
  int red = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 100; x < 200; ++x) red += m.dc.GetPixel(x, y) == RGB(255, 0, 0);
  // Exact pixels depend on the font, so it is enough that the two text calls left some pure red
  // behind.
  EXPECT_GT(red, 0);
  // Takes the font out of the DC before it is destroyed, which happens ahead of the DC because it
  // was declared later.
  m.dc.SelectStockObject(SYSTEM_FONT);
}

TEST(FrameworkGdi, MappingPalettesAndCaps) {
  MemoryDc m(10, 10);
  // Each setter answers the previous value, so these lines also check the starting state of a new
  // DC.
  EXPECT_EQ(m.dc.SetMapMode(MM_ANISOTROPIC), MM_TEXT);
  EXPECT_EQ(m.dc.SetWindowExt(CSize(10, 10)), CSize(1, 1));
  EXPECT_EQ(m.dc.SetViewportExt(20, 20), CSize(1, 1));
  EXPECT_EQ(m.dc.SetWindowOrg(5, 5), CPoint(0, 0));
  EXPECT_EQ(m.dc.SetViewportOrg(CPoint(1, 1)), CPoint(0, 0));
  CRect r(5, 5, 10, 10);
  // Device = (logical - 5) x 20 / 10 + 1, so 5 becomes 1 and 10 becomes 11. DPtoLP must undo this
  // exactly.
  m.dc.LPtoDP(&r);
  EXPECT_EQ(r, CRect(1, 1, 11, 11));
  m.dc.DPtoLP(&r);
  EXPECT_EQ(r, CRect(5, 5, 10, 10));
  EXPECT_EQ(m.dc.GetDeviceCaps(LOGPIXELSY), 96);

  // LOGPALETTE declares room for one entry, so this struct repeats its layout with space for three
  // and is passed in its place.
  struct {
    WORD version, count;
    PALETTEENTRY e[3];
  } lp{0x300, 3, {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}}};
  CPalette pal;
  ASSERT_TRUE(pal.CreatePalette(reinterpret_cast<LOGPALETTE*>(&lp)));
  EXPECT_EQ(pal.GetEntryCount(), 3);
  // Entry 1 is pure green, the closest of the three to RGB(0, 200, 10).
  EXPECT_EQ(pal.GetNearestPaletteIndex(RGB(0, 200, 10)), 1u);
  EXPECT_TRUE(pal.ResizePalette(5));
  EXPECT_EQ(pal.GetEntryCount(), 5);
  CPalette* old = m.dc.SelectPalette(&pal, FALSE);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(old->m_hObject, GetStockObject(DEFAULT_PALETTE));
  m.dc.RealizePalette();
  // Puts the default palette back before pal is destroyed and checks that the attached object is
  // returned.
  EXPECT_EQ(m.dc.SelectPalette(old, FALSE), &pal);
}

// A window that paints itself through CPaintDC.
class Painted : public CWnd {
 public:
  CRect painted;
  int paints = 0;

 protected:
  afx_msg void OnPaint() {
    // The constructor begins the paint and the destructor ends it, which validates the window.
    // Without that, WM_PAINT would keep coming.
    CPaintDC dc(this);
    painted = dc.m_ps.rcPaint;
    ++paints;
    // Larger than the window on purpose of coverage: the DC clips it to the area being painted.
    dc.FillSolidRect(CRect(0, 0, 1000, 1000), RGB(0, 0, 200));
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Painted, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST(FrameworkGdi, WindowDcsPaintTheWindowAndReleaseThemselves) {
  Painted w;
  ASSERT_TRUE(
      w.CreateEx(0, AfxRegisterWndClass(0), "painted", WS_POPUP | WS_VISIBLE, 10, 10, 60, 40, nullptr, nullptr));
  // Sends WM_PAINT directly, so the results can be checked without a message loop.
  w.UpdateWindow();
  EXPECT_EQ(w.paints, 1);
  EXPECT_EQ(w.painted, CRect(0, 0, 60, 40));
  EXPECT_FALSE(GetUpdateRect(w.m_hWnd, nullptr, FALSE)) << "EndPaint validated the window";
  {
    // The inner blocks end each DC's life early, and its destructor gives the DC back to the
    // window before the next one is taken.
    CClientDC dc(&w);
    ASSERT_NE(dc.m_hDC, nullptr);
    EXPECT_EQ(dc.GetPixel(30, 20), RGB(0, 0, 200));
    dc.FillSolidRect(0, 0, 5, 5, RGB(200, 0, 0));
    EXPECT_EQ(WindowFromDC(dc), w.m_hWnd);
  }
  {
    CWindowDC dc(&w);
    ASSERT_NE(dc.m_hDC, nullptr);
    EXPECT_EQ(dc.GetPixel(2, 2), RGB(200, 0, 0)) << "a popup without a frame: window and client agree";
  }
  qz::display::Picture p;
  ASSERT_TRUE(qz::display::CopySurface(w.m_hWnd, p));
  // (1, 1) lies in the 5 by 5 patch drawn through the client DC, and (40, 30) still has the colour
  // from OnPaint.
  EXPECT_EQ(p.At(1, 1), RGB(200, 0, 0));
  EXPECT_EQ(p.At(40, 30), RGB(0, 0, 200));
  w.DestroyWindow();
}

}  // namespace
