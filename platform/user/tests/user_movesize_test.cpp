// The modal move and size loop of the default window procedure, driven by input that the window itself
// plays when the loop tells it WM_ENTERSIZEMOVE: the order of the loop's messages, the window following
// the pointer, the tracking sizes, a rectangle changed by the window, and Escape putting it back.
#include <gtest/gtest.h>

#include <vector>

#include "user/movesize.h"
#include "user/userconst.h"
#include "user/userinput.h"
#include "user/menus.h"
#include "display/surfaces.h"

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

// The caption's buttons: drawn at its right end, hit as HTCLOSE, HTMAXBUTTON and HTMINBUTTON, and a
// press released over the same button sends its system command; released elsewhere, nothing.
namespace {
std::vector<WPARAM> g_commands;
LRESULT CaptionProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SYSCOMMAND) {
    g_commands.push_back(wParam & 0xFFF0);
    return 0;  // recorded only: the window stays
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
}  // namespace

TEST(CaptionButtons, AreDrawnHitAndSendTheirCommandOnlyWhenReleasedOverThem) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = CaptionProc;
  wc.lpszClassName = "captionButtonsTest";
  ASSERT_TRUE(RegisterClassA(&wc));
  // A dialog frame of 3: the caption from y 3 to 21, its buttons 2 below its top and 2 from its right.
  HWND w = CreateWindowExA(0, "captionButtonsTest", "A title long enough to reach the buttons of the caption",
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, 100, 100, 200, 120,
                           nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  SetForegroundWindow(w);
  const RECT close{200 - 3 - 2 - 16, 5, 200 - 3 - 2, 5 + 13};
  const RECT maximize{close.left - 18, 5, close.left - 2, 18}, minimize{close.left - 34, 5, close.left - 18, 18};
  struct Case {
    POINT at;  // window coordinates
    LRESULT hit;
  } const cases[] = {{{(close.left + close.right) / 2, 11}, HTCLOSE},
                     {{(minimize.left + minimize.right) / 2, 11}, HTMINBUTTON},
                     {{(maximize.left + maximize.right) / 2, 11}, HTCAPTION},  // no maximize box: the caption
                     {{40, 11}, HTCAPTION}};
  for (const Case& c : cases)
    EXPECT_EQ(SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(100 + c.at.x, 100 + c.at.y)), c.hit) << c.at.x;

  UpdateWindow(w);
  qz::display::Picture pic;
  ASSERT_TRUE(qz::display::CopySurface(w, pic));
  const int cy = (close.top + close.bottom) / 2;
  EXPECT_EQ(pic.At((close.left + close.right) / 2, cy), GetSysColor(COLOR_BTNTEXT)) << "the close box's cross";
  bool minimizeGlyph = false, maximizeGrey = false;
  for (int y = minimize.top + 2; y < minimize.bottom - 2; ++y) {
    for (int x = minimize.left + 2; x < minimize.right - 2; ++x) minimizeGlyph |= pic.At(x, y) == GetSysColor(COLOR_BTNTEXT);
    for (int x = maximize.left + 2; x < maximize.right - 2; ++x) maximizeGrey |= pic.At(x, y) == GetSysColor(COLOR_GRAYTEXT);
  }
  EXPECT_TRUE(minimizeGlyph);
  EXPECT_TRUE(maximizeGrey) << "the box the window has not asked for is grey";
  // The title stops short of the buttons: the caption's colour between it and them.
  EXPECT_EQ(pic.At(minimize.left - 1, 6), GetSysColor(COLOR_ACTIVECAPTION));

  const auto click = [&](POINT down, POINT up) {
    g_commands.clear();
    qz::input::MouseMove({100 + down.x, 100 + down.y});
    qz::input::MouseButton(0, true, {100 + down.x, 100 + down.y});
    qz::input::MouseButton(0, false, {100 + up.x, 100 + up.y});
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    return g_commands;
  };
  const POINT onClose{(close.left + close.right) / 2, 11}, onMinimize{(minimize.left + minimize.right) / 2, 11};
  EXPECT_EQ(click(onClose, onClose), std::vector<WPARAM>{SC_CLOSE});
  EXPECT_EQ(click(onMinimize, onMinimize), std::vector<WPARAM>{SC_MINIMIZE});
  EXPECT_TRUE(click(onClose, POINT{60, 60}).empty()) << "released off the button";
  EXPECT_TRUE(IsWindow(w));
  DestroyWindow(w);
}
