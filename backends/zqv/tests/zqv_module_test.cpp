// zqv.dll loaded for real: its exports, instances by handle, controls it does not know and the capture
// drivers' descriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "callcontrol/backendapi.h"
#include "callcontrol/cfxcodes.h"
#include "kernel/drivemap.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "modules/modules.h"

namespace {

class ZqvModule : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(qz::ToWindowsPath(QZ_ZQV).c_str());
    ASSERT_NE(module_, nullptr);
#define QZ_BIND(name, result, params) \
  api_.name = reinterpret_cast<ZqvApi::name##_fn>(GetProcAddress(module_, #name)); \
  ASSERT_NE(api_.name, nullptr) << #name;
    QZ_ZQV_REQUIRED(QZ_BIND)
#undef QZ_BIND
    instance_ = api_.zqvCreate("Velor\\Ombrel", "Local");
    ASSERT_NE(instance_, nullptr);
  }
  void TearDown() override {
    if (instance_ != nullptr) api_.zqvRelease(instance_);
    FreeLibrary(module_);
  }

  HMODULE module_ = nullptr;
  ZqvApi api_;
  ZQVHANDLE instance_ = nullptr;
};

LRESULT Ignore(void*, int, LPARAM, LPARAM) { return 0; }

TEST_F(ZqvModule, InstancesByHandleAndControlsItDoesNotKnow) {
  ZQVHANDLE other = api_.zqvCreate("Velor\\Ombrel", "Remote");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, instance_);
  int object = 0;
  EXPECT_EQ(api_.zqvRegisterCallback(other, Ignore, &object), ZQV_ERR_OK);
  EXPECT_EQ(api_.zqvRegisterCallback(other, nullptr, nullptr), ZQV_ERR_OK);
  EXPECT_EQ(api_.zqvRelease(other), ZQV_ERR_OK);
  // A released handle names nothing, not even the next instance.
  EXPECT_EQ(api_.zqvRelease(other), ZQV_ERR_INVALID_PARAM);
  EXPECT_EQ(api_.zqvRegisterCallback(other, Ignore, &object), ZQV_ERR_INVALID_PARAM);
  ZQVHANDLE third = api_.zqvCreate("Velor\\Ombrel", "Stills Sender");
  EXPECT_NE(third, other);
  EXPECT_EQ(api_.zqvControl(other, ZQV_CNTL_SET_BITRATE, 10, 0, 0, 0), ZQV_ERR_INVALID_PARAM);
  api_.zqvRelease(third);

  EXPECT_EQ(api_.zqvControl(instance_, ZQV_CNTL_INIT_H324COMM, 0, 0, 0, 0), ZQV_ERR_COMM_UNINITIALIZED);
  EXPECT_EQ(api_.zqvControl(instance_, 999, 0, 0, 0, 0), ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD);
  EXPECT_EQ(api_.zqvControl(instance_, ZQV_CNTL_CONVERT_BITMAP, 0, 0, 0, 0), ZQV_ERR_INVALID_PARAM);
  for (int (*unused)(ZQVHANDLE) : {api_.zqvLineAnswerCall, api_.zqvLineDrop, api_.zqvGetLastCommError,
                                   api_.zqvGetVideoMode}) {
    EXPECT_EQ(unused(instance_), ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD);
  }
  EXPECT_EQ(api_.zqvLineMakeCall(instance_, "123"), ZQV_ERR_UNSUPPORTED_CNTL_OR_CMD);
}

TEST_F(ZqvModule, DriverDescriptionsFollowTheSystemsList) {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  WritePrivateProfileStringA("drivers", "msvideo", "qzcam.drv", "C:\\WINDOWS\\SYSTEM.INI");
  WritePrivateProfileStringA("drivers.desc", "qzcam.drv", "Synthetic Camera", "C:\\WINDOWS\\SYSTEM.INI");
  char name[512];
  EXPECT_TRUE(api_.zqvcapGetDriverDescription(instance_, 0, name, sizeof name, nullptr, 0));
  EXPECT_STREQ(name, "Synthetic Camera");
  EXPECT_FALSE(api_.zqvcapGetDriverDescription(instance_, 1, name, sizeof name, nullptr, 0));
  EXPECT_FALSE(api_.zqvcapGetDriverDescription(instance_, 10, name, sizeof name, nullptr, 0));
  EXPECT_TRUE(api_.zqvcapGetDriverDescription(instance_, 0xFFFF, name, sizeof name, nullptr, 0));  // display only
  EXPECT_TRUE(api_.zqvcapGetDriverDescription(instance_, -2 & 0xFFFF, name, sizeof name, nullptr, 0));
  EXPECT_FALSE(api_.zqvcapGetDriverDescription(nullptr, 0, name, sizeof name, nullptr, 0));
}

}  // namespace
