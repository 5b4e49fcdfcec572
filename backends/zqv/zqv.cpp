// zqv.dll, the video communication control: instances by handle, picture conversion, the capture
// drivers' descriptions and capture windows showing the synthetic camera. Coding on the media streams
// and the still exchange are answered as not supported until they are built (backends/README.md).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "capture.h"
#include "callcontrol/backendapi.h"
#include "callcontrol/cfxcodes.h"
#include "core/convert.h"
#include "mm/vfw.h"
#include "modules/export.h"

namespace {

struct Instance {
  std::string settingsPath;
  std::string name;
  std::mutex mutex;
  ZqvCallbackFn callback = nullptr;
  void* object = nullptr;
  std::shared_ptr<zqv::CaptureWindow> capture;  // the instance's capture window
  ~Instance() {
    if (capture) zqv::CloseCaptureWindow(*capture);
  }
};

// Handles are never reused, so a released one names nothing.
struct Table {
  std::mutex mutex;
  std::map<uintptr_t, std::shared_ptr<Instance>> instances;
  uintptr_t next = 1;
};
Table& Instances() {
  static Table table;
  return table;
}

std::shared_ptr<Instance> Find(ZQVHANDLE handle) {
  Table& t = Instances();
  std::lock_guard lock(t.mutex);
  auto it = t.instances.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.instances.end() ? nullptr : it->second;
}

constexpr char kDisplayOnlyName[] = "Display only";
constexpr char kReceiveOnlyName[] = "Receive only";

void CopyCut(const char* text, LPSTR out, int size) {
  if (out == nullptr || size <= 0) return;
  size_t n = std::strlen(text);
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

QZ_EXPORT ZQVHANDLE zqvCreate(LPCSTR settingsPath, LPCSTR instanceName) {
  auto instance = std::make_shared<Instance>();
  instance->settingsPath = settingsPath != nullptr ? settingsPath : "";
  instance->name = instanceName != nullptr ? instanceName : "";
  Table& t = Instances();
  std::lock_guard lock(t.mutex);
  const uintptr_t id = t.next++;
  t.instances.emplace(id, std::move(instance));
  return reinterpret_cast<ZQVHANDLE>(id);
}

QZ_EXPORT int zqvRelease(ZQVHANDLE handle) {
  Table& t = Instances();
  std::lock_guard lock(t.mutex);
  return t.instances.erase(reinterpret_cast<uintptr_t>(handle)) != 0 ? ZQV_ERR_OK : ZQV_ERR_INVALID_PARAM;
}

QZ_EXPORT int zqvRegisterCallback(ZQVHANDLE handle, ZqvCallbackFn function, void* object) {
  auto instance = Find(handle);
  if (!instance) return ZQV_ERR_INVALID_PARAM;
  std::lock_guard lock(instance->mutex);
  instance->callback = function;
  instance->object = function != nullptr ? object : nullptr;
  return ZQV_ERR_OK;
}

QZ_EXPORT int zqvControl(ZQVHANDLE handle, int code, LPARAM v1, LPARAM v2, LPARAM, LPARAM) {
  if (!Find(handle)) return ZQV_ERR_INVALID_PARAM;
  switch (code) {
    case ZQV_CNTL_CONVERT_BITMAP:
      if (v1 == 0) return ZQV_ERR_INVALID_PARAM;
      return zqv::ConvertBitmap(*reinterpret_cast<VfxConvertRecord*>(v1), static_cast<DWORD>(v2));
    case ZQV_CNTL_INIT_H324COMM:
      return ZQV_ERR_COMM_UNINITIALIZED;  // the H.324 media path is not built
    default:
      return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD;
  }
}

QZ_EXPORT BOOL zqvcapGetDriverDescription(ZQVHANDLE handle, int index, LPSTR name, int nameSize, LPSTR version,
                                          int versionSize) {
  if (!Find(handle)) return FALSE;
  const int low = index & 0xFFFF;
  if (low == 0xFFFF || low == 0xFFFE) {
    CopyCut(low == 0xFFFF ? kDisplayOnlyName : kReceiveOnlyName, name, nameSize);
    CopyCut("", version, versionSize);
    return TRUE;
  }
  if (low > kMaxCaptureDriverIndex) return FALSE;
  return capGetDriverDescriptionA(static_cast<WORD>(low), name, nameSize, version, versionSize);
}

QZ_EXPORT HWND zqvcapCreateCaptureWindow(ZQVHANDLE handle, LPCSTR name, DWORD style, int x, int y, int width,
                                         int height, HWND parent, int id) {
  auto instance = Find(handle);
  if (!instance) return nullptr;
  auto capture = zqv::CreateCaptureWindow(name, style, x, y, width, height, parent, id);
  if (!capture) return nullptr;
  std::shared_ptr<zqv::CaptureWindow> old;
  {
    std::lock_guard lock(instance->mutex);
    old = std::exchange(instance->capture, capture);
  }
  if (old) zqv::CloseCaptureWindow(*old);
  return zqv::WindowOf(*capture);
}

QZ_EXPORT LRESULT zqvAvicap(ZQVHANDLE handle, UINT message, WPARAM wParam, LPARAM lParam) {
  auto instance = Find(handle);
  if (!instance) return 0;
  std::shared_ptr<zqv::CaptureWindow> capture;
  {
    std::lock_guard lock(instance->mutex);
    capture = instance->capture;
  }
  return capture ? zqv::CaptureMessage(*capture, message, wParam, lParam) : 0;
}

// Not built yet: each answers as not supported (null for the window).
QZ_EXPORT int zqvRegisterHwnd(ZQVHANDLE, HWND, DWORD, DWORD, DWORD) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvRegisterHwndEx(ZQVHANDLE, HWND, DWORD, DWORD, DWORD, DWORD, DWORD) {
  return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD;
}
QZ_EXPORT int zqvUnRegisterHwnd(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvStartSendingVideoEx(ZQVHANDLE, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPARAM, DWORD, DWORD) {
  return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD;
}
QZ_EXPORT int zqvResizeVideo(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvStopSendingVideo(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvGrabFrame(ZQVHANDLE, LPARAM, LPARAM, LPARAM, LPARAM, LPARAM, DWORD) {
  return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD;
}
QZ_EXPORT int zqvDrawFrame(ZQVHANDLE, LPARAM, LPARAM, LPARAM, LPARAM, DWORD) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvSendStill(ZQVHANDLE, LPARAM, LPARAM) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvStopStill(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }

// Exported for the binding, never called by the program.
QZ_EXPORT int zqvLineMakeCall(ZQVHANDLE, LPCSTR) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvLineAnswerCall(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvLineDrop(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvGetLastCommError(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }
QZ_EXPORT int zqvGetVideoMode(ZQVHANDLE) { return ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD; }

// Every export has the type of the binding's list.
#define QZ_ZQV_SAME_TYPE(name, result, params) static_assert(std::is_same_v<decltype(&name), ZqvApi::name##_fn>);
QZ_ZQV_REQUIRED(QZ_ZQV_SAME_TYPE)
#undef QZ_ZQV_SAME_TYPE
