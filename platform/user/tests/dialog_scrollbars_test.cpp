// A window's own scroll bars: the room they take from the client area, their picture, what the pointer
// hits, and the scrolling a press on one sends the window (line, page and thumb, held down on the
// clock); and the edit and list box that scroll from theirs.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dialog_support.h"
#include "display/surfaces.h"
#include "kernel/clock.h"
#include "user/ncscroll.h"

using dlgtest::Pump;

namespace {

constexpr int kBar = 16;  // SM_CXVSCROLL, SM_CYHSCROLL

struct Scroll {
  UINT msg;
  WORD code;
  int pos;
  LPARAM lParam;
};

// A window that keeps its vertical position as a real one does and records what its bars send it.
struct Recorder {
  std::vector<Scroll> seen;
  std::function<void(const Scroll&)> onScroll;  // plays the pointer while the bar is held
} g_rec;

LRESULT RecorderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_VSCROLL || msg == WM_HSCROLL) {
    const Scroll s{msg, LOWORD(wParam), HIWORD(wParam), lParam};
    g_rec.seen.push_back(s);
    const int bar = msg == WM_VSCROLL ? SB_VERT : SB_HORZ;
    const int pos = GetScrollPos(hwnd, bar);
    if (s.code == SB_LINEDOWN) SetScrollPos(hwnd, bar, pos + 1, TRUE);
    if (s.code == SB_PAGEDOWN) SetScrollPos(hwnd, bar, pos + 10, TRUE);
    if (s.code == SB_THUMBPOSITION) SetScrollPos(hwnd, bar, s.pos, TRUE);
    if (g_rec.onScroll) g_rec.onScroll(s);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

bool Registered() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = RecorderProc;
    wc.lpszClassName = "barsTest";
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    return RegisterClassA(&wc) != 0;
  }();
  return registered;
}

class WindowBars : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Registered());
    g_rec = {};
    // 200 x 150 at (50, 50) with a one-pixel border: the bars lie inside it.
    hwnd_ = CreateWindowExA(0, "barsTest", "", WS_POPUP | WS_BORDER | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 50, 50,
                            200, 150, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd_);
    SetActiveWindow(hwnd_);
    SCROLLINFO v{sizeof(SCROLLINFO), SIF_ALL, 0, 99, 10, 0, 0};
    SetScrollInfo(hwnd_, SB_VERT, &v, TRUE);
  }
  void TearDown() override {
    g_rec = {};
    DestroyWindow(hwnd_);
    Pump();
  }
  qz::display::Picture Picture() {
    UpdateWindow(hwnd_);
    Pump();
    qz::display::Picture pic;
    EXPECT_TRUE(qz::display::CopySurface(hwnd_, pic));
    return pic;
  }
  // The vertical bar's column and the screen point of a spot `y` pixels down it.
  static constexpr int kBarX = 200 - 1 - kBar / 2;
  static POINT OnVBar(int y) { return POINT{50 + kBarX, 50 + 1 + y}; }
  std::vector<WORD> Codes() const {
    std::vector<WORD> out;
    for (const Scroll& s : g_rec.seen) out.push_back(s.code);
    return out;
  }
  static void Press(POINT p) {
    qz::input::MouseMove(p);
    qz::input::MouseButton(0, true, p);
  }

  HWND hwnd_ = nullptr;
};

TEST_F(WindowBars, TakeTheirRoomFromTheClientAndAnswerTheHitTest) {
  RECT c{};
  GetClientRect(hwnd_, &c);
  EXPECT_EQ(c.right, 200 - 2 - kBar);
  EXPECT_EQ(c.bottom, 150 - 2 - kBar);
  struct Case {
    POINT at;
    LRESULT hit;
  } cases[] = {
      {{50 + 100, 50 + 60}, HTCLIENT},
      {OnVBar(3), HTVSCROLL},
      {OnVBar(130), HTVSCROLL},
      {{50 + 5, 50 + 150 - 1 - 8}, HTHSCROLL},
      {{50 + 200 - 1 - 8, 50 + 150 - 1 - 8}, HTBORDER},  // the corner between them
  };
  for (const Case& k : cases) {
    EXPECT_EQ(SendMessageA(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(k.at.x, k.at.y)), k.hit) << k.at.x << "," << k.at.y;
  }
  RECT v{};
  ASSERT_TRUE(qz::user::WindowScrollBarRect(hwnd_, SB_VERT, &v));
  EXPECT_TRUE(v == (RECT{200 - 1 - kBar, 1, 200 - 1, 150 - 1 - kBar}));
}

TEST_F(WindowBars, AreDrawnWithArrowsAndAThumbThatFollowsThePosition) {
  const int top = 1, bottom = 150 - 1 - kBar;  // the vertical bar's ends in the window
  auto thumbAt = [&](const qz::display::Picture& pic, int y) { return pic.At(kBarX, y) == GetSysColor(COLOR_BTNFACE); };
  qz::display::Picture pic = Picture();
  EXPECT_EQ(pic.At(kBarX, top + kBar / 2), GetSysColor(COLOR_BTNTEXT)) << "the up arrow's glyph";
  EXPECT_EQ(pic.At(kBarX, bottom - kBar / 2), GetSysColor(COLOR_BTNTEXT)) << "the down arrow's glyph";
  // The track is 132 - 32 = 100 pixels; a page of 10 in 100 gives a thumb of 10.
  EXPECT_TRUE(thumbAt(pic, top + kBar + 4)) << "position 0: the thumb at the top of the track";
  EXPECT_FALSE(thumbAt(pic, bottom - kBar - 4));

  SetScrollPos(hwnd_, SB_VERT, 90, TRUE);
  pic = Picture();
  EXPECT_FALSE(thumbAt(pic, top + kBar + 4));
  EXPECT_TRUE(thumbAt(pic, bottom - kBar - 4)) << "the last position: the thumb at the bottom";

  // A page that covers the range leaves nothing to scroll: grey arrows, no thumb, and a press does nothing.
  SCROLLINFO all{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, 9, 10, 0, 0};
  SetScrollInfo(hwnd_, SB_VERT, &all, TRUE);
  pic = Picture();
  EXPECT_EQ(pic.At(kBarX, top + kBar / 2), GetSysColor(COLOR_GRAYTEXT));
  for (int y = top + kBar; y < bottom - kBar; ++y) ASSERT_FALSE(thumbAt(pic, y)) << y;
  Press(OnVBar(kBar / 2));
  qz::input::MouseButton(0, false, OnVBar(kBar / 2));
  Pump();
  EXPECT_TRUE(g_rec.seen.empty());
}

TEST_F(WindowBars, AnArrowScrollsALineAndRepeatsWhileHeldOnTheClock) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  const POINT down = OnVBar(150 - 2 - kBar - kBar / 2);
  g_rec.onScroll = [&](const Scroll& s) {
    const size_t lines = g_rec.seen.size();
    if (s.code != SB_LINEDOWN) return;
    if (lines == 1) qz::clock::Advance(400);
    if (lines == 2) qz::clock::Advance(50);
    if (lines == 3) qz::input::MouseButton(0, false, down);
  };
  Press(down);
  Pump();
  EXPECT_EQ(Codes(), (std::vector<WORD>{SB_LINEDOWN, SB_LINEDOWN, SB_LINEDOWN, SB_ENDSCROLL}));
  for (const Scroll& s : g_rec.seen) {
    EXPECT_EQ(s.msg, static_cast<UINT>(WM_VSCROLL));
    EXPECT_EQ(s.lParam, 0) << "a window's own bar has no handle";
  }
  EXPECT_EQ(GetScrollPos(hwnd_, SB_VERT), 3);
  EXPECT_EQ(GetCapture(), nullptr);

  // The horizontal bar's left arrow.
  g_rec = {};
  const POINT left{50 + 1 + kBar / 2, 50 + 150 - 1 - kBar / 2};
  Press(left);
  qz::input::MouseButton(0, false, left);
  Pump();
  ASSERT_EQ(g_rec.seen.size(), 2u);
  EXPECT_EQ(g_rec.seen[0].msg, static_cast<UINT>(WM_HSCROLL));
  EXPECT_EQ(Codes(), (std::vector<WORD>{SB_LINEUP, SB_ENDSCROLL}));
}

TEST_F(WindowBars, TheTrackPagesUntilTheThumbComesUnderThePointer) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  // Pages from 0 by 10: the thumb (10 pixels in a track of 100 from y 16, a pixel a position) comes
  // under y 40 of the bar with the second page.
  const POINT track = OnVBar(40);
  g_rec.onScroll = [&](const Scroll& s) {
    if (s.code != SB_PAGEDOWN) return;
    qz::clock::Advance(g_rec.seen.size() == 1 ? 400 : 50);
    if (g_rec.seen.size() == 2) qz::clock::Advance(50);  // the thumb is under the pointer now: no page
    if (g_rec.seen.size() == 2) qz::input::MouseButton(0, false, track);
  };
  Press(track);
  Pump();
  EXPECT_EQ(Codes(), (std::vector<WORD>{SB_PAGEDOWN, SB_PAGEDOWN, SB_ENDSCROLL}));
  EXPECT_EQ(GetScrollPos(hwnd_, SB_VERT), 20);
}

TEST_F(WindowBars, TheThumbTracksThePointerAndLandsWhereItIsLetGo) {
  const POINT grip = OnVBar(kBar + 4);
  Press(grip);
  qz::input::MouseMove(POINT{grip.x, grip.y + 20});
  qz::input::MouseMove(POINT{grip.x - 60, grip.y + 30});  // off the bar it still follows along it
  qz::input::MouseButton(0, false, POINT{grip.x - 60, grip.y + 30});
  Pump();
  const std::vector<WORD> codes = Codes();
  ASSERT_EQ(codes.size(), 4u);
  EXPECT_EQ(codes[0], SB_THUMBTRACK);
  EXPECT_EQ(codes[1], SB_THUMBTRACK);
  EXPECT_EQ(codes[2], SB_THUMBPOSITION);
  EXPECT_EQ(codes[3], SB_ENDSCROLL);
  // A pixel a position: 20 and 30 pixels down.
  EXPECT_EQ(g_rec.seen[0].pos, 20);
  EXPECT_EQ(g_rec.seen[1].pos, 30);
  EXPECT_EQ(g_rec.seen[2].pos, g_rec.seen[1].pos);
  EXPECT_EQ(GetScrollPos(hwnd_, SB_VERT), g_rec.seen[2].pos);
}

// The edit and the list box with a bar of their own, in a parent, clicked through the pointer.
class BarredControls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Registered());
    g_rec = {};
    parent_ = CreateWindowExA(0, "barsTest", "", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_TRUE(parent_);
    SetActiveWindow(parent_);
  }
  void TearDown() override {
    DestroyWindow(parent_);
    Pump();
  }
  HWND Child(const char* cls, DWORD style, RECT r) {
    return CreateWindowExA(0, cls, "", style | WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER, r.left, r.top,
                           r.right - r.left, r.bottom - r.top, parent_, nullptr, nullptr, nullptr);
  }
  static void Click(POINT p) {
    qz::input::MouseMove(p);
    qz::input::MouseButton(0, true, p);
    qz::input::MouseButton(0, false, p);
    Pump();
  }
  HWND parent_ = nullptr;
};

TEST_F(BarredControls, AMultiLineEditAndAListScrollFromTheirOwnBars) {
  HWND edit = Child("EDIT", ES_MULTILINE | ES_READONLY, RECT{10, 10, 210, 110});
  ASSERT_TRUE(edit);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + "\r\n";
  SetWindowTextA(edit, text.c_str());
  Pump();
  // The down arrow at the bottom of the edit's bar: screen (100 + 10 + 200 - 1 - 8, 100 + 10 + 100 - 1 - 8).
  Click(POINT{100 + 201, 100 + 101});
  EXPECT_EQ(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 1);
  Click(POINT{100 + 201, 100 + 101});
  EXPECT_EQ(SendMessageA(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 2);
  EXPECT_EQ(GetScrollPos(edit, SB_VERT), 2);

  HWND list = Child("LISTBOX", 0, RECT{220, 10, 380, 210});
  ASSERT_TRUE(list);
  for (int i = 0; i < 50; ++i) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(("item " + std::to_string(i)).c_str()));
  UpdateWindow(list);
  Pump();
  const int rows = static_cast<int>(200 - 2) / static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &info));
  EXPECT_EQ(info.nMax, 49);
  EXPECT_EQ(static_cast<int>(info.nPage), rows);
  // The track below the thumb pages by what the list shows.
  Click(POINT{100 + 380 - 1 - 8, 100 + 150});
  EXPECT_EQ(SendMessageA(list, LB_GETTOPINDEX, 0, 0), rows);
  UpdateWindow(list);
  Pump();
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &info));
  EXPECT_EQ(info.nPos, rows) << "the bar follows the list";
}

}  // namespace
