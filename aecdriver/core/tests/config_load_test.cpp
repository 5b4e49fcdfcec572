/*
 * Checks how the echo-control and gain-control parameter blocks are filled from text settings in a
 * fake registry. Two tables pair float settings with their defaults and member pointers, so loops
 * can compare whole blocks without naming fields. A test writes settings to the fake host, loads a
 * block and compares values, debug text or the count of open keys. Settings stay in the host for
 * the length of a test, so later loads see earlier ones. The loaders skip a block that already
 * carries the marker, which is why the fixture starts from zero-filled ones.
 */
#include "core/core_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/testing/fake_host.h"

namespace hwdsp {
namespace {

using testing::FakeHost;
using testing::kTestKeyPath;

// The member pointer makes ec.*v.member reach the field a row stands for. It can only point at
// float fields, so overSatCountStart and marker are checked by hand in the tests.
struct EcValue {
  const char* name;
  float defaultValue;
  float EchoControlParams::*member;
};

// Every echo-control value with its built-in default, typed from the value table.
const EcValue kEcValues[] = {
    {"EcGainMin", 0.004f, &EchoControlParams::ecGainMin},
    {"SgeExtGain.Kcr", 0.12f, &EchoControlParams::sgeExtGainKcr},
    {"SgeExtGain.KcrUp", 0.06f, &EchoControlParams::sgeExtGainKcrUp},
    {"SgeExtGain.KUp", 0.0056f, &EchoControlParams::sgeExtGainKUp},
    {"SgeExtGain.InitGain", 40.0f, &EchoControlParams::sgeExtGainInitGain},
    {"SgeExtGain.MaxGain", 400.0f, &EchoControlParams::sgeExtGainMaxGain},
    {"SgeExtGain.MinGain", 0.003f, &EchoControlParams::sgeExtGainMinGain},
    {"SgeExtGain.MaxCR", 2.5f, &EchoControlParams::sgeExtGainMaxCR},
    {"SgeEc.Kcr", 0.08f, &EchoControlParams::sgeEcKcr},
    {"SgeEc.KcrUp", 0.04f, &EchoControlParams::sgeEcKcrUp},
    {"SgeEc.KUp", 0.0056f, &EchoControlParams::sgeEcKUp},
    {"SgeEc.InitGain", 1.0f, &EchoControlParams::sgeEcInitGain},
    {"SgeEc.MaxGain", 2.0f, &EchoControlParams::sgeEcMaxGain},
    {"SgeEc.MinGain", 0.001f, &EchoControlParams::sgeEcMinGain},
    {"SgeEc.MaxCR", 5.0f, &EchoControlParams::sgeEcMaxCR},
    {"NfeSin.Kcr", 0.03f, &EchoControlParams::nfeSinKcr},
    {"NfeSin.KUp", 1.006f, &EchoControlParams::nfeSinKUp},
    {"NfeSin.InitNf", 10000.0f, &EchoControlParams::nfeSinInitNf},
    {"NfeSin.MaxNf", 3162000.0f, &EchoControlParams::nfeSinMaxNf},
    {"NfeSin.MinNf", 100.0f, &EchoControlParams::nfeSinMinNf},
    {"NfeRin.Kcr", 0.03f, &EchoControlParams::nfeRinKcr},
    {"NfeRin.KUp", 1.0056f, &EchoControlParams::nfeRinKUp},
    {"NfeRin.InitNf", 10000.0f, &EchoControlParams::nfeRinInitNf},
    {"NfeRin.MaxNf", 316200.0f, &EchoControlParams::nfeRinMaxNf},
    {"NfeRin.MinNf", 100.0f, &EchoControlParams::nfeRinMinNf},
    {"SensitivityFactor", 10.0f, &EchoControlParams::sensitivityFactor},
    {"HdInhibitionFactor", 14.0f, &EchoControlParams::hdInhibitionFactor},
    {"TrlInhibitionFactor", 40.0f, &EchoControlParams::trlInhibitionFactor},
    {"NotNearBeta", 0.06f, &EchoControlParams::notNearBeta},
    {"AlphaNearTrk", 0.16f, &EchoControlParams::alphaNearTrk},
    {"TotalRlOKThresh", 0.9f, &EchoControlParams::totalRlOKThresh},
    {"TotalRlNotOKThresh", 0.6f, &EchoControlParams::totalRlNotOKThresh},
    {"ErleOKThresh", 0.6f, &EchoControlParams::erleOKThresh},
    {"ErleNotOKThresh", -0.05f, &EchoControlParams::erleNotOKThresh},
    {"ErleOKForCoeffRead", 0.9f, &EchoControlParams::erleOKForCoeffRead},
    {"ErleInversion", 0.25f, &EchoControlParams::erleInversion},
    {"ErleOKDuration", 4.0f, &EchoControlParams::erleOKDuration},
    {"ExtGainNotOKThresh", 100.0f, &EchoControlParams::extGainNotOKThresh},
    {"ExtGainOKThresh", 25.0f, &EchoControlParams::extGainOKThresh},
    {"NearTlkThreshFactor", 8.0f, &EchoControlParams::nearTlkThreshFactor},
    {"FarTlkThreshFactor", 8.0f, &EchoControlParams::farTlkThreshFactor},
    {"SoutGainFarEndAct", 0.7f, &EchoControlParams::soutGainFarEndAct},
    {"SoutGainIdle,", 0.35f, &EchoControlParams::soutGainIdle},
    {"RoutGainNearEndAct", 0.7f, &EchoControlParams::routGainNearEndAct},
    {"LRoutGainMinDouble", 0.5f, &EchoControlParams::lRoutGainMinDouble},
    {"HysteresisFactor", 0.5f, &EchoControlParams::hysteresisFactor},
    {"EffNoiseFactor", 0.25f, &EchoControlParams::effNoiseFactor},
    {"EffNearFactor", 0.25f, &EchoControlParams::effNearFactor},
    {"EffEchoMaskFactor", 0.063f, &EchoControlParams::effEchoMaskFactor},
    {"RinHeadRoomFactorP", 4.0f, &EchoControlParams::rinHeadRoomFactorP},
    {"sp->SinMinLevelP", 4000.0f, &EchoControlParams::sinMinLevelP},
    {"sp->RinMinLevelP", 4000.0f, &EchoControlParams::rinMinLevelP},
    {"SilentBlockThresh", 0.0f, &EchoControlParams::silentBlockThresh},
    {"InAudibleLevelP", 1000.0f, &EchoControlParams::inAudibleLevelP},
    {"ExtGainNfRejectFactor", 0.35f, &EchoControlParams::extGainNfRejectFactor},
    {"ExtGainNfAdjustFactor", 1.3f, &EchoControlParams::extGainNfAdjustFactor},
    {"EcGainNfRejectFactor", 0.5f, &EchoControlParams::ecGainNfRejectFactor},
    {"EcGainNfAdjustFactor", 1.1f, &EchoControlParams::ecGainNfAdjustFactor},
    {"LroGEstFactor", 0.0039f, &EchoControlParams::lroGEstFactor},
    {"AUp", 0.5f, &EchoControlParams::aUp},
    {"AUpSlow", 0.0625f, &EchoControlParams::aUpSlow},
    {"ADown", 0.5f, &EchoControlParams::aDown},
    {"MinAdaptConfidence", 0.05f, &EchoControlParams::minAdaptConfidence},
    {"YSatThresh", 16000.0f, &EchoControlParams::ySatThresh},
    {"SinSatThresh", 32760.0f, &EchoControlParams::sinSatThresh},
    {"ExtGainSensitivity", 0.0f, &EchoControlParams::extGainSensitivity},
    {"EnableGainManagement", 1.0f, &EchoControlParams::enableGainManagement},
    {"SendIdleNfFactor", 4.0f, &EchoControlParams::sendIdleNfFactor},
    {"DoSilenceDetection", 1.0f, &EchoControlParams::doSilenceDetection},
    {"InAudibleGainFactor", 0.75f, &EchoControlParams::inAudibleGainFactor},
    {"AccelDeclineFactor", 0.6f, &EchoControlParams::accelDeclineFactor},
    {"SDAudibleDecayFactor", 0.97f, &EchoControlParams::sdAudibleDecayFactor},
    {"SDInAudibleDecayFactor", 0.74f, &EchoControlParams::sdInAudibleDecayFactor},
    {"SDInAudibleLevelP", 100.0f, &EchoControlParams::sdInAudibleLevelP},
    {"SDEngageTimeMax", 320.0f, &EchoControlParams::sdEngageTimeMax},
    {"SDEngageTime", 32.0f, &EchoControlParams::sdEngageTime},
};
// Ties the table to a fixed count, so a dropped row fails to compile instead of silently leaving a
// value untested. A new float setting needs its row and a higher count here.
static_assert(sizeof(kEcValues) / sizeof(kEcValues[0]) == 76);  // with OverSatCountStart: 77

struct AgcValue {
  const char* name;
  float defaultValue;
  float AgcParams::*member;
};

const AgcValue kAgcValues[] = {
    {"AgcNfeKcr", 0.05f, &AgcParams::nfeKcr},
    {"AgcNfeKUp", 1.0056f, &AgcParams::nfeKUp},
    {"AgcNfeInitNf", 10000.0f, &AgcParams::nfeInitNf},
    {"AgcNfeMaxNf", 3162000.0f, &AgcParams::nfeMaxNf},
    {"AgcNfeMinNf", 3162.0f, &AgcParams::nfeMinNf},
    {"AgcAlphaGain", 0.0625f, &AgcParams::alphaGain},
    {"AgcAlphaPower", 0.3f, &AgcParams::alphaPower},
    {"AgcAdjustStep", 0.3f, &AgcParams::adjustStep},
    {"AgcTargetPower", 8000000.0f, &AgcParams::targetPower},
    {"AgcDeadZoneUpperP", 9.0f, &AgcParams::deadZoneUpperP},
    {"AgcDeadZoneLowerP", 0.063f, &AgcParams::deadZoneLowerP},
    {"AgcNfThreshFactor", 8.0f, &AgcParams::nfThreshFactor},
    {"AgcSpThreshFactor", 0.0625f, &AgcParams::spThreshFactor},
    {"AgcMaxGain", 2.818f, &AgcParams::maxGain},
    {"AgcMinGain", 0.7f, &AgcParams::minGain},
    {"AgcFixedThreshold", 31622.0f, &AgcParams::fixedThreshold},
};
static_assert(sizeof(kAgcValues) / sizeof(kAgcValues[0]) == 16);  // with EnableAgc: 17

class ConfigLoadTest : public ::testing::Test {
 protected:
  // Gives every test an existing key without settings, so a test that wants a missing key has to
  // remove it first.
  ConfigLoadTest() : source_(&host_.Registry(), kTestKeyPath, &host_.Debug()) { host_.AddKey(kTestKeyPath); }

  // A zero-filled block has no marker, so the loader must read and return true. Calling this again
  // in one test picks up settings changed in between.
  EchoControlParams LoadEc() {
    EchoControlParams p{};
    EXPECT_TRUE(LoadEchoControlParameters(p, &source_));
    return p;
  }
  AgcParams LoadAgc() {
    AgcParams p{};
    EXPECT_TRUE(LoadAgcParameters(p, &source_));
    return p;
  }

  // Has to stay declared before source_: members are constructed in declaration order, and source_
  // is built from what this host hands out.
  FakeHost host_;
  RegistryConfigSource source_;
};

TEST_F(ConfigLoadTest, MissingKeyOrValuesGiveEveryDefaultAndTheMarker) {
  host_.RemoveKey(kTestKeyPath);
  const EchoControlParams ec = LoadEc();
  for (const EcValue& v : kEcValues) EXPECT_EQ(ec.*v.member, v.defaultValue) << v.name;
  EXPECT_EQ(ec.overSatCountStart, 8);
  EXPECT_EQ(ec.marker, 0x5AA5u);

  const AgcParams agc = LoadAgc();
  for (const AgcValue& v : kAgcValues) EXPECT_EQ(agc.*v.member, v.defaultValue) << v.name;
  EXPECT_EQ(agc.enableAgc, 1);
  EXPECT_EQ(agc.marker, 0x5AA5u);
  // A load must leave no key open, also when the key or its values are missing.
  EXPECT_EQ(host_.OpenKeyCount(), 0);
  EXPECT_EQ(host_.DebugText(), "");  // nothing is reported for missing values

  // A key without the values reads the same.
  host_.AddKey(kTestKeyPath);
  const EchoControlParams ec2 = LoadEc();
  for (const EcValue& v : kEcValues) EXPECT_EQ(ec2.*v.member, v.defaultValue) << v.name;

  // No source at all: the defaults too, and the built-in default blocks agree.
  EchoControlParams ec3{};
  EXPECT_TRUE(LoadEchoControlParameters(ec3, nullptr));
  const EchoControlParams builtIn = DefaultEchoControlParams();
  for (const EcValue& v : kEcValues) {
    EXPECT_EQ(ec3.*v.member, v.defaultValue) << v.name;
    EXPECT_EQ(builtIn.*v.member, v.defaultValue) << v.name;
  }
  EXPECT_EQ(builtIn.marker, 0u);
  const AgcParams agcBuiltIn = DefaultAgcParams();
  for (const AgcValue& v : kAgcValues) EXPECT_EQ(agcBuiltIn.*v.member, v.defaultValue) << v.name;
}

// Every value is read from its own name: each is set to half its default (or 0.5 where the default is 0).
TEST_F(ConfigLoadTest, EveryValueIsReadFromItsName) {
  // A default of 0 halves to itself and could not be told from an unread value, hence 0.5. Halving
  // a lower and an upper bound together keeps their order: NfeSin becomes 50 and 1581000, so no
  // pair falls back to its defaults.
  auto half = [](float d) { return d == 0.0f ? 0.5f : d / 2.0f; };
  char text[32];
  for (const EcValue& v : kEcValues) {
    // Nine significant digits are enough to write any float as decimal text and get the same float
    // back, so the printing does not blur what is compared later.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(half(v.defaultValue)));
    host_.SetSetting(v.name, text);
  }
  host_.SetSetting("OverSatCountStart", "4");
  for (const AgcValue& v : kAgcValues) {
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(half(v.defaultValue)));
    host_.SetSetting(v.name, text);
  }
  host_.SetSetting("EnableAgc", "0");

  const EchoControlParams ec = LoadEc();
  for (const EcValue& v : kEcValues) EXPECT_FLOAT_EQ(ec.*v.member, half(v.defaultValue)) << v.name;
  EXPECT_EQ(ec.overSatCountStart, 4);
  const AgcParams agc = LoadAgc();
  for (const AgcValue& v : kAgcValues) EXPECT_FLOAT_EQ(agc.*v.member, half(v.defaultValue)) << v.name;
  EXPECT_EQ(agc.enableAgc, 0);
  // Empty debug text shows that no halved value was turned down; a rejected one would leave a
  // line.
  EXPECT_EQ(host_.DebugText(), "");
  EXPECT_EQ(host_.OpenKeyCount(), 0);
}

TEST_F(ConfigLoadTest, TextFormsAndIntegerTruncation) {
  struct Case {
    const char* name;
    const char* text;
    float expected;
  };
  // The comma in 1,5 is dropped, not taken as a decimal point, which gives 15. A leading space, a
  // sign and an exponent are accepted: 2.5e-1 is 0.25.
  const Case
      cases[] =
          {
              {"DoSilenceDetection", "2", 2.0f},  // stored as read; only exactly 1 switches the decay on
              {"SensitivityFactor", "1,5", 15.0f},  {"NotNearBeta", "2.5e-1", 0.25f},
              {"ExtGainSensitivity", " -3", -3.0f}, {"EnableGainManagement", "0", 0.0f},
              {"TotalRlOKThresh", "abc", 0.0f},  // no digits reads as 0, which a threshold may be
          };
  for (const Case& c : cases) host_.SetSetting(c.name, c.text);
  host_.SetSetting("OverSatCountStart", "8.7");
  const EchoControlParams ec = LoadEc();
  for (const Case& c : cases) {
    // Without this flag a name misspelt in cases would match no row, and the case would pass
    // without checking anything.
    bool found = false;
    for (const EcValue& v : kEcValues) {
      if (std::string(v.name) == c.name) {
        EXPECT_FLOAT_EQ(ec.*v.member, c.expected) << c.name << " = \"" << c.text << '"';
        found = true;
      }
    }
    EXPECT_TRUE(found) << c.name;
  }
  EXPECT_EQ(ec.overSatCountStart, 8);

  struct AgcCase {
    const char* text;
    int32_t expected;
  };
  // The fraction is cut towards zero: rounding would give 2 for 1.9, and flooring would give -2
  // for -1.5. A 2 is kept as it is, not reduced to 1. Every pass overwrites the setting and loads
  // a fresh block.
  for (const AgcCase& c : {AgcCase{"1.9", 1}, AgcCase{"2", 2}, AgcCase{"0", 0}, AgcCase{"-1.5", -1}, AgcCase{"x", 0}}) {
    host_.SetSetting("EnableAgc", c.text);
    EXPECT_EQ(LoadAgc().enableAgc, c.expected) << c.text;
  }
}

// The comma is part of the setting's name. Text under the plain name must have no effect, so the
// default 0.35 remains, and only the second name changes the field. Dropping the comma from the
// loader's name would leave settings stored under it unread.
TEST_F(ConfigLoadTest, TheIdleGainIsReadOnlyUnderItsNameWithTheComma) {
  host_.SetSetting("SoutGainIdle", "0.9");
  EXPECT_FLOAT_EQ(LoadEc().soutGainIdle, 0.35f);
  host_.SetSetting("SoutGainIdle,", "0.2");
  EXPECT_FLOAT_EQ(LoadEc().soutGainIdle, 0.2f);
}

// Values the core would divide by zero with, that invert a clamp, or that cannot be a float, fall back
// to the default with one debug line naming the value.
TEST_F(ConfigLoadTest, UnusableValuesFallBackToTheDefaultWithADebugLine) {
  struct Case {
    const char* name;
    const char* text;
  };
  // A Kcr of 3 would overshoot: a floor of 1000 and an input of 400 would move to 1000 - 600 * 3 =
  // -800. The value 1e40 lies above the largest float, about 3.4e38.
  const Case ecCases[] = {
      {"SgeEc.MinGain", "0"},          // the gain could reach 0 and never rise again
      {"SgeExtGain.MinGain", "none"},  // no digits: 0
      {"EffEchoMaskFactor", "1"},      // zero denominator of the masked share
      {"AUp", "-0,5"},                 // a smoother rate outside 0..1
      {"NfeSin.Kcr", "3"},
      {"SensitivityFactor", "1e40"},  // beyond the float range
  };
  for (const Case& c : ecCases) host_.SetSetting(c.name, c.text);
  const EchoControlParams ec = LoadEc();
  const EchoControlParams def = DefaultEchoControlParams();
  EXPECT_EQ(ec.sgeEcMinGain, def.sgeEcMinGain);
  EXPECT_EQ(ec.sgeExtGainMinGain, def.sgeExtGainMinGain);
  EXPECT_EQ(ec.effEchoMaskFactor, def.effEchoMaskFactor);
  EXPECT_EQ(ec.aUp, def.aUp);
  EXPECT_EQ(ec.nfeSinKcr, def.nfeSinKcr);
  EXPECT_EQ(ec.sensitivityFactor, def.sensitivityFactor);
  const std::string debug = host_.DebugText();
  for (const Case& c : ecCases) {
    // The closing quote keeps AUp from being found inside a line about AUpSlow.
    EXPECT_NE(debug.find(std::string("\"") + c.name + "\""), std::string::npos) << c.name << '\n' << debug;
  }

  // Drops the lines of the first load, so the search below sees only what the gain-control load
  // reports.
  host_.ClearDebugText();
  // Both gains at 0 are not an inverted pair, so each must be turned down on its own value.
  host_.SetSetting("AgcMaxGain", "0");
  host_.SetSetting("AgcMinGain", "0");
  host_.SetSetting("AgcTargetPower", "0");
  const AgcParams agc = LoadAgc();
  EXPECT_FLOAT_EQ(agc.maxGain, 2.818f);
  EXPECT_FLOAT_EQ(agc.minGain, 0.7f);
  EXPECT_FLOAT_EQ(agc.targetPower, 8000000.0f);
  for (const char* name : {"AgcMaxGain", "AgcMinGain", "AgcTargetPower"}) {
    EXPECT_NE(host_.DebugText().find(name), std::string::npos) << name;
  }
}

// When a lower bound exceeds its upper one, both go back to their defaults, even one that would
// fit. Here 2 would be a valid maximum above the default minimum 0.7, yet 2.818 is expected. For
// NfeSin only the minimum is set, and it is compared with the default maximum.
TEST_F(ConfigLoadTest, AnInvertedPairTakesBothDefaults) {
  host_.SetSetting("AgcMinGain", "3");
  host_.SetSetting("AgcMaxGain", "2");
  host_.SetSetting("NfeSin.MinNf", "5000000");  // above its upper bound 3162000
  host_.SetSetting("SgeEc.MaxGain", "1.5");     // a sound pair stays as set
  const AgcParams agc = LoadAgc();
  EXPECT_FLOAT_EQ(agc.minGain, 0.7f);
  EXPECT_FLOAT_EQ(agc.maxGain, 2.818f);
  const EchoControlParams ec = LoadEc();
  EXPECT_FLOAT_EQ(ec.nfeSinMinNf, 100.0f);
  EXPECT_FLOAT_EQ(ec.nfeSinMaxNf, 3162000.0f);
  EXPECT_FLOAT_EQ(ec.sgeEcMaxGain, 1.5f);
  EXPECT_NE(host_.DebugText().find("AgcMinGain"), std::string::npos);
  EXPECT_NE(host_.DebugText().find("NfeSin.MinNf"), std::string::npos);
}

// The return value says whether the block was filled. On the second call the marker is set, so the
// loader returns false and the changed settings must not reach the block: aUp stays 0.25 although
// the registry now holds 0.75.
TEST_F(ConfigLoadTest, ABlockWithTheMarkerIsNotLoadedAgain) {
  host_.SetSetting("AUp", "0.25");
  host_.SetSetting("AgcAlphaGain", "0.125");
  EchoControlParams ec{};
  AgcParams agc{};
  ASSERT_TRUE(LoadEchoControlParameters(ec, &source_));
  ASSERT_TRUE(LoadAgcParameters(agc, &source_));
  host_.SetSetting("AUp", "0.75");
  host_.SetSetting("AgcAlphaGain", "0.5");
  EXPECT_FALSE(LoadEchoControlParameters(ec, &source_));
  EXPECT_FALSE(LoadAgcParameters(agc, &source_));
  EXPECT_FLOAT_EQ(ec.aUp, 0.25f);
  EXPECT_FLOAT_EQ(agc.alphaGain, 0.125f);
  // A fresh (zero-filled) block reads the new values.
  EXPECT_FLOAT_EQ(LoadEc().aUp, 0.75f);
  EXPECT_FLOAT_EQ(LoadAgc().alphaGain, 0.5f);
}

TEST_F(ConfigLoadTest, TextThatDoesNotFitOrIsNotTextReadsAsMissing) {
  host_.SetSetting("AUp", std::string(40, '1'));
  host_.SetDword(kTestKeyPath, "ADown", 1);
  const EchoControlParams ec = LoadEc();
  EXPECT_FLOAT_EQ(ec.aUp, 0.5f);
  EXPECT_FLOAT_EQ(ec.aDown, 0.5f);
  EXPECT_EQ(host_.OpenKeyCount(), 0);
}

}  // namespace
}  // namespace hwdsp
