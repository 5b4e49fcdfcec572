// The tuning values of the echo-canceller core: 77 for echo control and 17 for the receive gain control,
// each with a built-in default that a text value of the same name in the driver's key overrides.
// A block is loaded once per core instance (its marker says so); resets keep what was loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_services.h"

namespace hwdsp {

// Set in a parameter block once its values are loaded. The core state starts zero-filled, so a new core
// has no marker and loads at its first initialisation.
inline constexpr uint32_t kParamsLoadedMarker = 0x5AA5;

// Where the text values come from. ReadText fills `buffer` (NUL-terminated, at most `capacity` bytes
// including the terminator) and returns true, or returns false when the key or the value cannot be read.
class ConfigSource {
 public:
  virtual ~ConfigSource() = default;
  virtual bool ReadText(const char* name, char* buffer, size_t capacity) = 0;
  // One line for the developer; a replaced value is reported here.
  virtual void DebugPrint(const char* text) = 0;
};

// Echo control's 77 values. Members follow the value names; the estimator groups are prefixed.
struct EchoControlParams {
  float ecGainMin;
  float sgeExtGainKcr, sgeExtGainKcrUp, sgeExtGainKUp, sgeExtGainInitGain, sgeExtGainMaxGain, sgeExtGainMinGain,
      sgeExtGainMaxCR;
  float sgeEcKcr, sgeEcKcrUp, sgeEcKUp, sgeEcInitGain, sgeEcMaxGain, sgeEcMinGain, sgeEcMaxCR;
  float nfeSinKcr, nfeSinKUp, nfeSinInitNf, nfeSinMaxNf, nfeSinMinNf;
  float nfeRinKcr, nfeRinKUp, nfeRinInitNf, nfeRinMaxNf, nfeRinMinNf;
  float sensitivityFactor, hdInhibitionFactor, trlInhibitionFactor, notNearBeta, alphaNearTrk;
  float totalRlOKThresh, totalRlNotOKThresh, erleOKThresh, erleNotOKThresh, erleOKForCoeffRead, erleInversion,
      erleOKDuration;
  float extGainNotOKThresh, extGainOKThresh, nearTlkThreshFactor, farTlkThreshFactor;
  float soutGainFarEndAct, soutGainIdle, routGainNearEndAct, lRoutGainMinDouble, hysteresisFactor;
  float effNoiseFactor, effNearFactor, effEchoMaskFactor, rinHeadRoomFactorP;
  float sinMinLevelP, rinMinLevelP, silentBlockThresh, inAudibleLevelP;
  float extGainNfRejectFactor, extGainNfAdjustFactor, ecGainNfRejectFactor, ecGainNfAdjustFactor, lroGEstFactor;
  float aUp, aUpSlow, aDown, minAdaptConfidence;
  float ySatThresh, sinSatThresh;
  int32_t overSatCountStart;  // truncated towards zero when loaded
  float extGainSensitivity, enableGainManagement, sendIdleNfFactor, doSilenceDetection, inAudibleGainFactor,
      accelDeclineFactor;
  float sdAudibleDecayFactor, sdInAudibleDecayFactor, sdInAudibleLevelP, sdEngageTimeMax, sdEngageTime;
  uint32_t marker;
};

// The receive gain control's 17 values.
struct AgcParams {
  int32_t enableAgc;  // truncated towards zero when loaded; the gain control works only when it is 1
  float nfeKcr, nfeKUp, nfeInitNf, nfeMaxNf, nfeMinNf;
  float alphaGain, alphaPower, adjustStep, targetPower, deadZoneUpperP, deadZoneLowerP, nfThreshFactor, spThreshFactor,
      maxGain, minGain, fixedThreshold;
  uint32_t marker;
};

// Fill the block from `source` unless it carries the marker already; returns true when it loaded.
// Values that are missing or unreadable take their default silently. A value that is not finite, lies
// outside the range the core can work with (a zero divisor, a rate that would make a smoother diverge,
// a count beyond the integer range), or inverts a lower/upper pair, takes its default instead and is
// reported with one debug line. `source` may be null: every value takes its default.
bool LoadEchoControlParameters(EchoControlParams& params, ConfigSource* source);
bool LoadAgcParameters(AgcParams& params, ConfigSource* source);

// The core's settings one by one, echo control's then the receive gain control's, for a tool that checks
// a value before the driver reads it: the name and the range a value must lie in (inclusive).
struct CoreSettingInfo {
  const char* name;
  double lo, hi;
};
size_t CoreSettingCount();
// False past the last.
bool CoreSetting(size_t index, CoreSettingInfo* info);

// The built-in defaults, as a block without the marker.
EchoControlParams DefaultEchoControlParams();
AgcParams DefaultAgcParams();

// Reads the text values of the driver's key through the registry interface (opened by its absolute ANSI
// path for every value) and prints through the debug interface; either pointer may be null.
class RegistryConfigSource final : public ConfigSource {
 public:
  RegistryConfigSource(IHostRegistry* registry, const char* keyPath, IHostDebug* debug)
      : registry_(registry), keyPath_(keyPath), debug_(debug) {}
  bool ReadText(const char* name, char* buffer, size_t capacity) override;
  void DebugPrint(const char* text) override;

 private:
  IHostRegistry* registry_;
  const char* keyPath_;
  IHostDebug* debug_;
};

}  // namespace hwdsp
