/*
 * Keeps a synthetic camera's offered layouts and sizes as two bit masks in the registry, and lets
 * the user edit them in a modal dialog built in memory. A bit's position is at once the index into
 * the tables below and the offset of its check box from the first control id. RunSourceDialog
 * passes its state to SourceProc, which fills the boxes from ReadCameraSettings and on OK stores
 * them through SaveCameraSettings. Offers tests a format against the same masks.
 */
#include "source_dialog.h"

#include <string>

#include "registry/registry.h"
#include "user/dlgtemplate_writer.h"
#include "user/user.h"

namespace zqv {

namespace {

// The order is part of the stored format: entry i is bit i of the saved mask. Reordering or
// inserting entries would change the meaning of settings already saved, and kLayoutNames has to
// stay in step.
constexpr Layout kLayouts[] = {Layout::I420, Layout::Yuy2, Layout::Uyvy, Layout::Yvu9, Layout::Rgb24};
constexpr const char* kLayoutNames[] = {"I420", "YUY2", "UYVY", "YVU9", "RGB 24-bit"};
// Bit i of the sizes mask stands for entry i, so new sizes can only go at the end, with kSizeCount
// and kAllSizes raised to match.
constexpr struct {
  int width, height;
  const char* name;
} kSizes[] = {{128, 96, "128 x 96"},   {176, 144, "176 x 144"}, {352, 288, "352 x 288"},
              {160, 120, "160 x 120"}, {240, 180, "240 x 180"}, {320, 240, "320 x 240"}};
constexpr int kLayoutCount = 5, kSizeCount = 6;

std::string KeyOf(int driver) { return std::string(kCameraSettingsKey) + "\\" + std::to_string(driver); }

DWORD ReadMask(HKEY key, const char* name, DWORD all) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return all;
  }
  // Bits outside the known set are dropped: a stored 0x25 read against 0x1F gives 0x05, I420 and
  // UYVY. A stored 0 stays 0 and offers nothing.
  return value & all;
}

bool WriteMask(HKEY key, const char* name, DWORD value, DWORD all) {
  // The default is stored as no value at all, so a value that is already absent counts as success.
  if (value == all) {
    const LONG r = RegDeleteValueA(key, name);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
  }
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
}

// Lives on RunSourceDialog's stack. The dialog window keeps a bare pointer to it, which holds only
// because the call is modal.
struct DialogState {
  int driver;
  std::string name;
  bool hideFormat;
};

// Builds the mask from consecutive control ids: with first 110, boxes 110 and 112 checked give
// 0x05.
DWORD Checked(HWND dlg, int first, int count) {
  DWORD mask = 0;
  for (int i = 0; i < count; ++i)
    if (IsDlgButtonChecked(dlg, first + i) == BST_CHECKED) mask |= 1u << i;
  return mask;
}

void ShowFormat(HWND dlg, bool show) {
  auto apply = [&](int id) {
    if (HWND item = GetDlgItem(dlg, id)) {
      ShowWindow(item, show ? SW_SHOW : SW_HIDE);
      // Disabled as well as hidden, so that a hidden box cannot take input.
      EnableWindow(item, show);
    }
  };
  apply(kSourceLayoutsGroup);
  apply(kSourceSizesGroup);
  for (int i = 0; i < kLayoutCount; ++i) apply(kSourceFirstLayout + i);
  for (int i = 0; i < kSizeCount; ++i) apply(kSourceFirstSize + i);
}

// Returns TRUE for the messages it handles and FALSE to leave the rest to the dialog manager. Some
// messages arrive before WM_INITDIALOG has stored the state, hence the null test ahead of any use.
INT_PTR SourceProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrA(dlg, DWLP_USER));
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrA(dlg, DWLP_USER, lParam);
    state = reinterpret_cast<DialogState*>(lParam);
    SetDlgItemTextA(dlg, kSourceNameText, state->name.c_str());
    const CameraSettings settings = ReadCameraSettings(state->driver);
    for (int i = 0; i < kLayoutCount; ++i)
      CheckDlgButton(dlg, kSourceFirstLayout + i, (settings.layouts >> i) & 1 ? BST_CHECKED : BST_UNCHECKED);
    for (int i = 0; i < kSizeCount; ++i)
      CheckDlgButton(dlg, kSourceFirstSize + i, (settings.sizes >> i) & 1 ? BST_CHECKED : BST_UNCHECKED);
    ShowFormat(dlg, !state->hideFormat);
    return TRUE;
  }
  if (message != WM_COMMAND || state == nullptr) return FALSE;
  if (LOWORD(wParam) == IDCANCEL) {
    EndDialog(dlg, IDCANCEL);
    return TRUE;
  }
  if (LOWORD(wParam) != IDOK) return FALSE;
  if (!state->hideFormat) {
    const CameraSettings chosen{Checked(dlg, kSourceFirstLayout, kLayoutCount),
                                Checked(dlg, kSourceFirstSize, kSizeCount)};
    // A camera that offers no layout or no size could never be opened.
    if (chosen.layouts == 0 || chosen.sizes == 0 || !SaveCameraSettings(state->driver, chosen)) {
      // The dialog stays open with the user's choices intact, both for an empty group and for a
      // refused registry write.
      MessageBeep(MB_ICONEXCLAMATION);
      return TRUE;
    }
  }
  EndDialog(dlg, IDOK);
  return TRUE;
}

}  // namespace

CameraSettings ReadCameraSettings(int driver) {
  CameraSettings settings;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyOf(driver).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return settings;
  settings.layouts = ReadMask(key, "Layouts", kAllLayouts);
  settings.sizes = ReadMask(key, "Sizes", kAllSizes);
  RegCloseKey(key);
  return settings;
}

bool SaveCameraSettings(int driver, const CameraSettings& settings) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, KeyOf(driver).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The && stops at the first refusal, so Sizes is not tried once Layouts has failed.
  const bool ok =
      WriteMask(key, "Layouts", settings.layouts, kAllLayouts) && WriteMask(key, "Sizes", settings.sizes, kAllSizes);
  RegCloseKey(key);
  return ok;
}

// With layouts 0x05 and sizes 0x02, I420 at 176x144 is offered and at 352x288 refused, while
// 640x480 passes because it is not in the table. YUY2 is refused at any size, as is a layout
// outside the table.
bool Offers(const CameraSettings& settings, Layout layout, int width, int height) {
  bool layoutOffered = false;
  for (int i = 0; i < kLayoutCount; ++i)
    if (kLayouts[i] == layout) layoutOffered = (settings.layouts >> i) & 1;
  if (!layoutOffered) return false;
  for (int i = 0; i < kSizeCount; ++i)
    if (kSizes[i].width == width && kSizes[i].height == height) return (settings.sizes >> i) & 1;
  return true;
}

BOOL RunSourceDialog(HWND owner, int driver, const char* cameraName, bool hideFormat) {
  using W = qz::user::DialogTemplateWriter;
  W t;
  // The count has to equal the number of Item calls below: 1 + 2 + 5 + 6 + 2 = 16.
  t.Dialog("Video Source", 190, 150, 1 + 2 + kLayoutCount + kSizeCount + 2);
  t.Item(W::kStatic, SS_LEFT, 7, 7, 176, 9, kSourceNameText, "");
  t.Item(W::kButton, BS_GROUPBOX, 7, 20, 82, 104, kSourceLayoutsGroup, "Picture layouts");
  // Rows are 14 units apart from 32; the sixth size row starts at 102 and ends at 112, inside the
  // group box that ends at 124.
  for (int i = 0; i < kLayoutCount; ++i)
    t.Item(W::kButton, BS_AUTOCHECKBOX | WS_TABSTOP, 14, static_cast<short>(32 + 14 * i), 70, 10,
           static_cast<WORD>(kSourceFirstLayout + i), kLayoutNames[i]);
  t.Item(W::kButton, BS_GROUPBOX, 96, 20, 87, 104, kSourceSizesGroup, "Picture sizes");
  for (int i = 0; i < kSizeCount; ++i)
    t.Item(W::kButton, BS_AUTOCHECKBOX | WS_TABSTOP, 103, static_cast<short>(32 + 14 * i), 75, 10,
           static_cast<WORD>(kSourceFirstSize + i), kSizes[i].name);
  t.Item(W::kButton, BS_DEFPUSHBUTTON | WS_TABSTOP, 76, 130, 50, 14, IDOK, "OK");
  t.Item(W::kButton, BS_PUSHBUTTON | WS_TABSTOP, 133, 130, 50, 14, IDCANCEL, "Cancel");
  DialogState state{driver, cameraName != nullptr ? cameraName : "", hideFormat};
  // IDOK and IDCANCEL are both positive, so either button gives TRUE; 0 or -1 means the dialog
  // could not be shown.
  return DialogBoxIndirectParamA(nullptr, t.Get(), owner, SourceProc, reinterpret_cast<LPARAM>(&state)) > 0;
}

}  // namespace zqv
