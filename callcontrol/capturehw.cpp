/*
 * Loads and saves the capture settings of one driver, held in a registry key per driver with a
 * subkey per size record. Loading first fills in defaults, then lays over them each stored value
 * that passes its range check, so a missing key is no error. Saving goes the other way and stores
 * only what differs from the default. Both work from the kRecords table, whose order must match
 * VfxVideoRecord because the record number indexes it and the video array alike.
 */
#include "capturehw.h"

#include <string>

#include "registry/registry.h"
#include "vfxregkey.h"

namespace cfx {
namespace {

// Microseconds per frame: 66667 is about 15 frames a second, 200000 is 5 and 33367 is about 29.97.
constexpr DWORD kStreamingPeriod = 66667;
constexpr DWORD kStillPeriod = 200000;
constexpr DWORD kPreviewPeriod = 33367;

struct RecordPlace {
  const char* subKey;
  // Used on saving only; loading asks for "Capture height" in every record.
  const char* heightName;
  DWORD width, height;
  bool readsFormat;  // reads "Capture format" and not "H263Plus"
};
// In index order of VfxVideoRecord.
constexpr RecordPlace kRecords[VFX_VIDEO_RECORD_COUNT] = {
    {"sqcif", "Capture Height", 128, 96, false},    {"qcif", "Capture height", 176, 144, false},
    {"cif", "Capture height", 320, 240, false},     {"HighQualityPreview", "Capture height", 176, 144, true},
    {"SnapShot", "Capture height", 320, 240, true}, {"160x120", "Capture Height", 160, 120, false},
    {"240x180", "Capture Height", 240, 180, false}, {"320x240", "Capture Height", 320, 240, false},
};
// Has to name each record exactly once, since a record left out would not be saved.
constexpr int kSaveOrder[VFX_VIDEO_RECORD_COUNT] = {VFX_VIDEO_SQCIF,   VFX_VIDEO_QCIF,    VFX_VIDEO_CIF,
                                                    VFX_VIDEO_160x120, VFX_VIDEO_240x180, VFX_VIDEO_320x240,
                                                    VFX_VIDEO_PREVIEW, VFX_VIDEO_SNAPSHOT};

// The period a record saves against (the streaming default).
DWORD SavedDefaultPeriod(int record) {
  switch (record) {
    case VFX_VIDEO_CIF:
    case VFX_VIDEO_320x240:
    case VFX_VIDEO_SNAPSHOT:
      return kStillPeriod;
    case VFX_VIDEO_PREVIEW:
      return kPreviewPeriod;
    default:
      return kStreamingPeriod;
  }
}

// Without streaming, every record falls back to 200000, whatever its size.
DWORD DefaultPeriod(int record, bool streaming) {
  if (!streaming) return kStillPeriod;
  return SavedDefaultPeriod(record);
}

// The upper bound also keeps frame-size sums within a DWORD: 4096 * 4096 * 24 is 402653184.
bool SizeInRange(DWORD v) { return v >= 16 && v <= 4096; }
bool PeriodInRange(DWORD v) { return v >= 1000 && v <= 10000000; }
bool DepthInRange(DWORD v) { return v == 8 || v == 9 || v == 12 || v == 16 || v == 24; }

// Reads `name` over `value` when the key holds it and `valid` accepts it.
void Read(const CVfxRegKey& key, const char* name, DWORD& value, bool (*valid)(DWORD) = nullptr) {
  // Read into a local, so that a failed or rejected read leaves the caller's default in place.
  DWORD v = 0;
  if (key.GetHandle() != nullptr && key.GetDWORD(name, &v) == ERROR_SUCCESS && (valid == nullptr || valid(v))) {
    value = v;
  }
}

// Deleting matters as much as writing: a colour depth set back from 16 to 12 must remove the
// stored 16, or the next load would bring it back.
void WriteOrDelete(CVfxRegKey& key, const char* name, DWORD value, DWORD defaultValue) {
  if (value == defaultValue) {
    key.DeleteValue(name);
  } else {
    key.SetDWORD(name, value);
  }
}

std::string DriverKey(const char* settingsKey, const char* driverName) {
  return std::string(settingsKey) + "\\KnownCaptureHw\\" + driverName;
}

}  // namespace

void LoadCaptureHwSettings(const char* settingsKey, const char* driverName, VfxCaptureHwSettings& s) {
  const std::string base = DriverKey(settingsKey, driverName);
  CVfxRegKey key;
  key.Open(HKEY_LOCAL_MACHINE, base.c_str());
  // Everything is reset first, because s may still hold the values of another driver, as it does
  // during a driver search.
  s.streaming = 1;
  s.captureFormat = Fourcc("I420");
  s.colorDepth = 12;
  s.dialogMessage = 1066;
  s.upsideDown = 0;
  s.hwSnapshot = VFX_HW_SNAPSHOT_NONE;
  // Streaming and capture format must be read before the loop, which derives each record's default
  // period and layout from them.
  Read(key, "Capture streaming", s.streaming);
  Read(key, "Capture format", s.captureFormat.code);
  Read(key, "Capture colordepth", s.colorDepth, DepthInRange);
  Read(key, "CameraControlsDialogBox", s.dialogMessage);
  Read(key, "VideoUpsideDown", s.upsideDown);
  Read(key, "HW Snapshot", s.hwSnapshot);

  for (int r = 0; r < VFX_VIDEO_RECORD_COUNT; ++r) {
    const RecordPlace& place = kRecords[r];
    DWORD* v = s.video[r];
    const bool preview = r == VFX_VIDEO_PREVIEW;
    // The preview defaults to the qcif size as loaded, which works because qcif comes earlier in
    // the loop. A stored qcif of 160 x 120 gives a 160 x 120 preview unless the preview has its
    // own values.
    v[VFX_VIDEO_WIDTH] = preview ? s.video[VFX_VIDEO_QCIF][VFX_VIDEO_WIDTH] : place.width;
    v[VFX_VIDEO_HEIGHT] = preview ? s.video[VFX_VIDEO_QCIF][VFX_VIDEO_HEIGHT] : place.height;
    v[VFX_VIDEO_PRE_FORMAT] = place.readsFormat ? s.captureFormat.code : 0;
    v[VFX_VIDEO_CAPTUREPERIOD] = DefaultPeriod(r, s.streaming != 0);
    v[VFX_VIDEO_H263PLUS] = place.readsFormat ? 0 : 1;
    v[VFX_VIDEO_DRIVER_OVERLAY] = 0;
    CVfxRegKey sub;
    sub.Open(HKEY_LOCAL_MACHINE, (base + "\\" + place.subKey).c_str());
    Read(sub, "Capture width", v[VFX_VIDEO_WIDTH], SizeInRange);
    Read(sub, "Capture height", v[VFX_VIDEO_HEIGHT], SizeInRange);
    Read(sub, "MicroSecondsPerCapturedFrame", v[VFX_VIDEO_CAPTUREPERIOD], PeriodInRange);
    if (place.readsFormat) {
      Read(sub, "Capture format", v[VFX_VIDEO_PRE_FORMAT]);
    } else {
      Read(sub, "H263Plus", v[VFX_VIDEO_H263PLUS]);
    }
    Read(sub, "CaptureDriverOverlay", v[VFX_VIDEO_DRIVER_OVERLAY]);
  }
  s.settingsLoaded = 1;
  s.frameRateThreshold = 66;
  s.sizeStretchThreshold = 80;
  CVfxRegKey top;
  // The two thresholds lie in the settings key itself, so all drivers share them.
  top.Open(HKEY_LOCAL_MACHINE, settingsKey);
  Read(top, "FrameRateThreshold", s.frameRateThreshold);
  Read(top, "SizeStretchThreshold", s.sizeStretchThreshold);
}

void SaveCaptureHwSettings(const char* settingsKey, const char* driverName, int driverIndex, bool wdmDevice,
                           bool hardwareSnapshot, const VfxCaptureHwSettings& s) {
  // Covers kNoDriverFound (-99): without a driver there is no key to write to.
  if (driverIndex < 0) return;
  const std::string base = DriverKey(settingsKey, driverName);
  CVfxRegKey key;
  if (key.CreatePersistent(HKEY_LOCAL_MACHINE, base.c_str()) != ERROR_SUCCESS) return;
  if (wdmDevice) key.SetDWORD("HW SnapShot", hardwareSnapshot ? 1 : 0);
  WriteOrDelete(key, "Capture format", s.captureFormat.code, Fourcc("I420"));
  WriteOrDelete(key, "Capture colordepth", s.colorDepth, 12);
  // For other formats a stored "VideoUpsideDown" is neither changed nor deleted.
  if (s.captureFormat.IsCode(Fourcc("YUY2"))) WriteOrDelete(key, "VideoUpsideDown", s.upsideDown, 0);

  for (int r : kSaveOrder) {
    const RecordPlace& place = kRecords[r];
    CVfxRegKey sub;
    // A subkey that cannot be created costs only its own record; the rest are still saved.
    if (sub.CreatePersistent(HKEY_LOCAL_MACHINE, (base + "\\" + place.subKey).c_str()) != ERROR_SUCCESS) continue;
    // Only size and period are written; stored layout, H263Plus and overlay values stay as they
    // are.
    WriteOrDelete(sub, "Capture width", s.video[r][VFX_VIDEO_WIDTH], place.width);
    WriteOrDelete(sub, place.heightName, s.video[r][VFX_VIDEO_HEIGHT], place.height);
    WriteOrDelete(sub, "MicroSecondsPerCapturedFrame", s.video[r][VFX_VIDEO_CAPTUREPERIOD], SavedDefaultPeriod(r));
  }
}

}  // namespace cfx
