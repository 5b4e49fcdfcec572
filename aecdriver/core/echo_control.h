// Echo control: once per send block it watches the four signals of the canceller (receive, reference,
// microphone, residual) and decides what the filter and the residual gains do. It estimates noise
// floors, the loudspeaker-to-microphone gain (external gain) and the canceller's own gain (whose inverse
// is the ERLE), a near-end level, the talk state, double talk and saturation, and from these the
// adaptation flag, the filter and scaler steps and the two residual gain targets.
//
// Threading: part of the echo-canceller core; its caller serialises every call.
#pragma once

#include <cstdint>

#include "core/core_config.h"
#include "core/level_estimators.h"
#include "core/suppression_gains.h"

namespace hwdsp {

// The block levels and flags of one send block.
struct EchoControlInputs {
  float pr;            // latest receive block power
  float pm, pe, px;    // microphone, residual (the microphone power in bypass), reference
  float peakY, peakM;  // peak magnitudes of echo estimate and microphone (0 unless the block is loud)
  float bn;            // band near estimate of this block
  float bf;            // band floor total
  float scaler;        // echo-estimate scaler a
  bool bypass, switchedGains, forcedAdaptation;
};

// The state echo control keeps, named after what it holds; reports read it.
struct EchoControlState {
  int32_t blockCounter;
  float recvPeak, logRecvPeak;  // S
  float clampedRecvPower;
  float xs, xp, xmax, refThreshold;                    // smoothed reference, reference peak, slow maximum, T
  float bandNear;                                      // Dn
  float notNear;                                       // nN
  float echoFree;                                      // gS
  float refStrongWeight, refQuietWeight, adaptWeight;  // wRef, wNf, wA
  float sendFloor, recvFloor;                          // NfS, NfR
  float nearThreshold, farThreshold;                   // NF, NFr
  float gx, logGx, gc, erle;
  float nearLevel, logNearLevel;  // N
  int32_t nearActivity;
  int32_t satHold;
  float engageCounter;
  int32_t returnLossAlarm;
  int32_t erleOk;
  int32_t talkState;
  int32_t doubleTalk;
  float maskingLevel;
  float bandEchoFactor;  // F, used by the next block's band estimate
  float mu0, scalerStep;
  int32_t adapt;
  int32_t resetRequest;  // the filter's reset request, set on divergence
  float lastPr, lastPm, lastPe, lastPx;
  float logEnvR, logEnvM, logEnvE;
  float micMax;  // largest microphone power of the last 251 blocks
};

class EchoControl {
 public:
  static constexpr int kMicRing = 251;

  // Starting values; loads the configuration on the first call (from `source`, may be null).
  void Init(ConfigSource* source);
  // One block: levels, talk detection and adaptation first, then the residual gains.
  void Step(const EchoControlInputs& in);
  // Pass-through: only the receive and microphone trackers and the microphone maximum.
  void TrackLevels(float pr, float pm);
  // The receive limiter, per receive block with its power before the receive ramp.
  void LimitReceive(float pr);
  // After a delay shift or a forced restart: the alarm is raised, the canceller gain starts again and
  // the filter is reset at its next adaptation step.
  void RestartCanceller();

  const EchoControlParams& params() const { return params_; }
  const EchoControlState& state() const { return s_; }
  const SuppressionGains& gains() const { return gains_; }
  float envR() const { return trackR_.envelope(); }
  float envM() const { return trackM_.envelope(); }
  float envE() const { return trackE_.envelope(); }
  // The filter's reset request is taken by the core when it hands it to the filter.
  void ClearResetRequest() { s_.resetRequest = 0; }

 private:
  void TrackReference(float px);
  void NearEvidence(const EchoControlInputs& in, float dn);
  void ReferenceActivity(float pm);
  void AdaptationWeight();
  void NoiseFloors(float pm, float pe, float pr);
  void Estimators(const EchoControlInputs& in);
  void NearLevel(float dn, float pe);
  void Alarms();
  void TalkState();
  void Adaptation(const EchoControlInputs& in);
  void PushMicPower(float pm);
  float Compensate(float u, float reject, float adjust) const;

  EchoControlParams params_{};  // zero-filled: no marker until the first Init
  EchoControlState s_{};
  PeakTracker trackR_, trackM_, trackE_;
  NoiseFloorEstimator nfeSin_, nfeRin_;
  GainEstimator sgeExt_, sgeEc_;
  SuppressionGains gains_;
  float micRing_[kMicRing] = {};
  int micIndex_ = 0;
};

}  // namespace hwdsp
