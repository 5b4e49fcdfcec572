/*
 * Opens the local capture window, starts its picture, sends it, resizes it, and probes which sizes
 * and layouts the camera takes. Each opening path runs Create and then one of the driver-opening
 * calls, and the start methods refuse until that has happened. The three start methods differ in
 * how they choose capture size, coded size and frame period, then meet in StartFromFormat, which
 * sets the format and runs the base class's player. They share the record behind HwSettings(), and
 * ApplyProbeResults rewrites that record, so probing changes what later starts capture.
 * ResizeVideo chains the stop and start calls and undoes them if one fails.
 */
#include "localvideo.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "bindings.h"
#include "capregistry.h"
#include "cfxcodes.h"
#include "mm/vfw.h"
#include "records.h"
#include "registry/registry.h"
#include "shellbase/cpu_info.h"
#include "user/user.h"
#include "vfxregkey.h"
#include "vfxtrace.h"

namespace {

constexpr DWORD kChildVisible = WS_CHILD | WS_VISIBLE;
constexpr int kWindowWidth = 176;
constexpr int kWindowHeight = 132;

// The size record of an exact width, or -1.
int RecordOfWidth(int width) {
  // Height plays no part, so 320x240 and 320x200 find the same record. Callers use the result as
  // an index into the settings' video table and must rule out -1 first.
  switch (width) {
    case 128:
      return VFX_VIDEO_SQCIF;
    case 160:
      return VFX_VIDEO_160x120;
    case 176:
      return VFX_VIDEO_QCIF;
    case 240:
      return VFX_VIDEO_240x180;
    case 320:
      return VFX_VIDEO_320x240;
    case 352:
      return VFX_VIDEO_CIF;
    default:
      return -1;
  }
}

// The first record whose width bound holds, or -1 above CIF.
int RecordBoundingWidth(int width) {
  // The bounds rise, so the first that holds is the tightest: a width of 200 fails 128, 160 and
  // 176 and gets the 240x180 record. Zero and negative widths land on SQCIF.
  if (width <= 128) return VFX_VIDEO_SQCIF;
  if (width <= 160) return VFX_VIDEO_160x120;
  if (width <= 176) return VFX_VIDEO_QCIF;
  if (width <= 240) return VFX_VIDEO_240x180;
  if (width <= 320) return VFX_VIDEO_320x240;
  if (width <= 352) return VFX_VIDEO_CIF;
  return -1;
}

// Falls back both when the key cannot be opened and when the value cannot be read. The last return
// names fallback rather than value, so whatever a failed read left in value is not used.
DWORD ReadSetting(const std::string& key, LPCSTR name, DWORD fallback) {
  CVfxRegKey k;
  DWORD value = fallback;
  if (k.Open(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS && k.GetDWORD(name, &value) == ERROR_SUCCESS) {
    return value;
  }
  return fallback;
}

// The receive-only driver's picture source follows the format header, packed: the kind word (2 a
// picture, 1 a clip file), then the picture's 40-byte header and its bits' address, or the clip's
// zero-terminated file name.
constexpr size_t kPictureSourceBytes = sizeof(DWORD) + sizeof(BITMAPINFOHEADER) + sizeof(void*);

}  // namespace

// A window that is receive-only overrides the caller's driver index, and that question is asked
// only after Create has succeeded. A failing Create is returned before any driver is opened.
int CLocalWnd::OpenByName(int x, int y, HWND parent, int id, LPCSTR product, LPCSTR company, int driverIndex) {
  int code = Create(1, "Local", product, company);
  if (code != 0) return code;
  return OpenCaptureDriver(IsReceiveOnly() ? vfx::kReceiveOnly : driverIndex, kChildVisible, x, y, kWindowWidth,
                           kWindowHeight, parent, id);
}

// Same sequence as OpenByName but ending in the no-format open, so a change to the window style,
// size or receive-only rule belongs in both.
int CLocalWnd::OpenByNameNoFormat(int x, int y, HWND parent, int id, LPCSTR product, LPCSTR company, int driverIndex) {
  int code = Create(1, "Local", product, company);
  if (code != 0) return code;
  return OpenCaptureDriverNoFormat(IsReceiveOnly() ? vfx::kReceiveOnly : driverIndex, kChildVisible, x, y, kWindowWidth,
                                   kWindowHeight, parent, id);
}

// Looks the name up in two passes: first the VFW driver descriptions, ignoring case, then the list
// from GetVFWWDMDeviceName, matched exactly. A null or empty name asks for the receive-only
// source. A name neither pass finds still goes to OpenByName, with kNoDriverFound as its index, so
// the caller gets that method's result code.
int CLocalWnd::SelectCaptureDriver(int x, int y, HWND parent, int id, LPCSTR product, LPCSTR company,
                                   LPCSTR deviceName) {
  if (deviceName == nullptr || deviceName[0] == '\0') {
    return OpenByName(x, y, parent, id, product, company, vfx::kReceiveOnly);
  }
  // capGetDriverDescription takes indexes 0 to 9. An index without a driver is skipped and does
  // not end the search, because a later one may still be in use.
  for (WORD i = 0; i <= 9; ++i) {
    char name[512] = {};
    char version[80] = {};
    if (!capGetDriverDescriptionA(i, name, sizeof name, version, sizeof version)) {
      VfxTrace(cfx::kTraceInfo, "Could not get video capture description\n");
      continue;
    }
    if (strcasecmp(name, deviceName) == 0) return OpenByName(x, y, parent, id, product, company, i);
  }
  VfxDeviceEntry list[kMaxVfxDeviceEntries] = {};
  int count = 0;
  if (!GetVFWWDMDeviceName(list, &count)) {
    VfxTrace(cfx::kTraceInfo, "Could not get video capture description\n");
    return OpenByName(x, y, parent, id, product, company, cfx::kNoDriverFound);
  }
  const VfxDeviceEntry* found = nullptr;
  // The count is checked against the array size as well, so a larger count cannot read past the
  // list. The search stops at the first match, which decides between duplicate names.
  for (int i = 0; i < count && i < kMaxVfxDeviceEntries && found == nullptr; ++i) {
    if (std::strcmp(list[i].deviceName, deviceName) == 0) found = &list[i];
  }
  if (found == nullptr) {
    VfxTrace(cfx::kTraceInfo, "Could not get video capture description\n");
    return OpenByName(x, y, parent, id, product, company, cfx::kNoDriverFound);
  }
  VfxTrace(cfx::kTraceInfo, "Find the VFXWDM Driver Index\n");
  // An entry of another kind can be opened by its index alone. The mapper's entries go to
  // OpenWdmDriver instead, which is given the device name along with the index.
  if (std::strcmp(found->kind, kWdmMapperDescription) != 0) {
    VfxTrace(cfx::kTraceInfo, "It is normal VFW Device\n");
    return OpenByName(x, y, parent, id, product, company, found->driverIndex);
  }
  int code = Create(1, "Local", product, company);
  if (code != 0) return code;
  return OpenWdmDriver(deviceName, IsReceiveOnly() ? vfx::kReceiveOnly : found->driverIndex, kChildVisible, x, y,
                       kWindowWidth, kWindowHeight, parent, id);
}

// Adds bits to the caller's flags and clears none. Overlay() is read at this moment, so a start
// method that changes the overlay setting must do so before calling. With flags 0, streaming 0,
// upsideDown 1 and no overlay the result is 0x2 | kPlayPreview | 0x4000.
DWORD CLocalWnd::PlayFlagsFor(DWORD flags, bool withOverlay) {
  const VfxCaptureHwSettings& s = HwSettings();
  flags |= 0x2;
  if (s.streaming == 0) flags |= vfx::kPlayPreview;
  if (s.upsideDown != 0) flags |= 0x4000;
  if (withOverlay && Overlay() != 0) flags |= 0x8;
  return flags;
}

// Prepares the format for the size and, for the receive-only driver alone, appends the picture
// source behind the header. With setFormat false the format is prepared but not applied and 0 is
// returned; StartPlayingWithMode does this when only the inversion changes.
int CLocalWnd::SetCaptureFormat(int width, int height, LPCSTR clipName, const BITMAPINFOHEADER* pictureHeader,
                                const void* pictureBits, bool setFormat) {
  const int code = PrepareCaptureFormat(width, height);
  if (code != 0) return code;
  if (GetDriverIndex() == vfx::kReceiveOnly) {
    // The source travels after the header, so the buffer must have room for it whatever the driver's
    // format size was; a clip name longer than a path is cut.
    const bool picture = pictureHeader != nullptr && pictureBits != nullptr;
    // A picture needs both its header and its bits; if either is null the clip branch runs, and a
    // null or empty clip name becomes kDefaultClip, so a source is written either way.
    const char* clip = clipName != nullptr && clipName[0] != '\0' ? clipName : vfx::kDefaultClip;
    const size_t clipLength = strnlen(clip, vfx::kMaxClipName);
    // The 12-character default clip needs 40 + 4 + 12 + 1 = 57 bytes. A picture needs 40 + 4 + 40
    // plus a pointer, 92 bytes where pointers are 8 bytes wide.
    const UINT need =
        static_cast<UINT>(sizeof(BITMAPINFOHEADER) + (picture ? kPictureSourceBytes : sizeof(DWORD) + clipLength + 1));
    if (!GrowFormat(need)) {
      VfxTrace(cfx::kTraceInfo, "Could not allocate buffer for video capture format\n");
      FreeFormat();
      return VFX_ERR_ALLOC_MEMORY;
    }
    // The address is taken after GrowFormat, so it stays right even if growing moved the buffer.
    char* after = reinterpret_cast<char*>(MutableFormat()) + sizeof(BITMAPINFOHEADER);
    if (picture) {
      const DWORD kind = 2;
      std::memcpy(after, &kind, sizeof kind);
      std::memcpy(after + sizeof kind, pictureHeader, sizeof(BITMAPINFOHEADER));
      // Stores the address of the bits, not the bits, so the caller must keep the picture alive
      // while the driver uses it. The pointer lands at byte 84 of the buffer, which is not a
      // multiple of 8, hence memcpy instead of a plain store.
      std::memcpy(after + sizeof kind + sizeof(BITMAPINFOHEADER), &pictureBits, sizeof pictureBits);
    } else {
      const DWORD kind = 1;
      std::memcpy(after, &kind, sizeof kind);
      std::memcpy(after + sizeof kind, clip, clipLength);
      // strnlen leaves the terminator out, and a name cut at kMaxClipName has none within the
      // copied part, so it is written separately.
      after[sizeof kind + clipLength] = '\0';
    }
  }
  return setFormat ? ApplyCaptureFormat() : 0;
}

// Common tail of the start methods. Frame period and overlay go to the capture window before the
// format is set, and both steps are skipped when there is no such window. TryOverlay returns the
// flags to play with, so its result replaces the ones passed in.
int CLocalWnd::StartFromFormat(DWORD playFlags, int width, int height, LPCSTR clipName,
                               const BITMAPINFOHEADER* pictureHeader, const void* pictureBits, CFourCC codec,
                               DWORD displayValue, bool overlay, bool setFormat) {
  if (CaptureWindow() != nullptr) {
    // Periods are in microseconds, so the receive-only source runs at one frame a second whatever
    // the size record asks for.
    const int code = SetCapturePeriod(GetDriverIndex() == vfx::kReceiveOnly ? 1000000 : FramePeriod());
    if (code != 0) return code;
    if (overlay) playFlags = TryOverlay(playFlags);
  }
  int code = SetCaptureFormat(width, height, clipName, pictureHeader, pictureBits, setFormat);
  if (code != 0) return code;
  // The base class has to be named here, because this class declares a StartPlaying of its own
  // that hides it. When the base start fails, the format prepared above is released again.
  code = CVideoBase::StartPlaying(playFlags, displayValue, codec, vfx::kNoChannel);
  if (code != 0) FreeFormat();
  return code;
}

// Captures at the size the hardware record gives for the requested width and keeps the request as
// the coded size when the two differ. Asked for 176x144 with a QCIF record of 320x240, it captures
// 320x240 and codes 176x144.
int CLocalWnd::StartPlaying(int width, int height, DWORD flags, LPCSTR clipName, const BITMAPINFOHEADER* pictureHeader,
                            const void* pictureBits, CFourCC codec, DWORD displayValue) {
  if (!InState(vfx::kCreatedToo)) {
    VfxTrace(cfx::kTraceInfo, "Not created yet\n");
    return VFX_ERR_ZQV_NOT_CREATED;
  }
  if (codec.IsCode(cfx::Fourcc("H263"))) codec = cfx::Fourcc("QLVC");
  // This must come before the record lookup, since it can step the size down and the record has to
  // match the final size. If it fails, the requested size stays.
  if (cfx::IsVersion211OrLater(vfx::ConnectedRemoteVersion())) {
    int w = width;
    int h = height;
    if (ConfirmVideoSize(width, height, &w, &h) == 0) {
      VfxTrace(cfx::kTraceInfo, "VFX:CLocalWnd::StartPlaying--- Width_R=%d Height_R=%d Width_P=%d Height_P=%d\n", width,
               height, w, h);
      width = w;
      height = h;
    }
  }
  const VfxCaptureHwSettings& s = HwSettings();
  int captureWidth = width;
  int captureHeight = height;
  int codedWidth = width;
  int codedHeight = height;
  const int exact = RecordOfWidth(width);
  if (exact >= 0) {
    captureWidth = static_cast<int>(s.video[exact][VFX_VIDEO_WIDTH]);
    captureHeight = static_cast<int>(s.video[exact][VFX_VIDEO_HEIGHT]);
    SetCurrentRecord(s.video[exact][VFX_VIDEO_CAPTUREPERIOD], s.video[exact][VFX_VIDEO_H263PLUS],
                     s.video[exact][VFX_VIDEO_DRIVER_OVERLAY]);
  } else {
    // Without an exact record the picture is captured at the requested size, and only the period,
    // H263+ and overlay values are borrowed. A width of 200 takes those of the 240x180 record;
    // above 352 nothing is set and the earlier values stand.
    codedWidth = 0;
    codedHeight = 0;
    const int bound = RecordBoundingWidth(width);
    if (bound >= 0) {
      SetCurrentRecord(s.video[bound][VFX_VIDEO_CAPTUREPERIOD], s.video[bound][VFX_VIDEO_H263PLUS],
                       s.video[bound][VFX_VIDEO_DRIVER_OVERLAY]);
    }
  }
  // Equal sizes are stored as 0x0, the mark for "no separate coded size". ResizeVideo tests for it
  // when it works out which size to go back to.
  if (captureWidth == codedWidth && captureHeight == codedHeight) {
    codedWidth = 0;
    codedHeight = 0;
  }
  SetCodedSize(codedWidth, codedHeight);
  return StartFromFormat(PlayFlagsFor(flags, true), captureWidth, captureHeight, clipName, pictureHeader, pictureBits,
                         codec, displayValue, true, true);
}

// Size, period, overlay and layout come from the preview record rather than the caller, with no
// separate coded size. Unlike StartPlaying, it does not check the size against what the call
// supports.
int CLocalWnd::StartHighQualityPreview(DWORD flags, LPCSTR clipName, const BITMAPINFOHEADER* pictureHeader,
                                       const void* pictureBits, CFourCC codec) {
  if (!InState(vfx::kCreatedToo)) {
    VfxTrace(cfx::kTraceInfo, "Not created yet\n");
    return VFX_ERR_ZQV_NOT_CREATED;
  }
  if (codec.IsCode(cfx::Fourcc("H263"))) codec = cfx::Fourcc("QLVC");
  VfxCaptureHwSettings& s = HwSettings();
  const DWORD* preview = s.video[VFX_VIDEO_PREVIEW];
  SetFramePeriod(preview[VFX_VIDEO_CAPTUREPERIOD]);
  SetOverlay(preview[VFX_VIDEO_DRIVER_OVERLAY]);
  SetCodedSize(0, 0);
  // The preview record's layout, for this start only.
  const CFourCC configured = s.captureFormat;
  if (preview[VFX_VIDEO_PRE_FORMAT] != 0) s.captureFormat = preview[VFX_VIDEO_PRE_FORMAT];
  const int code = StartFromFormat(PlayFlagsFor(flags, true), static_cast<int>(preview[VFX_VIDEO_WIDTH]),
                                   static_cast<int>(preview[VFX_VIDEO_HEIGHT]), clipName, pictureHeader, pictureBits,
                                   codec, 0, true, true);
  // The layout sits in the shared settings, so it is put back after success and failure alike. An
  // early return added before this point would leave the preview layout in force for later starts.
  s.captureFormat = configured;
  return code;
}

// Starts the picture with one setting changed, chosen by mode. The change is written to the shared
// settings or the window's current values and stays there even if the start then fails. No mode
// adds the overlay flag, and a mode without a case starts at the given size with the settings as
// they are.
int CLocalWnd::StartPlayingWithMode(int width, int height, CFourCC captureFourCC, int bitCount, DWORD flags,
                                    CFourCC codec, DWORD displayValue, int mode, int framesPerSecond) {
  if (!InState(vfx::kCreatedToo)) {
    VfxTrace(cfx::kTraceInfo, "Not created yet\n");
    return VFX_ERR_ZQV_NOT_CREATED;
  }
  if (codec.IsCode(cfx::Fourcc("H263"))) codec = cfx::Fourcc("QLVC");
  VfxCaptureHwSettings& s = HwSettings();
  int captureWidth = width;
  int captureHeight = height;
  switch (mode) {
    case VIDCONF_Config_Format:
      s.captureFormat = captureFourCC;
      s.colorDepth = static_cast<DWORD>(bitCount);
      // Captures at the size last given to ProbeCaptureFormats, where the layout was tried; both
      // fields are 0 until that has run, so the probe must come first. A different requested size
      // becomes the coded size.
      captureWidth = m_probedWidth;
      captureHeight = m_probedHeight;
      if (captureWidth == width && captureHeight == height) {
        SetCodedSize(0, 0);
      } else {
        SetCodedSize(width, height);
      }
      SetH263Plus(1);
      SetOverlay(0);
      // Up to 176 wide the period is 66667 microseconds, about 15 frames a second; up to 352 it is
      // 200000, or 5 a second. A wider probe leaves the current period.
      if (m_probedWidth <= 176) {
        SetFramePeriod(66667);
      } else if (m_probedWidth <= 352) {
        SetFramePeriod(200000);
      }
      break;
    case VIDCONF_Config_Invert:
      // This toggles, so a second call turns the picture back. PlayFlagsFor reads the new value
      // below, and the format is not set again for this mode.
      s.upsideDown = s.upsideDown != 0 ? 0 : 1;
      break;
    case VIDCONF_Config_FrameRate: {
      // A rate of 0 would divide by zero: the period stays.
      if (framesPerSecond > 0) SetFramePeriod(1000000 / static_cast<DWORD>(framesPerSecond));
      SetH263Plus(1);
      SetOverlay(0);
      SetCodedSize(width, height);
      // Copies this end's version into the remote slot, so later readers of that setting see a
      // remote version equal to the local one. The value stays in the registry after this start.
      CRegistry::PutH324Setting("Rem_Velor_Version", nullptr,
                                CRegistry::GetH324Setting("Lcl_Velor_Version", nullptr, 0));
      const int record = RecordOfWidth(width);
      if (record >= 0) {
        captureWidth = static_cast<int>(s.video[record][VFX_VIDEO_WIDTH]);
        captureHeight = static_cast<int>(s.video[record][VFX_VIDEO_HEIGHT]);
      }
      break;
    }
    default:
      break;
  }
  return StartFromFormat(PlayFlagsFor(flags, false), captureWidth, captureHeight, nullptr, nullptr, nullptr, codec,
                         displayValue, false, mode != VIDCONF_Config_Invert);
}

// Settles codec, alternate codec and flags from the remote version, then starts sending. With the
// NoVideo setting on it returns 0 without sending, so 0 alone does not prove that video is going
// out.
int CLocalWnd::StartSendingVideo(LPARAM channel, DWORD flags, CFourCC codec, CFourCC altCodec) {
  if (ReadSetting(SettingsKeyPath(), "NoVideo", 0) != 0) return 0;
  if (!InState(vfx::kCreatedToo)) {
    VfxTrace(cfx::kTraceInfo, "Not created yet\n");
    return VFX_ERR_SEND_ZQV_NOT_CREATED;
  }
  if (HwSettings().upsideDown != 0) flags |= 0x4000;
  const int callType = vfx::CallType();
  const DWORD version = vfx::RemoteVersionFor(callType);
  const WORD major = cfx::VersionMajor(version);
  const WORD minor = cfx::VersionMinor(version);
  const bool h263 = codec.IsCode(cfx::Fourcc("H263"));
  // From major version 2 on, the minor number decides. Below 10 the codec is kept; at exactly 10
  // H263 becomes QLVC; above 10 QLVC is used only if both ends can handle SVQ, and otherwise both
  // codecs fall back to H263. An older major version leaves the caller's choice untouched.
  if (major >= 2) {
    if (minor < 10) {
      if (H263Plus() != 0) flags |= 0x40;
    } else if (minor == 10) {
      if (h263) codec = cfx::Fourcc("QLVC");
      altCodec = cfx::Fourcc("QLVC");
    } else if (h263 || codec.IsCode(cfx::Fourcc("QLVC"))) {
      if (IsSVQUsable() && vfx::RemoteSvqFor(callType) != 0) {
        codec = callType == VFX_CALL_TYPE_H323 ? cfx::Fourcc("QLVR") : cfx::Fourcc("QLVC");
        altCodec = cfx::Fourcc("QLVC");
      } else {
        codec = cfx::Fourcc("H263");
        altCodec = cfx::Fourcc("H263");
        if (H263Plus() != 0) flags |= 0x40;
      }
    }
  }
  // Read at each start, so a changed registry value takes effect the next time sending begins.
  // Without one the rate is 10 for H.323 and 20 for other calls.
  SetBitRate(ReadSetting(SettingsKeyPath(), "BitRate", callType == VFX_CALL_TYPE_H323 ? 10 : 20));
  return StartSending(codec, flags | 0x4, BitRate(), MinimumQuality(), TargetMsPerFrame(), altCodec, 0, channel, 0, 0);
}

// Runs a chain of steps in which code gates each one, so the first failure skips the rest. The
// flags record what has been done and still needs undoing, and the value returned is that first
// failure, not the outcome of the undo.
int CLocalWnd::ResizeVideo(int width, int height, LPCSTR clipName, const BITMAPINFOHEADER* pictureHeader,
                           const void* pictureBits) {
  if (!IsPlayingNow()) return VFX_ERR_STATE;
  // The size to go back to is the one asked for before (the coded size when the capture differs from
  // it), so a failed change does not leave the picture at the camera's capture size.
  int oldWidth = Format() != nullptr ? Format()->biWidth : width;
  int oldHeight = Format() != nullptr ? Format()->biHeight : height;
  if (CodedWidth() != 0 && CodedHeight() != 0) {
    oldWidth = CodedWidth();
    oldHeight = CodedHeight();
  }
  DWORD option = 0;
  Control(ZQV_CNTL_GET_ENCODE_OPTION, 12, reinterpret_cast<LPARAM>(&option), 0, 0);
  // Everything a restart needs is read before anything is stopped, so it does not depend on what
  // the stop calls leave behind.
  const DWORD flags = PlayFlags();
  const CFourCC playCodec = PlayFourCC();
  const DWORD display = DisplayParam();
  const LPARAM sendChannel = SendChannel();
  const DWORD sendFlags = SendFlags();
  const CFourCC sendCodec = SendFourCC();
  const CFourCC altCodec = AltSendFourCC();
  bool stoppedSending = false, paused = false, stoppedPlaying = false, started = false, resized = false;
  int code = 0;
  // Only QLVC with a non-zero encode option can keep sending through the change; anything else is
  // stopped here and restarted at the end. The option starts at 0, so a query that writes nothing
  // leads to the stop.
  if (IsSendingNow() && (!sendCodec.IsCode(cfx::Fourcc("QLVC")) || option == 0)) {
    code = StopSending();
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CVideoBase::ResizeVideo - Unable to stop sending, %d\n", code);
    } else {
      stoppedSending = true;
    }
  }
  if (code == 0) {
    code = Control(ZQV_CNTL_PAUSE_SENDING, 1, 0, 0, 0);
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CVideoBase::ResizeVideo - Unable to pause sending, %d\n", code);
    } else {
      paused = true;
    }
  }
  if (code == 0) {
    code = StopPlaying();
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CVideoBase::ResizeVideo - Unable to stop video, %d\n", code);
    } else {
      stoppedPlaying = true;
    }
  }
  if (code == 0) {
    code = StartPlaying(width, height, flags, clipName, pictureHeader, pictureBits, playCodec, display);
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CVideoBase::ResizeVideo - Unable to start video with dim (%d, %d), %d\n", width,
               height, code);
    } else {
      started = true;
    }
  }
  // Applies when sending was not stopped above: the running encoder is told of the new size in
  // place. The step is skipped if the library does not offer the entry point.
  if (code == 0 && IsSendingNow() && cfx::Zqv().zqvResizeVideo != nullptr) {
    code = cfx::Zqv().zqvResizeVideo(Instance());
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CVideoBase::ResizeVideo - Unable to restart sending with dim (%d, %d), %d\n",
               width, height, code);
    } else {
      resized = true;
    }
  }
  if (code == 0) {
    code = Control(ZQV_CNTL_PAUSE_SENDING, 0, 0, 0, 0);
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CVideoBase::ResizeVideo - Unable to unpause sending, %d\n", code);
    } else {
      paused = false;
    }
  }
  if (code == 0 && stoppedSending) {
    code = StartSendingVideo(sendChannel, sendFlags, sendCodec, altCodec);
    if (code != 0) {
      VfxTrace(cfx::kTraceError, "VFX:CVideoBase::ResizeVideo - Unable to start sending video, %d\n", code);
    } else {
      stoppedSending = false;
    }
  }
  if (code == 0) return 0;
  // Undo in order: stop the new picture, start the old one, restart sending, and unpause last. If
  // starting 352x288 failed while 176x144 had been running, started is false and only the old
  // picture is started again. An encoder already told of the new size is stopped and restarted
  // too. These results are ignored to keep the first error.
  if (started) StopPlaying();
  if (stoppedPlaying)
    StartPlaying(oldWidth, oldHeight, flags, clipName, pictureHeader, pictureBits, playCodec, display);
  if (stoppedSending || resized) {
    StopSending();
    StartSendingVideo(sendChannel, sendFlags, sendCodec, altCodec);
  }
  if (paused) Control(ZQV_CNTL_PAUSE_SENDING, 0, 0, 0, 0);
  return code;
}

// The caller's list must hold kSupportedSizeCount entries, as all of them are written. Sizes run
// from largest to smallest, which ConfirmVideoSize relies on to step down, and 0x0 entries mark
// the end of the shorter table. The longer table needs LXQ at both ends.
int CLocalWnd::GetSupportedSizes(VidconfSize* list) {
  if (list == nullptr) return VFX_ERR_BAD_PARAM;
  static constexpr VidconfSize kAll[vfx::kSupportedSizeCount] = {{352, 288}, {320, 240}, {240, 180},
                                                                 {176, 144}, {160, 120}, {128, 96}};
  static constexpr VidconfSize kH263[vfx::kSupportedSizeCount] = {{352, 288}, {176, 144}, {128, 96},
                                                                  {0, 0},     {0, 0},     {0, 0}};
  const bool lxq = IsLXQSupported() != 0 && CRegistry::RemoteHasLXQ() != 0;
  std::copy_n(lxq ? kAll : kH263, vfx::kSupportedSizeCount, list);
  return 0;
}

// Reports the frame period the call requires at this width beside the period and size the camera
// would capture with. Any output pointer may be null. Above 352 no capability name applies, so the
// required interval falls to one frame.
int CLocalWnd::GetH263SizeCaps(int width, int height, DWORD* requiredPeriod, DWORD* capturePeriod, int* captureWidth,
                               int* captureHeight) {
  const char* remote = nullptr;
  const char* local = nullptr;
  // Widths between the standard ones share a neighbour's capability: 160 counts as SQCIF, 240 as
  // QCIF and 320 as CIF.
  if (width <= 160) {
    remote = "Rem_H263SQCIF_CAP";
    local = "Lcl_H263SQCIF_CAP";
  } else if (width <= 240) {
    remote = "Rem_H263QCIF_CAP";
    local = "Lcl_H263QCIF_CAP";
  } else if (width <= 352) {
    remote = "Rem_H263CIF_CAP";
    local = "Lcl_H263CIF_CAP";
  }
  DWORD rx = 0;
  DWORD tx = 0;
  if (remote != nullptr) {
    switch (vfx::CallType()) {
      case VFX_CALL_TYPE_H323:
        rx = CRegistry::GetH323Setting("Rx_MPI", remote, 0);
        tx = CRegistry::GetH323Setting("Tx_MPI", local, 0);
        break;
      case VFX_CALL_TYPE_H324:
        rx = CRegistry::GetH324Setting("Rx_MPI", remote, 0);
        tx = CRegistry::GetH324Setting("Tx_MPI", local, 0);
        break;
      default:
        break;
    }
  }
  // A picture interval is 1-32 frames; a registry value outside that is bounded.
  const DWORD mpi = std::clamp<DWORD>(std::max(rx, tx), 1, 32);
  // The larger interval, meaning the slower end, decides. With rx 2 and tx 4 the interval is 4
  // frames, and 4 * 33366.7 is cut to 133466 microseconds, about 7.5 frames a second.
  if (requiredPeriod != nullptr) {
    *requiredPeriod = static_cast<DWORD>(static_cast<uint64_t>(mpi * 1000000 * 0.033366700033366704));
  }
  const VfxCaptureHwSettings& s = HwSettings();
  const int record = RecordOfWidth(width);
  // Used when the width has no record of its own: the size comes back as asked, with the SQCIF
  // record's period, or the 160x120 record's for a width of 0.
  DWORD period = s.video[width == 0 ? VFX_VIDEO_160x120 : VFX_VIDEO_SQCIF][VFX_VIDEO_CAPTUREPERIOD];
  int w = width;
  int h = height;
  if (record >= 0) {
    w = static_cast<int>(s.video[record][VFX_VIDEO_WIDTH]);
    h = static_cast<int>(s.video[record][VFX_VIDEO_HEIGHT]);
    period = s.video[record][VFX_VIDEO_CAPTUREPERIOD];
  }
  if (capturePeriod != nullptr) *capturePeriod = period;
  if (captureWidth != nullptr) *captureWidth = w;
  if (captureHeight != nullptr) *captureHeight = h;
  return 0;
}

// Steps down the supported list until the camera is both fast and large enough. If none qualifies
// it still returns 0 and hands back the last size tried. A size not on the list leaves index at
// the end, so it is tested once and comes back unchanged.
int CLocalWnd::ConfirmVideoSize(int width, int height, int* outWidth, int* outHeight) {
  VidconfSize list[vfx::kSupportedSizeCount] = {};
  int code = GetSupportedSizes(list);
  if (code != 0) {
    VfxTrace(cfx::kTraceInfo, "CLocalWnd::ConfirmVideoSize --- GetTotalVideoRequiredSize failed\n");
    return code;
  }
  int index = vfx::kSupportedSizeCount;
  for (int i = 0; i < vfx::kSupportedSizeCount; ++i) {
    if (list[i].width == width && list[i].height == height) {
      index = i;
      break;
    }
  }
  const VfxCaptureHwSettings& s = HwSettings();
  for (;;) {
    DWORD required = 0;
    DWORD period = 0;
    int cw = 0;
    int ch = 0;
    code = GetH263SizeCaps(width, height, &required, &period, &cw, &ch);
    if (code != 0) {
      VfxTrace(cfx::kTraceInfo, "CLocalWnd::ConfirmVideoSize --- GetVideoCaptureSizeInfo failed\n");
      return code;
    }
    // Thresholds are percentages. At 50, a period of 66667 counts as 33333 and meets a required
    // 33366, and a 176x144 capture is large enough for 352x288. The products are 64-bit so that
    // large settings do not overflow.
    const bool fastEnough = static_cast<uint64_t>(period) * s.frameRateThreshold / 100 <= required;
    const bool largeEnough = static_cast<int64_t>(cw) >= static_cast<int64_t>(width) * s.sizeStretchThreshold / 100 &&
                             static_cast<int64_t>(ch) >= static_cast<int64_t>(height) * s.sizeStretchThreshold / 100;
    if (fastEnough && largeEnough) break;
    ++index;
    // The end is checked before the size is replaced, so the 0x0 filler is never returned in place
    // of a real size.
    if (index >= vfx::kSupportedSizeCount || (list[index].width == 0 && list[index].height == 0)) break;
    width = list[index].width;
    height = list[index].height;
  }
  if (outWidth != nullptr) *outWidth = width;
  if (outHeight != nullptr) *outHeight = height;
  return 0;
}

// Tests a layout by actually setting it, so an accepted probe changes the driver's current format.
// Callers must fetch the format buffer first and free it afterwards. For 176x144 at 12 bits the
// image size is 25344 * 12 / 8 = 38016 bytes.
int CLocalWnd::TryFormat(DWORD fourcc, int bitCount, int width, int height) {
  BITMAPINFOHEADER* f = MutableFormat();
  f->biCompression = cfx::UpperFourcc(fourcc);
  f->biBitCount = static_cast<WORD>(bitCount);
  f->biWidth = width;
  f->biHeight = height;
  f->biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * static_cast<DWORD>(bitCount) / 8;
  return Avicap(WM_CAP_SET_VIDEOFORMAT, FormatSize(), reinterpret_cast<LPARAM>(f)) != 0 ? 1 : 0;
}

// The caller supplies VIDCONF_Size_Test_Count entries with their sizes filled in, and only result
// is written. Each size is tried with the configured layout and colour depth.
int CLocalWnd::ProbeCaptureSizes(VidconfSizeResult* entries) {
  if (!InState(vfx::kCreatedToo)) return VFX_ERR_ZQV_NOT_CREATED;
  // The format buffer is the running picture's while playing.
  if (entries == nullptr || IsPlayingNow()) return VFX_ERR_STATE;
  SetCodedSize(0, 0);
  const int code = FetchFormat(false);
  if (code != 0) return code;
  const VfxCaptureHwSettings& s = HwSettings();
  for (int i = 0; i < VIDCONF_Size_Test_Count; ++i) {
    entries[i].result =
        TryFormat(s.captureFormat.code, static_cast<int>(s.colorDepth), entries[i].width, entries[i].height);
  }
  FreeFormat();
  return 0;
}

// The size is remembered even if the fetch then fails: StartPlayingWithMode captures at it and
// ApplyProbeResults falls back to it. Entries can be rewritten, each ending up with the layout
// that was tried last.
int CLocalWnd::ProbeCaptureFormats(int width, int height, VidconfFormatResult* entries) {
  if (!InState(vfx::kCreatedToo)) return VFX_ERR_ZQV_NOT_CREATED;
  if (entries == nullptr || IsPlayingNow()) return VFX_ERR_STATE;
  m_probedWidth = width;
  m_probedHeight = height;
  const int code = FetchFormat(false);
  if (code != 0) return code;
  for (int i = 0; i < VIDCONF_Format_Count; ++i) {
    VidconfFormatResult& e = entries[i];
    e.result = TryFormat(e.fourcc, e.bitCount, width, height);
    // YUY2 and UYVY each get a second try as the other; any other code in this slot is not
    // retried.
    if (e.result == 0 && i == VIDCONF_Format_YUY2) {
      const DWORD other = CFourCC(e.fourcc).IsCode(cfx::Fourcc("YUY2"))   ? cfx::Fourcc("UYVY")
                          : CFourCC(e.fourcc).IsCode(cfx::Fourcc("UYVY")) ? cfx::Fourcc("YUY2")
                                                                          : e.fourcc;
      if (other != e.fourcc) {
        e.fourcc = other;
        e.result = TryFormat(e.fourcc, e.bitCount, width, height);
      }
    } else if (e.result == 0 && i == VIDCONF_Format_RGB && (e.bitCount == 16 || e.bitCount == 24)) {
      // A refused 16-bit or 24-bit layout is tried at the other depth. If that fails too, the
      // entry keeps the new depth with result 0.
      e.bitCount = e.bitCount == 16 ? 24 : 16;
      e.result = TryFormat(e.fourcc, e.bitCount, width, height);
    }
  }
  FreeFormat();
  return 0;
}

// Turns probe results into the hardware records that later starts read. The size kind needs five
// entries in VidconfSizeTest order. The rate kind uses only the three rates, yet a null record
// returns 0 with nothing changed there as well.
int CLocalWnd::ApplyProbeResults(const VidconfSizeResult* record, int rateSmall, int rateMedium, int rateLarge,
                                 int kind) {
  if (record == nullptr) return 0;
  VfxCaptureHwSettings& s = HwSettings();
  auto set = [&s](int which, int width, int height) {
    s.video[which][VFX_VIDEO_WIDTH] = static_cast<DWORD>(width);
    s.video[which][VFX_VIDEO_HEIGHT] = static_cast<DWORD>(height);
  };
  if (kind == VIDCONF_Config_Size) {
    const VidconfSizeResult& a = record[0];
    const VidconfSizeResult& b = record[1];
    const VidconfSizeResult& c = record[2];
    const VidconfSizeResult& d = record[3];
    const VidconfSizeResult& e = record[4];
    const VidconfSizeResult probed{m_probedWidth, m_probedHeight, 1};
    // Takes the first size the driver accepted, in order of preference, or else the size last
    // given to ProbeCaptureFormats.
    auto first = [&probed](std::initializer_list<const VidconfSizeResult*> order) {
      for (const VidconfSizeResult* r : order) {
        if (r->result != 0) return *r;
      }
      return probed;
    };
    // If only 176x144 and 320x240 were accepted, qcif and medium become 176x144, large and cif
    // become 320x240, and sqcif falls back to the probed size.
    const VidconfSizeResult sqcif = first({&a});
    const VidconfSizeResult qcif = first({&b, &c});
    const VidconfSizeResult medium = first({&c, &b});
    const VidconfSizeResult large = first({&d, &c, &b});
    const VidconfSizeResult cif = e.result != 0 ? e : large;
    set(VFX_VIDEO_SQCIF, sqcif.width, sqcif.height);
    set(VFX_VIDEO_160x120, probed.width, probed.height);
    set(VFX_VIDEO_QCIF, qcif.width, qcif.height);
    set(VFX_VIDEO_240x180, medium.width, medium.height);
    set(VFX_VIDEO_320x240, large.width, large.height);
    set(VFX_VIDEO_PREVIEW, qcif.width, qcif.height);
    set(VFX_VIDEO_CIF, cif.width, cif.height);
    set(VFX_VIDEO_SNAPSHOT, large.width, large.height);
  } else if (kind == VIDCONF_Config_FrameRate) {
    // 30 stands for the 29.97 video rate, whose period rounds to 33367; plain division would give
    // 33333. A rate of 15 gives 66666.
    auto period = [](int rate, DWORD current) -> DWORD {
      if (rate == 30) return 33367;
      return rate > 0 ? 1000000 / static_cast<DWORD>(rate) : current;  // a rate of 0 leaves the period
    };
    // The rate follows the width a record captures at, not its slot, so sizes should be applied
    // before rates. A QCIF record that captures 320 wide gets rateLarge.
    for (auto& r : s.video) {
      const int rate = r[VFX_VIDEO_WIDTH] <= 176 ? rateSmall : r[VFX_VIDEO_WIDTH] <= 240 ? rateMedium : rateLarge;
      r[VFX_VIDEO_CAPTUREPERIOD] = period(rate, r[VFX_VIDEO_CAPTUREPERIOD]);
    }
  }
  return 0;
}
