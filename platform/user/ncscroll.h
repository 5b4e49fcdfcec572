// A window's own scroll bars (WS_VSCROLL on its right, WS_HSCROLL along its bottom): they take their
// room from the client area, are drawn with the frame, answer HTVSCROLL and HTHSCROLL, and a press on
// one tracks the pointer in a modal loop that sends the window WM_VSCROLL or WM_HSCROLL (lParam 0), as
// the SCROLLBAR control sends its parent. A bar shows while the window has its style; a range its page
// covers draws it without a thumb and with grey arrows, and it does nothing then.
//
// UI thread of the window.
#pragma once

#include "user/user.h"

namespace qz::user {
// The bar's rectangle in window coordinates (SB_VERT or SB_HORZ); false when the window has no such bar.
bool WindowScrollBarRect(HWND hwnd, int bar, RECT* inWindow);
// Draws the window's bars on a DC of the whole window.
void PaintWindowScrollBars(HWND hwnd, HDC windowDc);
// Draws them again at once when the window shows and has one (a change of range, page or position).
void RedrawWindowScrollBars(HWND hwnd);
// HTVSCROLL or HTHSCROLL for a point on a bar, else HTNOWHERE.
LRESULT WindowScrollBarHit(HWND hwnd, POINT screen);
// Runs the loop for a press with hit code `hit` at `screen`: arrows a line, the track a page (both
// repeat while held, after 400 ms then every 50 ms, as long as the pointer stays on that part), the
// thumb SB_THUMBTRACK at each new position and SB_THUMBPOSITION at the release; SB_ENDSCROLL last.
// False (nothing done) for another hit code, a thread already tracking, or a press whose release is
// neither down nor queued.
bool TrackWindowScrollBar(HWND hwnd, LRESULT hit, POINT screen);
}  // namespace qz::user
