// A hidden window for an object that receives timers and posted messages on the thread that made it:
// the class is registered on first use, and the window's user data names its owner.
#pragma once

#include "user/user.h"

// A class left registered by a module that has since unloaded names a procedure that is gone: it is
// registered again with `proc` when no window of it is left.
HWND CreateHiddenWindow(LPCSTR className, WNDPROC proc, LPCSTR title, DWORD style, int width, int height, void* owner);
// Clears the owner, so that messages still arriving find none, and destroys the window (null is fine).
void DestroyHiddenWindow(HWND hwnd);

template <class T>
T* HiddenWindowOwner(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}
