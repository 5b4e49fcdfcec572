// The noise reducer's parameter block, per-bin statistics, instance state and the driver-wide level
// statistics. Fixed-point: Q15 values are fractions scaled by 32768.
#pragma once

#include <cstdint>

#include "host/host_services.h"
#include "vrq/vrq.h"

namespace hwdsp {

inline constexpr int kNrMaxFft = 256;
inline constexpr int kNrMaxBins = kNrMaxFft / 2 + 1;
inline constexpr int kNrMaxHop = 120;
inline constexpr int kNrLevelCycle = 63;
inline constexpr int kNrPowerRing = 4;
inline constexpr int kNrPrioriRing = 5;
inline constexpr DWORD kNrLogBytes = 524288;

// 21 signed 32-bit values in this order; a null block at creation means the defaults.
struct NoiseReducerParams {
  int32_t fftLength;       // N, 128 or 256
  int32_t noiseRate;       // rate numerator of the slow noise tracker
  int32_t snrSmoothMin;    // a-priori smoothing at high mean gain, Q15
  int32_t snrSmoothMax;    // the same at low mean gain, Q15
  int32_t wienerBlend;     // weight of the Wiener gain in the final gain, Q15
  int32_t powerSmooth;     // power smoothing and tracker blending, Q15
  int32_t transientFloor;  // gain floor on noise transients, Q15
  int32_t reserved1;
  int32_t powerFloor;  // least power of a bin
  int32_t rateFloor;   // least SNR-driven rate factor, Q15
  int32_t noiseFloor;  // least noise estimate of a bin
  int32_t reserved2;
  int32_t maxGain;     // greatest gain, Q15; also the gain while suppression is off
  int32_t sampleRate;  // Hz
  int32_t bandLow;     // Hz: bins from here to bandHigh get gains
  int32_t bandHigh;
  int32_t passLow;  // Hz: bins outside passLow..passHigh are cleared
  int32_t passHigh;
  int32_t trainingFrames;  // frames that form the first noise estimate
  int32_t reserved3;
  int32_t windowLength;  // 120 or 240; the hop is half of it
};
static_assert(sizeof(NoiseReducerParams) == 21 * 4);

inline constexpr NoiseReducerParams kNrDefaultParams = {128,   491,   27581, 31130, 0,    8191, 9830, 26214, 1, 1638, 1,
                                                        32767, 32767, 8000,  100,   4000, 100,  4000, 4,     1, 120};

// Statistics of one frequency bin.
struct NrBinRecord {
  int64_t slowAcc;    // slow noise tracker, scaled by 2^30
  int64_t peakAcc;    // peak tracker, scaled by 2^30
  int32_t slow;       // slowAcc >> 30
  int32_t peak;       // peakAcc >> 30
  int32_t noise;      // noise power used by the gain rule
  int32_t prevClean;  // power of the gain-weighted bin of the last frame
  int32_t prevPower;  // raw power of the last frame
  int32_t noiseSample;
  int32_t zeroSampleCount;
  int32_t holdCount;
  int32_t powerRing[kNrPowerRing];
  int32_t prioriRing[kNrPrioriRing];
  int32_t priori;
};

// One set for the whole driver: it outlives instances and resets, so whether suppression is on carries
// over. Used by one instance at a time (the driver has at most one noise reducer).
struct NrLevelStatistics {
  double history[kNrLevelCycle];
  int32_t index;
  double average;
  int32_t flag;  // set: suppression on
};

NrLevelStatistics& NrDriverLevelStatistics();
// Back to the start values (flag set, all else 0); tests call it so their order does not matter.
void NrResetLevelStatistics(NrLevelStatistics& levels);

enum NrPhase : int32_t { kNrTraining = 0, kNrFinishing = 1, kNrRunning = 2 };

// The instance, taken zero-filled from IHostMemory. Owned by one caller, which serialises every call.
struct NoiseReducer {
  uint32_t mode;
  NoiseReducerParams params;
  uint16_t binCount;
  uint16_t bandBins[4];  // bins of bandLow, bandHigh, passLow, passHigh
  int32_t frameCount;
  int32_t trainingCount;
  int32_t phase;
  int32_t hangoverLimit;
  NrBinRecord bins[kNrMaxBins];
  int32_t smoothing;  // a-priori smoothing factor, Q15
  int32_t heldCount;
  int16_t* held;  // one hop: the newer half of the last frame; null when it could not be had
  int16_t overlap[kNrMaxFft];
  int16_t transform[kNrMaxFft + 2];
  int32_t order;
  int64_t gainSum;  // sum of this frame's Wiener gains
  IHostMemory* memory;
  IHostLog* log;
  HostLogHeader* logs[2];

  // Kept per instance so that no two instances share scratch memory or scale state.
  int32_t forwardScale;
  int32_t inverseScale;
  const int32_t* analysis;  // window pair chosen at creation
  const int32_t* synthesis;
  bool usable;             // false after a creation refused its parameter block
  bool quietSeen;          // training restarted on a frame without signal since the last reset
  bool loggingAllowed;     // logging is off unless the owner allows it
  char dumpFolder[240];    // DOS folder the owner allowed the logs to be written into
  uint32_t logRecords[2];  // records written since the last dump or reset
  NrLevelStatistics* levels;
  vrq::VrqContext fft;
};

}  // namespace hwdsp
