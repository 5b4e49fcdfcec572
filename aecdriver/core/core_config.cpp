/*
 * Fills the echo control and gain control parameter blocks from named text values. Two tables tie
 * each name to a default, an accepted range and a struct member, and one generic loader walks
 * either table, asks the ConfigSource for text, and stores the parsed number or the default.
 * Bounds that form a pair are then checked against each other, and a marker in the block makes
 * later loads do nothing. The same tables answer queries about the settings and supply the
 * defaults, so a new row reaches all of these uses. RegistryConfigSource is the source that reads
 * from the registry.
 */
#include "core/core_config.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "host/config_number.h"

namespace hwdsp {
namespace {

// Ranges a loaded value must lie in (inclusive). They are wide: they only keep out what the core cannot
// work with, such as a zero divisor, a smoother that would diverge, or a count beyond the integer range.
struct Range {
  // Kept in double so that a parsed value is judged before it is narrowed to float.
  double lo, hi;
};
constexpr Range kRate{0.0, 1.0};             // smoothing weight of a recursive average
constexpr Range kFactor{0.0, 1e6};           // non-negative multiplier or ratio
constexpr Range kSigned{-1e6, 1e6};          // sign harmless
constexpr Range kLevel{0.0, 1e12};           // power on the 16-bit scale
constexpr Range kLog{-100.0, 100.0};         // log10 threshold
constexpr Range kDivisorGain{1e-9, 1e6};     // gain the estimators divide by
constexpr Range kRise{0.0, 10.0};            // noise-floor rise factor per block
constexpr Range kTarget{0.0, 10.0};          // residual gain target
// Rows that fill an integer member need a range inside int32, such as this one or kSwitch; kAny
// reaches 1e12 and would let the conversion overflow.
constexpr Range kCount{-1e6, 1e6};           // used as an integer
constexpr Range kAny{-1e12, 1e12};           // flags and values no processing uses
constexpr Range kMaskFraction{0.0, 0.999};   // share of a level: 1 would zero a denominator
constexpr Range kPositiveLevel{1e-6, 1e12};  // a level divided by
constexpr Range kGainLimit{1e-6, 1e3};       // gain bound squared into a divisor
constexpr Range kSwitch{-1e9, 1e9};          // used as an integer switch

// One setting. The default is stored without a range check, so a new row must itself keep its
// default inside the range, and paired bounds must have defaults in the right order.
template <class Block>
struct Entry {
  const char* name;
  float defaultValue;
  Range range;
  float Block::*real;  // exactly one of these is set
  int32_t Block::*integer;
};

using EcEntry = Entry<EchoControlParams>;
using AgcEntry = Entry<AgcParams>;
using E = EchoControlParams;
using A = AgcParams;

// Covers float members only, leaving the integer pointer null. An integer setting has to be
// written out as a full entry, as OverSatCountStart is.
#define F(name, def, range, member) \
  EcEntry { name, def, range, &E::member, nullptr }
// The read order is fixed, though it has no effect on the result.
constexpr EcEntry kEchoControlTable[] = {
    F("EcGainMin", 0.004f, kFactor, ecGainMin),
    F("SgeExtGain.Kcr", 0.12f, kFactor, sgeExtGainKcr),
    F("SgeExtGain.KcrUp", 0.06f, kFactor, sgeExtGainKcrUp),
    F("SgeExtGain.KUp", 0.0056f, kFactor, sgeExtGainKUp),
    F("SgeExtGain.InitGain", 40.0f, kDivisorGain, sgeExtGainInitGain),
    F("SgeExtGain.MaxGain", 400.0f, kDivisorGain, sgeExtGainMaxGain),
    F("SgeExtGain.MinGain", 0.003f, kDivisorGain, sgeExtGainMinGain),
    F("SgeExtGain.MaxCR", 2.5f, kFactor, sgeExtGainMaxCR),
    F("SgeEc.Kcr", 0.08f, kFactor, sgeEcKcr),
    F("SgeEc.KcrUp", 0.04f, kFactor, sgeEcKcrUp),
    F("SgeEc.KUp", 0.0056f, kFactor, sgeEcKUp),
    F("SgeEc.InitGain", 1.0f, kDivisorGain, sgeEcInitGain),
    F("SgeEc.MaxGain", 2.0f, kDivisorGain, sgeEcMaxGain),
    F("SgeEc.MinGain", 0.001f, kDivisorGain, sgeEcMinGain),
    F("SgeEc.MaxCR", 5.0f, kFactor, sgeEcMaxCR),
    F("NfeSin.Kcr", 0.03f, kRate, nfeSinKcr),
    F("NfeSin.KUp", 1.006f, kRise, nfeSinKUp),
    F("NfeSin.InitNf", 10000.0f, kLevel, nfeSinInitNf),
    F("NfeSin.MaxNf", 3162000.0f, kLevel, nfeSinMaxNf),
    F("NfeSin.MinNf", 100.0f, kLevel, nfeSinMinNf),
    F("NfeRin.Kcr", 0.03f, kRate, nfeRinKcr),
    F("NfeRin.KUp", 1.0056f, kRise, nfeRinKUp),
    F("NfeRin.InitNf", 10000.0f, kLevel, nfeRinInitNf),
    F("NfeRin.MaxNf", 316200.0f, kLevel, nfeRinMaxNf),
    F("NfeRin.MinNf", 100.0f, kLevel, nfeRinMinNf),
    F("SensitivityFactor", 10.0f, kFactor, sensitivityFactor),
    F("HdInhibitionFactor", 14.0f, kFactor, hdInhibitionFactor),
    F("TrlInhibitionFactor", 40.0f, kFactor, trlInhibitionFactor),
    F("NotNearBeta", 0.06f, kRate, notNearBeta),
    F("AlphaNearTrk", 0.16f, kRate, alphaNearTrk),
    F("TotalRlOKThresh", 0.9f, kLog, totalRlOKThresh),
    F("TotalRlNotOKThresh", 0.6f, kLog, totalRlNotOKThresh),
    F("ErleOKThresh", 0.6f, kLog, erleOKThresh),
    F("ErleNotOKThresh", -0.05f, kLog, erleNotOKThresh),
    F("ErleOKForCoeffRead", 0.9f, kLog, erleOKForCoeffRead),
    F("ErleInversion", 0.25f, kFactor, erleInversion),
    F("ErleOKDuration", 4.0f, kCount, erleOKDuration),
    F("ExtGainNotOKThresh", 100.0f, kFactor, extGainNotOKThresh),
    F("ExtGainOKThresh", 25.0f, kFactor, extGainOKThresh),
    F("NearTlkThreshFactor", 8.0f, kFactor, nearTlkThreshFactor),
    F("FarTlkThreshFactor", 8.0f, kFactor, farTlkThreshFactor),
    F("SoutGainFarEndAct", 0.7f, kTarget, soutGainFarEndAct),
    F("RoutGainNearEndAct", 0.7f, kTarget, routGainNearEndAct),
    F("LRoutGainMinDouble", 0.5f, kTarget, lRoutGainMinDouble),
    F("HysteresisFactor", 0.5f, kFactor, hysteresisFactor),
    F("RinHeadRoomFactorP", 4.0f, kFactor, rinHeadRoomFactorP),
    F("sp->SinMinLevelP", 4000.0f, kLevel, sinMinLevelP),
    F("sp->RinMinLevelP", 4000.0f, kLevel, rinMinLevelP),
    EcEntry{"OverSatCountStart", 8.0f, kCount, nullptr, &E::overSatCountStart},
    F("SilentBlockThresh", 0.0f, kLevel, silentBlockThresh),
    F("InAudibleLevelP", 1000.0f, kAny, inAudibleLevelP),
    F("SendIdleNfFactor", 4.0f, kAny, sendIdleNfFactor),
    F("InAudibleGainFactor", 0.75f, kAny, inAudibleGainFactor),
    F("AccelDeclineFactor", 0.6f, kAny, accelDeclineFactor),
    F("DoSilenceDetection", 1.0f, kAny, doSilenceDetection),
    F("SDInAudibleDecayFactor", 0.74f, kRate, sdInAudibleDecayFactor),
    F("SDAudibleDecayFactor", 0.97f, kRate, sdAudibleDecayFactor),
    F("SDInAudibleLevelP", 100.0f, kLevel, sdInAudibleLevelP),
    F("SDEngageTimeMax", 320.0f, kSigned, sdEngageTimeMax),
    F("SDEngageTime", 32.0f, kSigned, sdEngageTime),
    F("ExtGainNfRejectFactor", 0.35f, kFactor, extGainNfRejectFactor),
    F("ExtGainNfAdjustFactor", 1.3f, kFactor, extGainNfAdjustFactor),
    F("EcGainNfRejectFactor", 0.5f, kFactor, ecGainNfRejectFactor),
    F("EcGainNfAdjustFactor", 1.1f, kFactor, ecGainNfAdjustFactor),
    F("AUp", 0.5f, kRate, aUp),
    F("ADown", 0.5f, kRate, aDown),
    F("AUpSlow", 0.0625f, kRate, aUpSlow),
    F("LroGEstFactor", 0.0039f, kFactor, lroGEstFactor),
    F("EffNoiseFactor", 0.25f, kFactor, effNoiseFactor),
    F("EffNearFactor", 0.25f, kFactor, effNearFactor),
    F("EffEchoMaskFactor", 0.063f, kMaskFraction, effEchoMaskFactor),
    F("MinAdaptConfidence", 0.05f, kSigned, minAdaptConfidence),
    // The stored name really ends in a comma; a value named without it is not read.
    F("SoutGainIdle,", 0.35f, kTarget, soutGainIdle),
    F("YSatThresh", 16000.0f, kSigned, ySatThresh),
    F("SinSatThresh", 32760.0f, kSigned, sinSatThresh),
    F("ExtGainSensitivity", 0.0f, kSigned, extGainSensitivity),
    F("EnableGainManagement", 1.0f, kAny, enableGainManagement),
};
#undef F
// Guards against a row being lost or added by accident. A changed count also shifts the indexes at
// which CoreSetting reports the gain control rows.
static_assert(sizeof(kEchoControlTable) / sizeof(kEchoControlTable[0]) == 77);

#define G(name, def, range, member) \
  AgcEntry { name, def, range, &A::member, nullptr }
// EnableAgc is stored as an integer, so text such as 0.9 truncates to 0 while 1.7 counts as 1.
constexpr AgcEntry kAgcTable[] = {
    AgcEntry{"EnableAgc", 1.0f, kSwitch, nullptr, &A::enableAgc},
    G("AgcNfeKcr", 0.05f, kRate, nfeKcr),
    G("AgcNfeKUp", 1.0056f, kRise, nfeKUp),
    G("AgcNfeInitNf", 10000.0f, kLevel, nfeInitNf),
    G("AgcNfeMaxNf", 3162000.0f, kLevel, nfeMaxNf),
    G("AgcNfeMinNf", 3162.0f, kLevel, nfeMinNf),
    G("AgcAlphaGain", 0.0625f, kRate, alphaGain),
    G("AgcAlphaPower", 0.3f, kRate, alphaPower),
    G("AgcAdjustStep", 0.3f, kSigned, adjustStep),
    G("AgcTargetPower", 8000000.0f, kPositiveLevel, targetPower),
    G("AgcDeadZoneUpperP", 9.0f, kFactor, deadZoneUpperP),
    G("AgcDeadZoneLowerP", 0.063f, kFactor, deadZoneLowerP),
    G("AgcNfThreshFactor", 8.0f, kFactor, nfThreshFactor),
    G("AgcSpThreshFactor", 0.0625f, kAny, spThreshFactor),
    G("AgcMaxGain", 2.818f, kGainLimit, maxGain),
    G("AgcMinGain", 0.7f, kGainLimit, minGain),
    G("AgcFixedThreshold", 31622.0f, kLevel, fixedThreshold),
};
#undef G
static_assert(sizeof(kAgcTable) / sizeof(kAgcTable[0]) == 17);

// Finds a row by member pointer rather than by name. Integer rows hold a null `real`, so they
// never match a real float member. RepairPair uses the result unchecked, so both of its members
// must have a float row in the table it is given.
template <class Block>
const Entry<Block>* FindEntry(const Entry<Block>* table, size_t count, float Block::*member) {
  for (size_t i = 0; i < count; ++i) {
    if (table[i].real == member) return &table[i];
  }
  return nullptr;
}

template <class Block>
void StoreValue(Block& block, const Entry<Block>& e, double value) {
  if (e.real != nullptr) {
    block.*e.real = static_cast<float>(value);
  } else {
    // For example 8.9 is stored as 8 and -1.5 as -1.
    block.*e.integer = static_cast<int32_t>(value);  // truncation towards zero; the range keeps it in int
  }
}

void ReportReplaced(ConfigSource* source, const char* name, const char* why) {
  if (source == nullptr) return;
  // A longer line would be cut by snprintf but still terminated. The longest name in the tables
  // gives a message of under 100 characters, so the present ones fit.
  char line[128];
  std::snprintf(line, sizeof line, "hushwell: value \"%s\" %s; its default is used\n", name, why);
  source->DebugPrint(line);
}

// Writes every member that has a row, whether or not the source supplies a value, so old contents
// of those members do not survive a load. A null source gives the plain defaults.
template <class Block, size_t N>
void LoadTable(Block& block, const Entry<Block> (&table)[N], ConfigSource* source) {
  for (const Entry<Block>& e : table) {
    // Starts from the default, so a value the source does not have needs no handling and is not
    // reported.
    double value = e.defaultValue;
    char text[kConfigTextSize] = {};
    if (source != nullptr && source->ReadText(e.name, text, sizeof text)) {
      // Forces a terminator in case a source fills the buffer to its end, so the parser cannot run
      // past it.
      text[sizeof text - 1] = '\0';
      const double parsed = ParseConfigNumber(text);
      // A value outside its range is replaced, not clamped: "1.5" for AUp, whose range ends at 1,
      // gives the default 0.5. NaN needs the isfinite test, because both range comparisons are
      // false for it.
      if (!std::isfinite(parsed) || parsed < e.range.lo || parsed > e.range.hi) {
        ReportReplaced(source, e.name, "is out of range");
      } else {
        value = parsed;
      }
    }
    StoreValue(block, e, value);
  }
}

// A lower bound above its upper bound would invert a clamp: both members of the pair take their defaults.
template <class Block, size_t N>
void RepairPair(Block& block, const Entry<Block> (&table)[N], float Block::*lo, float Block::*hi,
                ConfigSource* source) {
  // Each value may pass its own range and still clash. SgeEc.MinGain set to 3 with no
  // SgeEc.MaxGain meets the default maximum of 2, so the pair returns to 0.001 and 2. Equal bounds
  // are accepted and pin the clamp to one value.
  if (block.*lo <= block.*hi) return;
  const Entry<Block>* loEntry = FindEntry(table, N, lo);
  const Entry<Block>* hiEntry = FindEntry(table, N, hi);
  block.*lo = loEntry->defaultValue;
  block.*hi = hiEntry->defaultValue;
  // Names only the lower bound, although the upper one has been put back to its default too.
  ReportReplaced(source, loEntry->name, "exceeds its upper bound");
}

// Needs no pair repair, since each pair of defaults in the tables is already in order. The marker
// is not set here, so this does not flag the block as loaded.
template <class Block, size_t N>
Block Defaults(const Entry<Block> (&table)[N]) {
  Block block{};
  for (const Entry<Block>& e : table) StoreValue(block, e, e.defaultValue);
  return block;
}

}  // namespace

// Reads the source once per block and returns true only for the call that did so. The marker must
// hold a defined value beforehand: memory that happened to contain the loaded value would be
// skipped and left unfilled.
bool LoadEchoControlParameters(EchoControlParams& params, ConfigSource* source) {
  if (params.marker == kParamsLoadedMarker) return false;
  LoadTable(params, kEchoControlTable, source);
  // The pairs are checked only after the whole table is loaded, because either half may have come
  // from the source. A new minimum and maximum setting needs its own call here.
  RepairPair(params, kEchoControlTable, &E::sgeExtGainMinGain, &E::sgeExtGainMaxGain, source);
  RepairPair(params, kEchoControlTable, &E::sgeEcMinGain, &E::sgeEcMaxGain, source);
  RepairPair(params, kEchoControlTable, &E::nfeSinMinNf, &E::nfeSinMaxNf, source);
  RepairPair(params, kEchoControlTable, &E::nfeRinMinNf, &E::nfeRinMaxNf, source);
  // Set last, once the values are loaded and repaired; from then on the source is no longer
  // consulted for this block.
  params.marker = kParamsLoadedMarker;
  return true;
}

// Works like the echo control loader, with its own marker, so the two blocks load independently of
// each other.
bool LoadAgcParameters(AgcParams& params, ConfigSource* source) {
  if (params.marker == kParamsLoadedMarker) return false;
  LoadTable(params, kAgcTable, source);
  RepairPair(params, kAgcTable, &A::nfeMinNf, &A::nfeMaxNf, source);
  // Both limits are also held above zero by kGainLimit, so the repaired pair is ordered and usable
  // as a divisor.
  RepairPair(params, kAgcTable, &A::minGain, &A::maxGain, source);
  params.marker = kParamsLoadedMarker;
  return true;
}

size_t CoreSettingCount() { return std::size(kEchoControlTable) + std::size(kAgcTable); }

// Numbers the two tables as one list of 94: indexes 0 to 76 are echo control rows, and 77, the
// first gain control row, is EnableAgc. On false, `info` is left as it was. The name points into
// the constant tables, so the caller neither frees nor copies it.
bool CoreSetting(size_t index, CoreSettingInfo* info) {
  if (info == nullptr || index >= CoreSettingCount()) return false;
  const size_t echo = std::size(kEchoControlTable);
  const char* name = index < echo ? kEchoControlTable[index].name : kAgcTable[index - echo].name;
  const Range range = index < echo ? kEchoControlTable[index].range : kAgcTable[index - echo].range;
  *info = {name, range.lo, range.hi};
  return true;
}

EchoControlParams DefaultEchoControlParams() { return Defaults(kEchoControlTable); }
AgcParams DefaultAgcParams() { return Defaults(kAgcTable); }

bool RegistryConfigSource::ReadText(const char* name, char* buffer, size_t capacity) {
  // Returning false makes the loader fall back to the default without a message, so a missing
  // registry or key path simply means default settings.
  if (registry_ == nullptr || keyPath_ == nullptr || buffer == nullptr || capacity == 0) return false;
  char text[kConfigTextSize];
  if (!ReadConfigText(registry_, keyPath_, name, text)) return false;
  size_t n = 0;
  // Stops at the terminator, at the end of the local text or one short of the capacity, so there
  // is room for the final zero. A capacity of 4 would cut "0.125" to "0.1", a different number;
  // LoadTable avoids this by passing a buffer as large as the local one.
  for (; n + 1 < capacity && n < sizeof text && text[n] != '\0'; ++n) buffer[n] = text[n];
  buffer[n] = '\0';
  return true;
}

void RegistryConfigSource::DebugPrint(const char* text) {
  // The debug output is optional: without it, messages about replaced values are dropped and
  // loading goes on.
  if (debug_ != nullptr) debug_->PrintString(text);
}

}  // namespace hwdsp
