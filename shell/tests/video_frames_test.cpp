// The video frames as windows: names, sizes by class, the border, the video centred, one re-layout per
// position change, the tracking limits and 4:3 while sizing, the corner drag that leaves and rejoins the
// dialog; the floating frame's face, fit, Close, docking zone and margin drag; full screen and its
// picture-in-picture, which hand the video windows back.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <vector>

#include "display/surfaces.h"
#include "full_screen_wnd.h"
#include "framework/afxwin.h"
#include "phone_app.h"
#include "resources/container.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "shellbase/tests/dib8_resources.h"
#include "shellbase/tests/root_files.h"
#include "user/movesize.h"
#include "user/userinput.h"
#include "video_frame_wnd.h"
#include "win32.h"

namespace {

// Two distinct colours let a pixel read from a copied surface show which video window painted it.
constexpr COLORREF kLocalColour = RGB(200, 30, 40);
constexpr COLORREF kRemoteColour = RGB(30, 40, 200);

// The frame pictures: the side edges 5 wide, the top and bottom 6 high, so the border adds 10 x 12.
HMODULE Module() {
  // The static is initialised on the first call, so the resource file is built and loaded once and
  // later calls return the same handle. A failed load stays null and is caught by the first
  // assertion in SetUp.
  static HMODULE m = [] {
    qz::res::ResourceContainerBuilder b;
    using qz::res::ResourceId;
    // Every pixel has index 10, and palette entry 10 is the one grey among entries of RGB(1, 2,
    // 3). A border pixel that reads RGB(90, 90, 90) therefore proves both that a piece was drawn
    // and that its palette was applied.
    auto piece = [&](const char* name, int w, int h) {
      b.Add(ResourceId::Id(2), ResourceId::Name(name), 0,
            dib8test::Resource(
                w, h, [](int i) { return i == 10 ? RGB(90, 90, 90) : RGB(1, 2, 3); },
                [](int, int) -> uint8_t { return 10; }));
    };
    piece("IDB_VFRTLC", 5, 6);
    piece("IDB_VFRTRC", 5, 6);
    piece("IDB_VFRBLC", 5, 6);
    piece("IDB_VFRBRC", 5, 6);
    piece("IDB_VFRBRCX", 5, 6);
    // The 8 is the length along the edge and does not enter the size arithmetic, which takes 5
    // from each side and 6 from the top and bottom: a 176 x 132 video gives a frame of 186 x 144.
    piece("IDB_VFRTB", 8, 6);
    piece("IDB_VFRBB", 8, 6);
    piece("IDB_VFRLB", 5, 8);
    piece("IDB_VFRRB", 5, 8);
    return LoadLibraryExA(dib8test::WritePath("frames.lrc", b.Build()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  }();
  return m;
}

// The application object outlives the fixtures, so TearDown has to clear the main window pointer
// that SetUp puts in it before the host is destroyed.
CWinApp& App() {
  static CWinApp app("frames");
  return app;
}

// Returns as soon as the queue is empty and never waits. WM_PAINT keeps being generated while a
// window has an invalid region, so a paint handler that did not validate it would keep this loop
// running.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// A video window that paints itself in one colour.
class CColourWnd : public CWnd {
 public:
  explicit CColourWnd(COLORREF colour) : m_colour(colour) {}
  // The window starts in the given parent at (0, 0). Passing it to a frame's Create moves it into
  // that frame.
  BOOL Make(CWnd* parent, int w, int h) {
    return CreateEx(0, AfxRegisterWndClass(0, nullptr, nullptr), nullptr, WS_CHILD | WS_VISIBLE, 0, 0, w, h,
                    parent->m_hWnd, nullptr);
  }
  // The window is destroyed while the object is still a CColourWnd, so the last messages can still
  // reach the WindowProc below. The handle is null if Make was never called or the window has
  // already gone.
  ~CColourWnd() override {
    if (m_hWnd) DestroyWindow();
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Returning 1 reports the background as erased. WM_PAINT fills the whole client area, so
    // nothing is left unpainted.
    if (message == WM_ERASEBKGND) return 1;
    if (message == WM_PAINT) {
      PAINTSTRUCT ps;
      // BeginPaint validates the update region, which is what lets Pump run dry.
      HDC dc = BeginPaint(m_hWnd, &ps);
      RECT r;
      GetClientRect(&r);
      HBRUSH brush = CreateSolidBrush(m_colour);
      FillRect(dc, &r, brush);
      DeleteObject(brush);
      EndPaint(m_hWnd, &ps);
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  COLORREF m_colour;
};

// The local video window as the frames recognise it: by its run-time class.
class CLocalVideoWnd : public CColourWnd {
  DECLARE_DYNAMIC(CLocalVideoWnd)

 public:
  CLocalVideoWnd() : CColourWnd(kLocalColour) {}
};
// The base is given as CWnd because CColourWnd declares no run-time class of its own that the
// chain could refer to.
IMPLEMENT_DYNAMIC(CLocalVideoWnd, CWnd)

// The main dialog as the frames see it: it answers the DirectX question and counts its Internal
// messages, and may move a frame while it re-lays out.
class CHostWnd : public CWnd, public IVideoFrameHost {
 public:
  bool directX = false;
  // The wParam of each Internal message in order of arrival. In these tests 0 is the request to
  // lay out again and 3 the request to leave full screen.
  std::vector<WPARAM> internals;
  std::vector<UINT> commands;
  std::function<void()> onRelayout;
  bool RemoteVideoUsesDirectX() const override { return directX; }
  ~CHostWnd() override {
    if (m_hWnd) DestroyWindow();
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == InternalMessage()) {
      // Recorded before the callback runs, so a further request caused from inside the callback
      // would appear as a second entry.
      internals.push_back(wParam);
      if (wParam == 0 && onRelayout) onRelayout();
      return 0;
    }
    if (message == WM_COMMAND) commands.push_back(LOWORD(wParam));
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

CRect WindowRect(const CWnd& w) {
  CRect r;
  w.GetWindowRect(&r);
  return r;
}

// A window's rectangle in its parent's client coordinates.
CRect PlaceInParent(const CWnd& w) {
  CRect r = WindowRect(w);
  // Only the top-left corner is converted and the rectangle shifted by the difference, so the size
  // is untouched. With the host at (50, 40), a frame at screen (60, 60) becomes (10, 20). For an
  // owned popup GetParent returns the owner, and without a parent or owner the screen rectangle is
  // returned.
  if (HWND parent = ::GetParent(w.m_hWnd)) {
    POINT tl{r.left, r.top};
    ::ScreenToClient(parent, &tl);
    r.OffsetRect(tl.x - r.left, tl.y - r.top);
  }
  return r;
}

class VideoFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs, so it must cope with a
    // setup that stopped halfway.
    ASSERT_NE(Module(), nullptr);
    AfxSetResourceHandle(Module());
    for (WORD id : {shellid::kPictureInPicture, shellid::kLocalSize, shellid::kRemoteSize, shellid::kCallState,
                    shellid::kCallType, shellid::kLXQ, shellid::kRemoteOmbrelLXQ, shellid::kRemoteOmbrelVersion,
                    shellid::kNoConstrainGuest, shellid::kOnTop, shellid::kViewMode, shellid::kUndockedXPosition,
                    shellid::kUndockedYPosition})
      store_.CreateInt(id, 0, kScopeVolatile, nullptr, nullptr);
    // Call state 1 is one of those in which the corner drag is allowed. LXQ at 1 makes the medium
    // video 240 x 180 instead of 176 x 132; tests that need the other size set it before creating
    // their frames.
    Set(shellid::kCallState, 1);
    Set(shellid::kLXQ, 1);
    SetShellStore(&store_);
    // A popup without border or caption has its client origin at its window origin, so pixels in
    // the host's copied surface can be addressed with the frames' client coordinates.
    ASSERT_TRUE(host_.CreateEx(0, AfxRegisterWndClass(0, nullptr, nullptr), "main", WS_POPUP | WS_VISIBLE, 50, 40,
                               800, 600, nullptr, nullptr));
    App().m_pMainWnd = &host_;
    SetForegroundWindow(host_.m_hWnd);
    SetFocus(host_.m_hWnd);
  }
  void TearDown() override {
    // A test that stopped between press and release would otherwise leave the simulated button
    // down for the next one.
    if (GetKeyState(VK_LBUTTON) & 0x8000) qz::input::MouseButton(0, false, {0, 0});
    App().m_pMainWnd = nullptr;
    Pump();
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
  }
  void Set(WORD id, int value) { store_.SetInt(nullptr, id, value); }
  int Get(WORD id) { return store_.GetInt(id); }

  // Declared before the host, so the store is destroyed after it.
  CPropertyStore store_{"SOFTWARE\\Qz\\VideoFramesTest"};
  CHostWnd host_;
};

TEST_F(VideoFrames, FramesAreNamedSizedToTheirClassAndHoldTheirVideoCentred) {
  CLocalVideoWnd local;
  CColourWnd remote(kRemoteColour);
  ASSERT_TRUE(local.Make(&host_, 100, 75));
  ASSERT_TRUE(remote.Make(&host_, 100, 75));
  Set(shellid::kLocalSize, 1);
  Set(shellid::kRemoteSize, 2);
  // This has to precede Create, which already sizes the frames: the rectangles below are checked
  // without a call to ResizeToClass. Of the rectangles passed to Create just the top-left corner
  // survives.
  Set(shellid::kLXQ, 0);
  CLocalVideoFrameWnd localFrame;
  CRemoteVideoFrameWnd remoteFrame;
  ASSERT_TRUE(localFrame.Create(CRect(10, 20, 60, 60), &host_, &local));
  ASSERT_TRUE(remoteFrame.Create(CRect(300, 20, 350, 60), &host_, &remote));
  char name[16] = {};
  localFrame.GetWindowText(name, sizeof name);
  EXPECT_STREQ(name, "local");
  remoteFrame.GetWindowText(name, sizeof name);
  EXPECT_STREQ(name, "remote");
  EXPECT_TRUE(localFrame.IsWindowVisible());
  EXPECT_EQ(::GetParent(local.m_hWnd), localFrame.m_hWnd);
  EXPECT_EQ(::GetParent(remote.m_hWnd), remoteFrame.m_hWnd);

  // Without LXQ: medium 176 x 132, large 352 x 264, each plus the 10 x 12 border, the corner kept.
  struct Case {
    const CVideoFrameWnd* frame;
    const CWnd* video;
    CRect place, videoPlace;
  } cases[] = {
      {&localFrame, &local, CRect(10, 20, 196, 164), CRect(5, 6, 181, 138)},
      {&remoteFrame, &remote, CRect(300, 20, 662, 296), CRect(5, 6, 357, 270)},
  };
  // For the local frame, 10 + 176 + 10 = 196 and 20 + 132 + 12 = 164, with the video inset by 5
  // and 6. For the remote one, 300 + 352 + 10 = 662 and 20 + 264 + 12 = 296.
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceInParent(*c.frame), c.place);
    EXPECT_EQ(PlaceInParent(*c.video), c.videoPlace);
  }

  // The thin border: 2 x 2 more than the video; the same size again still re-lays out.
  Set(shellid::kLXQ, 1);
  // Medium is now 240 x 180, so the frame ends at 10 + 240 + 2 = 252 and 20 + 180 + 2 = 202. The
  // remote frame is not resized here and keeps its earlier size for the pixel checks further down.
  localFrame.SetThinBorder(TRUE);
  localFrame.ResizeToClass();
  EXPECT_EQ(PlaceInParent(localFrame), CRect(10, 20, 252, 202));
  EXPECT_EQ(PlaceInParent(local), CRect(1, 1, 241, 181));
  host_.internals.clear();
  localFrame.ResizeToClass();
  EXPECT_FALSE(host_.internals.empty()) << "a resize notification even when the size was right";
  EXPECT_EQ(PlaceInParent(localFrame), CRect(10, 20, 252, 202));

  // The borders as drawn: a one-pixel white frame, and the skin's pieces around the remote video.
  host_.Invalidate();
  host_.UpdateWindow();
  Pump();
  qz::display::Picture pic;
  ASSERT_TRUE(qz::display::CopySurface(host_.m_hWnd, pic));
  // Right and bottom edges are exclusive, so (251, 201) is the last pixel of the local frame and
  // (661, 295) that of the remote one. The first video pixels lie one border further in: (11, 21)
  // for the thin border, (305, 26) for the 5 x 6 pieces.
  EXPECT_EQ(pic.At(10, 20), RGB(255, 255, 255));
  EXPECT_EQ(pic.At(251, 201), RGB(255, 255, 255));
  EXPECT_EQ(pic.At(11, 21), kLocalColour);
  EXPECT_EQ(pic.At(300, 20), RGB(90, 90, 90));
  EXPECT_EQ(pic.At(661, 295), RGB(90, 90, 90));
  EXPECT_EQ(pic.At(305, 26), kRemoteColour);

  // In picture-in-picture (class 0) the frame keeps its size.
  Set(shellid::kPictureInPicture, 1);
  // A size that the class would not give: a resize to medium would make it 242 x 182, so an
  // unchanged 150 x 120 shows that class 0 leaves the frame alone.
  localFrame.SetWindowPos(nullptr, 0, 0, 150, 120, SWP_NOMOVE | SWP_NOZORDER);
  localFrame.ResizeToClass();
  EXPECT_EQ(WindowRect(localFrame).Size(), CSize(150, 120));
  EXPECT_EQ(localFrame.GetSizeClass(TRUE), 0);
}

TEST_F(VideoFrames, APositionChangeReLaysOutTheParentOnceEvenWhenTheLayoutMovesFrames) {
  CColourWnd remote(kRemoteColour), other(kRemoteColour);
  ASSERT_TRUE(remote.Make(&host_, 10, 10));
  ASSERT_TRUE(other.Make(&host_, 10, 10));
  CRemoteVideoFrameWnd frame, second;
  ASSERT_TRUE(frame.Create(CRect(0, 0, 10, 10), &host_, &remote));
  ASSERT_TRUE(second.Create(CRect(400, 0, 410, 10), &host_, &other));
  int moves = 0;
  // Moving the second frame is itself a position change made during the layout. The x differs on
  // each call (401, then 402), so a nested request would not be hidden by a move to the same
  // place; it would show as a second entry and a higher count.
  host_.onRelayout = [&] {
    ++moves;
    second.SetWindowPos(nullptr, 400 + moves, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  };
  // Creating the frames may already have caused requests, so counting starts after it.
  host_.internals.clear();
  frame.SetWindowPos(nullptr, 30, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(host_.internals, std::vector<WPARAM>{0});
  EXPECT_EQ(moves, 1);
  // The callback refers to locals that are destroyed before the host, so it must not stay
  // installed while the frames go away.
  host_.onRelayout = nullptr;
}

TEST_F(VideoFrames, SizingKeepsTheCornerAnd4To3WithinTheTrackingLimits) {
  CLocalVideoWnd local;
  ASSERT_TRUE(local.Make(&host_, 10, 10));
  Set(shellid::kLocalSize, 1);
  CLocalVideoFrameWnd frame;
  ASSERT_TRUE(frame.Create(CRect(20, 30, 40, 40), &host_, &local));
  MINMAXINFO mm{};
  frame.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  // The minimum is the preferred 240 x 180 plus the 10 x 12 border. The maximum doubles the video
  // but not the border: 480 + 10 = 490 and 360 + 12 = 372.
  EXPECT_EQ(mm.ptMinTrackSize.x, 250);
  EXPECT_EQ(mm.ptMinTrackSize.y, 192);
  EXPECT_EQ(mm.ptMaxTrackSize.x, 490);
  EXPECT_EQ(mm.ptMaxTrackSize.y, 372);

  const CRect at = WindowRect(frame);
  // The proposal is shifted by (-7, 3) and is not 4:3. The handler rewrites it in place: the
  // corner returns to the frame's own, the width of 250 stays, and the height follows as (250 -
  // 10) * 3 / 4 + 12 = 192.
  RECT proposed{at.left - 7, at.top + 3, at.left - 7 + 250, at.top + 3 + 150};
  EXPECT_TRUE(frame.SendMessage(WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed)));
  EXPECT_EQ(CRect(proposed), CRect(at.left, at.top, at.left + 250, at.top + 192));
}

// A remote frame that plays a corner drag when the sizing loop starts, noting where it was meanwhile.
class CScriptedFrame : public CRemoteVideoFrameWnd {
 public:
  POINT dragTo{};
  // Starts as a value that is neither null nor a real window, so the check for null during the
  // drag cannot pass unless the sizing loop was entered.
  HWND parentDuringDrag = reinterpret_cast<HWND>(1);
  int loops = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ENTERSIZEMOVE) {
      ++loops;
      parentDuringDrag = ::GetParent(m_hWnd);
      // The move and the release are injected before the base class sees the message, so they are
      // already there when the loop looks for input. Everything runs on one thread, and without
      // the release the loop would have nothing to end it.
      qz::input::MouseMove(dragTo);
      qz::input::MouseButton(0, false, dragTo);
    }
    return CRemoteVideoFrameWnd::WindowProc(message, wParam, lParam);
  }
};

TEST_F(VideoFrames, TheCornerDragEnlargesAt4To3OnlyWithDirectXAndInTheRightCallStates) {
  CColourWnd remote(kRemoteColour);
  ASSERT_TRUE(remote.Make(&host_, 10, 10));
  Set(shellid::kRemoteSize, 0);  // small: 128 x 96, up to twice that
  CScriptedFrame frame;
  ASSERT_TRUE(frame.Create(CRect(100, 100, 110, 110), &host_, &remote));
  const CRect start = WindowRect(frame);
  ASSERT_EQ(start.Size(), CSize(138, 108));
  // Two pixels inside the exclusive bottom-right edge, within the grip. Ten pixels further left at
  // the same height is already outside it.
  const POINT corner{start.right - 2, start.bottom - 2};
  const LPARAM at = MAKELPARAM(corner.x, corner.y);

  EXPECT_NE(frame.SendMessage(WM_NCHITTEST, 0, at), HTBOTTOMRIGHT) << "not without DirectX";
  host_.directX = true;
  EXPECT_EQ(frame.SendMessage(WM_NCHITTEST, 0, at), HTBOTTOMRIGHT);
  EXPECT_NE(frame.SendMessage(WM_NCHITTEST, 0, MAKELPARAM(corner.x - 10, corner.y)), HTBOTTOMRIGHT);

  // Ringing: the press does nothing.
  Set(shellid::kCallState, 3);
  frame.dragTo = POINT{corner.x + 60, corner.y + 10};
  qz::input::MouseButton(0, true, corner);
  Pump();
  // With no sizing loop the scripted frame never releases the button, so the test does it here.
  qz::input::MouseButton(0, false, corner);
  Pump();
  EXPECT_EQ(frame.loops, 0);
  EXPECT_EQ(WindowRect(frame), start);

  for (int state : {1, 5, 10}) {
    SCOPED_TRACE(state);
    Set(shellid::kCallState, state);
    // Restores size and place, since the previous round left the frame enlarged.
    frame.SetWindowPos(nullptr, 50, 60, 138, 108, SWP_NOZORDER);
    const CRect before = WindowRect(frame);
    const POINT from{before.right - 2, before.bottom - 2};
    // The width leads: 138 + 60 = 198 leaves a video 188 wide, hence 141 high and a frame height
    // of 153, although the pointer moved down by just 10.
    frame.dragTo = POINT{from.x + 60, from.y + 10};
    frame.parentDuringDrag = reinterpret_cast<HWND>(1);
    qz::input::MouseButton(0, true, from);
    Pump();
    EXPECT_EQ(frame.parentDuringDrag, nullptr) << "top-level during the drag";
    EXPECT_EQ(::GetParent(frame.m_hWnd), host_.m_hWnd) << "back in the dialog after it";
    EXPECT_TRUE(frame.GetStyle() & WS_CHILD);
    const CRect after = WindowRect(frame);
    EXPECT_EQ(after.TopLeft(), before.TopLeft()) << "the same place on the screen";
    EXPECT_EQ(after.Width(), 198);
    EXPECT_EQ((after.Width() - 10) * 3, (after.Height() - 12) * 4) << "4:3 in the video";
    EXPECT_EQ(PlaceInParent(remote).Size(), CSize(188, 141));
  }
  // Pulled far past the limit: twice the preferred size at most.
  frame.SetWindowPos(nullptr, 50, 60, 138, 108, SWP_NOZORDER);
  const CRect before = WindowRect(frame);
  frame.dragTo = POINT{before.right + 500, before.bottom + 500};
  qz::input::MouseButton(0, true, POINT{before.right - 2, before.bottom - 2});
  Pump();
  // Twice 128 x 96 plus the border is 266 x 204.
  EXPECT_LE(WindowRect(frame).Width(), 266);
  EXPECT_LE(WindowRect(frame).Height(), 204);
}

TEST_F(VideoFrames, TheFloatingFrameFitsItsChildMinimisesOnCloseAndDocksInsideTheZone) {
  CWnd ref;
  ASSERT_TRUE(ref.CreateEx(0, AfxRegisterWndClass(0, nullptr, nullptr), nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 400, 30,
                           host_.m_hWnd, nullptr));
  Set(shellid::kOnTop, 1);
  // Declared before the floating frame, so the brush outlives the window that was given it.
  CBrush brush;
  brush.CreateSolidBrush(RGB(0, 128, 0));
  CFloatingVideoFrameWnd floating;
  ASSERT_TRUE(floating.Create(&host_, &host_, "Video", nullptr, nullptr, &ref, &brush));
  char title[16] = {};
  floating.GetWindowText(title, sizeof title);
  EXPECT_STREQ(title, "Video");
  EXPECT_EQ(WindowRect(floating), CRect(100, 100, 340, 320));
  EXPECT_TRUE(floating.GetExStyle() & WS_EX_TOPMOST);
  EXPECT_TRUE(GetMenuState(::GetSystemMenu(floating.m_hWnd, FALSE), SC_CLOSE, MF_BYCOMMAND) & MF_GRAYED);
  floating.ShowWindow(SW_SHOW);

  // Fit: the child plus 20, plus the caption and dialog frame; a missing child is 300 x 300.
  floating.SendMessage(InternalMessage(), 0, 0);
  // In numbers, the width is the child's plus 20 and the height the child's plus 41: 300 x 300
  // gives 320 x 341, and the 180 x 144 panel gives 200 x 185.
  EXPECT_EQ(WindowRect(floating).Size(), CSize(320, 341));
  CLocalVideoWnd panel;
  ASSERT_TRUE(panel.CreateEx(0, AfxRegisterWndClass(0, nullptr, nullptr), nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 180,
                             144, floating.m_hWnd, nullptr));
  floating.SetChild(&panel);
  floating.SendMessage(InternalMessage(), 0, 0);
  EXPECT_EQ(WindowRect(floating).Size(), CSize(200, 185));
  CRect client;
  floating.GetClientRect(&client);
  EXPECT_EQ(PlaceInParent(panel).TopLeft(), CPoint((client.Width() - 180) / 2, (client.Height() - 144) / 2));
  // Grown while off the left of the screen: the right edge stays where it was.
  floating.SetWindowPos(nullptr, -400, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  const int right = WindowRect(floating).right;
  panel.SetWindowPos(nullptr, 0, 0, 300, 240, SWP_NOMOVE | SWP_NOZORDER);
  floating.SendMessage(InternalMessage(), 0, 0);
  EXPECT_EQ(WindowRect(floating), CRect(right - 320, 100, right, 100 + 281));

  // The margin starts a drag by the caption; the child does not.
  MSG m;
  // Empties the queue of earlier caption presses, so the one found below can only come from the
  // click on the margin.
  while (PeekMessageA(&m, floating.m_hWnd, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE)) {
  }
  floating.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  ASSERT_TRUE(PeekMessageA(&m, floating.m_hWnd, WM_NCLBUTTONDOWN, WM_NCLBUTTONDOWN, PM_REMOVE));
  EXPECT_EQ(m.wParam, static_cast<WPARAM>(HTCAPTION));

  // Dropped 10 pixels below the reference's bottom-left corner: the dock command; elsewhere, or in the
  // snapshot view, the position is kept.
  const CRect r = WindowRect(ref);
  struct Case {
    int viewMode;
    POINT at;
    bool docks;
  } cases[] = {{0, {r.left, r.bottom + 10}, true}, {0, {r.left + 300, r.bottom + 200}, false},
               {1, {r.left, r.bottom + 10}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.x);
    Set(shellid::kViewMode, c.viewMode);
    // Zeroed for each case, so a position still at 0 after docking shows that the drop did not
    // store one.
    Set(shellid::kUndockedXPosition, 0);
    Set(shellid::kUndockedYPosition, 0);
    host_.commands.clear();
    floating.SetWindowPos(nullptr, c.at.x, c.at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // Ends a move without a real drag; this is the point at which the frame chooses between
    // docking and keeping its position.
    floating.SendMessage(WM_EXITSIZEMOVE, 0, 0);
    Pump();
    EXPECT_EQ(host_.commands, c.docks ? std::vector<UINT>{kDockCommand} : std::vector<UINT>{});
    EXPECT_EQ(Get(shellid::kUndockedXPosition), c.docks ? 0 : c.at.x);
    EXPECT_EQ(Get(shellid::kUndockedYPosition), c.docks ? 0 : c.at.y);
  }

  floating.SendMessage(WM_CLOSE);
  EXPECT_TRUE(::IsWindow(floating.m_hWnd));
  EXPECT_TRUE(floating.IsIconic()) << "Close minimises";
  // The panel is detached before it is destroyed, so the frame is not left with a child that no
  // longer exists.
  floating.SetChild(nullptr);
  panel.DestroyWindow();
}

TEST_F(VideoFrames, FullScreenCoversTheScreenWithTheRemoteVideoAndItsPictureInPicture) {
  CLocalVideoWnd local;
  CColourWnd remote(kRemoteColour);
  ASSERT_TRUE(local.Make(&host_, 10, 10));
  ASSERT_TRUE(remote.Make(&host_, 10, 10));
  Set(shellid::kLocalSize, 1);
  Set(shellid::kRemoteSize, 1);
  CLocalVideoFrameWnd localFrame;
  CRemoteVideoFrameWnd remoteFrame;
  ASSERT_TRUE(localFrame.Create(CRect(10, 10, 20, 20), &host_, &local));
  ASSERT_TRUE(remoteFrame.Create(CRect(300, 10, 310, 20), &host_, &remote));
  const CRect localBefore = PlaceInParent(local);

  // The constructor creates the window and takes over both videos. Destroying the object gives
  // them back, which the end of the test relies on.
  auto full = std::make_unique<CFullScreenWnd>(&host_, &remote, &local, TRUE);
  ASSERT_TRUE(::IsWindow(full->m_hWnd));
  EXPECT_EQ(WindowRect(*full), CRect(0, 0, 1024, 768));
  EXPECT_EQ(::GetParent(remote.m_hWnd), full->m_hWnd);
  EXPECT_EQ(PlaceInParent(remote), CRect(0, 0, 1024, 768));
  CPipWnd* pip = full->GetPipWnd();
  ASSERT_NE(pip, nullptr);
  // The window is 199 x 148. Taking 2 from each side leaves 195 x 144 for the local video, hence
  // (2, 2) to (197, 146) inside it.
  EXPECT_EQ(WindowRect(*pip), CRect(5, 5, 204, 153));
  EXPECT_EQ(::GetParent(local.m_hWnd), pip->m_hWnd);
  EXPECT_EQ(PlaceInParent(local), CRect(2, 2, 197, 146));
  full->ShowPictureInPicture(TRUE);
  EXPECT_EQ(full->GetPipWnd(), pip) << "on twice gives one window";
  EXPECT_TRUE(full->PictureInPictureHitTest(POINT{100, 100}));
  EXPECT_FALSE(full->PictureInPictureHitTest(POINT{300, 300}));

  // The picture-in-picture's surface: a white border of 2 around the local video.
  Pump();
  pip->Invalidate();
  pip->UpdateWindow();
  local.Invalidate();
  local.UpdateWindow();
  qz::display::Picture pic;
  ASSERT_TRUE(qz::display::CopySurface(pip->m_hWnd, pic));
  ASSERT_EQ(pic.width, 199);
  ASSERT_EQ(pic.height, 148);
  EXPECT_EQ(pic.At(0, 0), RGB(255, 255, 255));
  EXPECT_EQ(pic.At(1, 147), RGB(255, 255, 255));
  EXPECT_EQ(pic.At(198, 70), RGB(255, 255, 255));
  EXPECT_EQ(pic.At(2, 2), kLocalColour);
  EXPECT_EQ(pic.At(196, 145), kLocalColour);

  // Closing either window asks the main window to leave full screen.
  host_.internals.clear();
  // WM_CLOSE destroys neither window here; each one passes request 3 to the host and leaves the
  // decision to it.
  full->SendMessage(WM_CLOSE);
  pip->SendMessage(WM_CLOSE);
  Pump();
  EXPECT_EQ(host_.internals, (std::vector<WPARAM>{3, 3}));
  EXPECT_TRUE(::IsWindow(full->m_hWnd));

  full->ShowPictureInPicture(FALSE);
  EXPECT_EQ(full->GetPipWnd(), nullptr);
  EXPECT_EQ(::GetParent(local.m_hWnd), localFrame.m_hWnd);
  EXPECT_EQ(PlaceInParent(local), localBefore);
  // Switched on again so that destroying the full-screen object has to return both videos, not
  // just the remote one.
  full->ShowPictureInPicture(TRUE);
  ASSERT_NE(full->GetPipWnd(), nullptr);
  // Saved beforehand, because the object that holds the handle is gone after the reset.
  const HWND fullHwnd = full->m_hWnd;
  full.reset();
  EXPECT_FALSE(::IsWindow(fullHwnd));
  EXPECT_EQ(::GetParent(remote.m_hWnd), remoteFrame.m_hWnd);
  EXPECT_EQ(::GetParent(local.m_hWnd), localFrame.m_hWnd);
  EXPECT_EQ(PlaceInParent(local), localBefore);
}

}  // namespace
