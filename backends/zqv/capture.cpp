#include "capture.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/convert.h"
#include "core/synthcam.h"
#include "gdi/gdi.h"
#include "kernel/clock.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "mm/capture.h"
#include "mm/vfw.h"
#include "user/user.h"
#include "user/windowdc.h"

namespace zqv {

namespace {
constexpr char kClassName[] = "ZqvCaptureWindow";
constexpr DWORD kDefaultPeriod = 66667;  // microseconds
constexpr UINT kDefaultPreviewMs = 66;
}  // namespace

class CaptureWindow {
 public:
  HWND window = nullptr;
  std::mutex mutex;  // everything below
  int driver = -100;
  bool connected = false;
  BITMAPINFOHEADER format{40, 176, 144, 1, 12, 0x30323449, 176 * 144 * 3 / 2, 0, 0, 0, 0};
  CAPTUREPARMS sequence{};
  UINT previewMs = kDefaultPreviewMs;
  CAPSTATUSCALLBACKA status = nullptr;
  // The newest complete frame as a bottom-up 24-bit DIB, and how many were made.
  std::vector<uint8_t> newest;
  int newestWidth = 0, newestHeight = 0;
  uint32_t framesMade = 0;

  HANDLE thread = nullptr;
  HANDLE stop = nullptr;
  bool streaming = false;

  void StartThread(bool stream);
  void StopThread();
  static DWORD Run(LPVOID self);
};

namespace {

std::mutex g_windowsMutex;
std::vector<std::pair<HWND, std::weak_ptr<CaptureWindow>>> g_windows;

std::shared_ptr<CaptureWindow> Lookup(HWND window) {
  std::lock_guard lock(g_windowsMutex);
  for (auto& [w, c] : g_windows)
    if (w == window) return c.lock();
  return nullptr;
}

void Forget(HWND window) {
  std::lock_guard lock(g_windowsMutex);
  std::erase_if(g_windows, [&](const auto& e) { return e.first == window; });
}

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(hwnd, &paint);
    if (auto c = Lookup(hwnd); c && dc != nullptr) {
      std::lock_guard lock(c->mutex);
      if (!c->newest.empty()) {
        RECT client{};
        GetClientRect(hwnd, &client);
        BITMAPINFO info{};
        info.bmiHeader = {40, c->newestWidth, c->newestHeight, 1, 24, 0, 0, 0, 0, 0, 0};
        StretchDIBits(dc, 0, 0, client.right, client.bottom, 0, 0, c->newestWidth, c->newestHeight, c->newest.data(),
                      &info, DIB_RGB_COLORS, SRCCOPY);
      }
    }
    EndPaint(hwnd, &paint);
    return 0;
  }
  if (message == WM_DESTROY) {
    if (auto c = Lookup(hwnd)) c->StopThread();
    Forget(hwnd);
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

void RegisterClassOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kClassName;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassA(&wc);
  });
}

std::optional<Layout> CameraLayout(const BITMAPINFOHEADER& f) { return LayoutOf(f.biCompression, f.biBitCount); }

}  // namespace

DWORD CaptureWindow::Run(LPVOID param) {
  auto* self = static_cast<CaptureWindow*>(param);
  DWORD periodUs;
  int w, h;
  Layout layout;
  HWND window;
  {
    std::lock_guard lock(self->mutex);
    periodUs = self->streaming ? (self->sequence.dwRequestMicroSecPerFrame ? self->sequence.dwRequestMicroSecPerFrame
                                                                           : kDefaultPeriod)
                               : self->previewMs * 1000;
    w = self->format.biWidth;
    h = self->format.biHeight;
    layout = CameraLayout(self->format).value_or(Layout::I420);
    window = self->window;
  }
  const ULONGLONG start = GetTickCount64();
  for (uint32_t n = 0;; ++n) {
    // Frame n is due at n periods after the start.
    const ULONGLONG due = start + (static_cast<ULONGLONG>(n) * periodUs) / 1000;
    const ULONGLONG now = GetTickCount64();
    if (WaitForSingleObject(self->stop, due > now ? static_cast<DWORD>(due - now) : 0) == WAIT_OBJECT_0) break;
    // The frame in the camera's layout, then as it is drawn.
    const std::vector<uint8_t> raw = SyntheticFrame(n, w, h, layout, periodUs);
    RgbImage rgb;
    ToRgb(layout, raw.data(), w, h, true, nullptr, rgb);
    std::vector<uint8_t> dib(LayoutBytes(Layout::Rgb24, w, h));
    FromRgb(Layout::Rgb24, rgb, dib.data());
    {
      std::lock_guard lock(self->mutex);
      self->newest.swap(dib);
      self->newestWidth = w;
      self->newestHeight = h;
      self->framesMade = n + 1;
    }
    InvalidateRect(window, nullptr, FALSE);
  }
  CAPSTATUSCALLBACKA status;
  {
    std::lock_guard lock(self->mutex);
    status = self->status;
  }
  if (status != nullptr) status(window, IDS_CAP_END, "");
  return 0;
}

void CaptureWindow::StartThread(bool stream) {
  StopThread();
  streaming = stream;
  stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

void CaptureWindow::StopThread() {
  if (thread == nullptr) return;
  SetEvent(stop);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(stop);
  thread = stop = nullptr;
}

std::shared_ptr<CaptureWindow> CreateCaptureWindow(LPCSTR name, DWORD style, int x, int y, int width, int height,
                                                   HWND parent, int id) {
  RegisterClassOnce();
  auto capture = std::make_shared<CaptureWindow>();
  capture->sequence.dwRequestMicroSecPerFrame = kDefaultPeriod;
  capture->window = CreateWindowExA(0, kClassName, name != nullptr ? name : "", style, x, y, width, height, parent,
                                    reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  if (capture->window == nullptr) return nullptr;
  std::lock_guard lock(g_windowsMutex);
  g_windows.emplace_back(capture->window, capture);
  return capture;
}

HWND WindowOf(const CaptureWindow& capture) { return capture.window; }

void CloseCaptureWindow(CaptureWindow& capture) {
  capture.StopThread();
  if (capture.window != nullptr && IsWindow(capture.window)) DestroyWindow(capture.window);
  Forget(capture.window);
}

LRESULT CaptureMessage(CaptureWindow& c, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CAP_DRIVER_CONNECT: {
      const int index = static_cast<int>(static_cast<int16_t>(wParam & 0xFFFF));
      char name[80] = {};
      const bool known = index < 0 || capGetDriverDescriptionA(static_cast<WORD>(index), name, sizeof name, nullptr, 0);
      if (!known) return FALSE;
      c.StopThread();
      std::lock_guard lock(c.mutex);
      c.driver = index;
      c.connected = true;
      return TRUE;
    }
    case WM_CAP_DRIVER_DISCONNECT: {
      c.StopThread();
      std::lock_guard lock(c.mutex);
      const bool was = c.connected;
      c.connected = false;
      return was;
    }
    case WM_CAP_DRIVER_GET_CAPS: {
      std::lock_guard lock(c.mutex);
      if (!c.connected || lParam == 0 || wParam < sizeof(CAPDRIVERCAPS)) return FALSE;
      CAPDRIVERCAPS caps{};
      caps.wDeviceIndex = static_cast<UINT>(c.driver);
      caps.fHasDlgVideoSource = TRUE;
      caps.fCaptureInitialized = TRUE;
      std::memcpy(reinterpret_cast<void*>(lParam), &caps, sizeof caps);
      return TRUE;
    }
    case WM_CAP_GET_VIDEOFORMAT: {
      std::lock_guard lock(c.mutex);
      if (!c.connected) return 0;
      if (lParam == 0) return sizeof(BITMAPINFOHEADER);
      if (wParam < sizeof(BITMAPINFOHEADER)) return 0;
      std::memcpy(reinterpret_cast<void*>(lParam), &c.format, sizeof c.format);
      return TRUE;
    }
    case WM_CAP_SET_VIDEOFORMAT: {
      if (lParam == 0 || wParam < sizeof(BITMAPINFOHEADER)) return FALSE;
      BITMAPINFOHEADER f;
      std::memcpy(&f, reinterpret_cast<const void*>(lParam), sizeof f);
      const std::optional<Layout> layout = CameraLayout(f);
      if (!layout || *layout == Layout::Rgb8 || f.biWidth < 16 || f.biHeight < 16 || f.biWidth > 4096 ||
          f.biHeight > 4096) {
        return FALSE;
      }
      std::lock_guard lock(c.mutex);
      if (!c.connected || c.thread != nullptr) return FALSE;
      c.format = f;
      c.format.biSize = sizeof f;
      c.format.biSizeImage = static_cast<DWORD>(LayoutBytes(*layout, f.biWidth, f.biHeight));
      return TRUE;
    }
    case WM_CAP_GET_SEQUENCE_SETUP: {
      std::lock_guard lock(c.mutex);
      if (lParam == 0 || wParam < sizeof(CAPTUREPARMS)) return FALSE;
      std::memcpy(reinterpret_cast<void*>(lParam), &c.sequence, sizeof c.sequence);
      return TRUE;
    }
    case WM_CAP_SET_SEQUENCE_SETUP: {
      if (lParam == 0 || wParam < sizeof(CAPTUREPARMS)) return FALSE;
      CAPTUREPARMS p;
      std::memcpy(&p, reinterpret_cast<const void*>(lParam), sizeof p);
      if (p.dwRequestMicroSecPerFrame < 1000 || p.dwRequestMicroSecPerFrame > 10000000) return FALSE;
      std::lock_guard lock(c.mutex);
      c.sequence = p;
      return TRUE;
    }
    case WM_CAP_SET_PREVIEWRATE: {
      if (wParam == 0 || wParam > 10000) return FALSE;
      std::lock_guard lock(c.mutex);
      c.previewMs = static_cast<UINT>(wParam);
      return TRUE;
    }
    case WM_CAP_SET_PREVIEW:
    case WM_CAP_SEQUENCE_NOFILE: {
      {
        std::lock_guard lock(c.mutex);
        if (!c.connected) return FALSE;
      }
      if (message == WM_CAP_SET_PREVIEW && wParam == 0) {
        c.StopThread();
      } else {
        c.StartThread(message == WM_CAP_SEQUENCE_NOFILE);
      }
      return TRUE;
    }
    case WM_CAP_STOP:
      c.StopThread();
      return TRUE;
    case WM_CAP_SET_CALLBACK_STATUSA: {
      std::lock_guard lock(c.mutex);
      c.status = reinterpret_cast<CAPSTATUSCALLBACKA>(lParam);
      return TRUE;
    }
    case WM_CAP_SET_OVERLAY:
    default:
      return FALSE;
  }
}

}  // namespace zqv
