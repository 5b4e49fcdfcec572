// The modal move and size loop of the default window procedure, driven by input that the window itself
// plays when the loop tells it WM_ENTERSIZEMOVE: the order of the loop's messages, the window following
// the pointer, the tracking sizes, a rectangle changed by the window, and Escape putting it back.
#include <gtest/gtest.h>

#include <vector>

#include "user/movesize.h"
#include "user/userconst.h"
#include "user/userinput.h"

// gtest finds these for RECT where RECT lives.
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::ostream& operator<<(std::ostream& o, const RECT& r) {
  return o << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}

namespace {

struct Step {
  POINT to;
  enum { kMove, kRelease, kEscape } kind;
};

struct Script {
  std::vector<Step> steps;
  std::vector<UINT> seen;        // the loop's messages, in order
  std::vector<WPARAM> edges;     // WM_SIZING's wParam
  LONG snapLeftTo = 0;           // WM_MOVING puts left on a multiple of this (0: leaves it)
  POINT maxTrack = {0, 0};       // set in WM_GETMINMAXINFO when not 0
} g_script;

LRESULT ScriptProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ENTERSIZEMOVE:
      g_script.seen.push_back(msg);
      for (const Step& s : g_script.steps) {
        if (s.kind == Step::kMove) qz::input::MouseMove(s.to);
        if (s.kind == Step::kRelease) qz::input::MouseButton(0, false, s.to);
        if (s.kind == Step::kEscape) qz::input::Key(VK_ESCAPE, true);
      }
      return 0;
    case WM_GETMINMAXINFO:
      g_script.seen.push_back(msg);
      if (g_script.maxTrack.x) reinterpret_cast<MINMAXINFO*>(lParam)->ptMaxTrackSize = g_script.maxTrack;
      return 0;
    case WM_MOVING: {
      g_script.seen.push_back(msg);
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (g_script.snapLeftTo) {
        const LONG w = r->right - r->left;
        r->left -= r->left % g_script.snapLeftTo;
        r->right = r->left + w;
      }
      return TRUE;
    }
    case WM_SIZING:
      g_script.seen.push_back(msg);
      g_script.edges.push_back(wParam);
      return TRUE;
    case WM_EXITSIZEMOVE:
      g_script.seen.push_back(msg);
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

class MoveSize : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = ScriptProc;
      wc.lpszClassName = "moveSizeTest";
      return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    g_script = Script{};
    // Client at screen (104, 122); caption at y 104-121; frame 4 pixels.
    w_ = CreateWindowExA(0, "moveSizeTest", "drag me", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 200, 150, nullptr,
                         nullptr, nullptr, nullptr);
    ASSERT_TRUE(w_);
    SetForegroundWindow(w_);
    SetFocus(w_);
  }
  void TearDown() override {
    if (GetKeyState(VK_ESCAPE) & 0x8000) qz::input::Key(VK_ESCAPE, false);
    if (GetKeyState(VK_LBUTTON) & 0x8000) qz::input::MouseButton(0, false, {0, 0});
    DestroyWindow(w_);
    Pump();
  }
  static void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  RECT Press(POINT at) {
    qz::input::MouseButton(0, true, at);
    Pump();
    RECT r{};
    GetWindowRect(w_, &r);
    return r;
  }
  HWND w_ = nullptr;
};

constexpr UINT kEnter = WM_ENTERSIZEMOVE, kMinMax = WM_GETMINMAXINFO, kMoving = WM_MOVING, kSizing = WM_SIZING,
               kExit = WM_EXITSIZEMOVE;

TEST_F(MoveSize, DragsFollowThePointerWithinTheTrackingSizesAndEscapePutsTheWindowBack) {
  struct Case {
    const char* what;
    POINT press;
    std::vector<Step> steps;
    POINT maxTrack;
    LONG snap;
    RECT expected;
    std::vector<UINT> messages;
    std::vector<WPARAM> edges;
  } const cases[] = {
      {"caption drag moves the whole window",
       {150, 110},
       {{{170, 130}, Step::kMove}, {{200, 160}, Step::kMove}, {{200, 160}, Step::kRelease}},
       {0, 0},
       0,
       {150, 150, 350, 300},
       {kEnter, kMinMax, kMoving, kMoving, kExit},
       {}},
      {"the window's own change to WM_MOVING's rectangle is where it goes",
       {150, 110},
       {{{177, 110}, Step::kMove}, {{177, 110}, Step::kRelease}},
       {0, 0},
       25,
       {125, 100, 325, 250},
       {kEnter, kMinMax, kMoving, kExit},
       {}},
      {"Escape puts the window back where it began",
       {150, 110},
       {{{250, 300}, Step::kMove}, {{250, 300}, Step::kEscape}},
       {0, 0},
       0,
       {100, 100, 300, 250},
       {kEnter, kMinMax, kMoving, kExit},
       {}},
      {"the bottom-right corner sizes, held to the maximum the window sets and the system's minimum",
       {299, 249},
       {{{500, 260}, Step::kMove}, {{0, 0}, Step::kMove}, {{0, 0}, Step::kRelease}},
       {250, 400},
       0,
       {100, 100, 212, 127},
       {kEnter, kMinMax, kSizing, kSizing, kExit},
       {WMSZ_BOTTOMRIGHT, WMSZ_BOTTOMRIGHT}},
      {"the left border moves only the left edge",
       {101, 180},
       {{{151, 190}, Step::kMove}, {{151, 190}, Step::kRelease}},
       {0, 0},
       0,
       {150, 100, 300, 250},
       {kEnter, kMinMax, kSizing, kExit},
       {WMSZ_LEFT}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetWindowPos(w_, nullptr, 100, 100, 200, 150, SWP_NOZORDER | SWP_NOACTIVATE);
    g_script = Script{c.steps, {}, {}, c.snap, c.maxTrack};
    EXPECT_EQ(Press(c.press), c.expected);
    EXPECT_EQ(g_script.seen, c.messages);
    EXPECT_EQ(g_script.edges, c.edges);
    EXPECT_EQ(GetCapture(), nullptr) << "the pointer is given back";
    if (GetKeyState(VK_ESCAPE) & 0x8000) qz::input::Key(VK_ESCAPE, false);
    Pump();
  }
}

TEST_F(MoveSize, APressWithNoButtonDownAndNoneQueuedStartsNothing) {
  // Sent, as a window forwards a press it was given, long after the button went up.
  SendMessageA(w_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELONG(150, 110));
  EXPECT_TRUE(g_script.seen.empty());
  // Hits that are neither caption nor sizing border are not drags either.
  qz::input::MouseButton(0, true, {150, 160});  // the client area
  qz::input::MouseButton(0, false, {150, 160});
  Pump();
  EXPECT_TRUE(g_script.seen.empty());
  EXPECT_FALSE(qz::user::RunMoveSizeLoop(w_, HTCLIENT, {150, 160}));
}

}  // namespace
