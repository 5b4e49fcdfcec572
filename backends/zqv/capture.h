// Capture windows of zqv.dll: one per instance, a child window of a class of its own that paints the
// newest complete frame in WM_PAINT on the thread that made it. The capture thread makes the synthetic
// camera's frames at the frame period on the platform clock and only invalidates the window.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/wintypes.h"
#include "core/convert.h"
#include "core/h263codec.h"
#include "gdi/gdi.h"

namespace zqv {

class CaptureWindow;

// Called on the capture thread with each camera frame, as I420 (already turned when the camera is
// upside down), and the frame's capture time in milliseconds of the platform clock.
using FrameTap = std::function<void(const I420Frame& frame, uint64_t captureMs)>;
// A display-only window (driver -1) has no camera: WM_CAP_SEQUENCE_NOFILE starts what feeds it (lParam
// the channel), and WM_CAP_STOP and disconnect end it; start answers the message, stop tells whether
// anything was running.
struct DisplayHooks {
  std::function<bool(LPARAM channel)> start;
  std::function<bool()> stop;
};

// A new capture window; null when it cannot be made.
std::shared_ptr<CaptureWindow> CreateCaptureWindow(LPCSTR name, DWORD style, int x, int y, int width, int height,
                                                   HWND parent, int id);
HWND WindowOf(const CaptureWindow& capture);
// A capture message's answer (non-zero success).
LRESULT CaptureMessage(CaptureWindow& capture, UINT message, WPARAM wParam, LPARAM lParam);
// Stops the capture thread (if any) and destroys the window when it still exists.
void CloseCaptureWindow(CaptureWindow& capture);

// Once this returns the old tap is not running and is not called again.
void SetFrameTap(CaptureWindow& capture, FrameTap tap);
void SetDisplayHooks(CaptureWindow& capture, DisplayHooks hooks);
// Mirrored shows the picture left to right (the camera only); upside down turns the camera's frames.
void SetDisplayFlags(CaptureWindow& capture, bool mirrored, bool upsideDown);
// The snapshot button of the maker's camera, which the synthetic camera's WDM face has when HKLM
// "SOFTWARE\Velor\fotrel\Stand-in" "SnapshotButton" is non-zero: once armed with a handler, a press
// (the registered message kSnapshotButtonMessage sent to the window, the tests' hook) hands the next
// frame to it on the capture thread as a 40-byte header and the bits in the camera's layout. Null
// disarms it; once this returns the old handler is not called again.
inline constexpr char kSnapshotButtonMessage[] = "QzCamSnapshotButton";
using SnapshotHandler = std::function<void(const BITMAPINFOHEADER& header, const uint8_t* bits)>;
void ArmSnapshotButton(CaptureWindow& capture, SnapshotHandler handler);

// The next picture the camera (or a receive-only window's source) stores calls `handler` once, on the
// capture thread; null disarms it, and once this returns the old handler is not called again.
void OnNextPicture(CaptureWindow& capture, std::function<void()> handler);
// Draws a picture that came from elsewhere (a received one) and tells the status callback nothing.
void ShowPicture(CaptureWindow& capture, const I420Frame& picture);
void ShowRgb(CaptureWindow& capture, const RgbImage& picture);
// The newest picture the window shows, top-down RGB; false before the first picture of the capture or
// stream the window last started.
bool NewestPicture(CaptureWindow& capture, RgbImage& out);
// The camera's frame behind the newest picture, in the camera's layout as it came (upright, not
// mirrored); false when the newest picture is not the camera's or is older than the last start.
struct CameraFrame {
  Layout layout = Layout::I420;
  int width = 0, height = 0;
  std::vector<uint8_t> bits;
};
bool NewestCameraFrame(CaptureWindow& capture, CameraFrame& out);
int DriverOf(CaptureWindow& capture);
BITMAPINFOHEADER FormatOf(CaptureWindow& capture);
// The sequence set-up's frame period, in microseconds.
uint32_t PeriodOf(CaptureWindow& capture);
// The status callback's end of capture (301), for a feed that ended on its own thread.
void ReportCaptureEnd(CaptureWindow& capture);

}  // namespace zqv
