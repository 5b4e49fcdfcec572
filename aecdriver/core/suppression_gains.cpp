/*
 * Moves the receive and send gains one smoothing step per send block towards targets chosen by the
 * talk state. Step picks the far or the near rules; switched operation, bypass and the return-loss
 * alarm trade one direction against the other, while the remaining cases weigh the predicted
 * residual echo against the masking level. LimitReceive works on the same receive gain between
 * steps and can only lower it, so recovery comes from later steps.
 */
#include "core/suppression_gains.h"

#include <cmath>

#include "core/float_guards.h"

namespace hwdsp {
namespace {

// Largest product of the two gains in switched operation: 23 dB of loss over the loop.
constexpr float kSwitchedProduct = 0.005f;

inline float Move(float x, float target, float rate) { return x + (target - x) * rate; }

// The figure that carries the other one down, keeping their product at most the switched limit.
inline void LimitProduct(float up, float& down) {
  // Reached only with both figures above 0, so the division is defined; up = 0.5 caps down at
  // 0.01.
  if (up * down > kSwitchedProduct) down = kSwitchedProduct / up;
}

}  // namespace

float SuppressionGains::PredictResidual(const EchoControlParams& p, const GainInputs& in) const {
  return (in.gc + p.ecGainMin) * in.gx * in.xp;
}

void SuppressionGains::TowardsSend(const EchoControlParams& p) {
  sg_ = Move(sg_, 1.0f, p.aUp);
  rg_ = Move(rg_, 0.0f, p.aDown);
  LimitProduct(sg_, rg_);
}

void SuppressionGains::TowardsReceive(const EchoControlParams& p) {
  rg_ = Move(rg_, 1.0f, p.aUp);
  sg_ = Move(sg_, 0.0f, p.aDown);
  LimitProduct(rg_, sg_);
}

void SuppressionGains::SilenceDecay(const EchoControlParams& p, float pe) {
  const float level = p.sdInAudibleLevelP;
  // The gain is an amplitude and pe a power, hence the square. Above the level the gain closes 1 -
  // k of the gap to sqrt(level / pe): with level 100, pe 10000 and k 0.97, a gain of 1 goes to
  // 0.973.
  if (sg_ * sg_ * pe <= level) {
    sg_ = p.sdInAudibleDecayFactor * sg_;
  } else {
    const float k = p.sdAudibleDecayFactor;
    sg_ = k * sg_ + (1.0f - k) * std::sqrt(level / (pe + 1e-7f) + 1e-7f);
  }
}

void SuppressionGains::NearRules(const EchoControlParams& p, const GainInputs& in, bool silenceDetection) {
  const bool decay = silenceDetection && in.engageCounter == 0.0f;
  if (in.switchedGains || in.bypass) {
    TowardsSend(p);
  } else if (in.returnLossAlarm) {
    if (silenceDetection) {
      rg_ = Move(rg_, 0.0f, p.aDown);
      if (decay) {
        SilenceDecay(p, in.pe);
      } else {
        sg_ = Move(sg_, 1.0f, p.aUp);
      }
    } else {
      TowardsSend(p);
    }
  } else {
    if (in.nearActivity) {
      sg_ = Move(sg_, 1.0f, p.aUp);
    } else if (decay) {
      SilenceDecay(p, in.pe);
    } else {
      sg_ = Move(sg_, p.soutGainIdle, p.aUpSlow);
    }
    q_ = PredictResidual(p, in);
    const float masked = 2.0f * p.effEchoMaskFactor * in.maskingLevel;
    float t = p.routGainNearEndAct;
    // The square root turns the power ratio into a gain. With a masked power of 126 and a
    // predicted 504 the target is half of routGainNearEndAct.
    if (q_ > 0.0f && q_ > masked) t = std::sqrt(masked / q_) * p.routGainNearEndAct;
    t = ClampF(t, 0.0f, 1.0f);
    rg_ = Move(rg_, t, t >= rg_ ? p.aUp : p.aDown);
  }
  g4_ = Move(g4_, 1.0f, p.aUp);
  g3_ = Move(g3_, 0.001f, p.aDown);
  LimitProduct(g4_, g3_);
}

void SuppressionGains::FarRules(const EchoControlParams& p, const GainInputs& in, bool silenceDetection) {
  const bool decay = silenceDetection && in.engageCounter == 0.0f;
  if (in.switchedGains || in.bypass || in.returnLossAlarm) {
    TowardsReceive(p);
  } else {
    float tr = in.doubleTalk ? p.lRoutGainMinDouble : 1.0f;
    q_ = PredictResidual(p, in);
    const float m = in.maskingLevel;
    const float maskedPart = p.effEchoMaskFactor * m;
    float s = 0.0f;
    if (q_ <= 0.0f || q_ <= maskedPart) {
      s = p.soutGainFarEndAct;
      // With routGainNearEndAct at 0.7 this sets the double-talk receive target to 0.84, since the
      // echo is already masked.
      if (in.doubleTalk) tr = 1.2f * p.routGainNearEndAct;
    } else if (q_ < m && m - maskedPart > 0.0f) {
      // Between the masked part and the full masking level the send gain falls linearly to 0.
      s = p.soutGainFarEndAct * (m - q_) / (m - maskedPart);
    }
    rg_ = Move(rg_, tr, p.aUp);
    // Without near activity the send target goes no higher than the idle gain, even when the echo
    // is masked.
    if (!in.nearActivity && s > p.soutGainIdle) s = p.soutGainIdle;
    if (decay) {
      SilenceDecay(p, in.pe);
    } else if (s < sg_) {
      sg_ = Move(sg_, s, p.aDown);
    } else {
      sg_ = Move(sg_, s, in.nearActivity ? p.aUp : p.aUpSlow);
    }
  }
  g3_ = Move(g3_, 1.0f, p.aUp);
  g4_ = Move(g4_, 0.001f, p.aDown);
  LimitProduct(g3_, g4_);
}

void SuppressionGains::Step(const EchoControlParams& p, const GainInputs& in) {
  const bool silenceDetection = p.doSilenceDetection == 1.0f;
  if (in.talkState == kTalkFar) {
    FarRules(p, in, silenceDetection);
  } else {
    NearRules(p, in, silenceDetection);
  }
  // Overrides whatever the rules just did, but leaves g3_ and g4_ moving.
  if (p.enableGainManagement == 0.0f) rg_ = sg_ = 1.0f;
  rg_ = FlushTiny(rg_);
  sg_ = FlushTiny(sg_);
  g3_ = FlushTiny(g3_);
  g4_ = FlushTiny(g4_);
}

void SuppressionGains::LimitReceive(const EchoControlParams& p, float pr, float gx, float nearLevel, int32_t& satHold) {
  constexpr float kMicLimit = 1073741824.0f;  // 2^30: predicted microphone power
  constexpr float kPlayLimit = 134217728.0f;  // 2^27: played power
  constexpr float kPlayCheck = 150323856.0f;
  const float gxCapped = gx < p.extGainNotOKThresh ? gx : p.extGainNotOKThresh;
  const float e = gxCapped * p.rinHeadRoomFactorP * pr + nearLevel;
  if (e > kMicLimit) {
    const float g = std::sqrt(kMicLimit / e);
    if (g < rg_) rg_ = g;
    // gxCapped cannot exceed the threshold, so the uncapped gain decides on the hold.
    if (gx > p.extGainNotOKThresh) satHold = p.overSatCountStart;
  }
  if (pr > kPlayCheck) {
    const float g = std::sqrt(kPlayLimit / pr);
    if (g < rg_) rg_ = g;
  }
}

}  // namespace hwdsp
