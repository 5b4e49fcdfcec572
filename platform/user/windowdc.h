// Device contexts of windows (window, client and paint DCs), window regions and the surfaces that top-level
// windows paint into.
//
// Every top-level window has a 32-bit surface; a window DC draws into it at the window's offset, clipped
// to what of the window can be seen (its parent's client area, its region, and with WS_CLIPCHILDREN and
// WS_CLIPSIBLINGS its children and the siblings above it). The application's clip region is intersected
// with that. Coordinates of a DC stay those of the window: (0,0) is the client area's corner for GetDC
// and BeginPaint, the window's corner for GetWindowDC.
#pragma once

#include "base/wintypes.h"
#include "base/rect.h"

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;
static_assert(sizeof(PAINTSTRUCT) == 72);

// GetDCEx flags.
inline constexpr DWORD DCX_WINDOW = 0x00000001;
inline constexpr DWORD DCX_CACHE = 0x00000002;
inline constexpr DWORD DCX_CLIPCHILDREN = 0x00000008;
inline constexpr DWORD DCX_CLIPSIBLINGS = 0x00000010;
inline constexpr DWORD DCX_PARENTCLIP = 0x00000020;
inline constexpr DWORD DCX_EXCLUDERGN = 0x00000040;
inline constexpr DWORD DCX_INTERSECTRGN = 0x00000080;
inline constexpr DWORD DCX_VALIDATE = 0x00200000;

// Sends WM_NCPAINT when the frame needs drawing and WM_ERASEBKGND (the class brush when the window leaves
// it undone), validates the update area and answers a DC clipped to it. A NULL HDC when the window is
// gone or hidden.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// A DC of the client area; a NULL window gives one of the whole screen.
HDC GetDC(HWND hwnd);
// A DC of the whole window, frame included.
HDC GetWindowDC(HWND hwnd);
// The clip region given with DCX_EXCLUDERGN or DCX_INTERSECTRGN is in the DC's coordinates; the DC owns it
// from then on.
HDC GetDCEx(HWND hwnd, HRGN clip, DWORD flags);
// 1 when the DC was released, 0 when it is not a window DC of that window.
int ReleaseDC(HWND hwnd, HDC hdc);
HWND WindowFromDC(HDC hdc);

// The window owns the region from a successful call on (it is deleted with the window or the next call);
// NULL removes it. Coordinates are relative to the window's top-left corner. Painting and hit testing
// are clipped to it.
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
// Copies the window's region into `region`; ERROR when the window has none.
int GetWindowRgn(HWND hwnd, HRGN region);
