// CLocalWnd: the local camera. It opens the capture device the user chose (a driver by its
// description, a WDM device by its friendly name, or the receive-only picture source), starts the
// camera picture at the size the call allows, sends it in the codec both ends support, changes size
// during a call, and probes which sizes and layouts the camera takes.
#pragma once

#include "videobase.h"

enum VidconfSizeTest : int {
  VIDCONF_Size_Test_128x96 = 0,
  VIDCONF_Size_Test_176x144 = 1,
  VIDCONF_Size_Test_240x180 = 2,
  VIDCONF_Size_Test_320x240 = 3,
  VIDCONF_Size_Test_352x240 = 4,
  VIDCONF_Size_Test_Count = 5,
};
enum VidconfFormat : int {
  VIDCONF_Format_I420 = 0,
  VIDCONF_Format_YUY2 = 1,
  VIDCONF_Format_RGB = 2,
  VIDCONF_Format_Count = 3,
};
enum VidconfConfig : int {
  VIDCONF_Config_Format = 0,
  VIDCONF_Config_Invert = 1,
  VIDCONF_Config_Size = 2,
  VIDCONF_Config_FrameRate = 3,
};

// One probed size: the size and whether the driver took it.
struct VidconfSizeResult {
  int width;
  int height;
  int result;
};
// One probed layout at the probed size.
struct VidconfFormatResult {
  DWORD fourcc;
  int bitCount;
  int result;
};
struct VidconfSize {
  int width;
  int height;
};

namespace vfx {
inline constexpr int kSupportedSizeCount = 6;
// The longest clip file name handed to the receive-only source, terminator excluded.
inline constexpr size_t kMaxClipName = 259;
inline constexpr char kDefaultClip[] = "recvonly.avi";
}  // namespace vfx

class CLocalWnd : public CVideoBase {
 public:
  virtual int SelectCaptureDriver(int x, int y, HWND parent, int id, LPCSTR product, LPCSTR company,  // 67
                                  LPCSTR deviceName);
  virtual int OpenByName(int x, int y, HWND parent, int id, LPCSTR product, LPCSTR company,  // 68
                         int driverIndex);
  virtual int OpenByNameNoFormat(int x, int y, HWND parent, int id, LPCSTR product, LPCSTR company,  // 69
                                 int driverIndex);
  virtual int StartPlaying(int width, int height, DWORD flags, LPCSTR clipName,  // 70
                           const BITMAPINFOHEADER* pictureHeader, const void* pictureBits, CFourCC codec,
                           DWORD displayValue);
  virtual int ResizeVideo(int width, int height, LPCSTR clipName, const BITMAPINFOHEADER* pictureHeader,  // 71
                          const void* pictureBits);
  virtual int StartHighQualityPreview(DWORD flags, LPCSTR clipName, const BITMAPINFOHEADER* pictureHeader,  // 72
                                      const void* pictureBits, CFourCC codec);
  virtual int StartSendingVideo(LPARAM channel, DWORD flags, CFourCC codec, CFourCC altCodec);  // 73
  virtual int StartPlayingWithMode(int width, int height, CFourCC captureFourCC, int bitCount,  // 74
                                   DWORD flags, CFourCC codec, DWORD displayValue, int mode, int framesPerSecond);
  virtual int ProbeCaptureSizes(VidconfSizeResult* entries);                                     // 75
  virtual int ProbeCaptureFormats(int width, int height, VidconfFormatResult* entries);          // 76
  virtual int ApplyProbeResults(const VidconfSizeResult* record, int rateSmall, int rateMedium,  // 77
                                int rateLarge, int kind);
  virtual int ConfirmVideoSize(int width, int height, int* outWidth, int* outHeight);              // 78
  virtual int GetSupportedSizes(VidconfSize* list);                                                // 79
  virtual int GetH263SizeCaps(int width, int height, DWORD* requiredPeriod, DWORD* capturePeriod,  // 80
                              int* captureWidth, int* captureHeight);

  int ProbedWidth() const { return m_probedWidth; }
  int ProbedHeight() const { return m_probedHeight; }

 private:
  // The capture format for the picture source, set on the driver (29, 67, 32, 36).
  int SetCaptureFormat(int width, int height, LPCSTR clipName, const BITMAPINFOHEADER* pictureHeader,
                       const void* pictureBits, bool setFormat);
  int StartFromFormat(DWORD playFlags, int width, int height, LPCSTR clipName, const BITMAPINFOHEADER* pictureHeader,
                      const void* pictureBits, CFourCC codec, DWORD displayValue, bool overlay, bool setFormat);
  DWORD PlayFlagsFor(DWORD flags, bool withOverlay);
  // A probe of one layout at a size: whether the driver took it.
  int TryFormat(DWORD fourcc, int bitCount, int width, int height);

  int m_probedWidth = 0;
  int m_probedHeight = 0;
};
