// The send-side noise reducer: a fixed-point short-time spectral suppressor over half-overlapping
// 120-sample frames (hop 60) of 16-bit audio at 8000 Hz. The output lags the input by one hop.
//
// Threading: no lock of its own; its one owner (the echo-canceller interface) makes every call on an
// instance one at a time.
#pragma once

#include <cstdint>

#include "host/host_services.h"
#include "nr/nr_state.h"

namespace hwdsp {

// Mode words and control codes.
inline constexpr uint32_t kNrModeActive = 0x96370016u;
inline constexpr uint32_t kNrModeBypass = 0xA4D424D4u;
inline constexpr uint32_t kNrModeLogging = 0x37C65747u;
inline constexpr uint32_t kNrCmdDumpLogs = 0x37C65748u;
inline constexpr uint32_t kNrCmdResetLogs = 0x37C65749u;

// Result codes.
inline constexpr int32_t kNrOk = 0;
inline constexpr int32_t kNrNoInstance = 2;   // also: no memory interface at creation
inline constexpr int32_t kNrBadArgument = 3;  // no input, no result pointer, bad parameters, unknown code
inline constexpr int32_t kNrNoOutput = 4;
inline constexpr int32_t kNrBadCount = 5;  // not a multiple of the hop
inline constexpr int32_t kNrNoMemory = 7;

// File names of the two logs inside the folder logging was allowed into.
inline constexpr const char* kNrLogFile1 = "NR_Log1.dat";
inline constexpr const char* kNrLogFile2 = "NR_Log2.dat";

// Creates an instance with `params` (null: the defaults). A parameter block the frame step cannot run
// with (a window other than 120 or 240, a transform length other than a power of two from the window
// length up to 256) gives 3 with an instance that passes audio through and can only be destroyed.
int32_t NrCreate(IHostMemory* memory, NoiseReducer** result, const NoiseReducerParams* params);
// Back to training in active mode. 7 when the held buffer cannot be had; the instance then passes its
// input through unchanged (NrProcess answers 7) until a later reset succeeds.
int32_t NrReset(NoiseReducer* nr);
// A mode word or a command. Logging mode needs NrAllowLogging first (else 3, mode unchanged); any code
// other than the five switches to bypass and answers 3.
int32_t NrControl(NoiseReducer* nr, uint32_t code);
// Processes `count` samples (a multiple of the hop); input and output may be the same buffer.
int32_t NrProcess(NoiseReducer* nr, const int16_t* input, int16_t* output, int32_t count, void* reserved);
// Dumps logs that hold records (never replacing earlier dumps with empty files), frees everything.
int32_t NrDestroy(NoiseReducer* nr);

// Logging records raw near-end audio, so it is off unless the owner allows it, naming the private DOS
// folder (at most 200 characters, e.g. "c:\\hushwell\\diag") the host writes the log files into.
// 3 for a missing, empty or too long folder.
int32_t NrAllowLogging(NoiseReducer* nr, const char* dumpFolder);

// Bin of a frequency: f x N / rate truncated, 0 when the product or the rate is 0, held to 0..N/2.
uint16_t NrBinOfFrequency(int32_t frequency, int32_t fftLength, int32_t sampleRate);
// The Q15 windows: the analysis window A and the synthesis window S = A - 1, of 120 or 240 entries.
const int32_t* NrAnalysisWindow(int32_t windowLength);
const int32_t* NrSynthesisWindow(int32_t windowLength);

}  // namespace hwdsp
