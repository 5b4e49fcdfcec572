// The mixer API over the simulated sound card: one mixer device with two destinations,
//   0 loudspeakers (volume, mute) with sources wave-out (volume) and microphone (volume, mute, on/off),
//   1 wave-in (volume) with source microphone (volume, mute, on/off);
// without the card's microphone line (its "MicrophoneLine" setting 0) neither destination has the
// microphone source. The product name is the card's "ProductName" setting.
//
// The control values live in a small versioned file of the session's runtime folder, so every process
// of the session sees one card. A change that any process makes is posted as MM_MIXM_CONTROL_CHANGE
// (wParam the receiver's mixer handle, lParam the control id) to the callback window of every open mixer
// handle of the session. Nothing here touches real sound hardware. Handles are this process's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/wintypes.h"
#include "mm/mmsystem.h"

QZ_DECLARE_HANDLE(HMIXER);
QZ_DECLARE_HANDLE(HMIXEROBJ);
using LPHMIXER = HMIXER*;

inline constexpr MMRESULT MIXERR_INVALLINE = 1024;
inline constexpr MMRESULT MIXERR_INVALCONTROL = 1025;
inline constexpr MMRESULT MIXERR_INVALVALUE = 1026;

inline constexpr UINT MM_MIXM_LINE_CHANGE = 0x3D0;
inline constexpr UINT MM_MIXM_CONTROL_CHANGE = 0x3D1;

inline constexpr DWORD MIXER_OBJECTF_HANDLE = 0x80000000;
inline constexpr DWORD MIXER_OBJECTF_MIXER = 0x00000000;
inline constexpr DWORD MIXER_OBJECTF_HMIXER = MIXER_OBJECTF_HANDLE | MIXER_OBJECTF_MIXER;

inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
inline constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x1008;

inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_ONOFF = 0x20010001;
inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
inline constexpr DWORD MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;

inline constexpr DWORD MIXER_GETLINEINFOF_DESTINATION = 0;
inline constexpr DWORD MIXER_GETLINEINFOF_SOURCE = 1;
inline constexpr DWORD MIXER_GETLINEINFOF_LINEID = 2;
inline constexpr DWORD MIXER_GETLINEINFOF_COMPONENTTYPE = 3;
inline constexpr DWORD MIXER_GETLINEINFOF_QUERYMASK = 0xF;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ALL = 0;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYID = 1;
inline constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYTYPE = 2;
inline constexpr DWORD MIXER_GETLINECONTROLSF_QUERYMASK = 0xF;
inline constexpr DWORD MIXER_GETCONTROLDETAILSF_VALUE = 0;
inline constexpr DWORD MIXER_SETCONTROLDETAILSF_VALUE = 0;

inline constexpr UINT MIXER_SHORT_NAME_CHARS = 16;
inline constexpr UINT MIXER_LONG_NAME_CHARS = 64;

struct MIXERCAPSA {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  char szPname[MAXPNAMELEN];
  DWORD fdwSupport;
  DWORD cDestinations;
};

struct MIXERLINEA {
  DWORD cbStruct;
  DWORD dwDestination;
  DWORD dwSource;
  DWORD dwLineID;
  DWORD fdwLine;
  DWORD_PTR dwUser;
  DWORD dwComponentType;
  DWORD cChannels;
  DWORD cConnections;
  DWORD cControls;
  char szShortName[MIXER_SHORT_NAME_CHARS];
  char szName[MIXER_LONG_NAME_CHARS];
  struct {
    DWORD dwType;
    DWORD dwDeviceID;
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    char szPname[MAXPNAMELEN];
  } Target;
};

struct MIXERCONTROLA {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD dwControlType;
  DWORD fdwControl;
  DWORD cMultipleItems;
  char szShortName[MIXER_SHORT_NAME_CHARS];
  char szName[MIXER_LONG_NAME_CHARS];
  struct {
    LONG lMinimum;
    LONG lMaximum;
    DWORD dwReserved[4];
  } Bounds;
  union {
    DWORD cSteps;
    DWORD dwReserved[6];
  } Metrics;
};

struct MIXERLINECONTROLSA {
  DWORD cbStruct;
  DWORD dwLineID;
  union {
    DWORD dwControlID;
    DWORD dwControlType;
  };
  DWORD cControls;
  DWORD cbmxctrl;
  MIXERCONTROLA* pamxctrl;
};

struct MIXERCONTROLDETAILS {
  DWORD cbStruct;
  DWORD dwControlID;
  DWORD cChannels;
  union {
    HWND hwndOwner;
    DWORD cMultipleItems;
  };
  DWORD cbDetails;
  void* paDetails;
};

UINT mixerGetNumDevs();
MMRESULT mixerGetDevCapsA(UINT_PTR device, MIXERCAPSA* caps, UINT size);
MMRESULT mixerOpen(LPHMIXER result, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT mixerClose(HMIXER mixer);
MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, MIXERLINEA* line, DWORD flags);
MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, MIXERLINECONTROLSA* controls, DWORD flags);
MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags);
MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags);
inline MMRESULT mixerGetDevCaps(UINT_PTR d, MIXERCAPSA* c, UINT s) { return mixerGetDevCapsA(d, c, s); }
inline MMRESULT mixerGetLineInfo(HMIXEROBJ m, MIXERLINEA* l, DWORD f) { return mixerGetLineInfoA(m, l, f); }
inline MMRESULT mixerGetLineControls(HMIXEROBJ m, MIXERLINECONTROLSA* c, DWORD f) {
  return mixerGetLineControlsA(m, c, f);
}
inline MMRESULT mixerGetControlDetails(HMIXEROBJ m, MIXERCONTROLDETAILS* d, DWORD f) {
  return mixerGetControlDetailsA(m, d, f);
}

namespace qz::mm {

// One control's value through an open mixer handle: one channel, one 4-byte value.
MMRESULT GetMixerControlValue(HMIXER mixer, DWORD control, DWORD* value);
MMRESULT SetMixerControlValue(HMIXER mixer, DWORD control, DWORD value);
// The id of the first control of `controlType` on the line of `component`, searched from the destination
// line of `destination` (the line itself when `component` is that destination, else its sources in order);
// 0 when there is none.
DWORD FindMixerControl(HMIXER mixer, DWORD destination, DWORD component, DWORD controlType);

// The ten controls by id (1 .. 10), in the order the lines hold them.
inline constexpr DWORD kMixerControls = 10;
// The shared state file's contents: a version, the values, and the session's callback windows.
inline constexpr size_t kMixerStateSize = 320;
inline constexpr uint32_t kMixerStateVersion = 1;
inline constexpr size_t kMixerCallbackWindows = 32;

struct MixerState {
  uint32_t values[kMixerControls] = {};
  // Each open mixer of the session with a window callback: its window (0: a free entry) and its handle.
  uint32_t windows[kMixerCallbackWindows] = {};
  uint32_t handles[kMixerCallbackWindows] = {};
};
// The values a card starts with: volumes full, mutes off, microphone switches on, so a program that
// never touches the mixer hears and sends the sound as it is.
MixerState DefaultMixerState();

// What the card does to the sound it plays and captures, each gain a product of two volume values
// (unity kUnityCardGain), 0 when muted or switched off: playback is the loudspeakers' volume times the
// wave-out source's; capture the wave-in destination's volume times its microphone source's.
inline constexpr uint32_t kUnityCardGain = 0xFFFFu * 0xFFFFu;
struct CardGains {
  uint32_t playback = kUnityCardGain;
  uint32_t capture = kUnityCardGain;
};
CardGains GainsOf(const MixerState& state);
// The gains of the session's card now; the defaults' when its state file is new or unreadable.
CardGains ReadCardGains();
// Scales each sample by gain / kUnityCardGain, to the nearest integer (a gain never raises a level).
void ApplyCardGain(uint32_t gain, int16_t* samples, size_t count);
// Reads a state file's bytes: exactly kMixerStateSize of them with the magic and version; volume values
// above 65535 and switch values above 1 make it unreadable. None for anything else.
std::optional<MixerState> ReadMixerState(const void* data, size_t size);
void WriteMixerState(const MixerState& state, void* data, size_t size);

}  // namespace qz::mm
