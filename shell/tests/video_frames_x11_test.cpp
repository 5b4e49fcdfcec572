// The video windows on a real X server (an Xvfb of the test's own), driven only through XTest. The remote
// frame's corner drag: with the remote video drawn through DirectX and the call idle, connecting or in
// video, pulling the bottom-right corner enlarges the frame at 4:3 within its tracking limits, the frame a
// top-level X window of its own during the drag and back inside the dialog after it; while a call rings
// the press does nothing. Full screen: an X window over the whole screen showing its surface, with the
// picture-in-picture in its corner; Escape, and Alt+F4 with its exit question, give both video windows
// back to their frames. A right-click opens the menu of the video under it (in full screen the
// picture-in-picture's is the local one). The floating frame dragged by its margin keeps its place, or
// docks when dropped inside the docking zone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "callcontrol/tests/video_fixture.h"
#include "connection/connection_store.h"
#include "display/surfaces.h"
#include "display/x11.h"
#include "full_screen_wnd.h"
#include "local_video_wnd.h"
#include "main_dlg.h"
#include "main_dlg_test_support.h"
#include "remote_video_wnd.h"
#include "resource_ids.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "test_env.h"
#include "user/movesize.h"
#include "video_frame_wnd.h"
#include "win32.h"
#include "x11_support.h"

// Xlib last: its macros (None, Status, Bool) would rewrite the system's own names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using maindlgtest::CRecordingApp;
using maindlgtest::ProgramModulePath;
using namespace shellid;

x11test::Xvfb* g_xvfb = nullptr;

// The dialog with its message filter reachable, as the application's loop calls it.
// It notes the first item of every popup menu it opens.
class CFilteredDlg : public CMainDlg {
 public:
  std::vector<UINT> menusOpened;
  BOOL Filter(MSG* msg) { return PreTranslateMessage(msg); }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_INITMENUPOPUP) menusOpened.push_back(::GetMenuItemID(reinterpret_cast<HMENU>(wParam), 0));
    return CMainDlg::WindowProc(message, wParam, lParam);
  }
};
CFilteredDlg* g_dlg = nullptr;

void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (g_dlg && g_dlg->m_hWnd && g_dlg->Filter(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

CRect ScreenRect(HWND w) {
  CRect r;
  ::GetWindowRect(w, &r);
  return r;
}

bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + qztest::Scaled(std::chrono::seconds(10));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Runs an XTest script on a connection of its own while this thread serves its windows (the sizing loop
// runs here, as it would for a person).
void Drive(const std::function<void(Display*)>& script) {
  std::atomic<bool> finished{false};
  std::thread driver([&] {
    if (Display* d = XOpenDisplay(g_xvfb->Name().c_str())) {
      script(d);
      XSync(d, False);
      XCloseDisplay(d);
    }
    finished = true;
  });
  PumpUntil([&] { return finished.load(); });
  driver.join();
  qz::display::X11Flush();
  Pump();
}

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(60)); }

// Whether a window that SpyOnMoveLoop watches is in its move or size loop.
std::atomic<bool> g_inMoveLoop{false};
WNDPROC g_spiedProc = nullptr;
LRESULT MoveLoopSpy(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_ENTERSIZEMOVE) g_inMoveLoop = true;
  if (msg == WM_EXITSIZEMOVE) g_inMoveLoop = false;
  return CallWindowProcA(g_spiedProc, hwnd, msg, wParam, lParam);
}
void SpyOnMoveLoop(HWND hwnd) {
  g_inMoveLoop = false;
  g_spiedProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MoveLoopSpy)));
}
void EndSpy(HWND hwnd) { SetWindowLongPtrA(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_spiedProc)); }

// A press at `from`, `steps` moves to `from` + (dx, dy), each waiting until `follower` changes its
// rectangle, since queued moves are merged into one, then `during` (on this thread, while the UI thread
// is in the drag) and the release. With `loopFirst` the moves wait for the spied window's move loop:
// a loop started from where the pointer is by then would not see a move made before it.
void Drag(Display* d, POINT from, int dx, int dy, int steps, HWND follower, const std::function<void()>& during,
          bool loopFirst = false) {
  XTestFakeMotionEvent(d, -1, from.x, from.y, CurrentTime);
  XSync(d, False);
  Pause();
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  Pause();
  const auto limit = qztest::Scaled(std::chrono::seconds(2));
  const auto waitUntil = [&](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  if (loopFirst) waitUntil([] { return g_inMoveLoop.load(); });
  for (int i = 1; i <= steps; ++i) {
    const CRect before = ScreenRect(follower);
    XTestFakeMotionEvent(d, -1, from.x + dx * i / steps, from.y + dy * i / steps, CurrentTime);
    XSync(d, False);
    Pause();
    waitUntil([&] { return !(ScreenRect(follower) == before); });
  }
  during();
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  Pause();
}

class VideoOnX : public cfxtest::VideoTest {
 protected:
  static void SetUpTestSuite() {
    g_xvfb = new x11test::Xvfb;
    std::string why;
    // Under CI an X server that cannot start is a failure, never a skip.
    if (!g_xvfb->Start(why) || !qz::display::StartX11(g_xvfb->Name())) {
      delete g_xvfb;
      g_xvfb = nullptr;
      ADD_FAILURE() << "no X server: " << why;
    }
  }
  static void TearDownTestSuite() {
    delete g_xvfb;
    g_xvfb = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(g_xvfb);
    VideoTest::SetUp();
    module_ = LoadLibraryExA(ProgramModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
    // The video windows need the video objects and the connection's properties.
    CoInitialize(nullptr);
    ASSERT_EQ(CreateConnectionProperties(), 1);
    fakes_.SetHandler(cfx::Backend::Zqv, "zqvControl", [](const cfxtest::FakeCall& c) -> int64_t {
      if (static_cast<int>(c.args[1]) == ZQV_CNTL_QUERY_RECV_ONLY) *c.Pointer<DWORD>(2) = 0;
      return 0;
    });
    maindlgtest::CreateFaceProperties(store_);
    store_.CreateString(kCaptureDriverName, "None", 2, nullptr, nullptr);
    for (WORD id : {kLocalSize, kRemoteSize, kFullScreen, kMirrorLocalVideo, kForceReceiveOnly, kNoConstrainGuest,
                    kCallType, kRemoteOmbrelLXQ, kRemoteCameraLive})
      store_.CreateInt(id, 0, 2, nullptr, nullptr);
    store_.CreateInt(kUseDirectX, 1, 2, nullptr, nullptr);
    store_.SetInt(nullptr, kDocked, 1);
    SetShellStore(&store_);
    CMainDlg::ForgetFirstShow();
    ASSERT_TRUE(dlg_.Create(IDD_MAIN, nullptr));
    g_dlg = &dlg_;
    ::KillTimer(dlg_.m_hWnd, kStartupTimer);
    app_.m_pMainWnd = &dlg_;
    dlg_.ShowMainWindow(0, 1);
    Pump();
    ASSERT_TRUE(qz::display::X11Flush());
    Pump();
    ASSERT_TRUE(dlg_.RemoteVideoUsesDirectX());
    ASSERT_TRUE(dlg_.GetLocalVideoWnd() && dlg_.GetRemoteVideoWnd());
  }
  void TearDown() override {
    app_.m_pMainWnd = nullptr;
    g_dlg = nullptr;
    if (dlg_.m_hWnd) dlg_.DestroyWindow();
    Pump();
    SetShellStore(nullptr);
    DestroyConnectionProperties();
    CoUninitialize();
    AfxSetResourceHandle(nullptr);
    if (module_) FreeLibrary(module_);
    VideoTest::TearDown();
  }

  CRecordingApp app_;
  HMODULE module_ = nullptr;
  CPropertyStore store_{kShellStoreRoot};
  CFilteredDlg dlg_;
};

TEST_F(VideoOnX, TheCornerDragEnlargesTheRemoteFrameAt4To3AsATopLevelWindowExceptWhileACallRings) {
  CRemoteVideoFrameWnd* frame = dlg_.GetRemoteVideoFrame();
  ASSERT_TRUE(frame && frame->m_hWnd);
  ASSERT_EQ(::GetParent(frame->m_hWnd), dlg_.m_hWnd);
  const SIZE extra = frame->GetExtraSize();
  const HWND video = dlg_.GetRemoteVideoWnd()->m_hWnd;

  // Seen from the driver's thread at the end of each drag, before the release.
  bool wasTopLevel = false, hadOwnXWindow = false;
  CRect during;
  auto watch = [&] {
    wasTopLevel = ::GetParent(frame->m_hWnd) == nullptr && (::GetWindowLongA(frame->m_hWnd, GWL_STYLE) & WS_POPUP);
    hadOwnXWindow = qz::display::X11WindowOf(frame->m_hWnd) != 0;
    during = ScreenRect(frame->m_hWnd);
  };
  // Drags the corner by (dx, dy) in `steps` steps with the call in `state`.
  auto dragCorner = [&](int state, int dx, int dy, int steps) {
    store_.SetInt(nullptr, kCallState, state);
    frame->ResizeToClass();
    Pump();
    ASSERT_TRUE(qz::display::X11Flush());
    Pump();
    dlg_.SetFocus();
    const CRect r = ScreenRect(frame->m_hWnd);
    const POINT corner{r.right - 2, r.bottom - 2};
    ASSERT_EQ(::WindowFromPoint(corner), frame->m_hWnd) << "the corner shows the frame's own border";
    ASSERT_EQ(qz::display::X11WindowOf(frame->m_hWnd), 0u) << "inside the dialog's X window";
    wasTopLevel = hadOwnXWindow = false;
    Drive([&](Display* d) { Drag(d, corner, dx, dy, steps, frame->m_hWnd, watch); });
    PumpUntil([&] { return ::GetCapture() == nullptr; });
    ASSERT_TRUE(qz::display::X11Flush());
  };

  for (int state : {1, 5, 10}) {
    SCOPED_TRACE(state);
    store_.SetInt(nullptr, kCallState, state);
    frame->ResizeToClass();
    Pump();
    const CRect before = ScreenRect(frame->m_hWnd);
    const videoframe::TrackLimits limits = frame->GetTrackingLimits();
    ASSERT_GT(limits.max.cx, before.Width() + 40) << "room to grow";
    dragCorner(state, 40, 10, 3);
    EXPECT_TRUE(wasTopLevel) << "top-level during the drag";
    EXPECT_TRUE(hadOwnXWindow) << "shown by an X window of its own while top-level";
    EXPECT_EQ(::GetParent(frame->m_hWnd), dlg_.m_hWnd) << "back in the dialog after it";
    EXPECT_TRUE(frame->GetStyle() & WS_CHILD);
    EXPECT_FALSE(frame->GetStyle() & WS_POPUP);
    EXPECT_EQ(qz::display::X11WindowOf(frame->m_hWnd), 0u) << "drawn inside the dialog's X window again";
    EXPECT_EQ(during.TopLeft(), before.TopLeft()) << "the corner moves, the top-left stays";
    // Back in the dialog, where the normal view's layout places it by its new size.
    const CRect after = ScreenRect(frame->m_hWnd);
    EXPECT_EQ(after.Size(), during.Size());
    EXPECT_GT(after.Width(), before.Width());
    EXPECT_EQ((after.Width() - extra.cx) * 3, (after.Height() - extra.cy) * 4) << "4:3 in the video";
    EXPECT_GE(after.Width(), limits.min.cx);
    EXPECT_LE(after.Width(), limits.max.cx);
    EXPECT_LE(after.Height(), limits.max.cy);
    EXPECT_EQ(ScreenRect(video).Size(), CSize(after.Width() - extra.cx, after.Height() - extra.cy))
        << "the video fills the frame inside its border";
  }

  // Pulled far past the limit: the tracking maximum, still 4:3.
  {
    const videoframe::TrackLimits limits = frame->GetTrackingLimits();
    dragCorner(10, 700, 500, 2);
    const CRect after = ScreenRect(frame->m_hWnd);
    EXPECT_LE(after.Width(), limits.max.cx);
    EXPECT_LE(after.Height(), limits.max.cy);
    EXPECT_TRUE(after.Width() == limits.max.cx || after.Height() == limits.max.cy) << "grown to a limit";
    EXPECT_EQ(::GetParent(frame->m_hWnd), dlg_.m_hWnd);
  }

  // A call ringing: the press does nothing.
  {
    store_.SetInt(nullptr, kCallState, 3);
    frame->ResizeToClass();
    Pump();
    const CRect before = ScreenRect(frame->m_hWnd);
    dragCorner(3, 40, 10, 2);
    EXPECT_FALSE(wasTopLevel);
    EXPECT_FALSE(hadOwnXWindow);
    EXPECT_EQ(::GetParent(frame->m_hWnd), dlg_.m_hWnd);
    EXPECT_EQ(ScreenRect(frame->m_hWnd), before);
  }
}

// A key through XTest, with Alt held when asked.
void Key(Display* d, KeySym key, bool alt = false) {
  const KeyCode altCode = XKeysymToKeycode(d, XK_Alt_L);
  if (alt) XTestFakeKeyEvent(d, altCode, True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, key), False, CurrentTime);
  if (alt) XTestFakeKeyEvent(d, altCode, False, CurrentTime);
  XSync(d, False);
  Pause();
}

CRect InParent(HWND w) {
  CRect r = ScreenRect(w);
  ::ScreenToClient(::GetParent(w), reinterpret_cast<POINT*>(&r.left));
  ::ScreenToClient(::GetParent(w), reinterpret_cast<POINT*>(&r.right));
  return r;
}

TEST_F(VideoOnX, FullScreenIsAnXWindowOverTheScreenAndEscapeOrAltF4GivesTheVideoBackToItsFrames) {
  const HWND local = dlg_.GetLocalVideoWnd()->m_hWnd, remote = dlg_.GetRemoteVideoWnd()->m_hWnd;
  const CRect localBefore = InParent(local), remoteBefore = InParent(remote);
  store_.SetInt(nullptr, kCallState, 10);
  Pump();
  Display* own = XOpenDisplay(g_xvfb->Name().c_str());
  ASSERT_TRUE(own);
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);

  for (const bool altF4 : {false, true}) {
    SCOPED_TRACE(altF4 ? "Alt+F4" : "Escape");
    dlg_.SendMessage(WM_COMMAND, ID_REMOTE_FULL_SCREEN, 0);
    Pump();
    CFullScreenWnd* full = dlg_.GetFullScreenWnd();
    ASSERT_NE(full, nullptr);
    const HWND fullWnd = full->m_hWnd;
    ASSERT_NE(full->GetPipWnd(), nullptr);
    ::UpdateWindow(fullWnd);
    Pump();
    ASSERT_TRUE(qz::display::X11Flush());
    const unsigned long id = qz::display::X11WindowOf(fullWnd);
    ASSERT_NE(id, 0u);
    ::Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    ASSERT_TRUE(XGetGeometry(own, id, &root, &x, &y, &w, &h, &border, &depth));
    XTranslateCoordinates(own, id, root, 0, 0, &x, &y, &child);
    EXPECT_EQ(CRect(x, y, x + static_cast<int>(w), y + static_cast<int>(h)), CRect(0, 0, cx, cy))
        << "the X window covers the screen";

    // The screen shows the window's surface, pixel for pixel, and the picture-in-picture's white border
    // round the local video in the corner above it.
    qz::display::Picture surface, screen;
    ASSERT_TRUE(qz::display::CopySurface(fullWnd, surface));
    std::string why;
    ASSERT_TRUE(x11test::CaptureScreen(g_xvfb->Name(), screen, why)) << why;
    ASSERT_EQ(screen.width, surface.width);
    ASSERT_EQ(screen.height, surface.height);
    qz::display::Picture pipSurface;
    ASSERT_TRUE(qz::display::CopySurface(full->GetPipWnd()->m_hWnd, pipSurface));
    const CRect pip(5, 5, 204, 153);
    ASSERT_EQ(CSize(pipSurface.width, pipSurface.height), pip.Size());
    size_t differ = 0, differInPip = 0;
    for (int py = 0; py < screen.height; ++py)
      for (int px = 0; px < screen.width; ++px) {
        const uint32_t shown = screen.pixels[size_t(py) * size_t(screen.width) + size_t(px)] & 0xFFFFFF;
        if (pip.PtInRect(CPoint(px, py)))
          differInPip += shown != (pipSurface.pixels[size_t(py - 5) * size_t(pip.Width()) + size_t(px - 5)] & 0xFFFFFF);
        else
          differ += shown != (surface.pixels[size_t(py) * size_t(screen.width) + size_t(px)] & 0xFFFFFF);
      }
    EXPECT_EQ(differ, 0u) << "the capture equals the full-screen surface";
    EXPECT_EQ(differInPip, 0u) << "and the picture-in-picture's over its corner";
    EXPECT_EQ(ScreenRect(full->GetPipWnd()->m_hWnd), CRect(5, 5, 204, 153));
    for (const POINT p : {POINT{5, 5}, POINT{203, 152}, POINT{100, 5}, POINT{5, 100}})
      EXPECT_EQ(screen.At(p.x, p.y), RGB(255, 255, 255)) << "white border at " << p.x << "," << p.y;
    EXPECT_EQ(::GetParent(local), full->GetPipWnd()->m_hWnd);
    EXPECT_EQ(InParent(local), CRect(2, 2, 197, 146));
    EXPECT_EQ(::GetParent(remote), fullWnd);
    EXPECT_EQ(ScreenRect(remote), CRect(0, 0, cx, cy)) << "the remote video over all of it";
    const HWND atPip = ::WindowFromPoint(POINT{100, 100});
    EXPECT_TRUE(atPip == local || ::IsChild(local, atPip)) << "the picture-in-picture above the window that owns it";

    app_.boxes.clear();
    app_.texts.clear();
    Drive([&](Display* d) {
      if (altF4)
        Key(d, XK_F4, true);
      else
        Key(d, XK_Escape);
    });
    ASSERT_TRUE(PumpUntil([&] { return dlg_.GetFullScreenWnd() == nullptr; })) << "full screen left";
    ASSERT_TRUE(qz::display::X11Flush());
    Pump();
    EXPECT_EQ(qz::display::X11WindowOf(fullWnd), 0u);
    EXPECT_EQ(store_.GetInt(kFullScreen), 0);
    EXPECT_EQ(::GetParent(remote), dlg_.GetRemoteVideoFrame()->m_hWnd);
    EXPECT_EQ(::GetParent(local), dlg_.GetLocalVideoFrame()->m_hWnd);
    EXPECT_EQ(InParent(local), localBefore);
    EXPECT_EQ(InParent(remote), remoteBefore);
    if (altF4) {
      // The dialog's own close follows with its exit question; the recording answer keeps the program.
      char question[512] = {};
      LoadStringA(module_, 61167, question, sizeof question);
      ASSERT_FALSE(app_.texts.empty()) << "the exit question";
      EXPECT_EQ(app_.texts.back(), question);
      EXPECT_TRUE(::IsWindow(dlg_.m_hWnd));
    } else {
      EXPECT_TRUE(app_.texts.empty()) << "Escape asks nothing";
    }
  }
  XCloseDisplay(own);
}

// A right-click through XTest at a screen point; the menu it opens is closed with Escape.
void RightClickAndClose(Display* d, POINT at) {
  XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime);
  XSync(d, False);
  Pause();
  XTestFakeButtonEvent(d, 3, True, CurrentTime);
  XSync(d, False);
  Pause();
  XTestFakeButtonEvent(d, 3, False, CurrentTime);
  XSync(d, False);
  for (int i = 0; i < 250; ++i) {
    if (HWND menu = FindWindowA("#32768", nullptr); menu && qz::display::X11WindowOf(menu)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Pause();
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), True, CurrentTime);
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Escape), False, CurrentTime);
  XSync(d, False);
  Pause();
}

TEST_F(VideoOnX, ARightClickOpensTheMenuOfTheVideoUnderItAndInFullScreenThePictureInPicturesIsTheLocalOne) {
  // Each menu known by its first item.
  auto firstItem = [&](UINT menuId) {
    HMENU bar = ::LoadMenuA(module_, MAKEINTRESOURCEA(menuId));
    const UINT id = ::GetMenuItemID(::GetSubMenu(bar, 0), 0);
    ::DestroyMenu(bar);
    return id;
  };
  const UINT localMenu = firstItem(IDM_LOCAL_VIDEO_MENU), remoteMenu = firstItem(IDM_REMOTE_VIDEO_MENU);
  ASSERT_NE(localMenu, remoteMenu);
  const HWND local = dlg_.GetLocalVideoWnd()->m_hWnd, remote = dlg_.GetRemoteVideoWnd()->m_hWnd;
  auto clickAt = [&](POINT at) {
    dlg_.menusOpened.clear();
    dlg_.SetFocus();
    Drive([&](Display* d) { RightClickAndClose(d, at); });
    PumpUntil([&] { return FindWindowA("#32768", nullptr) == nullptr; });
    return dlg_.menusOpened;
  };
  // In the normal view each video window opens its own.
  EXPECT_EQ(clickAt(ScreenRect(local).CenterPoint()), std::vector<UINT>{localMenu});
  EXPECT_EQ(clickAt(ScreenRect(remote).CenterPoint()), std::vector<UINT>{remoteMenu});

  // In full screen the picture-in-picture opens the local one, elsewhere the remote one.
  store_.SetInt(nullptr, kCallState, 10);
  dlg_.SendMessage(WM_COMMAND, ID_REMOTE_FULL_SCREEN, 0);
  Pump();
  ASSERT_NE(dlg_.GetFullScreenWnd(), nullptr);
  ASSERT_TRUE(qz::display::X11Flush());
  EXPECT_EQ(clickAt(POINT{100, 80}), std::vector<UINT>{localMenu});
  EXPECT_EQ(clickAt(POINT{600, 400}), std::vector<UINT>{remoteMenu});
}

TEST_F(VideoOnX, TheFloatingFrameDraggedByItsMarginKeepsItsPlaceOrDocksInsideTheZone) {
  store_.CreateInt(kUndockedXPosition, 600, 2, nullptr, nullptr);
  store_.CreateInt(kUndockedYPosition, 380, 2, nullptr, nullptr);
  dlg_.SendMessage(WM_COMMAND, ID_VIDEO_DOCKED, 0);
  Pump();
  ASSERT_TRUE(qz::display::X11Flush());
  Pump();
  ASSERT_EQ(store_.GetInt(kDocked), 0);
  CFloatingVideoFrameWnd* floating = dlg_.GetFloatingFrame();
  const HWND local = dlg_.GetLocalVideoFrame()->m_hWnd;
  ASSERT_EQ(::GetParent(local), floating->m_hWnd);
  ASSERT_NE(qz::display::X11WindowOf(floating->m_hWnd), 0u);
  // A point of the margin round the local video, in screen coordinates.
  auto margin = [&] {
    POINT p{4, 4};
    ::ClientToScreen(floating->m_hWnd, &p);
    return p;
  };
  auto dragBy = [&](int dx, int dy) {
    const POINT from = margin();
    ASSERT_EQ(::WindowFromPoint(from), floating->m_hWnd);
    dlg_.SetFocus();
    SpyOnMoveLoop(floating->m_hWnd);
    Drive([&](Display* d) { Drag(d, from, dx, dy, 3, floating->m_hWnd, [] {}, true); });
    PumpUntil([&] { return ::GetCapture() == nullptr; });
    Pump();
    EndSpy(floating->m_hWnd);
  };

  // Dropped away from the dialog: where it lies is kept.
  const CRect before = ScreenRect(floating->m_hWnd);
  dragBy(-90, -60);
  const CRect moved = ScreenRect(floating->m_hWnd);
  EXPECT_EQ(moved.TopLeft(), before.TopLeft() + CSize(-90, -60));
  EXPECT_EQ(store_.GetInt(kDocked), 0);
  EXPECT_EQ(CPoint(store_.GetInt(kUndockedXPosition), store_.GetInt(kUndockedYPosition)), moved.TopLeft());

  // Dropped with its corner at the top skin frame's bottom-left: the frame docks.
  const CRect ref = ScreenRect(dlg_.GetSkinFrame(0)->m_hWnd);
  dragBy(ref.left - moved.left, ref.bottom - moved.top);
  ASSERT_TRUE(PumpUntil([&] { return store_.GetInt(kDocked) == 1; })) << "docked";
  EXPECT_EQ(::GetParent(local), dlg_.m_hWnd);
  EXPECT_FALSE(::IsWindowVisible(floating->m_hWnd));
  EXPECT_EQ(CPoint(store_.GetInt(kUndockedXPosition), store_.GetInt(kUndockedYPosition)), moved.TopLeft())
      << "the kept place is the last one outside the zone";
  ASSERT_TRUE(qz::display::X11Flush());
}

}  // namespace
