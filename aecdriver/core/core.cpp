/*
 * Runs the receive and send halves of an echo canceller on blocks of L samples. The public
 * functions that take a record check their pointers, then forward to the AecCore object that
 * CoreInit builds in the record's memory. The receive half conditions the loudspeaker block and
 * leaves its power in pr_, which the next send block hands to the echo control. The send half
 * filters the reference, forms a residual, lets the echo control decide, and ramps the residual to
 * the output. Those decisions feed forward: the step size serves the following CoreAdapt, the
 * scaler step the next send block.
 */
#include "core/core.h"

#include <cmath>
#include <cstring>
#include <new>

#include "agc/receive_agc.h"
#include "base/winerror.h"
#include "core/adaptive_filter.h"
#include "core/band_near_estimator.h"
#include "core/core_fft.h"
#include "core/delay_tracker.h"
#include "core/echo_control.h"
#include "core/echo_estimate_scaler.h"
#include "core/float_guards.h"

namespace hwdsp {

// The filter's sizes are the record's: the interface allocates its tap buffers from the core's.
static_assert(BlockFilter::kPartitions == kCorePartitions);
// Taps grow with the block length while tail taps shrink, so the two maxima lie at opposite ends:
// 12 * 60 = 720 floats at L = 60, and 12 * (128 - 40) = 1056 at L = 40.
static_assert(BlockFilter::kMinBlock == kCoreMinBlock && BlockFilter::kMaxBlock == kCoreMaxBlock);
static_assert(BlockFilter::kMaxTaps == CoreTapFloats(kCoreMaxBlock));
static_assert(BlockFilter::kMaxTailTaps == CoreTailTapFloats(kCoreMinBlock));

namespace {

constexpr float kRecvDcCoefficient = 0.95f;
constexpr float kSendDcCoefficient = 0.99f;
// A mean power, so it corresponds to an RMS near 8191. At L = 60 it takes four full-scale samples
// to exceed it; three give about 5.4e7.
constexpr float kPeakCheckPower = 67100000.0f;  // peaks are only looked at in loud microphone blocks
constexpr float kClip = 32767.0f;
constexpr int kSilentTailSamples = 16;
// Receive counts as active within 20 dB of its peak level (log10 units: 2).
constexpr float kReceiveActiveLog = 5.5f;
constexpr float kReceiveActiveBelowPeak = 2.0f;
// Level reports in dB are clamped to this range; a power at most 1 reports 0 dB.
constexpr float kLevelDbMax = 200.0f;

float Energy(const float* x, int n) {
  float e = 0.0f;
  for (int i = 0; i < n; ++i) e += x[i] * x[i];
  return e;
}

float PeakMagnitude(const float* x, int n) {
  float p = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float a = std::fabs(x[i]);
    if (a > p) p = a;
  }
  return p;
}

// The negated comparison also sends a NaN power to 0 dB, and an infinite one ends at the upper
// clamp. A power of 1000 gives 30 dB.
float LevelDb(float power) {
  if (!(power > 1.0f)) return 0.0f;
  const float db = 10.0f * std::log10(power);
  return db < kLevelDbMax ? db : kLevelDbMax;
}

// Samples are on the 16-bit scale, with at most a modest gain applied by the caller. A sample that is
// not a number is taken as 0 and anything beyond this bound as the bound, so no power, spectrum or
// filter product can overflow.
constexpr float kSampleBound = 1.0e6f;
// The NaN test has to be explicit: both comparisons are false for a NaN, which would otherwise be
// returned unchanged and stay in the DC mean for good.
inline float Sanitize(float x) {
  if (std::isnan(x)) return 0.0f;
  if (x > kSampleBound) return kSampleBound;
  if (x < -kSampleBound) return -kSampleBound;
  return x;
}

// Subtracts a running mean that is updated before it is used. With a = 0.95 and a mean of 0, a
// first sample of 1000 moves the mean to 50 and comes out as 950. The mean carries over between
// blocks, so each signal needs its own instance. Until Init sets a_, the rate is 1 and finite
// input within the bound comes out as zeros.
class DcBlocker {
 public:
  void Init(float a) {
    a_ = a;
    mean_ = 0.0f;
  }
  void Process(float* x, int n) {
    const float rate = 1.0f - a_;
    for (int i = 0; i < n; ++i) {
      const float v = Sanitize(x[i]);
      mean_ = mean_ + (v - mean_) * rate;
      x[i] = v - mean_;
    }
    // Within one block a mean above the floor cannot decay into the denormal range.
    mean_ = FlushTiny(mean_);
  }

 private:
  float a_ = 0.0f;
  float mean_ = 0.0f;
};

}  // namespace

class AecCore {
 public:
  void Init(AecCoreRecord* rec, ConfigSource* config, bool first);
  void ProcessReceive(float* in, float* out);
  // Copies the samples unchecked; ProcessSend sanitizes them in ref_. Without a new call, the next
  // send block works on the previous reference again.
  void SetReference(const float* x) { std::memcpy(ref_, x, sizeof(float) * L_); }
  void ProcessSend(AecCoreRecord* rec, float* mic, float* out);
  // Relies on ProcessSend having just passed the filter this block's step size and adaptation
  // flag; called earlier, it would adapt on the previous block's decision.
  void Adapt() {
    if (!enabled_ || bypass_) return;
    filter_.Adapt();
  }
  void MeasureReceive(float* block);
  void MeasureSend(float* block);
  void SetSuppressionMode(int mode);
  void Metrics(float* out) const;
  void Probe(float* out) const;
  void Levels(float* out) const;
  int32_t TrackDelay(int resetRequest);
  void GetTaps(float* buffer, int count) const {
    if (count != CoreTapFloats(L_)) return;
    std::memcpy(buffer, filter_.taps(), sizeof(float) * count);
  }

  bool enabled_ = false;

 private:
  // Multiplies by a gain moving linearly from the previous target to the current one over the block.
  void Ramp(const float* in, float* out, float& start, float target) const {
    // The factor i + 1 makes the last sample reach the target: from 0 to 1 at L = 40 the step is
    // 0.025, so the gains run 0.025, 0.05 and so on to 1. Storing the target itself as the next
    // start keeps rounding from building up across blocks.
    const float step = (target - start) / static_cast<float>(L_);
    for (int i = 0; i < L_; ++i) out[i] = in[i] * (start + static_cast<float>(i + 1) * step);
    start = target;
  }
  int32_t TalkCode() const;

  // Taken from the record at the first Init only, so changing rec->blockLength later does not
  // change the block size in use.
  int L_ = kCoreMaxBlock;
  float invL_ = 1.0f / kCoreMaxBlock;
  BlockFilter filter_;
  BandNearEstimator band_;
  EchoControl echo_;
  ReceiveAgc agc_;
  DelayTracker delay_;
  DcBlocker recvDc_, sendDc_;
  EchoEstimateScaler scaler_;

  float recvWork_[kCoreMaxBlock] = {};
  float ref_[kCoreMaxBlock] = {};
  float m_[kCoreMaxBlock] = {};
  float r_[kCoreMaxBlock] = {};
  // Sized for the shortest block, which needs the most history: 128 - 40 = 88 samples.
  float sendHistory_[kFftSize - kCoreMinBlock] = {};
  float sendSpectrum_[kFftBufferFloats] = {};

  // Mean powers of the latest block. pr_ is written on the receive side and read on the send side,
  // which is one reason both need the same lock.
  float pr_ = 0, pm_ = 0, pe_ = 0, px_ = 0, py_ = 0;
  float peakY_ = 0, peakM_ = 0;
  float outPower_ = 0;
  float recvTarget_ = 0, sendTarget_ = 0;
  float recvRampStart_ = 0, sendRampStart_ = 0;
  // Chosen by the echo control at the end of one send block and used by the scaler in the next.
  float scalerStep_ = 0.1f;
  float agcGain_ = 0;  // applied to the next receive block; 0 in a new core, so its first block is silent
  // Init leaves these three alone, so a reset keeps the suppression mode. SetSuppressionMode never
  // leaves switched_ and forced_ both true.
  bool switched_ = false, forced_ = false, bypass_ = false;
};

// Serves both construction and reset. With first false, the block length is kept, and agcGain_,
// the mode flags and enabled_ are not touched; the filter is given the record's stores again in
// both cases.
void AecCore::Init(AecCoreRecord* rec, ConfigSource* config, bool first) {
  if (first) {
    L_ = rec->blockLength;
    invL_ = 1.0f / static_cast<float>(L_);
  }
  filter_.Init(L_, FilterStores{rec->spectra, rec->coefficients, rec->taps, rec->tailTaps});
  recvRampStart_ = sendRampStart_ = 0.0f;
  scalerStep_ = 0.1f;
  recvDc_.Init(kRecvDcCoefficient);
  sendDc_.Init(kSendDcCoefficient);
  echo_.Init(config);
  agc_.Init(config);
  scaler_.Init();
  band_.Init();
  filter_.Reset();

  // Must follow echo_.Init, because the delay tracker's thresholds come out of the parameters held
  // there.
  const EchoControlParams& p = echo_.params();
  delay_.Init(DelayTrackerParams{p.erleOKForCoeffRead, p.erleInversion, p.erleOKDuration});
  // These starting targets only show up in Metrics: both processing paths overwrite their target
  // before ramping. The audible fade-in comes from the ramp starts, which are 0 in either case.
  const float target = first ? 1.0f : 0.0f;
  recvTarget_ = sendTarget_ = target;

  std::memset(recvWork_, 0, sizeof recvWork_);
  std::memset(ref_, 0, sizeof ref_);
  std::memset(m_, 0, sizeof m_);
  std::memset(r_, 0, sizeof r_);
  std::memset(sendHistory_, 0, sizeof sendHistory_);
  std::memset(sendSpectrum_, 0, sizeof sendSpectrum_);
  pr_ = pm_ = pe_ = px_ = py_ = peakY_ = peakM_ = outPower_ = 0.0f;
}

// Order matters: DC removal, automatic gain, power measurement, then the echo control's gain. pr_
// therefore includes the automatic gain but not the receive gain.
void AecCore::ProcessReceive(float* in, float* out) {
  recvDc_.Process(in, L_);
  const bool agcOn = agc_.IsEnabled() == 1;
  if (agcOn) {
    for (int i = 0; i < L_; ++i) in[i] *= agcGain_;
    // Only a gain above 1 can push samples that were in range beyond the 16-bit limits, so the
    // clamp is skipped otherwise.
    if (agcGain_ > 1.0f) {
      for (int i = 0; i < L_; ++i) in[i] = ClampF(in[i], -kClip, kClip);
    }
  }
  pr_ = Energy(in, L_) * invL_;
  // The new gain is derived from the block already scaled by the old one, and takes effect one
  // block later.
  if (agcOn) agcGain_ = agc_.Update(pr_);
  // Disabled output is still the DC-free block with the automatic gain applied, not the caller's
  // original samples. No ramp runs, so recvRampStart_ keeps its value for when the core is enabled
  // again.
  if (!enabled_) {
    if (out != in) std::memmove(out, in, sizeof(float) * L_);
    return;
  }
  const float threshold = echo_.params().silentBlockThresh;
  // Both the whole block and its last 16 samples must be quiet, so a sound starting at the end
  // survives. With a threshold of 100 and L = 40, four final samples of 25 give a block mean of
  // 62.5 but a tail mean of 156, and the block is kept. At the default threshold of 0 nothing is
  // muted.
  if (pr_ < threshold && Energy(in + L_ - kSilentTailSamples, kSilentTailSamples) / kSilentTailSamples < threshold) {
    std::memset(in, 0, sizeof(float) * L_);
  }
  echo_.LimitReceive(pr_);
  // Read after LimitReceive, so that a gain lowered for this block's power already applies to this
  // block.
  recvTarget_ = echo_.gains().receiveGain();
  Ramp(in, recvWork_, recvRampStart_, recvTarget_);
  std::memcpy(out, recvWork_, sizeof(float) * L_);
}

// Turns the stored reference and the microphone block into the output, then publishes the report
// fields in the record. While disabled it returns before touching the record, the histories or the
// ramp.
void AecCore::ProcessSend(AecCoreRecord* rec, float* mic, float* out) {
  if (!enabled_) {
    if (out != mic) std::memmove(out, mic, sizeof(float) * L_);
    return;
  }
  sendDc_.Process(mic, L_);
  // Later steps need the DC-free microphone signal, and `out` may be the same buffer as `mic`, so
  // a private copy is kept.
  std::memcpy(m_, mic, sizeof(float) * L_);
  for (int i = 0; i < L_; ++i) ref_[i] = Sanitize(ref_[i]);
  pm_ = Energy(m_, L_) * invL_;

  const float* y = filter_.echoEstimate();
  if (!bypass_) {
    filter_.Filter(ref_, m_, false);
    const float* e = filter_.error();
    py_ = Energy(y, L_) * invL_;
    pe_ = Energy(e, L_) * invL_;
    const float v = scaler_.Step(y, m_, r_, L_, py_, pm_, pe_, scalerStep_);
    // The scaler leaves its own residual in r_ and returns that residual's power. It is accepted
    // only if no louder than the plain filter error; otherwise, or if v is NaN, the error
    // overwrites r_. For example, v = 320 against pe_ = 500 keeps the scaled version, and a scale
    // of 0.5 turns a py_ of 800 into 200.
    if (v <= pe_) {
      pe_ = v;
      const float a = scaler_.value();
      py_ = a * a * py_;
    } else {
      std::memcpy(r_, e, sizeof(float) * L_);
    }
  } else {
    // The filter runs in bypass too, since the band estimate below reads its far spectrum in this
    // mode as well. The microphone signal itself becomes the residual.
    filter_.Filter(ref_, m_, true);
    std::memcpy(r_, m_, sizeof(float) * L_);
    py_ = 0.0f;
  }

  // The send spectrum over the same 128-sample window as the reference's.
  const int history = kFftSize - L_;
  std::memcpy(sendSpectrum_, sendHistory_, sizeof(float) * history);
  std::memcpy(sendSpectrum_ + history, r_, sizeof(float) * L_);
  // Keeps the newest samples for the next window and must happen before the transform overwrites
  // the buffer. At L = 40 the window is 88 old samples plus 40 new ones, and positions 40 to 127
  // are saved.
  std::memcpy(sendHistory_, sendSpectrum_ + L_, sizeof(float) * history);
  sendSpectrum_[kFftSize] = sendSpectrum_[kFftSize + 1] = 0.0f;
  CoreFft(sendSpectrum_, kFftForward);

  // s refers to the echo control's live state: the band estimate here uses the previous block's
  // weights, while the reads after echo_.Step see this block's decisions.
  const EchoControlState& s = echo_.state();
  const float bn = band_.Estimate(filter_.farSpectrum(), sendSpectrum_, s.bandEchoFactor, s.refQuietWeight);

  px_ = Energy(ref_, L_) * invL_;
  // Measured again on r_, which by now holds whichever residual was chosen. TrackDelay reads this
  // value later.
  pe_ = Energy(r_, L_) * invL_;
  if (pm_ > kPeakCheckPower) {
    peakY_ = bypass_ ? 0.0f : PeakMagnitude(y, L_);
    peakM_ = PeakMagnitude(m_, L_);
  } else {
    peakY_ = peakM_ = 0.0f;
  }

  EchoControlInputs in{};
  in.pr = pr_;
  in.pm = pm_;
  in.pe = bypass_ ? pm_ : pe_;
  in.px = px_;
  in.peakY = peakY_;
  in.peakM = peakM_;
  in.bn = bn;
  in.bf = band_.floorTotal();
  in.scaler = scaler_.value();
  in.bypass = bypass_;
  in.switchedGains = switched_;
  in.forcedAdaptation = forced_;
  echo_.Step(in);

  filter_.SetStep(s.mu0);
  filter_.SetAdaptation(s.adapt != 0);
  // The request is passed on and then cleared, so that one request leads to one filter reset.
  if (s.resetRequest) {
    filter_.RequestReset();
    echo_.ClearResetRequest();
  }
  scalerStep_ = s.scalerStep;
  recvTarget_ = echo_.gains().receiveGain();
  sendTarget_ = echo_.gains().sendGain();

  Ramp(r_, out, sendRampStart_, sendTarget_);
  const int half = L_ / 2;
  const float first = Energy(out, half) / static_cast<float>(half);
  const float second = Energy(out + half, L_ - half) / static_cast<float>(half);
  // Taking the louder half keeps a short burst from being averaged away: halves of 100 and 900
  // report 900, not 500.
  outPower_ = first > second ? first : second;

  rec->returnLossOk = s.returnLossAlarm ? 0 : 1;
  rec->adaptationFlag = s.adapt;
  rec->talkCode = TalkCode();
}

int32_t AecCore::TalkCode() const {
  const EchoControlState& s = echo_.state();
  // Active needs both an absolute level and closeness to the peak. With a peak of 8.0 the envelope
  // must reach 6.0; with a peak of 6.0 the fixed limit of 5.5 decides.
  const bool receiveActive = s.logEnvR >= kReceiveActiveLog && s.logEnvR >= s.logRecvPeak - kReceiveActiveBelowPeak;
  if (s.talkState == kTalkFar) {
    if (s.nearActivity) return kTalkCodeDouble;
    return receiveActive ? kTalkCodeFar : kTalkCodeIdle;
  }
  if (!s.nearActivity) return kTalkCodeIdle;
  return receiveActive ? kTalkCodeDouble : kTalkCodeNear;
}

// Uses the same DC filter and pr_ as ProcessReceive, so switching between measuring and processing
// does not restart the mean. MeasureSend then reports pr_ to the echo control, so the receive
// block should be measured first.
void AecCore::MeasureReceive(float* block) {
  recvDc_.Process(block, L_);
  pr_ = Energy(block, L_) * invL_;
}

void AecCore::MeasureSend(float* block) {
  sendDc_.Process(block, L_);
  pm_ = Energy(block, L_) * invL_;
  echo_.TrackLevels(pr_, pm_);
}

void AecCore::SetSuppressionMode(int mode) {
  bypass_ = false;
  switch (mode) {
    case kCoreSuppressFullDuplex:
      switched_ = forced_ = false;
      break;
    case kCoreSuppressSwitched:
      switched_ = true;
      forced_ = false;
      break;
    case kCoreSuppressForcedAdaptation:
      switched_ = false;
      forced_ = true;
      break;
    case kCoreSuppressBypass:
      switched_ = forced_ = false;
      bypass_ = true;
      break;
    default:
      break;
  }
}

void AecCore::Metrics(float* out) const {
  const EchoControlState& s = echo_.state();
  const SuppressionGains& g = echo_.gains();
  // The slot order is what callers see, so entries must not move. Slot 1 has its sign flipped, and
  // slot 7 reads 0 while adaptation is off even if a step size is set.
  const float values[kCoreMetricCount] = {
      s.erle,
      -s.logGx,
      s.logEnvR,
      s.logEnvM,
      s.logEnvE,
      outPower_,
      pr_,
      s.adapt ? s.mu0 : 0.0f,
      recvTarget_,
      sendTarget_,
      g.predictedResidual(),
      s.logNearLevel,
      s.logRecvPeak,
      g.sendGain(),
      g.receiveGain(),
      s.lastPr,
      s.lastPm,
      s.lastPe,
      0.0f,
      0.0f,
  };
  std::memcpy(out, values, sizeof values);
}

void AecCore::Probe(float* out) const {
  const EchoControlState& s = echo_.state();
  const SuppressionGains& g = echo_.gains();
  // Slot 0 belongs to the caller's size mark, so these 43 values go to slots 1 to 43; entry k of
  // the array lands in slot k + 1.
  const float values[kCoreProbeCount - 1] = {
      0.0f,
      echo_.envR(),
      echo_.envM(),
      echo_.envE(),
      s.lastPx,
      s.clampedRecvPower,
      s.recvPeak,
      s.xs,
      s.xp,
      s.xmax,
      s.refThreshold,
      s.sendFloor,
      s.nearThreshold,
      s.recvFloor,
      s.farThreshold,
      s.notNear,
      s.refQuietWeight,
      s.refStrongWeight,
      s.refQuietWeight,
      s.echoFree,
      s.adaptWeight,
      s.gx,
      s.gc,
      static_cast<float>(s.satHold),
      s.bandNear,
      s.nearLevel,
      static_cast<float>(s.nearActivity),
      static_cast<float>(s.adapt),
      static_cast<float>(s.returnLossAlarm),
      static_cast<float>(s.erleOk),
      filter_.resetRequested() ? 1.0f : 0.0f,
      static_cast<float>(s.talkState),
      s.mu0,
      s.maskingLevel,
      g.predictedResidual(),
      g.receiveGain(),
      g.sendGain(),
      g.g3(),
      g.g4(),
      s.lastPr,
      s.lastPx,
      s.lastPm,
      s.lastPe,
  };
  std::memcpy(out + 1, values, sizeof values);
}

void AecCore::Levels(float* out) const {
  const SuppressionGains& g = echo_.gains();
  const float micMax = echo_.state().micMax;
  if (enabled_) {
    // The envelopes are powers, so an amplitude gain enters squared: an envelope of 1e6 with a
    // gain of 0.5 becomes 250000, or about 54 dB. When disabled, no such gain reaches the output,
    // and the microphone envelope stands in for the residual's.
    out[0] = LevelDb(echo_.envR() * g.receiveGain() * g.receiveGain());
    out[1] = LevelDb(echo_.envE() * g.sendGain() * g.sendGain());
  } else {
    out[0] = LevelDb(echo_.envR());
    out[1] = LevelDb(echo_.envM());
  }
  out[2] = LevelDb(micMax);
}

int32_t AecCore::TrackDelay(int resetRequest) {
  const EchoControlState& s = echo_.state();
  const DelayDecision d =
      delay_.Track(DelayBlock{s.adapt != 0, pm_, pe_, s.erle}, filter_.taps(), CoreTapFloats(L_), resetRequest != 0);
  // Clearing the echo control's request and asking the filter directly keeps a request still
  // pending from being passed on again by the next send block.
  if (d.restart) {
    echo_.RestartCanceller();
    echo_.ClearResetRequest();
    filter_.RequestReset();
  }
  return d.shift;
}

size_t CoreStateSize(int nonzero) { return nonzero ? sizeof(AecCore) : 0; }
size_t CoreRingSize(int nonzero) { return nonzero ? sizeof(float) * BlockFilter::kRingFloats : 0; }

HRESULT CoreInit(AecCoreRecord* core, ConfigSource* config) {
  if (core == nullptr || core->state == nullptr || core->coefficients == nullptr || core->spectra == nullptr ||
      core->taps == nullptr || core->tailTaps == nullptr) {
    return E_FAIL;
  }
  // The work arrays depend on these limits: a block above 60 would overrun them, and one of 30
  // would need 98 history samples where 88 fit.
  if (core->blockLength < kCoreMinBlock || core->blockLength > kCoreMaxBlock) return E_FAIL;
  if (reinterpret_cast<uintptr_t>(core->state) % alignof(AecCore) != 0) return E_FAIL;
  // Before this point the state is raw memory. The other entry points test only for null, so they
  // must not be called until CoreInit has returned S_OK.
  AecCore* state = new (core->state) AecCore();
  state->Init(core, config, true);
  return S_OK;
}

void CoreReset(AecCoreRecord* core) {
  if (core == nullptr || core->state == nullptr) return;
  core->state->Init(core, nullptr, false);
}

// Leaves core->state pointing at the ended object, so no other call may follow on this record
// unless CoreInit succeeds again.
void CoreDestroy(AecCoreRecord* core) {
  if (core == nullptr || core->state == nullptr) return;
  core->state->~AecCore();
}

void CoreProcessReceive(AecCoreRecord* core, float* in, float* out) {
  if (core == nullptr || core->state == nullptr || in == nullptr || out == nullptr) return;
  core->state->ProcessReceive(in, out);
}

void CoreSetReference(AecCoreRecord* core, const float* reference) {
  if (core == nullptr || core->state == nullptr || reference == nullptr) return;
  core->state->SetReference(reference);
}

void CoreProcessSend(AecCoreRecord* core, float* mic, float* out) {
  if (core == nullptr || core->state == nullptr || mic == nullptr || out == nullptr) return;
  core->state->ProcessSend(core, mic, out);
}

void CoreAdapt(AecCoreRecord* core) {
  if (core == nullptr || core->state == nullptr) return;
  core->state->Adapt();
}

// Switching on resets nothing: the filter, histories and ramps resume from where they stood when
// the core was disabled.
void CoreEnable(AecCoreRecord* core) {
  if (core != nullptr && core->state != nullptr) core->state->enabled_ = true;
}

void CoreDisable(AecCoreRecord* core) {
  if (core != nullptr && core->state != nullptr) core->state->enabled_ = false;
}

bool CoreIsEnabled(const AecCoreRecord* core) {
  return core != nullptr && core->state != nullptr && core->state->enabled_;
}

void CoreSetSuppressionMode(AecCoreRecord* core, int mode) {
  if (core != nullptr && core->state != nullptr) core->state->SetSuppressionMode(mode);
}

void CoreMeasureReceive(AecCoreRecord* core, float* block) {
  if (core == nullptr || core->state == nullptr || block == nullptr) return;
  core->state->MeasureReceive(block);
}

void CoreMeasureSend(AecCoreRecord* core, float* block) {
  if (core == nullptr || core->state == nullptr || block == nullptr) return;
  core->state->MeasureSend(block);
}

void CoreGetTaps(const AecCoreRecord* core, float* buffer, int count) {
  if (core == nullptr || core->state == nullptr || buffer == nullptr) return;
  core->state->GetTaps(buffer, count);
}

void CoreGetMetrics(const AecCoreRecord* core, float* metrics) {
  if (core == nullptr || core->state == nullptr || metrics == nullptr) return;
  core->state->Metrics(metrics);
}

void CoreGetProbeRecord(const AecCoreRecord* core, float* probe) {
  if (core == nullptr || core->state == nullptr || probe == nullptr) return;
  // An exact float comparison is fine here, as 44 is represented exactly. On a mismatch the buffer
  // stays untouched.
  if (probe[0] != static_cast<float>(kCoreProbeCount)) return;
  core->state->Probe(probe);
}

void CoreGetLevels(const AecCoreRecord* core, float* levels) {
  if (core == nullptr || core->state == nullptr || levels == nullptr) return;
  core->state->Levels(levels);
}

void CoreTrackDelay(AecCoreRecord* core, int resetRequest, int32_t* shift) {
  int32_t result = 0;
  if (core != nullptr && core->state != nullptr) result = core->state->TrackDelay(resetRequest);
  // A null core still yields a shift of 0, and a null `shift` drops only the answer: the tracking
  // and a possible restart have already happened.
  if (shift != nullptr) *shift = result;
}

}  // namespace hwdsp
