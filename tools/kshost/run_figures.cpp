/*
 * Compares a recording with the driver's output in energies per block. MeasureRun sums the whole
 * run, finds the output's lag by correlating block levels, then pairs each microphone block with
 * the output block that lag later. Which sum a pair joins depends on TalkCodes, which runs a
 * second canceller over the same two recordings and keeps only its talk codes. Samples after the
 * last whole block count in the whole-run energies but in no block figure.
 */
#include "run_figures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/codepage.h"
#include "core/core.h"
#include "core/core_config.h"

namespace kshost {

namespace {

// 134 blocks of 60 samples are 8040 samples, just over 1 s at 8000 Hz.
constexpr int L = 60;
// The driver's delay is looked for up to this many blocks (1 s).
constexpr size_t kMaxDelayBlocks = 134;

// Answers the core's setting lookups from the run's list. It holds a reference, so the list must
// outlive it.
class SettingsSource final : public hwdsp::ConfigSource {
 public:
  explicit SettingsSource(const std::vector<std::pair<std::string, std::string>>& settings) : settings_(settings) {}
  bool ReadText(const char* name, char* buffer, size_t capacity) override {
    for (const auto& [n, text] : settings_) {
      // The terminating zero must fit too: a capacity of 16 takes 15 characters. An entry that
      // does not fit is passed over and the search goes on.
      if (qz::CompareNoCase1252(n, name) != 0 || text.size() + 1 > capacity) continue;
      std::memcpy(buffer, text.c_str(), text.size() + 1);
      return true;
    }
    return false;
  }
  void DebugPrint(const char*) override {}

 private:
  const std::vector<std::pair<std::string, std::string>>& settings_;
};

// The talk code of every whole block of the recording, from a core of its own running full duplex on
// the microphone against the far end.
std::vector<int32_t> TalkCodes(const std::vector<int16_t>& mic, const std::vector<int16_t>& far,
                               const std::vector<std::pair<std::string, std::string>>& settings) {
  const size_t blocks = mic.size() / L;
  std::vector<int32_t> codes(blocks, hwdsp::kTalkCodeIdle);
  // The sizes are in bytes; the extra float makes up for what the division drops. The core gets
  // bare pointers, so these arrays must live until CoreDestroy.
  auto state = std::make_unique<float[]>(hwdsp::CoreStateSize(1) / sizeof(float) + 1);
  auto coefficients = std::make_unique<float[]>(hwdsp::CoreRingSize(1) / sizeof(float) + 1);
  auto spectra = std::make_unique<float[]>(hwdsp::CoreRingSize(1) / sizeof(float) + 1);
  auto taps = std::make_unique<float[]>(hwdsp::CoreTapFloats(L));
  auto tailTaps = std::make_unique<float[]>(hwdsp::CoreTailTapFloats(L));
  hwdsp::AecCoreRecord core;
  core.state = reinterpret_cast<hwdsp::AecCore*>(state.get());
  core.coefficients = coefficients.get();
  core.spectra = spectra.get();
  core.taps = taps.get();
  core.tailTaps = tailTaps.get();
  core.blockLength = L;
  SettingsSource source(settings);
  // On failure every block keeps the idle code it was filled with.
  if (hwdsp::CoreInit(&core, &source) != 0) return codes;
  hwdsp::CoreSetSuppressionMode(&core, hwdsp::kCoreSuppressFullDuplex);
  hwdsp::CoreEnable(&core);
  float m[L], r[L], played[L];
  for (size_t b = 0; b < blocks; ++b) {
    for (int i = 0; i < L; ++i) {
      const size_t at = b * L + static_cast<size_t>(i);
      m[i] = mic[at];
      // A far end shorter than the microphone is continued with silence.
      r[i] = at < far.size() ? far[at] : 0.0f;
    }
    // The reference is what the receive side gave back, not the raw far end, so this call must
    // come before the send side. The cleaned microphone block is discarded.
    hwdsp::CoreProcessReceive(&core, r, played);
    hwdsp::CoreSetReference(&core, played);
    hwdsp::CoreProcessSend(&core, m, m);
    hwdsp::CoreAdapt(&core);
    codes[b] = core.talkCode;
  }
  hwdsp::CoreDestroy(&core);
  return codes;
}

std::vector<double> BlockEnergies(const std::vector<int16_t>& v) {
  std::vector<double> e(v.size() / L, 0.0);
  for (size_t b = 0; b < e.size(); ++b)
    for (int i = 0; i < L; ++i) {
      const double s = v[b * L + static_cast<size_t>(i)];
      e[b] += s * s;
    }
  return e;
}

// The whole-block lag at which the output's block levels follow the microphone's best.
size_t DelayBlocks(const std::vector<double>& mic, const std::vector<double>& out) {
  std::vector<double> a(mic.size()), b(out.size());
  // Adding 1 keeps a silent block at level 0, where the logarithm of 0 would be minus infinity.
  for (size_t i = 0; i < a.size(); ++i) a[i] = std::log10(1.0 + mic[i]);
  for (size_t i = 0; i < b.size(); ++i) b[i] = std::log10(1.0 + out[i]);
  size_t best = 0;
  double bestScore = -1e300;
  for (size_t lag = 0; lag <= kMaxDelayBlocks && lag < b.size(); ++lag) {
    const size_t n = std::min(a.size(), b.size() - lag);
    if (n == 0) break;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i + lag];
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
      const double x = a[i] - ma, y = b[i + lag] - mb;
      ab += x * y, aa += x * x, bb += y * y;
    }
    // Normalised correlation ignores overall gain; a side with constant levels has no shape to
    // match and scores -1.
    const double score = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -1.0;
    // The small margin leaves near ties with the shorter lag.
    if (score > bestScore + 1e-9) bestScore = score, best = lag;
  }
  return best;
}

// The added 1 makes silence against silence 0 dB and avoids dividing by zero: 999999 over 0 gives
// 60 dB.
double Db(double over, double under) { return 10.0 * std::log10((1.0 + over) / (1.0 + under)); }

}  // namespace

RunFigures MeasureRun(const std::vector<int16_t>& mic, const std::vector<int16_t>& far, const std::vector<int16_t>& out,
                      const std::vector<std::pair<std::string, std::string>>& settings) {
  RunFigures f;
  double in = 0, left = 0;
  for (int16_t s : mic) in += static_cast<double>(s) * s;
  for (int16_t s : out) left += static_cast<double>(s) * s;
  f.erle = Db(in, left);
  const std::vector<double> em = BlockEnergies(mic), eo = BlockEnergies(out);
  const size_t lag = DelayBlocks(em, eo);
  f.delay = lag * L;
  // The driver's lead is silence and no muting: counted from the first sample that is not 0.
  size_t first = 0;
  while (first < out.size() && out[first] == 0) ++first;
  // An output of 0, 0, 5, 0, 7 counts one zero; an output of nothing but zeros counts none.
  for (size_t i = first; i < out.size(); ++i) f.zeroSamples += out[i] == 0;
  const std::vector<int32_t> talk = TalkCodes(mic, far, settings);
  double farIn = 0, farLeft = 0, nearIn = 0, nearLeft = 0;
  // With a lag of 3, microphone block 10 is paired with output block 13; microphone blocks whose
  // partner lies past the output's end are left out.
  for (size_t b = 0; b < talk.size() && b + lag < eo.size(); ++b) {
    if (talk[b] == hwdsp::kTalkCodeFar) {
      farIn += em[b], farLeft += eo[b + lag], ++f.farOnlyBlocks;
    } else if (talk[b] == hwdsp::kTalkCodeNear || talk[b] == hwdsp::kTalkCodeDouble) {
      nearIn += em[b], nearLeft += eo[b + lag], ++f.nearBlocks;
    }
  }
  f.farOnlyReduction = Db(farIn, farLeft);
  // Output comes first here, so a loss is negative: near speech at half amplitude gives about -6
  // dB.
  f.nearChange = Db(nearLeft, nearIn);
  return f;
}

}  // namespace kshost
