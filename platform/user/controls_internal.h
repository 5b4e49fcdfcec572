// What the dialog manager and the standard controls share: per-window state in the first extra bytes,
// the parent's colours, notifications and the classic 3-D drawing.
#pragma once

#include <string>

#include "gdi/gdi.h"
#include "user/dialogs.h"
#include "user/userinput.h"

namespace qz::user::ctl {

// Window procedures of the system classes.
LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT ScrollBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DialogClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Each control keeps a pointer to its state at extra byte 0 (made on WM_NCCREATE, freed on WM_NCDESTROY).
inline constexpr int kStateExtra = static_cast<int>(sizeof(void*));
template <typename T>
T* State(HWND hwnd) {
  return reinterpret_cast<T*>(GetWindowLongPtrA(hwnd, 0));
}
template <typename T>
T* MakeState(HWND hwnd) {
  auto* s = new T();
  SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(s));
  return s;
}
template <typename T>
void FreeState(HWND hwnd) {
  delete State<T>(hwnd);
  SetWindowLongPtrA(hwnd, 0, 0);
}

DWORD Style(HWND hwnd);
// WM_COMMAND to the parent (the owner for a pop-up) with the control's id.
void Notify(HWND hwnd, WORD code);
// Asks the parent for the brush and colours of `msg` (a WM_CTLCOLOR* message); the system's when it
// leaves them undecided. Sets the DC's text and background colours either way.
HBRUSH ControlColours(HWND hwnd, HDC hdc, UINT msg);
// The defaults every WM_CTLCOLOR* message gets from a parent that does not decide.
HBRUSH DefaultControlColours(HDC hdc, UINT msg);
// The font a control draws with when it was given none.
HFONT DefaultFont();

COLORREF Sys(int index);
void Fill(HDC hdc, const RECT& r, COLORREF colour);
// A one-pixel frame, top-left in one colour and bottom-right in another.
void Frame3d(HDC hdc, const RECT& r, COLORREF topLeft, COLORREF bottomRight);
// Two-pixel raised (buttons, thumbs) and sunken (check boxes, wells) edges; `r` shrinks inside them.
void RaisedEdge(HDC hdc, RECT& r);
void SunkenEdge(HDC hdc, RECT& r);
void Etched(HDC hdc, const RECT& r);
// Dotted focus rectangle.
void FocusRect(HDC hdc, const RECT& r);
std::string WindowText(HWND hwnd);

}  // namespace qz::user::ctl
