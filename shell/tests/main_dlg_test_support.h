// What the main dialog's tests share: the program's own resource module, a message pump and an
// application object that records the message boxes instead of showing them.
#pragma once

#include <string>
#include <vector>

#include "framework/afxwin.h"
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

}  // namespace maindlgtest
