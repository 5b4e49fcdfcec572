// The synthetic camera's own settings and its source dialog (the capture message 1066).
//
// Per capture driver index, under HKLM "SOFTWARE\Stand-in\Synthetic Camera\<index>": "Layouts", the
// layouts it offers (bit 0 I420, 1 YUY2, 2 UYVY, 3 YVU9, 4 24-bit RGB), and "Sizes", which of the six
// capture sizes it offers (bit 0 128x96, 1 176x144, 2 352x288, 3 160x120, 4 240x180, 5 320x240). A
// value that is missing or not a DWORD offers everything; a size outside the six is always offered.
// A camera refuses a video format it does not offer.
#pragma once

#include "base/wintypes.h"
#include "core/convert.h"

namespace zqv {

inline constexpr char kCameraSettingsKey[] = "SOFTWARE\\Stand-in\\Synthetic Camera";
inline constexpr DWORD kAllLayouts = 0x1F, kAllSizes = 0x3F;

struct CameraSettings {
  DWORD layouts = kAllLayouts;
  DWORD sizes = kAllSizes;
  bool operator==(const CameraSettings&) const = default;
};

CameraSettings ReadCameraSettings(int driver);
// Values equal to the default are deleted; false when a write is refused.
bool SaveCameraSettings(int driver, const CameraSettings& settings);
bool Offers(const CameraSettings& settings, Layout layout, int width, int height);

// The dialog's controls: the camera's name, then a check box per layout and per size.
inline constexpr int kSourceNameText = 100, kSourceLayoutsGroup = 101, kSourceSizesGroup = 102;
inline constexpr int kSourceFirstLayout = 110, kSourceFirstSize = 120;

// Runs the dialog modally on the calling thread, owned by `owner`. It shows the settings of `driver`
// and writes them on OK, which needs at least one layout and one size; Cancel changes nothing. With
// `hideFormat` (the maker's camera, when the program asked) the layouts and sizes are hidden and
// nothing is written. TRUE once the dialog was shown, whichever button ended it.
BOOL RunSourceDialog(HWND owner, int driver, const char* cameraName, bool hideFormat);

}  // namespace zqv
