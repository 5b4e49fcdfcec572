// The modal move and size loop that the default window procedure runs when the left button goes down
// on a window's caption or sizing border (WM_NCLBUTTONDOWN with HTCAPTION or HTLEFT to HTBOTTOMRIGHT).
//
// Full-window drag: the window takes the pointer (capture) and is told WM_ENTERSIZEMOVE, then
// WM_GETMINMAXINFO; each pointer move proposes the new window rectangle in screen coordinates through
// WM_MOVING or WM_SIZING (wParam the WMSZ_ edge), which the window may change, and the window is moved
// there at once (a size held to the minimum and maximum tracking sizes). The button going up ends the
// loop where the window is; Escape, WM_CANCELMODE or a lost capture put it back where it began. Either
// way WM_EXITSIZEMOVE comes last. Other messages of the thread are dispatched meanwhile.
//
// UI thread of the window.
#pragma once

#include "user/user.h"

inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;

inline constexpr WPARAM WMSZ_LEFT = 1;
inline constexpr WPARAM WMSZ_RIGHT = 2;
inline constexpr WPARAM WMSZ_TOP = 3;
inline constexpr WPARAM WMSZ_TOPLEFT = 4;
inline constexpr WPARAM WMSZ_TOPRIGHT = 5;
inline constexpr WPARAM WMSZ_BOTTOM = 6;
inline constexpr WPARAM WMSZ_BOTTOMLEFT = 7;
inline constexpr WPARAM WMSZ_BOTTOMRIGHT = 8;

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};
using LPMINMAXINFO = MINMAXINFO*;
static_assert(sizeof(MINMAXINFO) == 40);

namespace qz::user {
// What a window may be: the screen's size as the maximised size at the frame's negative insets, and
// tracking sizes from the minimum the system allows to a little beyond the screen.
MINMAXINFO DefaultMinMaxInfo(HWND hwnd);
// Runs the loop for a press with hit code `hit` at `screen`; false (nothing done) for any other hit
// code, a window that is not there, a thread already in a loop, or a press without a button down and
// no release queued.
bool RunMoveSizeLoop(HWND hwnd, LRESULT hit, POINT screen);
// A press on a caption button (HTCLOSE, HTMINBUTTON, HTMAXBUTTON): the window takes the pointer until
// the button goes up, and a release over the same button sends WM_SYSCOMMAND SC_CLOSE, SC_MINIMIZE, or
// SC_MAXIMIZE (SC_RESTORE when maximized). False (nothing done) as for RunMoveSizeLoop.
bool RunCaptionButtonLoop(HWND hwnd, LRESULT hit);
}  // namespace qz::user
