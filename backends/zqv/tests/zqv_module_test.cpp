// zqv.dll loaded for real: its exports, instances by handle, controls it does not know and the capture
// drivers' descriptions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "callcontrol/backendapi.h"
#include "callcontrol/cfxcodes.h"
#include "core/convert.h"
#include "core/synthcam.h"
#include "gdi/gdi.h"
#include "kernel/clock.h"
#include "kernel/drivemap.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "mm/capture.h"
#include "user/user.h"
#include "user/windowdc.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "modules/modules.h"
#include "zqv_module_fixture.h"

namespace {

using ZqvModule = zqvtest::ZqvModuleFixture;

LRESULT Ignore(void*, int, LPARAM, LPARAM) { return 0; }

TEST_F(ZqvModule, InstancesByHandleAndControlsItDoesNotKnow) {
  ZQVHANDLE other = api_.zqvCreate("Velor\\Ombrel", "Remote");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, instance_);
  int object = 0;
  EXPECT_EQ(api_.zqvRegisterCallback(other, Ignore, &object), ZQV_ERR_OK);
  EXPECT_EQ(api_.zqvRegisterCallback(other, nullptr, nullptr), ZQV_ERR_OK);
  EXPECT_EQ(api_.zqvRelease(other), ZQV_ERR_OK);
  // A released handle names nothing, not even the next instance.
  EXPECT_EQ(api_.zqvRelease(other), ZQV_ERR_INVALID_PARAM);
  EXPECT_EQ(api_.zqvRegisterCallback(other, Ignore, &object), ZQV_ERR_INVALID_PARAM);
  ZQVHANDLE third = api_.zqvCreate("Velor\\Ombrel", "Stills Sender");
  EXPECT_NE(third, other);
  EXPECT_EQ(api_.zqvControl(other, ZQV_CNTL_SET_BITRATE, 10, 0, 0, 0), ZQV_ERR_INVALID_PARAM);
  api_.zqvRelease(third);

  EXPECT_EQ(api_.zqvControl(instance_, ZQV_CNTL_INIT_H324COMM, 0, 0, 0, 0), ZQV_ERR_COMM_UNINITIALIZED);
  EXPECT_EQ(api_.zqvControl(instance_, 999, 0, 0, 0, 0), ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD);
  EXPECT_EQ(api_.zqvControl(instance_, ZQV_CNTL_CONVERT_BITMAP, 0, 0, 0, 0), ZQV_ERR_INVALID_PARAM);
  for (int (*unused)(ZQVHANDLE) :
       {api_.zqvLineAnswerCall, api_.zqvLineDrop, api_.zqvGetLastCommError, api_.zqvGetVideoMode}) {
    EXPECT_EQ(unused(instance_), ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD);
  }
  EXPECT_EQ(api_.zqvLineMakeCall(instance_, "123"), ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD);
}

TEST_F(ZqvModule, DriverDescriptionsFollowTheSystemsList) {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  WritePrivateProfileStringA("drivers", "msvideo", "qzcam.drv", "C:\\WINDOWS\\SYSTEM.INI");
  WritePrivateProfileStringA("drivers.desc", "qzcam.drv", "Synthetic Camera", "C:\\WINDOWS\\SYSTEM.INI");
  char name[512];
  EXPECT_TRUE(api_.zqvcapGetDriverDescription(instance_, 0, name, sizeof name, nullptr, 0));
  EXPECT_STREQ(name, "Synthetic Camera");
  EXPECT_FALSE(api_.zqvcapGetDriverDescription(instance_, 1, name, sizeof name, nullptr, 0));
  EXPECT_FALSE(api_.zqvcapGetDriverDescription(instance_, 10, name, sizeof name, nullptr, 0));
  EXPECT_TRUE(api_.zqvcapGetDriverDescription(instance_, 0xFFFF, name, sizeof name, nullptr, 0));  // display only
  EXPECT_TRUE(api_.zqvcapGetDriverDescription(instance_, -2 & 0xFFFF, name, sizeof name, nullptr, 0));
  EXPECT_FALSE(api_.zqvcapGetDriverDescription(nullptr, 0, name, sizeof name, nullptr, 0));
}

std::atomic<DWORD> g_statusThread{0};
std::atomic<int> g_statusCode{0};
LRESULT OnStatus(HWND, int id, LPCSTR) {
  g_statusCode = id;
  g_statusThread = GetCurrentThreadId();
  return 1;
}

// What the window shows, as top-down RGB.
zqv::RgbImage Shown(HWND window, int w, int h) {
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {40, w, -h, 1, 24, 0, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  zqv::RgbImage image;
  zqv::ToRgb(zqv::Layout::Rgb24, static_cast<const uint8_t*>(bits), w, h, false, nullptr, image);
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  return image;
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// In virtual time: for each size, layout and frame period, T seconds of capture give T / period frames,
// and the window shows the last one exactly as the camera made it.
TEST_F(ZqvModule, TheCaptureWindowShowsTheCameraOnThePlatformClock) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  WritePrivateProfileStringA("drivers", "msvideo", "qzcam.drv", "C:\\WINDOWS\\SYSTEM.INI");
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "ZqvTestParent";
  RegisterClassA(&wc);
  HWND parent = CreateWindowExA(0, "ZqvTestParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 320, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  struct Case {
    int w, h;
    zqv::Layout layout;
    DWORD periodUs;
    bool preview;  // preview mode at periodUs / 1000 ms
  };
  const Case cases[] = {
      {176, 144, zqv::Layout::I420, 66667, false},  {128, 96, zqv::Layout::Yuy2, 100000, false},
      {320, 240, zqv::Layout::Uyvy, 200000, false}, {160, 120, zqv::Layout::Yvu9, 66667, false},
      {240, 180, zqv::Layout::Rgb24, 33367, false}, {352, 288, zqv::Layout::I420, 100000, true},
  };
  for (const Case& c : cases) {
    HWND window = api_.zqvcapCreateCaptureWindow(instance_, "Local", WS_CHILD | WS_VISIBLE, 0, 0, c.w, c.h, parent, 1);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_CONNECT, 0, 0));
    CAPDRIVERCAPS caps{};
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<LPARAM>(&caps)));
    EXPECT_FALSE(caps.fHasOverlay);
    EXPECT_FALSE(api_.zqvAvicap(instance_, WM_CAP_SET_OVERLAY, TRUE, 0));
    BITMAPINFOHEADER format{};
    ASSERT_EQ(api_.zqvAvicap(instance_, WM_CAP_GET_VIDEOFORMAT, 0, 0), static_cast<LRESULT>(sizeof format));
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_GET_VIDEOFORMAT, sizeof format, reinterpret_cast<LPARAM>(&format)));
    format.biWidth = c.w;
    format.biHeight = c.h;
    format.biCompression = zqv::CompressionOf(c.layout);
    format.biBitCount = static_cast<WORD>(zqv::BitCountOf(c.layout));
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_VIDEOFORMAT, sizeof format, reinterpret_cast<LPARAM>(&format)));
    CAPTUREPARMS parms{};
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_GET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)));
    parms.dwRequestMicroSecPerFrame = c.periodUs;
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)));
    api_.zqvAvicap(instance_, WM_CAP_SET_CALLBACK_STATUSA, 0, reinterpret_cast<LPARAM>(OnStatus));
    g_statusCode = 0;
    constexpr DWORD kRunMs = 2000;
    if (c.preview) {
      ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_PREVIEWRATE, c.periodUs / 1000, 0));
      ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_PREVIEW, TRUE, 0));
    } else {
      ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SEQUENCE_NOFILE, 0, 0));
    }
    Sleep(kRunMs);
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_STOP, 0, 0));
    EXPECT_EQ(g_statusCode.load(), IDS_CAP_END);
    EXPECT_NE(g_statusThread.load(), GetCurrentThreadId());  // the capture thread reports
    Pump();
    UpdateWindow(window);
    const zqv::RgbImage shown = Shown(window, c.w, c.h);
    const int64_t last = zqv::ReadFrameNumber(shown);
    const int64_t expected = int64_t{kRunMs} * 1000 / c.periodUs;  // frames 0..T/period
    EXPECT_NEAR(static_cast<double>(last), static_cast<double>(expected), 1.0) << c.w << "x" << c.h;
    if (last >= 0) {
      // Pixel for pixel the frame as it is drawn: made in the camera's layout, then 24-bit RGB.
      const std::vector<uint8_t> raw = zqv::SyntheticFrame(static_cast<uint32_t>(last), c.w, c.h, c.layout,
                                                           c.preview ? c.periodUs / 1000 * 1000 : c.periodUs);
      zqv::RgbImage want;
      zqv::ToRgb(c.layout, raw.data(), c.w, c.h, true, nullptr, want);
      EXPECT_EQ(shown.rgb, want.rgb) << c.w << "x" << c.h;
    }
    EXPECT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_DISCONNECT, 0, 0));
  }
  DestroyWindow(parent);
}

}  // namespace
