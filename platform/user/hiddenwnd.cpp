/*
 * Creates a window of a class registered on demand and ties it to its owner through the user data,
 * which is cleared before the window is destroyed.
 */
#include "user/hiddenwnd.h"

HWND CreateHiddenWindow(LPCSTR className, WNDPROC proc, LPCSTR title, DWORD style, int width, int height, void* owner) {
  WNDCLASSA wc{};
  if (GetClassInfoA(nullptr, className, &wc) && wc.lpfnWndProc != proc) UnregisterClassA(className, nullptr);
  if (!GetClassInfoA(nullptr, className, &wc)) {
    wc = WNDCLASSA{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClassA(&wc);
  }
  HWND hwnd = CreateWindowExA(0, className, title, style, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
  // Set once creation has returned, so messages handled during CreateWindowExA find a null owner
  // and `proc` must allow for that.
  if (hwnd) SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  return hwnd;
}

void DestroyHiddenWindow(HWND hwnd) {
  if (hwnd == nullptr) return;
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
  DestroyWindow(hwnd);
}
