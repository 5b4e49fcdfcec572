// What the framework keeps per thread, shared by its window and thread code.
#pragma once

#include <type_traits>
#include <unordered_map>

#include "user/user.h"

class CWnd;
class CWinThread;

namespace qz::afx {

// Trivially destructible, so it stays usable while the thread ends and static objects (the application
// object, windows of global objects) are destroyed after it.
struct ThreadState {
  using Temporaries = std::unordered_map<HWND, CWnd*>;
  Temporaries* temporaries = nullptr;  // FromHandle's objects, deleted at idle; made on first use
  int handlerDepth = 0;                // messages being handled now, nested
  MSG current{};                       // the message being handled, for CWnd::Default
  CWnd* creating = nullptr;            // the object CreateEx is making a window for
  HWND created = nullptr;              // the window bound to it once its first message came
  CWinThread* thread = nullptr;        // the framework thread object running on this thread
  bool ending = false;                 // its temporaries are gone: it makes no more
};
static_assert(std::is_trivially_destructible_v<ThreadState>);

ThreadState& State();
// The calling thread's temporaries, made on first use and deleted with their objects when it ends.
ThreadState::Temporaries& Temporaries();

}  // namespace qz::afx
