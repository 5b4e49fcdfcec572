// zqv.dll loaded for real: its exports, instances by handle, controls it does not know and the capture
// drivers' descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "callcontrol/backendapi.h"
#include "callcontrol/cfxcodes.h"
#include "core/convert.h"
#include "core/synthcam.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "gdi/gdi.h"
#include "kernel/clock.h"
#include "kernel/drivemap.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "mm/capture.h"
#include "user/msgwait.h"
#include "user/user.h"
#include "user/windowdc.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "modules/modules.h"
#include "registry/registry.h"
#include "user/sysnotices.h"
#include "camera_node.h"
#include "zqv_module_fixture.h"
#include "platform/user/tests/commctl_avi_support.h"
#include "zqv_test_util.h"

namespace {

using ZqvModule = zqvtest::ZqvModuleFixture;

// A callback with no effect, for checks where the return code of zqvRegisterCallback is the whole
// point and nothing needs to be delivered.
LRESULT Ignore(void*, int, LPARAM, LPARAM) { return 0; }

// The order of calls carries the test: the second instance is released before the third is
// created, so a handle value that was handed out again would show up as third == other, and the
// SET_BITRATE sent to the old handle would then reach the wrong instance.
TEST_F(ZqvModule, InstancesByHandleAndControlsItDoesNotKnow) {
  ZQVHANDLE other = api_.zqvCreate("Velor\\Ombrel", "Remote");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, instance_);
  int object = 0;
  EXPECT_EQ(api_.zqvRegisterCallback(other, Ignore, &object), ZQV_ERR_OK);
  // A null callback is an accepted argument. It replaces the registration that points at the local
  // variable above before the handle is released.
  EXPECT_EQ(api_.zqvRegisterCallback(other, nullptr, nullptr), ZQV_ERR_OK);
  EXPECT_EQ(api_.zqvRelease(other), ZQV_ERR_OK);
  // A released handle names nothing, not even the next instance.
  EXPECT_EQ(api_.zqvRelease(other), ZQV_ERR_INVALID_PARAM);
  EXPECT_EQ(api_.zqvRegisterCallback(other, Ignore, &object), ZQV_ERR_INVALID_PARAM);
  ZQVHANDLE third = api_.zqvCreate("Velor\\Ombrel", "Stills Sender");
  EXPECT_NE(third, other);
  EXPECT_EQ(api_.zqvControl(other, ZQV_CNTL_SET_BITRATE, 10, 0, 0, 0), ZQV_ERR_INVALID_PARAM);
  api_.zqvRelease(third);

  EXPECT_EQ(api_.zqvControl(instance_, ZQV_CNTL_INIT_H324COMM, 0, 0, 0, 0), ZQV_ERR_OK);
  EXPECT_EQ(api_.zqvControl(instance_, ZQV_CNTL_SHUTDOWN_H324COMM, 0, 0, 0, 0), ZQV_ERR_OK);
  EXPECT_EQ(api_.zqvControl(instance_, 999, 0, 0, 0, 0), ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD);
  // A control that is known but given null arguments fails with a different code from the unknown
  // 999 just above, so a caller can tell a bad parameter from a control that does not exist.
  EXPECT_EQ(api_.zqvControl(instance_, ZQV_CNTL_CONVERT_BITMAP, 0, 0, 0, 0), ZQV_ERR_INVALID_PARAM);
  // These four exports share one signature, so a single function pointer walks through them.
  // zqvLineMakeCall also takes a number and is therefore checked by itself.
  for (int (*unused)(ZQVHANDLE) :
       {api_.zqvLineAnswerCall, api_.zqvLineDrop, api_.zqvGetLastCommError, api_.zqvGetVideoMode}) {
    EXPECT_EQ(unused(instance_), ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD);
  }
  EXPECT_EQ(api_.zqvLineMakeCall(instance_, "123"), ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD);
}

TEST_F(ZqvModule, DriverDescriptionsFollowTheSystemsList) {
  // The directory has to exist before the profile writes below can create SYSTEM.INI in it. The
  // result is not checked, since a directory that is already there serves just as well.
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  WritePrivateProfileStringA("drivers", "msvideo", "qzcam.drv", "C:\\WINDOWS\\SYSTEM.INI");
  WritePrivateProfileStringA("drivers.desc", "qzcam.drv", "Synthetic Camera", "C:\\WINDOWS\\SYSTEM.INI");
  char name[512];
  EXPECT_TRUE(api_.zqvcapGetDriverDescription(instance_, 0, name, sizeof name, nullptr, 0));
  EXPECT_STREQ(name, "Synthetic Camera");
  // The list holds one entry, msvideo, which is driver 0. Index 1 would need an msvideo1 entry,
  // and 10 lies past msvideo9, the last name such a list can have.
  EXPECT_FALSE(api_.zqvcapGetDriverDescription(instance_, 1, name, sizeof name, nullptr, 0));
  EXPECT_FALSE(api_.zqvcapGetDriverDescription(instance_, 10, name, sizeof name, nullptr, 0));
  EXPECT_TRUE(api_.zqvcapGetDriverDescription(instance_, 0xFFFF, name, sizeof name, nullptr, 0));  // display only
  // The driver number is passed as 16 bits: -2 & 0xFFFF is 0xFFFE, the same value the receive-only
  // test connects to. It needs no entry in SYSTEM.INI.
  EXPECT_TRUE(api_.zqvcapGetDriverDescription(instance_, -2 & 0xFFFF, name, sizeof name, nullptr, 0));
  EXPECT_FALSE(api_.zqvcapGetDriverDescription(nullptr, 0, name, sizeof name, nullptr, 0));
}

// Both are atomic because the capture thread writes them through OnStatus while the test thread
// reads them.
std::atomic<DWORD> g_statusThread{0};
std::atomic<int> g_statusCode{0};
// Each status overwrites the one before, so a test sees the latest code and not a history. Tests
// set g_statusCode back to 0 before starting a capture, which keeps the end code of an earlier run
// from satisfying their check.
LRESULT OnStatus(HWND, int id, LPCSTR) {
  g_statusCode = id;
  g_statusThread = GetCurrentThreadId();
  return 1;
}

// What the window shows, as top-down RGB.
zqv::RgbImage Shown(HWND window, int w, int h) {
  // The window cannot be read directly, so its pixels are copied into a memory bitmap whose bits
  // are then converted. The window must have been painted already: callers run Pump and
  // UpdateWindow first, otherwise they read the previous frame.
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  // The negative height makes the bitmap top-down, which goes with the false passed to ToRgb
  // below; conversions of captured frames pass true instead. DIB rows are padded to four bytes,
  // but the widths used here leave no padding: 176 pixels take 528 bytes, a multiple of 4.
  info.bmiHeader = {40, w, -h, 1, 24, 0, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, dib);
  BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  zqv::RgbImage image;
  zqv::ToRgb(zqv::Layout::Rgb24, static_cast<const uint8_t*>(bits), w, h, false, nullptr, image);
  // The bits belong to the bitmap, so the conversion comes before this clean-up. The old bitmap
  // goes back into the context first, because a bitmap that is still selected cannot be deleted.
  SelectObject(memory, old);
  DeleteObject(dib);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  return image;
}

// Empties this thread's queue without waiting. Messages are dispatched untranslated, as no test
// here depends on keyboard input.
void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

// Each row turned end for end, as a mirrored preview is drawn.
zqv::RgbImage Mirrored(zqv::RgbImage image) {
  // Whole three-byte pixels are swapped, so the order of the colours inside a pixel is kept, and
  // the middle column of an odd width stays where it is. Applying it twice gives the original, so
  // the same function both undoes the mirroring of a shown picture and mirrors an expected one.
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width / 2; ++x) {
      const auto row = image.rgb.begin() + static_cast<ptrdiff_t>(y) * image.width * 3;
      std::swap_ranges(row + x * 3, row + x * 3 + 3, row + (image.width - 1 - x) * 3);
    }
  }
  return image;
}

// In virtual time: for each size, layout and frame period, T seconds of capture paint T / period frames
// on the window, each one in turn, and the window shows the last one exactly as the camera made it
// (turned end for end when mirrored); a PNG of it holds the same pixels.
TEST_F(ZqvModule, TheCaptureWindowShowsTheCameraOnThePlatformClock) {
  // From here to the end of the scope, waits run on the virtual clock. The number of frames in a
  // run then follows from the period and not from how busy the machine is.
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  zqvtest::ListCamera();
  HWND parent = zqvtest::MakeParent("ZqvTestParent", WS_POPUP | WS_VISIBLE);
  ASSERT_NE(parent, nullptr);
  struct Case {
    int w, h;
    zqv::Layout layout;
    DWORD periodUs;
    bool preview;  // preview mode at periodUs / 1000 ms
    bool mirror = false;
  };
  const Case cases[] = {
      {176, 144, zqv::Layout::I420, 66667, false},       {128, 96, zqv::Layout::Yuy2, 100000, false},
      {320, 240, zqv::Layout::Uyvy, 200000, false},      {160, 120, zqv::Layout::Yvu9, 66667, false},
      {240, 180, zqv::Layout::Rgb24, 33367, false},      {352, 288, zqv::Layout::I420, 100000, true},
      {176, 144, zqv::Layout::Yuy2, 100000, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.mirror ? " mirrored" : ""));
    HWND window = api_.zqvcapCreateCaptureWindow(instance_, "Local", WS_CHILD | WS_VISIBLE, 0, 0, c.w, c.h, parent, 1);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_CONNECT, 0, 0));
    CAPDRIVERCAPS caps{};
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<LPARAM>(&caps)));
    EXPECT_FALSE(caps.fHasOverlay);
    EXPECT_FALSE(api_.zqvAvicap(instance_, WM_CAP_SET_OVERLAY, TRUE, 0));
    BITMAPINFOHEADER format{};
    // Without a buffer the message returns the size of the format. The second call fills the
    // header, so the fields not set below keep the values the driver gave them.
    ASSERT_EQ(api_.zqvAvicap(instance_, WM_CAP_GET_VIDEOFORMAT, 0, 0), static_cast<LRESULT>(sizeof format));
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_GET_VIDEOFORMAT, sizeof format, reinterpret_cast<LPARAM>(&format)));
    format.biWidth = c.w;
    format.biHeight = c.h;
    format.biCompression = zqv::CompressionOf(c.layout);
    format.biBitCount = static_cast<WORD>(zqv::BitCountOf(c.layout));
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_VIDEOFORMAT, sizeof format, reinterpret_cast<LPARAM>(&format)));
    CAPTUREPARMS parms{};
    // The parameters are read first and written back with one field changed, so the driver's other
    // settings stay as they were.
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_GET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)));
    parms.dwRequestMicroSecPerFrame = c.periodUs;
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)));
    api_.zqvAvicap(instance_, WM_CAP_SET_CALLBACK_STATUSA, 0, reinterpret_cast<LPARAM>(OnStatus));
    // Cleared for each case, or the IDS_CAP_END left by the previous case would pass the check
    // after WM_CAP_STOP.
    g_statusCode = 0;
    constexpr DWORD kRunMs = 2000;
    // Set in both directions, because the same instance serves all the cases and a mirror setting
    // could otherwise carry over into the next one.
    ASSERT_EQ(api_.zqvControl(instance_, ZQV_CNTL_MIRROR, c.mirror ? 1 : 0, 0, 0, 0), ZQV_ERR_OK);
    if (c.preview) {
      // The preview rate is given in whole milliseconds, so 100000 microseconds become 100. The
      // expected frame further down is made with the period rounded in the same way.
      ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_PREVIEWRATE, c.periodUs / 1000, 0));
      ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_PREVIEW, TRUE, 0));
    } else {
      ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SEQUENCE_NOFILE, 0, 0));
    }
    // The frames the surface received, counted as they are painted. Virtual time stands while this
    // thread runs, so each frame is painted and read here before the camera's next one is made.
    const auto numberShown = [&] {
      // Frame numbers are read from the picture as the camera made it, so a mirrored window is
      // turned back before it is read.
      const zqv::RgbImage now = Shown(window, c.w, c.h);
      return zqv::ReadFrameNumber(c.mirror ? Mirrored(now) : now);
    };
    std::vector<int64_t> painted;
    const ULONGLONG until = GetTickCount64() + kRunMs;
    // Each pass waits for a message or for the end of the run, handles what is queued, forces any
    // pending paint and then reads the number on the window. A negative number means nothing
    // readable is shown yet, and a repeat of the last number means no new frame was painted, so
    // neither is recorded.
    while (GetTickCount64() < until) {
      qz::user::MsgWaitUntil(0, nullptr, until, QS_ALLINPUT, 0);
      Pump();
      UpdateWindow(window);
      if (const int64_t n = numberShown(); n >= 0 && (painted.empty() || painted.back() != n)) painted.push_back(n);
    }
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_STOP, 0, 0));
    EXPECT_EQ(g_statusCode.load(), IDS_CAP_END);
    EXPECT_NE(g_statusThread.load(), GetCurrentThreadId());  // the capture thread reports
    Pump();
    UpdateWindow(window);
    const zqv::RgbImage shown = Shown(window, c.w, c.h);
    const int64_t last = zqv::ReadFrameNumber(c.mirror ? Mirrored(shown) : shown);
    // A frame made at the very end of the run is painted only now.
    if (last >= 0 && (painted.empty() || painted.back() != last)) painted.push_back(last);
    // The division drops the fraction: 2,000,000 / 66,667 gives 29 and 2,000,000 / 33,367 gives
    // 59. The tolerance of one frame below covers a frame that falls right at either end of the
    // run.
    const int64_t expected = int64_t{kRunMs} * 1000 / c.periodUs;
    EXPECT_NEAR(static_cast<double>(painted.size()), static_cast<double>(expected), 1.0);
    // None skipped or painted twice: the camera's frames from the first, in order.
    for (size_t k = 0; k < painted.size(); ++k) ASSERT_EQ(painted[k], static_cast<int64_t>(k)) << "painted " << k;
    if (last >= 0) {
      // Pixel for pixel the frame as it is drawn: made in the camera's layout, then 24-bit RGB.
      const std::vector<uint8_t> raw = zqv::SyntheticFrame(static_cast<uint32_t>(last), c.w, c.h, c.layout,
                                                           c.preview ? c.periodUs / 1000 * 1000 : c.periodUs);
      zqv::RgbImage want;
      zqv::ToRgb(c.layout, raw.data(), c.w, c.h, true, nullptr, want);
      if (c.mirror) want = Mirrored(want);
      EXPECT_EQ(shown.rgb, want.rgb);
      // A headless PNG of the window, read back as it was drawn.
      qz::display::Picture surface, png;
      // The surface copied is the parent's, 400 x 320, which is why the PNG may be larger than the
      // window. The capture window sits at the parent's origin, so pixel (x, y) of the window is
      // pixel (x, y) of the PNG.
      ASSERT_TRUE(qz::display::CopySurface(parent, surface));
      const std::string path = qz::ToHostPath("C:\\capture-window.png");
      ASSERT_TRUE(qz::display::WritePng(path, surface));
      ASSERT_TRUE(qz::display::ReadPng(path, png));
      ASSERT_GE(png.width, c.w);
      ASSERT_GE(png.height, c.h);
      // Differences are counted and checked once, so a bad picture gives one failure with a total
      // instead of one for each pixel.
      size_t differing = 0;
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
          const uint8_t* p = &want.rgb[(static_cast<size_t>(y) * c.w + x) * 3];
          differing += png.At(x, y) != RGB(p[0], p[1], p[2]) ? 1 : 0;
        }
      }
      EXPECT_EQ(differing, 0u);
    }
    EXPECT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_DISCONNECT, 0, 0));
  }
  DestroyWindow(parent);
}

// A grab of the camera gives the camera's own frame: in its layout bit for bit, or as 24-bit RGB on
// request, never mirrored like the preview, and turned upright when the camera is upside down.
TEST_F(ZqvModule, AGrabGivesTheCamerasOwnFrameInItsLayout) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  zqvtest::ListCamera();
  HWND parent = zqvtest::MakeParent("ZqvGrabParent", WS_POPUP | WS_VISIBLE);
  ASSERT_NE(parent, nullptr);
  constexpr int kW = 176, kH = 144;
  constexpr DWORD kPeriod = 100000;
  // The flags reach the module through zqvRegisterHwnd. The cases with 0x4 expect exactly the same
  // bits as those without it, which shows that the mirroring stays in the preview; the last case
  // alone expects a changed picture.
  const struct {
    zqv::Layout layout;
    DWORD playFlags;  // 0x4 mirrors the preview, 0x4000 turns an upside-down camera
  } cases[] = {
      {zqv::Layout::I420, 0},   {zqv::Layout::Yuy2, 0x4},  {zqv::Layout::Uyvy, 0},
      {zqv::Layout::Yvu9, 0x4}, {zqv::Layout::Rgb24, 0x4}, {zqv::Layout::Yuy2, 0x4000},
  };
  // Reverses the order of the rows and leaves each row as it is: with 144 rows, row 0 changes
  // places with row 143 and row 71 with row 72. It undoes itself, so it serves both to read a
  // turned frame and to build the expected one.
  auto flipped = [](zqv::RgbImage image) {
    const size_t row = static_cast<size_t>(image.width) * 3;
    for (int y = 0; y < image.height / 2; ++y)
      std::swap_ranges(image.rgb.begin() + static_cast<ptrdiff_t>(y * row),
                       image.rgb.begin() + static_cast<ptrdiff_t>((y + 1) * row),
                       image.rgb.begin() + static_cast<ptrdiff_t>((image.height - 1 - y) * row));
    return image;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << zqv::CompressionOf(c.layout) << " flags " << c.playFlags);
    HWND window = api_.zqvcapCreateCaptureWindow(instance_, "Local", WS_CHILD | WS_VISIBLE, 0, 0, kW, kH, parent, 1);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_CONNECT, 0, 0));
    const BITMAPINFOHEADER format{
        40, kW, kH, 1, static_cast<WORD>(zqv::BitCountOf(c.layout)), zqv::CompressionOf(c.layout), 0, 0, 0, 0, 0};
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_VIDEOFORMAT, sizeof format, reinterpret_cast<LPARAM>(&format)));
    CAPTUREPARMS parms{};
    parms.dwRequestMicroSecPerFrame = kPeriod;
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)));
    ASSERT_EQ(api_.zqvRegisterHwnd(instance_, window, c.playFlags, 0, 0x33363248), ZQV_ERR_OK);
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SEQUENCE_NOFILE, 0, 0));
    // One second at 100 ms a frame leaves about ten frames captured before the stop. The test does
    // not rely on which of them the grab returns, since it reads the number from the grabbed
    // picture.
    Sleep(1000);
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_STOP, 0, 0));

    BITMAPINFOHEADER got{};
    // The buffer is exactly as long as one frame in this layout, and the header that comes back
    // has to state that same length in biSizeImage.
    std::vector<uint8_t> bits(zqv::LayoutBytes(c.layout, kW, kH));
    ASSERT_EQ(api_.zqvGrabFrame(instance_, reinterpret_cast<LPARAM>(&got), reinterpret_cast<LPARAM>(bits.data()),
                                static_cast<LPARAM>(bits.size()), 2000, 0, 0x33363248),
              ZQV_ERR_OK);
    EXPECT_EQ(got.biCompression, zqv::CompressionOf(c.layout));
    EXPECT_EQ(got.biBitCount, zqv::BitCountOf(c.layout));
    EXPECT_EQ(got.biSizeImage, bits.size());
    zqv::RgbImage grabbed;
    zqv::ToRgb(c.layout, bits.data(), kW, kH, true, nullptr, grabbed);
    const bool turned = (c.playFlags & 0x4000) != 0;
    // A turned grab is upright relative to an upside-down camera, so it differs from the synthetic
    // frame by a flip. Undoing that flip puts the number back where ReadFrameNumber expects it.
    const int64_t n = zqv::ReadFrameNumber(turned ? flipped(grabbed) : grabbed);
    ASSERT_GE(n, 0);
    const std::vector<uint8_t> frame = zqv::SyntheticFrame(static_cast<uint32_t>(n), kW, kH, c.layout, kPeriod);
    zqv::RgbImage frameRgb;
    zqv::ToRgb(c.layout, frame.data(), kW, kH, true, nullptr, frameRgb);
    if (turned) {
      // The expected bits take the route camera layout, RGB, flip, camera layout. Comparing them
      // bit for bit means the grab has to match the rounding of that route too, and not just look
      // alike.
      std::vector<uint8_t> upright(frame.size());
      zqv::FromRgb(c.layout, flipped(frameRgb), upright.data());
      EXPECT_EQ(bits, upright);
    } else {
      EXPECT_EQ(bits, frame) << "frame " << n << " as the camera made it";
    }

    // As 24-bit RGB: the same frame's colours.
    std::vector<uint8_t> rgb(zqv::LayoutBytes(zqv::Layout::Rgb24, kW, kH));
    // The sixth argument is what differs from the first grab: 1 asks for 24-bit RGB, where 0 gave
    // the camera's layout.
    ASSERT_EQ(api_.zqvGrabFrame(instance_, reinterpret_cast<LPARAM>(&got), reinterpret_cast<LPARAM>(rgb.data()),
                                static_cast<LPARAM>(rgb.size()), 2000, 1, 0x33363248),
              ZQV_ERR_OK);
    EXPECT_EQ(got.biBitCount, 24);
    EXPECT_EQ(got.biCompression, 0u);
    std::vector<uint8_t> want(rgb.size());
    // The expected colours come from the first grab, not from a new synthetic frame, so this also
    // requires both grabs to return the same picture. That can hold because the capture was
    // stopped before either of them.
    zqv::FromRgb(zqv::Layout::Rgb24, grabbed, want.data());
    EXPECT_EQ(rgb, want);
    EXPECT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_DISCONNECT, 0, 0));
  }
  DestroyWindow(parent);
}

// A camera's window reports its first picture once it is up, as the first key frame of a received
// picture is reported: once per registration, from the capture thread.
std::atomic<int> g_gotKeyFrame{0};
// Other callback codes are ignored, so the count moves for the first-picture report alone. The
// counter is atomic because the report comes from another thread than the one that checks it.
LRESULT CountKeyFrames(void*, int code, LPARAM, LPARAM) {
  if (code == ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME) ++g_gotKeyFrame;
  return 0;
}

TEST_F(ZqvModule, ACameraWindowReportsItsFirstPictureOncePerRegistration) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  zqvtest::ListCamera();
  HWND parent = zqvtest::MakeParent("ZqvFirstPictureParent", WS_POPUP | WS_VISIBLE);
  ASSERT_NE(parent, nullptr);
  ASSERT_EQ(api_.zqvRegisterCallback(instance_, CountKeyFrames, nullptr), ZQV_ERR_OK);
  HWND window = api_.zqvcapCreateCaptureWindow(instance_, "Local", WS_CHILD | WS_VISIBLE, 0, 0, 176, 144, parent, 1);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_CONNECT, 0, 0));
  g_gotKeyFrame = 0;
  ASSERT_EQ(api_.zqvRegisterHwnd(instance_, window, 0, 140, 0x33363248), ZQV_ERR_OK);
  // Half a second with the window registered but no capture running: neither connecting nor
  // registering may count as a picture.
  Sleep(500);
  EXPECT_EQ(g_gotKeyFrame.load(), 0) << "reported before any picture";
  // Both runs belong to the one registration made above. The first brings the count to 1 and the
  // second has to leave it there, although many more frames arrive.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SEQUENCE_NOFILE, 0, 0));
    Sleep(1000);  // many frames
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_STOP, 0, 0));
    EXPECT_EQ(g_gotKeyFrame.load(), 1) << "run " << run;
  }
  // A new registration arms it again; one without its report is disarmed.
  ASSERT_EQ(api_.zqvUnRegisterHwnd(instance_), ZQV_ERR_OK);
  ASSERT_EQ(api_.zqvRegisterHwnd(instance_, window, 0, 140, 0x33363248), ZQV_ERR_OK);
  ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SEQUENCE_NOFILE, 0, 0));
  Sleep(1000);
  ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_STOP, 0, 0));
  EXPECT_EQ(g_gotKeyFrame.load(), 2);
  // Here the registration is taken away and not renewed, so the capture below still runs but the
  // count stays at 2.
  ASSERT_EQ(api_.zqvUnRegisterHwnd(instance_), ZQV_ERR_OK);
  ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SEQUENCE_NOFILE, 0, 0));
  Sleep(1000);
  ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_STOP, 0, 0));
  EXPECT_EQ(g_gotKeyFrame.load(), 2);
  EXPECT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_DISCONNECT, 0, 0));
  // Removes the callback before the test ends, so the instance no longer holds it when the fixture
  // releases it.
  api_.zqvRegisterCallback(instance_, nullptr, nullptr);
  DestroyWindow(parent);
}

// The camera's device unplugged (its node removed, as the system tool's "device remove" does) ends the
// capture by itself: the end reported and no frame after it.
TEST_F(ZqvModule, AnUnpluggedCameraSendsNoMoreFrames) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  zqvtest::ListCamera();
  HWND parent = zqvtest::MakeParent("ZqvUnplugParent", WS_POPUP | WS_VISIBLE);
  ASSERT_NE(parent, nullptr);
  // The device has to be present in the system first, so that the removal below has something to
  // remove and can be noticed by the running capture.
  ASSERT_TRUE(qz::user::ArriveDevice(zqv::kSyntheticCameraDescription));
  HWND window = api_.zqvcapCreateCaptureWindow(instance_, "Local", WS_CHILD | WS_VISIBLE, 0, 0, 176, 144, parent, 1);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_CONNECT, 0, 0));
  api_.zqvAvicap(instance_, WM_CAP_SET_CALLBACK_STATUSA, 0, reinterpret_cast<LPARAM>(OnStatus));
  g_statusCode = 0;
  ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SEQUENCE_NOFILE, 0, 0));
  Sleep(500);
  // No status at all has arrived since the reset, so the end code seen later can be put down to
  // the removal.
  EXPECT_EQ(g_statusCode.load(), 0) << "plugged in, it captures";
  ASSERT_TRUE(qz::user::RemoveDevice(zqv::kSyntheticCameraDescription));
  Sleep(1000);
  EXPECT_EQ(g_statusCode.load(), IDS_CAP_END) << "the capture ended by itself";
  Pump();
  UpdateWindow(window);
  const int64_t last = zqv::ReadFrameNumber(Shown(window, 176, 144));
  // No period was set, and the bound assumes 66,667 microseconds a frame: 500,000 / 66,667 is 7,
  // so frame 7 or a later one has to be on the window. This also keeps the comparison below from
  // passing on two unreadable pictures.
  EXPECT_GE(last, 500 * 1000 / 66667);
  Sleep(500);
  Pump();
  UpdateWindow(window);
  EXPECT_EQ(zqv::ReadFrameNumber(Shown(window, 176, 144)), last) << "no frame after the removal";
  // The capture has already ended by itself, so the result of this stop is not checked.
  api_.zqvAvicap(instance_, WM_CAP_STOP, 0, 0);
  EXPECT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_DISCONNECT, 0, 0));
  DestroyWindow(parent);
}

// The receive-only source (driver -2) shows what the descriptor after the format's header names: a
// still, a clip beside the program, or its own "no camera" picture for a clip that is missing, named
// with a folder, or a descriptor it does not know.
TEST_F(ZqvModule, TheReceiveOnlySourceShowsWhatItsDescriptorNames) {
  qz::Clock::Scope virtualTime(qz::ClockMode::Virtual);
  constexpr int kW = 176, kH = 144;
  // The still is larger than the window and carries its own number, 4321. The expected picture for
  // it is therefore the scaled one, not the original.
  const zqv::RgbImage still = zqv::SyntheticFrameRgb(4321, 320, 240, 66667);
  std::vector<uint8_t> stillBits(zqv::LayoutBytes(zqv::Layout::Rgb24, 320, 240));
  zqv::FromRgb(zqv::Layout::Rgb24, still, stillBits.data());
  // A clip of one 8 x 6 frame in one colour, beside the program.
  avitest::Spec spec;
  spec.colours = {0x2060A0};
  spec.frames = {avitest::SolidFrame(spec, 0, 0)};
  const avitest::Bytes clip = avitest::Build(spec);
  char program[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, program, sizeof program);
  std::string clipPath(program);
  // Cuts the program's path just after its last separator, so the clip lands in the program's
  // folder. The descriptor can then name it by file name alone.
  clipPath = clipPath.substr(0, clipPath.find_last_of("\\/") + 1) + "zqvtest.avi";
  HANDLE f = CreateFileA(clipPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(f, clip.data(), static_cast<DWORD>(clip.size()), &written, nullptr);
  CloseHandle(f);
  // The clip's colour 0x2060A0 written out as red 0x20, green 0x60 and blue 0xA0, filling the
  // whole window although the clip's own frame is 8 x 6.
  zqv::RgbImage blue{kW, kH, {}};
  for (int i = 0; i < kW * kH; ++i) blue.rgb.insert(blue.rgb.end(), {0x20, 0x60, 0xA0});

  struct Case {
    const char* name;
    std::vector<uint8_t> descriptor;
    zqv::RgbImage want;
  };
  auto withStill = [&] {
    // The layout is a 4-byte kind, a 40-byte bitmap header at offset 4 and a pointer at offset 44,
    // which makes 52 bytes where pointers have 8. The pointer is copied and not the pixels, so
    // stillBits has to stay alive and unmoved until the last case is done.
    std::vector<uint8_t> d(4 + 40 + sizeof(void*));
    const uint32_t kind = 2;
    const BITMAPINFOHEADER h{40, 320, 240, 1, 24, 0, 0, 0, 0, 0, 0};
    const uint8_t* bits = stillBits.data();
    std::memcpy(d.data(), &kind, 4);
    std::memcpy(d.data() + 4, &h, 40);
    std::memcpy(d.data() + 44, &bits, sizeof bits);
    return d;
  };
  auto withClip = [](const char* name) {
    // Kind 1 as four little-endian bytes, followed by the name with its terminating zero:
    // "zqvtest.avi" gives 4 + 11 + 1 = 16 bytes.
    std::vector<uint8_t> d(4);
    d[0] = 1;
    d.insert(d.end(), name, name + std::strlen(name) + 1);
    return d;
  };
  const zqv::RgbImage none = zqv::NoCameraPicture(kW, kH);
  const Case cases[] = {
      {"a still", withStill(), zqv::ScaleRgb(still, kW, kH)},
      {"a clip", withClip("zqvtest.avi"), blue},
      {"a missing clip", withClip("recvonly.avi"), none},
      {"a clip named with a folder", withClip("..\\zqvtest.avi"), none},
      {"an unknown descriptor", {9, 0, 0, 0}, none},
  };
  HWND parent = zqvtest::MakeParent("ZqvTestParent2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND window = api_.zqvcapCreateCaptureWindow(instance_, "Local", WS_CHILD, 0, 0, kW, kH, parent, 1);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_CONNECT, 0xFFFE, 0));
    // The descriptor follows directly after the header, while biSize still says 40. The length
    // passed with the message is what tells the driver that more follows: 16 extra bytes for the
    // clip make 56.
    std::vector<uint8_t> format(40);
    const BITMAPINFOHEADER h{40, kW, kH, 1, 12, zqv::CompressionOf(zqv::Layout::I420), 0, 0, 0, 0, 0};
    std::memcpy(format.data(), &h, 40);
    format.insert(format.end(), c.descriptor.begin(), c.descriptor.end());
    ASSERT_TRUE(
        api_.zqvAvicap(instance_, WM_CAP_SET_VIDEOFORMAT, format.size(), reinterpret_cast<LPARAM>(format.data())));
    CAPTUREPARMS parms{};
    // One frame a second, so the wait of 1.5 seconds below is longer than a whole period and
    // leaves time for a picture before the grab.
    parms.dwRequestMicroSecPerFrame = 1000000;
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)));
    ASSERT_EQ(api_.zqvRegisterHwnd(instance_, window, 0, 140, 0x33363248), ZQV_ERR_OK);
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_SEQUENCE_NOFILE, 0, 0));
    Sleep(1500);
    BITMAPINFOHEADER got{};
    // The buffer has room for three bytes a pixel and is read back as 24-bit RGB, although the
    // format set above names I420 and the grab does not ask for RGB.
    std::vector<uint8_t> bits(kW * kH * 3);
    ASSERT_EQ(api_.zqvGrabFrame(instance_, reinterpret_cast<LPARAM>(&got), reinterpret_cast<LPARAM>(bits.data()),
                                static_cast<LPARAM>(bits.size()), 2000, 0, 0x33363248),
              ZQV_ERR_OK);
    ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_STOP, 0, 0));
    zqv::RgbImage shown;
    zqv::ToRgb(zqv::Layout::Rgb24, bits.data(), kW, kH, true, nullptr, shown);
    // A quality floor is used instead of equality, which leaves room for small differences from
    // scaling and colour conversion while still telling the still, the clip and the "no camera"
    // picture apart.
    EXPECT_GE(zqvtest::Psnr(shown.rgb.data(), c.want.rgb.data(), shown.rgb.size()), 30.0);
  }
  DeleteFileA(clipPath.c_str());
  DestroyWindow(parent);
}

// The WDM mapper opens the device its target names among the system's video-input devices: the
// synthetic camera's face captures; a name no device has, no target at all, or a V4L2 path with no
// device behind it refuse the connect.
TEST_F(ZqvModule, TheWdmMapperOpensTheDeviceItsTargetNames) {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  WritePrivateProfileStringA("drivers", "msvideo1", "vfwwdm32.dll", "C:\\WINDOWS\\SYSTEM.INI");
  WritePrivateProfileStringA("drivers.desc", "vfwwdm32.dll", "Microsoft WDM Image Capture", "C:\\WINDOWS\\SYSTEM.INI");
  // Writes a text value, creating the key if needed, or deletes the value when given null. An
  // assertion that fails in here leaves the helper and not the test that called it.
  auto setText = [](const char* key, const char* name, const char* value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (value != nullptr) {
      RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                     static_cast<DWORD>(std::strlen(value) + 1));
    } else {
      RegDeleteValueA(k, name);
    }
    RegCloseKey(k);
  };
  const char* devices = "System\\CurrentControlSet\\Control\\DeviceClasses\\VideoInput";
  setText((std::string(devices) + "\\0000").c_str(), "FriendlyName", "Qz Camera");
  setText((std::string(devices) + "\\0000").c_str(), "DevicePath", "synthetic:0");
  setText((std::string(devices) + "\\0001").c_str(), "FriendlyName", "Gone Camera");
  setText((std::string(devices) + "\\0001").c_str(), "DevicePath", "v4l2:/dev/video63");
  setText((std::string(devices) + "\\0002").c_str(), "FriendlyName", "Odd Camera");
  setText((std::string(devices) + "\\0002").c_str(), "DevicePath", "v4l2:/etc/passwd");
  const char* mapper = "System\\CurrentControlSet\\Control\\MediaResources\\msvideo\\MSVideo.VFWWDM";
  struct Case {
    const char* target;
    bool connects;
  };
  // The case without a target comes after two that wrote one, so it depends on setText really
  // deleting the value and not leaving the earlier name behind.
  const Case cases[] = {
      {"Qz Camera", true}, {"No Such Camera", false}, {nullptr, false}, {"Gone Camera", false}, {"Odd Camera", false}};
  // One window serves all the cases. The driver number 1 used to connect below corresponds to the
  // msvideo1 entry written at the start.
  ASSERT_NE(api_.zqvcapCreateCaptureWindow(instance_, "Local", WS_POPUP, 0, 0, 176, 144, nullptr, 1), nullptr);
  for (const Case& c : cases) {
    setText(mapper, "TargetDeviceFriendlyName", c.target);
    EXPECT_EQ(api_.zqvAvicap(instance_, WM_CAP_DRIVER_CONNECT, 1, 0) != 0, c.connects)
        << (c.target ? c.target : "no target");
  }
  // A null value deletes the entry, so tests that run later do not find a second capture driver in
  // the list.
  WritePrivateProfileStringA("drivers", "msvideo1", nullptr, "C:\\WINDOWS\\SYSTEM.INI");
}

}  // namespace
