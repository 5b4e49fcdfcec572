#include "mixer_wnd.h"

#include <cstring>
#include <vector>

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

HMIXEROBJ Obj(HMIXER m) { return reinterpret_cast<HMIXEROBJ>(m); }

MIXERCONTROLDETAILS OneValue(DWORD control, DWORD* value) {
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = control;
  d.cChannels = 1;
  d.cbDetails = sizeof(DWORD);
  d.paDetails = value;
  return d;
}

}  // namespace

CMixerWnd::CMixerWnd() {
  CreateEx(0, AfxRegisterWndClass(0, nullptr, nullptr), "MixerWnd", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr);
}

CMixerWnd::~CMixerWnd() {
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
  MIXERCONTROLDETAILS d = OneValue(m_nControl, &v);
  if (mixerGetControlDetailsA(Obj(m_hMixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
      MMSYSERR_NOERROR)
    return false;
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
    m_hMixer = nullptr;
    return Fail();
  }
  if (kind < 0 || kind > 9) return Fail();
  const KindRow& row = kKinds[kind];
  MIXERLINEA line{};
  line.cbStruct = sizeof line;
  line.dwComponentType = row.destination;
  if (mixerGetLineInfoA(Obj(m_hMixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_COMPONENTTYPE) !=
      MMSYSERR_NOERROR)
    return Fail();
  if (row.line != row.destination) {
    const DWORD destination = line.dwDestination;
    const DWORD sources = line.cConnections;
    bool found = false;
    for (DWORD s = 0; s < sources && !found; ++s) {
      line = MIXERLINEA{};
      line.cbStruct = sizeof line;
      line.dwDestination = destination;
      line.dwSource = s;
      if (mixerGetLineInfoA(Obj(m_hMixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) !=
          MMSYSERR_NOERROR)
        break;
      found = line.dwComponentType == row.line;
    }
    if (!found) return Fail();
  }
  bool control = false;
  if (line.dwComponentType == row.line && line.cControls > 0) {
    std::vector<MIXERCONTROLA> controls(line.cControls);
    MIXERLINECONTROLSA lc{};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = line.dwLineID;
    lc.cControls = line.cControls;
    lc.cbmxctrl = sizeof(MIXERCONTROLA);
    lc.pamxctrl = controls.data();
    if (mixerGetLineControlsA(Obj(m_hMixer), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) ==
        MMSYSERR_NOERROR) {
      for (const MIXERCONTROLA& c : controls)
        if (c.dwControlType == row.control) {
          m_nControl = c.dwControlID;
          control = true;
          break;
        }
    }
  }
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
  DWORD v = value;
  MIXERCONTROLDETAILS d = OneValue(m_nControl, &v);
  if (mixerSetControlDetails(Obj(m_hMixer), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
      MMSYSERR_NOERROR)
    m_nValue = value;
  return m_nValue;
}

LRESULT CMixerWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == MM_MIXM_CONTROL_CHANGE) {
    DWORD value = 0;
    if (m_hMixer && static_cast<DWORD>(lParam) == m_nControl && Read(value) && value != m_nValue) {
      m_nValue = value;
      if (m_pNotify) m_pNotify->OnMixerControlChanged(this, value);
    }
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}
