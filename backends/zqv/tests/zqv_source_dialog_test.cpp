// The synthetic camera's source dialog (capture message 1066) through zqv.dll loaded for real: what its
// check boxes show and change in the camera's settings, the formats the camera then refuses, and the
// maker's camera hiding its formats when the program asked.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/convert.h"
#include "gdi/gdi.h"
#include "mm/capture.h"
#include "registry/registry.h"
#include "source_dialog.h"
#include "user/dialogs.h"
#include "user/user.h"
#include "zqv_module_fixture.h"

namespace {

// What the next dialog's modal loop does once the dialog is up.
std::function<void(HWND)> g_inDialog;
// SetTimer was given no window, so the system chose the timer's id and it has to be killed by that
// id. Killing it before the callback runs keeps it from firing again while the callback works. The
// dialog is found as the active window, because a modal dialog takes activation when it is shown.
void RunInDialog(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_inDialog) g_inDialog(GetActiveWindow());
}

// Opens the key, creating it when absent. A failed ASSERT here leaves only this helper; the test
// that called it goes on.
void SetDword(const char* key, const char* name, DWORD value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(k);
}

void SetText(const char* key, const char* name, const char* value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The size counts the terminating null, which REG_SZ data must include.
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(std::strlen(value) + 1));
  RegCloseKey(k);
}

// The stored value, or -1 when there is none.
long long Stored(int driver, const char* name) {
  HKEY k = nullptr;
  const std::string key = std::string(zqv::kCameraSettingsKey) + "\\" + std::to_string(driver);
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return -1;
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(k);
  // Widening to long long keeps a stored 0xFFFFFFFF (4294967295) apart from the -1 for "none". A
  // value of another type also reads as -1.
  return r == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long long>(value) : -1;
}

// The check states of the layouts, then the sizes, as "1" and "0".
std::string Checks(HWND dlg) {
  std::string s;
  // The control ids are consecutive, so the character at index i belongs to the box with id first
  // + i.
  for (int i = 0; i < 5; ++i) s += IsDlgButtonChecked(dlg, zqv::kSourceFirstLayout + i) == BST_CHECKED ? '1' : '0';
  s += '|';
  for (int i = 0; i < 6; ++i) s += IsDlgButtonChecked(dlg, zqv::kSourceFirstSize + i) == BST_CHECKED ? '1' : '0';
  return s;
}

// BM_CLICK acts like a user's click, toggling a check box or pressing a button. SendMessage
// returns only after the dialog has handled it, so the next line sees the result.
void Click(HWND dlg, int id) { SendMessageA(GetDlgItem(dlg, id), BM_CLICK, 0, 0); }

class ZqvSourceDialog : public zqvtest::ZqvModuleFixture {
 protected:
  // Capture message 1066 with `inDialog` done once the dialog is up.
  LRESULT Open(std::function<void(HWND)> inDialog) {
    // Set before the timer starts, since the message below returns only once the dialog has
    // closed. The dialog's own message loop dispatches the timer, which runs the callback. The
    // callback may therefore capture the caller's locals by reference.
    g_inDialog = std::move(inDialog);
    SetTimer(nullptr, 0, 10, RunInDialog);
    const LRESULT r = api_.zqvAvicap(instance_, WM_CAP_DLG_VIDEOSOURCE, 0, 0);
    g_inDialog = nullptr;
    return r;
  }
  bool SetFormat(zqv::Layout layout, int w, int h) {
    // Bit count and compression both come from the layout, so the header cannot contradict itself.
    const BITMAPINFOHEADER f{40, w, h, 1, static_cast<WORD>(zqv::BitCountOf(layout)), zqv::CompressionOf(layout), 0,
                             0,  0, 0, 0};
    return api_.zqvAvicap(instance_, WM_CAP_SET_VIDEOFORMAT, sizeof f, reinterpret_cast<LPARAM>(&f)) != 0;
  }
  bool HasDialog() {
    // Zeroed first, so a call that fills in nothing reads as "no dialog".
    CAPDRIVERCAPS caps{};
    EXPECT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_GET_CAPS, sizeof caps, reinterpret_cast<LPARAM>(&caps)));
    return caps.fHasDlgVideoSource != 0;
  }
};

// The steps build on each other: each dialog starts from the settings the one before it left in
// the registry, so their order matters.
TEST_F(ZqvSourceDialog, ItsCheckBoxesChangeTheLayoutsAndSizesTheCameraOffers) {
  zqvtest::ListCamera();
  HWND parent = zqvtest::MakeParent("ZqvSourceParent", WS_POPUP | WS_VISIBLE);
  ASSERT_NE(api_.zqvcapCreateCaptureWindow(instance_, "Local", WS_CHILD | WS_VISIBLE, 0, 0, 176, 144, parent, 1),
            nullptr);
  EXPECT_EQ(Open(nullptr), FALSE) << "no camera connected";
  ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_CONNECT, 0, 0));
  EXPECT_TRUE(HasDialog());

  // Everything offered at first; YUY2 and 352 x 288 taken away.
  std::string seen, name;
  HWND owner = nullptr;
  EXPECT_EQ(Open([&](HWND dlg) {
              seen = Checks(dlg);
              char text[80] = {};
              GetDlgItemTextA(dlg, zqv::kSourceNameText, text, sizeof text);
              name = text;
              // The capture window is a child window, and a dialog is owned by a top-level window,
              // so the owner is the capture window's parent.
              owner = GetWindow(dlg, GW_OWNER);
              Click(dlg, zqv::kSourceFirstLayout + 1);
              Click(dlg, zqv::kSourceFirstSize + 2);
              Click(dlg, IDOK);
            }),
            TRUE);
  EXPECT_EQ(seen, "11111|111111");
  EXPECT_EQ(name, "qzcam.drv");
  EXPECT_EQ(owner, parent);
  // Bit i stands for box i. Five layouts are 0x1F, and without bit 1 that is 0x1D; six sizes are
  // 0x3F, and without bit 2 that is 0x3B.
  EXPECT_EQ(Stored(0, "Layouts"), 0x1D);
  EXPECT_EQ(Stored(0, "Sizes"), 0x3B);
  // Each refused row fails on one count only: YUY2 comes with a size still offered, and 352 x 288
  // with a layout still offered.
  const struct {
    zqv::Layout layout;
    int w, h;
    bool accepted;
  } formats[] = {
      {zqv::Layout::Yuy2, 176, 144, false}, {zqv::Layout::I420, 352, 288, false}, {zqv::Layout::I420, 176, 144, true},
      {zqv::Layout::Uyvy, 200, 150, true},  {zqv::Layout::Rgb24, 320, 240, true},
  };
  for (const auto& f : formats)
    EXPECT_EQ(SetFormat(f.layout, f.w, f.h), f.accepted) << zqv::CompressionOf(f.layout) << " " << f.w << "x" << f.h;

  // OK with no layout left is refused and the dialog stays; Cancel then changes nothing.
  bool stayed = false;
  EXPECT_EQ(Open([&](HWND dlg) {
              seen = Checks(dlg);
              // Layout 1 is already off from the first dialog, so these four clicks clear the last
              // boxes.
              for (int i : {0, 2, 3, 4}) Click(dlg, zqv::kSourceFirstLayout + i);
              Click(dlg, IDOK);
              stayed = IsWindow(dlg) && IsWindowVisible(dlg);
              // The message still returns TRUE after Cancel, so its result tells that a dialog was
              // shown, not that OK was pressed.
              Click(dlg, IDCANCEL);
            }),
            TRUE);
  EXPECT_EQ(seen, "10111|110111");
  EXPECT_TRUE(stayed);
  EXPECT_EQ(Stored(0, "Layouts"), 0x1D);

  // Everything offered again: the values go.
  EXPECT_EQ(Open([&](HWND dlg) {
              Click(dlg, zqv::kSourceFirstLayout + 1);
              Click(dlg, zqv::kSourceFirstSize + 2);
              Click(dlg, IDOK);
            }),
            TRUE);
  // Full masks are not stored as 0x1F and 0x3F; the values are deleted, and an absent value means
  // everything is offered.
  EXPECT_EQ(Stored(0, "Layouts"), -1);
  EXPECT_EQ(Stored(0, "Sizes"), -1);
  EXPECT_TRUE(SetFormat(zqv::Layout::Yuy2, 352, 288));

  // A stored value of another type offers everything.
  SetText((std::string(zqv::kCameraSettingsKey) + "\\0").c_str(), "Layouts", "none");
  EXPECT_TRUE(SetFormat(zqv::Layout::Yvu9, 160, 120));

  // The receive-only source has no settings of its own.
  ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_CONNECT, 0xFFFE, 0));
  EXPECT_FALSE(HasDialog());
  // No dialog is expected. The Cancel click is there so that one coming up would fail the check
  // instead of blocking the test.
  EXPECT_EQ(Open([](HWND dlg) { Click(dlg, IDCANCEL); }), FALSE);
  DestroyWindow(parent);
}

// The camera is listed as msvideo1 and tied to its device by the friendly name, which has to be
// the same text in both registry places.
TEST_F(ZqvSourceDialog, TheMakersCameraHidesItsFormatsWhenTheProgramAsked) {
  CreateDirectoryA("C:\\WINDOWS", nullptr);
  WritePrivateProfileStringA("drivers", "msvideo1", "vfwwdm32.dll", "C:\\WINDOWS\\SYSTEM.INI");
  WritePrivateProfileStringA("drivers.desc", "vfwwdm32.dll", "Microsoft WDM Image Capture", "C:\\WINDOWS\\SYSTEM.INI");
  SetText("System\\CurrentControlSet\\Control\\DeviceClasses\\VideoInput\\0000", "FriendlyName", "Qz Camera");
  SetText("System\\CurrentControlSet\\Control\\DeviceClasses\\VideoInput\\0000", "DevicePath", "synthetic:0");
  SetText("System\\CurrentControlSet\\Control\\MediaResources\\msvideo\\MSVideo.VFWWDM", "TargetDeviceFriendlyName",
          "Qz Camera");
  SetDword("SOFTWARE\\Velor\\fotrel\\Stand-in", "SnapshotButton", 1);
  HWND parent = zqvtest::MakeParent("ZqvMakerParent", WS_POPUP | WS_VISIBLE);
  ASSERT_NE(api_.zqvcapCreateCaptureWindow(instance_, "Local", WS_CHILD | WS_VISIBLE, 0, 0, 176, 144, parent, 1),
            nullptr);
  ASSERT_TRUE(api_.zqvAvicap(instance_, WM_CAP_DRIVER_CONNECT, 1, 0));
  // Both passes use one connection, so the second shows that a changed HideFormat takes effect at
  // the next opening of the dialog without reconnecting.
  for (DWORD hide : {1u, 0u}) {
    SetDword("SOFTWARE\\Velor\\fotrel", "HideFormat", hide);
    // Starting values that are wrong for the first pass, and for the name in both, make a callback
    // that never ran fail the checks.
    bool layoutsShown = true, sizesShown = true, nameShown = false;
    EXPECT_EQ(Open([&](HWND dlg) {
                layoutsShown = IsWindowVisible(GetDlgItem(dlg, zqv::kSourceFirstLayout));
                sizesShown = IsWindowVisible(GetDlgItem(dlg, zqv::kSourceSizesGroup));
                nameShown = IsWindowVisible(GetDlgItem(dlg, zqv::kSourceNameText));
                Click(dlg, IDOK);
              }),
              TRUE)
        << hide;
    EXPECT_EQ(layoutsShown, hide == 0);
    EXPECT_EQ(sizesShown, hide == 0);
    EXPECT_TRUE(nameShown);
  }
  // Turns both switches off again and, with a null value, deletes the msvideo1 entry.
  SetDword("SOFTWARE\\Velor\\fotrel\\Stand-in", "SnapshotButton", 0);
  SetDword("SOFTWARE\\Velor\\fotrel", "HideFormat", 0);
  WritePrivateProfileStringA("drivers", "msvideo1", nullptr, "C:\\WINDOWS\\SYSTEM.INI");
  DestroyWindow(parent);
}

}  // namespace
