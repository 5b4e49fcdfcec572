// What the main dialog's tests share: the program's own resource module, a message pump and an
// application object that records the message boxes instead of showing them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/afxwin.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "win32.h"

namespace maindlgtest {

// The resource module the build made, as the platform names it.
inline std::string ProgramModulePath() {
  std::string path = QZRESEN_FILE;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

inline void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// The shell properties the dialog's face reads, at their idle values: call state 1, Volume 128,
// VideoQuality 5000, the window at (40, 30).
inline void CreateFaceProperties(CPropertyStore& store) {
  using namespace shellid;
  for (WORD id : {kViewMode,         kVideoHidden,       kDocked,          kWereDocked,         kPictureInPicture,
                  kVideoPause,       kVideoReady,        kBusyState0,      kGuidedCallHelpCount, kReceiveOnly,
                  kSnapMode,         kSnapView,          kSnapThumbState,  kSendingSnap,        kReceivingSnap,
                  kIgnoreVideoAPI,   kOnTop,             kH324State,       kInternetConnecting, kUseWaveAudio,
                  kVideoAnimation,   kDemoMode,          kLXQ,             kVolumeEnergy,       kMicEnergy,
                  kRemoteVideoPlaying, kRemoteOmbrelVersion, kDMAllowCSChange, kDTMFDialing}) {
    store.CreateInt(id, 0, 2, nullptr, nullptr);
  }
  store.CreateInt(kAppXPosition, 40, 2, nullptr, nullptr);
  store.CreateInt(kAppYPosition, 30, 2, nullptr, nullptr);
  store.CreateInt(kMicMute, 0, 2, nullptr, nullptr);
  store.CreateInt(kCallState, 1, 2, nullptr, nullptr);
  store.CreateInt(kVolume, 128, 2, nullptr, nullptr);
  store.CreateInt(kVideoQuality, 5000, 2, nullptr, nullptr);
}

class CRecordingApp : public CWinApp {
 public:
  std::vector<UINT> boxes;
  std::vector<std::string> texts;
  int DoMessageBox(LPCSTR text, UINT, UINT nIDPrompt) override {
    boxes.push_back(nIDPrompt);
    texts.push_back(text ? text : "");
    return IDOK;
  }
};

// Runs what a test hands it when its message comes, so a test acts from inside a modal loop.
class CActionWnd : public CWnd {
 public:
  static constexpr UINT kRun = WM_USER + 301;
  std::function<void()> action;
  CActionWnd() { CreateEx(0, AfxRegisterWndClass(0), "action", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr); }
  ~CActionWnd() override {
    if (m_hWnd) DestroyWindow();
  }
  void Post(std::function<void()> a) {
    action = std::move(a);
    PostMessage(kRun, 0, 0);
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kRun && action) {
      auto run = std::move(action);
      action = nullptr;
      run();
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

}  // namespace maindlgtest
