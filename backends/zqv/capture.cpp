#include "capture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "callcontrol/cfxcodes.h"
#include "camera_node.h"
#include "core/convert.h"
#include "core/synthcam.h"
#include "gdi/gdi.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "modules/modules.h"
#include "source_dialog.h"
#include "stills.h"
#include "registry/registry.h"
#include "user/commctl_avi.h"
#include "v4l2camera.h"
#include "kernel/sync.h"
#include "kernel/threads.h"
#include "kernel/waitable.h"
#include "mm/capture.h"
#include "mm/vfw.h"
#include "user/user.h"
#include "user/windowdc.h"

namespace zqv {

namespace {
constexpr char kClassName[] = "ZqvCaptureWindow";
constexpr int kReceiveOnly = -2;
constexpr char kMapperName[] = "Microsoft WDM Image Capture";
constexpr char kMapperKey[] = "System\\CurrentControlSet\\Control\\MediaResources\\msvideo\\MSVideo.VFWWDM";

// The device the WDM mapper is to open: the path of the video-input device its target names.
std::string MapperTarget() {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMapperKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  char name[MAX_PATH] = {};
  DWORD size = sizeof name - 1, type = 0;
  const LONG r = RegQueryValueExA(k, "TargetDeviceFriendlyName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || type != REG_SZ) return {};
  return MapperDevicePath(std::string(name, strnlen(name, sizeof name)));
}
constexpr size_t kMaxClipName = 259;

constexpr char kFotrelKey[] = "SOFTWARE\\Velor\\fotrel";
constexpr char kFotrelStandIn[] = "SOFTWARE\\Velor\\fotrel\\Stand-in";

// Whether the synthetic camera's face is the maker's camera with a snapshot button. When it is, it
// answers the program's handshake: a "FOTRELDevice" the program set before connecting becomes 1.
bool SyntheticCameraHasButton() {
  HKEY k = nullptr;
  DWORD button = 0, size = sizeof button, type = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFotrelStandIn, 0, KEY_READ, &k) == ERROR_SUCCESS) {
    if (RegQueryValueExA(k, "SnapshotButton", nullptr, &type, reinterpret_cast<LPBYTE>(&button), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
      button = 0;
    }
    RegCloseKey(k);
  }
  if (button == 0) return false;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFotrelKey, 0, KEY_READ | KEY_WRITE, &k) == ERROR_SUCCESS) {
    if (RegQueryValueExA(k, "FOTRELDevice", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      const DWORD one = 1;
      RegSetValueExA(k, "FOTRELDevice", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    }
    RegCloseKey(k);
  }
  return true;
}

bool MakerHidesFormat() {
  HKEY k = nullptr;
  DWORD hide = 0, size = sizeof hide, type = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFotrelKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  if (RegQueryValueExA(k, "HideFormat", nullptr, &type, reinterpret_cast<LPBYTE>(&hide), &size) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    hide = 0;
  }
  RegCloseKey(k);
  return hide == 1;
}

// What the receive-only source shows: a still, a clip's frames, or (neither) its own picture.
struct PictureSource {
  RgbImage still;
  qz::user::avi::Clip clip;
};

bool IsBareName(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string::npos && name != "." && name != "..";
}

// A clip beside the program, read whole within the clip reader's bounds.
bool ReadClip(const std::string& name, qz::user::avi::Clip& clip) {
  if (!IsBareName(name)) return false;
  char program[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, program, sizeof program);
  if (n == 0 || n >= sizeof program) return false;
  std::string path(program, n);
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return false;
  path = path.substr(0, slash + 1) + name;
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  std::vector<uint8_t> bytes;
  const DWORD size = GetFileSize(f, nullptr);
  bool ok = size != INVALID_FILE_SIZE && size <= qz::user::avi::kMaxDecodedBytes;
  if (ok) {
    bytes.resize(size);
    DWORD read = 0;
    ok = ReadFile(f, bytes.data(), size, &read, nullptr) && read == size;
  }
  CloseHandle(f);
  return ok && qz::user::avi::Read(bytes.data(), bytes.size(), clip) == qz::user::avi::Result::Ok;
}

// The descriptor after the 40-byte header: 2, a picture header and the bits' address; or 1 and a clip
// name. Anything it cannot use leaves the source empty (the source's own picture).
std::shared_ptr<const PictureSource> ReadSource(const uint8_t* extra, size_t size) {
  auto source = std::make_shared<PictureSource>();
  uint32_t kind = 0;
  if (size < 4) return source;
  std::memcpy(&kind, extra, 4);
  if (kind == 2 && size >= 4 + sizeof(BITMAPINFOHEADER) + sizeof(void*)) {
    BITMAPINFOHEADER header;
    const uint8_t* bits = nullptr;
    std::memcpy(&header, extra + 4, sizeof header);
    std::memcpy(&bits, extra + 4 + sizeof header, sizeof bits);
    header.biSize = sizeof header;  // the copy holds no colour table
    if (header.biBitCount == 8 || ReadPicture(&header, bits, 0, source->still) != ZQV_ERR_OK) source->still = {};
  } else if (kind == 1) {
    const char* name = reinterpret_cast<const char*>(extra + 4);
    const size_t room = std::min(size - 4, kMaxClipName + 1);
    const size_t length = strnlen(name, room);
    if (length < room) ReadClip(std::string(name, length), source->clip);
  }
  return source;
}

RgbImage SourceFrame(const PictureSource* source, uint32_t n, int w, int h, uint32_t periodUs) {
  if (source != nullptr && !source->clip.frames.empty()) {
    const qz::user::avi::Clip& c = source->clip;
    const uint64_t atMs = uint64_t{n} * periodUs / 1000;
    const auto& frame = c.frames[(atMs / c.frameMs) % c.frames.size()];
    RgbImage rgb;
    ToRgb(Layout::Rgb8, frame.data(), c.width, c.height, true, reinterpret_cast<const PaletteEntry*>(c.palette.data()),
          rgb);
    return ScaleRgb(rgb, w, h);
  }
  if (source != nullptr && source->still.width > 0) return ScaleRgb(source->still, w, h);
  return NoCameraPicture(w, h);
}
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
  // When the newest picture is the camera's: its frame in the camera's own layout (upright, never
  // mirrored), which a grab gives as it came rather than through the drawn picture's colours.
  std::vector<uint8_t> newestCamera;
  Layout newestLayout = Layout::I420;
  uint32_t framesMade = 0;
  // Pictures stored so far, and how many there were when the window last started receiving: until a
  // picture of the new stream comes, the one still painted is not what the stream shows.
  uint64_t stored = 0, storedAtStart = 0;

  bool mirrored = false;
  bool upsideDown = false;
  DisplayHooks hooks;
  std::shared_ptr<const PictureSource> source;  // driver -2
  std::string devicePath;                        // a V4L2 camera behind the WDM mapper

  // The maker's snapshot button: present on this device, pressed and not yet taken.
  bool hasButton = false;
  std::atomic<bool> pressed{false};

  // The tap and the snapshot handler run under their own lock, so removing one waits for a running call.
  std::mutex tapMutex;
  SnapshotHandler snapshot;
  // Called once, after the next picture is stored.
  std::function<void()> firstPicture;
  FrameTap tap;

  HANDLE thread = nullptr;
  HANDLE stop = nullptr;
  bool streaming = false;

  // `camera` is the frame in `layout` behind the picture, or empty for a picture from elsewhere.
  void Store(const RgbImage& rgb, std::vector<uint8_t> camera = {}, Layout layout = Layout::I420);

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
  static const UINT buttonMessage = RegisterWindowMessageA(kSnapshotButtonMessage);
  if (message == buttonMessage && buttonMessage != 0) {
    auto c = Lookup(hwnd);
    if (!c) return 0;
    std::lock_guard lock(c->mutex);
    if (!c->hasButton) return 0;
    c->pressed = true;
    return 1;
  }
  if (message == WM_DESTROY) {
    if (auto c = Lookup(hwnd)) c->StopThread();
    Forget(hwnd);
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The class names this module's window procedure: it goes when the module is unloaded, so a module
// loaded again registers its own.
struct WindowClass {
  WindowClass() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = kClassName;
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    registered = RegisterClassA(&wc) != 0;
  }
  ~WindowClass() {
    if (registered) UnregisterClassA(kClassName, nullptr);
  }
  bool registered = false;
};

void RegisterClassOnce() { static WindowClass windowClass; }

std::optional<Layout> CameraLayout(const BITMAPINFOHEADER& f) { return LayoutOf(f.biCompression, f.biBitCount); }

void FlipRows(RgbImage& image) {
  const size_t row = static_cast<size_t>(image.width) * 3;
  for (int y = 0; y < image.height / 2; ++y) {
    std::swap_ranges(image.rgb.begin() + static_cast<ptrdiff_t>(y * row),
                     image.rgb.begin() + static_cast<ptrdiff_t>((y + 1) * row),
                     image.rgb.begin() + static_cast<ptrdiff_t>((image.height - 1 - y) * row));
  }
}

void MirrorRows(RgbImage& image) {
  for (int y = 0; y < image.height; ++y) {
    uint8_t* row = image.rgb.data() + static_cast<size_t>(y) * image.width * 3;
    for (int a = 0, b = image.width - 1; a < b; ++a, --b) std::swap_ranges(row + a * 3, row + a * 3 + 3, row + b * 3);
  }
}

}  // namespace

// Under no lock; takes the window's own.
void CaptureWindow::Store(const RgbImage& rgb, std::vector<uint8_t> camera, Layout layout) {
  std::vector<uint8_t> dib(LayoutBytes(Layout::Rgb24, rgb.width, rgb.height));
  FromRgb(Layout::Rgb24, rgb, dib.data());
  HWND w;
  {
    std::lock_guard lock(mutex);
    newest.swap(dib);
    newestCamera.swap(camera);
    newestLayout = layout;
    newestWidth = rgb.width;
    newestHeight = rgb.height;
    ++stored;
    w = window;
  }
  InvalidateRect(w, nullptr, FALSE);
}

DWORD CaptureWindow::Run(LPVOID param) {
  auto* self = static_cast<CaptureWindow*>(param);
  DWORD periodUs;
  int w, h;
  Layout layout;
  bool receiveOnly;
  std::shared_ptr<const PictureSource> source;
  std::string devicePath;
  {
    std::lock_guard lock(self->mutex);
    receiveOnly = self->driver == kReceiveOnly;
    source = self->source;
    devicePath = self->devicePath;
    periodUs = self->streaming ? (self->sequence.dwRequestMicroSecPerFrame ? self->sequence.dwRequestMicroSecPerFrame
                                                                           : kDefaultPeriod)
                               : self->previewMs * 1000;
    w = self->format.biWidth;
    h = self->format.biHeight;
    layout = CameraLayout(self->format).value_or(Layout::I420);
  }
  std::unique_ptr<V4l2Camera> camera;
  if (!devicePath.empty()) {
    camera = V4l2Camera::Open(devicePath, w, h);
    if (!camera) {
      ReportCaptureEnd(*self);  // the device went away or streams nothing this can read
      return 0;
    }
  }
  // Frame n is due n periods after the start, waited for by absolute time: a clock moved between its
  // reading and the wait must not push the frame out.
  const std::shared_ptr<qz::kernel::Waitable> stop = qz::kernel::ResolveWaitable(self->stop);
  qz::kernel::Waitable* const waitOn = stop.get();
  const int64_t start = qz::Clock::MonotonicNs();
  for (uint32_t n = 0;; ++n) {
    const int64_t due = start + static_cast<int64_t>(n) * periodUs * 1000;
    if (qz::kernel::WaitUntil(std::span<qz::kernel::Waitable* const>(&waitOn, 1), false, due) == WAIT_OBJECT_0) break;
    // The frame in the camera's layout, then as it is sent and drawn.
    std::vector<uint8_t> raw;
    RgbImage rgb;
    if (camera) {
      if (!camera->Next(static_cast<int>(std::max<DWORD>(periodUs / 1000, 1)), rgb)) continue;
      raw.resize(LayoutBytes(layout, w, h));
      FromRgb(layout, rgb, raw.data());
    } else if (receiveOnly) {
      rgb = SourceFrame(source.get(), n, w, h, periodUs);
      raw.resize(LayoutBytes(layout, w, h));
      FromRgb(layout, rgb, raw.data());
    } else {
      // Unplugged (its device node removed), the camera sends no more frames.
      if (n % kUnplugCheckFrames == 0 && SyntheticCameraUnplugged()) {
        ReportCaptureEnd(*self);
        return 0;
      }
      raw = SyntheticFrame(n, w, h, layout, periodUs);
    }
    if (self->pressed.exchange(false)) {
      std::lock_guard lock(self->tapMutex);
      if (self->snapshot) {
        const BITMAPINFOHEADER header{40, w, h, 1, static_cast<WORD>(BitCountOf(layout)), CompressionOf(layout),
                                      static_cast<DWORD>(raw.size()), 0, 0, 0, 0};
        self->snapshot(header, raw.data());
      }
    }
    ToRgb(layout, raw.data(), w, h, true, nullptr, rgb);
    bool mirrored, upsideDown;
    {
      std::lock_guard lock(self->mutex);
      mirrored = self->mirrored;
      upsideDown = self->upsideDown;
    }
    if (upsideDown) FlipRows(rgb);
    // What a grab gives: the camera's own bits, turned only when the camera is upside down.
    std::vector<uint8_t> cameraFrame;
    if (upsideDown) {
      cameraFrame.resize(LayoutBytes(layout, w, h));
      FromRgb(layout, rgb, cameraFrame.data());
    } else {
      cameraFrame = raw;
    }
    {
      std::lock_guard lock(self->tapMutex);
      if (self->tap) {
        I420Frame frame{w, h, {}};
        if (layout == Layout::I420 && !upsideDown) {
          frame.data = std::move(raw);
        } else {
          frame.data.resize(LayoutBytes(Layout::I420, w, h));
          FromRgb(Layout::I420, rgb, frame.data.data());
        }
        // The tap takes milliseconds (GetTickCount64's clock): the coder keeps its picture interval
        // and the 90 kHz timestamps with them.
        self->tap(frame, static_cast<uint64_t>(due / 1000000));
      }
    }
    if (mirrored) MirrorRows(rgb);
    self->Store(rgb, std::move(cameraFrame), layout);
    {
      std::lock_guard lock(self->tapMutex);
      if (self->firstPicture) std::exchange(self->firstPicture, nullptr)();
    }
    {
      std::lock_guard lock(self->mutex);
      self->framesMade = n + 1;
    }
  }
  ReportCaptureEnd(*self);
  return 0;
}

void ReportCaptureEnd(CaptureWindow& capture) {
  CAPSTATUSCALLBACKA status;
  HWND window;
  {
    std::lock_guard lock(capture.mutex);
    status = capture.status;
    window = capture.window;
  }
  if (status != nullptr) status(window, IDS_CAP_END, "");
}

void SetFrameTap(CaptureWindow& capture, FrameTap tap) {
  std::lock_guard lock(capture.tapMutex);
  capture.tap = std::move(tap);
}

void SetDisplayHooks(CaptureWindow& capture, DisplayHooks hooks) {
  std::lock_guard lock(capture.mutex);
  capture.hooks = std::move(hooks);
}

void ArmSnapshotButton(CaptureWindow& capture, SnapshotHandler handler) {
  std::lock_guard lock(capture.tapMutex);
  capture.snapshot = std::move(handler);
}

void OnNextPicture(CaptureWindow& capture, std::function<void()> handler) {
  std::lock_guard lock(capture.tapMutex);
  capture.firstPicture = std::move(handler);
}

void SetDisplayFlags(CaptureWindow& capture, bool mirrored, bool upsideDown) {
  std::lock_guard lock(capture.mutex);
  capture.mirrored = mirrored;
  capture.upsideDown = upsideDown;
}

void ShowPicture(CaptureWindow& capture, const I420Frame& picture) {
  RgbImage rgb;
  ToRgb(Layout::I420, picture.data.data(), picture.width, picture.height, false, nullptr, rgb);
  capture.Store(rgb);
}

void ShowRgb(CaptureWindow& capture, const RgbImage& picture) { capture.Store(picture); }

uint32_t PeriodOf(CaptureWindow& capture) {
  std::lock_guard lock(capture.mutex);
  return capture.sequence.dwRequestMicroSecPerFrame != 0 ? capture.sequence.dwRequestMicroSecPerFrame : kDefaultPeriod;
}

bool NewestPicture(CaptureWindow& capture, RgbImage& out) {
  std::lock_guard lock(capture.mutex);
  if (capture.newest.empty() || capture.stored <= capture.storedAtStart) return false;
  ToRgb(Layout::Rgb24, capture.newest.data(), capture.newestWidth, capture.newestHeight, true, nullptr, out);
  return true;
}

bool NewestCameraFrame(CaptureWindow& capture, CameraFrame& out) {
  std::lock_guard lock(capture.mutex);
  if (capture.newestCamera.empty() || capture.stored <= capture.storedAtStart) return false;
  out.layout = capture.newestLayout;
  out.width = capture.newestWidth;
  out.height = capture.newestHeight;
  out.bits = capture.newestCamera;
  return true;
}

int DriverOf(CaptureWindow& capture) {
  std::lock_guard lock(capture.mutex);
  return capture.connected ? capture.driver : -100;
}

BITMAPINFOHEADER FormatOf(CaptureWindow& capture) {
  std::lock_guard lock(capture.mutex);
  return capture.format;
}

namespace {
enum class Display { NotOne, Stopped, Idle };
// Ends what feeds a display-only window.
Display StopDisplay(CaptureWindow& c) {
  std::function<bool()> stop;
  {
    std::lock_guard lock(c.mutex);
    if (!c.connected || c.driver != -1) return Display::NotOne;
    stop = c.hooks.stop;
  }
  return stop && stop() ? Display::Stopped : Display::Idle;
}
}  // namespace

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
  StopDisplay(capture);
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
      // The WDM mapper opens the device its target names: the synthetic camera's face or a V4L2 camera.
      std::string devicePath;
      bool button = false;
      if (index >= 0 && std::strcmp(name, kMapperName) == 0) {
        devicePath = MapperTarget();
        if (devicePath.empty()) return FALSE;  // no device of that name
        if (devicePath.rfind("v4l2:", 0) == 0) {
          if (!V4l2Camera::Exists(devicePath)) return FALSE;
        } else {
          devicePath.clear();  // the synthetic camera's own face
          button = SyntheticCameraHasButton();
        }
      }
      StopDisplay(c);
      c.StopThread();
      std::lock_guard lock(c.mutex);
      c.hasButton = button;
      c.pressed = false;
      c.driver = index;
      c.devicePath = devicePath;
      c.connected = true;
      return TRUE;
    }
    case WM_CAP_DRIVER_DISCONNECT: {
      StopDisplay(c);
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
      caps.fHasDlgVideoSource = c.driver >= 0 && c.devicePath.empty();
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
      if (f.biWidth < 16 || f.biHeight < 16 || f.biWidth > kMaxDimension || f.biHeight > kMaxDimension) return FALSE;
      const std::optional<Layout> layout = CameraLayout(f);
      // The synthetic camera refuses what its settings do not offer (read outside the window's lock).
      int driver;
      bool synthetic;
      {
        std::lock_guard lock(c.mutex);
        driver = c.driver;
        synthetic = c.connected && c.driver >= 0 && c.devicePath.empty();
      }
      if (synthetic && layout && !Offers(ReadCameraSettings(driver), *layout, f.biWidth, f.biHeight)) return FALSE;
      std::lock_guard lock(c.mutex);
      if (!c.connected || c.thread != nullptr) return FALSE;
      if (c.driver == -1) {
        // A display-only window's format is the incoming stream's: any coded FOURCC.
        c.format = f;
        c.format.biSize = sizeof f;
        return TRUE;
      }
      if (!layout || *layout == Layout::Rgb8) return FALSE;
      if (c.driver == kReceiveOnly) {
        c.source = ReadSource(reinterpret_cast<const uint8_t*>(lParam) + sizeof f, wParam - sizeof f);
      }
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
      std::function<bool(LPARAM)> startDisplay;
      bool display;
      {
        std::lock_guard lock(c.mutex);
        if (!c.connected) return FALSE;
        display = c.driver == -1;
        if (display) startDisplay = c.hooks.start;
        // What a grab gives from now on is a picture of what starts here, not the one still painted.
        if (message == WM_CAP_SEQUENCE_NOFILE || wParam != 0) c.storedAtStart = c.stored;
      }
      if (display) {
        if (message == WM_CAP_SET_PREVIEW) return wParam == 0 && StopDisplay(c) != Display::NotOne;
        return startDisplay && startDisplay(lParam);
      }
      if (message == WM_CAP_SET_PREVIEW && wParam == 0) {
        c.StopThread();
      } else {
        c.StartThread(message == WM_CAP_SEQUENCE_NOFILE);
      }
      return TRUE;
    }
    case WM_CAP_STOP: {
      // Stopping what is not running is refused, so no one waits for an end of capture that never comes.
      const Display display = StopDisplay(c);
      if (display != Display::NotOne) return display == Display::Stopped;
      {
        std::lock_guard lock(c.mutex);
        if (c.thread == nullptr) return FALSE;
      }
      c.StopThread();
      return TRUE;
    }
    case WM_CAP_SET_CALLBACK_STATUSA: {
      std::lock_guard lock(c.mutex);
      c.status = reinterpret_cast<CAPSTATUSCALLBACKA>(lParam);
      return TRUE;
    }
    case WM_CAP_DLG_VIDEOSOURCE: {
      // Only the synthetic camera has settings of its own; the maker's camera hides its formats when the
      // program asked so ("HideFormat" 1).
      int driver;
      bool hideFormat;
      HWND owner;
      {
        std::lock_guard lock(c.mutex);
        if (!c.connected || c.driver < 0 || !c.devicePath.empty()) return FALSE;
        driver = c.driver;
        hideFormat = c.hasButton && MakerHidesFormat();
        owner = c.window;
      }
      while (owner != nullptr && (GetWindowLongA(owner, GWL_STYLE) & WS_CHILD) && GetParent(owner) != nullptr)
        owner = GetParent(owner);
      char name[80] = {};
      capGetDriverDescriptionA(static_cast<WORD>(driver), name, sizeof name, nullptr, 0);
      return RunSourceDialog(owner, driver, name, hideFormat);
    }
    case WM_CAP_SET_OVERLAY:
    default:
      return FALSE;
  }
}

}  // namespace zqv
