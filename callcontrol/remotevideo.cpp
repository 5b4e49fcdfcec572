/*
 * Opens a display-only window for the received picture and starts playing the incoming stream into
 * it. Before playing, the picture codes are adjusted to the version the remote side reports, and a
 * machine-wide NoVideo setting can replace playback with a bare keyframe notice.
 */
#include "remotevideo.h"

#include "cfxcodes.h"
#include "records.h"
#include "registry/registry.h"
#include "shellbase/cpu_info.h"
#include "user/user.h"
#include "vfxregkey.h"

int CRemoteWnd::Create(int x, int y, HWND parent, int id, LPCSTR product, LPCSTR company) {
  const int code = CVideoBase::Create(2, "Remote", product, company);
  if (code != 0) return code;
  return OpenCaptureDriver(vfx::kDisplayOnly, WS_CHILD | WS_VISIBLE, x, y, 176, 132, parent, id);
}

int CRemoteWnd::StartReceiving(LPARAM channel, int width, int height, CFourCC streamFourCC, CFourCC codecFourCC,
                               DWORD flags) {
  {
    CVfxRegKey key;
    DWORD noVideo = 0;
    if (key.Open(HKEY_LOCAL_MACHINE, SettingsKeyPath().c_str()) == ERROR_SUCCESS &&
        key.GetDWORD("NoVideo", &noVideo) == ERROR_SUCCESS && noVideo != 0) {
      // The window still sees a picture start.
      AppCallback(ZQV_CB_INCOMING_VIDEO_GOT_KEYFRAME, 0, 0);
      return 0;
    }
  }
  m_receiveChannel = channel;
  const int callType = vfx::CallType();
  const DWORD version = vfx::RemoteVersionFor(callType);
  const WORD major = cfx::VersionMajor(version);
  const WORD minor = cfx::VersionMinor(version);
  // Versions below 2.10 and other major versions keep the caller's codes. At 2.10 the codec
  // becomes QLVC; from 2.11 on, with SVQ usable on both ends, an H263 stream becomes QLVR on an
  // H.323 call and QLVC on others, and without it both codes become H263.
  if (major == 2 && minor >= 10) {
    const bool h263 = streamFourCC.IsCode(cfx::Fourcc("H263"));
    if (minor == 10) {
      if (h263) streamFourCC = cfx::Fourcc("QLVC");
      codecFourCC = cfx::Fourcc("QLVC");
    } else if (IsSVQUsable() && vfx::RemoteSvqFor(callType) != 0) {
      if (h263 || streamFourCC.IsCode(cfx::Fourcc("QLVC"))) {
        streamFourCC = callType == VFX_CALL_TYPE_H323 ? cfx::Fourcc("QLVR") : cfx::Fourcc("QLVC");
        codecFourCC = cfx::Fourcc("QLVC");
      }
    } else {
      streamFourCC = cfx::Fourcc("H263");
      codecFourCC = cfx::Fourcc("H263");
    }
  }
  if (callType == VFX_CALL_TYPE_H324) flags |= 0x200000;
  return StartPlayingWithFormat(streamFourCC.GetUpperCode(), width, height, 0, flags, 0, codecFourCC.GetUpperCode(),
                                m_receiveChannel, -1);
}
