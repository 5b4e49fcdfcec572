// What the framework keeps per thread, shared by its window and thread code.
#pragma once

#include <unordered_map>

#include "user/user.h"

class CWnd;
class CWinThread;

namespace qz::afx {

struct ThreadState {
  std::unordered_map<HWND, CWnd*> temporaries;  // FromHandle's objects, deleted at idle
  int handlerDepth = 0;                         // messages being handled now, nested
  MSG current{};                                // the message being handled, for CWnd::Default
  CWnd* creating = nullptr;                     // the object CreateEx is making a window for
  HWND created = nullptr;                       // the window bound to it once its first message came
  CWinThread* thread = nullptr;                 // the framework thread object running on this thread
  ~ThreadState();
};

ThreadState& State();

}  // namespace qz::afx
