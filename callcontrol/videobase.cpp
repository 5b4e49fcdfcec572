/*
 * Runs one video object on top of the zqv.dll bindings and a capture window. Create reads the
 * settings, binds the library, makes an instance and registers a callback under a token; Destroy
 * lets go of the window first and the instance after it. Playing and sending are started and
 * stopped separately and tracked in state bits, but they share one comm set-up, and the side that
 * made it is the side that shuts it down. Capture messages go through Avicap and control codes
 * through Control, both by way of the instance, so neither works before Create or after Destroy.
 * The end of a capture comes back through the window map and sets the event on which StopCapture
 * waits.
 */
#include "videobase.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "bindings.h"
#include "callcontrol.h"
#include "capregistry.h"
#include "cfxcodes.h"
#include "channel.h"
#include "kernel/sync.h"
#include "mm/capture.h"
#include "objecttoken.h"
#include "records.h"
#include "registry/registry.h"
#include "shellbase/cpu_info.h"
#include "user/user.h"
#include "vfxregkey.h"
#include "vfxtrace.h"

namespace {

constexpr UINT kMinFormatBytes = sizeof(BITMAPINFOHEADER);

// The first object built in the process empties the capture window map; the atomic exchange lets
// exactly one constructor do it, even when two run at once on different threads.
std::atomic<bool> gFirstObjectBuilt{false};

const char* OrDefault(LPCSTR text, const char* fallback) {
  return text != nullptr && text[0] != '\0' ? text : fallback;
}

// Image size of a compressed capture format by its size.
DWORD CompressedImageSize(int width, int height) {
  // The common sizes have fixed buffer sizes; the rest get three quarters of a byte per pixel, so
  // 160x120 gives 19200 * 3 / 4 = 14400.
  if ((width == 128 && height == 96) || (width == 176 && height == 144)) return 8192;
  if ((width == 352 && height == 288) || (width == 320 && height == 240)) return 32768;
  if (width == 704 && height == 576) return 65536;
  return static_cast<DWORD>(width) * static_cast<DWORD>(height) * 3 / 4;
}

}  // namespace

// The library is given a token as its context, not the object's address, so ReleaseInstance can
// close the gate by that token. The answer is 0 unless DeliverCallback writes another.
LRESULT ZqvEventTrampoline(void* object, int code, LPARAM a, LPARAM b) {
  int result = 0;
  cfx::DeliverCallback(cfx::ContextToken(object), code, a, b, &result);
  return result;
}

LRESULT CaptureStatusCallback(HWND window, int status, LPCSTR text) {
  if (status == IDS_CAP_END) {
    // The status callback carries no user data, so the object is found by its window. The lambda
    // captures nothing and gets the text through the void pointer; the cast drops const only for
    // that trip, as the lambda reads it as LPCSTR again.
    CCaptureWindowMap::Instance().FindThen(
        window, [](CVideoBase& video, void* t) { video.OnCaptureStatus(IDS_CAP_END, static_cast<LPCSTR>(t)); },
        const_cast<char*>(text));
  }
  return 0;
}

CVideoBase::CVideoBase() {
  if (!gFirstObjectBuilt.exchange(true)) CCaptureWindowMap::Instance().Clear();
}

CVideoBase::~CVideoBase() {
  // An owner that deletes without Destroy must not leave zqv.dll calling back into freed memory, nor
  // its instance and binding held.
  if (InState(vfx::kCreatedToo)) {
    vfx::LeaveVideoLists(this);
    // Only the map entry goes here; unlike Destroy, the destructor does not disconnect the driver
    // or destroy the window.
    if (m_device.captureWindow != nullptr) LeaveCaptureWindowMap(m_device.captureWindow);
    ReleaseInstance();
  }
  // Stands outside the check because Destroy leaves the format buffer alone; with no buffer held
  // it does nothing.
  FreeFormat();
}

const char* CVideoBase::ObjectName() { return m_objectName.c_str(); }

void CVideoBase::AddCaptureWindow(HWND window) { CCaptureWindowMap::Instance().Add(window, this); }
void CVideoBase::RemoveCaptureWindow(HWND window) { LeaveCaptureWindowMap(window); }
void CVideoBase::LeaveCaptureWindowMap(HWND window) { CCaptureWindowMap::Instance().Remove(window); }

// Addresses the capture window through the instance instead of sending to the window itself. A
// missing binding answers 0, the value callers already take as the failure of a capture message.
LRESULT CVideoBase::Avicap(UINT message, WPARAM wParam, LPARAM lParam) {
  if (cfx::Zqv().zqvAvicap == nullptr) return 0;
  return cfx::Zqv().zqvAvicap(m_instance, message, wParam, lParam);
}

int CVideoBase::PostEvent(int code, LPARAM a) { return Notify(static_cast<WPARAM>(code), a) ? 1 : 0; }

// Passes the event on as a posted notification with only the code and a; b appears in the trace
// and goes no further.
int CVideoBase::AppCallback(int code, LPARAM a, LPARAM b) {
  VfxTrace(cfx::kTraceInfo, "App callback message %s, lParam1=%lx, lParam2=%x\n", cfx::ZqvCallbackName(code),
           static_cast<long>(a), static_cast<unsigned>(b));
  PostEvent(code, a);
  return 0;
}

// Sends one control code to the library. The library's own answer stays in m_lastResult for
// GetLastResult, while the caller sees just 0 or VFX_ERR_CONTROL_ZQV. When refused with
// VFX_ERR_STATE, m_lastResult keeps the answer of an earlier call.
int CVideoBase::Control(int code, LPARAM a, LPARAM b, LPARAM c, LPARAM d) {
  if (m_instance == nullptr || cfx::Zqv().zqvControl == nullptr) return VFX_ERR_STATE;
  // Declared out here because zqvControl reads it through a pointer after the block that fills it
  // has ended.
  RECT client{};
  if (code == ZQV_CNTL_RESIZE_VIDEO && a == 0) {
    GetClientRect(m_device.captureWindow, &client);
    a = reinterpret_cast<LPARAM>(&client);
  }
  m_lastResult = cfx::Zqv().zqvControl(m_instance, code, a, b, c, d);
  return m_lastResult != 0 ? VFX_ERR_CONTROL_ZQV : 0;
}

// Undoes Create from any point it reached: each part is checked by its own member and reset
// afterwards, so a half-built object and a second call both work. The order matters: callbacks are
// unregistered while the instance still exists, and the library binding goes last because the
// calls before it need the library.
void CVideoBase::ReleaseInstance() {
  if (m_callbackToken != 0) {
    if (m_instance != nullptr) cfx::Zqv().zqvRegisterCallback(m_instance, nullptr, nullptr);
    cfx::CloseCallbackGate(m_callbackToken);
    m_callbackToken = 0;
  }
  if (m_instance != nullptr) cfx::Zqv().zqvRelease(m_instance);
  m_instance = nullptr;
  if (m_stopEvent != nullptr) {
    CloseHandle(m_stopEvent);
    m_stopEvent = nullptr;
  }
  if (m_boundZqv) {
    cfx::Release(cfx::Backend::Zqv);
    m_boundZqv = false;
  }
}

// Each step runs only while code is still 0, so the first failure skips the rest and ends in the
// one ReleaseInstance below. An object that is already created returns 0 and keeps its names, role
// and settings, whatever the new arguments are.
int CVideoBase::Create(int role, LPCSTR name, LPCSTR product, LPCSTR company) {
  if (InState(vfx::kCreatedToo)) return 0;
  m_objectName = name != nullptr ? name : "";
  SetName(m_objectName.c_str());
  m_product = OrDefault(product, vfx::kDefaultProduct);
  m_company = OrDefault(company, vfx::kDefaultCompany);
  m_role = role;
  // Company "C" and product "P" give the key SOFTWARE\C\P\Video here, while zqvCreate is later
  // given C\P.
  m_settingsKey = "SOFTWARE\\" + m_company + "\\" + m_product + "\\Video";
  {
    CVfxRegKey key;
    // The video settings outlive a boot.
    key.CreatePersistent(HKEY_LOCAL_MACHINE, m_settingsKey.c_str());
    DWORD value = 0;
    // A value that cannot be read becomes 0 here and 3000 for the quality. Both are kept in 16
    // bits, so the usable range is 0 to 65535.
    m_targetMsPerFrame =
        static_cast<WORD>(key.GetDWORD("TargetMilSecsPerCompressedFrame", &value) == ERROR_SUCCESS ? value : 0);
    m_minimumQuality = static_cast<WORD>(key.GetDWORD("MinimumQuality", &value) == ERROR_SUCCESS ? value : 3000);
  }
  int code = 0;
  UINT message = RegisterWindowMessageA(kVideoCallbackMessage);
  if (message == 0) {
    VfxTrace(cfx::kTraceInfo, "Unable to register callback message\n");
    code = VFX_ERR_CREATE_REGISTER_WINDOW_MSG;
  }
  if (code == 0) {
    SetNotifyMessage(message);
    // Auto-reset and unset at first: a wait that succeeds clears the event again, so one end of
    // capture releases one wait.
    m_stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_stopEvent == nullptr) {
      VfxTrace(cfx::kTraceInfo, "Unable to Create Event\n");
      code = VFX_ERR_CREATE_STOP_EVENT;
    }
  }
  if (code == 0) {
    if (cfx::AcquireZqv() == nullptr) {
      code = VFX_ERR_CREATE_ZQV_LOAD;
    } else {
      // Remembered apart from m_instance, so the binding is given back even when zqvCreate fails
      // and there is no instance.
      m_boundZqv = true;
    }
  }
  if (code == 0) {
    const std::string path = m_company + "\\" + m_product;
    m_instance = cfx::Zqv().zqvCreate(path.c_str(), m_objectName.c_str());
    if (m_instance == nullptr) {
      VfxTrace(cfx::kTraceError, "zqvCreate failed\n");
      code = VFX_ERR_CREATE_ZQV_CREATE;
    }
  }
  if (code == 0) {
    // The gate is opened first because its token is the context to register. If registering fails,
    // the token is already in its member, and ReleaseInstance closes the gate.
    m_callbackToken = cfx::OpenCallbackGate(this);
    m_lastResult = cfx::Zqv().zqvRegisterCallback(m_instance, &ZqvEventTrampoline, cfx::TokenContext(m_callbackToken));
    if (m_lastResult != 0) {
      VfxTrace(cfx::kTraceError, "zqvRegisterCallback failed\n");
      code = VFX_ERR_CREATE_REGISTER_CALLBACK_ZQV;
    }
  }
  if (code == 0) {
    m_lastResult =
        cfx::Zqv().zqvControl(m_instance, ZQV_CNTL_QUERY_RECV_ONLY, reinterpret_cast<LPARAM>(&m_receiveOnly), 0, 0, 0);
    if (m_lastResult != 0) {
      VfxTrace(cfx::kTraceInfo, "Unable get transmit capability capability\n");
      code = VFX_ERR_CREATE_QUERY_RECV_ONLY_ZQV;
    }
  }
  if (code != 0) {
    ReleaseInstance();
    return code;
  }
  // Only a fully built object enters the lists and gets the created bits. After a failed Create,
  // Destroy therefore returns at once, and Create may be tried again.
  vfx::EnterVideoLists(this, role);
  SetState(vfx::kCreated | vfx::kCreatedToo);
  return 0;
}

// Leaves the video lists first, then disconnects and destroys the capture window, then releases
// the instance. The disconnect has to come before ReleaseInstance, as Avicap sends through the
// instance. A second call finds kCreatedToo cleared and returns 0.
int CVideoBase::Destroy() {
  if (!InState(vfx::kCreatedToo)) return 0;
  vfx::LeaveVideoLists(this);
  // A reference to the member, so setting it to null further down clears the device's own window
  // handle.
  HWND& window = m_device.captureWindow;
  if (window != nullptr && IsWindow(window)) {
    if (Avicap(WM_CAP_DRIVER_DISCONNECT, 0, 0) == 0) VfxTrace(cfx::kTraceInfo, "Unable to close capture driver\n");
    m_device.driverIndex = cfx::kNoDriverFound;
    // Taken out of the map before it is destroyed, so a status callback arriving meanwhile no
    // longer finds this object by the window.
    LeaveCaptureWindowMap(window);
    DestroyWindow(window);
    ClearState(vfx::kDriverHeld);
  } else if (window != nullptr) {
    // The window went with its parent; the map must not keep naming this object by it.
    LeaveCaptureWindowMap(window);
  }
  window = nullptr;
  ClearState(vfx::kCreated);
  ReleaseInstance();
  ClearState(vfx::kCreatedToo);
  return 0;
}

int CVideoBase::GetDriverIndex() { return m_device.driverIndex; }

// The call type is kept outside the object. CaptureParamFor, InitComm and ShutdownComm read it
// back at the time they run, so it has to be set before playing or sending starts.
void CVideoBase::SetCallType(int type) { vfx::SetCallType(type); }

// Takes over a capture window that exists already, usually one given up by YieldDriverHandle. With
// a source, its driver index and name are copied and the library is told to attach to the source's
// instance, so the source must still be created. An object that holds a driver returns 0 and takes
// nothing.
int CVideoBase::AttachDriverHandle(CVideoBase* source, HWND window, int cx, int cy, HWND parent) {
  if (HoldsDriver()) return 0;
  const HWND formerWindow = m_device.captureWindow, formerParent = m_device.parentWindow;
  m_device.captureWindow = window;
  m_device.parentWindow = parent;
  if (source != nullptr) {
    m_device.driverIndex = source->m_device.driverIndex;
    std::memcpy(m_device.driverName, source->m_device.driverName, sizeof m_device.driverName);
    Control(ZQV_CNTL_ATTACH_AVICAP, reinterpret_cast<LPARAM>(source->m_instance), 0, 0, 0);
  }
  // A null parent skips the reparenting, and the window stays where it is.
  if (parent != nullptr && SetParent(window, parent) == nullptr) {
    VfxTrace(cfx::kTraceError, "Failed to reparent window\n");
    LeaveCaptureWindowMap(window);
    // Not taken: the window stays its giver's, whose undo takes it back; kept here, this object's end
    // would destroy it under its owner.
    m_device.captureWindow = formerWindow;
    m_device.parentWindow = formerParent;
    return VFX_ERR_ATTACH_REPARENT;
  }
  CCaptureWindowMap::Instance().Add(window, this);
  // SWP_NOMOVE makes the two zero coordinates meaningless: only the size changes.
  SetWindowPos(window, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER);
  LoadCaptureHwSettings();
  SetState(vfx::kDriverHeld);
  return 0;
}

// Gives the window to the caller without destroying it. Null means either that no driver was held
// or that the window is in use, and the object is then unchanged. The driver index and name stay
// behind, so AttachDriverHandle can still copy them from this object.
HWND CVideoBase::YieldDriverHandle() {
  if (!HoldsDriver()) return nullptr;
  if (InState(vfx::kRegistered | vfx::kSending)) {
    VfxTrace(cfx::kTraceInfo, "Cannot yield while playing or sending video\n");
    return nullptr;
  }
  HWND window = m_device.captureWindow;
  LeaveCaptureWindowMap(window);
  // Must be cleared, or Destroy would later destroy a window that now belongs to someone else.
  m_device.captureWindow = nullptr;
  ClearState(vfx::kDriverHeld);
  return window;
}

BOOL CVideoBase::HasOverlay() { return m_device.driverCaps.fHasOverlay; }

// Creates the object and opens its driver in one call. If only the driver fails, its error is
// returned but the object stays created, and the caller still has to Destroy it. On an object
// created earlier nothing is opened and the answer is 0.
int CVideoBase::CreateEx(int role, LPCSTR name, int driverIndex, DWORD style, int x, int y, int width, int height,
                         HWND parent, int id) {
  if (InState(vfx::kCreatedToo)) return 0;
  int code = Create(role, name, "", "");
  if (code != 0) return code;
  return OpenCaptureDriver(driverIndex, style, x, y, width, height, parent, id);
}

int CVideoBase::OpenWdmDriver(LPCSTR deviceName, int driverIndex, DWORD style, int x, int y, int width, int height,
                              HWND parent, int id) {
  return m_device.OpenWdmDriver(deviceName, driverIndex, style, x, y, width, height, parent, id);
}

int CVideoBase::OpenCaptureDriver(int driverIndex, DWORD style, int x, int y, int width, int height, HWND parent,
                                  int id) {
  return m_device.OpenCaptureDriver(driverIndex, style, x, y, width, height, parent, id);
}

int CVideoBase::OpenCaptureDriverNoFormat(int driverIndex, DWORD style, int x, int y, int width, int height,
                                          HWND parent, int id) {
  return m_device.OpenCaptureDriverNoFormat(driverIndex, style, x, y, width, height, parent, id);
}

void CVideoBase::FreeFormat() {
  std::free(m_format);
  m_format = nullptr;
  m_formatSize = 0;
}

// Makes room behind the current format and never shrinks it. The added bytes are zeroed: growing
// from 40 to 52 clears bytes 40 to 51. Without a buffer from FetchFormat it fails.
bool CVideoBase::GrowFormat(UINT size) {
  if (m_format == nullptr) return false;
  if (size <= m_formatSize) return true;
  auto* grown = static_cast<BITMAPINFOHEADER*>(std::realloc(m_format, size));
  // When realloc fails, the old block is still valid and still held in m_format, so the format is
  // not lost.
  if (grown == nullptr) return false;
  std::memset(reinterpret_cast<char*>(grown) + m_formatSize, 0, size - m_formatSize);
  m_format = grown;
  m_formatSize = size;
  return true;
}

// Asks the driver for the size of its format, then for the format itself, into a new buffer owned
// by m_format. Every failure leaves m_format null, so a caller may use it exactly when the result
// is 0.
int CVideoBase::FetchFormat(bool presetSize) {
  const UINT size = static_cast<UINT>(Avicap(WM_CAP_GET_VIDEOFORMAT, 0, 0));
  if (size == 0) {
    VfxTrace(cfx::kTraceInfo, "Could not get capture format buffer size\n");
    FreeFormat();
    return VFX_ERR_PLAY_GET_FORMAT_SIZE;
  }
  FreeFormat();
  // Never less than a header, whatever size the driver gives: the header's fields are written.
  const UINT room = size < kMinFormatBytes ? kMinFormatBytes : size;
  m_format = static_cast<BITMAPINFOHEADER*>(std::calloc(1, room));
  if (m_format == nullptr) {
    VfxTrace(cfx::kTraceInfo, "Could not allocate buffer for video capture format\n");
    return VFX_ERR_ALLOC_MEMORY;
  }
  // If the driver reports 16 bytes, the buffer still has the 40 of a header and m_formatSize says
  // 40, while the driver is told 16 below; calloc has zeroed the rest.
  m_formatSize = room;
  if (presetSize) m_format->biSize = room;
  if (Avicap(WM_CAP_GET_VIDEOFORMAT, size, reinterpret_cast<LPARAM>(m_format)) == 0) {
    VfxTrace(cfx::kTraceInfo, "Could not get video capture format\n");
    FreeFormat();
    return VFX_ERR_PLAY_GET_FORMAT;
  }
  return 0;
}

// Loads the driver's present format and writes the configured code, depth and the wanted size over
// it. Only the buffer changes: the driver learns of it when ApplyCaptureFormat sends it, so the
// two belong together in this order.
int CVideoBase::PrepareCaptureFormat(int width, int height) {
  const int code = FetchFormat(true);
  if (code != 0) return code;
  const VfxCaptureHwSettings& s = m_device.settings;
  m_format->biCompression = s.captureFormat.GetUpperCode();
  m_format->biBitCount = static_cast<WORD>(s.colorDepth);
  m_format->biWidth = width;
  m_format->biHeight = height;
  // Multiplied out before the division by 8, so depths that are not whole bytes stay exact:
  // 176x144 at 12 bits gives 304128 / 8 = 38016.
  m_format->biSizeImage = static_cast<DWORD>(width) * s.colorDepth * static_cast<DWORD>(height) / 8;
  return 0;
}

// Success keeps the buffer for later readers such as GetSizeIndex; a refusal frees it, and the
// caller has to prepare a new one.
int CVideoBase::ApplyCaptureFormat() {
  if (Avicap(WM_CAP_SET_VIDEOFORMAT, m_formatSize, reinterpret_cast<LPARAM>(m_format)) != 0) return 0;
  VfxTrace(cfx::kTraceInfo, "Could not set video capture format\n");
  FreeFormat();
  return VFX_ERR_PLAY_SET_FORMAT;
}

// Reads the whole capture set-up, changes the frame period and writes it back, so the driver's
// other capture settings survive. The period is in microseconds: 15 frames a second is about
// 66667.
int CVideoBase::SetCapturePeriod(DWORD period) {
  CAPTUREPARMS parms{};
  if (Avicap(WM_CAP_GET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)) == 0) {
    VfxTrace(cfx::kTraceInfo, "Unable to get capture period\n");
    return VFX_ERR_PLAY_GET_CAP_SETUP;
  }
  parms.dwRequestMicroSecPerFrame = period;
  if (Avicap(WM_CAP_SET_SEQUENCE_SETUP, sizeof parms, reinterpret_cast<LPARAM>(&parms)) == 0) {
    VfxTrace(cfx::kTraceInfo, "Unable to get capture period\n");
    return VFX_ERR_PLAY_SET_CAP_SETUP;
  }
  return 0;
}

// Returns the flags to go on with: the overlay bit is dropped when the driver has an overlay but
// refuses to turn it on. Without an overlay the flags come back as given.
DWORD CVideoBase::TryOverlay(DWORD flags) {
  if ((flags & 0x8) != 0 && HasOverlay()) {
    if (Avicap(WM_CAP_SET_OVERLAY, 1, 0) == 0) {
      VfxTrace(cfx::kTraceInfo, "Unable to turn on overlay mode\n");
      flags &= ~DWORD{0x8};
    }
  }
  return flags;
}

// Sets the driver's capture format and then starts playing. While playing runs, m_format holds the
// format in use, which GetSizeIndex and StopPlaying read; on each failure it is freed.
int CVideoBase::StartPlayingWithFormat(CFourCC captureFourCC, int width, int height, DWORD imageSize, DWORD playFlags,
                                       DWORD displayParam, CFourCC codecFourCC, LPARAM channel, int bitCount) {
  if (IsPlayingNow()) return 0;
  int code = FetchFormat(false);
  if (code != 0) return code;
  // The depth follows from the code: 9 bits a pixel for YVU9, 12 for I420, 16 for YUY2 and UYVY,
  // and 24 for the others.
  WORD bits = 24;
  if (captureFourCC.IsCode(cfx::Fourcc("YVU9"))) {
    bits = 9;
  } else if (captureFourCC.IsCode(cfx::Fourcc("I420"))) {
    bits = 12;
  } else if (captureFourCC.IsCode(cfx::Fourcc("YUY2")) || captureFourCC.IsCode(cfx::Fourcc("UYVY"))) {
    bits = 16;
  } else if (captureFourCC.code == 0 && bitCount == -1) {
    VfxTrace(cfx::kTraceInfo, "Bitcount must be specified\n");
    FreeFormat();
    return VFX_ERR_PLAY_INVALID_BITCOUNT;
  }
  BITMAPINFOHEADER* f = m_format;
  // When code, depth, width and height all match what the driver reports, the format is not sent
  // again, and imageSize plays no part.
  const bool same = cfx::UpperFourcc(f->biCompression) == captureFourCC.GetUpperCode() && f->biBitCount == bits &&
                    f->biWidth == width && f->biHeight == height;
  if (!same) {
    f->biCompression = captureFourCC.GetUpperCode();
    f->biBitCount = bits;
    f->biWidth = width;
    f->biHeight = height;
    const auto w = static_cast<DWORD>(width);
    const auto h = static_cast<DWORD>(height);
    // A size given by the caller wins. Otherwise 352x288, which is 101376 pixels, gives 114048
    // bytes for YVU9, 152064 for I420, 32768 for H261 or H263, and 304128 for a code without a
    // branch of its own.
    if (imageSize != 0) {
      f->biSizeImage = imageSize;
    } else if (captureFourCC.IsCode(cfx::Fourcc("YVU9"))) {
      f->biSizeImage = w * h * 9 / 8;
    } else if (captureFourCC.IsCode(cfx::Fourcc("I420"))) {
      f->biSizeImage = w * h * 12 / 8;
    } else if (captureFourCC.IsCode(cfx::Fourcc("H261")) || captureFourCC.IsCode(cfx::Fourcc("H263"))) {
      f->biSizeImage = CompressedImageSize(width, height);
    } else {
      f->biSizeImage = w * h * 24 / 8;
    }
    if (Avicap(WM_CAP_SET_VIDEOFORMAT, m_formatSize, reinterpret_cast<LPARAM>(f)) == 0) {
      VfxTrace(cfx::kTraceInfo, "Could not set video capture format\n");
      FreeFormat();
      return VFX_ERR_PLAY_SET_FORMAT;
    }
  }
  code = StartPlaying(playFlags, displayParam, codecFourCC, channel);
  if (code != 0) FreeFormat();
  return code;
}

// Turns a channel token into the address the capture and send calls take. For H324 the token names
// a CChannel and its Block() is used; otherwise it names the block itself. Needed when the comm
// set-up exists already and InitComm, which would give the same address, is not run.
LPARAM CVideoBase::CaptureParamFor(LPARAM channel) {
  if (channel == 0 || channel == vfx::kNoChannel) return channel;
  const DWORD token = cfx::ParamToken(static_cast<uintptr_t>(channel));
  if (vfx::CallType() == VFX_CALL_TYPE_H324) {
    CChannel* c = cfx::ResolveToken<CChannel>(token);
    return c != nullptr ? reinterpret_cast<LPARAM>(c->Block()) : 0;
  }
  return reinterpret_cast<LPARAM>(cfx::ResolveToken<cfx::ChannelBlock>(token));
}

// Returns 0 when the comm is set up, 1 when it failed with the reason in *zqvAnswer, and -1 when
// no call type is set. Channel 0 is allowed and hands the library a null pointer. A token that no
// longer resolves is answered with ZQV_ERR_INVALID_PARAM without calling the library.
int CVideoBase::InitComm(LPARAM channel, LPARAM* captureParam, int* zqvAnswer) {
  *captureParam = 0;
  *zqvAnswer = 0;
  const DWORD token = cfx::ParamToken(static_cast<uintptr_t>(channel));
  switch (vfx::CallType()) {
    case VFX_CALL_TYPE_H323: {
      // For H323 the library gets the block's commBlock, while the capture parameter is the block
      // itself.
      cfx::ChannelBlock* block = nullptr;
      if (channel != 0) {
        block = cfx::ResolveToken<cfx::ChannelBlock>(token);
        if (block == nullptr) {
          *zqvAnswer = ZQV_ERR_INVALID_PARAM;
          return 1;
        }
      }
      *zqvAnswer =
          cfx::Zqv().zqvControl(m_instance, ZQV_CNTL_INIT_H323COMM,
                                reinterpret_cast<LPARAM>(block != nullptr ? block->commBlock : nullptr), 0, 0, 0);
      *captureParam = reinterpret_cast<LPARAM>(block);
      return *zqvAnswer != 0 ? 1 : 0;
    }
    case VFX_CALL_TYPE_H324: {
      // For H324 the library gets the CChannel, while the capture parameter is its Block().
      CChannel* c = nullptr;
      if (channel != 0) {
        c = cfx::ResolveToken<CChannel>(token);
        if (c == nullptr) {
          *zqvAnswer = ZQV_ERR_INVALID_PARAM;
          return 1;
        }
        // The channel reports to this object, which it knows by its token.
        c->SetWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(Token())));
      }
      *zqvAnswer = cfx::Zqv().zqvControl(m_instance, ZQV_CNTL_INIT_H324COMM, reinterpret_cast<LPARAM>(c), 0, 0, 0);
      *captureParam = c != nullptr ? reinterpret_cast<LPARAM>(c->Block()) : 0;
      return *zqvAnswer != 0 ? 1 : 0;
    }
    default:
      VfxTrace(cfx::kTraceInfo, "Call type was not set to VFX_CALL_TYPE_H323 or VFX_CALL_TYPE_H324\n");
      return -1;
  }
}

// Chooses the shutdown code by the call type as it is now, so the type must not change between
// InitComm and this call.
int CVideoBase::ShutdownComm() {
  if (m_instance == nullptr) return 0;  // released by Destroy: nothing is left to shut down
  switch (vfx::CallType()) {
    case VFX_CALL_TYPE_H323:
      return cfx::Zqv().zqvControl(m_instance, ZQV_CNTL_SHUTDOWN_H323COMM, 0, 0, 0, 0);
    case VFX_CALL_TYPE_H324:
      return cfx::Zqv().zqvControl(m_instance, ZQV_CNTL_SHUTDOWN_H324COMM, 0, 0, 0, 0);
    default:
      VfxTrace(cfx::kTraceInfo, "Call type was not set to VFX_CALL_TYPE_H323 or VFX_CALL_TYPE_H324\n");
      return -1;
  }
}

// Works in three steps: comm set-up, registering the window with the library, starting the
// picture. Each finished step sets its state bit and a failed one leads to the undo at the end.
// The flags are stored before the first step because StopCapture, which the undo also uses, picks
// its path from them.
int CVideoBase::StartPlaying(DWORD playFlags, DWORD displayParam, CFourCC codecFourCC, LPARAM channel, LPARAM) {
  // A redundant start keeps the running picture's flags: its stop takes its path from them.
  if (IsPlayingNow()) return 0;
  m_playFlags = playFlags;
  m_playFourCC = codecFourCC;
  m_displayParam = displayParam;
  if (m_instance == nullptr) return VFX_ERR_STATE;
  int code = 0;
  LPARAM captureParam = CaptureParamFor(channel);
  // Skipped when sending has set up the comm already. kCommByPlaying records that playing did it,
  // and only then does StopPlaying shut it down; a set-up made by sending outlasts the picture.
  if (channel != vfx::kNoChannel && !InState(vfx::kCommInit)) {
    VfxTrace(cfx::kTraceInfo, "VFX:CVideoBase::StartPlaying - hComm = %x\n", static_cast<unsigned>(channel));
    int answer = 0;
    const int r = InitComm(channel, &captureParam, &answer);
    if (r < 0) {
      code = VFX_ERR_PLAY_CALL_TYPE;
    } else if (r > 0) {
      VfxTrace(cfx::kTraceError, "ZQV Control failed, err = %s\n", cfx::ZqvErrorName(answer));
      code = VFX_ERR_PLAY_INIT_COMM_ZQV;
    } else {
      SetState(vfx::kCommInit | vfx::kCommByPlaying);
    }
  }
  if (code == 0 && !InState(vfx::kRegistered)) {
    const DWORD codec = codecFourCC.GetUpperCode();
    // With hardware settings loaded, the window is registered together with the coded picture
    // size; without them the plain call is used.
    const int r = m_device.settings.settingsLoaded != 0
                      ? cfx::Zqv().zqvRegisterHwndEx(m_instance, m_device.captureWindow, playFlags,
                                                     static_cast<DWORD>(m_codedWidth),
                                                     static_cast<DWORD>(m_codedHeight), displayParam, codec)
                      : cfx::Zqv().zqvRegisterHwnd(m_instance, m_device.captureWindow, playFlags, displayParam, codec);
    if (r != 0) {
      VfxTrace(cfx::kTraceError, "ZQV register Hwnd failed, err = %s\n", cfx::ZqvErrorName(r));
      code = VFX_ERR_PLAY_REGISTER_HWND_ZQV;
    } else {
      SetState(vfx::kRegistered);
    }
  }
  if (code == 0) {
    if ((playFlags & vfx::kPlayPreview) != 0) {
      bool ok = true;
      // The preview rate is in milliseconds and m_framePeriod in microseconds: 66667 becomes 66. A
      // refused rate does not stop the next call from being tried, but either failure fails the
      // start.
      if (Avicap(WM_CAP_SET_PREVIEWRATE, m_framePeriod / 1000, 0) == 0) {
        VfxTrace(cfx::kTraceInfo, "Could not set preview rate\n");
        ok = false;
      }
      if (Avicap(WM_CAP_SET_PREVIEW, 1, 0) == 0) {
        VfxTrace(cfx::kTraceInfo, "Could not start preview\n");
        ok = false;
      }
      if (!ok) code = VFX_ERR_PLAY_START_CAPTURE;
    } else {
      // CaptureParamFor returns kNoChannel unchanged, so it is filtered out here; otherwise the
      // marker would be handed on as if it were an address.
      const LPARAM p = channel != 0 && channel != vfx::kNoChannel ? captureParam : 0;
      if (Avicap(WM_CAP_SEQUENCE_NOFILE, 0, p) == 0) {
        VfxTrace(cfx::kTraceInfo, "Could not begin capture\n");
        code = VFX_ERR_PLAY_START_CAPTURE;
      }
    }
  }
  if (code == 0) {
    SetState(vfx::kPlaying);
    // Role 2 counts as active while it plays, role 1 while it sends.
    if (m_role == 2) SetState(vfx::kActive);
    return 0;
  }
  // Reached from a failure in any of the steps, so it may also stop and unregister what was never
  // started; those results are ignored. The comm is shut down only if playing set it up, so a
  // running send keeps its own.
  StopCapture();
  cfx::Zqv().zqvUnRegisterHwnd(m_instance);
  ClearState(vfx::kRegistered);
  if (InState(vfx::kCommByPlaying)) {
    ShutdownComm();
    ClearState(vfx::kCommInit | vfx::kCommByPlaying);
  }
  return code;
}

// StopPlaying has already halted the picture when the library refuses to unregister the window.
// The object then still counts as playing, so the picture is started again to match; failures here
// are only traced.
void CVideoBase::RestartAfterRefusedUnregister() {
  if ((m_playFlags & vfx::kPlayPreview) != 0) {
    if (Avicap(WM_CAP_SET_PREVIEWRATE, m_framePeriod / 1000, 0) == 0) {
      VfxTrace(cfx::kTraceInfo, "Could not set preview rate\n");
    }
    if (Avicap(WM_CAP_SET_PREVIEW, 1, 0) == 0) VfxTrace(cfx::kTraceInfo, "Could not start preview\n");
  } else if (Avicap(WM_CAP_SEQUENCE_NOFILE, 0, 0) == 0) {
    VfxTrace(cfx::kTraceInfo, "Could not begin capture\n");
  }
}

// Halts the picture, unregisters the window, keeps the last format, then shuts down the comm. A
// refused unregister returns early with the state bits and the format unchanged, so the stop can
// be tried again.
int CVideoBase::StopPlaying() {
  if (!IsPlayingNow()) return 0;
  if ((m_playFlags & vfx::kPlayPreview) != 0 && m_instance != nullptr) {
    if (Avicap(WM_CAP_SET_PREVIEW, 0, 0) == 0) VfxTrace(cfx::kTraceInfo, "Could not stop preview\n");
  } else if (m_device.captureWindow != nullptr) {
    StopCapture();
  }
  if (m_instance != nullptr && cfx::Zqv().zqvUnRegisterHwnd(m_instance) != 0) {
    RestartAfterRefusedUnregister();
    return VFX_ERR_UNREGISTERHWND;
  }
  ClearState(vfx::kRegistered);
  if (m_format != nullptr) {
    // The size and code of the last picture are copied out because the buffer holding them is
    // freed next.
    m_lastWidth = m_format->biWidth;
    m_lastHeight = m_format->biHeight;
    m_lastFourCC = m_format->biCompression;
    FreeFormat();
  }
  int code = 0;
  if (InState(vfx::kCommByPlaying)) {
    const int r = ShutdownComm();
    if (r != 0) {
      VfxTrace(cfx::kTraceError, "ZQV Chutdown Comm failed, err = %s\n", cfx::ZqvErrorName(r));
      // The error is reported, but the bits are cleared all the same: after this point the object
      // no longer counts as playing.
      code = VFX_ERR_PLAY_SHUTDOWN_COMM_ZQV;
    }
    ClearState(vfx::kCommInit | vfx::kCommByPlaying);
  }
  ClearState(vfx::kPlaying);
  if (m_role == 2) ClearState(vfx::kActive);
  return code;
}

// Returns 1 when the capture is stopped or there was no window to stop, 0 when a message was
// refused. For a capture without preview the order is: install the status callback, reset the
// event, ask for the stop, wait, remove the callback. Installed any later, the callback could miss
// the end signal.
int CVideoBase::StopCapture() {
  if ((m_playFlags & vfx::kPlayPreview) != 0) {
    if (Avicap(WM_CAP_SET_PREVIEW, 0, 0) != 0) return 1;
    VfxTrace(cfx::kTraceInfo, "Unable to stop preview\n");
    return 0;
  }
  if (m_device.captureWindow == nullptr) return 1;
  if (Avicap(WM_CAP_SET_CALLBACK_STATUSA, 0, reinterpret_cast<LPARAM>(&CaptureStatusCallback)) == 0) {
    VfxTrace(cfx::kTraceInfo, "Unable to set status callback\n");
    return 0;
  }
  // A stray end-of-capture signal from an earlier run must not end this wait early.
  if (m_stopEvent != nullptr) ResetEvent(m_stopEvent);
  const LRESULT stopped = Avicap(WM_CAP_STOP, 0, 0);
  // Waits only when the stop was accepted, since otherwise no signal is due and the full time
  // would be lost. The signal comes by CaptureStatusCallback and OnCaptureStatus; running out of
  // time is traced but still counts as stopped.
  if (stopped != 0 && m_stopEvent != nullptr && WaitForSingleObject(m_stopEvent, vfx::kStopWaitMs) != WAIT_OBJECT_0) {
    VfxTrace(cfx::kTraceInfo, "Timed out waiting for capture to stop\n");
  }
  if (Avicap(WM_CAP_SET_CALLBACK_STATUSA, 0, 0) == 0) {
    VfxTrace(cfx::kTraceInfo, "Unable to set status callback\n");
    return 0;
  }
  return stopped != 0 ? 1 : 0;
}

// Only IDS_CAP_END is forwarded here, so the arguments need no look. The event is null once
// ReleaseInstance has closed it.
void CVideoBase::OnCaptureStatus(int, LPCSTR) {
  if (m_stopEvent != nullptr) SetEvent(m_stopEvent);
}

void CVideoBase::LoadCaptureHwSettings() { m_device.LoadCaptureHwSettings(); }

int CVideoBase::Unsupported(LPARAM, LPARAM, LPARAM) { return VFX_ERR_UNSUPPORTED; }

int CVideoBase::SendStillChecked(const BITMAPINFOHEADER* header, const void* bits) {
  if (header == nullptr || bits == nullptr) return VFX_ERR_STILL_INVALID_BITMAP;
  return SendStill(reinterpret_cast<LPARAM>(header), reinterpret_cast<LPARAM>(bits));
}

int CVideoBase::StopStillForward() { return StopStill(); }

// The counterpart of StartPlaying for the outgoing picture. The comm is the only thing to undo on
// failure, so errors return directly. The send settings are stored before the library is called
// and thus describe the latest attempt, even a failed one.
int CVideoBase::StartSending(CFourCC sendFourCC, DWORD flags, DWORD bitRate, DWORD minimumQuality,
                             DWORD targetMsPerFrame, CFourCC altFourCC, DWORD reserved, LPARAM channel,
                             DWORD stillWidth, DWORD stillHeight) {
  if (IsSendingNow()) return 0;
  if (m_instance == nullptr) return VFX_ERR_SEND_ZQV_NOT_CREATED;
  LPARAM captureParam = CaptureParamFor(channel);
  if (channel != vfx::kNoChannel && !InState(vfx::kCommInit)) {
    VfxTrace(cfx::kTraceInfo, "VFX:CVideoBase::StartPlaying - hComm = %x\n", static_cast<unsigned>(channel));
    int answer = 0;
    const int r = InitComm(channel, &captureParam, &answer);
    if (r < 0) return VFX_ERR_SEND_CALL_TYPE;
    if (r > 0) {
      VfxTrace(cfx::kTraceError, "ZQV Control failed, err = %s\n", cfx::ZqvErrorName(answer));
      return VFX_ERR_SEND_INIT_COMM_ZQV;
    }
    // Marks the comm as set up by sending, so StopSending shuts it down and StopPlaying leaves it
    // alone.
    SetState(vfx::kCommInit | vfx::kCommBySending);
  }
  m_altSendFourCC = altFourCC;
  m_sendFourCC = sendFourCC;
  m_sendFlags = flags;
  m_sendChannel = channel;
  const LPARAM p = channel != 0 && channel != vfx::kNoChannel ? captureParam : 0;
  // Quality and frame time share one argument, quality in the high 16 bits: 3000 and 66 give 3000
  // * 65536 + 66 = 196608066. The mask keeps a large frame time from spilling into the quality.
  const int r = cfx::Zqv().zqvStartSendingVideoEx(m_instance, flags, sendFourCC.GetUpperCode(), bitRate,
                                                  (minimumQuality << 16) | (targetMsPerFrame & 0xFFFF),
                                                  altFourCC.GetUpperCode(), reserved, p, stillWidth, stillHeight);
  if (r != 0) {
    VfxTrace(cfx::kTraceError, "ZQV StartSendingVideo failed, err = %s\n", cfx::ZqvErrorName(r));
    if (InState(vfx::kCommBySending)) {
      ShutdownComm();
      ClearState(vfx::kCommBySending | vfx::kCommInit);
    }
    return VFX_ERR_SEND_START_SENDING_ZQV;
  }
  SetState(vfx::kSending | vfx::kSendingToo);
  if (m_role == 1) SetState(vfx::kActive);
  return 0;
}

// Goes through to the end even when the library reports an error, unlike StopPlaying with a
// refused unregister. If the comm shutdown fails too, its code replaces the earlier one.
int CVideoBase::StopSending() {
  if (!IsSendingNow()) return 0;
  int code = 0;
  const int r = cfx::Zqv().zqvStopSendingVideo(m_instance);
  if (r != 0) {
    VfxTrace(cfx::kTraceError, "ZQV StopSendingVideo failed, err = %s\n", cfx::ZqvErrorName(r));
    code = VFX_ERR_SEND_STOP_SENDING_ZQV;
  }
  // The two sending bits are cleared at different times: kSending before the comm is shut down,
  // kSendingToo once that is over.
  ClearState(vfx::kSending);
  if (InState(vfx::kCommBySending)) {
    const int s = ShutdownComm();
    if (s != 0) {
      VfxTrace(cfx::kTraceError, "ZQV Chutdown Comm failed, err = %s\n", cfx::ZqvErrorName(s));
      code = VFX_ERR_SEND_COMM_SHUTDOWN_ZQV;
    }
    ClearState(vfx::kCommBySending | vfx::kCommInit);
  }
  ClearState(vfx::kSendingToo | vfx::kActive);
  return code;
}

// The returned function holds this object's address and must not be used after the object is gone.
// It converts through Control, so it needs a created object and a nonzero result means failure.
VfxPictureConverter CVideoBase::Converter() {
  return [this](VfxConvertRecord& record, DWORD upperFourcc) {
    return Control(ZQV_CNTL_CONVERT_BITMAP, reinterpret_cast<LPARAM>(&record), static_cast<LPARAM>(upperFourcc), 0, 0);
  };
}

int CVideoBase::LoadDIB(LPCSTR path, BITMAPINFOHEADER** headerOut, void** bitsOut, int mode, CFourCC fourCC, int width,
                        int height) {
  return cfx::LoadDIB(Converter(), path, headerOut, bitsOut, mode, fourCC, width, height);
}

int CVideoBase::SaveDIB(LPCSTR path, const BITMAPINFOHEADER* header, const void* bits, int mode, CFourCC fourCC) {
  return cfx::SaveDIB(Converter(), path, header, bits, mode, fourCC);
}

// A still travels within a running call picture, so both playing and sending are required.
int CVideoBase::SendStill(LPARAM a, LPARAM b) {
  if (!IsSendingNow() || !IsPlayingNow()) {
    VfxTrace(cfx::kTraceInfo, "Must be playing and sending to send a still\n");
    return VFX_ERR_STILL_NOT_PLAYING_OR_SENDING;
  }
  // Set before the call, so StopStill goes through to the library even when sending the still
  // reported an error.
  SetState(vfx::kStillSent);
  return cfx::Zqv().zqvSendStill(m_instance, a, b) != 0 ? VFX_ERR_STILL_SENDSTILL_ZQV : 0;
}

// With no still sent there is nothing to stop, and this counts as success: the trace gets a line
// and the caller gets 0.
int CVideoBase::StopStill() {
  if (!InState(vfx::kStillSent)) {
    VfxTrace(cfx::kTraceInfo, "Must be sending still to stop sending a still\n");
    return 0;
  }
  if (m_instance == nullptr) return VFX_ERR_STATE;
  return cfx::Zqv().zqvStopStill(m_instance) != 0 ? VFX_ERR_STILL_STOPSTILL_ZQV : 0;
}

// Needs only an instance, not a running picture. The library's answer is reduced to one error code
// and is not kept in m_lastResult.
int CVideoBase::DrawFrame(LPARAM a, LPARAM b, LPARAM c, LPARAM d, CFourCC fourCC) {
  if (m_instance == nullptr) return VFX_ERR_STATE;
  return cfx::Zqv().zqvDrawFrame(m_instance, a, b, c, d, fourCC.GetUpperCode()) != 0 ? VFX_ERR_DRAW_FRAME_ZQV : 0;
}

int CVideoBase::PrintFrame(HDC printer, const BITMAPINFOHEADER* header, const void* bits, int widthTenths,
                           int xHundredths, int yHundredths, LPARAM, LPARAM, CFourCC fourCC) {
  return cfx::PrintFrame(Converter(), printer, header, bits, widthTenths, xHundredths, yHundredths, fourCC);
}

// Takes the frame from the running picture, so playing is required; the code handed to the library
// is fixed to H263.
int CVideoBase::GrabFrame(LPARAM a, LPARAM b, LPARAM c, LPARAM d, LPARAM e) {
  if (!IsPlayingNow()) {
    VfxTrace(cfx::kTraceInfo, "Must be playing video to get snapshot\n");
    return VFX_ERR_GRAB_NOT_PLAYING;
  }
  return cfx::Zqv().zqvGrabFrame(m_instance, a, b, c, d, e, cfx::Fourcc("H263")) != 0 ? VFX_ERR_GRAB_FRAME_ZQV : 0;
}

BOOL CVideoBase::GetDriverDescription(LPSTR text, int index) { return m_device.GetDriverDescription(text, index); }

int CVideoBase::GetVFWWDMDeviceName(VfxDeviceEntry* list, int* count) {
  return m_device.GetVFWWDMDeviceName(list, count);
}

// Common path of the still requests below, which differ only in control code, kind and flag. Any
// failure becomes VFX_ERR_STILL_CONTROL_ZQV; when the library itself refused, GetLastResult has
// its answer.
int CVideoBase::StillControl(int code, int kind, LPARAM flag, LPARAM a, LPARAM b) {
  return Control(code, kind, flag, a, b) != 0 ? VFX_ERR_STILL_CONTROL_ZQV : 0;
}

int CVideoBase::RespondStillIncomingQuery(LPARAM a, LPARAM b) {
  return StillControl(ZQV_CNTL_STILL_QUERY_RESP, STILL_INCOMING_QUERY, 1, a, b);
}
int CVideoBase::RespondStillBeginSession(LPARAM a, LPARAM b) {
  return StillControl(ZQV_CNTL_STILL_QUERY_RESP, STILL_BEGIN_SESSION, 1, a, b);
}
int CVideoBase::RespondStillSessionRejected(LPARAM a, LPARAM b) {
  return StillControl(ZQV_CNTL_STILL_QUERY_RESP, STILL_SESSION_REJECTED, 1, a, b);
}
int CVideoBase::RespondStillRemoteCameraBusy(LPARAM a, LPARAM b) {
  return StillControl(ZQV_CNTL_STILL_QUERY_RESP, STILL_REMOTE_CAMERA_BUSY, 1, a, b);
}
int CVideoBase::RespondStillRemoteVideoResuming(LPARAM a, LPARAM b) {
  return StillControl(ZQV_CNTL_STILL_QUERY_RESP, STILL_REMOTE_VIDEO_RESUMING, 1, a, b);
}
int CVideoBase::ShutdownStillReceiver(LPARAM a, LPARAM b) {
  return StillControl(ZQV_CNTL_STILL_SHUTDOWN_RECEIVER, 0, 1, a, b);
}
int CVideoBase::ShutdownStillSender(LPARAM a, LPARAM b) {
  return StillControl(ZQV_CNTL_STILL_SHUTDOWN_SENDER, 0, 1, a, b);
}

// The flag tells whether a and b go along: with a of 0 the flag is 0 and b is dropped too, so b
// alone cannot be sent.
int CVideoBase::StillQuery(int kind, LPARAM a, LPARAM b) {
  return a != 0 ? StillControl(ZQV_CNTL_STILL_QUERY, kind, 1, a, b) : StillControl(ZQV_CNTL_STILL_QUERY, kind, 0, 0, 0);
}
int CVideoBase::QueryStillRemoteCameraBusy(LPARAM a, LPARAM b) { return StillQuery(STILL_REMOTE_CAMERA_BUSY, a, b); }
int CVideoBase::QueryStillRemoteVideoResuming(LPARAM a, LPARAM b) {
  return StillQuery(STILL_REMOTE_VIDEO_RESUMING, a, b);
}
// Goes past StillQuery on purpose of the flag: it is 1 here and for QueryStillIncoming even when a
// is 0.
int CVideoBase::QueryStillBeginSession(LPARAM a, LPARAM b) {
  return StillControl(ZQV_CNTL_STILL_QUERY, STILL_BEGIN_SESSION, 1, a, b);
}
int CVideoBase::QueryStillIncoming(LPARAM a, LPARAM b) {
  return StillControl(ZQV_CNTL_STILL_QUERY, STILL_INCOMING_QUERY, 1, a, b);
}

// The small size does not depend on the call, unlike medium and large. Either pointer may be null,
// here and in the two methods below.
void CVideoBase::GetSmallSize(int* width, int* height) {
  if (width != nullptr) *width = 128;
  if (height != nullptr) *height = 96;
}

namespace {

// {medium, large} widths and heights for the call in progress.
struct SizePair {
  int mw, mh, lw, lh;
};

// Without a call only the local LXQ support counts. In a call the LXQ sizes need support on both
// ends and a remote version that passes IsVersion211OrLater; failing either, the sizes are 176x144
// and 352x288. An H323 call keeps 176x144 as its medium size even with LXQ, where other calls get
// 240x180.
SizePair PictureSizes() {
  const int callType = vfx::ConnectedCallType();
  const bool localLxq = IsLXQSupported() != 0;
  if (callType == VFX_CALL_TYPE_NONE) {
    return localLxq ? SizePair{240, 180, 320, 240} : SizePair{176, 144, 352, 288};
  }
  const bool bothLxq = localLxq && CRegistry::RemoteHasLXQ() != 0;
  if (cfx::IsVersion211OrLater(vfx::RemoteVersionFor(callType)) && bothLxq) {
    return callType == VFX_CALL_TYPE_H323 ? SizePair{176, 144, 320, 240} : SizePair{240, 180, 320, 240};
  }
  return SizePair{176, 144, 352, 288};
}

}  // namespace

// Worked out anew each time, so the answer can change when a call connects or ends; do not keep it
// across calls.
void CVideoBase::GetMediumSize(int* width, int* height) {
  const SizePair s = PictureSizes();
  if (width != nullptr) *width = s.mw;
  if (height != nullptr) *height = s.mh;
}

void CVideoBase::GetLargeSize(int* width, int* height) {
  const SizePair s = PictureSizes();
  if (width != nullptr) *width = s.lw;
  if (height != nullptr) *height = s.lh;
}

// Classifies the picture by its width alone. A display-only object asks the library, others use
// the coded size, or failing that the width of the held format; with none of these the answer is
// -1.
int CVideoBase::GetSizeIndex() {
  int width = 0;
  if (m_device.driverIndex == vfx::kDisplayOnly) {
    int x = 0;
    int y = 0;
    // If this fails, x is still 0 and the width check below turns that into -1.
    GetCaptureXY(reinterpret_cast<LPARAM>(&x), reinterpret_cast<LPARAM>(&y));
    width = x;
  } else if (m_codedWidth != 0 && m_codedHeight != 0) {
    width = m_codedWidth;
  } else if (m_format != nullptr) {
    width = m_format->biWidth;
  } else {
    return -1;
  }
  if (width == 0) return -1;
  // Widths of 128 and 160 are small, 176 to 240 medium and 320 to 352 large; 300 or 640 fall in no
  // class and give -1.
  if (width < 176) return VFX_VIDEO_SMALL;
  if (width <= 240) return VFX_VIDEO_MEDIUM;
  if (width >= 320 && width <= 352) return VFX_VIDEO_LARGE;
  return -1;
}

DWORD CVideoBase::GetRemoteVersion() {
  DWORD x = 0;
  DWORD y = 0;
  if (Control(ZQV_CNTL_GET_REM_VELOR_VERSION, reinterpret_cast<LPARAM>(&x), reinterpret_cast<LPARAM>(&y), 0, 0) != 0)
    return 0;
  // One number with y in the high word and x in the low word, so versions compare in order: y = 2
  // and x = 11 give 131083. A failed query gives 0.
  return (y << 16) | (x & 0xFFFF);
}

int CVideoBase::GetLastResult() { return m_lastResult; }
// Control leaves the old answer in place when it refuses for lack of an instance, so clear it
// before a call whose answer is to be read.
void CVideoBase::ClearLastResult() { m_lastResult = 0; }
// Answered from the value Create fetched, without asking the library again.
DWORD CVideoBase::IsReceiveOnly() { return m_receiveOnly; }

// The library writes the value through the pointer passed as the first argument. A 0 can be a real
// answer or a failed query; GetLastResult tells them apart once the object is created.
DWORD CVideoBase::QueryValue(int code) {
  DWORD value = 0;
  return Control(code, reinterpret_cast<LPARAM>(&value), 0, 0, 0) == 0 ? value : 0;
}
DWORD CVideoBase::IsGenuineVelor() { return QueryValue(ZQV_CNTL_QUERY_IS_GENUINE_VELOR); }
DWORD CVideoBase::IsQuorra2() { return QueryValue(ZQV_CNTL_QUERY_IS_QUORRA2); }
DWORD CVideoBase::HasSVQ() { return QueryValue(ZQV_CNTL_QUERY_IS_SVQ); }
DWORD CVideoBase::HasLXQ() { return QueryValue(ZQV_CNTL_QUERY_HAS_LXQ); }
DWORD CVideoBase::IsLumaro() { return QueryValue(ZQV_CNTL_QUERY_IS_LUMARO); }
DWORD CVideoBase::GetCpuSpeed() { return QueryValue(ZQV_CNTL_QUERY_CPU_SPEED); }

// Control's result is not looked at: the answer is what the library wrote, or the initial 0 if it
// wrote nothing.
DWORD CVideoBase::PictureSizeQuery(int code, int width, int height) {
  if (m_instance == nullptr) return 0;
  DWORD result = 0;
  Control(code, reinterpret_cast<LPARAM>(&result), width, height, 0);
  return result;
}
DWORD CVideoBase::CanDisplayPictureSize(int width, int height) {
  return PictureSizeQuery(ZQV_CNTL_CAN_DISPLAY_PICTURE_SIZE, width, height);
}
DWORD CVideoBase::CanRequestPictureSize(int width, int height) {
  return PictureSizeQuery(ZQV_CNTL_CAN_REQUEST_PICTURE_SIZE, width, height);
}

// The caller's size goes in as the proposal and comes back as the suggestion. The work is done on
// copies, so on failure the caller's values stay untouched. The result is 1 for success and 0 for
// failure, the reverse of the error codes used elsewhere.
int CVideoBase::GetSuggestedDisplaySize(int* width, int* height) {
  if (m_instance == nullptr || width == nullptr || height == nullptr) return 0;
  int w = *width;
  int h = *height;
  if (Control(ZQV_CNTL_GET_SUGGESTED_DISPLAY_SIZE, reinterpret_cast<LPARAM>(&w), reinterpret_cast<LPARAM>(&h), 0, 0) !=
      0)
    return 0;
  *width = w;
  *height = h;
  return 1;
}

// Resizes the capture window first and then tells the library. The second step runs even if the
// first failed, and 1 is returned only when both worked.
int CVideoBase::ResizeVideoWindow(int cx, int cy) {
  const BOOL moved = SetWindowPos(m_device.captureWindow, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER);
  const int r = Control(ZQV_CNTL_RESIZE_VIDEO_WINDOW, cx, cy, 0, 0);
  return moved && r == 0 ? 1 : 0;
}

LRESULT CVideoBase::ShowSourceDialog() { return m_device.ShowSourceDialog(); }

void CVideoBase::GetHighQualityPreviewSize(int* width, int* height) {
  if (width != nullptr) *width = static_cast<int>(m_device.settings.video[VFX_VIDEO_PREVIEW][VFX_VIDEO_WIDTH]);
  if (height != nullptr) *height = static_cast<int>(m_device.settings.video[VFX_VIDEO_PREVIEW][VFX_VIDEO_HEIGHT]);
}

// Both arguments are addresses of ints. Unless the window is registered it returns before touching
// them, so a caller should set them beforehand, as GetSizeIndex does with 0.
int CVideoBase::GetCaptureXY(LPARAM a, LPARAM b) {
  if (!InState(vfx::kRegistered)) return VFX_ERR_STATE;
  return Control(ZQV_CNTL_GET_CAPTURE_XY, a, b, 0, 0);
}

int CVideoBase::AcceptFormatRequest(LPARAM request) {
  return Control(ZQV_CNTL_ACCEPT_FORMAT_REQUEST, request, 0, 0, 0);
}
int CVideoBase::RejectFormatRequest(LPARAM request) {
  return Control(ZQV_CNTL_REJECT_FORMAT_REQUEST, request, 0, 0, 0);
}

void CVideoBase::SaveCaptureHwSettings() { m_device.SaveCaptureHwSettings(); }
