// The capture driver list: which indices answer, and descriptions cut to the caller's buffer.
#include <gtest/gtest.h>

#include <string>

#include "kernel/files.h"
#include "kernel/profile.h"
#include "mm/capture.h"
#include "mm/vfw.h"

namespace {

// This is the path capGetDriverDescriptionA reads, so entries written to another file would not be
// found.
constexpr const char* kSystemIni = "C:\\WINDOWS\\SYSTEM.INI";

TEST(CaptureDrivers, IndicesAnswerOnlyForInstalledEntries) {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  ASSERT_TRUE(WritePrivateProfileStringA("drivers", "msvideo", "vidcap.drv", kSystemIni));
  ASSERT_TRUE(WritePrivateProfileStringA("drivers", "msvideo3", "usbcam.drv", kSystemIni));
  // An entry does exist for index 10, so only the upper limit of 9 keeps it out of the result.
  ASSERT_TRUE(WritePrivateProfileStringA("drivers", "msvideo10", "beyond.drv", kSystemIni));
  ASSERT_TRUE(WritePrivateProfileStringA("drivers", "wave", "sound.drv", kSystemIni));
  std::string found;
  for (WORD i = 0; i <= 12; ++i) {
    // Both buffers start as "x", so the empty brackets expected below show that the version text
    // was really overwritten.
    char name[256] = "x";
    char version[256] = "x";
    if (capGetDriverDescriptionA(i, name, sizeof name, version, sizeof version)) {
      found += std::to_string(i) + "=" + name + "[" + version + "] ";
    }
  }
  // The gap at 1 and 2 does not end the list: index 3 still answers.
  EXPECT_EQ(found, "0=vidcap.drv[] 3=usbcam.drv[] ");
}

TEST(CaptureDrivers, DescriptionIsCutToTheBuffer) {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  ASSERT_TRUE(WritePrivateProfileStringA("drivers", "msvideo", "vidcap.drv", kSystemIni));
  // Four bytes hold three characters and the terminator, so "vidcap.drv" becomes "vid".
  char name[4] = {};
  EXPECT_TRUE(capGetDriverDescriptionA(0, name, sizeof name, nullptr, 0));
  EXPECT_STREQ(name, "vid");
}

TEST(CaptureDrivers, DescriptionsComeFromTheDescriptionSection) {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  ASSERT_TRUE(WritePrivateProfileStringA("drivers", "msvideo", "qzcam.drv", kSystemIni));
  ASSERT_TRUE(WritePrivateProfileStringA("drivers", "msvideo1", "vfwwdm.drv", kSystemIni));
  // This driver gets no entry in [drivers.desc], so its file name must come back instead.
  ASSERT_TRUE(WritePrivateProfileStringA("drivers", "msvideo2", "plain.drv", kSystemIni));
  ASSERT_TRUE(WritePrivateProfileStringA("drivers.desc", "qzcam.drv", "Synthetic Camera", kSystemIni));
  ASSERT_TRUE(WritePrivateProfileStringA("drivers.desc", "vfwwdm.drv", kWdmMapperDescription, kSystemIni));
  // The mapper's text is spelled out here, which also pins the value of kWdmMapperDescription.
  const char* want[] = {"Synthetic Camera", "Microsoft WDM Image Capture", "plain.drv"};
  for (WORD i = 0; i < 3; ++i) {
    char name[256] = {};
    ASSERT_TRUE(capGetDriverDescriptionA(i, name, sizeof name, nullptr, 0));
    EXPECT_STREQ(name, want[i]);
  }
}

// This holds only if the entries installed by the other tests are not visible here.
TEST(CaptureDrivers, NoSystemIniMeansNoDrivers) {
  char name[32];
  EXPECT_FALSE(capGetDriverDescriptionA(0, name, sizeof name, nullptr, 0));
}

}  // namespace
