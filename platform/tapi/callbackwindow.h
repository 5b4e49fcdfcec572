// The hidden "TapiDllWinClass" window through which line and phone callbacks reach the thread that
// initialised their application: a callback posted from any thread runs when that thread dispatches
// the window's message, one message per callback, in posting order. TAPI32.DLL and the tests' scripted
// fake deliver their callbacks through it.
#pragma once

#include "base/wintypes.h"
#include "tapi/tapi.h"

namespace qz::tapi {

inline constexpr char kCallbackWindowClass[] = "TapiDllWinClass";

struct Callback {
  LINECALLBACK function = nullptr;
  DWORD device = 0;
  DWORD message = 0;
  DWORD_PTR instance = 0;
  DWORD_PTR param1 = 0;
  DWORD_PTR param2 = 0;
  DWORD_PTR param3 = 0;
};

// The calling thread's window, made on first use; null when it cannot be made.
HWND CallbackWindowForCurrentThread();
// Queues the callback for the window's thread; false when the window is gone or the post fails
// (the callback is then dropped).
bool PostCallback(HWND window, const Callback& callback);

}  // namespace qz::tapi
