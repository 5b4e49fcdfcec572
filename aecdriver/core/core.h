// The echo canceller proper: turns a microphone block and the matching loudspeaker reference into an
// echo-free send block, conditions the loudspeaker (receive) signal, and reports its levels and state.
//
// The interface creates the core record: it allocates the state (CoreStateSize bytes) and the two ring
// stores (CoreRingSize bytes each) zero-filled, and the two tap buffers, then calls CoreInit. Per send
// block it calls CoreSetReference, CoreProcessSend, CoreAdapt and CoreTrackDelay, in that order.
//
// Threading: the core takes no lock. Receive, send, mode changes, reset and the delay query of one core
// share its state, so the caller holds one lock per core around every call. All work areas are per
// instance: separate cores may run at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wintypes.h"
#include "core/core_config.h"
#include "core/core_fft.h"

namespace hwdsp {

class AecCore;

inline constexpr int kCoreMinBlock = 40;
inline constexpr int kCoreMaxBlock = 60;
inline constexpr int kCorePartitions = 12;
inline constexpr int kCoreMetricCount = 20;
inline constexpr int kCoreProbeCount = 44;
inline constexpr int kCoreLevelCount = 3;

// Each block of L new samples is filtered with the kCoreTransformSize - L before it.
inline constexpr int kCoreTransformSize = kFftSize;
// Floats of the record's two tap buffers at block length L.
constexpr int CoreTapFloats(int L) { return kCorePartitions * L; }
constexpr int CoreTailTapFloats(int L) { return kCorePartitions * (kCoreTransformSize - L); }

// CoreSetSuppressionMode's modes.
inline constexpr int kCoreSuppressFullDuplex = 0;
inline constexpr int kCoreSuppressSwitched = 1;
inline constexpr int kCoreSuppressForcedAdaptation = 2;
inline constexpr int kCoreSuppressBypass = 3;

// Talk codes of the report word.
inline constexpr int32_t kTalkCodeIdle = 0;
inline constexpr int32_t kTalkCodeNear = 1;
inline constexpr int32_t kTalkCodeFar = 2;
inline constexpr int32_t kTalkCodeDouble = 3;

struct AecCoreRecord {
  AecCore* state = nullptr;             // CoreStateSize bytes, zero-filled by the allocator
  float* coefficients = nullptr;        // CoreRingSize bytes
  float* spectra = nullptr;             // CoreRingSize bytes
  float* taps = nullptr;                // CoreTapFloats(blockLength) floats
  float* tailTaps = nullptr;            // CoreTailTapFloats(blockLength) floats
  int32_t blockLength = kCoreMaxBlock;  // 40..60
  // Written by the core after every send block it processes (not while disabled).
  int32_t returnLossOk = 0;
  int32_t talkCode = 0;
  int32_t adaptationFlag = 0;
  // Written by the interface when it applies a nonzero delay shift.
  int32_t lastDelayShift = 0;
  int32_t errorCode = 0;  // the interface's
};

// Byte sizes to allocate; 0 when the argument is 0.
size_t CoreStateSize(int nonzero);
size_t CoreRingSize(int nonzero);

// Constructs the state in the record's zero-filled memory and initialises it; the configuration is read
// from `config` (may be null: the defaults) on this first initialisation only. E_FAIL for a null record
// or state, or a block length outside 40..60.
HRESULT CoreInit(AecCoreRecord* core, ConfigSource* config);
// Initialises again with the values already loaded; keeps the block length, the stores, the enabled
// switch, the suppression flags and the gain-control gain. Both outputs fade in again from 0.
void CoreReset(AecCoreRecord* core);
// Frees nothing: ends the state's lifetime before the interface frees the memory.
void CoreDestroy(AecCoreRecord* core);

// One receive block of L samples on the 16-bit scale. `in` is changed in place (DC removed, gain
// applied); `out` may be the same buffer.
void CoreProcessReceive(AecCoreRecord* core, float* in, float* out);
// The reference block of the next send block (L samples).
void CoreSetReference(AecCoreRecord* core, const float* reference);
// One send block: `mic` is changed in place (DC removed); `out` may be the same buffer.
void CoreProcessSend(AecCoreRecord* core, float* mic, float* out);
// The filter's adaptation step for the block just sent; nothing when disabled or in bypass.
void CoreAdapt(AecCoreRecord* core);
void CoreEnable(AecCoreRecord* core);
void CoreDisable(AecCoreRecord* core);
bool CoreIsEnabled(const AecCoreRecord* core);
// One of the kCoreSuppress modes above; any other value only clears bypass.
void CoreSetSuppressionMode(AecCoreRecord* core, int mode);
// Level-only processing while the interface passes the blocks through (DC removal in place).
void CoreMeasureReceive(AecCoreRecord* core, float* block);
void CoreMeasureSend(AecCoreRecord* core, float* block);

// Copies the CoreTapFloats(L) time-domain taps when `count` is exactly that, else does nothing.
void CoreGetTaps(const AecCoreRecord* core, float* buffer, int count);
// Reports: 20 metrics, the 44-slot probe record (only when slot 0 holds 44 on entry), 3 levels in dB.
// Every value is finite.
void CoreGetMetrics(const AecCoreRecord* core, float* metrics);
void CoreGetProbeRecord(const AecCoreRecord* core, float* probe);
void CoreGetLevels(const AecCoreRecord* core, float* levels);
// Once per send block after CoreAdapt. A nonzero `resetRequest` restarts the canceller. Writes the
// reference shift in samples (0 for none; positive when the echo lies later than expected).
void CoreTrackDelay(AecCoreRecord* core, int resetRequest, int32_t* shift);

}  // namespace hwdsp
