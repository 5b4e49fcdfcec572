// The X11 presenter under an Xvfb this test starts: a window with a region is a real, shaped X window
// whose pixels are its surface's, it comes back after being unmapped and mapped, and a click made through
// XTest arrives as WM_LBUTTONDOWN/UP at the right client point; a top-level window made a child loses its
// own X window, and an owned window stays stacked above its owner.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "display/surfaces.h"
#include "display/x11.h"
#include "gdi/gdi.h"
#include "user/userinput.h"
#include "x11_support.h"

namespace {

using qz::display::Picture;
using x11test::CaptureScreen;
using x11test::Xvfb;

std::vector<MSG> g_clicks;

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
      // A pattern in which every column and row differs, so a shifted or scaled picture shows.
      RECT client;
      GetClientRect(hwnd, &client);
      for (int y = 0; y < client.bottom; y += 4)
        for (int x = 0; x < client.right; x += 4) {
          HBRUSH b = CreateSolidBrush(RGB(x & 0xFF, y & 0xFF, (x * 7 + y * 3) & 0xFF));
          RECT r{x, y, x + 4, y + 4};
          FillRect(hdc, &r, b);
          DeleteObject(b);
        }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      g_clicks.push_back(MSG{hwnd, msg, wParam, lParam, 0, {0, 0}});
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// One X server per test process: the process has one X connection for its whole life.
Xvfb* g_xvfb = nullptr;

class X11 : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete g_xvfb;
    g_xvfb = nullptr;
  }
  void SetUp() override {
    std::string why;
    if (!g_xvfb) {
      g_xvfb = new Xvfb;
      // Under CI an X server that cannot start is a failure, never a skip.
      ASSERT_TRUE(g_xvfb->Start(why)) << why;
      ASSERT_TRUE(qz::display::StartX11(g_xvfb->Name()));
    }
    own_ = XOpenDisplay(g_xvfb->Name().c_str());
    ASSERT_TRUE(own_);
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "x11Test";
    RegisterClassA(&wc);
  }
  void TearDown() override {
    if (own_) XCloseDisplay(own_);
  }
  // Runs the window's messages until `done` or ten seconds of real time.
  template <class F>
  bool PumpUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  const std::string& Name() const { return g_xvfb->Name(); }
  Display* own_ = nullptr;
};

TEST_F(X11, ShapedWindowIsARealXWindowShowingItsSurfaceAndComesBackAfterRemapping) {
  Picture before, after, surface;
  std::string why;
  ASSERT_TRUE(CaptureScreen(Name(), before, why)) << why;

  const RECT at{100, 80, 300, 230};
  HWND w = CreateWindowExA(0, "x11Test", "shaped", WS_POPUP | WS_CAPTION, at.left, at.top, 200, 150, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_TRUE(w);
  // An L-shaped region with a notch out of its corner.
  HRGN region = CreateRectRgn(0, 0, 200, 60);
  HRGN leg = CreateRectRgn(0, 60, 90, 150);
  CombineRgn(region, region, leg, RGN_OR);
  DeleteObject(leg);
  SetWindowRgn(w, region, FALSE);
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  ASSERT_TRUE(qz::display::X11Flush());

  const Window id = qz::display::X11WindowOf(w);
  ASSERT_NE(id, 0u);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(own_, id, &a));
  EXPECT_EQ(a.map_state, IsViewable);
  EXPECT_EQ(a.x, 100);
  EXPECT_EQ(a.y, 80);
  EXPECT_EQ(a.width, 200);
  EXPECT_EQ(a.height, 150);

  ASSERT_TRUE(qz::display::CopySurface(w, surface));
  auto check = [&](const char* when) {
    ASSERT_TRUE(CaptureScreen(Name(), after, why)) << why;
    int wrongInside = 0, wrongOutside = 0;
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool inside = y < 60 || x < 90;
        const size_t s = size_t(at.top + y) * size_t(after.width) + size_t(at.left + x);
        if (inside)
          wrongInside += after.pixels[s] != surface.pixels[size_t(y) * 200 + size_t(x)];
        else
          wrongOutside += after.pixels[s] != before.pixels[s];
      }
    EXPECT_EQ(wrongInside, 0) << when << ": the window shows its surface pixel for pixel";
    EXPECT_EQ(wrongOutside, 0) << when << ": outside its region the root window shows";
  };
  check("shown");

  // Unmapped and mapped again from outside, it is exposed and drawn again.
  XUnmapWindow(own_, id);
  XSync(own_, False);
  ASSERT_TRUE(CaptureScreen(Name(), after, why)) << why;
  EXPECT_EQ(after.pixels[size_t(at.top + 10) * size_t(after.width) + size_t(at.left + 10)],
            before.pixels[size_t(at.top + 10) * size_t(before.width) + size_t(at.left + 10)]);
  XMapWindow(own_, id);
  XSync(own_, False);
  ASSERT_TRUE(qz::display::X11Flush());
  check("mapped again");

  // Hidden by the program, the X window is unmapped; destroyed, it goes.
  ShowWindow(w, SW_HIDE);
  ASSERT_TRUE(qz::display::X11Flush());
  ASSERT_TRUE(XGetWindowAttributes(own_, id, &a));
  EXPECT_EQ(a.map_state, IsUnmapped);
  DestroyWindow(w);
  ASSERT_TRUE(qz::display::X11Flush());
  EXPECT_EQ(qz::display::X11WindowOf(w), 0u);
}

TEST_F(X11, ClickThroughXTestArrivesAtTheRightClientPoint) {
  int event, error, major, minor;
  ASSERT_TRUE(XTestQueryExtension(own_, &event, &error, &major, &minor));
  // The client area starts 3 pixels in and under an 18-pixel caption.
  HWND w = CreateWindowExA(0, "x11Test", "click", WS_POPUP | WS_CAPTION | WS_VISIBLE, 300, 200, 160, 120, nullptr,
                           nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  UpdateWindow(w);
  ASSERT_TRUE(qz::display::X11Flush());
  g_clicks.clear();
  XTestFakeMotionEvent(own_, -1, 300 + 3 + 30, 200 + 21 + 40, CurrentTime);
  XTestFakeButtonEvent(own_, 1, True, CurrentTime);
  XTestFakeButtonEvent(own_, 1, False, CurrentTime);
  XSync(own_, False);
  ASSERT_TRUE(PumpUntil([] { return g_clicks.size() >= 2; })) << "no click arrived";
  EXPECT_EQ(g_clicks[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(g_clicks[0].wParam, MK_LBUTTON);
  EXPECT_EQ(LOWORD(g_clicks[0].lParam), 30);
  EXPECT_EQ(HIWORD(g_clicks[0].lParam), 40);
  EXPECT_EQ(g_clicks[1].message, WM_LBUTTONUP);
  EXPECT_EQ(LOWORD(g_clicks[1].lParam), 30);
  EXPECT_EQ(HIWORD(g_clicks[1].lParam), 40);
  DestroyWindow(w);
}

}  // namespace

TEST_F(X11, ATopLevelWindowThatBecomesAChildLeavesTheScreenToItsParentsXWindow) {
  HWND parent = CreateWindowExA(0, "x11Test", "parent", WS_POPUP | WS_VISIBLE, 50, 50, 300, 200, nullptr, nullptr,
                                nullptr, nullptr);
  HWND w = CreateWindowExA(0, "x11Test", "piece", WS_POPUP | WS_VISIBLE, 120, 90, 80, 60, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_TRUE(parent && w);
  ASSERT_TRUE(qz::display::X11Flush());
  const Window id = qz::display::X11WindowOf(w);
  ASSERT_NE(id, 0u);
  const Window parentId = qz::display::X11WindowOf(parent);

  // Made a child as a frame leaving a drag does: the style first, then the parent, then a move.
  SetWindowLongA(w, GWL_STYLE, static_cast<LONG>((GetWindowLongA(w, GWL_STYLE) & ~WS_POPUP) | WS_CHILD));
  SetParent(w, parent);
  SetWindowPos(w, HWND_TOP, 70, 40, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_TRUE(qz::display::X11Flush());
  EXPECT_EQ(qz::display::X11WindowOf(w), 0u);
  ::Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  ASSERT_TRUE(XQueryTree(own_, DefaultRootWindow(own_), &root, &up, &children, &count));
  bool stillThere = false;
  for (unsigned i = 0; i < count; ++i) stillThere |= children[i] == id;
  if (children) XFree(children);
  EXPECT_FALSE(stillThere) << "its own X window is gone";
  EXPECT_EQ(qz::display::X11WindowOf(parent), parentId);

  // Top-level again, it gets an X window of its own once more.
  SetWindowLongA(w, GWL_STYLE, static_cast<LONG>((GetWindowLongA(w, GWL_STYLE) & ~WS_CHILD) | WS_POPUP));
  ShowWindow(w, SW_HIDE);
  SetParent(w, nullptr);
  ShowWindow(w, SW_SHOWNA);
  ASSERT_TRUE(qz::display::X11Flush());
  EXPECT_NE(qz::display::X11WindowOf(w), 0u);
  DestroyWindow(w);
  DestroyWindow(parent);
  ASSERT_TRUE(qz::display::X11Flush());
}

TEST_F(X11, AnOwnedWindowStaysAboveItsOwnerOnTheXServerWhenTheOwnerIsShownAfterIt) {
  HWND owner = CreateWindowExA(0, "x11Test", "owner", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
  HWND owned =
      CreateWindowExA(0, "x11Test", "owned", WS_POPUP | WS_VISIBLE, 5, 5, 100, 80, owner, nullptr, nullptr, nullptr);
  ASSERT_TRUE(owner && owned);
  ShowWindow(owner, SW_SHOW);
  ASSERT_TRUE(qz::display::X11Flush());
  const Window ownerId = qz::display::X11WindowOf(owner), ownedId = qz::display::X11WindowOf(owned);
  ASSERT_TRUE(ownerId && ownedId);
  // The root's children, bottom first.
  auto stackedAbove = [&] {
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    int ownerAt = -1, ownedAt = -1;
    if (XQueryTree(own_, DefaultRootWindow(own_), &root, &up, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        if (children[i] == ownerId) ownerAt = static_cast<int>(i);
        if (children[i] == ownedId) ownedAt = static_cast<int>(i);
      }
      if (children) XFree(children);
    }
    return ownerAt >= 0 && ownedAt > ownerAt;
  };
  EXPECT_TRUE(stackedAbove());
  // Moved, the owner is raised on the X server and its owned window with it.
  SetWindowPos(owner, HWND_TOP, 10, 10, 0, 0, SWP_NOSIZE);
  ASSERT_TRUE(qz::display::X11Flush());
  EXPECT_TRUE(stackedAbove());
  DestroyWindow(owner);
  ASSERT_TRUE(qz::display::X11Flush());
}
