// Window device contexts (placeholder bodies until the surfaces arrive).
#include "gdi/gdi.h"

HDC BeginPaint(HWND, LPPAINTSTRUCT paint) {
  // Zeroes the caller's struct even though no DC comes back, so its fields hold zeros, not
  // leftover stack contents, when code reads them after the call.
  if (paint) *paint = {};
  return nullptr;
}
BOOL EndPaint(HWND, const PAINTSTRUCT*) { return TRUE; }
HDC GetDC(HWND) { return nullptr; }
HDC GetWindowDC(HWND) { return nullptr; }
HDC GetDCEx(HWND, HRGN, DWORD) { return nullptr; }
int ReleaseDC(HWND, HDC) { return 0; }
HWND WindowFromDC(HDC) { return nullptr; }
int SetWindowRgn(HWND, HRGN, BOOL) { return 0; }
int GetWindowRgn(HWND, HRGN) { return ERROR; }
