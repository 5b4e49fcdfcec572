// Capture devices against the recording zqv.dll fake: the driver search, a named index, the WDM
// mapper's values and the camera's snapshot-button handshake, the device list over the system's
// drivers and video-input devices, and the source dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bindings.h"
#include "capturedevice.h"
#include "cfxcodes.h"
#include "com/videodevices.h"
#include "fakebackends.h"
#include "gdi/gdi.h"
#include "kernel/files.h"
#include "kernel/profile.h"
#include "registry/registry.h"
#include "user/user.h"
#include "vfxregkey.h"

namespace {

using cfx::Backend;

// No test in this file stores a value below this key, so the 12-bit I420 format that the driver
// search asks for further down is not set up here. It matches the defaults that the
// capture-hardware settings tests check.
constexpr const char* kSettingsKey = "SOFTWARE\\Velor\\Ombrel\\Video";

// Records what a device asks of its owner. One Owner serves the fixture's device and the extra
// devices some tests build, so mapCalls and state add up over all of them within a test.
struct Owner final : CaptureDeviceOwner {
  // Null here stands for a missing Zqv instance, and the open calls then have to fail with
  // VFX_ERR_ZQV_NOT_CREATED.
  ZQVHANDLE instance = nullptr;
  std::vector<std::string> mapCalls;
  DWORD state = 0;
  ZQVHANDLE ZqvInstance() override { return instance; }
  const char* ObjectName() override { return "Local"; }
  const char* SettingsKey() override { return kSettingsKey; }
  void AddCaptureWindow(HWND) override { mapCalls.push_back("add"); }
  void RemoveCaptureWindow(HWND) override { mapCalls.push_back("remove"); }
  // Bits are only ORed in, so a test that expects an exact value also proves that no other bit was
  // added.
  void AddState(DWORD bits) override { state |= bits; }
};

// One scripted driver of the fake: how far it gets.
struct Driver {
  const char* description = nullptr;  // null: no description
  bool connects = true;
  bool formatSets = true;
  // The defaults differ from 176x144 at 12 bits on purpose of size and depth alike, so a search
  // over a default driver has to set a format.
  LONG width = 100, height = 100;  // the format it reports
  WORD bits = 24;
  DWORD snapshotButton = 0;  // what its connect writes as "FOTRELDevice" (mapper only)
};

// The handlers installed in SetUp answer the device's calls from drivers_ and capsAnswer_, and
// leave their traces in connected_, disconnected_, formatsSet_, mapperAtConnect_ and window_. A
// test fills the script first, then opens a device, then reads the traces.
class CaptureDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "CaptureDeviceTestWindow";
    // The result is not checked: registering a class name again in the same process fails, which
    // is what happens from the second test on, and the first registration still serves.
    RegisterClassA(&wc);
    // The library has to be acquired before cfx::Zqv() is used on the next line. TearDown gives it
    // back with cfx::Release.
    ASSERT_NE(cfx::AcquireZqv(), nullptr);
    owner_.instance = cfx::Zqv().zqvCreate("Velor\\Ombrel", "Local");
    fakes_.SetHandler(Backend::Zqv, "zqvcapCreateCaptureWindow", [this](const cfxtest::FakeCall&) {
      // The window is real, so IsWindow and IsWindowVisible can be asked about it. It is created
      // hidden whatever style the device asked for, so a window found visible later was shown by a
      // separate step of the device.
      window_ =
          CreateWindowExA(0, "CaptureDeviceTestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      return static_cast<int64_t>(reinterpret_cast<intptr_t>(window_));
    });
    fakes_.SetHandler(Backend::Zqv, "zqvcapGetDriverDescription", [this](const cfxtest::FakeCall& c) -> int64_t {
      // An index past the script gets the same answer as a driver without a description, so the
      // device may probe any index.
      const size_t index = c.args[1];
      if (index >= drivers_.size() || drivers_[index].description == nullptr) return 0;
      // strncpy fills the rest of the buffer with zeros, so the short names used here arrive
      // terminated.
      std::strncpy(c.Pointer<char>(2), drivers_[index].description, c.args[3]);
      return 1;
    });
    fakes_.SetHandler(Backend::Zqv, "zqvAvicap", [this](const cfxtest::FakeCall& c) -> int64_t {
      const UINT message = static_cast<UINT>(c.args[1]);
      const WPARAM w = c.args[2];
      // Null until a connect succeeds. The cases that read or set a format go through this
      // pointer, so the device has to connect first.
      Driver* d = connected_ >= 0 ? &drivers_[connected_] : nullptr;
      switch (message) {
        case WM_CAP_DRIVER_CONNECT:
          // A refused connect returns before anything is recorded: connected_, the snapshot value
          // and mapperAtConnect_ all stay as they were.
          if (w >= drivers_.size() || !drivers_[w].connects) return 0;
          connected_ = static_cast<int>(w);
          if (drivers_[w].snapshotButton != 0) {
            CVfxRegKey(HKEY_LOCAL_MACHINE, cfx::kFotrelKey).SetDWORD("FOTRELDevice", drivers_[w].snapshotButton);
          }
          // Read during the connect itself, because the device removes both values again before
          // its open call returns and a test could not see them afterwards.
          mapperAtConnect_ = MapperValues();
          return 1;
        case WM_CAP_DRIVER_DISCONNECT:
          // The index is noted before it is reset, so disconnected_ names the driver that was let
          // go.
          disconnected_.push_back(connected_);
          connected_ = -1;
          return 1;
        case WM_CAP_GET_VIDEOFORMAT:
          // A null buffer asks for the size of the format, here the 40 bytes of a
          // BITMAPINFOHEADER.
          if (c.args[3] == 0) return 40;
          *c.Pointer<BITMAPINFOHEADER>(3) = {40, d->width, d->height, 1, d->bits, 0, 0, 0, 0, 0, 0};
          return 1;
        case WM_CAP_SET_VIDEOFORMAT:
          // The format is noted before the answer is chosen, so refused formats are in the list
          // too.
          formatsSet_.push_back(*c.Pointer<BITMAPINFOHEADER>(3));
          return d->formatSets ? 1 : 0;
        case WM_CAP_DRIVER_GET_CAPS:
          return capsAnswer_;
        default:
          return static_cast<int64_t>(message);  // the source dialog and the rest: echo
      }
    });
  }
  void TearDown() override {
    // The device under test or the test itself may already have destroyed this window, hence the
    // IsWindow check.
    if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
    cfx::Zqv().zqvRelease(owner_.instance);
    cfx::Release(Backend::Zqv);
  }

  // The mapper key's two values, as "name|exclusive" ("" for each that is missing).
  static std::string MapperValues() {
    CVfxRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, cfx::kMapperKey) != ERROR_SUCCESS) return "|";
    CString name;
    DWORD exclusive = 0;
    std::string out = key.GetString("TargetDeviceFriendlyName", name) == ERROR_SUCCESS ? std::string(name) : "";
    out += "|";
    if (key.GetDWORD("TargetDeviceOpenExclusively", &exclusive) == ERROR_SUCCESS) out += std::to_string(exclusive);
    return out;
  }

  cfxtest::FakeBackends fakes_;
  Owner owner_;
  CCaptureDevice device_{owner_};
  // Ten slots exist from the start, so tests can assign by index. An untouched slot has no
  // description and is passed over by a search.
  std::vector<Driver> drivers_ = std::vector<Driver>(10);
  int connected_ = -1;
  std::vector<int> disconnected_;
  std::vector<BITMAPINFOHEADER> formatsSet_;
  std::string mapperAtConnect_;
  int64_t capsAnswer_ = 1;
  // Holds the newest window the fake made; a second open overwrites it.
  HWND window_ = nullptr;
};

// Driver 0 has no description, driver 1 refuses the connect, driver 2 connects but refuses the
// format, and driver 3 is taken. Driver 4 would do as well but comes later.
TEST_F(CaptureDeviceTest, TheSearchTakesTheFirstGoodDriverAndDisconnectsTheOthers) {
  drivers_[1] = {.description = "no connect", .connects = false};
  drivers_[2] = {.description = "refuses the format", .formatSets = false};
  drivers_[3] = {.description = "Good Camera"};
  drivers_[4] = {.description = "Also good"};
  ASSERT_EQ(device_.OpenCaptureDriver(cfx::kSearchDrivers, WS_CHILD | WS_VISIBLE, 0, 0, 176, 144, nullptr, 1), 0);
  EXPECT_EQ(device_.driverIndex, 3);
  EXPECT_STREQ(device_.driverName, "Good Camera");
  // Driver 1 is absent because it was not connected, and driver 3 because it stays in use.
  EXPECT_EQ(disconnected_, std::vector<int>{2});
  // One set was refused by driver 2 and one accepted by driver 3, which is why the checks below
  // look at entry 1.
  ASSERT_EQ(formatsSet_.size(), 2u);  // the qcif size, the configured depth and layout
  EXPECT_EQ(formatsSet_[1].biWidth, 176);
  EXPECT_EQ(formatsSet_[1].biHeight, 144);
  EXPECT_EQ(formatsSet_[1].biBitCount, 12);
  EXPECT_EQ(formatsSet_[1].biCompression, cfx::Fourcc("I420"));
  // 176 * 144 is 25344 pixels; at 12 bits each that makes 38016 bytes.
  EXPECT_EQ(formatsSet_[1].biSizeImage, 176u * 144 * 12 / 8);
  EXPECT_TRUE(IsWindowVisible(device_.captureWindow));
  EXPECT_EQ(owner_.state, cfx::kStateDriverOpen);
  EXPECT_EQ(owner_.mapCalls, std::vector<std::string>{"add"});

  // A driver already at the size and depth is taken without a set.
  CCaptureDevice second(owner_);
  drivers_[0] = {.description = "Right already", .width = 176, .height = 144, .bits = 12};
  // Drops the two formats of the first search, so an empty list afterwards speaks for the second
  // search alone.
  formatsSet_.clear();
  ASSERT_EQ(second.OpenCaptureDriver(cfx::kSearchDrivers, WS_CHILD, 0, 0, 176, 144, nullptr, 1), 0);
  EXPECT_EQ(second.driverIndex, 0);
  EXPECT_TRUE(formatsSet_.empty());
  DestroyWindow(second.captureWindow);
}

TEST_F(CaptureDeviceTest, NoGoodDriverGivesFiveAndLeavesNoWindow) {
  // Even drivers have no description and are skipped; odd ones connect, refuse the format and must
  // be disconnected again.
  for (int i = 0; i < 10; ++i) drivers_[i] = {.description = i % 2 ? "refuses" : nullptr, .formatSets = false};
  EXPECT_EQ(device_.OpenCaptureDriver(cfx::kSearchDrivers, WS_CHILD, 0, 0, 176, 144, nullptr, 1),
            VFX_ERR_CREATE_CANT_FIND_DRIVER);
  EXPECT_EQ(device_.driverIndex, cfx::kNoDriverFound);
  EXPECT_EQ(device_.captureWindow, nullptr);
  // The device's field being null is not enough: the window itself must be gone as well.
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_EQ(disconnected_, (std::vector<int>{1, 3, 5, 7, 9}));
  EXPECT_EQ(owner_.mapCalls, (std::vector<std::string>{"add", "remove"}));
  EXPECT_EQ(owner_.state, 0u);
}

// The cases follow the order of the steps in opening a named index: description, connect,
// capabilities. Each failing case passes the steps before its own.
TEST_F(CaptureDeviceTest, ANamedIndexFailsAtEachStepWithItsCodeAndNoWindow) {
  struct Case {
    const char* name;
    Driver driver;
    int64_t caps;
    int result;
  };
  const Case cases[] = {
      {"description", {.description = nullptr}, 1, VFX_ERR_DRIVER_DESCRIPTION},
      {"connect", {.description = "cam", .connects = false}, 1, VFX_ERR_CREATE_CANT_OPEN_DRIVER},
      {"caps", {.description = "cam"}, 0, VFX_ERR_CREATE_CANT_GET_DRIVER_CAPS},
      {"good", {.description = "cam"}, 1, 0},
  };
  for (const Case& c : cases) {
    drivers_[5] = c.driver;
    capsAnswer_ = c.caps;
    CCaptureDevice device(owner_);
    EXPECT_EQ(device.OpenCaptureDriver(5, WS_CHILD, 0, 0, 10, 10, nullptr, 1), c.result) << c.name;
    // A named index is kept even when the open fails, unlike a failed search, which leaves
    // kNoDriverFound.
    EXPECT_EQ(device.driverIndex, 5) << c.name;
    EXPECT_EQ(device.captureWindow != nullptr, c.result == 0) << c.name;
    // The comparison with FALSE turns the BOOL into a bool, so it can be compared with the
    // expected outcome.
    EXPECT_EQ(IsWindow(window_) != FALSE, c.result == 0) << c.name;
    if (device.captureWindow != nullptr) DestroyWindow(device.captureWindow);
  }
  // Without an instance the three ways to open a driver give the same code, although index 5 still
  // holds the good driver of the last case.
  owner_.instance = nullptr;
  EXPECT_EQ(device_.OpenCaptureDriver(5, WS_CHILD, 0, 0, 10, 10, nullptr, 1), VFX_ERR_ZQV_NOT_CREATED);
  EXPECT_EQ(device_.OpenWdmDriver("x", 1, WS_CHILD, 0, 0, 10, 10, nullptr, 1), VFX_ERR_ZQV_NOT_CREATED);
  EXPECT_EQ(device_.OpenCaptureDriverNoFormat(1, WS_CHILD, 0, 0, 10, 10, nullptr, 1), VFX_ERR_ZQV_NOT_CREATED);
}

TEST_F(CaptureDeviceTest, TheMapperCameraReportsItsSnapshotButton) {
  drivers_[0] = {.description = "microsoft wdm image capture", .snapshotButton = 1};  // case ignored
  // The fake's connect writes "FOTRELDevice" as 1. The device takes that as its hardwareSnapshot
  // and deletes the value, so a later camera cannot pick up a stale one.
  ASSERT_EQ(device_.OpenCaptureDriver(cfx::kSearchDrivers, WS_CHILD, 0, 0, 176, 144, nullptr, 1), 0);
  EXPECT_EQ(device_.wdmDevice, 1);
  EXPECT_EQ(device_.hardwareSnapshot, 1u);
  CVfxRegKey fotrel;
  fotrel.Open(HKEY_LOCAL_MACHINE, cfx::kFotrelKey);
  DWORD value = 0;
  EXPECT_EQ(fotrel.GetDWORD("FOTRELDevice", &value), ERROR_FILE_NOT_FOUND);  // read and deleted
  // The source dialog then hides the format page.
  EXPECT_EQ(device_.ShowSourceDialog(), static_cast<LRESULT>(WM_CAP_DLG_VIDEOSOURCE));
  EXPECT_EQ(fotrel.GetDWORD("HideFormat", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  // A later search over plain drivers does not carry the flag along.
  CCaptureDevice plain(owner_);
  // Driver 0 has the mapper's name but does not connect. The search has already seen that name
  // when it reaches driver 1, so wdmDevice has to come out as 0 for the driver finally taken.
  drivers_[0] = {.description = "Microsoft WDM Image Capture", .connects = false};
  drivers_[1] = {.description = "Plain camera"};
  ASSERT_EQ(plain.OpenCaptureDriver(cfx::kSearchDrivers, WS_CHILD, 0, 0, 176, 144, nullptr, 1), 0);
  EXPECT_EQ(plain.driverIndex, 1);
  EXPECT_EQ(plain.wdmDevice, 0);
  DestroyWindow(plain.captureWindow);
}

TEST_F(CaptureDeviceTest, OpenWdmDriverNamesTheDeviceOnlyForTheConnect) {
  // The failing round matters most for the clean-up, since the mapper's values must go on that
  // path as well.
  for (bool connects : {true, false}) {
    drivers_[1] = {.description = "Microsoft WDM Image Capture", .connects = connects, .snapshotButton = 1};
    // Cleared so that the failing round cannot pass or fail on the name left by the round before.
    mapperAtConnect_.clear();
    CCaptureDevice device(owner_);
    EXPECT_EQ(device.OpenWdmDriver("Synthetic Camera", 1, WS_CHILD, 0, 0, 10, 10, nullptr, 1),
              connects ? 0 : VFX_ERR_CREATE_CANT_OPEN_DRIVER);
    EXPECT_EQ(mapperAtConnect_, connects ? "Synthetic Camera|1" : "") << connects;
    EXPECT_EQ(MapperValues(), "|") << connects;  // both values gone after success and failure
    EXPECT_EQ(device.captureWindow != nullptr, connects);
    // Both rounds script a snapshot button, but the fake writes it on a successful connect only.
    EXPECT_EQ(device.hardwareSnapshot, connects ? 1u : 0u);
    if (device.captureWindow != nullptr) DestroyWindow(device.captureWindow);
  }
}

TEST_F(CaptureDeviceTest, TheDeviceListListsTheMappersDevicesFromVersion410) {
  // The directory is made first because the profile calls create a missing file but not a missing
  // directory.
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  const char* ini = "C:\\WINDOWS\\SYSTEM.INI";
  WritePrivateProfileStringA("drivers", "msvideo", "qzcam.drv", ini);
  WritePrivateProfileStringA("drivers", "msvideo1", "vfwwdm.drv", ini);
  WritePrivateProfileStringA("drivers.desc", "qzcam.drv", "Synthetic Camera", ini);
  WritePrivateProfileStringA("drivers.desc", "vfwwdm.drv", kWdmMapperDescription, ini);
  for (int i = 0; i < 12; ++i) {
    // The keys run from 10 to 21, two digits each, so their order as text and as numbers is the
    // same.
    std::string key = std::string(qz::com::kVideoInputKey) + "\\" + std::to_string(10 + i);
    CVfxRegKey device;
    device.CreatePersistent(HKEY_LOCAL_MACHINE, key.c_str());
    device.SetString("FriendlyName", ("Device " + std::to_string(i)).c_str());
    if (i != 1) device.SetString("DevicePath", ("path" + std::to_string(i)).c_str());  // device 1 has none
  }
  VfxDeviceEntry list[kMaxVfxDeviceEntries] = {};
  // Starts at a value no list can have, so the check below shows that the call wrote the count.
  int count = -1;
  // With version 4.10 the mapper's own entry is replaced by its devices. Device 1 has no path and
  // is left out, so Device 2 follows Device 0, and Devices 10 and 11 no longer fit.
  ASSERT_EQ(device_.GetVFWWDMDeviceNameAt(list, &count, 4, 10), 1);
  ASSERT_EQ(count, 10);  // the driver and nine devices: the list stops at ten
  EXPECT_STREQ(list[0].deviceName, "Synthetic Camera");
  EXPECT_STREQ(list[0].kind, "");
  EXPECT_EQ(list[0].driverIndex, 0);
  EXPECT_STREQ(list[1].deviceName, "Device 0");
  EXPECT_STREQ(list[2].deviceName, "Device 2");
  EXPECT_STREQ(list[9].deviceName, "Device 9");
  for (int i = 1; i < 10; ++i) {
    // A mapper device carries the mapper's description as its kind and the mapper's driver index,
    // 1, because it is opened through that driver.
    EXPECT_STREQ(list[i].kind, kWdmMapperDescription);
    EXPECT_EQ(list[i].driverIndex, 1);
  }
  // With version 4.0 the mapper is not expanded and appears as one plain driver, so the count is
  // 2.
  ASSERT_EQ(device_.GetVFWWDMDeviceNameAt(list, &count, 4, 0), 1);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[1].deviceName, kWdmMapperDescription);
  EXPECT_STREQ(list[1].kind, "");
  EXPECT_EQ(device_.GetVFWWDMDeviceName(nullptr, &count), 0);
  char text[256] = {};
  EXPECT_TRUE(device_.GetDriverDescription(text, 0));
  EXPECT_STREQ(text, "Synthetic Camera");
  EXPECT_FALSE(device_.GetDriverDescription(text, 2));
}

}  // namespace
