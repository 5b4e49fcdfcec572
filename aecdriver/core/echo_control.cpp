/*
 * Turns the powers of each block into the echo canceller's decisions: echo and residual gains,
 * noise floors, talk state, alarms, adaptation step and the inputs of the gain stage. Step runs
 * the stages in a fixed order over the shared state s_, so each stage reads what earlier ones left
 * and, for values set further down, those of the previous block. Init must come first, since it
 * loads the parameters and sets up the estimators. TrackLevels, LimitReceive and RestartCanceller
 * work on the same state outside Step.
 */
#include "core/echo_control.h"

#include <cmath>

#include "core/float_guards.h"

namespace hwdsp {
namespace {

constexpr int32_t kBlockPeriod = 125;
constexpr float kXmaxDecay = 0.933f;
constexpr float kXmaxLow = 1e7f;
constexpr float kXmaxHigh = 4e8f;
constexpr float kInitialLogGx = 1.3f;

inline float Max(float a, float b) { return a > b ? a : b; }
inline float Min(float a, float b) { return a < b ? a : b; }

}  // namespace

void EchoControl::Init(ConfigSource* source) {
  s_ = EchoControlState{};
  s_.xmax = kXmaxLow;
  s_.logGx = kInitialLogGx;
  s_.returnLossAlarm = 1;
  s_.talkState = kTalkFar;
  s_.mu0 = 0.05f;
  s_.scalerStep = 0.1f;
  trackR_.Reset();
  trackM_.Reset();
  trackE_.Reset();
  for (float& v : micRing_) v = 0;
  micIndex_ = 0;
  gains_.Init();

  // The load answers true only for a block without the marker, so later initialisations skip this
  // and the estimators and noise floors keep what they have learned.
  if (LoadEchoControlParameters(params_, source)) {
    const EchoControlParams& p = params_;
    sgeExt_.Configure({p.sgeExtGainKcr, p.sgeExtGainKcrUp, p.sgeExtGainKUp, p.sgeExtGainInitGain, p.sgeExtGainMaxGain,
                       p.sgeExtGainMinGain, p.sgeExtGainMaxCR});
    sgeEc_.Configure(
        {p.sgeEcKcr, p.sgeEcKcrUp, p.sgeEcKUp, p.sgeEcInitGain, p.sgeEcMaxGain, p.sgeEcMinGain, p.sgeEcMaxCR});
    sgeExt_.ResetToInitial();
    sgeEc_.ResetToInitial();
    nfeSin_.Configure(p.nfeSinKcr, p.nfeSinKUp, p.nfeSinMinNf, p.nfeSinMaxNf);
    nfeRin_.Configure(p.nfeRinKcr, p.nfeRinKUp, p.nfeRinMinNf, p.nfeRinMaxNf);
    nfeSin_.SetFloor(p.nfeSinInitNf);
    nfeRin_.SetFloor(p.nfeRinInitNf);
  }
  // The outputs start at the configured initial gains at every initialisation, the estimators keep theirs.
  s_.gx = params_.sgeExtGainInitGain;
  s_.gc = params_.sgeEcInitGain;
  s_.sendFloor = nfeSin_.floor();
  s_.recvFloor = nfeRin_.floor();
}

void EchoControl::TrackReference(float px) {
  s_.xs = FlushTiny(0.25f * px + 0.75f * s_.xs);
  // The peak rises at once and closes a quarter of the gap when falling: from 100 with a new power
  // of 20 it goes to 80.
  s_.xp = px > s_.xp ? px : FlushTiny(0.75f * s_.xp + 0.25f * px);
  if (px > s_.xmax) {
    s_.xmax = px;
  } else if (s_.blockCounter == 0) {
    // The slow decay, once in 125 blocks, lets the threshold derived from the maximum follow a
    // reference that has become quieter; the clamp below bounds it both ways.
    s_.xmax *= kXmaxDecay;
  }
  s_.xmax = ClampF(s_.xmax, kXmaxLow, kXmaxHigh);
  s_.refThreshold = params_.lroGEstFactor * s_.xmax;
}

// Lowers notNear when the residual exceeds the echo expected from gx and the reference peak. With
// nf = 100 and t = 40, a residual of 150 lies above 140 but not above 260, so f starts at 0.2.
// Both gx and the threshold are still the previous block's.
void EchoControl::NearEvidence(const EchoControlInputs& in, float dn) {
  const float nf = s_.nearThreshold;  // the previous block's
  float t = params_.hdInhibitionFactor * s_.gx * s_.xp;
  if (in.scaler > 1.0f) t *= in.scaler * in.scaler;
  const float pe = in.pe;
  float f = 1.0f;
  if (pe > nf + 4.0f * t) {
    f = 0.1f;
  } else if (pe > nf + t) {
    f = 0.2f;
  } else if (pe > nf + t / 4.0f) {
    f = 0.4f;
  } else if (pe > nf) {
    f = 0.7f;
  }
  const float envE = trackE_.envelope();
  const float q = (envE >= dn && envE > 0.0f) ? (envE - dn) / envE : 0.0f;
  f *= 0.25f + 0.75f * q;
  // A residual well above the microphone power comes from the canceller itself, so it does not
  // count as near speech.
  if (pe > nf && in.pm < 0.56f * pe) f = 1.0f;
  // Evidence of near speech takes effect at once, while recovery is smoothed by notNearBeta.
  s_.notNear = f < s_.notNear ? f : FlushTiny(s_.notNear + (f - s_.notNear) * params_.notNearBeta);
}

// Grades the reference against its threshold into three weights: a strong reference favours the
// gain estimators, a quiet one the send noise floor. The far threshold can overrule the grading,
// and a loud microphone caps g, so echoFree stays high only while both sides are quiet.
void EchoControl::ReferenceActivity(float pm) {
  const float xs = s_.xs, t = s_.refThreshold;
  float g, wRef, wNf;
  if (xs > 16.0f * t) {
    g = 0.0f, wRef = 1.0f, wNf = 0.0f;
  } else if (xs > 4.0f * t) {
    g = 0.01f, wRef = 0.6f, wNf = 0.01f;
  } else if (xs > t) {
    g = 0.3f, wRef = 0.2f, wNf = 0.1f;
  } else if (xs > t / 4.0f) {
    g = 0.6f, wRef = 0.1f, wNf = 0.6f;
  } else {
    g = 1.0f, wRef = 0.0f, wNf = 1.0f;
  }
  if (xs < s_.farThreshold) {
    g = 1.0f, wRef = 0.0f, wNf = 1.0f;
  } else if (xs < 4.0f * s_.farThreshold) {
    wRef *= 0.5f;
  }
  const float nf = s_.nearThreshold;
  if (pm > 16.0f * nf) {
    g = 0.0f;
  } else if (pm > 4.0f * nf) {
    g = Min(g, 0.1f);
  } else if (pm > nf) {
    g = Min(g, 0.4f);
  }
  s_.echoFree = g > s_.echoFree ? g : FlushTiny(0.9375f * s_.echoFree + 0.0625f * g);
  s_.refStrongWeight = wRef;
  s_.refQuietWeight = wNf;
}

void EchoControl::AdaptationWeight() {
  const float xp = s_.xp, t = s_.refThreshold;
  float w = 0.0f;
  if (xp > 16.0f * t) {
    w = 1.0f;
  } else if (xp > 4.0f * t) {
    w = 0.75f;
  } else if (xp > t) {
    w = 0.5f;
  } else if (xp > t / 4.0f) {
    w = 0.3f;
  }
  if (xp < s_.farThreshold) {
    w = 0.0f;
  } else if (xp < 4.0f * s_.farThreshold) {
    w *= 0.5f;
  }
  // Rises at once and halves the gap on the way down, so after the reference stops a weight of 1
  // goes to 0.5, then 0.25.
  s_.adaptWeight = w > s_.adaptWeight ? w : FlushTiny(s_.adaptWeight + 0.5f * (w - s_.adaptWeight));
}

void EchoControl::NoiseFloors(float pm, float pe, float pr) {
  const EchoControlParams& p = params_;
  // Taking the smaller of the two powers keeps echo in the microphone, or a diverged residual,
  // from lifting the floor. The weight is 0 while the reference is strong.
  s_.sendFloor = nfeSin_.Update(Min(pm, pe), (0.25f + 0.75f * s_.notNear) * s_.refQuietWeight);
  s_.nearThreshold = p.nearTlkThreshFactor * s_.sendFloor + p.sinMinLevelP;
  s_.recvFloor = nfeRin_.Update(pr, 1.0f);
  s_.farThreshold = p.farTlkThreshFactor * s_.recvFloor + p.rinMinLevelP;
}

// A level with the send noise floor taken out, keeping at least `reject` of it.
float EchoControl::Compensate(float u, float reject, float adjust) const {
  const float floor = s_.sendFloor;
  const float v = Max(u, floor);
  // Equals the larger of the two results, so there is no jump where they meet. With floor 10,
  // reject 0.1 and adjust 1, a level of 50 gives 40 and a level of 11 gives 1.1.
  return (1.0f - reject) * v <= adjust * floor ? reject * v : v - adjust * floor;
}

void EchoControl::Estimators(const EchoControlInputs& in) {
  const EchoControlParams& p = params_;
  const float wRef = s_.refStrongWeight;
  s_.gx = sgeExt_.Update(s_.xs, Compensate(trackM_.envelope(), p.extGainNfRejectFactor, p.extGainNfAdjustFactor), wRef,
                         wRef * s_.echoFree);
  s_.gc = sgeEc_.Update(Compensate(in.pm, p.ecGainNfRejectFactor, p.ecGainNfAdjustFactor),
                        Compensate(in.pe, p.ecGainNfRejectFactor, p.ecGainNfAdjustFactor), wRef,
                        wRef * s_.echoFree * s_.notNear);
  // The lower bound keeps the logarithm finite. A gc of 0.01 gives 2. It is taken before the
  // bypass override, so bypass does not change the ERLE.
  s_.erle = -std::log10(Max(s_.gc, 1e-30f));
  if (in.bypass) s_.gc = 1.0f;
  s_.logGx = std::log10(Max(s_.gx, 1e-30f));

  const float a = in.scaler;
  // Grows when the scaler moves either way from 1: 0.5 gives 4 and 2 gives 16.
  const float colour = a <= 1.0f ? (1.0f / a) * (1.0f / a) : a * a * a * a;
  s_.bandEchoFactor = (s_.gc + p.ecGainMin) * p.trlInhibitionFactor * s_.gx * 4.0f * colour;
}

void EchoControl::NearLevel(float dn, float pe) {
  // A hold forgets the near level and counts down one per block; the talk state and the adaptation
  // test later in Step see the lowered count.
  if (s_.satHold >= 1) {
    s_.nearLevel = 0.0f;
    dn = 0.0f;
    s_.satHold -= 1;
  } else {
    s_.satHold = 0;
  }
  dn = Max(dn, s_.sendFloor);
  s_.bandNear = dn;
  float n = s_.nearLevel;
  n = dn > n ? dn : n + (dn - n) * params_.alphaNearTrk;
  // A near level above the whole residual is too high, so it is pulled a further quarter of the
  // way towards dn.
  if (pe < n) n = n + (dn - n) * 0.25f;
  s_.nearLevel = FlushTiny(n);
  s_.logNearLevel = LogLevel(s_.nearLevel);
  s_.nearActivity = s_.nearLevel > s_.nearThreshold ? 1 : 0;
  if (s_.nearActivity) {
    s_.engageCounter = Min(s_.engageCounter + params_.sdEngageTime, params_.sdEngageTimeMax);
  } else {
    s_.engageCounter = Max(s_.engageCounter - 8.0f, 0.0f);
  }
}

void EchoControl::Alarms() {
  const EchoControlParams& p = params_;
  const float trl = s_.erle - s_.logGx;
  // Separate on and off thresholds keep the alarm from flickering. Clearing it needs both enough
  // total loss and a low enough gx, while either one failing sets it.
  if (!s_.returnLossAlarm) {
    if (trl < p.totalRlNotOKThresh || s_.gx > p.extGainNotOKThresh) s_.returnLossAlarm = 1;
  } else if (trl > p.totalRlOKThresh && s_.gx < p.extGainOKThresh) {
    s_.returnLossAlarm = 0;
  }
  if (!s_.erleOk) {
    if (s_.erle > p.erleOKThresh) s_.erleOk = 1;
  } else if (s_.erle < p.erleNotOKThresh) {
    // Divergence: start the canceller gain and the filter again.
    s_.erleOk = 0;
    sgeEc_.ResetToInitial();
    s_.resetRequest = 1;
    s_.erle = 0.0f;
    s_.gc = 1.0f;
  }
}

void EchoControl::TalkState() {
  const EchoControlParams& p = params_;
  // The sensitivity blends gx in: at 0 the receive peak is not scaled by gx, at 1 it is scaled by
  // gx in full.
  const float v = ((s_.gx - 1.0f) * p.extGainSensitivity + 1.0f) * p.sensitivityFactor * s_.recvPeak;
  const float n = s_.nearLevel;
  if (s_.talkState == kTalkFar) {
    // With a hysteresis factor of 0.5 and a near level of 100, far talk lasts until v is 50 or
    // less, and returns once v exceeds 100.
    s_.talkState = v > p.hysteresisFactor * n ? kTalkFar : kTalkNear;
  } else if (v > n) {
    s_.talkState = kTalkFar;
  }
  if (s_.satHold > 0) s_.talkState = kTalkFar;
  s_.doubleTalk = (s_.talkState == kTalkFar && s_.nearActivity && s_.recvPeak / 4.0f < n) ? 1 : 0;
}

void EchoControl::Adaptation(const EchoControlInputs& in) {
  const float trl = s_.erle - s_.logGx;
  float w = 1.0f;
  if (trl > 2.4f) {
    w = 0.4f;
  } else if (trl > 1.8f) {
    w = 0.6f;
  } else if (trl > 1.2f) {
    w = 0.8f;
  }
  // Any low factor lowers the confidence: 0.5 * 0.8 * 0.8 gives 0.32 and a step mu0 of 0.016. The
  // loss weight shrinks the step once the echo is already well reduced.
  const float c = s_.adaptWeight * s_.notNear * w;
  // Adapt on enough confidence, never in bypass or during a saturation hold.
  s_.adapt = (!in.bypass && s_.satHold <= 0 && c >= params_.minAdaptConfidence) ? 1 : 0;
  s_.mu0 = 0.05f * c;
  s_.scalerStep = (0.125f + 0.875f * s_.notNear) * s_.adaptWeight * 0.1f;
}

void EchoControl::PushMicPower(float pm) {
  const float leaving = micRing_[micIndex_];
  micRing_[micIndex_] = pm;
  micIndex_ = (micIndex_ + 1) % kMicRing;
  // Keeps the ring's maximum without a scan per block; a rescan is needed only when the value
  // leaving was the maximum and the new one is smaller.
  if (pm >= s_.micMax) {
    s_.micMax = pm;
  } else if (leaving >= s_.micMax) {
    // The maximum left the ring: look again.
    float m = micRing_[0];
    for (float v : micRing_) m = v > m ? v : m;
    s_.micMax = m;
  }
}

void EchoControl::Step(const EchoControlInputs& in) {
  const EchoControlParams& p = params_;
  s_.blockCounter = s_.blockCounter + 1 >= kBlockPeriod ? 0 : s_.blockCounter + 1;

  trackR_.Update(in.pr);
  trackM_.Update(in.pm);
  trackE_.Update(in.pe);
  s_.lastPr = in.pr, s_.lastPm = in.pm, s_.lastPe = in.pe, s_.lastPx = in.px;

  const float pr = in.pr < 0.0f ? 1.0f : in.pr;
  s_.clampedRecvPower = pr;
  s_.recvPeak = pr > s_.recvPeak ? pr : FlushTiny(0.75f * s_.recvPeak + 0.25f * pr);
  s_.logRecvPeak = LogLevel(s_.recvPeak);

  TrackReference(in.px);

  float d = in.bn - in.bf;
  // Small near excesses are enlarged so they are not lost beside the residual: with pe = 160, an
  // excess of 5 becomes 20, 20 becomes 40, and 50 stays.
  if (d < 0.0f) {
    d = 0.0f;
  } else if (d < in.pe / 16.0f) {
    d = 4.0f * d;
  } else if (d < in.pe / 4.0f) {
    d = 2.0f * d;
  }
  const float dn = in.bf + d;
  s_.bandNear = dn;

  NearEvidence(in, dn);
  ReferenceActivity(in.pm);
  AdaptationWeight();
  if (in.peakY > p.ySatThresh && in.peakM > p.sinSatThresh) s_.satHold = p.overSatCountStart;
  // Must follow the weight stages and precede the estimators, so that clipped blocks do not teach
  // them a wrong gain.
  if (s_.satHold > 0) {
    s_.refStrongWeight = 0.0f;
    s_.adaptWeight = 0.0f;
  }
  NoiseFloors(in.pm, in.pe, in.pr);
  Estimators(in);
  NearLevel(dn, in.pe);
  Alarms();
  TalkState();
  Adaptation(in);

  const float e = 1.4f * s_.sendFloor;
  // The noise part and the near level's excess over it are weighted separately: a floor of 10 and
  // a near level of 30 give 14 and 16.
  s_.maskingLevel = p.effNoiseFactor * e + (Max(e, s_.nearLevel) - e) * p.effNearFactor;

  GainInputs g{};
  g.talkState = s_.talkState;
  g.doubleTalk = s_.doubleTalk != 0;
  g.nearActivity = s_.nearActivity != 0;
  g.returnLossAlarm = s_.returnLossAlarm != 0;
  g.engageCounter = s_.engageCounter;
  g.maskingLevel = s_.maskingLevel;
  g.gc = s_.gc;
  g.gx = s_.gx;
  g.xp = s_.xp;
  g.pe = in.pe;
  g.switchedGains = in.switchedGains;
  g.bypass = in.bypass;
  gains_.Step(p, g);

  PushMicPower(in.pm);
  // Comes after Adaptation, so a forced request wins over low confidence, bypass and a saturation
  // hold.
  if (in.forcedAdaptation) s_.adapt = 1;
  s_.logEnvR = LogLevel(trackR_.envelope());
  s_.logEnvM = LogLevel(trackM_.envelope());
  s_.logEnvE = LogLevel(trackE_.envelope());
}

// Keeps the receive and microphone envelopes and the microphone maximum current without running
// the estimators, alarms or talk state; the residual's envelope stays as it was.
void EchoControl::TrackLevels(float pr, float pm) {
  trackR_.Update(pr);
  trackM_.Update(pm);
  PushMicPower(pm);
  s_.logEnvR = LogLevel(trackR_.envelope());
  s_.logEnvM = LogLevel(trackM_.envelope());
}

void EchoControl::LimitReceive(float pr) { gains_.LimitReceive(params_, pr, s_.gx, s_.nearLevel, s_.satHold); }

// Puts the canceller's own gain back to its start, with gc = 1 matching an ERLE of 0, and raises
// the alarm and the reset request. The estimator behind gx is left alone, and the next Step
// computes logGx from it again.
void EchoControl::RestartCanceller() {
  s_.returnLossAlarm = 1;
  s_.erleOk = 0;
  s_.resetRequest = 1;
  sgeEc_.ResetToInitial();
  s_.erle = 0.0f;
  s_.logGx = kInitialLogGx;
  s_.gc = 1.0f;
}

}  // namespace hwdsp
