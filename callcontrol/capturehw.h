// Capture-hardware settings: per capture driver, under "<settings key>\KnownCaptureHw\<driver name>", the
// capture layout and eight size records (width, height, layout, frame period, H.263-plus, overlay).
#pragma once

#include "base/wintypes.h"
#include "fourcc.h"

enum VfxVideoRecord : int {
  VFX_VIDEO_SQCIF = 0,
  VFX_VIDEO_QCIF = 1,
  VFX_VIDEO_CIF = 2,
  VFX_VIDEO_PREVIEW = 3,
  VFX_VIDEO_SNAPSHOT = 4,
  VFX_VIDEO_160x120 = 5,
  VFX_VIDEO_240x180 = 6,
  VFX_VIDEO_320x240 = 7,
  VFX_VIDEO_RECORD_COUNT = 8,
};
enum VfxVideoField : int {
  VFX_VIDEO_WIDTH = 0,
  VFX_VIDEO_HEIGHT = 1,
  VFX_VIDEO_PRE_FORMAT = 2,
  VFX_VIDEO_CAPTUREPERIOD = 3,  // microseconds per frame
  VFX_VIDEO_H263PLUS = 4,
  VFX_VIDEO_DRIVER_OVERLAY = 5,
  VFX_VIDEO_FIELD_COUNT = 6,
};
enum VfxHwSnapshot : DWORD { VFX_HW_SNAPSHOT_NONE = 0, VFX_HW_SNAPSHOT_FOTREL = 1 };

struct VfxCaptureHwSettings {
  DWORD streaming = 1;
  CFourCC captureFormat{cfx::Fourcc("I420")};
  DWORD colorDepth = 12;
  DWORD dialogMessage = 1066;  // WM_CAP_DLG_VIDEOSOURCE
  DWORD upsideDown = 0;
  DWORD hwSnapshot = VFX_HW_SNAPSHOT_NONE;
  DWORD video[VFX_VIDEO_RECORD_COUNT][VFX_VIDEO_FIELD_COUNT] = {};
  DWORD frameRateThreshold = 66;
  DWORD sizeStretchThreshold = 80;
  int settingsLoaded = 0;
};

namespace cfx {

// Reads the settings of driverName; missing keys and values, and values out of range (a size outside
// 16-4096, a frame period outside 1 ms to 10 s, a colour depth not 8, 9, 12, 16 or 24), take defaults.
void LoadCaptureHwSettings(const char* settingsKey, const char* driverName, VfxCaptureHwSettings& settings);
// Writes them back, deleting values equal to their defaults; nothing for a driver index below 0. Keys
// are created persistent.
void SaveCaptureHwSettings(const char* settingsKey, const char* driverName, int driverIndex, bool wdmDevice,
                           bool hardwareSnapshot, const VfxCaptureHwSettings& settings);

}  // namespace cfx
