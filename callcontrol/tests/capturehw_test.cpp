// Capture-hardware settings: defaults, values read over them, what a save writes and deletes, and
// saved keys outliving a reboot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/environment.h"
#include "capturehw.h"
#include "registry/registry.h"

namespace {

// Settings of one driver lie below this key under KnownCaptureHw. FrameRateThreshold is read from
// this key itself, so a value stored there is not tied to one driver.
constexpr const char* kSettings = "SOFTWARE\\Velor\\Ombrel\\Video";

// Creates the key, with any missing parents, and stores one value. A failed ASSERT leaves only
// this helper and not the calling test, which goes on after the failure is recorded.
void SetDword(const std::string& key, const char* name, DWORD value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(k);
}

// The value names of a key, as stored.
std::vector<std::string> ValueNames(const std::string& key) {
  // A missing key gives the same empty list as a key without values. Tests that need to know the
  // key is absent have to open it themselves.
  std::vector<std::string> names;
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // Set again for each value, since the call replaces the buffer size with the length of the
    // name it returned.
    DWORD size = sizeof name;
    // Any error ends the loop, including the normal one after the last value.
    if (RegEnumValueA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  RegCloseKey(k);
  return names;
}

// Each test has a driver (and so a key) of its own.
class CaptureHw : public ::testing::Test {
 protected:
  // These three members depend on their order: kDriver points into driver_, and kBase is built
  // from it.
  const std::string driver_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const char* const kDriver = driver_.c_str();
  // The driver's own key; the size records are subkeys of it, such as "\\qcif".
  const std::string kBase = std::string(kSettings) + "\\KnownCaptureHw\\" + driver_;
};

// A period is in microseconds per frame: 66667 is about 15 frames a second, 33367 about 30 and
// 200000 is 5. Preview and snapshot are the two records that carry a format and no H263PLUS.
TEST_F(CaptureHw, DefaultsFollowStreaming) {
  struct Row {
    int record;
    DWORD width, height, periodStreaming, h263plus;
    bool format;
  };
  const Row rows[] = {
      {VFX_VIDEO_SQCIF, 128, 96, 66667, 1, false},     {VFX_VIDEO_QCIF, 176, 144, 66667, 1, false},
      {VFX_VIDEO_CIF, 320, 240, 200000, 1, false},     {VFX_VIDEO_PREVIEW, 176, 144, 33367, 0, true},
      {VFX_VIDEO_SNAPSHOT, 320, 240, 200000, 0, true}, {VFX_VIDEO_160x120, 160, 120, 66667, 1, false},
      {VFX_VIDEO_240x180, 240, 180, 66667, 1, false},  {VFX_VIDEO_320x240, 320, 240, 200000, 1, false},
  };
  // The second round overwrites the value stored by the first, so the two rounds differ in the
  // streaming flag alone.
  for (DWORD streaming : {1u, 0u}) {
    SetDword(kBase, "Capture streaming", streaming);
    VfxCaptureHwSettings s;
    cfx::LoadCaptureHwSettings(kSettings, kDriver, s);
    EXPECT_EQ(s.streaming, streaming);
    EXPECT_EQ(s.captureFormat.code, cfx::Fourcc("I420"));
    EXPECT_EQ(s.colorDepth, 12u);
    EXPECT_EQ(s.dialogMessage, 1066u);
    EXPECT_EQ(s.upsideDown, 0u);
    EXPECT_EQ(s.hwSnapshot, 0u);
    EXPECT_EQ(s.frameRateThreshold, 66u);
    EXPECT_EQ(s.sizeStretchThreshold, 80u);
    EXPECT_EQ(s.settingsLoaded, 1);
    for (const Row& r : rows) {
      const DWORD* v = s.video[r.record];
      EXPECT_EQ(v[VFX_VIDEO_WIDTH], r.width) << r.record;
      EXPECT_EQ(v[VFX_VIDEO_HEIGHT], r.height) << r.record;
      // Without streaming the periods of the table no longer count and each record gets 200000.
      EXPECT_EQ(v[VFX_VIDEO_CAPTUREPERIOD], streaming ? r.periodStreaming : 200000u) << r.record;
      EXPECT_EQ(v[VFX_VIDEO_H263PLUS], r.h263plus) << r.record;
      EXPECT_EQ(v[VFX_VIDEO_PRE_FORMAT], r.format ? cfx::Fourcc("I420") : 0u) << r.record;
      EXPECT_EQ(v[VFX_VIDEO_DRIVER_OVERLAY], 0u) << r.record;
    }
  }
}

// Checks where a value may come from: the driver's key, the record's subkey, another record or the
// default. A value outside its range is dropped alone, and the default of that field stays.
TEST_F(CaptureHw, StoredValuesReadOverDefaultsAndOutOfRangeOnesAreIgnored) {
  SetDword(kBase, "Capture format", cfx::Fourcc("YUY2"));
  SetDword(kBase, "Capture colordepth", 16);
  SetDword(kBase, "VideoUpsideDown", 1);
  // This size has to show up twice, in the qcif record and in the preview record, although nothing
  // is stored for the preview.
  SetDword(kBase + "\\qcif", "Capture width", 200);
  SetDword(kBase + "\\qcif", "Capture height", 150);
  SetDword(kBase + "\\qcif", "CaptureDriverOverlay", 1);
  // The snapshot has a format of its own, which wins over the driver's YUY2. The preview has none
  // and takes YUY2.
  SetDword(kBase + "\\SnapShot", "Capture format", cfx::Fourcc("RGB "));
  SetDword(kBase + "\\cif", "Capture width", 15);                    // below 16
  SetDword(kBase + "\\cif", "Capture height", 4097);                 // above 4096
  SetDword(kBase + "\\sqcif", "MicroSecondsPerCapturedFrame", 999);  // below 1 ms
  // One microsecond above ten seconds, so the default 66667 stays. The 100000 on the next line is
  // within range and is taken.
  SetDword(kBase + "\\160x120", "MicroSecondsPerCapturedFrame", 10000001);
  SetDword(kBase + "\\240x180", "MicroSecondsPerCapturedFrame", 100000);
  SetDword(kSettings, "FrameRateThreshold", 50);
  VfxCaptureHwSettings s;
  cfx::LoadCaptureHwSettings(kSettings, kDriver, s);
  EXPECT_EQ(s.captureFormat.code, cfx::Fourcc("YUY2"));
  EXPECT_EQ(s.colorDepth, 16u);
  EXPECT_EQ(s.upsideDown, 1u);
  EXPECT_EQ(s.video[VFX_VIDEO_QCIF][VFX_VIDEO_WIDTH], 200u);
  EXPECT_EQ(s.video[VFX_VIDEO_QCIF][VFX_VIDEO_DRIVER_OVERLAY], 1u);
  EXPECT_EQ(s.video[VFX_VIDEO_PREVIEW][VFX_VIDEO_WIDTH], 200u);  // the qcif record's size
  EXPECT_EQ(s.video[VFX_VIDEO_PREVIEW][VFX_VIDEO_HEIGHT], 150u);
  EXPECT_EQ(s.video[VFX_VIDEO_PREVIEW][VFX_VIDEO_PRE_FORMAT], cfx::Fourcc("YUY2"));
  EXPECT_EQ(s.video[VFX_VIDEO_SNAPSHOT][VFX_VIDEO_PRE_FORMAT], cfx::Fourcc("RGB "));
  EXPECT_EQ(s.video[VFX_VIDEO_CIF][VFX_VIDEO_WIDTH], 320u);
  EXPECT_EQ(s.video[VFX_VIDEO_CIF][VFX_VIDEO_HEIGHT], 240u);
  EXPECT_EQ(s.video[VFX_VIDEO_SQCIF][VFX_VIDEO_CAPTUREPERIOD], 66667u);
  EXPECT_EQ(s.video[VFX_VIDEO_160x120][VFX_VIDEO_CAPTUREPERIOD], 66667u);
  EXPECT_EQ(s.video[VFX_VIDEO_240x180][VFX_VIDEO_CAPTUREPERIOD], 100000u);
  EXPECT_EQ(s.frameRateThreshold, 50u);

  SetDword(kBase, "Capture colordepth", 13);  // not a depth
  // s still holds the depth 16 of the first load. Getting 12 shows that a load starts from the
  // defaults and does not keep what the structure held before.
  cfx::LoadCaptureHwSettings(kSettings, kDriver, s);
  EXPECT_EQ(s.colorDepth, 12u);
}

// The expected names differ in case from record to record, "Capture Height" here and "Capture
// height" there. The comparison is exact, so a save that evened out the spelling would fail.
TEST_F(CaptureHw, SaveWritesOnlyWhatDiffersUnderItsExactNames) {
  VfxCaptureHwSettings s;
  // Nothing is stored for this driver yet, so s starts as the defaults and the lines below are the
  // complete list of differences.
  cfx::LoadCaptureHwSettings(kSettings, kDriver, s);
  s.video[VFX_VIDEO_SQCIF][VFX_VIDEO_HEIGHT] = 100;
  s.video[VFX_VIDEO_QCIF][VFX_VIDEO_HEIGHT] = 150;
  s.video[VFX_VIDEO_320x240][VFX_VIDEO_HEIGHT] = 200;
  s.video[VFX_VIDEO_160x120][VFX_VIDEO_HEIGHT] = 100;
  s.video[VFX_VIDEO_240x180][VFX_VIDEO_HEIGHT] = 170;
  s.video[VFX_VIDEO_SNAPSHOT][VFX_VIDEO_HEIGHT] = 200;
  s.video[VFX_VIDEO_PREVIEW][VFX_VIDEO_CAPTUREPERIOD] = 50000;
  s.upsideDown = 1;  // not saved: the layout is not YUY2
  cfx::SaveCaptureHwSettings(kSettings, kDriver, 0, false, false, s);
  // The driver's key stays without values: format and depth are still the defaults, and with the
  // first flag false no "HW SnapShot" is written.
  EXPECT_EQ(ValueNames(kBase), std::vector<std::string>{});
  EXPECT_EQ(ValueNames(kBase + "\\sqcif"), std::vector<std::string>{"Capture Height"});
  EXPECT_EQ(ValueNames(kBase + "\\qcif"), std::vector<std::string>{"Capture height"});
  EXPECT_EQ(ValueNames(kBase + "\\320x240"), std::vector<std::string>{"Capture Height"});
  EXPECT_EQ(ValueNames(kBase + "\\160x120"), std::vector<std::string>{"Capture Height"});
  EXPECT_EQ(ValueNames(kBase + "\\240x180"), std::vector<std::string>{"Capture Height"});
  EXPECT_EQ(ValueNames(kBase + "\\SnapShot"), std::vector<std::string>{"Capture height"});
  EXPECT_EQ(ValueNames(kBase + "\\HighQualityPreview"), std::vector<std::string>{"MicroSecondsPerCapturedFrame"});
  // The cif record was left alone, so it must have no values.
  EXPECT_EQ(ValueNames(kBase + "\\cif"), std::vector<std::string>{});

  // With YUY2 the upsideDown set earlier is now saved too. ValueNames gives the names as
  // enumerated, so the lists below also fix their order.
  s.captureFormat = cfx::Fourcc("YUY2");
  s.colorDepth = 16;
  cfx::SaveCaptureHwSettings(kSettings, kDriver, 0, true, true, s);
  EXPECT_EQ(ValueNames(kBase),
            (std::vector<std::string>{"HW SnapShot", "Capture format", "Capture colordepth", "VideoUpsideDown"}));
  // Back to the defaults: the values go again (the WDM flag is always written). "VideoUpsideDown" stays:
  // only a YUY2 save touches it.
  VfxCaptureHwSettings defaults;
  // There is nothing under this settings key, so the load gives plain defaults whatever the test
  // has stored so far.
  cfx::LoadCaptureHwSettings("SOFTWARE\\Nothing", kDriver, defaults);
  cfx::SaveCaptureHwSettings(kSettings, kDriver, 0, true, false, defaults);
  EXPECT_EQ(ValueNames(kBase), (std::vector<std::string>{"HW SnapShot", "VideoUpsideDown"}));
  // The height is back at its default of 96, so the value written by the first save must have been
  // deleted.
  EXPECT_EQ(ValueNames(kBase + "\\sqcif"), std::vector<std::string>{});
  // No driver: nothing saved.
  cfx::SaveCaptureHwSettings(kSettings, "Unsaved", -1, true, false, s);
  HKEY k = nullptr;
  // The key is opened directly because ValueNames could not tell a missing key from an empty one.
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kSettings) + "\\KnownCaptureHw\\Unsaved").c_str(), 0,
                          KEY_READ, &k),
            ERROR_SUCCESS);
}

TEST_F(CaptureHw, SavedSettingsOutliveAReboot) {
  // Setting the boot id, resetting the environment and reopening the registry together act as a
  // boot. The same steps are repeated below with another id.
  setenv("QZ_BOOT_ID", "capture-boot-1", 1);
  qz::ResetEnvironmentForTesting();
  qz::registry::ReopenForTesting();
  VfxCaptureHwSettings s;
  cfx::LoadCaptureHwSettings(kSettings, kDriver, s);
  // Must differ from the default of 320, since a save writes only differences and there would be
  // nothing to find after the reboot.
  s.video[VFX_VIDEO_CIF][VFX_VIDEO_WIDTH] = 352;
  // The driver index is 2 here and the load below is given the driver's name alone, so the index
  // has no part in finding the key.
  cfx::SaveCaptureHwSettings(kSettings, kDriver, 2, false, false, s);
  setenv("QZ_BOOT_ID", "capture-boot-2", 1);
  qz::ResetEnvironmentForTesting();
  qz::registry::ReopenForTesting();
  VfxCaptureHwSettings after;
  cfx::LoadCaptureHwSettings(kSettings, kDriver, after);
  // A volatile registry key would be gone after the change of boot id, and this would then read
  // the default 320.
  EXPECT_EQ(after.video[VFX_VIDEO_CIF][VFX_VIDEO_WIDTH], 352u);
}

}  // namespace
