#include "phone_app_parts.h"

#include <string>
#include <vector>

#include "kernel/files.h"
#include "kernel/sync.h"
#include "licence_dlg.h"
#include "main_dlg.h"
#include "user/userinput.h"
#include "shellbase/modal_support.h"
#include "modules/modules.h"
#include "phone_app.h"
#include "phone_app_forward.h"
#include "shellbase/registry_key.h"
#include "resource_ids.h"
#include "resources/resourceapi.h"
#include "shellbase/shell_catalogue.h"

namespace {

PhoneAppParts g_parts;
PhoneAppParts g_filled;

// Starts from the whole of g_parts each time, so an entry supplied by an earlier table does not
// survive a later one that leaves it null. The default for messages is the placeholder's function.
void Fill() {
  g_filled = g_parts;
  if (!g_filled.createMainDialog) g_filled.createMainDialog = ::CreateMainDialog;
  if (!g_filled.destroyMainDialog) g_filled.destroyMainDialog = ::DestroyMainDialog;
  if (!g_filled.runLicenceDialog) g_filled.runLicenceDialog = ::RunLicenceDialog;
  if (!g_filled.showMessage) g_filled.showMessage = placeholder::ShowMessage;
}

CString AppTitle() {
  char text[128];
  const HINSTANCE module = AfxGetResourceHandle();
  if (module && LoadStringA(module, IDS_APP_TITLE, text, sizeof text) > 0) return text;
  return "Ombrel";
}

// The main window until the main dialog exists: it takes calls forwarded by a second start and
// closes as the main dialog's close path does.
class CPlaceholderMainWnd : public CWnd {
 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COPYDATA) {
      ForwardedCall call;
      if (AcceptForwardedCall(reinterpret_cast<const COPYDATASTRUCT*>(lParam), call)) {
        if (CPhoneApp* app = GetPhoneApp()) app->SetPendingCall(call);
      }
      // The sender gets 0 whether or not the call was accepted.
      return 0;
    }
    if (message == WM_CLOSE) {
      if (CPhoneApp* app = GetPhoneApp()) app->TakeStartupMutexForShutdown();
      DestroyWindow();
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// A licence file read whole but bounded, ending at its first zero byte.
bool ReadLicence(const std::string& path, std::string& text) {
  // A longer file is cut here and still counts as read.
  constexpr DWORD kMaxLicenceBytes = 256 * 1024;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<char> bytes(kMaxLicenceBytes);
  DWORD read = 0;
  const BOOL ok = ReadFile(file, bytes.data(), kMaxLicenceBytes, &read, nullptr);
  CloseHandle(file);
  if (!ok) return false;
  text.assign(bytes.data(), read);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return true;
}

}  // namespace

void SetPhoneAppParts(const PhoneAppParts* parts) {
  g_parts = parts ? *parts : PhoneAppParts{};
  Fill();
}

const PhoneAppParts& GetPhoneAppParts() {
  // showMessage has a value after each Fill, so a null here means the table was never filled.
  if (!g_filled.showMessage) Fill();
  return g_filled;
}

namespace placeholder {

CWnd* CreateMainDialog() {
  auto* wnd = new CPlaceholderMainWnd;
  const int width = 480, height = 320;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  // The system takes a colour index plus one as a class's background brush.
  if (!wnd->CreateEx(0, AfxRegisterWndClass(0, nullptr, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)), AppTitle(),
                     WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width, height, nullptr, nullptr)) {
    delete wnd;
    return nullptr;
  }
  wnd->ShowWindow(SW_SHOW);
  wnd->UpdateWindow();
  // The main dialog ends the splash once it is up.
  if (CPhoneApp* app = GetPhoneApp()) app->CloseSplash(1000);
  return wnd;
}

void DestroyMainDialog(CWnd* dialog) {
  if (!dialog) return;
  // After WM_CLOSE the window is already gone but the object is still allocated, so only the
  // delete remains.
  if (dialog->GetSafeHwnd()) dialog->DestroyWindow();
  delete dialog;
}

INT_PTR RunLicenceDialog() {
  CString dir;
  CRegistryKey(HKEY_LOCAL_MACHINE, kProgramKey).GetString("InstallDirectory", dir);
  std::string text;
  bool found = false;
  if (!dir.IsEmpty()) {
    std::string path(static_cast<LPCSTR>(dir));
    if (path.back() != '\\') path += '\\';
    found = ReadLicence(path + "EULA.INF", text);
  }
  // The program's own folder is tried both when no install directory is registered and when the
  // file there cannot be read.
  if (!found) found = ReadLicence(qz::ProgramFolder() + "\\EULA.INF", text);
  if (!found) {
    MessageBoxA(nullptr, "The licence agreement (EULA.INF) is missing.", AppTitle(), MB_OK | MB_ICONEXCLAMATION);
    return IDCANCEL;
  }
  constexpr size_t kShown = 2000;
  if (text.size() > kShown) text = text.substr(0, kShown) + "\r\n...";
  return MessageBoxA(nullptr, text.c_str(), AppTitle(), MB_OKCANCEL);
}

int ShowMessage(LPCSTR text, UINT type) { return ShowMessageBox(IDOK, text, type, 0); }

}  // namespace placeholder
