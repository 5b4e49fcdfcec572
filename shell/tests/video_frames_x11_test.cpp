// The remote video frame's corner drag on a real X server (an Xvfb of the test's own), driven only through
// XTest: with the remote video drawn through DirectX and the call idle, connecting or in video, pulling the
// bottom-right corner enlarges the frame at 4:3 within its tracking limits, the frame a top-level X window
// of its own during the drag and back inside the dialog after it; while a call rings the press does nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "display/x11.h"
#include "main_dlg.h"
#include "main_dlg_test_support.h"
#include "remote_video_wnd.h"
#include "resource_ids.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "video_frame_wnd.h"
#include "win32.h"
#include "x11_support.h"

// Xlib last: its macros (None, Status, Bool) would rewrite the system's own names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using maindlgtest::CRecordingApp;
using maindlgtest::ProgramModulePath;
using maindlgtest::Pump;
using namespace shellid;

x11test::Xvfb* g_xvfb = nullptr;

CRect ScreenRect(HWND w) {
  CRect r;
  ::GetWindowRect(w, &r);
  return r;
}

bool PumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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

// A press at `from`, `steps` moves to `from` + (dx, dy), each waiting (up to 2 s) until `follower`
// changes its rectangle, since queued moves are merged into one, then `during` (on this thread, while the
// UI thread is in the drag) and the release.
void Drag(Display* d, POINT from, int dx, int dy, int steps, HWND follower, const std::function<void()>& during) {
  XTestFakeMotionEvent(d, -1, from.x, from.y, CurrentTime);
  XSync(d, False);
  Pause();
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XSync(d, False);
  Pause();
  for (int i = 1; i <= steps; ++i) {
    const CRect before = ScreenRect(follower);
    XTestFakeMotionEvent(d, -1, from.x + dx * i / steps, from.y + dy * i / steps, CurrentTime);
    XSync(d, False);
    Pause();
    for (int t = 0; t < 100 && ScreenRect(follower) == before; ++t)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  during();
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  Pause();
}

class RemoteFrameOnX : public ::testing::Test {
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
    module_ = LoadLibraryExA(ProgramModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
    maindlgtest::CreateFaceProperties(store_);
    for (WORD id : {kLocalSize, kRemoteSize, kNoConstrainGuest, kCallType, kRemoteOmbrelLXQ})
      store_.CreateInt(id, 0, 2, nullptr, nullptr);
    store_.CreateInt(kUseDirectX, 1, 2, nullptr, nullptr);
    store_.SetInt(nullptr, kDocked, 1);
    SetShellStore(&store_);
    CMainDlg::ForgetFirstShow();
    ASSERT_TRUE(dlg_.Create(IDD_MAIN, nullptr));
    ::KillTimer(dlg_.m_hWnd, kStartupTimer);
    app_.m_pMainWnd = &dlg_;
    dlg_.ShowMainWindow(0, 1);
    Pump();
    ASSERT_TRUE(qz::display::X11Flush());
    Pump();
    ASSERT_TRUE(dlg_.RemoteVideoUsesDirectX());
  }
  void TearDown() override {
    app_.m_pMainWnd = nullptr;
    if (dlg_.m_hWnd) dlg_.DestroyWindow();
    Pump();
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
    if (module_) FreeLibrary(module_);
  }

  CRecordingApp app_;
  HMODULE module_ = nullptr;
  CPropertyStore store_{kShellStoreRoot};
  CMainDlg dlg_;
};

TEST_F(RemoteFrameOnX, TheCornerDragEnlargesTheRemoteFrameAt4To3AsATopLevelWindowExceptWhileACallRings) {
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

}  // namespace
