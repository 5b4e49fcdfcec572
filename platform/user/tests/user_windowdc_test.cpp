// Window device contexts: where each kind of DC lands on its top-level window's surface, what it may
// draw over (the parent's client area, siblings, children, the window region, the application's clip),
// painting (frame, erase, validation) and window regions.
#include <gtest/gtest.h>

#include "gdi/gdi.h"
#include "gdi/movebits.h"
#include "user_window_support.h"
#include "user/windowevents.h"

using namespace gditest;

namespace {

constexpr COLORREF kInk = RGB(250, 0, 250);
constexpr COLORREF kOther = RGB(0, 90, 250);

// Top-level windows made through Top are destroyed after each test, and their children go with
// them. Children made with MakeChild or FloodChild are therefore not recorded.
class WindowDc : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HWND h : made_) DestroyWindow(h);
    // The flag is shared by all tests in the process, so it is cleared here even when a test
    // stopped early on a failed assertion.
    EraseItself() = false;
  }
  HWND Top(DWORD style, RECT r, DWORD ex = 0) {
    HWND h = MakeTop(style, r, ex);
    made_.push_back(h);
    return h;
  }
  // Drains the paint messages a new window starts with, so tests see only their own.
  void Settle(HWND h) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    (void)h;
    // Clearing comes after the drain, because dispatching the waiting paints is what fills the
    // record.
    Seen().clear();
  }
  std::vector<HWND> made_;
};

TEST_F(WindowDc, ClientDcStartsInsideTheFrameAndReachesOnlyTheClientArea) {
  // The client corner is the sum of the frame parts: in the last case a frame of 3, a caption of
  // 18 and a client edge of 2 put it at (5, 23).
  struct Case {
    DWORD style;
    DWORD ex;
    POINT clientCorner;  // in the window, from the classic frame sizes
    SIZE window;
  } cases[] = {
      {WS_POPUP, 0, {0, 0}, {100, 80}},
      {WS_POPUP | WS_BORDER, 0, {1, 1}, {100, 80}},
      {WS_OVERLAPPEDWINDOW, 0, {4, 4 + 18}, {200, 150}},
      {WS_POPUP | WS_CAPTION, 0, {3, 3 + 18}, {200, 150}},
      {WS_POPUP | WS_CAPTION, WS_EX_CLIENTEDGE, {3 + 2, 3 + 18 + 2}, {200, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << std::hex << c.style << " ex " << c.ex);
    HWND w = Top(c.style, {30, 40, 30 + c.window.cx, 40 + c.window.cy}, c.ex);
    ASSERT_TRUE(w);
    RECT client;
    GetClientRect(w, &client);
    HDC hdc = GetDC(w);
    ASSERT_TRUE(hdc);
    EXPECT_EQ(GetObjectType(hdc), static_cast<DWORD>(OBJ_DC));
    EXPECT_EQ(WindowFromDC(hdc), w);
    // The fill reaches far beyond any window here, so the inked pixels show exactly what the DC's
    // clip lets through.
    Flood(hdc, kInk);
    EXPECT_EQ(ReleaseDC(w, hdc), 1);
    const auto pic = Surface(w);
    ASSERT_EQ(pic.width, c.window.cx);
    ASSERT_EQ(pic.height, c.window.cy);
    // The box is in surface coordinates, which start at the window's own corner, so the screen
    // position (30, 40) does not appear in it.
    const RECT box = BoxOf(pic, kInk);
    EXPECT_EQ(box.left, c.clientCorner.x);
    EXPECT_EQ(box.top, c.clientCorner.y);
    EXPECT_EQ(box.right - box.left, client.right);
    EXPECT_EQ(box.bottom - box.top, client.bottom);
    // The bounding box alone would also accept holes; the pixel count rules them out.
    EXPECT_EQ(CountOf(pic, kInk), client.right * client.bottom) << "the client area is one solid block";

    // The window DC starts at the window's corner and covers it all.
    hdc = GetWindowDC(w);
    SetPixel(hdc, 0, 0, kOther);
    Flood(hdc, kOther);
    ReleaseDC(w, hdc);
    EXPECT_EQ(CountOf(Surface(w), kOther), c.window.cx * c.window.cy);
  }
}

TEST_F(WindowDc, ChildrenDrawAtTheirOffsetClippedToTheParentsClientArea) {
  HWND top = Top(WS_POPUP | WS_BORDER, {0, 0, 102, 82});  // client 100x80 at (1,1)
  HWND child = MakeChild(top, {60, 50, 160, 150});        // reaches past the parent's client area
  ASSERT_TRUE(child);
  HDC hdc = GetDC(child);
  Flood(hdc, kInk);
  ReleaseDC(child, hdc);
  const auto pic = Surface(top);
  // Client (60, 50) lies at (61, 51) on the surface because of the one-pixel border. The child
  // would reach 161 on both axes, but the parent's client area ends at 101 and 81.
  EXPECT_EQ(BoxOf(pic, kInk).left, 61);
  EXPECT_EQ(BoxOf(pic, kInk).top, 51);
  EXPECT_EQ(BoxOf(pic, kInk).right, 101) << "cut at the parent's client edge, the border stays";
  EXPECT_EQ(BoxOf(pic, kInk).bottom, 81);
  // This is the last pixel of the 102x82 window, part of the border the child must not touch.
  EXPECT_NE(pic.At(101, 81), kInk);
}

TEST_F(WindowDc, ClipSiblingsAndClipChildrenKeepOtherWindowsPixels) {
  HWND top = Top(WS_POPUP, {0, 0, 100, 100});
  HWND below = MakeChild(top, {0, 0, 60, 60}, WS_CLIPSIBLINGS);
  HWND above = MakeChild(top, {40, 40, 100, 100});
  // Children are placed above their earlier siblings unless moved.
  SetWindowPos(above, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // The second call puts the earlier child directly under the later one, so the order does not
  // depend on where creation placed them; the next line checks it.
  SetWindowPos(below, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ASSERT_EQ(GetWindow(top, GW_CHILD), above);

  HDC hdc = GetDC(below);
  Flood(hdc, kInk);
  ReleaseDC(below, hdc);
  auto pic = Surface(top);
  EXPECT_EQ(pic.At(39, 39), kInk);
  EXPECT_NE(pic.At(45, 45), kInk) << "the sibling above is left alone";
  // The children overlap from 40 to 60 on both axes, so 3600 pixels lose 400 and 3200 are inked.
  EXPECT_EQ(CountOf(pic, kInk), 60 * 60 - 20 * 20);

  // Without WS_CLIPCHILDREN the parent draws over its children; with it, around them.
  hdc = GetDC(top);
  Flood(hdc, kOther);
  ReleaseDC(top, hdc);
  EXPECT_EQ(CountOf(Surface(top), kOther), 100 * 100);
  // The style is changed on the living window, and the DC fetched afterwards must already honour
  // it.
  SetWindowLongA(top, GWL_STYLE, GetWindowLongA(top, GWL_STYLE) | WS_CLIPCHILDREN);
  // The parent's flood has just covered this child, so it is inked again to give the later check
  // at (10, 10) something to find.
  hdc = GetDC(below);
  Flood(hdc, kInk);
  ReleaseDC(below, hdc);
  hdc = GetDC(top);
  Flood(hdc, RGB(1, 2, 3));
  ReleaseDC(top, hdc);
  pic = Surface(top);
  // The children together cover 3600 + 3600 - 400 = 6800 pixels, counting the overlap once, which
  // leaves the parent 3200 of its 10000.
  EXPECT_EQ(CountOf(pic, RGB(1, 2, 3)), 100 * 100 - (60 * 60 + 60 * 60 - 20 * 20));
  EXPECT_EQ(pic.At(10, 10), kInk);
}

TEST_F(WindowDc, ApplicationClipIsInDcCoordinatesAndNeverWidensTheSystemClip) {
  HWND top = Top(WS_POPUP | WS_BORDER, {0, 0, 52, 42});  // client 50x40 at (1,1)
  HDC hdc = GetDC(top);
  RECT box;
  EXPECT_EQ(GetClipBox(hdc, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, 50);
  EXPECT_EQ(box.bottom, 40);

  HRGN r = CreateRectRgn(-20, 10, 20, 1000);  // beyond the client area on two sides
  // Cut to the 50x40 client area, the region becomes 0 to 20 by 10 to 40; the border shifts that
  // to 1 to 21 by 11 to 41 on the surface.
  EXPECT_EQ(SelectClipRgn(hdc, r), SIMPLEREGION);
  Flood(hdc, kInk);
  auto pic = Surface(top);
  EXPECT_EQ(BoxOf(pic, kInk).left, 1);
  EXPECT_EQ(BoxOf(pic, kInk).top, 11);
  EXPECT_EQ(BoxOf(pic, kInk).right, 21);
  EXPECT_EQ(BoxOf(pic, kInk).bottom, 41);

  // Removing the application's clip goes back to the client area, not to the whole surface.
  SelectClipRgn(hdc, nullptr);
  Flood(hdc, kOther);
  EXPECT_EQ(CountOf(Surface(top), kOther), 50 * 40);

  // Device points stay the DC's own.
  POINT p{5, 6};
  // The client area starts at (1, 1) of the surface, but that offset stays hidden: the point comes
  // back as (5, 6), not (6, 7).
  LPtoDP(hdc, &p, 1);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 6);
  DPtoLP(hdc, &p, 1);
  EXPECT_EQ(p.x, 5);
  SetViewportOrgEx(hdc, 10, 10, nullptr);
  // Logical (0, 0) is device (10, 10) through the viewport origin, and the border adds one more,
  // giving surface pixel (11, 11).
  SetPixel(hdc, 0, 0, kInk);
  EXPECT_EQ(Surface(top).At(11, 11), kInk);
  EXPECT_EQ(GetPixel(hdc, 0, 0), kInk);

  // A window DC draws into its surface only.
  HDC mem = CreateCompatibleDC(hdc);
  HBITMAP bm = CreateCompatibleBitmap(hdc, 4, 4);
  BITMAP info{};
  GetObjectA(bm, sizeof info, &info);
  EXPECT_EQ(info.bmBitsPixel, 32) << "compatible with the screen format";
  // A bitmap can be selected only into a memory DC, so the window DC refuses and keeps its
  // surface.
  EXPECT_EQ(SelectObject(hdc, bm), nullptr);
  EXPECT_EQ(ReleaseDC(nullptr, mem), 0) << "a memory DC is no window DC";
  // A refused release must leave the DC alive, since the release with the right window further
  // down still has to answer 1.
  EXPECT_EQ(ReleaseDC(GetDesktopWindow(), hdc), 0) << "released only for its own window";
  DeleteObject(bm);
  DeleteDC(mem);
  DeleteObject(r);
  EXPECT_EQ(ReleaseDC(top, hdc), 1);
  EXPECT_EQ(GetObjectType(hdc), 0u);
}

TEST_F(WindowDc, BeginPaintDrawsTheFrameErasesTheUpdateAreaAndValidates) {
  HWND w = Top(WS_OVERLAPPEDWINDOW, {0, 0, 200, 150});
  // The window has to be active here, because the caption colour checked below is the active one.
  SetForegroundWindow(w);
  // The first paint, left to the default procedure, draws the frame (new with the window) before the
  // window's own WM_NCPAINT, then erases.
  Seen().clear();
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  // The procedure records a message on entry. WM_PAINT therefore comes first, and the other two
  // are sent from inside the default handling of it.
  EXPECT_EQ(Seen(), (std::vector<UINT>{WM_PAINT, WM_NCPAINT, WM_ERASEBKGND}));
  // A later paint of the client area leaves the frame alone.
  Seen().clear();
  InvalidateRect(w, nullptr, TRUE);
  PAINTSTRUCT ps;
  // BeginPaint is called directly rather than through a dispatched message, so no WM_PAINT appears
  // in the record.
  BeginPaint(w, &ps);
  EndPaint(w, &ps);
  EXPECT_EQ(Seen(), (std::vector<UINT>{WM_ERASEBKGND}));
  auto pic = Surface(w);
  EXPECT_EQ(pic.At(0, 0), RGB(192, 192, 192)) << "outer edge, light";
  EXPECT_EQ(pic.At(199, 149), RGB(0, 0, 0)) << "outer edge, dark shadow";
  EXPECT_EQ(pic.At(1, 1), RGB(255, 255, 255)) << "inner edge, highlight";
  EXPECT_EQ(pic.At(198, 148), RGB(128, 128, 128)) << "inner edge, shadow";
  EXPECT_EQ(pic.At(100, 10), RGB(0, 0, 128)) << "the active caption";
  EXPECT_EQ(pic.At(100, 4 + 17), RGB(192, 192, 192)) << "the line under the caption";
  // The frame takes 4 pixels on each side and the caption 18 more at the top, leaving 192 x 124
  // pixels.
  EXPECT_EQ(CountOf(pic, kClassColor), (200 - 8) * (150 - 8 - 18)) << "the client area in the class brush";
  // The title in the caption text colour, inside the caption bar only.
  SetWindowTextA(w, "Hushwell Caption");
  InvalidateRect(w, nullptr, TRUE);
  BeginPaint(w, &ps);
  EndPaint(w, &ps);
  pic = Surface(w);
  int inBar = 0, below = 0;
  // The loop skips the 4-pixel frame, whose highlight is white like the title text. Rows 4 to 20
  // count as the bar and everything from row 21 on as below it.
  for (int y = 4; y < 150 - 4; ++y)
    for (int x = 4; x < 200 - 4; ++x) (y < 4 + 17 ? inBar : below) += pic.At(x, y) == RGB(255, 255, 255);
  EXPECT_GT(inBar, 40);
  EXPECT_EQ(below, 0);
  EXPECT_EQ(pic.At(4 + 1, 12), RGB(0, 0, 128)) << "the text starts a little in";

  // Later paints leave an unchanged frame alone and reach only the update area.
  HDC hdc = GetDC(w);
  // With the client area in ink, class-coloured pixels found later can come only from the erase of
  // the small update rectangle.
  Flood(hdc, kInk);
  ReleaseDC(w, hdc);
  RECT part{10, 10, 30, 20};
  InvalidateRect(w, &part, TRUE);
  Seen().clear();
  hdc = BeginPaint(w, &ps);
  ASSERT_TRUE(hdc);
  EXPECT_EQ(ps.hdc, hdc);
  EXPECT_EQ(ps.rcPaint.left, 10);
  EXPECT_EQ(ps.rcPaint.bottom, 20);
  EXPECT_FALSE(ps.fErase) << "the class brush did it";
  RECT still;
  // The update area is already empty between BeginPaint and EndPaint, so it is BeginPaint that
  // validates.
  EXPECT_FALSE(GetUpdateRect(w, &still, FALSE));
  EXPECT_EQ(Seen(), (std::vector<UINT>{WM_ERASEBKGND}));
  pic = Surface(w);
  EXPECT_EQ(CountOf(pic, kClassColor), 20 * 10);
  // The client area starts at (4, 22) in this frame, so the update corner (10, 10) lands on
  // surface pixel (14, 32).
  EXPECT_EQ(BoxOf(pic, kClassColor).left, 4 + 10);
  EXPECT_EQ(BoxOf(pic, kClassColor).top, 22 + 10);
  // The paint DC stays clipped to the update area although the window is already validated, so
  // this huge fill changes only 20 x 10 pixels.
  Flood(hdc, kOther);
  EndPaint(w, &ps);
  EXPECT_EQ(CountOf(Surface(w), kOther), 20 * 10);

  // A size change dirties the frame again.
  SetWindowPos(w, nullptr, 0, 0, 220, 160, SWP_NOMOVE | SWP_NOZORDER);
  // The record is cleared after the resize, so the WM_NCPAINT expected below has to come from the
  // paint itself.
  Seen().clear();
  BeginPaint(w, &ps);
  EndPaint(w, &ps);
  EXPECT_EQ(Seen(), (std::vector<UINT>{WM_NCPAINT, WM_ERASEBKGND}));
  pic = Surface(w);
  ASSERT_EQ(pic.width, 220);
  EXPECT_EQ(pic.At(219, 159), RGB(0, 0, 0));

  // Not active: the caption turns grey.
  HWND other = Top(WS_POPUP, {300, 300, 310, 310});
  SetForegroundWindow(other);
  // This invalidates the client area only; the grey caption must follow from the lost activation,
  // not from this call.
  InvalidateRect(w, nullptr, TRUE);
  BeginPaint(w, &ps);
  EndPaint(w, &ps);
  EXPECT_EQ(Surface(w).At(100, 10), RGB(128, 128, 128));
}

TEST_F(WindowDc, WindowThatErasesItselfKeepsItsPixelsAndOneWithoutBrushIsToldToErase) {
  HWND w = Top(WS_POPUP, {0, 0, 40, 40});
  // The initial erase must be over before the ink goes down, or it would still be pending and mix
  // with the one under test.
  Settle(w);
  HDC hdc = GetDC(w);
  Flood(hdc, kInk);
  ReleaseDC(w, hdc);
  // The procedure now answers WM_ERASEBKGND with 1 and draws nothing, which counts as erased:
  // fErase is false and the ink survives.
  EraseItself() = true;
  InvalidateRect(w, nullptr, TRUE);
  PAINTSTRUCT ps;
  BeginPaint(w, &ps);
  EXPECT_FALSE(ps.fErase);
  EndPaint(w, &ps);
  EXPECT_EQ(CountOf(Surface(w), kInk), 40 * 40);

  EraseItself() = false;
  // With no class brush the default handling cannot erase, so the duty is passed on through fErase
  // and the pixels stay as they were.
  SetClassLongPtrA(w, GCLP_HBRBACKGROUND, 0);
  InvalidateRect(w, nullptr, TRUE);
  BeginPaint(w, &ps);
  EXPECT_TRUE(ps.fErase) << "no brush: the window must erase";
  EndPaint(w, &ps);
  EXPECT_EQ(CountOf(Surface(w), kInk), 40 * 40);
  // The class is registered once and shared by the other tests, which count pixels in its colour,
  // so a brush of that colour has to be put back.
  SetClassLongPtrA(w, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(CreateSolidBrush(kClassColor)));
}

TEST_F(WindowDc, SystemColourIndexPlusOneIsABrush) {
  HWND w = Top(WS_POPUP, {0, 0, 10, 10});
  HDC hdc = GetDC(w);
  RECT r{0, 0, 10, 10};
  // The index is raised by one so that system colour 0 does not look like a null brush; FillRect
  // has to undo this.
  EXPECT_TRUE(FillRect(hdc, &r, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1))));
  ReleaseDC(w, hdc);
  EXPECT_EQ(CountOf(Surface(w), RGB(192, 192, 192)), 100);
  // Deleting a system brush reports success but has no effect, so the brush fetched afterwards is
  // still valid.
  EXPECT_TRUE(DeleteObject(GetSysColorBrush(COLOR_WINDOW)));
  EXPECT_EQ(GetObjectType(GetSysColorBrush(COLOR_WINDOW)), static_cast<DWORD>(OBJ_BRUSH)) << "never deleted";
}

TEST_F(WindowDc, GetDcExCutsToOrAroundTheGivenRegionAndTakesIt) {
  HWND w = Top(WS_POPUP | WS_BORDER, {0, 0, 42, 42});  // client 40x40 at (1,1)
  HRGN keep = CreateRectRgn(0, 0, 10, 10);
  HDC hdc = GetDCEx(w, keep, DCX_INTERSECTRGN);
  Flood(hdc, kInk);
  ReleaseDC(w, hdc);
  // The region was handed over with the cutting flag, so the test must not delete it; after the
  // release its handle is dead.
  EXPECT_EQ(GetObjectType(keep), 0u) << "the DC took the region";
  auto pic = Surface(w);
  EXPECT_EQ(CountOf(pic, kInk), 100);
  EXPECT_EQ(BoxOf(pic, kInk).left, 1);

  HRGN drop = CreateRectRgn(0, 0, 20, 40);
  hdc = GetDCEx(w, drop, DCX_EXCLUDERGN | DCX_WINDOW);  // window coordinates: the left border and 19 more
  Flood(hdc, kOther);
  ReleaseDC(w, hdc);
  pic = Surface(w);
  // The region is taken in window coordinates here, so it removes 20 x 40 pixels from the corner
  // of the 42 x 42 window, leaving 964.
  EXPECT_EQ(CountOf(pic, kOther), 42 * 42 - 20 * 40);
  EXPECT_EQ(pic.At(41, 41), kOther) << "the frame is the window DC's too";

  HRGN untouched = CreateRectRgn(0, 0, 1, 1);
  hdc = GetDCEx(w, untouched, 0);
  ReleaseDC(w, hdc);
  EXPECT_EQ(GetObjectType(untouched), static_cast<DWORD>(OBJ_REGION)) << "without a cutting flag it stays the caller's";
  DeleteObject(untouched);
}

// Collects the windows whose region changed and ignores other kinds of change, so the test can ask
// for exactly one notice.
class RegionSink : public qz::user::WindowSink {
 public:
  void WindowChanged(HWND hwnd, qz::user::WindowChange change) override {
    if (change == qz::user::WindowChange::Region) changed.push_back(hwnd);
  }
  std::vector<HWND> changed;
};

TEST_F(WindowDc, WindowRegionClipsPaintingAndBelongsToTheWindow) {
  HWND w = Top(WS_POPUP | WS_BORDER, {0, 0, 60, 60});
  RegionSink sink;
  qz::user::AddWindowSink(&sink);
  // Two squares touching at a corner, in window coordinates.
  HRGN a = CreateRectRgn(0, 0, 20, 20);
  HRGN b = CreateRectRgn(20, 20, 50, 50);
  // The union is written into the first region, which then passes to the window. The second
  // remains the test's own and is deleted at the end.
  CombineRgn(a, a, b, RGN_OR);
  EXPECT_NE(SetWindowRgn(w, a, TRUE), 0);
  // The sink lives on the stack and was registered by address, so it has to be removed before the
  // test returns.
  qz::user::RemoveWindowSink(&sink);
  EXPECT_EQ(sink.changed, std::vector<HWND>{w});
  EXPECT_EQ(GetObjectType(a), 0u) << "the window owns it now";

  HDC hdc = GetWindowDC(w);
  Flood(hdc, kInk);
  ReleaseDC(w, hdc);
  hdc = GetDC(w);  // the client area starts at (1,1) of the window
  Flood(hdc, kOther);
  ReleaseDC(w, hdc);
  auto pic = Surface(w);
  EXPECT_EQ(pic.At(0, 0), kInk) << "frame inside the region";
  EXPECT_EQ(pic.At(5, 5), kOther);
  EXPECT_NE(pic.At(30, 5), kOther) << "outside the region";
  EXPECT_NE(pic.At(30, 5), kInk);
  EXPECT_EQ(pic.At(49, 49), kOther);
  // The window DC inks the whole region and the client DC then recolours its client part, so the
  // two colours together must make 400 + 900 = 1300 pixels.
  EXPECT_EQ(CountOf(pic, kInk) + CountOf(pic, kOther), 20 * 20 + 30 * 30);

  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  // The caller's region is filled with a copy, so it can be queried and deleted without touching
  // the window's own. Two separate squares make it complex.
  EXPECT_EQ(GetWindowRgn(w, copy), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(copy, 25, 25));
  EXPECT_FALSE(PtInRegion(copy, 25, 5));
  EXPECT_NE(SetWindowRgn(w, nullptr, FALSE), 0);
  // ERROR is the answer for a window without a region, which confirms that the null region removed
  // it.
  EXPECT_EQ(GetWindowRgn(w, copy), ERROR);
  DeleteObject(b);
  DeleteObject(copy);
  HRGN stale = CreateRectRgn(0, 0, 1, 1);
  DeleteObject(stale);
  // A handle to a deleted region is refused, and the window stays without one.
  EXPECT_EQ(SetWindowRgn(w, stale, FALSE), 0);
}

// A paint's off-screen picture handed to the window draws what BitBlt draws, pixel for pixel, whether its
// storage is taken over (the memory picture is black afterwards) or copied (it is left as it was).
TEST_F(WindowDc, MovedOffScreenPictureDrawsWhatACopyDrawsAndIsLeftBlackOnlyWhenTakenOver) {
  enum Setup { kNothing, kWindowRegion, kAppClip, kViewport, kChild };
  const struct Case {
    const char* name;
    DWORD style;
    Setup setup;
    int pictureW, pictureH;
    // In these cases the storage is taken over when the picture matches the 40x30 surface in size
    // and lands on its corner. A clip or window region does not prevent that; an offset or a
    // smaller picture does.
    bool takenOver;
  } cases[] = {
      {"the whole surface", WS_POPUP, kNothing, 40, 30, true},
      {"through the window region", WS_POPUP, kWindowRegion, 40, 30, true},
      {"through the application's clip", WS_POPUP, kAppClip, 40, 30, true},
      {"a client area inside a frame", WS_POPUP | WS_BORDER, kNothing, 38, 28, false},
      {"a moved viewport", WS_POPUP, kViewport, 40, 30, false},
      {"a smaller picture", WS_POPUP, kNothing, 20, 30, false},
      {"a child window off the corner", WS_POPUP, kChild, 36, 27, false},
  };
  // Colours change along both axes, so a shifted or swapped picture is noticed. The largest
  // factors give 39 * 5 = 195 and 29 * 7 = 203, which still fit a colour byte.
  const auto pattern = [](int x, int y) { return RGB(x * 5, y * 7, (x * y) & 0xFF); };
  for (const Case& c : cases) {
    qz::display::Picture drawn[2];
    // Each way gets a fresh window with the same setup: the first uses BitBlt as the reference,
    // the second hands the picture over.
    for (int way = 0; way < 2; ++way) {
      HWND top = Top(c.style, {0, 0, 40, 30});
      HWND w = top;
      if (c.setup == kChild) w = MakeChild(top, {4, 3, 40, 30});
      if (c.setup == kWindowRegion) {
        HRGN shape = CreateRectRgn(0, 0, 40, 30);
        HRGN cut = CreateRectRgn(0, 0, 6, 6);
        CombineRgn(shape, shape, cut, RGN_DIFF);
        DeleteObject(cut);
        cut = CreateRectRgn(30, 20, 40, 30);
        CombineRgn(shape, shape, cut, RGN_DIFF);
        DeleteObject(cut);
        // The window takes the shape, so only the two cutting regions are deleted here.
        SetWindowRgn(top, shape, FALSE);
      }
      HDC frame = GetWindowDC(top);
      // A known colour goes under the picture, so pixels it does not reach are comparable between
      // the two ways.
      Flood(frame, kOther);
      ReleaseDC(top, frame);
      HDC dc = GetDC(w);
      if (c.setup == kAppClip) {
        HRGN clip = CreateRectRgn(5, 4, 33, 21);
        SelectClipRgn(dc, clip);
        // SelectClipRgn works on a copy, so the region can be deleted while the clip is still in
        // use.
        DeleteObject(clip);
      }
      if (c.setup == kViewport) SetViewportOrgEx(dc, 3, 2, nullptr);
      HDC mem = CreateCompatibleDC(dc);
      HBITMAP picture = CreateCompatibleBitmap(dc, c.pictureW, c.pictureH);
      HGDIOBJ old = SelectObject(mem, picture);
      for (int y = 0; y < c.pictureH; ++y)
        for (int x = 0; x < c.pictureW; ++x) SetPixel(mem, x, y, pattern(x, y));
      if (way == 0)
        BitBlt(dc, 0, 0, c.pictureW, c.pictureH, mem, 0, 0, SRCCOPY);
      else
        EXPECT_TRUE(qz::gdi::MoveBitsToWindow(dc, c.pictureW, c.pictureH, mem));
      ReleaseDC(w, dc);
      drawn[way] = Surface(top);
      if (way == 1) {
        // The pattern at (7, 3) is RGB(35, 21, 21), which cannot be mistaken for the black of a
        // picture whose storage was taken.
        EXPECT_EQ(GetPixel(mem, 7, 3), c.takenOver ? RGB(0, 0, 0) : pattern(7, 3)) << c.name;
      }
      // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
      SelectObject(mem, old);
      DeleteObject(picture);
      DeleteDC(mem);
    }
    EXPECT_EQ(drawn[0].width, 40) << c.name;
    EXPECT_TRUE(drawn[0].pixels == drawn[1].pixels) << c.name;
    if (c.setup == kWindowRegion || c.setup == kAppClip) {
      // Equal pictures would also result if both ways ignored the clip, so one pixel outside it
      // and one inside are checked against the pattern.
      EXPECT_NE(drawn[1].At(1, 1), pattern(1, 1)) << c.name << ": what the clip keeps out stays as it was";
      EXPECT_EQ(drawn[1].At(10, 10), pattern(10, 10)) << c.name;
    }
  }
}

TEST_F(WindowDc, SurfaceFollowsTheWindowsSizeKeepingItsTopLeftAndGoesWithTheWindow) {
  HWND w = Top(WS_POPUP, {0, 0, 30, 30});
  HDC hdc = GetDC(w);
  Flood(hdc, kInk);
  ReleaseDC(w, hdc);
  SetWindowPos(w, nullptr, 0, 0, 50, 20, SWP_NOMOVE | SWP_NOZORDER);
  hdc = GetDC(w);
  ReleaseDC(w, hdc);
  auto pic = Surface(w);
  EXPECT_EQ(pic.width, 50);
  EXPECT_EQ(pic.height, 20);
  // The window grows from 30 to 50 in width and shrinks from 30 to 20 in height, so the kept part
  // is 30 x 20.
  EXPECT_EQ(CountOf(pic, kInk), 30 * 20);
  DestroyWindow(w);
  qz::display::Picture gone;
  EXPECT_FALSE(qz::display::CopySurface(w, gone));
}

TEST_F(WindowDc, HiddenWindowDrawsNothingAndScreenDcCoversTheScreen) {
  HWND top = Top(WS_POPUP, {0, 0, 40, 40});
  HWND child = MakeChild(top, {0, 0, 20, 20});
  HDC hdc = GetDC(top);
  Flood(hdc, kInk);
  ReleaseDC(top, hdc);
  ShowWindow(child, SW_HIDE);
  hdc = GetDC(child);
  // A hidden child still gets a DC that can be drawn on and released, but none of the drawing may
  // reach the parent's surface.
  Flood(hdc, kOther);
  ReleaseDC(child, hdc);
  EXPECT_EQ(CountOf(Surface(top), kOther), 0);

  hdc = GetDC(nullptr);
  RECT box;
  GetClipBox(hdc, &box);
  EXPECT_EQ(box.right, 1024);
  EXPECT_EQ(box.bottom, 768);
  EXPECT_EQ(GetDeviceCaps(hdc, HORZRES), 1024);
  EXPECT_EQ(ReleaseDC(nullptr, hdc), 1);
}

// Children that paint themselves in one colour, kept in their user data.
LRESULT FloodProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Erasing is claimed without drawing, so the colour of these children comes only from WM_PAINT.
  if (msg == WM_ERASEBKGND) return 1;
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    Flood(hdc, static_cast<COLORREF>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)));
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND FloodChild(HWND parent, RECT r, COLORREF c) {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = FloodProc;
    wc.lpszClassName = "gdiFloodTest";
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
  HWND h = CreateWindowExA(0, "gdiFloodTest", "", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, parent, nullptr, nullptr, nullptr);
  // The colour is stored after creation, which is early enough because the procedure reads it only
  // when WM_PAINT is handled.
  SetWindowLongPtrA(h, GWLP_USERDATA, static_cast<LONG_PTR>(c));
  return h;
}

TEST_F(WindowDc, WhatAChildLeavesIsPaintedAgainByTheParentAndTheSiblingsUnderIt) {
  constexpr COLORREF kAbove = RGB(250, 250, 0);
  enum class Go { Hide, HideByPos, Destroy, Move, Shrink };
  struct Case {
    Go how;
    int ink;    // the child's pixels left
    int under;  // the sibling under it, whole but for what the child still covers
  };
  // After Move the child occupies (0, 80) to (70, 100), clear of both siblings. After Shrink it
  // occupies (50, 30) to (60, 40), wholly over the lower sibling, which therefore shows 2400 - 100
  // pixels.
  const Case cases[] = {
      {Go::Hide, 0, 60 * 40},
      {Go::HideByPos, 0, 60 * 40},
      {Go::Destroy, 0, 60 * 40},
      {Go::Move, 70 * 20, 60 * 40},
      {Go::Shrink, 10 * 10, 60 * 40 - 10 * 10},
  };
  // Without WS_CLIPCHILDREN the parent's erase can run over its children, which then have to be
  // painted again; with it the parent leaves them out. The final picture must be the same.
  for (DWORD parentStyle : {DWORD{0}, DWORD{WS_CLIPCHILDREN}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(c.how) << " style " << parentStyle);
      HWND top = Top(WS_POPUP | parentStyle, {0, 0, 200, 100});
      HWND under = FloodChild(top, {20, 20, 80, 60}, kOther);
      HWND child = FloodChild(top, {50, 30, 120, 80}, kInk);
      HWND above = FloodChild(top, {110, 70, 160, 95}, kAbove);
      // The stacking is set explicitly, so the child under test lies between the two siblings.
      SetWindowPos(under, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      SetWindowPos(above, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      InvalidateRect(top, nullptr, TRUE);
      Settle(top);
      // The upper sibling hides 110 to 120 by 70 to 80 of the child, and the child hides 50 to 80
      // by 30 to 60 of the lower one: 3400 and 1500 pixels remain.
      ASSERT_EQ(CountOf(Surface(top), kInk), 70 * 50 - 10 * 10);
      ASSERT_EQ(CountOf(Surface(top), kOther), 60 * 40 - 30 * 30);
      switch (c.how) {
        case Go::Hide:
          ShowWindow(child, SW_HIDE);
          break;
        case Go::HideByPos:
          SetWindowPos(child, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
          break;
        case Go::Destroy:
          DestroyWindow(child);
          break;
        case Go::Move:
          MoveWindow(child, 0, 80, 70, 20, TRUE);
          break;
        case Go::Shrink:
          MoveWindow(child, 50, 30, 10, 10, TRUE);
          break;
      }
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      const auto pic = Surface(top);
      EXPECT_EQ(CountOf(pic, kInk), c.ink);
      EXPECT_EQ(CountOf(pic, kOther), c.under);
      EXPECT_EQ(CountOf(pic, kAbove), 50 * 25) << "the sibling above keeps its face";
      // The parent shows in whatever the three children leave: after Hide that is 20000 - 2400 -
      // 1250 = 16350 pixels.
      EXPECT_EQ(CountOf(pic, kClassColor), 200 * 100 - c.ink - c.under - 50 * 25);
      // Only the parent uses the recording procedure, so an erase found here is its own; Settle
      // cleared the earlier ones.
      EXPECT_NE(std::find(Seen().begin(), Seen().end(), UINT{WM_ERASEBKGND}), Seen().end())
          << "the parent erases what it gets back";
      DestroyWindow(top);
      // The window is destroyed within the loop, so its handle, the last one recorded, is dropped
      // before TearDown would use it again.
      made_.pop_back();
    }
  }
}

}  // namespace
