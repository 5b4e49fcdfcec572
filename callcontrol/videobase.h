// CVideoBase: one instance of the video communication control with one capture window, and what
// every video object does with it: playing (capture or display), sending on a media channel, single
// pictures, the still exchange's controls and the picture sizes a call allows. The local, remote and
// still objects derive from it.
//
// Everything runs on the UI thread that calls the object, except the event entry (zqv.dll's threads,
// through a callback gate, so no event reaches an object after Destroy) and the capture status
// callback (the capture thread); both only post a message or set an event.
//
// Channels are given as the 32-bit values the connection holds: a channel block's token for an
// H.323 call, a CChannel's token for an H.324 call, 0 for none and -1 for "no channel". A value that
// names nothing is refused like a refused start of the communication.
#pragma once

#include <cstdint>
#include <string>

#include "callbackgate.h"
#include "capturedevice.h"
#include "fourcc.h"
#include "gdi/gdi.h"
#include "picturefile.h"
#include "videocontrol.h"
#include "videolayer.h"

namespace vfx {
// State bits of a video object.
inline constexpr DWORD kCreated = 0x1;
inline constexpr DWORD kRegistered = 0x2;
inline constexpr DWORD kCommInit = 0x4;
inline constexpr DWORD kSending = 0x10;
inline constexpr DWORD kCommByPlaying = 0x20;
inline constexpr DWORD kCommBySending = 0x40;
inline constexpr DWORD kCreatedToo = 0x10000;
inline constexpr DWORD kDriverHeld = 0x20000;
inline constexpr DWORD kPlaying = 0x40000;
inline constexpr DWORD kSendingToo = 0x80000;
inline constexpr DWORD kStillSent = 0x200000;
inline constexpr DWORD kActive = 0x80000000u;

inline constexpr DWORD kPlayPreview = 0x40;
inline constexpr int kDisplayOnly = -1;
inline constexpr int kReceiveOnly = -2;
inline constexpr LPARAM kNoChannel = -1;
inline constexpr DWORD kStopWaitMs = 15000;

inline constexpr char kDefaultProduct[] = "Ombrel\\3.3.0.X";
inline constexpr char kDefaultCompany[] = "Velor";
}  // namespace vfx

enum VfxSizeIndex : int { VFX_VIDEO_SMALL = 0, VFX_VIDEO_MEDIUM = 1, VFX_VIDEO_LARGE = 2 };

// The event entry given to zqvRegisterCallback: the object argument is the object's callback token.
LRESULT ZqvEventTrampoline(void* object, int code, LPARAM a, LPARAM b);
// The capture status callback: on 301 (capture ended) it sets the stop event of the window's object.
LRESULT CaptureStatusCallback(HWND window, int status, LPCSTR text);

class CVideoBase : public CVideoControl, private CaptureDeviceOwner {
 public:
  CVideoBase();
  ~CVideoBase() override;

  int AppCallback(int code, LPARAM a, LPARAM b) override;                                             // 2
  int Control(int code, LPARAM a, LPARAM b, LPARAM c, LPARAM d) override;                             // 3
  virtual int Destroy();                                                                              // 5
  virtual int GetDriverIndex();                                                                       // 6
  virtual void SetCallType(int type);                                                                 // 7
  virtual int AttachDriverHandle(CVideoBase* source, HWND window, int cx, int cy, HWND parent);       // 8
  virtual HWND YieldDriverHandle();                                                                   // 9
  virtual BOOL HasOverlay();                                                                          // 10
  virtual int CreateEx(int role, LPCSTR name, int driverIndex, DWORD style, int x, int y, int width,  // 11
                       int height, HWND parent, int id);
  virtual int Create(int role, LPCSTR name, LPCSTR product, LPCSTR company);                           // 12
  virtual int OpenWdmDriver(LPCSTR deviceName, int driverIndex, DWORD style, int x, int y, int width,  // 13
                            int height, HWND parent, int id);
  virtual int OpenCaptureDriver(int driverIndex, DWORD style, int x, int y, int width, int height,  // 14
                                HWND parent, int id);
  virtual int OpenCaptureDriverNoFormat(int driverIndex, DWORD style, int x, int y, int width,  // 15
                                        int height, HWND parent, int id);
  virtual int StartPlayingWithFormat(CFourCC captureFourCC, int width, int height, DWORD imageSize,  // 16
                                     DWORD playFlags, DWORD displayParam, CFourCC codecFourCC, LPARAM channel,
                                     int bitCount);
  virtual int Unsupported(LPARAM a, LPARAM b, LPARAM c);                                          // 17
  virtual int StopPlaying();                                                                      // 18
  virtual int SendStillChecked(const BITMAPINFOHEADER* header, const void* bits);                 // 19
  virtual int StopStillForward();                                                                 // 20
  virtual int StartSending(CFourCC sendFourCC, DWORD flags, DWORD bitRate, DWORD minimumQuality,  // 21
                           DWORD targetMsPerFrame, CFourCC altFourCC, DWORD reserved, LPARAM channel, DWORD stillWidth,
                           DWORD stillHeight);
  virtual int StopSending();                                                                // 22
  virtual int LoadDIB(LPCSTR path, BITMAPINFOHEADER** headerOut, void** bitsOut, int mode,  // 23
                      CFourCC fourCC, int width, int height);
  virtual int SaveDIB(LPCSTR path, const BITMAPINFOHEADER* header, const void* bits, int mode,  // 24
                      CFourCC fourCC);
  virtual int SendStill(LPARAM a, LPARAM b);                                             // 25
  virtual int StopStill();                                                               // 26
  virtual int DrawFrame(LPARAM a, LPARAM b, LPARAM c, LPARAM d, CFourCC fourCC);         // 27
  virtual int PrintFrame(HDC printer, const BITMAPINFOHEADER* header, const void* bits,  // 28
                         int widthTenths, int xHundredths, int yHundredths, LPARAM unused1, LPARAM unused2,
                         CFourCC fourCC);
  virtual int GrabFrame(LPARAM a, LPARAM b, LPARAM c, LPARAM d, LPARAM e);  // 29
  virtual BOOL GetDriverDescription(LPSTR text, int index);                 // 30
  virtual int GetVFWWDMDeviceName(VfxDeviceEntry* list, int* count);        // 31
  virtual int RespondStillIncomingQuery(LPARAM a, LPARAM b);                // 32
  virtual int RespondStillBeginSession(LPARAM a, LPARAM b);                 // 33
  virtual int RespondStillSessionRejected(LPARAM a, LPARAM b);              // 34
  virtual int RespondStillRemoteCameraBusy(LPARAM a, LPARAM b);             // 35
  virtual int RespondStillRemoteVideoResuming(LPARAM a, LPARAM b);          // 36
  virtual int ShutdownStillReceiver(LPARAM a, LPARAM b);                    // 37
  virtual int ShutdownStillSender(LPARAM a, LPARAM b);                      // 38
  virtual int QueryStillRemoteCameraBusy(LPARAM a, LPARAM b);               // 39
  virtual int QueryStillRemoteVideoResuming(LPARAM a, LPARAM b);            // 40
  virtual int QueryStillBeginSession(LPARAM a, LPARAM b);                   // 41
  virtual int QueryStillIncoming(LPARAM a, LPARAM b);                       // 42
  virtual void GetSmallSize(int* width, int* height);                       // 43
  virtual void GetMediumSize(int* width, int* height);                      // 44
  virtual void GetLargeSize(int* width, int* height);                       // 45
  virtual int GetSizeIndex();                                               // 46
  virtual DWORD GetRemoteVersion();                                         // 47
  virtual int GetLastResult();                                              // 48
  virtual void ClearLastResult();                                           // 49
  virtual DWORD IsReceiveOnly();                                            // 50
  virtual DWORD IsGenuineVelor();                                           // 51
  virtual DWORD IsQuorra2();                                                // 52
  virtual DWORD HasSVQ();                                                   // 53
  virtual DWORD HasLXQ();                                                   // 54
  virtual DWORD IsLumaro();                                                 // 55
  virtual DWORD GetCpuSpeed();                                              // 56
  virtual DWORD CanDisplayPictureSize(int width, int height);               // 57
  virtual int GetSuggestedDisplaySize(int* width, int* height);             // 58
  virtual DWORD CanRequestPictureSize(int width, int height);               // 59
  virtual int ResizeVideoWindow(int cx, int cy);                            // 60
  virtual LRESULT ShowSourceDialog();                                       // 61
  virtual void GetHighQualityPreviewSize(int* width, int* height);          // 62
  virtual int GetCaptureXY(LPARAM a, LPARAM b);                             // 63
  virtual int AcceptFormatRequest(LPARAM request);                          // 64
  virtual int RejectFormatRequest(LPARAM request);                          // 65
  virtual void SaveCaptureHwSettings();                                     // 66

  // The start of every picture; the fifth value is not read.
  int StartPlaying(DWORD playFlags, DWORD displayParam, CFourCC codecFourCC, LPARAM channel, LPARAM unused = 0);
  // 1 when capture stopped (or there was none), 0 when it could not be stopped.
  int StopCapture();
  void LoadCaptureHwSettings();
  void OnCaptureStatus(int status, LPCSTR text);

  // Read by the owners and the tests.
  HWND CaptureWindow() const { return m_device.captureWindow; }
  HWND ParentWindow() const { return m_device.parentWindow; }
  ZQVHANDLE Instance() const { return m_instance; }
  int Role() const { return m_role; }
  const char* DriverName() const { return m_device.driverName; }
  const std::string& SettingsKeyPath() const { return m_settingsKey; }
  const VfxCaptureHwSettings& HwSettings() const { return m_device.settings; }
  VfxCaptureHwSettings& HwSettings() { return m_device.settings; }
  int CodedWidth() const { return m_codedWidth; }
  int CodedHeight() const { return m_codedHeight; }
  DWORD PlayFlags() const { return m_playFlags; }
  DWORD SendFlags() const { return m_sendFlags; }
  CFourCC PlayFourCC() const { return m_playFourCC; }
  CFourCC SendFourCC() const { return m_sendFourCC; }
  CFourCC AltSendFourCC() const { return m_altSendFourCC; }
  LPARAM SendChannel() const { return m_sendChannel; }
  int LastWidth() const { return m_lastWidth; }
  int LastHeight() const { return m_lastHeight; }
  CFourCC LastFourCC() const { return m_lastFourCC; }
  DWORD DisplayParam() const { return m_displayParam; }
  DWORD BitRate() const { return m_bitRate; }
  WORD MinimumQuality() const { return m_minimumQuality; }
  WORD TargetMsPerFrame() const { return m_targetMsPerFrame; }
  // The capture format last fetched while playing; null when there is none.
  const BITMAPINFOHEADER* Format() const { return m_format; }
  DWORD FramePeriod() const { return m_framePeriod; }
  DWORD H263Plus() const { return m_h263Plus; }
  DWORD Overlay() const { return m_overlay; }
  bool IsPlayingNow() const { return InState(vfx::kPlaying); }
  bool IsSendingNow() const { return InState(vfx::kSending | vfx::kSendingToo); }

 protected:
  // Avicap on this object's instance.
  LRESULT Avicap(UINT message, WPARAM wParam, LPARAM lParam);
  // Fetches the capture format into a new buffer (29, 67 or 32); the header's first word is set to
  // the buffer's size first when `presetSize`.
  int FetchFormat(bool presetSize);
  void FreeFormat();
  // Fetches the capture format (29, 67, 32) and writes the configured layout and bit count at the size
  // into it, not yet set on the driver.
  int PrepareCaptureFormat(int width, int height);
  // Sets the prepared format on the driver; 36, and no format buffer, when refused.
  int ApplyCaptureFormat();
  // Makes the format buffer at least `size` bytes, the new bytes zero; false when memory runs out.
  bool GrowFormat(UINT size);
  BITMAPINFOHEADER* MutableFormat() { return m_format; }
  UINT FormatSize() const { return m_formatSize; }
  // The current size record's frame period, H.263-plus and overlay flags.
  void SetCurrentRecord(DWORD framePeriod, DWORD h263Plus, DWORD overlay) {
    m_framePeriod = framePeriod;
    m_h263Plus = h263Plus;
    m_overlay = overlay;
  }
  void SetOverlay(DWORD overlay) { m_overlay = overlay; }
  void SetFramePeriod(DWORD period) { m_framePeriod = period; }
  void SetH263Plus(DWORD value) { m_h263Plus = value; }
  void SetCodedSize(int width, int height) {
    m_codedWidth = width;
    m_codedHeight = height;
  }
  void SetBitRate(DWORD value) { m_bitRate = value; }
  // The capture frame period in the sequence set-up (30 when it cannot be read, 31 when not set).
  int SetCapturePeriod(DWORD period);
  // Turns overlay on when asked and the driver has one; returns the flags without 0x8 when refused.
  DWORD TryOverlay(DWORD flags);
  HWND& MutableCaptureWindow() { return m_device.captureWindow; }
  bool HoldsDriver() const { return InState(vfx::kDriverHeld); }
  void LeaveCaptureWindowMap(HWND window);
  CCaptureDevice& Device() { return m_device; }
  int PostEvent(int code, LPARAM a);

 private:
  ZQVHANDLE ZqvInstance() override { return m_instance; }
  const char* ObjectName() override;
  const char* SettingsKey() override { return m_settingsKey.c_str(); }
  void AddCaptureWindow(HWND window) override;
  void RemoveCaptureWindow(HWND window) override;
  void AddState(DWORD bits) override { SetState(bits); }

  // Starts the communication for the channel by the call type; 0, the failing zqv answer through
  // *zqvAnswer, or -1 for an unknown call type. *captureParam is what capture and sending get.
  int InitComm(LPARAM channel, LPARAM* captureParam, int* zqvAnswer);
  // What capture and sending get for a channel whose communication is already up.
  LPARAM CaptureParamFor(LPARAM channel);
  // Shuts the communication down by the call type; the zqv answer, or -1 for an unknown call type.
  int ShutdownComm();
  int StillControl(int code, int kind, LPARAM flag, LPARAM a, LPARAM b);
  int StillQuery(int kind, LPARAM a, LPARAM b);
  DWORD QueryValue(int code);
  DWORD PictureSizeQuery(int code, int width, int height);
  void RestartAfterRefusedUnregister();
  void ReleaseInstance();
  VfxPictureConverter Converter();

  ZQVHANDLE m_instance = nullptr;
  cfx::CallbackToken m_callbackToken = 0;
  bool m_boundZqv = false;
  DWORD m_playFlags = 0;
  DWORD m_sendFlags = 0;
  int m_codedWidth = 0;
  int m_codedHeight = 0;
  UINT m_formatSize = 0;
  BITMAPINFOHEADER* m_format = nullptr;
  CFourCC m_playFourCC;
  int m_lastWidth = 0;
  int m_lastHeight = 0;
  CFourCC m_lastFourCC;
  DWORD m_displayParam = 0;
  CFourCC m_sendFourCC;
  CFourCC m_altSendFourCC;
  LPARAM m_sendChannel = 0;
  std::string m_objectName;
  std::string m_product;
  std::string m_company;
  std::string m_settingsKey;
  int m_lastResult = 0;
  DWORD m_bitRate = 0;
  WORD m_minimumQuality = 0;
  WORD m_targetMsPerFrame = 0;
  HANDLE m_stopEvent = nullptr;
  DWORD m_receiveOnly = 1;
  int m_role = 0;
  DWORD m_framePeriod = 66667;
  DWORD m_h263Plus = 0;
  DWORD m_overlay = 0;
  CCaptureDevice m_device{*this};
};
