// What the default window procedure does for drawing and hit testing, and what hit testing needs of
// window regions. Internal to the platform.
#pragma once

#include <vector>

#include "gdi/gdi.h"

namespace qz::gdi {

// WM_ERASEBKGND: fills the client area (through the DC's clip) with the class brush. TRUE when it did.
LRESULT DefEraseBackground(HWND hwnd, HDC hdc);
// WM_NCPAINT: the classic frame, caption and client edge in the flat colours of the classic scheme.
void DefNcPaint(HWND hwnd);
// The caption's buttons (window coordinates) of a window with WS_CAPTION and WS_SYSMENU: the close box
// at the right, then the maximize and minimize boxes with WS_MAXIMIZEBOX or WS_MINIMIZEBOX; an empty
// rectangle for a button the window does not have. False when it has none.
struct CaptionButtons {
  RECT close{}, maximize{}, minimize{};
};
bool CaptionButtonRects(HWND hwnd, CaptionButtons& out);
// Whether a point relative to the window's top-left corner lies in its window region (true without one).
bool InWindowRegion(HWND hwnd, POINT windowRelative);
// A copy of the window's region (window-relative); false when it has none.
bool WindowRegionRects(HWND hwnd, std::vector<RECT>& rects);
// The top-level window whose surface a window paints into.
HWND SurfaceWindow(HWND hwnd);

}  // namespace qz::gdi

namespace qz::user {

// Whether the window's caption is drawn active (the last WM_NCACTIVATE the default procedure saw).
bool CaptionDrawnActive(HWND hwnd);

}  // namespace qz::user
