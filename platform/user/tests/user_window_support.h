// Windows for the drawing tests: one class whose procedure records the painting messages, and the
// surface pixels of a top-level window.
#pragma once

#include <algorithm>
#include <vector>

#include "display/surfaces.h"
#include "gdi/gdi.h"
#include "user/userinput.h"

namespace gditest {

inline std::vector<UINT>& Seen() {
  static std::vector<UINT> seen;
  return seen;
}
inline bool& EraseItself() {  // WM_ERASEBKGND answers 1 without drawing
  static bool value = false;
  return value;
}

inline LRESULT PaintProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCPAINT || msg == WM_ERASEBKGND || msg == WM_PAINT) Seen().push_back(msg);
  if (msg == WM_ERASEBKGND && EraseItself()) return 1;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

inline constexpr const char* kPaintClass = "gdiPaintTest";
inline constexpr COLORREF kClassColor = RGB(10, 200, 30);

inline void RegisterPaintClass() {
  static bool done = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PaintProc;
    wc.lpszClassName = kPaintClass;
    wc.hbrBackground = CreateSolidBrush(kClassColor);
    wc.style = CS_DBLCLKS;
    return RegisterClassA(&wc) != 0;
  }();
  (void)done;
}

inline HWND MakeTop(DWORD style, RECT r, DWORD exStyle = 0) {
  RegisterPaintClass();
  return CreateWindowExA(exStyle, kPaintClass, "t", style | WS_VISIBLE, r.left, r.top, r.right - r.left,
                         r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
}

inline HWND MakeChild(HWND parent, RECT r, DWORD style = 0) {
  RegisterPaintClass();
  return CreateWindowExA(0, kPaintClass, "c", style | WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
                         r.bottom - r.top, parent, nullptr, nullptr, nullptr);
}

inline qz::display::Picture Surface(HWND top) {
  qz::display::Picture p;
  qz::display::CopySurface(top, p);
  return p;
}

// Fills the whole DC with one colour as far as its clip lets it.
inline void Flood(HDC hdc, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  RECT all{-10000, -10000, 10000, 10000};
  FillRect(hdc, &all, b);
  DeleteObject(b);
}

// The bounding box of the pixels of colour c, empty when there are none.
inline RECT BoxOf(const qz::display::Picture& p, COLORREF c) {
  RECT box{0, 0, 0, 0};
  bool any = false;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (p.At(x, y) == c) {
        if (!any) box = {x, y, x + 1, y + 1}, any = true;
        box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
      }
  return box;
}

// How many pixels have colour c.
inline int CountOf(const qz::display::Picture& p, COLORREF c) {
  int n = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) n += p.At(x, y) == c;
  return n;
}

}  // namespace gditest
