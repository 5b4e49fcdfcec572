// The spectral step of the noise reducer's frame: training of the first noise estimate, the MMSE-STSA
// gain rule with a decision-directed a-priori estimate, noise tracking and the level statistics. Works
// on the 16-bit CCS spectrum (re, im per bin) and the instance's bin records.
//
// Integer steps are exact; where a 32-bit result would wrap (powers, sums, accumulators, products of
// out-of-range parameters) it saturates instead.
#pragma once

#include <cstdint>

#include "nr/nr_state.h"

namespace hwdsp {

inline constexpr int32_t kNrSignalPower = 1000;
inline constexpr int kNrStsaEntries = 1025;

// re^2 + im^2, held to the int32 range: (-32768, -32768) gives 2^31 - 1.
int32_t NrBinPower(int16_t re, int16_t im);
// a x b / c with the product in 64 bits, truncated toward zero; 0 when the product or c is 0.
int64_t NrMulDiv(int64_t a, int64_t b, int64_t c);
// Integer square root: a start from a power of four, three Newton steps and a rounded one.
int32_t NrIsqrt(int32_t a);
// Entry k of the gain table, about 32768 x m(k / 8192); 0 outside 0..1024.
int32_t NrStsaEntry(int k);

// True when a band bin has power of at least kNrSignalPower.
bool NrFrameHasSignal(const NoiseReducer& nr, const int16_t* spectrum);

// The steps by phase; NrSpectralStep dispatches and moves the phase on.
void NrTrainingStep(NoiseReducer& nr, int16_t* spectrum);
void NrFinishTraining(NoiseReducer& nr, const int16_t* spectrum);
void NrGainStep(NoiseReducer& nr, int16_t* spectrum);
void NrSpectralStep(NoiseReducer& nr, int16_t* spectrum);

struct NrBinGain {
  int32_t gain;    // Q15
  int32_t priori;  // a-priori estimate c
};
// The gain of one bin of power `power`; adds the bin's Wiener gain to the instance's gain sum.
NrBinGain NrComputeBinGain(NoiseReducer& nr, const NrBinRecord& bin, int32_t power);
// Noise tracking after the gains of a frame with signal, then one entry of the level statistics.
void NrNoiseUpdate(NoiseReducer& nr);

}  // namespace hwdsp
