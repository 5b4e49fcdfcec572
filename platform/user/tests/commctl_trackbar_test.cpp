// The trackbar: range, position and steps, what the keys and the pointer do and how the parent hears of
// it, the channel and thumb geometry callers lay out by, tick marks, and its picture.
#include "commctl_support.h"
#include "kernel/clock.h"

namespace {

using cctest::At;

// MakeBar gives this one id to each bar it makes, so where a test holds several bars at once they
// are told apart by window handle, not by id.
constexpr int kId = 1446;

// Adds trackbar shorthands to the shared fixture, whose `log_` holds the scroll messages the
// parent received. Nothing here clears the log, so a test that checks a later step alone must
// clear it first.
class Trackbar : public cctest::Fixture {
 protected:
  // The rectangle is given by its edges, so the default bar is 220 pixels wide and 30 high.
  // Vertical tests must pass a tall rectangle along with TBS_VERT.
  HWND MakeBar(DWORD style = 0, RECT r = {10, 10, 230, 40}) { return Make(TRACKBAR_CLASSA, style, kId, r); }
  static LRESULT Get(HWND bar, UINT msg) { return SendMessageA(bar, msg, 0, 0); }
  // The control writes its answer through the pointer in lParam. The rectangle starts zeroed, so a
  // message that is not answered reads as an empty rectangle rather than stray memory.
  static RECT RectOf(HWND bar, UINT msg) {
    RECT r{};
    SendMessageA(bar, msg, 0, reinterpret_cast<LPARAM>(&r));
    return r;
  }
  // The point is in the bar's client coordinates, so it can go straight into a mouse message. Half
  // the width is rounded down, the same way the geometry test computes its half thumb.
  static POINT ThumbCentre(HWND bar) {
    const RECT t = RectOf(bar, TBM_GETTHUMBRECT);
    return POINT{t.left + (t.right - t.left) / 2, (t.top + t.bottom) / 2};
  }
  // Keeps the order of arrival and drops message, position and sender, so a whole gesture can be
  // compared with one list.
  std::vector<WORD> ScrollCodes() const {
    std::vector<WORD> out;
    for (const auto& s : log_.scrolls) out.push_back(s.code);
    return out;
  }
};

// The steps build on each other: each starts from the range, position and page the one before
// left.
TEST_F(Trackbar, RangePositionAndStepsKeepInsideTheirBounds) {
  HWND bar = MakeBar();
  EXPECT_EQ(Get(bar, TBM_GETRANGEMIN), 0);
  EXPECT_EQ(Get(bar, TBM_GETRANGEMAX), 100);
  EXPECT_EQ(Get(bar, TBM_GETPOS), 0);
  EXPECT_EQ(Get(bar, TBM_GETLINESIZE), 1);
  EXPECT_EQ(Get(bar, TBM_GETPAGESIZE), 20) << "a fifth of the range";
  SendMessageA(bar, TBM_SETPOS, TRUE, 70);
  SendMessageA(bar, TBM_SETRANGE, TRUE, MAKELPARAM(10, 50));
  EXPECT_EQ(Get(bar, TBM_GETPOS), 50) << "the position follows the range";
  // (50 - 10) / 5 = 8, worked out afresh from the new range.
  EXPECT_EQ(Get(bar, TBM_GETPAGESIZE), 8) << "the page follows the range until set";
  SendMessageA(bar, TBM_SETPOS, TRUE, -5);
  // A position below the range goes to the minimum, which is 10 here, not to zero.
  EXPECT_EQ(Get(bar, TBM_GETPOS), 10);
  EXPECT_EQ(SendMessageA(bar, TBM_SETPAGESIZE, 0, 3), 8) << "answers the old page";
  SendMessageA(bar, TBM_SETRANGEMAX, FALSE, 1000);
  EXPECT_EQ(Get(bar, TBM_GETRANGEMAX), 1000);
  // The range 10..1000 would give 198 if the page were still derived from it.
  EXPECT_EQ(Get(bar, TBM_GETPAGESIZE), 3) << "a page the program set stays";
  SendMessageA(bar, TBM_SETRANGE, FALSE, MAKELPARAM(0, 10));
  SendMessageA(bar, TBM_SETRANGEMIN, FALSE, 4);
  EXPECT_EQ(Get(bar, TBM_GETRANGEMIN), 4);
  // Bounds set one at a time pass through a minimum above the maximum and are kept as given.
  SendMessageA(bar, TBM_SETRANGEMIN, FALSE, 28800);
  // The minimum is now 28800 and the maximum still 10. No position satisfies both, and the minimum
  // wins.
  EXPECT_EQ(Get(bar, TBM_GETPOS), 28800);
  // 384000 does not fit in the 16 bits TBM_SETRANGE has for each bound, so bounds this large need
  // the separate messages.
  SendMessageA(bar, TBM_SETRANGEMAX, FALSE, 384000);
  EXPECT_EQ(Get(bar, TBM_GETRANGEMIN), 28800);
  EXPECT_EQ(Get(bar, TBM_GETRANGEMAX), 384000);
  EXPECT_TRUE(log_.scrolls.empty()) << "the program's changes are not announced";
}

TEST_F(Trackbar, KeysStepThePositionAndTellTheParentEachTime) {
  struct Case {
    BYTE key;
    WORD code;
    int pos;  // from 50, over 0..100, line 1, page 10
  } cases[] = {
      {VK_LEFT, TB_LINEUP, 49},  {VK_UP, TB_LINEUP, 49},     {VK_RIGHT, TB_LINEDOWN, 51}, {VK_DOWN, TB_LINEDOWN, 51},
      {VK_PRIOR, TB_PAGEUP, 40}, {VK_NEXT, TB_PAGEDOWN, 60}, {VK_HOME, TB_TOP, 0},        {VK_END, TB_BOTTOM, 100},
  };
  // Both directions run the same table: the keys and codes do not depend on the style, and just
  // the message, WM_HSCROLL or WM_VSCROLL, does.
  for (DWORD style : {TBS_HORZ, TBS_VERT}) {
    HWND bar = MakeBar(style, style == TBS_VERT ? RECT{10, 10, 40, 230} : RECT{10, 10, 230, 40});
    // Without this the page would be 20, a fifth of 0..100, and the page keys would land on 30 and
    // 70.
    SendMessageA(bar, TBM_SETPAGESIZE, 0, 10);
    for (const Case& c : cases) {
      // Each case starts again from 50, so no expected position depends on the key before it.
      SendMessageA(bar, TBM_SETPOS, TRUE, 50);
      log_.scrolls.clear();
      SendMessageA(bar, WM_KEYDOWN, c.key, 0);
      SendMessageA(bar, WM_KEYUP, c.key, 0);
      EXPECT_EQ(Get(bar, TBM_GETPOS), c.pos) << int(c.key) << " style " << style;
      // Stops the test before the indexing below could read past a short log.
      ASSERT_EQ(log_.scrolls.size(), 2u);
      EXPECT_EQ(log_.scrolls[0].code, c.code);
      EXPECT_EQ(log_.scrolls[1].code, TB_ENDTRACK);
      EXPECT_EQ(log_.scrolls[0].msg, style == TBS_VERT ? WM_VSCROLL : WM_HSCROLL);
      EXPECT_EQ(log_.scrolls[0].from, bar);
    }
    // At a bound the position stays, and the parent still hears.
    SendMessageA(bar, TBM_SETPOS, TRUE, 0);
    log_.scrolls.clear();
    SendMessageA(bar, WM_KEYDOWN, VK_LEFT, 0);
    EXPECT_EQ(Get(bar, TBM_GETPOS), 0);
    // No key-up was sent here, so there is no TB_ENDTRACK after the step.
    EXPECT_EQ(ScrollCodes(), (std::vector<WORD>{TB_LINEUP}));
    DestroyWindow(bar);
  }
}

TEST_F(Trackbar, TheThumbCentreTravelsTheChannelLessHalfAThumbAtEachEnd) {
  // Callers place marks under the stops by this rule: with h half the thumb's width and L the channel's
  // left plus h, the centre at p percent is L + (channel right - h - L - 1) * p / 100.
  HWND bar = MakeBar();
  const RECT channel = RectOf(bar, TBM_GETCHANNELRECT);
  const RECT thumb0 = RectOf(bar, TBM_GETTHUMBRECT);
  const int h = (thumb0.right - thumb0.left) / 2;
  const int L = channel.left + h;
  RECT client;
  GetClientRect(bar, &client);
  EXPECT_GE(channel.left, 0);
  EXPECT_LE(channel.right, client.right);
  EXPECT_LT(channel.top, channel.bottom);
  for (int p : {0, 10, 33, 50, 90, 100}) {
    SendMessageA(bar, TBM_SETPOS, TRUE, p);
    const RECT t = RectOf(bar, TBM_GETTHUMBRECT);
    // Suppose a channel from 10 to 210 and a thumb 11 wide: h is 5 and L is 15. At 50 the centre
    // is 15 + 189 * 50 / 100 = 109. At 100 it is 204, so the thumb covers 199 up to 210 and ends
    // exactly with the channel. The default range 0..100 makes position and percent the same
    // number.
    EXPECT_EQ(t.left + h, L + (channel.right - h - L - 1) * p / 100) << p;
    EXPECT_LE(t.top, channel.top) << "the thumb spans the channel";
    EXPECT_GE(t.bottom, channel.bottom);
  }
  // Vertical: the minimum at the top, the thumb moving down.
  HWND vbar = MakeBar(TBS_VERT, RECT{250, 10, 280, 210});
  const RECT top = RectOf(vbar, TBM_GETTHUMBRECT);
  SendMessageA(vbar, TBM_SETPOS, TRUE, 100);
  const RECT bottom = RectOf(vbar, TBM_GETTHUMBRECT);
  // The bar is 200 pixels high, so a travel of more than 150 shows that the thumb uses most of its
  // length.
  EXPECT_GT(bottom.top, top.top + 150);
  EXPECT_EQ(bottom.left, top.left);
}

TEST_F(Trackbar, DraggingTheThumbTracksAndEndsWithThePosition) {
  HWND bar = MakeBar();
  const RECT channel = RectOf(bar, TBM_GETCHANNELRECT);
  const POINT start = ThumbCentre(bar);
  // The press is at the thumb's centre, so the centre can be expected under the pointer during the
  // drag, with no grab offset to allow for.
  SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(start));
  EXPECT_EQ(GetCapture(), bar);
  EXPECT_EQ(GetFocus(), bar);
  // Halfway along the channel, then far past its end.
  const int half = (channel.left + channel.right) / 2;
  // The pointer also goes 30 pixels down, out of a bar that is 30 high. The drag goes on, and only
  // x decides the position.
  SendMessageA(bar, WM_MOUSEMOVE, MK_LBUTTON, At(half, start.y + 30));
  const LRESULT mid = Get(bar, TBM_GETPOS);
  // Pixels and positions do not divide evenly, so the middle may round to a neighbour of 50.
  EXPECT_NEAR(mid, 50, 1);
  SendMessageA(bar, WM_MOUSEMOVE, MK_LBUTTON, At(1000, start.y));
  EXPECT_EQ(Get(bar, TBM_GETPOS), 100);
  SendMessageA(bar, WM_LBUTTONUP, 0, At(1000, start.y));
  EXPECT_EQ(GetCapture(), nullptr);
  // The press on the thumb reports nothing by itself. Each move gives one TB_THUMBTRACK, and the
  // release gives the final position and then the end.
  ASSERT_EQ(ScrollCodes(), (std::vector<WORD>{TB_THUMBTRACK, TB_THUMBTRACK, TB_THUMBPOSITION, TB_ENDTRACK}));
  EXPECT_EQ(log_.scrolls[0].pos, mid);
  EXPECT_EQ(log_.scrolls[1].pos, 100);
  EXPECT_EQ(log_.scrolls[2].pos, 100);
}

TEST_F(Trackbar, HoldingBesideTheThumbPagesTowardThePointerAndStopsThere) {
  // Taken before the press, so that the repeat timer runs on a clock that moves only when the test
  // advances it.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  HWND bar = MakeBar();
  SendMessageA(bar, TBM_SETPAGESIZE, 0, 10);
  const RECT channel = RectOf(bar, TBM_GETCHANNELRECT);
  const POINT thumb = ThumbCentre(bar);
  // At about 35: a page at a time until the thumb reaches the pointer, and never back.
  const int x = channel.left + (channel.right - channel.left) * 35 / 100;
  SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(x, thumb.y));
  EXPECT_EQ(Get(bar, TBM_GETPOS), 10) << "one page at once";
  // Ten rounds are more than the three or so pages needed. The spare ones would show a bar that
  // pages past the pointer or swings back.
  for (int i = 0; i < 10; ++i) {
    qz::clock::Advance(400);
    cctest::Pump();
  }
  const LRESULT reached = Get(bar, TBM_GETPOS);
  EXPECT_GE(RectOf(bar, TBM_GETTHUMBRECT).right, x) << reached;
  SendMessageA(bar, WM_LBUTTONUP, 0, At(x, thumb.y));
  // Steps back one page to show that the bar had no reason to stop earlier. TBM_SETPOS is not
  // announced, so the log compared below stays as it was.
  SendMessageA(bar, TBM_SETPOS, FALSE, reached - 10);
  EXPECT_LT(RectOf(bar, TBM_GETTHUMBRECT).right, x) << "one page fewer had not reached it";
  SendMessageA(bar, TBM_SETPOS, FALSE, reached);
  // One page per ten positions, the first from the press itself: a stop at 30 means three
  // TB_PAGEDOWN.
  std::vector<WORD> expected(static_cast<size_t>(reached / 10), TB_PAGEDOWN);
  expected.push_back(TB_ENDTRACK);
  EXPECT_EQ(ScrollCodes(), expected);
  // Left of the thumb pages back.
  log_.scrolls.clear();
  SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(channel.left + 1, thumb.y));
  SendMessageA(bar, WM_LBUTTONUP, 0, At(channel.left + 1, thumb.y));
  EXPECT_EQ(Get(bar, TBM_GETPOS), reached - 10);
  EXPECT_EQ(ScrollCodes(), (std::vector<WORD>{TB_PAGEUP, TB_ENDTRACK}));
}

TEST_F(Trackbar, TicksComeFromTheFrequencyOrOneByOneInsideTheRange) {
  HWND autoBar = MakeBar(TBS_AUTOTICKS);
  SendMessageA(autoBar, TBM_SETTICFREQ, 10, 0);
  EXPECT_EQ(Get(autoBar, TBM_GETNUMTICS), 11) << "both ends and nine between";
  // TBM_GETTIC counts the ticks between the ends: index 0 is 10 and index 8 is 90. The two end
  // ticks count in TBM_GETNUMTICS but have no index here, so index 9 gives -1.
  EXPECT_EQ(SendMessageA(autoBar, TBM_GETTIC, 0, 0), 10);
  EXPECT_EQ(SendMessageA(autoBar, TBM_GETTIC, 8, 0), 90);
  EXPECT_EQ(SendMessageA(autoBar, TBM_GETTIC, 9, 0), -1);
  // With the thumb moved onto the first inner tick, its centre gives the x the tick must have.
  SendMessageA(autoBar, TBM_SETPOS, TRUE, 10);
  EXPECT_EQ(SendMessageA(autoBar, TBM_GETTICPOS, 0, 0), ThumbCentre(autoBar).x);

  HWND bar = MakeBar(0, RECT{10, 50, 230, 80});
  EXPECT_EQ(Get(bar, TBM_GETNUMTICS), 2);
  EXPECT_TRUE(SendMessageA(bar, TBM_SETTIC, 0, 70));
  EXPECT_TRUE(SendMessageA(bar, TBM_SETTIC, 0, 30));
  // A tick outside 0..100 is refused, so the count below is the two ends plus 70 and 30.
  EXPECT_FALSE(SendMessageA(bar, TBM_SETTIC, 0, 101));
  EXPECT_FALSE(SendMessageA(bar, TBM_SETTIC, 0, -1));
  EXPECT_EQ(Get(bar, TBM_GETNUMTICS), 4);
  EXPECT_EQ(SendMessageA(bar, TBM_GETTIC, 0, 0), 30) << "in order";
  SendMessageA(bar, TBM_CLEARTICS, TRUE, 0);
  // Clearing removes the ticks the program set; the two at the ends stay.
  EXPECT_EQ(Get(bar, TBM_GETNUMTICS), 2);
  EXPECT_EQ(Get(MakeBar(TBS_NOTICKS, RECT{10, 90, 230, 120}), TBM_GETNUMTICS), 0);
}

TEST_F(Trackbar, DrawsTheChannelTheThumbAndTheTicksBelow) {
  HWND bar = MakeBar(TBS_AUTOTICKS);
  SendMessageA(bar, TBM_SETTICFREQ, 25, 0);
  SendMessageA(bar, TBM_SETPOS, TRUE, 50);
  // The picture is taken once, with the thumb at 50. Later moves of the thumb in this test serve
  // to compute positions and do not change it.
  const qz::display::Picture pic = Picture();
  const RECT area = InPicture(bar, parent_);
  auto at = [&](int x, int y) { return pic.At(area.left + x, area.top + y); };
  const RECT thumb = RectOf(bar, TBM_GETTHUMBRECT);
  const RECT channel = RectOf(bar, TBM_GETCHANNELRECT);
  const COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(at(thumb.left, thumb.top + 3), light) << "the thumb's raised left edge";
  EXPECT_TRUE(cctest::Dark(at(thumb.right - 1, thumb.top + 3))) << "and its dark right edge";
  EXPECT_EQ(at((thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2), face);
  EXPECT_EQ(at(channel.left + 3, channel.top), GetSysColor(COLOR_BTNSHADOW)) << "the channel is sunken";
  // A tick under each quarter, nothing between them.
  for (int pos : {0, 25, 50, 75, 100}) {
    // Moves the thumb to learn where its centre would lie for this value, then looks for the tick
    // at that x in the picture already taken.
    SendMessageA(bar, TBM_SETPOS, FALSE, pos);
    const RECT t = RectOf(bar, TBM_GETTHUMBRECT);
    EXPECT_TRUE(cctest::Dark(at((t.left + t.right) / 2, thumb.bottom + 2))) << "tick at " << pos;
  }
  // Twelve pixels right of the middle tick is still well short of the next one, a quarter of the
  // travel away.
  EXPECT_FALSE(cctest::Dark(at((thumb.left + thumb.right) / 2 + 12, thumb.bottom + 2)));
}

TEST_F(Trackbar, DrawsItsFocusItsDisabledThumbAndAVerticalChannel) {
  HWND focused = MakeBar(0, RECT{10, 10, 230, 40});
  HWND disabled = MakeBar(0, RECT{10, 50, 230, 80});
  HWND vertical = MakeBar(TBS_VERT, RECT{250, 10, 280, 210});
  EnableWindow(disabled, FALSE);
  SetFocus(focused);
  SendMessageA(vertical, TBM_SETPOS, TRUE, 100);
  const qz::display::Picture pic = Picture();
  auto at = [&](HWND bar, int x, int y) {
    const RECT area = InPicture(bar, parent_);
    return pic.At(area.left + x, area.top + y);
  };
  // The focus: a dotted frame round the whole control.
  EXPECT_TRUE(cctest::Dark(at(focused, 0, 0)));
  // Dark, light, dark on three neighbouring pixels is what tells a dotted frame from a solid line.
  EXPECT_FALSE(cctest::Dark(at(focused, 1, 0)));
  EXPECT_TRUE(cctest::Dark(at(focused, 2, 0)));
  EXPECT_FALSE(cctest::Dark(at(disabled, 0, 0))) << "no focus, no frame";
  auto middle = [&](HWND bar) {
    const RECT t = RectOf(bar, TBM_GETTHUMBRECT);
    return at(bar, (t.left + t.right) / 2, (t.top + t.bottom) / 2);
  };
  EXPECT_EQ(middle(focused), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(middle(disabled), GetSysColor(COLOR_3DLIGHT)) << "a disabled thumb is paler";
  // Vertical: the thumb lies across a channel that runs down, at the bottom for the maximum.
  const RECT thumb = RectOf(vertical, TBM_GETTHUMBRECT);
  const RECT channel = RectOf(vertical, TBM_GETCHANNELRECT);
  EXPECT_GT(thumb.right - thumb.left, thumb.bottom - thumb.top);
  EXPECT_GT(channel.bottom - channel.top, 150);
  EXPECT_EQ(middle(vertical), GetSysColor(COLOR_BTNFACE));
  // This bar has no TBS_AUTOTICKS, but the ticks at its two ends are drawn all the same, to the
  // right of the thumb.
  EXPECT_TRUE(cctest::Dark(at(vertical, thumb.right + 2, (thumb.top + thumb.bottom) / 2))) << "the tick at the maximum";
  // Twenty pixels below the channel's top is clear of the thumb, which stands at the bottom.
  EXPECT_EQ(at(vertical, channel.left, channel.top + 20), GetSysColor(COLOR_BTNSHADOW)) << "the channel's sunken edge";
}

}  // namespace
