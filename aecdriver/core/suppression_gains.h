// The two residual gains of the echo canceller: the receive gain rg on the loudspeaker signal and the
// send gain sg on the residual. Full-duplex rules keep the send path open unless residual echo would be
// audible above the masking level; switched rules (switched mode, bypass, return-loss alarm) let one
// direction through at a time; a silence decay lowers the send gain towards inaudibility when nobody
// speaks; a receive limiter protects the microphone from saturation.
//
// Threading: part of the echo-canceller core; its caller serialises every call.
#pragma once

#include <cstdint>

#include "core/core_config.h"

namespace hwdsp {

inline constexpr int32_t kTalkNear = 1;  // the far end is not the only talker
inline constexpr int32_t kTalkFar = 2;

// What echo control found in this send block.
struct GainInputs {
  int32_t talkState;
  bool doubleTalk;
  bool nearActivity;
  bool returnLossAlarm;
  float engageCounter;  // silence engage counter
  float maskingLevel;   // M
  float gc, gx;         // canceller gain, external gain
  float xp;             // reference peak power
  float pe;             // residual power of the block (the microphone power in bypass)
  bool switchedGains;
  bool bypass;
};

class SuppressionGains {
 public:
  // Both gains and the two reported figures start at 0, so both directions fade in.
  void Init() { rg_ = sg_ = g3_ = g4_ = q_ = 0; }
  // Once per send block.
  void Step(const EchoControlParams& p, const GainInputs& in);
  // Once per receive block with its power before the receive ramp; `nearLevel` is echo control's N.
  // May lower rg and, with an external gain above the alarm threshold, start the saturation hold.
  void LimitReceive(const EchoControlParams& p, float pr, float gx, float nearLevel, int32_t& satHold);

  float receiveGain() const { return rg_; }
  float sendGain() const { return sg_; }
  float g3() const { return g3_; }
  float g4() const { return g4_; }
  float predictedResidual() const { return q_; }

 private:
  void NearRules(const EchoControlParams& p, const GainInputs& in, bool silenceDetection);
  void FarRules(const EchoControlParams& p, const GainInputs& in, bool silenceDetection);
  void TowardsSend(const EchoControlParams& p);
  void TowardsReceive(const EchoControlParams& p);
  void SilenceDecay(const EchoControlParams& p, float pe);
  float PredictResidual(const EchoControlParams& p, const GainInputs& in) const;

  float rg_ = 0, sg_ = 0, g3_ = 0, g4_ = 0, q_ = 0;
};

}  // namespace hwdsp
