// The process's window table: classes, the top-level z-order, the foreground window, and the
// geometry and relation helpers the window functions share. Everything here runs under the user lock
// unless its name says otherwise.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "user/userstate.h"

namespace qz::user {

std::vector<std::shared_ptr<WindowClass>>& Classes();
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance);

// Top-level windows, z-order (topmost ones first).
std::vector<HWND>& TopLevel();
// The session's foreground window (null when none or gone); setting it names it for every process.
HWND ForegroundLocked();
void SetForegroundLocked(HWND hwnd);
void ClearForegroundLocked(HWND hwnd);
std::shared_ptr<Window> DesktopLocked();

// The list of siblings a window is in.
std::vector<HWND>& SiblingsLocked(Window& w);
// The top-level window a window belongs to.
std::shared_ptr<Window> RootLocked(const std::shared_ptr<Window>& w);
// The frame around the client area, as insets from the window rectangle.
RECT FrameInsets(DWORD style, DWORD exStyle);
// The window rectangle and the client area's top-left corner in screen coordinates.
RECT ScreenRectLocked(const Window& w);
POINT ClientOriginLocked(const Window& w);
SIZE ClientSizeLocked(const Window& w);
bool IsVisibleLocked(const Window& w);
bool IsDescendantLocked(HWND ancestor, HWND hwnd);
// Places a window in its sibling list: HWND_TOP, HWND_BOTTOM, HWND_TOPMOST, HWND_NOTOPMOST or after a
// sibling.
void PlaceLocked(Window& w, HWND insertAfter);

// Messages the window functions send; defined with the queues.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// State changes shared by ShowWindow, SetWindowPos and DestroyWindow.
void InvalidateWhole(HWND hwnd);
// Marks for painting what the child `hwnd` covered of its parent at `was` (screen coordinates): the
// parent's part and the siblings there that paint after it.
void InvalidateUncovered(HWND hwnd, RECT was);
void ForgetWindowInThreadState(HWND hwnd);
// Activates another top-level window of the thread when `leaving` was the active one.
void ActivateOtherThan(HWND leaving);

}  // namespace qz::user
