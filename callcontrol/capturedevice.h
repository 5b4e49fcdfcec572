// The capture device behind a video object: the capture window zqv.dll makes, the driver connected to
// it (by index, or a named WDM device behind the mapper), the camera's snapshot-button handshake, and
// the driver's capture-hardware settings. The video object owns one and answers its owner interface.
#pragma once

#include <cstdint>

#include "backendapi.h"
#include "base/wintypes.h"
#include "capturehw.h"
#include "mm/capture.h"

// One entry of the device list: name, kind (empty for a Video for Windows driver, the mapper's
// description for a WDM device), driver index.
struct VfxDeviceEntry {
  char deviceName[80];
  char kind[80];
  int32_t driverIndex;
};
static_assert(sizeof(VfxDeviceEntry) == 164);
inline constexpr int kMaxVfxDeviceEntries = 10;

// What the capture device needs from the video object that owns it.
class CaptureDeviceOwner {
 public:
  // Null while the object has no zqv.dll instance.
  virtual ZQVHANDLE ZqvInstance() = 0;
  virtual const char* ObjectName() = 0;
  virtual const char* SettingsKey() = 0;
  // The capture-window map, kept by the video layer.
  virtual void AddCaptureWindow(HWND window) = 0;
  virtual void RemoveCaptureWindow(HWND window) = 0;
  virtual void AddState(DWORD bits) = 0;

 protected:
  ~CaptureDeviceOwner() = default;
};

namespace cfx {
inline constexpr char kFotrelKey[] = "SOFTWARE\\Velor\\fotrel";
inline constexpr char kMapperKey[] = "System\\CurrentControlSet\\Control\\MediaResources\\msvideo\\MSVideo.VFWWDM";
inline constexpr int kSearchDrivers = -100;
inline constexpr int kNoDriverFound = -99;
inline constexpr DWORD kStateDriverOpen = 0x20000;
}  // namespace cfx

class CCaptureDevice {
 public:
  explicit CCaptureDevice(CaptureDeviceOwner& owner) : owner_(owner) {}
  CCaptureDevice(const CCaptureDevice&) = delete;
  CCaptureDevice& operator=(const CCaptureDevice&) = delete;

  // 0 or a VFX_ERR_ code; a failure leaves no capture window. driverIndex -100 searches 0-9.
  int OpenCaptureDriver(int driverIndex, DWORD style, int x, int y, int width, int height, HWND parent, int id);
  int OpenWdmDriver(LPCSTR deviceName, int driverIndex, DWORD style, int x, int y, int width, int height, HWND parent,
                    int id);
  int OpenCaptureDriverNoFormat(int driverIndex, DWORD style, int x, int y, int width, int height, HWND parent, int id);
  // The system's description of the driver at `index` into text (256 bytes).
  BOOL GetDriverDescription(LPSTR text, int index);
  // Fills list (room for ten) with the drivers, each WDM device behind the mapper listed by name; 0
  // without a list, else 1.
  int GetVFWWDMDeviceName(VfxDeviceEntry* list, int* count);
  // The same as on a system of the given version (the mapper's devices are listed from 4.10 on).
  int GetVFWWDMDeviceNameAt(VfxDeviceEntry* list, int* count, DWORD major, DWORD minor);
  // Appends the system's video-input devices to list (count in and out, at most ten in all); 1, or 0
  // when the system has none.
  int WDMEnumerate(VfxDeviceEntry* list, int* count, int driverIndex);
  LRESULT ShowSourceDialog();
  void LoadCaptureHwSettings();
  void SaveCaptureHwSettings();

  HWND captureWindow = nullptr;
  HWND parentWindow = nullptr;
  int driverIndex = cfx::kNoDriverFound;
  char driverName[512] = {};
  CAPDRIVERCAPS driverCaps{};
  int wdmDevice = 0;
  DWORD hardwareSnapshot = 0;
  VfxCaptureHwSettings settings;

 private:
  bool CreateWindowFor(DWORD style, int x, int y, int width, int height, HWND parent, int id);
  // Failure after the window exists: out of the map, destroyed; returns code.
  int Fail(int code);
  bool Describe(int index);
  void CheckWdm();
  void ReadSnapshotButton(bool traced);
  // The driver's format set to the qcif record (step of the search); false when refused.
  bool SetQcifFormat();
  LRESULT Avicap(UINT message, WPARAM wParam, LPARAM lParam);

  CaptureDeviceOwner& owner_;
};
