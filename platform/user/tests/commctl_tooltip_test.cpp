// The tooltip: when a tip shows and goes for the pointer messages relayed to it, where its text comes
// from (its own copy, or the owner's answer to TTN_NEEDTEXT), its tools, and the pop-up it paints.
#include <cstring>
#include <memory>

#include "commctl_support.h"
#include "display/png.h"
#include "kernel/clock.h"
#include "test_env.h"

namespace {

using cctest::At;

// Tests a tooltip without a real pointer or real waiting. Relay hands the tip made-up mouse
// messages, and Wait moves a manual clock and then pumps the queue, so delays can be checked to
// the millisecond. Two buttons serve as window tools and areas of the parent as rectangle tools;
// the parent's log shows when the tip came and went, and its answerText hook supplies texts on
// request. Most of the checks follow one pattern: relay a move, wait, then look at the tip's
// visibility.
class Tooltip : public cctest::Fixture {
 protected:
  void SetUp() override {
    // Must come first: it registers the classes and creates the parent that the buttons and the
    // tip are attached to.
    cctest::Fixture::SetUp();
    button_ = Make("BUTTON", BS_PUSHBUTTON, 11, RECT{20, 20, 120, 50}, "Call");
    other_ = Make("BUTTON", BS_PUSHBUTTON, 12, RECT{20, 80, 120, 110}, "Hang up");
    // The parent owns the tip, so destroying the parent in TearDown takes the tip with it.
    // TTS_ALWAYSTIP keeps window activation from deciding whether it shows.
    tip_ = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent_, nullptr, nullptr, nullptr);
    ASSERT_TRUE(tip_);
  }
  BOOL AddWindowTool(HWND tool, LPCSTR text, HWND owner = nullptr) {
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    // With this flag uId holds the tool's window handle, while hwnd names the window that receives
    // the tip's notices.
    ti.uFlags = TTF_IDISHWND;
    ti.hwnd = owner ? owner : parent_;
    ti.uId = reinterpret_cast<UINT_PTR>(tool);
    ti.lpszText = const_cast<LPSTR>(text);
    return static_cast<BOOL>(SendMessageA(tip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
  }
  // Without TTF_IDISHWND the tool is an area of the parent's client area, known by the pair of
  // parent and id.
  BOOL AddRectTool(UINT_PTR id, RECT r, LPCSTR text) {
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = parent_;
    ti.uId = id;
    ti.rect = r;
    ti.lpszText = const_cast<LPSTR>(text);
    return static_cast<BOOL>(SendMessageA(tip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
  }
  // The position is in client coordinates of `over`. The message goes to the tip alone; the window
  // under the supposed pointer never receives it.
  void Relay(HWND over, UINT msg, int x, int y) {
    MSG m{over, msg, msg == WM_MOUSEMOVE ? 0 : MK_LBUTTON, At(x, y), 0, {0, 0}};
    SendMessageA(tip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  }
  void Wait(int ms) {
    // Advancing the clock isn't enough by itself: the pump afterwards is what delivers messages
    // that have become due.
    qz::clock::Advance(static_cast<uint64_t>(ms));
    cctest::Pump();
  }
  bool Showing() const { return IsWindowVisible(tip_); }
  std::string Shown() {
    // The text the tip asks for, as the program would (its own copy or the owner's answer).
    char buf[128] = {};
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = parent_;
    // The question is for the first button's tool, whichever tool's tip is showing. If that tool
    // has a callback text, asking here makes the owner answer once more.
    ti.uId = reinterpret_cast<UINT_PTR>(button_);
    ti.lpszText = buf;
    SendMessageA(tip_, TTM_GETTEXTA, sizeof buf, reinterpret_cast<LPARAM>(&ti));
    return buf;
  }
  int Count(UINT code) const {
    int n = 0;
    for (const auto& note : log_.notices) n += note.code == code;
    return n;
  }

  // As a member it is in force before SetUp runs and until after TearDown, so the windows spend
  // their whole life on the manual clock.
  qz::Clock::Scope manual_{qz::ClockMode::Manual};
  HWND button_ = nullptr, other_ = nullptr, tip_ = nullptr;
};

TEST_F(Tooltip, ShowsItsOwnCopyOfTheTextAfterTheInitialDelayBelowThePointer) {
  auto text = std::make_unique<char[]>(32);
  strcpy(text.get(), "Place a call");
  ASSERT_TRUE(AddWindowTool(button_, text.get()));
  // Overwriting the text and then freeing it shows that the tip copied it when the tool was added;
  // a kept pointer could not yield "Place a call" below.
  strcpy(text.get(), "changed");
  text.reset();  // the caller's copy is gone
  EXPECT_FALSE(Showing()) << "a tip is hidden until needed";
  Relay(button_, WM_MOUSEMOVE, 10, 5);
  Wait(250);
  Relay(button_, WM_MOUSEMOVE, 12, 6);  // resting on the same tool keeps the wait going
  // 250 + 249 = 499 ms since the first move, one short of the 500 ms delay. Had the second move
  // restarted the wait, the tip would still be hidden 1 ms later.
  Wait(249);
  EXPECT_FALSE(Showing());
  Wait(1);
  ASSERT_TRUE(Showing()) << "after the initial delay (the double-click time)";
  EXPECT_EQ(Shown(), "Place a call");
  ASSERT_EQ(Count(TTN_SHOW), 1);
  EXPECT_EQ(log_.notices.back().from, tip_);
  EXPECT_EQ(log_.notices.back().id, reinterpret_cast<UINT_PTR>(button_)) << "the tool is named by its window";
  EXPECT_EQ(GetActiveWindow(), parent_) << "showing does not take activation";

  RECT tipRect;
  GetWindowRect(tip_, &tipRect);
  // The tip lines up with the last relayed position, (12, 6), not with the (10, 5) that started
  // the wait.
  POINT pointer{12, 6};
  ClientToScreen(button_, &pointer);
  EXPECT_EQ(tipRect.left, pointer.x);
  EXPECT_GT(tipRect.top, pointer.y) << "below the pointer";
  EXPECT_NE(WindowFromPoint(POINT{tipRect.left + 2, tipRect.top + 2}), tip_) << "the pointer passes through a tip";

  // The pop-up: info colours, a frame, the text inside.
  const qz::display::Picture pic = Picture(tip_);
  EXPECT_EQ(pic.width, tipRect.right - tipRect.left);
  EXPECT_TRUE(cctest::Dark(pic.At(0, pic.height / 2))) << "frame";
  // Just inside the frame and above the text, so this pixel must be plain background.
  EXPECT_EQ(pic.At(2, 1), GetSysColor(COLOR_INFOBK));
  int dark = 0;
  // Leaves out a two-pixel border so that the dark frame isn't counted as text.
  for (int y = 2; y < pic.height - 2; ++y) {
    for (int x = 2; x < pic.width - 2; ++x) dark += cctest::Dark(pic.At(x, y));
  }
  EXPECT_GT(dark, 30);
  qz::display::WritePng(qztest::Root() + "/tooltip.png", pic);

  // A new text for the shown tip: the same tip, grown where it stands.
  TOOLINFOA ti{sizeof ti,
               TTF_IDISHWND,
               parent_,
               reinterpret_cast<UINT_PTR>(button_),
               {},
               nullptr,
               const_cast<LPSTR>("Place a call to the last number"),
               0,
               nullptr};
  SendMessageA(tip_, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&ti));
  RECT grown;
  GetWindowRect(tip_, &grown);
  EXPECT_TRUE(Showing());
  EXPECT_EQ(grown.left, tipRect.left);
  EXPECT_EQ(grown.top, tipRect.top);
  EXPECT_GT(grown.right, tipRect.right);
  // The tip was resized in place and not hidden and shown again, so no second TTN_SHOW arrives.
  EXPECT_EQ(Count(TTN_SHOW), 1);

  // Leaving every tool ends it.
  Relay(parent_, WM_MOUSEMOVE, 300, 200);
  EXPECT_FALSE(Showing());
  EXPECT_EQ(Count(TTN_POP), 1);
}

TEST_F(Tooltip, AskTheOwnerEachTimeForACallbackTextUnlessItSaysToKeepIt) {
  ASSERT_TRUE(AddWindowTool(button_, LPSTR_TEXTCALLBACKA));
  ASSERT_TRUE(AddWindowTool(other_, LPSTR_TEXTCALLBACKA));
  int asked = 0;
  // Static, so the pointer handed to the tip is still valid after the answer returns.
  static char longLived[] = "Hang up the call";
  log_.answerText = [&](NMTTDISPINFOA& info) {
    ++asked;
    EXPECT_TRUE(info.uFlags & TTF_IDISHWND);
    // The text pointer starts out at the structure's own buffer, so an owner may either write
    // there, as for the first button, or set the pointer to a string of its own, as for the
    // second.
    EXPECT_EQ(info.lpszText, info.szText) << "offered its own buffer";
    if (reinterpret_cast<HWND>(info.hdr.idFrom) == button_) {
      snprintf(info.szText, sizeof info.szText, "Call %d", asked);
    } else {
      info.lpszText = longLived;
      // Asks the tip to store this answer as the tool's text, so it need not ask again.
      info.uFlags |= TTF_DI_SETITEM;
    }
  };
  auto showOver = [&](HWND tool) {
    // Leaving every tool first makes each showing start afresh with the full 500 ms delay, and
    // ends the tip before.
    Relay(parent_, WM_MOUSEMOVE, 300, 200);
    Relay(tool, WM_MOUSEMOVE, 5, 5);
    Wait(500);
    EXPECT_TRUE(Showing());
  };
  showOver(button_);
  EXPECT_EQ(asked, 1);
  showOver(button_);
  EXPECT_EQ(asked, 2) << "asked again at every showing";
  // Shown() itself asks the owner a third time, hence "Call 3" after two showings. The second
  // button's first showing then makes the count 4 and its second adds nothing.
  EXPECT_EQ(Shown(), "Call 3");
  showOver(other_);
  showOver(other_);
  EXPECT_EQ(asked, 4) << "kept after TTF_DI_SETITEM: asked once";

  // No answer, no tip.
  log_.answerText = nullptr;
  Relay(parent_, WM_MOUSEMOVE, 300, 200);
  Relay(button_, WM_MOUSEMOVE, 5, 5);
  Wait(1000);
  EXPECT_FALSE(Showing()) << "an empty text shows nothing";
}

TEST_F(Tooltip, APressEndsTheTipUntilThePointerLeavesAndItPopsAfterItsTime) {
  ASSERT_TRUE(AddWindowTool(button_, "Place a call"));
  ASSERT_TRUE(AddWindowTool(other_, "Hang up"));
  Relay(button_, WM_MOUSEMOVE, 5, 5);
  Wait(500);
  ASSERT_TRUE(Showing());
  Relay(button_, WM_LBUTTONDOWN, 5, 5);
  EXPECT_FALSE(Showing());
  Relay(button_, WM_LBUTTONUP, 5, 5);
  // The press is remembered for the tool: neither the button's release nor a move within the tool
  // may start a new wait.
  Relay(button_, WM_MOUSEMOVE, 6, 5);
  Wait(2000);
  EXPECT_FALSE(Showing()) << "not again over the pressed tool";
  Relay(parent_, WM_MOUSEMOVE, 300, 200);
  Relay(button_, WM_MOUSEMOVE, 5, 5);
  Wait(500);
  EXPECT_TRUE(Showing()) << "again after leaving and coming back";

  // From one tool straight onto another: the second shows after the short reshow delay.
  Relay(other_, WM_MOUSEMOVE, 5, 5);
  EXPECT_FALSE(Showing());
  // The reshow delay is a fifth of the initial one: 500 / 5 = 100 ms.
  Wait(100);
  EXPECT_TRUE(Showing());

  // Shown for ten times the initial delay, then gone until the pointer leaves.
  Wait(4999);
  EXPECT_TRUE(Showing());
  Wait(1);
  EXPECT_FALSE(Showing());
  Relay(other_, WM_MOUSEMOVE, 7, 5);
  Wait(1000);
  EXPECT_FALSE(Showing());

  // Delays set by the program.
  SendMessageA(tip_, TTM_SETDELAYTIME, TTDT_INITIAL, 50);
  EXPECT_EQ(SendMessageA(tip_, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 50);
  // One value sets all three delays and replaces the 50 from above: initial 1000, display time
  // 1000 * 10 = 10000, reshow 1000 / 5 = 200.
  SendMessageA(tip_, TTM_SETDELAYTIME, TTDT_AUTOMATIC, 1000);
  EXPECT_EQ(SendMessageA(tip_, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 1000);
  EXPECT_EQ(SendMessageA(tip_, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 10000);
  EXPECT_EQ(SendMessageA(tip_, TTM_GETDELAYTIME, TTDT_RESHOW, 0), 200);
}

TEST_F(Tooltip, ShowsNothingWhileInactiveOrForAnInactiveWindowWithoutAlwaysTip) {
  ASSERT_TRUE(AddWindowTool(button_, "Place a call"));
  SendMessageA(tip_, TTM_ACTIVATE, FALSE, 0);
  Relay(button_, WM_MOUSEMOVE, 5, 5);
  Wait(1000);
  EXPECT_FALSE(Showing());
  SendMessageA(tip_, TTM_ACTIVATE, TRUE, 0);
  Relay(button_, WM_MOUSEMOVE, 6, 5);
  Wait(500);
  EXPECT_TRUE(Showing());
  // Ends the tip by message, with the pointer still over the tool.
  SendMessageA(tip_, TTM_POP, 0, 0);
  EXPECT_FALSE(Showing());

  // A tip without TTS_ALWAYSTIP, over a window that is not active.
  HWND plain = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP, 0, 0, 0, 0, parent_, nullptr, nullptr, nullptr);
  HWND other = CreateWindowExA(0, "cctest_parent", "other", WS_POPUP | WS_VISIBLE, 500, 400, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
  TOOLINFOA ti{sizeof ti,
               TTF_IDISHWND,
               parent_,
               reinterpret_cast<UINT_PTR>(button_),
               {},
               nullptr,
               const_cast<LPSTR>("Place a call"),
               0,
               nullptr};
  SendMessageA(plain, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  // Takes activation away from the parent, which holds the button; the relayed move must then show
  // nothing even after a long wait.
  SetActiveWindow(other);
  MSG m{button_, WM_MOUSEMOVE, 0, At(5, 5), 0, {0, 0}};
  SendMessageA(plain, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  Wait(1000);
  EXPECT_FALSE(IsWindowVisible(plain));
  SetActiveWindow(parent_);
  m.lParam = At(6, 5);
  SendMessageA(plain, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  Wait(500);
  EXPECT_TRUE(IsWindowVisible(plain));
  // This window has no owner, so TearDown would not remove it; `plain` is owned by the parent and
  // goes with it.
  DestroyWindow(other);
}

TEST_F(Tooltip, RectangleToolsAreFoundInTheirOwnersClientAreaAndCanBeMovedChangedAndRemoved) {
  ASSERT_TRUE(AddRectTool(7, RECT{200, 20, 260, 60}, "Volume"));
  Relay(parent_, WM_MOUSEMOVE, 150, 30);
  Wait(1000);
  EXPECT_FALSE(Showing()) << "outside the rectangle";
  Relay(parent_, WM_MOUSEMOVE, 210, 30);
  Wait(500);
  EXPECT_TRUE(Showing());
  Relay(parent_, WM_MOUSEMOVE, 150, 30);
  EXPECT_FALSE(Showing());

  // One structure serves both messages: the first takes its rectangle, the second its text, and
  // the pair of parent_ and 7 finds the tool for each.
  TOOLINFOA ti{sizeof ti, 0, parent_, 7, {100, 20, 160, 60}, nullptr, const_cast<LPSTR>("Loudness"), 0, nullptr};
  SendMessageA(tip_, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageA(tip_, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&ti));
  // x = 151 lies in the new range 100 to 160 and outside the old 200 to 260, so a tip here proves
  // the move took effect.
  Relay(parent_, WM_MOUSEMOVE, 151, 30);
  Wait(500);
  EXPECT_TRUE(Showing()) << "at the new place";
  char small[5];
  TOOLINFOA get{sizeof get, 0, parent_, 7, {}, nullptr, small, 0, nullptr};
  // Five bytes hold four characters and the terminator; the result counts the characters without
  // it.
  EXPECT_EQ(SendMessageA(tip_, TTM_GETTEXTA, sizeof small, reinterpret_cast<LPARAM>(&get)), 4);
  EXPECT_STREQ(small, "Loud") << "cut to the buffer given";

  TTHITTESTINFOA hit{parent_, {120, 30}, {}};
  hit.ti.cbSize = sizeof hit.ti;
  EXPECT_TRUE(SendMessageA(tip_, TTM_HITTESTA, 0, reinterpret_cast<LPARAM>(&hit)));
  EXPECT_EQ(hit.ti.uId, 7u);

  EXPECT_EQ(SendMessageA(tip_, TTM_GETTOOLCOUNT, 0, 0), 1);
  // The same owner and id name the same tool, so the count stays 1.
  ASSERT_TRUE(AddRectTool(7, RECT{0, 0, 10, 10}, "again"));
  EXPECT_EQ(SendMessageA(tip_, TTM_GETTOOLCOUNT, 0, 0), 1) << "the same tool again replaces it";
  // The rectangle in ti is out of date by now, but the owner and id are enough to find the tool.
  SendMessageA(tip_, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  EXPECT_FALSE(Showing()) << "removing the shown tool ends its tip";
  EXPECT_EQ(SendMessageA(tip_, TTM_GETTOOLCOUNT, 0, 0), 0);

  TOOLINFOA tooSmall{};
  // Four bytes short of the oldest layout is refused, while exactly that layout is accepted below,
  // so callers using the shorter structure still work.
  tooSmall.cbSize = TTTOOLINFOA_V1_SIZE - 4;
  EXPECT_FALSE(SendMessageA(tip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tooSmall)));
  TOOLINFOA old{};
  old.cbSize = TTTOOLINFOA_V1_SIZE;  // the first layout, without lParam
  old.hwnd = parent_;
  old.uId = 8;
  old.lpszText = const_cast<LPSTR>("old");
  EXPECT_TRUE(SendMessageA(tip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&old)));
}

}  // namespace
