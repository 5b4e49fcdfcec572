/*
 * Levels by peaks of block power: Update averages neighbouring powers, tests the middle of five
 * averages for a local maximum and passes a hit to SpeechUpdate. That revises the tracked power
 * and the target gain, which Update then smooths into the returned gain. Init has to run first,
 * because the start power and both speech limits derive from the loaded parameters.
 */
#include "agc/receive_agc.h"

#include <cmath>

#include "core/float_guards.h"

namespace hwdsp {

void ReceiveAgc::Init(ConfigSource* source) {
  if (LoadAgcParameters(params_, source)) {
    enabled_ = params_.enableAgc;
    nfe_.Configure(params_.nfeKcr, params_.nfeKUp, params_.nfeMinNf, params_.nfeMaxNf);
    nfe_.SetFloor(params_.nfeInitNf);
  }
  const float pt = params_.targetPower;
  sp_ = pt;
  p0_ = 0;
  for (float& a : a_) a = 0;
  nfCopy_ = params_.nfeInitNf;
  ratio_ = gt_ = gs_ = 1.0f;
  spUpper_ = 2.0f * pt / (params_.minGain * params_.minGain);
  spLower_ = 0.5f * pt / (params_.maxGain * params_.maxGain);
}

float ReceiveAgc::Update(float pr) {
  a_[4] = a_[3];
  a_[3] = a_[2];
  a_[2] = a_[1];
  a_[1] = a_[0];
  a_[0] = (pr + p0_) / 2.0f;
  p0_ = pr;

  nfCopy_ = nfe_.Update(a_[0], 1.0f);
  float th = params_.nfThreshFactor * nfCopy_;
  if (th < params_.fixedThreshold) th = params_.fixedThreshold;

  const float peak = a_[2];
  const bool isPeak = a_[4] < peak && a_[3] <= peak && a_[1] < peak && a_[0] < peak && a_[3] > th && a_[1] > th &&
                      (a_[4] > th || a_[0] > th);
  if (isPeak) SpeechUpdate(peak);

  gs_ = FlushTiny(gs_ + (gt_ - gs_) * params_.alphaGain);
  if (gt_ > 2.0f) gt_ = gt_ - 0.0001f;
  return gs_;
}

void ReceiveAgc::SpeechUpdate(float p) {
  if (p > 2.0f * sp_) p = 2.0f * sp_;
  if (p < 0.5f * sp_) p = 0.5f * sp_;
  sp_ = ClampF(sp_ + (p - sp_) * params_.alphaPower, spLower_, spUpper_);
  const float pt = params_.targetPower;
  float c = 1.0f;
  if (sp_ > params_.deadZoneUpperP * pt || sp_ < params_.deadZoneLowerP * pt) {
    ratio_ = std::sqrt(pt / sp_);
    c = ClampF((ratio_ - 1.0f) * params_.adjustStep + 1.0f, 0.5f, 1.5f);
  }
  // The step starts from gs_, the gain reached so far, not from gt_. Inside the dead zone c is 1,
  // so a peak stops a gain movement still under way.
  gt_ = ClampF(c * gs_, params_.minGain, params_.maxGain);
}

}  // namespace hwdsp
