// What the H.323 call control needs of the processor identification and of the sound card, behind
// probes a test can replace: by default the processor identification of the shell's foundation, and
// the wave devices as the sound card reports them.
#pragma once

#include "base/wintypes.h"

namespace cfx {

struct ProcessorFacts {
  DWORD clockHz = 0;  // 1 when the identification could not tell (a machine faster than its table)
  BOOL velor = FALSE;
  int model = 0;
  int family = 0;
  BOOL svq = FALSE;
  BOOL lxq = FALSE;
};
using ProcessorProbe = ProcessorFacts (*)();
// Null restores the default (the processor identification).
void SetProcessorProbe(ProcessorProbe probe);
ProcessorFacts ReadProcessor();

// The results of opening the wave mapper for capture and for playback (8000 Hz mono 16-bit, no
// callback) and closing what opened; 0 is MMSYSERR_NOERROR.
struct WaveProbeResult {
  UINT waveIn = 0;
  UINT waveOut = 0;
};
using WaveProbe = WaveProbeResult (*)();
// Null restores the default (the sound card's devices).
void SetWaveProbe(WaveProbe probe);
WaveProbeResult ProbeWaveDevices();

}  // namespace cfx
