/*
 * Opens a video capture driver through the owner's zqv.dll instance and lists the capture devices
 * the system offers. Each open keeps one order: check the instance, create the capture window,
 * connect the driver, fetch its capabilities, then report the open state to the owner. A failure
 * after the window exists goes through Fail, which takes the window down again. Drivers behind the
 * WDM mapper also exchange values through the registry around the connect. driverName is shared
 * state: it selects the registry key the settings are loaded from and saved to, so it must be
 * right before either happens.
 */
#include "capturedevice.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/codepage.h"
#include "bindings.h"
#include "cfxcodes.h"
#include "com/devenum.h"
#include "gdi/gdi.h"
#include "kernel/sysinfo.h"
#include "mm/vfw.h"
#include "registry/registry.h"
#include "user/user.h"
#include "vfxregkey.h"
#include "vfxtrace.h"

namespace {

constexpr UINT kMinFormatBytes = sizeof(BITMAPINFOHEADER);

// Cuts text to fit and terminates it: a 100-character name in an 80-byte field keeps 79
// characters. size must be at least 1, since size - 1 would wrap at 0.
void CopyText(char* out, size_t size, const char* text) {
  size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Appends at list[count] and advances the caller's running total; a full list is left as it is and
// gives false. Clearing the entry first leaves no old bytes behind the shorter strings.
bool AddEntry(VfxDeviceEntry* list, int& count, const char* name, const char* kind, int index) {
  if (count >= kMaxVfxDeviceEntries) return false;
  VfxDeviceEntry& e = list[count++];
  std::memset(&e, 0, sizeof e);
  CopyText(e.deviceName, sizeof e.deviceName, name);
  CopyText(e.kind, sizeof e.kind, kind);
  e.driverIndex = index;
  return true;
}

}  // namespace

// Goes to the zqv.dll instance, not to captureWindow. The instance is fetched on each call, so the
// open methods check it for null before they get here.
LRESULT CCaptureDevice::Avicap(UINT message, WPARAM wParam, LPARAM lParam) {
  return cfx::Zqv().zqvAvicap(owner_.ZqvInstance(), message, wParam, lParam);
}

// The window enters the owner's map only once it exists. On failure captureWindow is null, so
// callers return their code directly instead of going through Fail.
bool CCaptureDevice::CreateWindowFor(DWORD style, int x, int y, int width, int height, HWND parent, int id) {
  parentWindow = parent;
  captureWindow = cfx::Zqv().zqvcapCreateCaptureWindow(owner_.ZqvInstance(), owner_.ObjectName(), style, x, y, width,
                                                       height, parent, id);
  if (captureWindow == nullptr) {
    VfxTrace(cfx::kTraceError, "Unable to Create Avicap window\n");
    return false;
  }
  owner_.AddCaptureWindow(captureWindow);
  return true;
}

int CCaptureDevice::Fail(int code) {
  // The window leaves the map before it is destroyed, so the map keeps no handle to a dead window.
  // Clearing the member makes a second call do nothing but return the code.
  if (captureWindow != nullptr) {
    owner_.RemoveCaptureWindow(captureWindow);
    DestroyWindow(captureWindow);
    captureWindow = nullptr;
  }
  return code;
}

// A failed query leaves driverName as it was, so a caller must give up or try another index before
// using the name.
bool CCaptureDevice::Describe(int index) {
  char name[512] = {};
  if (!cfx::Zqv().zqvcapGetDriverDescription(owner_.ZqvInstance(), index & 0xFFFF, name, sizeof name, nullptr, 0)) {
    VfxTrace(cfx::kTraceError, "Could not get video capture description\n");
    return false;
  }
  CopyText(driverName, sizeof driverName, name);
  return true;
}

// Must run between Describe and the connect: it recognises the mapper by driverName, and the reset
// to 0 keeps ReadSnapshotButton from picking up a value left by an earlier open. It raises
// wdmDevice but does not clear it; the caller does that first.
void CCaptureDevice::CheckWdm() {
  if (strcasecmp(driverName, kWdmMapperDescription) != 0) return;
  VfxTrace(cfx::kTraceInfo, "Check for the H/W snapshot support for this driver\n");
  wdmDevice = 1;
  CVfxRegKey fotrel(HKEY_LOCAL_MACHINE, cfx::kFotrelKey);
  fotrel.SetDWORD("FOTRELDevice", 0);
}

// Second half of the exchange that starts with the reset before the connect. A value that is
// missing or still 0 means no hardware snapshot, anything else means support. The value is then
// deleted so that it does not outlast this open.
void CCaptureDevice::ReadSnapshotButton(bool traced) {
  if (!wdmDevice) return;
  CVfxRegKey fotrel(HKEY_LOCAL_MACHINE, cfx::kFotrelKey);
  DWORD value = 0;
  fotrel.GetDWORD("FOTRELDevice", &value);
  hardwareSnapshot = value;
  fotrel.DeleteValue("FOTRELDevice");
  if (traced) {
    VfxTrace(cfx::kTraceInfo, hardwareSnapshot != 0 ? "We have a FOTREL with H/W snapshot support\n"
                                                    : "We have a FOTREL without H/W snapshot support\n");
  }
}

// Asks for the size of the format, then the format itself, and sends it back only when width,
// height or depth differs from the qcif record. Needs a connected driver and its name in
// driverName.
bool CCaptureDevice::SetQcifFormat() {
  UINT size = static_cast<UINT>(Avicap(WM_CAP_GET_VIDEOFORMAT, 0, 0));
  if (size == 0) {
    VfxTrace(cfx::kTraceError, "Could not get capture format buffer size\n");
    return false;
  }
  // Never less than a header, whatever size the driver gives: the fields below are written.
  const UINT room = size < kMinFormatBytes ? kMinFormatBytes : size;
  auto* format = static_cast<BITMAPINFOHEADER*>(std::calloc(1, room));
  if (format == nullptr) {
    VfxTrace(cfx::kTraceError, "Could not allocate buffer for video capture format\n");
    return false;
  }
  bool ok = Avicap(WM_CAP_GET_VIDEOFORMAT, size, reinterpret_cast<LPARAM>(format)) != 0;
  if (!ok) {
    VfxTrace(cfx::kTraceError, "Could not get video capture format\n");
  } else {
    // Loaded for each candidate of the search, because the qcif record belongs to the driver just
    // connected.
    LoadCaptureHwSettings();
    format->biCompression = settings.captureFormat.GetUpperCode();
    const auto width = static_cast<LONG>(settings.video[VFX_VIDEO_QCIF][VFX_VIDEO_WIDTH]);
    const auto height = static_cast<LONG>(settings.video[VFX_VIDEO_QCIF][VFX_VIDEO_HEIGHT]);
    const auto bits = static_cast<WORD>(settings.colorDepth);
    if (format->biWidth != width || format->biHeight != height || format->biBitCount != bits) {
      format->biWidth = width;
      format->biHeight = height;
      format->biBitCount = bits;
      // Bytes per frame: 176 x 144 at 12 bits gives 176 * 144 * 12 / 8 = 38016. Dividing last
      // matters, as 12 / 8 alone would round down to 1.
      format->biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * bits / 8;
      if (Avicap(WM_CAP_SET_VIDEOFORMAT, size, reinterpret_cast<LPARAM>(format)) == 0) {
        VfxTrace(cfx::kTraceError, "Could not set video capture format\n");
        ok = false;
      }
    }
  }
  std::free(format);
  return ok;
}

// With kSearchDrivers, takes the first index from 0 to 9 that has a description, connects and
// accepts the qcif format. Another index is opened as given and its format is not touched.
int CCaptureDevice::OpenCaptureDriver(int index, DWORD style, int x, int y, int width, int height, HWND parent,
                                      int id) {
  if (owner_.ZqvInstance() == nullptr) {
    VfxTrace(cfx::kTraceError, "Vidclass not created yet\n");
    return VFX_ERR_ZQV_NOT_CREATED;
  }
  if (!CreateWindowFor(style, x, y, width, height, parent, id)) return VFX_ERR_CREATE_AVICAP_WINDOW;
  if (index == cfx::kSearchDrivers) {
    // Stays hidden while candidates are tried; it is shown further down only if style asks for it.
    ShowWindow(captureWindow, SW_HIDE);
    driverIndex = cfx::kNoDriverFound;
    // For example, index 0 has no description, 1 connects but refuses the format and is
    // disconnected, 2 accepts: driverIndex becomes 2, which ends the loop.
    for (int i = 0; i <= 9 && driverIndex == cfx::kNoDriverFound; ++i) {
      wdmDevice = 0;  // each index decides for itself whether it is the mapper
      if (!Describe(i)) continue;
      CheckWdm();
      if (!Avicap(WM_CAP_DRIVER_CONNECT, static_cast<WPARAM>(i), 0)) {
        VfxTrace(cfx::kTraceError, "Unable to open capture driver\n");
        continue;
      }
      ReadSnapshotButton(true);
      if (SetQcifFormat()) {
        driverIndex = i;
      } else {
        Avicap(WM_CAP_DRIVER_DISCONNECT, 0, 0);
      }
    }
    if (driverIndex == cfx::kNoDriverFound) {
      VfxTrace(cfx::kTraceError, "Unable to find capture driver\n");
      return Fail(VFX_ERR_CREATE_CANT_FIND_DRIVER);
    }
  } else {
    driverIndex = index;
    wdmDevice = 0;
    if (!Describe(index)) return Fail(VFX_ERR_DRIVER_DESCRIPTION);
    CheckWdm();
    if (!Avicap(WM_CAP_DRIVER_CONNECT, static_cast<WPARAM>(index), 0)) {
      VfxTrace(cfx::kTraceError, "Unable to open capture driver\n");
      return Fail(VFX_ERR_CREATE_CANT_OPEN_DRIVER);
    }
    ReadSnapshotButton(true);
  }
  if (!Avicap(WM_CAP_DRIVER_GET_CAPS, sizeof driverCaps, reinterpret_cast<LPARAM>(&driverCaps))) {
    VfxTrace(cfx::kTraceError, "Unable to get driver caps\n");
    return Fail(VFX_ERR_CREATE_CANT_GET_DRIVER_CAPS);
  }
  if ((style & WS_VISIBLE) != 0) ShowWindow(captureWindow, SW_SHOW);
  // Names the driver finally chosen, so that the settings loaded next are its own.
  if (!Describe(driverIndex)) return Fail(VFX_ERR_DRIVER_DESCRIPTION);
  LoadCaptureHwSettings();
  // Comes last, so the owner sees the open state only when every step has succeeded.
  owner_.AddState(cfx::kStateDriverOpen);
  return 0;
}

// Takes a name and index as a WDM entry of the device list holds them: the index is the mapper's,
// and the name tells the mapper which device to open. The name must therefore be in the mapper's
// key before the connect.
int CCaptureDevice::OpenWdmDriver(LPCSTR deviceName, int index, DWORD style, int x, int y, int width, int height,
                                  HWND parent, int id) {
  if (owner_.ZqvInstance() == nullptr) {
    VfxTrace(cfx::kTraceError, "Vidclass not created yet\n");
    return VFX_ERR_ZQV_NOT_CREATED;
  }
  driverIndex = index;
  CopyText(driverName, sizeof driverName, deviceName != nullptr ? deviceName : "");
  if (!CreateWindowFor(style, x, y, width, height, parent, id)) return VFX_ERR_CREATE_AVICAP_WINDOW;
  wdmDevice = 1;
  {
    CVfxRegKey fotrel(HKEY_LOCAL_MACHINE, cfx::kFotrelKey);
    // The same reset as in CheckWdm, done here because driverName holds the device's own name and
    // would not match the mapper's description.
    fotrel.SetDWORD("FOTRELDevice", 0);
  }
  CVfxRegKey mapper(HKEY_LOCAL_MACHINE, cfx::kMapperKey);
  mapper.SetString("TargetDeviceFriendlyName", driverName);
  mapper.SetDWORD("TargetDeviceOpenExclusively", 1);
  const bool connected = Avicap(WM_CAP_DRIVER_CONNECT, static_cast<WPARAM>(index), 0) != 0;
  // The mapper's values are system-wide: they go whether the connect worked or not.
  mapper.DeleteValue("TargetDeviceFriendlyName");
  mapper.DeleteValue("TargetDeviceOpenExclusively");
  if (!connected) {
    VfxTrace(cfx::kTraceError, "Unable to open capture driver\n");
    return Fail(VFX_ERR_CREATE_CANT_OPEN_DRIVER);
  }
  ReadSnapshotButton(false);
  if (!Avicap(WM_CAP_DRIVER_GET_CAPS, sizeof driverCaps, reinterpret_cast<LPARAM>(&driverCaps))) {
    VfxTrace(cfx::kTraceError, "Unable to get driver caps\n");
    return Fail(VFX_ERR_CREATE_CANT_GET_DRIVER_CAPS);
  }
  if ((style & WS_VISIBLE) != 0) ShowWindow(captureWindow, SW_SHOW);
  LoadCaptureHwSettings();
  owner_.AddState(cfx::kStateDriverOpen);
  return 0;
}

// Skips the description, the snapshot exchange and the settings, so driverName, wdmDevice,
// hardwareSnapshot and settings keep what they held before.
int CCaptureDevice::OpenCaptureDriverNoFormat(int index, DWORD style, int x, int y, int width, int height, HWND parent,
                                              int id) {
  if (owner_.ZqvInstance() == nullptr) {
    VfxTrace(cfx::kTraceError, "Vidclass not created yet\n");
    return VFX_ERR_ZQV_NOT_CREATED;
  }
  driverIndex = index;
  if (!CreateWindowFor(style, x, y, width, height, parent, id)) return VFX_ERR_CREATE_AVICAP_WINDOW;
  if (!Avicap(WM_CAP_DRIVER_CONNECT, static_cast<WPARAM>(index), 0)) {
    VfxTrace(cfx::kTraceError, "Unable to open capture driver\n");
    return Fail(VFX_ERR_CREATE_CANT_OPEN_DRIVER);
  }
  if (!Avicap(WM_CAP_DRIVER_GET_CAPS, sizeof driverCaps, reinterpret_cast<LPARAM>(&driverCaps))) {
    VfxTrace(cfx::kTraceError, "Unable to get driver caps\n");
    return Fail(VFX_ERR_CREATE_CANT_GET_DRIVER_CAPS);
  }
  if ((style & WS_VISIBLE) != 0) ShowWindow(captureWindow, SW_SHOW);
  owner_.AddState(cfx::kStateDriverOpen);
  return 0;
}

// Asks the system directly, so it needs no zqv.dll instance. A null text only tests whether the
// driver exists; on failure text is not written.
BOOL CCaptureDevice::GetDriverDescription(LPSTR text, int index) {
  char name[256] = {};
  char version[256] = {};
  BOOL ok = capGetDriverDescriptionA(static_cast<WORD>(index), name, 255, version, 255);
  if (ok && text != nullptr) CopyText(text, 256, name);
  return ok;
}

int CCaptureDevice::GetVFWWDMDeviceName(VfxDeviceEntry* list, int* count) {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  // An unknown version becomes 0.0, which lists the mapper as a plain driver and skips the COM
  // enumeration.
  if (!GetVersionExA(&version)) version.dwMajorVersion = version.dwMinorVersion = 0;
  return GetVFWWDMDeviceNameAt(list, count, version.dwMajorVersion, version.dwMinorVersion);
}

// Stops at the first index without a description. Where the mapper is expanded, its devices take
// its place and share its index: a plain driver at 0 and a mapper at 1 with two cameras give three
// entries with indices 0, 1 and 1.
int CCaptureDevice::GetVFWWDMDeviceNameAt(VfxDeviceEntry* list, int* count, DWORD major, DWORD minor) {
  if (list == nullptr) return 0;
  const bool oldSystem = major < 4 || minor < 10;
  int n = 0;
  for (WORD i = 0; i <= kMaxCaptureDriverIndex && n < kMaxVfxDeviceEntries; ++i) {
    char name[80] = {};
    char version[80] = {};
    if (!capGetDriverDescriptionA(i, name, sizeof name, version, sizeof version)) break;
    if (oldSystem || std::strcmp(name, kWdmMapperDescription) != 0) {
      AddEntry(list, n, name, "", i);
    } else {
      VfxTrace(cfx::kTraceInfo, "GetVFWWDMDeviceName: calling Enumerate\n");
      // n goes in as the next free slot and comes back advanced. If no device is found it is
      // unchanged, and the mapper itself gets no entry.
      if (!WDMEnumerate(list, &n, i)) VfxTrace(cfx::kTraceInfo, "GetVFWWDMDeviceName: Enumerate = FALSE\n");
    }
  }
  if (count != nullptr) *count = n;
  return 1;
}

int CCaptureDevice::WDMEnumerate(VfxDeviceEntry* list, int* count, int index) {
  VfxTrace(cfx::kTraceInfo, "WDMEnumerate: Entering\n");
  if (list == nullptr || count == nullptr) return 0;
  int n = *count < 0 ? 0 : *count;
  HRESULT init = CoInitialize(nullptr);
  int result = 0;
  ICreateDevEnum* devEnum = nullptr;
  IEnumMoniker* monikers = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                 reinterpret_cast<void**>(&devEnum)))) {
    VfxTrace(cfx::kTraceInfo, "WDMEnumerate: CoCreateInstance succeed\n");
    // An empty category gives S_FALSE and a null enumerator, so testing with SUCCEEDED would not
    // be enough.
    if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK && monikers != nullptr) {
      VfxTrace(cfx::kTraceInfo, "WDMEnumerate: CreateClassEnumerator succeed\n");
      result = 1;
      IMoniker* moniker = nullptr;
      ULONG fetched = 0;
      // The room check comes first: a moniker fetched with the list already full would end the
      // loop without being released.
      while (n < kMaxVfxDeviceEntries && monikers->Next(1, &moniker, &fetched) == S_OK && fetched == 1) {
        VfxTrace(cfx::kTraceInfo, "WDMEnumerate:enumerating WDM devices\n");
        IPropertyBag* bag = nullptr;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
          VfxTrace(cfx::kTraceInfo, "WDMEnumerate:BindToStorage succeed\n");
          VARIANT path;
          VariantInit(&path);
          // Only the presence of a DevicePath counts; a device without one is skipped.
          if (SUCCEEDED(bag->Read(u"DevicePath", &path, nullptr))) {
            VARIANT friendly;
            VariantInit(&friendly);
            VfxTrace(cfx::kTraceInfo, "WDMEnumerate:Getting FriendlyName\n");
            // bstrVal is meaningful only when the variant holds a BSTR, hence the type check
            // before it is read.
            if (SUCCEEDED(bag->Read(u"FriendlyName", &friendly, nullptr)) && friendly.vt == VT_BSTR) {
              std::string ansi =
                  qz::Utf16ToCp1252(std::u16string_view(friendly.bstrVal, SysStringLen(friendly.bstrVal)));
              AddEntry(list, n, ansi.c_str(), kWdmMapperDescription, index);
            }
            VariantClear(&friendly);
          }
          VariantClear(&path);
          bag->Release();
        }
        moniker->Release();
      }
      monikers->Release();
    } else {
      VfxTrace(cfx::kTraceInfo, "WDMEnumerate:No Vfw WDM video capture device installed \n");
    }
    devEnum->Release();
  }
  // S_FALSE counts as success and needs its balancing call; after a failed CoInitialize the call
  // would undo someone else's initialisation.
  if (SUCCEEDED(init)) CoUninitialize();
  *count = n;
  if (result) VfxTrace(cfx::kTraceInfo, "WDMEnumerate:Exit\n");
  return result;
}

LRESULT CCaptureDevice::ShowSourceDialog() {
  // The flag has to be in the registry before the message below opens the dialog.
  if (hardwareSnapshot != 0) {
    CVfxRegKey fotrel(HKEY_LOCAL_MACHINE, cfx::kFotrelKey);
    fotrel.SetDWORD("HideFormat", 1);
  }
  return Avicap(settings.dialogMessage, 0, 0);
}

void CCaptureDevice::LoadCaptureHwSettings() { cfx::LoadCaptureHwSettings(owner_.SettingsKey(), driverName, settings); }

void CCaptureDevice::SaveCaptureHwSettings() {
  cfx::SaveCaptureHwSettings(owner_.SettingsKey(), driverName, driverIndex, wdmDevice != 0, hardwareSnapshot != 0,
                             settings);
}
