// The noise reducer's container: parameters, modes, logs and the frame step (framing, windows,
// transforms, pass band, overlap-add).
#include "nr/noise_reducer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "nr/nr_gain_rule.h"

namespace hwdsp {

namespace {

// Runs a block of 16-bit audio through half-overlapping windowed frames: each hop is joined to the
// one before it, windowed, transformed, limited to the pass band, handed to NrSpectralStep,
// transformed back and overlap-added. NrCreate calls NrReset, which sets the training phase and
// the counters; NrProcess then cuts its input into hops for FrameStep. The held hop, the overlap
// tail and the per-bin records carry state from one hop to the next, so hops must arrive in order.
// NrControl selects the mode, and NrDestroy must come last.
constexpr double kPi = 3.14159265358979323846264338327950;

struct WindowPair {
  std::array<int32_t, 240> analysis{};
  std::array<int32_t, 240> synthesis{};
};

int32_t RoundQ15(double x) { return static_cast<int32_t>(std::floor(32768.0 * x + 0.5)); }

// Built once, on the first call. Entries i and i + 60 are sine and cosine of one angle, so their
// squares add up to one and the half-overlapped frames sum back to the input level. Entry 0 is
// 32768 x sin(pi x 0.5 / 120) = 428.9, stored as 429, with 428 for synthesis.
const WindowPair& Windows120() {
  static const WindowPair w = [] {
    WindowPair p;
    for (int i = 0; i < 120; ++i) {
      p.analysis[i] = RoundQ15(std::sin(kPi * (i + 0.5) / 120.0));
      p.synthesis[i] = p.analysis[i] - 1;
    }
    return p;
  }();
  return w;
}

// The 240-sample pair rises as a 256-point sine and mirrors at the middle.
const WindowPair& Windows240() {
  static const WindowPair w = [] {
    WindowPair p;
    for (int i = 0; i < 120; ++i) {
      p.analysis[i] = RoundQ15(std::sin(kPi * (i + 0.5) / 256.0));
      p.analysis[239 - i] = p.analysis[i];
    }
    for (int i = 0; i < 240; ++i) p.synthesis[i] = p.analysis[i] - 1;
    return p;
  }();
  return w;
}

int16_t Sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

int32_t Hop(const NoiseReducer& nr) { return nr.params.windowLength / 2; }

// A window of 120 accepts 128 or 256 points, a window of 240 only 256, so a windowed frame fits
// its transform without being cut.
bool SoundTransformLength(int32_t n, int32_t window) { return (n == 128 || n == 256) && n >= window; }

void CopySamples(int16_t* to, const int16_t* from, int32_t count) {
  if (to == nullptr || from == nullptr || count <= 0 || to == from) return;
  std::memmove(to, from, static_cast<size_t>(count) * sizeof(int16_t));
}

void WriteLog(NoiseReducer& nr, int which, const int16_t* samples, int32_t count) {
  if (nr.log == nullptr || nr.logs[which] == nullptr) return;
  // A full log refuses the record; it stays lost until a dump or reset empties the log.
  if (nr.log->WriteRecord(nr.logs[which], 0, static_cast<DWORD>(count) * 2, samples) == kHostOk) ++nr.logRecords[which];
}

// Taking the array by reference makes sizeof give 256 rather than a pointer's size. A folder of
// 200 characters, the separator, an 11-character name and the terminator need 213.
void LogPath(const NoiseReducer& nr, int which, char (&path)[256]) {
  std::snprintf(path, sizeof path, "%s\\%s", nr.dumpFolder, which == 0 ? kNrLogFile1 : kNrLogFile2);
}

void DumpLogs(NoiseReducer& nr, bool onlyWithRecords) {
  if (nr.log == nullptr) return;
  for (int i = 0; i < 2; ++i) {
    if (nr.logs[i] == nullptr) continue;
    // A destroy that follows the owner's own dump finds the logs empty; writing them would replace the
    // files just written with empty ones.
    if (onlyWithRecords && nr.logRecords[i] == 0) continue;
    char path[256];
    LogPath(nr, i, path);
    // The count is cleared only after a successful dump, so a failed one is tried again when the
    // instance is destroyed.
    if (nr.log->DumpToFile(nr.logs[i], path, 0) == kHostOk) nr.logRecords[i] = 0;
  }
}

// One hop of n new samples.
void FrameStep(NoiseReducer& nr, const int16_t* in, int16_t* out, int32_t n) {
  if (nr.heldCount == 0) {
    // The first hop has no partner to fill a window, so it is only stored and silence goes out. It
    // is copied before the fill because input and output may be one buffer.
    CopySamples(nr.held, in, n);
    nr.heldCount = n;
    std::fill(out, out + n, int16_t{0});
    // Zero would tell NrProcess that the instance was just reset, so the count never wraps to it.
    // 2^31 and 28 both leave 8 modulo 20, so a slot picked by this count modulo 4 or 5 carries on
    // in sequence.
    nr.frameCount = nr.frameCount == INT32_MAX ? 28 : nr.frameCount + 1;
    return;
  }
  const int32_t fft = nr.params.fftLength;
  const int32_t held = nr.heldCount;
  int16_t* x = nr.transform;
  std::memcpy(x, nr.held, static_cast<size_t>(held) * 2);
  std::memcpy(x + held, in, static_cast<size_t>(n) * 2);
  // Clears what the previous frame left behind the window. The two extra places belong to bin N/2,
  // since a spectrum of N/2 + 1 complex bins takes N + 2 values.
  std::fill(x + held + n, x + kNrMaxFft + 2, int16_t{0});
  if (nr.mode == kNrModeLogging) WriteLog(nr, 0, x, n);

  // The older half, kept before windowing: while training it is the output, so the signal passes with
  // the same one-hop delay as the reconstruction that follows, and no hop is played twice.
  int16_t older[kNrMaxHop];
  std::memcpy(older, x, static_cast<size_t>(n) * 2);
  // The new hop must be saved before anything is written to the output, which may be the same
  // memory.
  std::memcpy(nr.held, in, static_cast<size_t>(n) * 2);
  nr.heldCount = n;

  // The product of a 16-bit sample and a Q15 weight fits 32 bits. A sample of 1000 under weight
  // 429 gives 429000 >> 15 = 13.
  for (int32_t i = 0; i < held + n; ++i) x[i] = static_cast<int16_t>((int32_t{x[i]} * nr.analysis[i]) >> 15);

  // Forward bins are held to 16 bits: a full-scale frame can exceed the range at 2/N.
  vrq::vrqwRealFft(nr.fft, x, nr.order, vrq::kVrqForward, vrq::kVrqScaleHold, &nr.forwardScale);
  bool transformed = nr.fft.status >= 0;
  if (transformed) {
    // Bin k lies at x[2k] and x[2k + 1]. Clearing outside the pass band before the spectral step
    // keeps those bins out of the noise estimate and the gains as well as out of the sound.
    for (int k = 0; k < nr.bandBins[2] && k <= fft / 2; ++k) x[2 * k] = x[2 * k + 1] = 0;
    for (int k = nr.bandBins[3] + 1; k <= fft / 2; ++k) x[2 * k] = x[2 * k + 1] = 0;
    NrSpectralStep(nr, x);
    vrq::vrqwCcsFft(nr.fft, x, nr.order, vrq::kVrqInverse | vrq::kVrqNoScale, vrq::kVrqScaleHold, &nr.inverseScale);
    transformed = nr.fft.status >= 0;
  }
  if (!transformed) {
    // The library could not transform (no memory): what is left in the buffer is not a frame, so this
    // hop passes a hop late as while training, and the next frame starts its overlap afresh.
    std::memcpy(out, older, static_cast<size_t>(n) * 2);
    std::fill(std::begin(nr.overlap), std::end(nr.overlap), int16_t{0});
    nr.frameCount = nr.frameCount == INT32_MAX ? 28 : nr.frameCount + 1;
    return;
  }

  // The phase is read after NrSpectralStep, which may just have ended training. That frame is
  // already reconstructed, using the tail its predecessor stored below.
  if (nr.phase != kNrRunning) {
    std::memcpy(out, older, static_cast<size_t>(n) * 2);
  } else {
    for (int32_t i = 0; i < n; ++i) out[i] = Sat16(((int32_t{x[i]} * nr.synthesis[i]) >> 15) + int32_t{nr.overlap[i]});
  }
  if (nr.mode == kNrModeLogging) WriteLog(nr, 1, x, n);
  // Stored during training too, so the first reconstructed hop has a tail to add to.
  for (int32_t i = 0; i < n; ++i) nr.overlap[i] = static_cast<int16_t>((int32_t{x[n + i]} * nr.synthesis[n + i]) >> 15);
  nr.frameCount = nr.frameCount == INT32_MAX ? 28 : nr.frameCount + 1;
}

}  // namespace

uint16_t NrBinOfFrequency(int32_t frequency, int32_t fftLength, int32_t sampleRate) {
  // Held at 0 or more because std::clamp needs its lower limit not to exceed the upper one.
  const int64_t half = std::max<int64_t>(fftLength / 2, 0);
  const int64_t product = int64_t{frequency} * fftLength;
  if (product == 0 || sampleRate == 0) return 0;
  // The 64-bit product cannot overflow. For 1000 Hz, 128 points and 8000 Hz this is 128000 / 8000
  // = bin 16. The clamp comes before the narrowing, so a large quotient cannot wrap into a low
  // bin.
  const int64_t bin = product / sampleRate;
  return static_cast<uint16_t>(std::clamp<int64_t>(bin, 0, half));
}

// The table is static and shared by the instances, so callers must not free it. Lengths without a
// table give null.
const int32_t* NrAnalysisWindow(int32_t windowLength) {
  if (windowLength == 120) return Windows120().analysis.data();
  if (windowLength == 240) return Windows240().analysis.data();
  return nullptr;
}

const int32_t* NrSynthesisWindow(int32_t windowLength) {
  if (windowLength == 120) return Windows120().synthesis.data();
  if (windowLength == 240) return Windows240().synthesis.data();
  return nullptr;
}

int32_t NrCreate(IHostMemory* memory, NoiseReducer** result, const NoiseReducerParams* params) {
  if (result == nullptr) return kNrBadArgument;
  *result = nullptr;
  if (memory == nullptr) return kNrNoInstance;
  void* block = memory->Alloc(sizeof(NoiseReducer));
  if (block == nullptr) return kNrNoMemory;
  // The host's block is raw memory, so the object is constructed in place, and NrDestroy calls the
  // destructor by hand before freeing it.
  auto* nr = new (block) NoiseReducer{};
  nr->memory = memory;
  nr->params = params != nullptr ? *params : kNrDefaultParams;
  // The level statistics are one static object shared by the instances created here; NrReset does
  // not clear them.
  nr->levels = &NrDriverLevelStatistics();
  nr->usable = false;
  // The frame step itself could not run without its held buffer, so creation fails as a whole.
  if (NrReset(nr) != kNrOk) {
    memory->Free(block);
    return kNrNoMemory;
  }
  *result = nr;
  const int32_t window = nr->params.windowLength;
  // The result pointer is already set, so a caller that gets this code still owns an instance and
  // must destroy it.
  if ((window != 120 && window != 240) || !SoundTransformLength(nr->params.fftLength, window)) return kNrBadArgument;
  int32_t order = 0;
  while ((1 << order) < nr->params.fftLength) ++order;
  nr->order = order;
  // For 128 points the order is 7 and the forward scale 6, matching 2/N = 1/64; with the inverse's
  // 1 the two add up to the order.
  nr->forwardScale = order - 1;
  nr->inverseScale = 1;
  vrq::vrqwRealFft(nr->fft, nr->transform, order, vrq::kVrqInit, vrq::kVrqScaleWrap, &nr->forwardScale);
  nr->analysis = NrAnalysisWindow(window);
  nr->synthesis = NrSynthesisWindow(window);
  nr->usable = true;
  return kNrOk;
}

int32_t NrReset(NoiseReducer* nr) {
  if (nr == nullptr) return kNrNoInstance;
  nr->mode = kNrModeActive;
  if (nr->held != nullptr) nr->memory->Free(nr->held);
  // NrCreate resets before it checks the window length, so the size is held to a valid range even
  // for parameters it will then refuse.
  const int32_t hop = std::clamp(Hop(*nr), 1, kNrMaxHop);
  nr->held = static_cast<int16_t*>(nr->memory->Alloc(static_cast<SIZE_T>(hop) * sizeof(int16_t)));
  if (nr->log != nullptr) {
    for (int i = 0; i < 2; ++i) {
      if (nr->logs[i] == nullptr) continue;
      nr->log->ResetLog(nr->logs[i]);
      nr->logRecords[i] = 0;
    }
  }
  // Each bin starts afresh except for its priori value and the ring of earlier ones, which survive
  // the reset.
  for (NrBinRecord& b : nr->bins) {
    const NrBinRecord keep = b;
    b = NrBinRecord{};
    std::copy(std::begin(keep.prioriRing), std::end(keep.prioriRing), b.prioriRing);
    b.priori = keep.priori;
  }
  std::fill(std::begin(nr->overlap), std::end(nr->overlap), int16_t{0});
  nr->smoothing = nr->params.snrSmoothMin;
  nr->heldCount = 0;
  const int32_t window = nr->params.windowLength;
  // Half a second counted in hops: 8000 / 60 = 133, halved to 66. A window below 2 would divide by
  // zero, hence the fixed 1.
  nr->hangoverLimit = window / 2 == 0 ? 1 : static_cast<int32_t>(int64_t{nr->params.sampleRate} / (window / 2) / 2);
  const int32_t n = nr->params.fftLength;
  nr->binCount = static_cast<uint16_t>(std::clamp(n / 2 + 1, 0, kNrMaxBins));
  nr->bandBins[0] = NrBinOfFrequency(nr->params.bandLow, n, nr->params.sampleRate);
  nr->bandBins[1] = NrBinOfFrequency(nr->params.bandHigh, n, nr->params.sampleRate);
  nr->bandBins[2] = NrBinOfFrequency(nr->params.passLow, n, nr->params.sampleRate);
  nr->bandBins[3] = NrBinOfFrequency(nr->params.passHigh, n, nr->params.sampleRate);
  // These values index the bin records and the spectrum, so they are held to the last record.
  for (uint16_t& b : nr->bandBins) b = std::min<uint16_t>(b, kNrMaxBins - 1);
  nr->frameCount = 0;
  nr->trainingCount = 0;
  nr->quietSeen = false;
  const int32_t frames = nr->params.trainingFrames;
  // The finishing frame counts as one of the training frames: with 10, nine frames with signal are
  // summed and the tenth completes the estimate. With 1 the first frame finishes at once, and with
  // 0 there is no training.
  nr->phase = frames == 0 ? kNrRunning : (frames == 1 ? kNrFinishing : kNrTraining);
  return nr->held != nullptr ? kNrOk : kNrNoMemory;
}

int32_t NrAllowLogging(NoiseReducer* nr, const char* dumpFolder) {
  if (nr == nullptr) return kNrNoInstance;
  if (dumpFolder == nullptr) return kNrBadArgument;
  // Reading stops after 201 characters, enough to tell a folder of 200 from one that is too long.
  const size_t length = strnlen(dumpFolder, 201);
  if (length == 0 || length > 200) return kNrBadArgument;
  std::memcpy(nr->dumpFolder, dumpFolder, length);
  nr->dumpFolder[length] = '\0';
  nr->loggingAllowed = true;
  return kNrOk;
}

int32_t NrControl(NoiseReducer* nr, uint32_t code) {
  if (nr == nullptr) return kNrNoInstance;
  switch (code) {
    case kNrModeActive:
    case kNrModeBypass:
      nr->mode = code;
      return kNrOk;
    case kNrModeLogging:
      if (!nr->loggingAllowed) return kNrBadArgument;
      if (nr->logs[0] == nullptr) {
        // A host without a log service leaves this null. Logging mode is then still accepted, and
        // WriteLog simply records nothing.
        if (nr->log == nullptr) nr->log = HostQuery<IHostLog>(nr->memory);
        if (nr->log != nullptr) {
          for (HostLogHeader*& log : nr->logs) {
            if (log == nullptr) log = nr->log->CreateLog(kNrLogBytes, 0);
            if (log == nullptr) return kNrNoMemory;
          }
        }
      }
      nr->mode = kNrModeLogging;
      return kNrOk;
    case kNrCmdDumpLogs:
      // An explicit command also writes logs without records, unlike the dump in NrDestroy.
      DumpLogs(*nr, false);
      return kNrOk;
    case kNrCmdResetLogs:
      if (nr->log != nullptr) {
        for (int i = 0; i < 2; ++i) {
          if (nr->logs[i] == nullptr) continue;
          nr->log->ResetLog(nr->logs[i]);
          nr->logRecords[i] = 0;
        }
      }
      return kNrOk;
    default:
      nr->mode = kNrModeBypass;
      return kNrBadArgument;
  }
}

int32_t NrProcess(NoiseReducer* nr, const int16_t* input, int16_t* output, int32_t count, void*) {
  if (nr == nullptr) return kNrNoInstance;
  if (input == nullptr) return kNrBadArgument;
  if (output == nullptr) return kNrNoOutput;
  if (!nr->usable || nr->held == nullptr) {
    // Nothing to reconstruct with: the signal passes unchanged, and the caller learns why.
    if (count > 0) CopySamples(output, input, count);
    return nr->usable ? kNrNoMemory : kNrBadArgument;
  }
  // Cannot be zero here: an instance is usable only with a window of 120 or 240, so the hop is 60
  // or 120.
  const int32_t hop = Hop(*nr);
  if (count < 0 || count % hop != 0) return kNrBadCount;
  if (nr->mode == kNrModeBypass) {
    CopySamples(output, input, count);
    return kNrOk;
  }
  if (nr->frameCount == 0) {
    for (int32_t at = 0; at < count && nr->phase != kNrRunning; at += hop) FrameStep(*nr, input + at, output, hop);
    // Both counts go back to zero so that the loop below opens with the stored hop and its silence
    // again, while the phase and the bin records keep what training reached.
    nr->frameCount = 0;
    nr->heldCount = 0;
  }
  for (int32_t at = 0; at < count; at += hop) FrameStep(*nr, input + at, output + at, hop);
  return kNrOk;
}

int32_t NrDestroy(NoiseReducer* nr) {
  if (nr == nullptr) return kNrNoInstance;
  DumpLogs(*nr, true);
  if (nr->log != nullptr)
    for (HostLogHeader* log : nr->logs)
      if (log != nullptr) nr->log->DestroyLog(log);
  // Copied out first because the destructor ends the object's life, and its block is still to be
  // freed through this interface.
  IHostMemory* memory = nr->memory;
  if (nr->held != nullptr) memory->Free(nr->held);
  vrq::VrqResetContext(nr->fft);
  nr->~NoiseReducer();
  memory->Free(nr);
  return kNrOk;
}

}  // namespace hwdsp
