// The common-control tests' fixture: a visible parent that records what its controls tell it (WM_NOTIFY,
// scrolling, commands), may veto a tab change or answer a tip's text request, and can be pictured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "display/surfaces.h"
#include "gdi/gdi.h"
#include "user/commctrl.h"
#include "user/dialogs.h"
#include "user/userinput.h"

namespace cctest {

// Gives control tests a live parent window and a record of what reaches it. SetUp points the
// shared slot behind Log() at the fixture's own log before it creates the parent, so ParentProc
// can append to that log while the test body reads it, directly or through Codes(). Controls built
// by Make are children of this parent. Picture repaints a window, drains the queue and copies its
// surface, and InPicture gives a control's client area in that copy's coordinates.
struct Notice {
  HWND from;
  UINT_PTR id;
  UINT code;
};
struct Scroll {
  UINT msg;
  WORD code;
  WORD pos;
  HWND from;
};
struct Command {
  int id;
  WORD code;
};

struct ParentLog {
  std::vector<Notice> notices;
  std::vector<Scroll> scrolls;
  std::vector<Command> commands;
  // ParentProc returns this as the answer to TCN_SELCHANGING, where a nonzero result keeps the old
  // tab.
  bool vetoTabChange = false;
  // Answers TTN_NEEDTEXT when set.
  std::function<void(NMTTDISPINFOA&)> answerText;
  // Sees each notice as it arrives (e.g. the selection at TCN_SELCHANGING).
  std::function<void(const NMHDR&)> onNotice;
};
// Being inline, the function has one static slot for the whole program, shared by every file that
// includes it. The slot doesn't own the log.
inline ParentLog*& Log() {
  static ParentLog* log = nullptr;
  return log;
}

inline LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ParentLog* log = Log();
  if (log) {
    switch (msg) {
      case WM_NOTIFY: {
        auto* nm = reinterpret_cast<NMHDR*>(lParam);
        log->notices.push_back({nm->hwndFrom, nm->idFrom, nm->code});
        // Runs after the notice is stored and before any answer goes back, so at TCN_SELCHANGING a
        // hook still finds the old tab current.
        if (log->onNotice) log->onNotice(*nm);
        if (nm->code == TCN_SELCHANGING) return log->vetoTabChange;
        // NMTTDISPINFOA begins with an NMHDR, so the same lParam can be read as the larger
        // structure once the code is known.
        if (nm->code == TTN_NEEDTEXTA && log->answerText) log->answerText(*reinterpret_cast<NMTTDISPINFOA*>(lParam));
        return 0;
      }
      case WM_HSCROLL:
      case WM_VSCROLL:
        log->scrolls.push_back({msg, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
        return 0;
      case WM_COMMAND:
        log->commands.push_back({LOWORD(wParam), HIWORD(wParam)});
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

inline void Pump() {
  MSG m;
  // The bound ends the loop even if handling messages keeps producing new ones.
  for (int i = 0; i < 10000 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

inline LPARAM At(int x, int y) { return MAKELPARAM(x, y); }
inline LPARAM At(POINT p) { return MAKELPARAM(p.x, p.y); }

inline bool Dark(COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c) < 200; }

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCommonControls();
    WNDCLASSA wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "cctest_parent";
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    RegisterClassA(&wc);
    Log() = &log_;
    parent_ = CreateWindowExA(0, "cctest_parent", "parent", WS_POPUP | WS_VISIBLE, 40, 30, 400, 300, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_TRUE(parent_);
    SetActiveWindow(parent_);
  }
  void TearDown() override {
    // A test may have destroyed the parent already. The slot is cleared last, so messages sent
    // during destruction still find a living log.
    if (IsWindow(parent_)) DestroyWindow(parent_);
    Pump();
    Log() = nullptr;
  }
  HWND Make(const char* cls, DWORD style, int id, RECT r, const char* text = "") {
    HWND c =
        CreateWindowExA(0, cls, text, style | WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top,
                        parent_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    EXPECT_TRUE(c) << cls;
    return c;
  }
  std::vector<UINT> Codes() const {
    std::vector<UINT> out;
    for (const Notice& n : log_.notices) out.push_back(n.code);
    return out;
  }
  // The parent's surface after everything has painted.
  qz::display::Picture Picture(HWND top = nullptr) {
    if (!top) top = parent_;
    RedrawAll(top);
    qz::display::Picture pic;
    EXPECT_TRUE(qz::display::CopySurface(top, pic));
    return pic;
  }
  // The whole window again, its controls after it, as a parent without WS_CLIPCHILDREN repaints.
  static void RedrawAll(HWND top) {
    InvalidateRect(top, nullptr, TRUE);
    UpdateWindow(top);
    EnumChildWindows(
        top,
        [](HWND child, LPARAM) -> BOOL {
          // Only marks the child; it paints in Pump, after UpdateWindow has painted the parent
          // beneath it.
          InvalidateRect(child, nullptr, TRUE);
          return TRUE;
        },
        0);
    Pump();
  }
  // A control's client rectangle in its top-level window's picture.
  static RECT InPicture(HWND control, HWND top) {
    RECT win, client;
    GetWindowRect(top, &win);
    GetClientRect(control, &client);
    POINT origin{0, 0};
    ClientToScreen(control, &origin);
    // The picture starts at the window's corner, hence the way through screen coordinates: with
    // the parent at (40, 30), a client origin at screen (50, 40) becomes (10, 10).
    OffsetRect(&client, origin.x - win.left, origin.y - win.top);
    return client;
  }

  ParentLog log_;
  HWND parent_ = nullptr;
};

}  // namespace cctest
