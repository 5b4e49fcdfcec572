// Capture windows of zqv.dll: one per instance, a child window of a class of its own that paints the
// newest complete frame in WM_PAINT on the thread that made it. The capture thread makes the synthetic
// camera's frames at the frame period on the platform clock and only invalidates the window.
#pragma once

#include <memory>

#include "base/wintypes.h"

namespace zqv {

class CaptureWindow;

// A new capture window; null when it cannot be made.
std::shared_ptr<CaptureWindow> CreateCaptureWindow(LPCSTR name, DWORD style, int x, int y, int width, int height,
                                                   HWND parent, int id);
HWND WindowOf(const CaptureWindow& capture);
// A capture message's answer (non-zero success).
LRESULT CaptureMessage(CaptureWindow& capture, UINT message, WPARAM wParam, LPARAM lParam);
// Stops the capture thread (if any) and destroys the window when it still exists.
void CloseCaptureWindow(CaptureWindow& capture);

}  // namespace zqv
