/*
 * Ties a hidden window to one control of a sound mixer and keeps a copy of that control's value.
 * Open picks the device, finds the control through a table indexed by kind and reads its first
 * value; until that succeeds, SetValue and the change messages do nothing. Both paths compare with
 * the cached value, so a write or a message that brings nothing new ends there.
 */
#include "mixer_wnd.h"

#include <cstring>

#include "win32.h"

namespace {

struct KindRow {
  DWORD line;
  DWORD control;
  DWORD destination;
};
constexpr DWORD kSpeakers = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
constexpr DWORD kWaveIn = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
constexpr DWORD kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
// The index is the kind, so the order of the rows matters. The microphone rows come twice and
// differ only in destination: kind 3 is its volume towards the speakers, kind 6 towards recording.
constexpr KindRow kKinds[] = {
    {kSpeakers, MIXERCONTROL_CONTROLTYPE_VOLUME, kSpeakers},
    {kWaveIn, MIXERCONTROL_CONTROLTYPE_VOLUME, kWaveIn},
    {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERCONTROL_CONTROLTYPE_VOLUME, kSpeakers},
    {kMic, MIXERCONTROL_CONTROLTYPE_VOLUME, kSpeakers},
    {kMic, MIXERCONTROL_CONTROLTYPE_MUTE, kSpeakers},
    {kMic, MIXERCONTROL_CONTROLTYPE_ONOFF, kSpeakers},
    {kMic, MIXERCONTROL_CONTROLTYPE_VOLUME, kWaveIn},
    {kMic, MIXERCONTROL_CONTROLTYPE_MUTE, kWaveIn},
    {kMic, MIXERCONTROL_CONTROLTYPE_ONOFF, kWaveIn},
    {kSpeakers, MIXERCONTROL_CONTROLTYPE_MUTE, kSpeakers},
};

bool IsVolumeKind(int kind) { return kind <= 3 || kind == 6; }

}  // namespace

CMixerWnd::CMixerWnd() {
  CreateEx(0, AfxRegisterWndClass(0, nullptr, nullptr), "MixerWnd", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr);
}

CMixerWnd::~CMixerWnd() {
  // The mixer is closed first, while the window that receives its messages still exists.
  if (m_hMixer) mixerClose(m_hMixer);
  if (m_hWnd) DestroyWindow();
}

BOOL CMixerWnd::Fail() {
  if (m_hMixer) mixerClose(m_hMixer);
  m_hMixer = nullptr;
  m_nControl = 0;
  return FALSE;
}

bool CMixerWnd::Read(DWORD& value) const {
  DWORD v = 0;
  if (qz::mm::GetMixerControlValue(m_hMixer, m_nControl, &v) != MMSYSERR_NOERROR) return false;
  value = v;
  return true;
}

BOOL CMixerWnd::Open(IMixerNotify* notify, int kind, LPCSTR device) {
  m_nKind = kind;
  UINT id = 0;
  if (device && *device) {
    bool found = false;
    for (UINT i = 0, n = mixerGetNumDevs(); i < n && !found; ++i) {
      MIXERCAPSA caps{};
      if (mixerGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) break;
      if (std::strcmp(caps.szPname, device) == 0) {
        id = i;
        found = true;
      }
    }
    if (!found) return Fail();
  }
  if (mixerOpen(&m_hMixer, id, reinterpret_cast<DWORD_PTR>(m_hWnd), 0, CALLBACK_WINDOW) != MMSYSERR_NOERROR) {
    // Cleared so that Fail does not close a handle that was never opened.
    m_hMixer = nullptr;
    return Fail();
  }
  if (kind < 0 || kind > 9) return Fail();
  const KindRow& row = kKinds[kind];
  m_nControl = qz::mm::FindMixerControl(m_hMixer, row.destination, row.line, row.control);
  const bool control = m_nControl != 0;
  DWORD value = 0;
  if (!control || !Read(value)) return Fail();
  m_nValue = value;
  m_pNotify = notify;
  return TRUE;
}

DWORD CMixerWnd::SetValue(DWORD value) {
  if (!m_hMixer) return 0;
  if (!IsVolumeKind(m_nKind)) value = value ? 1 : 0;
  if (value == m_nValue) return value;
  // The cache follows only an accepted write. A change message for this write that is handled
  // later then finds the value equal and is not reported. For a mute kind, 5 has already become 1
  // here.
  if (qz::mm::SetMixerControlValue(m_hMixer, m_nControl, value) == MMSYSERR_NOERROR) m_nValue = value;
  return m_nValue;
}

LRESULT CMixerWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MM_MIXM_CONTROL_CHANGE) {
    DWORD value = 0;
    // For this message lParam carries the control's id; changes of the mixer's other controls are
    // dropped here.
    if (m_hMixer && static_cast<DWORD>(lParam) == m_nControl && Read(value) && value != m_nValue) {
      m_nValue = value;
      if (m_pNotify) m_pNotify->OnMixerControlChanged(this, value);
    }
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
