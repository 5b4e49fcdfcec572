// The frame's fourteen 32-bit settings, read from the driver's service key at every filter open.
#pragma once

#include "host/host_services.h"

namespace hwframe {

struct FrameSettings {
  DWORD callCore;       // non-zero: the echo canceller is created at open
  DWORD setMode;        // mode set right after creation when non-zero
  DWORD ioTimer;        // non-zero: the one-second I/O timer runs while pins are open
  DWORD latency;        // zero samples primed into the echo-reference ring
  DWORD injectCount;    // test-burst period (low 12 bits) and silencing
  DWORD playWave;       // wave-table injection gain
  DWORD corrLog;        // correlation log size in bytes
  DWORD uniLogSize;     // trace log size in bytes
  DWORD uniLogMask;     // trace event mask
  DWORD sysSpeed;       // time-stamp divisor; see SysSpeedDivisor
  DWORD xthdPri;        // kept; the worker's priority does not follow it
  DWORD oplBase;        // kept; no effect
  DWORD oplMicGain;     // kept; no effect
  DWORD overflowLevel;  // ring fill above which written samples count toward an overflow

  DWORD SysSpeedDivisor() const { return sysSpeed == 0 ? 1 : sysSpeed; }
};

// One value of the service key and its default, in the order they are read.
struct FrameSettingValue {
  const char* name;
  DWORD FrameSettings::*field;
  DWORD defaultValue;
};
inline constexpr int kFrameSettingCount = 14;
extern const FrameSettingValue kFrameSettingValues[kFrameSettingCount];

// Sets LATENCY to 180, then opens the key at the absolute ANSI path `keyPath` and reads every value:
// a value is taken only when it is read whole as REG_DWORD, else its default. When the key cannot be
// opened (or there is no registry) nothing else changes and the answer is false.
bool ReadFrameSettings(hwdsp::IHostRegistry* registry, const char* keyPath, FrameSettings& settings);

}  // namespace hwframe
