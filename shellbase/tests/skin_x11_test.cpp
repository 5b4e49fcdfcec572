// A skinned window on a real X server (an Xvfb the test starts): shaped by its skin frame's region, its
// X window shows the surface pixel for pixel where the frame is and the root window through the frame's
// hole, it is drawn again after an outside unmap and map, and a click on the frame arrives at its client
// point.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "display/surfaces.h"
#include "display/x11.h"
#include "framework/afxgdi.h"
#include "framework/afxwin.h"
#include "modules/modules.h"
#include "resources/container.h"
#include "shellbase/tests/dib8_resources.h"
#include "shellbase/tests/root_files.h"
#include "shellbase/skin_frame.h"
#include "test_env.h"
#include "x11_support.h"

// Xlib last: its macros (None, Status, Bool) would rewrite the system's own names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using qz::display::Picture;

// An 8-bit bitmap resource of one colour index; the table gives every index its own colour.
std::vector<uint8_t> Piece(int w, int h, int fill) {
  return dib8test::Resource(
      w, h, [](int i) { return RGB(40, 255 - i, i * 5); }, [&](int, int) { return static_cast<uint8_t>(fill); });
}

// The frame: 10-pixel corners and edges, each piece its own colour, so a misplaced piece shows.
struct Def {
  const char* name;
  int w, h, fill;
};
const Def kPieces[] = {{"K_TLC", 10, 10, 1}, {"K_TRC", 10, 10, 2}, {"K_BLC", 10, 10, 3}, {"K_BRC", 10, 10, 4},
                       {"K_TB", 300, 10, 5}, {"K_BB", 300, 10, 6}, {"K_LB", 10, 300, 7}, {"K_RB", 10, 300, 8}};

CSkinFrame* g_frame = nullptr;
std::vector<MSG> g_clicks;

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
      CRect all;
      GetClientRect(hwnd, &all);
      // The inside in a colour of its own: it must never reach the screen through the hole.
      HBRUSH inside = CreateSolidBrush(RGB(250, 0, 250));
      FillRect(hdc, &all, inside);
      DeleteObject(inside);
      g_frame->Draw(CDC::FromHandle(hdc), all, FALSE);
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

TEST(SkinX11, ShapedBySkinItShowsItsSurfaceOnTheFrameAndTheRootThroughTheHole) {
  x11test::Xvfb xvfb;
  std::string why;
  // Under CI an X server that cannot start is a failure, never a skip.
  ASSERT_TRUE(xvfb.Start(why)) << why;
  ASSERT_TRUE(qz::display::StartX11(xvfb.Name()));
  Display* own = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_TRUE(own);

  qz::res::ResourceContainerBuilder builder;
  for (const Def& d : kPieces)
    ASSERT_TRUE(builder.Add(qz::res::ResourceId::Id(2), qz::res::ResourceId::Name(d.name), 0, Piece(d.w, d.h, d.fill)));
  HMODULE module =
      LoadLibraryExA(dib8test::WritePath("skin.lrc", builder.Build()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(module);
  HINSTANCE old = AfxGetResourceHandle();
  AfxSetResourceHandle(module);
  CSkinFrame frame("K_", nullptr);
  g_frame = &frame;

  Picture before, after, surface;
  ASSERT_TRUE(x11test::CaptureScreen(xvfb.Name(), before, why)) << why;
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "skinX11";
  RegisterClassA(&wc);
  const RECT at{120, 90, 320, 190};
  HWND w =
      CreateWindowExA(0, "skinX11", "skinned", WS_POPUP, at.left, at.top, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  CRgn region;
  frame.BuildRegion(200, 100, &region);
  SetWindowRgn(w, static_cast<HRGN>(region.Detach()), FALSE);
  ShowWindow(w, SW_SHOW);
  UpdateWindow(w);
  ASSERT_TRUE(qz::display::X11Flush());
  const Window id = qz::display::X11WindowOf(w);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(qz::display::CopySurface(w, surface));
  // The frame's own pixels are on the surface where the region says.
  EXPECT_NE(surface.pixels[0], surface.pixels[size_t{50} * 200 + 100]) << "the corner was drawn";

  auto check = [&](const char* when) {
    ASSERT_TRUE(x11test::CaptureScreen(xvfb.Name(), after, why)) << why;
    int wrongFrame = 0, wrongHole = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool onFrame = y < 10 || y >= 90 || x < 10 || x >= 190;
        const size_t s = size_t(at.top + y) * size_t(after.width) + size_t(at.left + x);
        if (onFrame) {
          wrongFrame += after.pixels[s] != surface.pixels[size_t(y) * 200 + size_t(x)];
        } else {
          wrongHole += after.pixels[s] != before.pixels[s];
        }
      }
    EXPECT_EQ(wrongFrame, 0) << when << ": the frame shows its surface pixel for pixel";
    EXPECT_EQ(wrongHole, 0) << when << ": through the frame's hole the root window shows";
  };
  check("shown");
  XUnmapWindow(own, id);
  XSync(own, False);
  XMapWindow(own, id);
  XSync(own, False);
  ASSERT_TRUE(qz::display::X11Flush());
  check("mapped again");

  // A click on the left edge arrives at its client point; the window has no frame of the platform's.
  g_clicks.clear();
  XTestFakeMotionEvent(own, -1, at.left + 4, at.top + 50, CurrentTime);
  XTestFakeButtonEvent(own, 1, True, CurrentTime);
  XTestFakeButtonEvent(own, 1, False, CurrentTime);
  XSync(own, False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_clicks.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(g_clicks.size(), 2u) << "no click arrived";
  EXPECT_EQ(g_clicks[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(LOWORD(g_clicks[0].lParam), 4);
  EXPECT_EQ(HIWORD(g_clicks[0].lParam), 50);
  EXPECT_EQ(g_clicks[1].message, WM_LBUTTONUP);

  DestroyWindow(w);
  g_frame = nullptr;
  AfxSetResourceHandle(old);
  FreeLibrary(module);
  XCloseDisplay(own);
}

}  // namespace
