// What the common controls share: their window procedures and their way of telling the parent.
#pragma once

#include <string>

#include "user/commctrl.h"
#include "user/controls_internal.h"

namespace qz::user::cc {

LRESULT TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT AnimateProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Sends WM_NOTIFY with `header` (at the head of a larger record) to `to`, filling in the sender, its id
// and the code; answers the receiver's result, 0 when there is no receiver.
LRESULT SendNotify(HWND to, HWND from, UINT code, NMHDR* header);
// The same to the control's parent.
LRESULT NotifyParent(HWND from, UINT code, NMHDR* header);

// The point of a pointer message's lParam.
inline POINT PointOf(LPARAM lParam) {
  return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

}  // namespace qz::user::cc
