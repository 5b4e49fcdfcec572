// The echo canceller as the driver drives it: one instance per driver over the signal-processing core
// and the send-side noise reducer, fed 16-bit blocks of 60 samples at 8000 Hz. It reaches the kernel only
// through HostServices. Results are HRESULT-style: 0 success, E_FAIL for a missing or invalid instance,
// E_INVALIDARG for a sample count that is not a multiple of 60 (or a missing buffer), E_OUTOFMEMORY,
// E_NOTIMPL and kAecUnsupportedMode for modes it does not run.
//
// Threading: receive runs in the render writer's thread, send and the delay query on the capture worker,
// mode changes on a client's thread or the reset path. Every operation on an instance holds its one lock,
// so the two directions, mode changes, reset and the delay query never overlap on the core. Create and
// destroy are the frame's (filter open and last close) and must not race the other operations.
#pragma once

#include <cstdint>

#include "host/host_services.h"

namespace hwframe {

struct AecInstance;

// The 16-byte record the vendor information item answers: size 16, then the three levels in dB.
inline constexpr ULONG kAecInformationSize = 16;

inline constexpr int kAecBlockLength = 60;
inline constexpr int kAecSampleRate = 8000;

// Modes: cancellation with switched residual gains, with full-duplex gains, pass-through, and no
// subtraction or adaptation (switched gains).
inline constexpr DWORD kAecModeSwitched = 2;
inline constexpr DWORD kAecModeFullDuplex = 3;
inline constexpr DWORD kAecModePassThrough = 4;
inline constexpr DWORD kAecModeNoCancel = 10;
inline constexpr DWORD kAecModeNotImplemented = 12;  // answers E_NOTIMPL
inline constexpr HRESULT kAecUnsupportedMode = 1007;

// The settings the interface reads itself, all text numbers, and the values each can hold: a gain
// outside its range takes 1, a mode outside 32 bits is none, and a switch is any number (0 is off).
inline constexpr float kAecGainMin = 1.0f / 64.0f;
inline constexpr float kAecGainMax = 64.0f;
struct AecSettingRange {
  const char* name;
  double lo, hi;
};
inline constexpr double kAecAnyNumber = 3.4e38;
inline constexpr AecSettingRange kAecSettings[] = {
    {"AEC_Rcv_Gain", kAecGainMin, kAecGainMax},
    {"AEC_Mic_Gain", kAecGainMin, kAecGainMax},
    {"AEC_Default_Mode", 0.0, 4294967295.0},
    {"AEC_Logging_Enabled", -kAecAnyNumber, kAecAnyNumber},
    {"AEC_Probe_Enabled", -kAecAnyNumber, kAecAnyNumber},
    {"AEC_Use_NR_Capabilities", -kAecAnyNumber, kAecAnyNumber},
    {"NR_Logging_Enabled", -kAecAnyNumber, kAecAnyNumber},
};

// Creates the driver's one instance, reading its settings from the absolute ANSI registry path
// `keyPath` (a path of 256 characters or more reads as empty). When one exists already it is answered
// and nothing else happens. A failed creation leaves null in `*instance` and nothing behind.
HRESULT AecCreate(hwdsp::IHostMemory* services, const char* keyPath, AecInstance** instance);
// The same with a registry root (0: HKEY_LOCAL_MACHINE); the path is absolute, so the root is only kept.
HRESULT AecCreate(hwdsp::IHostMemory* services, AecInstance** instance, HKEY root, const char* keyPath);
HRESULT AecDestroy(AecInstance* instance);
// Restarts the core and the noise reducer and returns to the configured default mode
// ("AEC_Default_Mode"); a mode set since is not kept.
HRESULT AecReset(AecInstance* instance);
HRESULT AecSetMode(AecInstance* instance, DWORD mode);
HRESULT AecGetInformation(AecInstance* instance, BYTE (&record)[kAecInformationSize]);

// Receive (loudspeaker) side: `count` samples, a multiple of 60. `*produced` (may be null) is 1 when
// `out` holds processed samples; in pass-through, or on failure, it is 0 and `out` is not written, and
// the caller passes `in` on. `in` and `out` may be the same buffer.
HRESULT AecProcessReceive(AecInstance* instance, const int16_t* in, int16_t* out, ULONG count, int* produced);
// Send (microphone) side: `ref` is the echo reference of the same samples; `out` may be `mic`.
HRESULT AecProcessSend(AecInstance* instance, const int16_t* mic, const int16_t* ref, int16_t* out, ULONG count,
                       int* produced);
// Once per send block: the shift, in samples, by which the caller moves its echo-reference read point
// (0 for none; positive when the echo lies later than expected). A nonzero `resetRequest` (the
// reference ring under- or overflowed) restarts the canceller.
HRESULT AecGetDelayShift(AecInstance* instance, int resetRequest, int32_t* shift);

// Float block to 16 bits: to nearest (ties to even), held to +-32767, so -32768 never appears.
void AecFloatTo16(const float* in, int16_t* out, int count);

}  // namespace hwframe
