/*
 * Two modal loops pump the thread's messages themselves: one drags or sizes a window, the other
 * follows a press on a caption button. Both start only when the hit code fits, the window exists,
 * the thread is in neither loop and a button release is still ahead; they then mark the thread and
 * take the capture. The first derives each rectangle from the starting one and the pointer's whole
 * travel, offers it to the window and places the result. The second looks only at where the button
 * goes up, and sends its command after the loop's state is cleared.
 */
#include "user/movesize.h"

#include <algorithm>

#include "user/userconst.h"
#include "user/userinput.h"
#include "user/menus.h"

namespace qz::user {
namespace {

// The window whose loop runs on this thread, shared by both loops, since a handler reached from
// one may ask for another. It is cleared before the closing WM_EXITSIZEMOVE or WM_SYSCOMMAND, so
// their handlers can start a loop.
thread_local HWND t_looping = nullptr;

bool IsSizingHit(LRESULT hit) { return hit >= HTLEFT && hit <= HTBOTTOMRIGHT; }

// The WMSZ_ edge of a sizing hit: HTLEFT .. HTBOTTOMRIGHT run in the same order as WMSZ_LEFT ..
// WMSZ_BOTTOMRIGHT.
WPARAM EdgeOf(LRESULT hit) { return static_cast<WPARAM>(hit - HTLEFT + WMSZ_LEFT); }

// A corner passes two of these four tests, so Propose moves two edges: WMSZ_TOPLEFT is both left
// and top.
bool MovesLeft(WPARAM e) { return e == WMSZ_LEFT || e == WMSZ_TOPLEFT || e == WMSZ_BOTTOMLEFT; }
bool MovesRight(WPARAM e) { return e == WMSZ_RIGHT || e == WMSZ_TOPRIGHT || e == WMSZ_BOTTOMRIGHT; }
bool MovesTop(WPARAM e) { return e == WMSZ_TOP || e == WMSZ_TOPLEFT || e == WMSZ_TOPRIGHT; }
bool MovesBottom(WPARAM e) { return e == WMSZ_BOTTOM || e == WMSZ_BOTTOMLEFT || e == WMSZ_BOTTOMRIGHT; }

// The rectangle the pointer's travel by (dx, dy) proposes, the moving edges held so the size stays
// within the tracking sizes.
RECT Propose(const RECT& start, LRESULT hit, int dx, int dy, const MINMAXINFO& mm) {
  RECT r = start;
  if (!IsSizingHit(hit)) {
    OffsetRect(&r, dx, dy);
    return r;
  }
  const WPARAM e = EdgeOf(hit);
  // The maximum is raised to the minimum because the window may answer WM_GETMINMAXINFO with them
  // crossed, and std::clamp needs its low bound not above its high one.
  const LONG minW = mm.ptMinTrackSize.x, maxW = std::max(mm.ptMaxTrackSize.x, minW);
  const LONG minH = mm.ptMinTrackSize.y, maxH = std::max(mm.ptMaxTrackSize.y, minH);
  // The opposite edge stays put. With left 100, right 500 and widths 120 to 800, left may run from
  // -300 to 380, so dx = 350 asks for 450 and gets 380.
  if (MovesLeft(e)) r.left = std::clamp(start.left + dx, start.right - maxW, start.right - minW);
  if (MovesRight(e)) r.right = std::clamp(start.right + dx, start.left + minW, start.left + maxW);
  if (MovesTop(e)) r.top = std::clamp(start.top + dy, start.bottom - maxH, start.bottom - minH);
  if (MovesBottom(e)) r.bottom = std::clamp(start.bottom + dy, start.top + minH, start.top + maxH);
  return r;
}

void Place(HWND hwnd, const RECT& r, bool sizing) {
  // A move passes SWP_NOSIZE, so of a rectangle changed in WM_MOVING only the left and top count.
  SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOZORDER | SWP_NOACTIVATE | (sizing ? 0 : SWP_NOSIZE));
}

bool IsPointerMessage(UINT m) {
  return m == WM_MOUSEMOVE || m == WM_NCMOUSEMOVE || m == WM_LBUTTONUP || m == WM_NCLBUTTONUP;
}

// A press whose release is neither to come nor queued (a message sent without input) starts nothing,
// or the loop would wait for a release that never comes.
bool ReleaseAhead() {
  if (GetKeyState(VK_LBUTTON) & 0x8000) return true;
  MSG m;
  // PM_NOREMOVE leaves the release queued, as the loop must read it to end.
  return PeekMessageA(&m, nullptr, WM_LBUTTONUP, WM_LBUTTONUP, PM_NOREMOVE) ||
         PeekMessageA(&m, nullptr, WM_NCLBUTTONUP, WM_NCLBUTTONUP, PM_NOREMOVE);
}

}  // namespace

MINMAXINFO DefaultMinMaxInfo(HWND) {
  MINMAXINFO mm{};
  const int frameX = GetSystemMetrics(SM_CXFRAME), frameY = GetSystemMetrics(SM_CYFRAME);
  // With a 1920 by 1080 screen and a frame of 4 this gives 1928 by 1088 at (-4, -4), which puts
  // the borders just off the screen.
  mm.ptMaxSize = {GetSystemMetrics(SM_CXSCREEN) + 2 * frameX, GetSystemMetrics(SM_CYSCREEN) + 2 * frameY};
  mm.ptMaxPosition = {-frameX, -frameY};
  mm.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  mm.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXIMIZED), GetSystemMetrics(SM_CYMAXIMIZED)};
  return mm;
}

bool RunMoveSizeLoop(HWND hwnd, LRESULT hit, POINT screen) {
  if ((hit != HTCAPTION && !IsSizingHit(hit)) || !IsWindow(hwnd) || t_looping || !ReleaseAhead()) return false;
  const bool sizing = IsSizingHit(hit);
  RECT start{};
  GetWindowRect(hwnd, &start);
  t_looping = hwnd;
  SetCapture(hwnd);
  SendMessageA(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  // Filled before the window is asked, so one that leaves the block alone still has usable limits.
  // They are read once and hold for the whole drag.
  MINMAXINFO mm = DefaultMinMaxInfo(hwnd);
  SendMessageA(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));

  bool cancel = false;
  POINT last = screen;
  for (;;) {
    // Tested on each turn, because handlers run by the last one may have destroyed the window or
    // moved the capture.
    if (!IsWindow(hwnd)) break;
    if (GetCapture() != hwnd) {
      cancel = true;
      break;
    }
    MSG msg;
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The quit message ends the loop and stays for the loop outside.
      PostQuitMessage(static_cast<int>(msg.wParam));
      cancel = true;
      break;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
      cancel = true;
      break;
    }
    if (msg.message == WM_CANCELMODE) {
      cancel = true;
      break;
    }
    if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR) continue;
    if (!IsPointerMessage(msg.message)) {
      DispatchMessageA(&msg);
      continue;
    }
    // Travel is measured from the press, not the previous point, so a drag held at a size limit
    // does not drift when the pointer comes back.
    if (msg.pt.x != last.x || msg.pt.y != last.y) {
      last = msg.pt;
      RECT r = Propose(start, hit, last.x - screen.x, last.y - screen.y, mm);
      SendMessageA(hwnd, sizing ? WM_SIZING : WM_MOVING, sizing ? EdgeOf(hit) : 0, reinterpret_cast<LPARAM>(&r));
      Place(hwnd, r, sizing);
    }
    // Tested after the placing, so a release at a new point still moves the window there.
    if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP) break;
  }
  if (cancel && IsWindow(hwnd)) Place(hwnd, start, sizing);
  if (GetCapture() == hwnd) ReleaseCapture();
  t_looping = nullptr;
  if (IsWindow(hwnd)) SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
  return true;
}

bool RunCaptionButtonLoop(HWND hwnd, LRESULT hit) {
  if ((hit != HTCLOSE && hit != HTMINBUTTON && hit != HTMAXBUTTON) || !IsWindow(hwnd) || t_looping || !ReleaseAhead())
    return false;
  t_looping = hwnd;
  SetCapture(hwnd);
  bool over = false;
  for (;;) {
    if (!IsWindow(hwnd) || GetCapture() != hwnd) break;
    MSG msg;
    if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) break;
    if (msg.message == WM_CANCELMODE) break;
    if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR) continue;
    if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP) {
      // Only the release point decides: the pointer may leave the button and come back.
      over = DefHitTest(hwnd, msg.pt) == hit;
      break;
    }
    if (!IsPointerMessage(msg.message)) DispatchMessageA(&msg);
  }
  if (GetCapture() == hwnd) ReleaseCapture();
  t_looping = nullptr;
  if (over && IsWindow(hwnd)) {
    const WPARAM command = hit == HTCLOSE ? SC_CLOSE : hit == HTMINBUTTON ? SC_MINIMIZE : IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE;
    SendMessageA(hwnd, WM_SYSCOMMAND, command, 0);
  }
  return true;
}

}  // namespace qz::user
