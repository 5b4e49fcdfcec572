// Screen metrics and colours, hit testing, and pointer and keyboard input routed to the owning queue.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gdi/gdi.h"
#include "kernel/clock.h"
#include "user/movesize.h"
#include "user/userinput.h"

namespace {

// Feeds made-up pointer and key events into the input layer and checks which window's queue they
// reach, as which message and with which coordinates, key state and time. Events go in through
// qz::input and wait in the queue; Pump then takes, translates and dispatches them, and RecordProc
// stores the mouse and key messages in the shared list that Pump returns and clears. What happens
// between the event and the pump, such as a change of capture, focus or pointer position, is what
// many of the tests are about. Two globals let a test steer the window procedure from outside.
TEST(InputConstants, MessagesHitCodesAndMetricIndicesHaveTheirWin32Values) {
  struct Value {
    long long actual, expected;
  } values[] = {
      {WM_NCHITTEST, 0x84},
      {WM_NCPAINT, 0x85},
      {WM_NCMOUSEMOVE, 0xA0},
      {WM_NCLBUTTONDOWN, 0xA1},
      {WM_NCLBUTTONDBLCLK, 0xA3},
      {WM_MOUSEACTIVATE, 0x21},
      {WM_MBUTTONDOWN, 0x207},
      {WM_RBUTTONDBLCLK, 0x206},
      {HTCLIENT, 1},
      {HTCAPTION, 2},
      {HTLEFT, 10},
      {HTBOTTOMRIGHT, 17},
      {HTBORDER, 18},
      {HTTRANSPARENT, -1},
      {MK_LBUTTON, 1},
      {MK_SHIFT, 4},
      {MK_CONTROL, 8},
      {MK_MBUTTON, 0x10},
      {SM_CYCAPTION, 4},
      {SM_CXFRAME, 32},
      {SM_CXDLGFRAME, 7},
      {SM_CXEDGE, 45},
      {SM_CXDOUBLECLK, 36},
      {SM_CMOUSEBUTTONS, 43},
      {SM_CXMAXIMIZED, 61},
      {COLOR_BTNFACE, 15},
      {COLOR_3DDKSHADOW, 21},
      {COLOR_INFOBK, 24},
      {CWP_SKIPINVISIBLE, 1},
      {CWP_SKIPDISABLED, 2},
      {VK_RETURN, 0x0D},
      {VK_DELETE, 0x2E},
  };
  for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(values[i].actual, values[i].expected) << "entry " << i;
}

TEST(InputScreen, MetricsAndColoursAreThoseOfAClassicDesktop) {
  struct Metric {
    int index, value;
  } metrics[] = {
      {SM_CXSCREEN, 1024}, {SM_CYSCREEN, 768},   {SM_CYCAPTION, 18}, {SM_CXBORDER, 1},   {SM_CXDLGFRAME, 3},
      {SM_CXFRAME, 4},     {SM_CYFRAME, 4},      {SM_CXEDGE, 2},     {SM_CXVSCROLL, 16}, {SM_CXICON, 32},
      {SM_CXSMICON, 16},   {SM_MOUSEPRESENT, 1}, {12345, 0},
  };
  // The last entry, 12345, is an index that names no metric and must read as 0.
  for (const Metric& m : metrics) EXPECT_EQ(GetSystemMetrics(m.index), m.value) << "metric " << m.index;
  struct Colour {
    int index;
    COLORREF value;
  } colours[] = {
      {COLOR_WINDOW, RGB(255, 255, 255)},          {COLOR_WINDOWTEXT, RGB(0, 0, 0)},
      {COLOR_BTNFACE, RGB(192, 192, 192)},         {COLOR_BTNSHADOW, RGB(128, 128, 128)},
      {COLOR_BTNHIGHLIGHT, RGB(255, 255, 255)},    {COLOR_ACTIVECAPTION, RGB(0, 0, 128)},
      {COLOR_INACTIVECAPTION, RGB(128, 128, 128)}, {COLOR_CAPTIONTEXT, RGB(255, 255, 255)},
      {COLOR_HIGHLIGHT, RGB(0, 0, 128)},           {COLOR_DESKTOP, RGB(0, 128, 128)},
  };
  for (const Colour& c : colours) EXPECT_EQ(GetSysColor(c.index), c.value) << "colour " << c.index;
}

// Shared between the window procedure, which cannot see the fixture, and the fixture's Pump. SetUp
// clears it, so nothing recorded while an earlier test tore down its windows leaks in.
std::vector<MSG>& Got() {
  static std::vector<MSG> got;
  return got;
}
LRESULT g_hitAnswer = 0;  // what WM_NCHITTEST answers; 0 leaves it to the default
std::function<void()> g_onEnterSizeMove;  // run as a move loop begins

// Records mouse, frame and key messages but still passes them to the default procedure, because
// that is what turns a caption press into a move loop. Time and position are stored as zeros, so
// tests that need them read the MSG from the queue themselves.
LRESULT RecordProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Since 0 means "no answer", HTNOWHERE, which is 0, cannot be forced through this variable.
  if (msg == WM_NCHITTEST && g_hitAnswer) return g_hitAnswer;
  if (msg == WM_ENTERSIZEMOVE && g_onEnterSizeMove) g_onEnterSizeMove();
  if ((msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) || (msg >= WM_NCMOUSEMOVE && msg <= WM_NCLBUTTONDBLCLK) ||
      (msg >= WM_KEYFIRST && msg <= WM_KEYLAST))
    Got().push_back(MSG{hwnd, msg, wParam, lParam, 0, {0, 0}});
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    // A class name can be registered once per process, so the static runs the lambda for the first
    // test alone. The two classes share a procedure and differ in CS_DBLCLKS, which decides
    // whether a second quick press arrives as a double click.
    static bool registered = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = RecordProc;
      wc.lpszClassName = "inputTest";
      wc.style = CS_DBLCLKS;
      RegisterClassA(&wc);
      wc.lpszClassName = "inputTestNoDbl";
      wc.style = 0;
      return RegisterClassA(&wc) != 0;
    }();
    (void)registered;
    Got().clear();
    g_hitAnswer = 0;
  }
  void TearDown() override {
    // A capture left by a test that stopped early would draw the next test's pointer input, so it
    // goes before the windows do.
    ReleaseCapture();
    for (HWND h : made_) DestroyWindow(h);
  }
  // Takes edges, not a size: {10, 10, 50, 50} makes a 40 by 40 window. For a child the edges count
  // from the parent's client area, for the rest from the screen.
  HWND Make(DWORD style, RECT r, HWND parent = nullptr, const char* cls = "inputTest") {
    HWND h = CreateWindowExA(0, cls, "w", style | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                             nullptr, nullptr, nullptr);
    // Children are not listed, since destroying their parent destroys them; listing them would
    // destroy them twice.
    if (!parent) made_.push_back(h);
    return h;
  }
  // Runs what input posted and keeps what the windows saw.
  std::vector<MSG> Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      // Translating before dispatching queues the WM_CHAR while the loop still runs, so the same
      // Pump also picks up the character.
      if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) qz::user::TranslateKey(m);
      DispatchMessageA(&m);
    }
    // The list is copied and then cleared, so each Pump returns just what arrived since the one
    // before.
    auto got = Got();
    Got().clear();
    return got;
  }
  // The halves are signed: a point above or left of the client area is negative. A y of -12
  // travels as 65524, and without the cast to SHORT it would come back as that.
  static POINT Client(LPARAM l) { return {static_cast<SHORT>(LOWORD(l)), static_cast<SHORT>(HIWORD(l))}; }
  std::vector<HWND> made_;
};

TEST_F(Input, WindowFromPointFindsTheDeepestVisibleEnabledWindowInZOrderAndHonoursRegions) {
  HWND back = Make(WS_POPUP, {0, 0, 200, 200});
  HWND front = Make(WS_POPUP, {100, 100, 300, 300});
  // Moves nothing and resizes nothing; it only makes sure front wins where the two popups overlap,
  // from (100,100) to (200,200).
  SetWindowPos(front, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  HWND child = Make(WS_CHILD, {10, 10, 50, 50}, back);
  HWND hidden = Make(WS_CHILD, {60, 10, 90, 40}, back);
  ShowWindow(hidden, SW_HIDE);
  HWND disabled = Make(WS_CHILD | WS_DISABLED, {10, 60, 40, 90}, back);
  struct Case {
    POINT at;
    HWND expected;
  } cases[] = {
      {{20, 20}, child}, {{5, 5}, back},      {{150, 150}, front},   {{70, 20}, back},
      {{20, 70}, back},  {{250, 250}, front}, {{400, 400}, nullptr},
  };
  // (70,20) lies on the hidden child and (20,70) on the disabled one, and both fall through to the
  // parent. (400,400) is outside both popups.
  for (const Case& c : cases) EXPECT_EQ(WindowFromPoint(c.at), c.expected) << c.at.x << "," << c.at.y;

  // A region takes the corner of the front window away, so the back one shows there.
  SetWindowRgn(front, CreateRectRgn(50, 50, 200, 200), FALSE);
  // The region counts from the window's own corner, so its 50 is 150 on the screen. (120,120) is
  // at (20,20) in the front window and cut away, while (160,160) is at (60,60) and kept.
  EXPECT_EQ(WindowFromPoint({120, 120}), back);
  EXPECT_EQ(WindowFromPoint({160, 160}), front);

  // This search takes client coordinates of the parent. The back window is a popup without a frame
  // at the screen's origin, so the same numbers serve as screen points here.
  EXPECT_EQ(ChildWindowFromPoint(back, {20, 20}), child);
  EXPECT_EQ(ChildWindowFromPoint(back, {70, 20}), hidden) << "all children count without flags";
  EXPECT_EQ(ChildWindowFromPointEx(back, {70, 20}, CWP_SKIPINVISIBLE), back);
  EXPECT_EQ(ChildWindowFromPointEx(back, {20, 70}, CWP_SKIPDISABLED), back);
  EXPECT_EQ(ChildWindowFromPoint(back, {20, 70}), disabled);
  EXPECT_EQ(ChildWindowFromPoint(back, {500, 5}), nullptr);
}

TEST_F(Input, DefaultHitTestNamesThePartsOfAClassicFrame) {
  HWND w = Make(WS_OVERLAPPEDWINDOW, {100, 100, 300, 250});  // client from (104,122)
  struct Case {
    POINT at;
    LRESULT hit;
  } cases[] = {
      {{150, 150}, HTCLIENT},  {{150, 110}, HTCAPTION}, {{101, 180}, HTLEFT},    {{298, 180}, HTRIGHT},
      {{180, 101}, HTTOP},     {{180, 248}, HTBOTTOM},  {{101, 101}, HTTOPLEFT}, {{299, 249}, HTBOTTOMRIGHT},
      {{110, 101}, HTTOPLEFT}, {{99, 150}, HTNOWHERE},  {{300, 150}, HTNOWHERE},
  };
  // The window covers 100 to 299 across and 100 to 249 down, so (299,249) is its last pixel and
  // (300,150) is outside. (110,101) still counts as a corner though it is 10 pixels along the top
  // edge: corners reach further than the 4 pixel frame is thick.
  for (const Case& c : cases) {
    EXPECT_EQ(qz::user::DefHitTest(w, c.at), c.hit) << c.at.x << "," << c.at.y;
    // The default window procedure answers WM_NCHITTEST the same way.
    EXPECT_EQ(DefWindowProcA(w, WM_NCHITTEST, 0, MAKELONG(c.at.x, c.at.y)), c.hit) << c.at.x << "," << c.at.y;
  }
  HWND dialog = Make(WS_POPUP | WS_CAPTION, {0, 0, 100, 100});
  // The style has a caption but no sizing frame, so the edge answers HTBORDER instead of a resize
  // code such as HTLEFT.
  EXPECT_EQ(qz::user::DefHitTest(dialog, {1, 50}), HTBORDER);
  EXPECT_EQ(qz::user::DefHitTest(dialog, {50, 10}), HTCAPTION);
}

TEST_F(Input, ClicksArriveInClientCoordinatesWithKeyStateAndDoubleClicksWhenTheClassAsks) {
  // Time moves only through Advance, so whether two presses make a double click does not depend on
  // how fast the test runs.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  HWND top = Make(WS_POPUP | WS_BORDER, {100, 100, 300, 300});
  // The parent's border is 1 pixel, which puts this client area at 100 + 1 + 20 = 121 and 100 + 1
  // + 30 = 131. A press at (131,136) is therefore (10,5) in the child.
  HWND child = Make(WS_CHILD, {20, 30, 120, 130}, top);  // client at screen (121,131)
  qz::input::MouseButton(0, true, {131, 136});
  auto got = Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, child);
  EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(got[0].wParam, MK_LBUTTON);
  EXPECT_EQ(Client(got[0].lParam).x, 10);
  EXPECT_EQ(Client(got[0].lParam).y, 5);
  EXPECT_EQ(GetForegroundWindow(), top) << "a click brings its window forward";
  EXPECT_LT(GetKeyState(VK_LBUTTON), 0);

  qz::input::Key(VK_SHIFT, true);
  qz::input::MouseButton(0, false, {131, 136});
  // One pixel away and 0 ms after the first press, so it counts as its double click. The press
  // after the 600 ms pause is a plain one again.
  qz::input::MouseButton(0, true, {132, 137});
  qz::clock::Advance(600);
  qz::input::MouseButton(0, false, {132, 137});
  qz::input::MouseButton(0, true, {132, 137});  // too late for a double click
  qz::input::MouseButton(0, false, {132, 137});
  qz::input::Key(VK_SHIFT, false);
  got = Pump();
  std::vector<UINT> kinds;
  // The Shift presses may be recorded as well, for whichever window has the focus, so the click
  // sequence is read from the child's messages alone.
  for (const MSG& m : got)
    if (m.hwnd == child) kinds.push_back(m.message);
  EXPECT_EQ(kinds, (std::vector<UINT>{WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}));
  const MSG* up = nullptr;
  // Keeps the first release and ignores later ones. The pointer leads into got, so it must be used
  // before got is assigned again.
  for (const MSG& m : got)
    if (m.hwnd == child && m.message == WM_LBUTTONUP) up = up ? up : &m;
  ASSERT_TRUE(up);
  EXPECT_EQ(up->wParam, MK_SHIFT) << "button released, shift held";
  EXPECT_GE(GetKeyState(VK_LBUTTON), 0);

  // Without CS_DBLCLKS two quick presses stay two presses.
  HWND plain = Make(WS_POPUP, {400, 400, 500, 500}, nullptr, "inputTestNoDbl");
  // The clock stands still, so these presses share one instant and one point; the class style is
  // all that keeps them from becoming a double click.
  for (int i = 0; i < 2; ++i) {
    qz::input::MouseButton(0, true, {410, 410});
    qz::input::MouseButton(0, false, {410, 410});
  }
  kinds.clear();
  for (const MSG& m : Pump())
    if (m.hwnd == plain) kinds.push_back(m.message);
  EXPECT_EQ(kinds, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}));
}

TEST_F(Input, FramePointsBecomeNonClientMessagesAndCaptureTakesThePointerEverywhere) {
  HWND w = Make(WS_OVERLAPPEDWINDOW, {100, 100, 300, 250});
  qz::input::MouseMove({150, 110});
  auto got = Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_NCMOUSEMOVE);
  EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(HTCAPTION));
  EXPECT_EQ(Client(got[0].lParam).x, 150) << "screen coordinates";

  // The window's own answer to WM_NCHITTEST decides.
  g_hitAnswer = HTCLIENT;
  // (150,110) is on the caption, yet the forced HTCLIENT makes the press a client message. The
  // client area starts at y 122, so its y is -12.
  qz::input::MouseButton(0, true, {150, 110});
  got = Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(Client(got[0].lParam).y, 110 - 122);
  // Has to be undone here, or the frame would go on answering HTCLIENT for the rest of the test.
  g_hitAnswer = 0;

  SetCapture(w);
  // Far outside the window, so without the capture it would not get this move. The release that
  // follows also ends the press made above.
  qz::input::MouseMove({600, 20});
  qz::input::MouseButton(0, false, {600, 20});
  got = Pump();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].hwnd, w);
  EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(Client(got[0].lParam).x, 600 - 104);
  EXPECT_EQ(Client(got[0].lParam).y, 20 - 122);
  EXPECT_EQ(got[1].message, WM_LBUTTONUP);
  ReleaseCapture();
  POINT at;
  GetCursorPos(&at);
  EXPECT_EQ(at.x, 600);
  SetCursorPos(2000, 150);
  GetCursorPos(&at);
  EXPECT_EQ(at.x, 1023) << "kept on the screen";
  // Discards whatever moving the cursor may have queued, so the emptiness check below speaks for
  // the last move alone.
  Pump();
  qz::input::MouseMove({5000, 5000});
  EXPECT_TRUE(Pump().empty()) << "nothing under the pointer";
}

// Input is routed as it arrives, but goes where the capture is when the thread takes it: a click queued
// while a caption press's move loop held the capture, after the release that ends the loop, reaches the
// window under the pointer; input routed before a capture was taken goes to the capture window, a frame
// message as a client one.
TEST_F(Input, PointerInputGoesWhereTheCaptureIsWhenTheThreadTakesIt) {
  HWND w = Make(WS_OVERLAPPEDWINDOW, {100, 100, 300, 250});
  HWND child = Make(WS_CHILD, {20, 20, 120, 60}, w);
  // The window's client area starts at (104,122), so this is (30,30) in the window and, with the
  // child at (20,20), (10,10) in the child. The two pairs tell which window the coordinates were
  // worked out for.
  const POINT overChild{104 + 30, 122 + 30};
  // Runs inside the move loop and queues a click behind the caption's release, which is already
  // waiting by then. It holds references to this test's locals, so it must be cleared before the
  // test returns.
  g_onEnterSizeMove = [&] {
    qz::input::MouseButton(0, true, overChild);
    qz::input::MouseButton(0, false, overChild);
  };
  qz::input::MouseButton(0, true, {150, 110});
  qz::input::MouseButton(0, false, {150, 110});
  std::vector<MSG> got = Pump();
  g_onEnterSizeMove = nullptr;
  // The caption press is in the list too, as a frame message; filtering on the client messages
  // leaves the click queued by the hook.
  std::vector<MSG> clicks;
  for (const MSG& m : got)
    if (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONUP) clicks.push_back(m);
  ASSERT_EQ(clicks.size(), 2u);
  for (const MSG& m : clicks) {
    EXPECT_EQ(m.hwnd, child);
    EXPECT_EQ(Client(m.lParam).x, 10);
    EXPECT_EQ(Client(m.lParam).y, 10);
  }
  EXPECT_EQ(clicks[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(GetCapture(), nullptr) << "the loop gave it up";

  qz::input::MouseButton(0, true, overChild);
  // Taken after the press was routed to the child but before the queue is read, so the press must
  // change both its window and its coordinates, from (10,10) to (30,30).
  SetCapture(w);
  got = Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, w);
  EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(Client(got[0].lParam).x, 30);
  EXPECT_EQ(Client(got[0].lParam).y, 30);
  EXPECT_TRUE(got[0].wParam & MK_LBUTTON);
  // Lets the button go again, so the move tested next happens with no button down.
  qz::input::MouseButton(0, false, overChild);
  ReleaseCapture();
  Pump();

  qz::input::MouseMove({150, 110});
  // The queued move was over the caption; the capture turns it into a client WM_MOUSEMOVE at
  // (46,-12).
  SetCapture(w);
  got = Pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(Client(got[0].lParam).x, 150 - 104);
  EXPECT_EQ(Client(got[0].lParam).y, 110 - 122);
}

TEST_F(Input, KeysGoToTheFocusWindowAndTranslateIntoCharacters) {
  HWND top = Make(WS_POPUP, {0, 0, 100, 100});
  HWND edit = Make(WS_CHILD, {0, 0, 50, 20}, top);
  SetForegroundWindow(top);
  // Typed while a click that moves the focus was still to be read: the keys follow the focus.
  HWND other = Make(WS_CHILD, {0, 40, 50, 60}, top);
  SetFocus(other);
  qz::input::Key('A', true);
  qz::input::Key('A', false);
  // The focus moves while both key events are still unread, so all three messages, the character
  // included, must name the new focus window.
  SetFocus(edit);
  auto got = Pump();
  ASSERT_EQ(got.size(), 3u);
  for (const MSG& m : got) EXPECT_EQ(m.hwnd, edit);
  EXPECT_EQ(got[0].message, WM_KEYDOWN);
  EXPECT_EQ(got[0].wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ(got[0].lParam, 1) << "one press, not a repeat";
  EXPECT_EQ(got[1].message, WM_CHAR) << "made when the key-down was translated, ahead of the key-up";
  EXPECT_EQ(got[1].wParam, static_cast<WPARAM>('a'));
  EXPECT_EQ(got[2].message, WM_KEYUP);
  // Bit 31 marks a release, bit 30 says the key was down before, and the low word is a repeat
  // count of 1.
  EXPECT_EQ(static_cast<DWORD>(got[2].lParam), 0xC0000001u) << "released, was down";

  // Characters follow the shift state the key went down with; a held key repeats.
  struct Case {
    BYTE vk;
    bool shift;
    char expected;
  } cases[] = {{'A', true, 'A'},         {'2', true, '@'},  {'2', false, '2'},
               {VK_RETURN, false, '\r'}, {0xBD, true, '_'}, {VK_SPACE, false, ' '}};
  // The key goes down twice without a release, so the second press is a repeat. Only the first is
  // translated, which leaves exactly one WM_CHAR to take and compare.
  for (const Case& c : cases) {
    if (c.shift) qz::input::Key(VK_SHIFT, true);
    qz::input::Key(c.vk, true);
    qz::input::Key(c.vk, true);
    MSG m;
    // The filter passes over everything but key-downs; the loop after it also skips Shift's own
    // key-down, which comes first when the case is shifted.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
    while (m.wParam != c.vk) ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
    EXPECT_TRUE(qz::user::TranslateKey(m));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE));
    EXPECT_NE(m.lParam & (1 << 30), 0) << "a repeat says the key was down";
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_CHAR, WM_CHAR, PM_REMOVE));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(static_cast<BYTE>(c.expected))) << "key " << int(c.vk);
    qz::input::Key(c.vk, false);
    if (c.shift) qz::input::Key(VK_SHIFT, false);
    // Clears the releases left in the queue, so the next case starts with its own key-down.
    Pump();
  }
  // Built by hand and never queued, so a character found by the Pump below could only come from
  // the translation.
  MSG arrow{};
  arrow.message = WM_KEYDOWN;
  arrow.wParam = VK_LEFT;
  EXPECT_FALSE(qz::user::TranslateKey(arrow)) << "arrows make no character";
  EXPECT_TRUE(Pump().empty());
}

// Keys typed while the thread was busy are all queued when it comes back: each key's character still
// comes before the next key, so a Return that ends the field (or a click on OK) finds all the text.
TEST_F(Input, CharactersOfKeysTypedAheadComeBeforeTheNextKeyOrClick) {
  HWND top = Make(WS_POPUP, {0, 0, 100, 100});
  SetForegroundWindow(top);
  SetFocus(top);
  Pump();
  PostMessageA(top, WM_USER, 0, 0);  // posted before the typing: keeps its place
  // Shift covers the first letter alone, and is up again before A is released: that gives "A",
  // then "nne" in lower case.
  qz::input::Key(VK_SHIFT, true);
  qz::input::Key('A', true);
  qz::input::Key(VK_SHIFT, false);
  qz::input::Key('A', false);
  for (BYTE vk : {'N', 'N', 'E'}) {
    qz::input::Key(vk, true);
    qz::input::Key(vk, false);
  }
  qz::input::Key(VK_RETURN, true);
  qz::input::MouseButton(0, true, {10, 10});
  qz::input::MouseButton(0, false, {10, 10});
  qz::input::Key(VK_RETURN, false);
  std::string seen;  // characters, and what the other messages were in brackets
  MSG m;
  // Each message is noted before it is translated, so a key's own mark precedes its character:
  // Return adds "[return]", then its WM_CHAR adds "\r", and only then does the click follow.
  // Nothing is dispatched, because only the order matters.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_CHAR) {
      seen += static_cast<char>(m.wParam);
    } else if (m.message == WM_USER) {
      seen += "[user]";
    } else if (m.message == WM_KEYDOWN && m.wParam == VK_RETURN) {
      seen += "[return]";
    } else if (m.message == WM_LBUTTONDOWN) {
      seen += "[click]";
    }
    if (m.message == WM_KEYDOWN) qz::user::TranslateKey(m);
  }
  EXPECT_EQ(seen, "[user]Anne[return]\r[click]");
  Pump();
}

// A quick typist's Shift is up again before the key-down is even taken from the queue: the key state a
// thread reads follows the messages it has taken, so the key still translates as shifted.
TEST_F(Input, KeyStateFollowsTheMessagesTakenSoAQuickShiftStillShifts) {
  HWND top = Make(WS_POPUP, {0, 0, 100, 100});
  SetForegroundWindow(top);
  SetFocus(top);
  Pump();
  qz::input::Key(VK_SHIFT, true);
  qz::input::Key('2', true);
  qz::input::Key(VK_SHIFT, false);
  qz::input::Key('2', false);
  qz::input::MouseButton(0, true, {10, 10});
  EXPECT_GE(GetKeyState(VK_SHIFT), 0) << "nothing taken yet: the live state";
  struct Step {
    UINT message;
    WPARAM wParam;
    bool shiftDown, buttonDown;
  } steps[] = {{WM_KEYDOWN, VK_SHIFT, true, false},
               {WM_KEYDOWN, '2', true, false},
               {WM_KEYUP, VK_SHIFT, false, false},
               {WM_KEYUP, '2', false, false},
               {WM_LBUTTONDOWN, MK_LBUTTON, false, true}};
  std::string typed;
  MSG m;
  // Each step takes one message and compares the key state right after it. Taking Shift's key-down
  // makes Shift read as down, although the real key was released before the loop began.
  for (const Step& step : steps) {
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    // Skips messages that are not among the steps and collects characters on the way: the "@"
    // turns up here, between the key-down of 2 and the release of Shift.
    while (m.message == WM_CHAR || m.message == WM_MOUSEACTIVATE || m.message == WM_SETCURSOR) {
      if (m.message == WM_CHAR) typed += static_cast<char>(m.wParam);
      ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    }
    EXPECT_EQ(m.message, step.message);
    EXPECT_EQ(m.wParam, step.wParam);
    EXPECT_EQ(GetKeyState(VK_SHIFT) < 0, step.shiftDown) << "after message " << m.message << " " << m.wParam;
    EXPECT_EQ(GetKeyState(VK_LBUTTON) < 0, step.buttonDown);
    // Translates with the state as of the message just taken. At the 2 that state has Shift down,
    // hence "@" and not "2".
    TranslateMessage(&m);
  }
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
    if (m.message == WM_CHAR) typed += static_cast<char>(m.wParam);
  EXPECT_EQ(typed, "@");
  qz::input::MouseButton(0, false, {10, 10});
  Pump();
  qz::input::Key(VK_CONTROL, true);
  // The queue was emptied, so Ctrl reads as down at once, even though its key-down has not been
  // taken.
  EXPECT_LT(GetKeyState(VK_CONTROL), 0) << "caught up: the live state again";
  qz::input::Key(VK_CONTROL, false);
  Pump();
}

TEST_F(Input, RetrievedMessagesCarryWhereAndWhenThePointerWas) {
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  HWND w = Make(WS_POPUP, {100, 100, 300, 300});
  Pump();
  // All times below are offsets from this tick: the move at 0, the press at 40, the release at 40
  // + 25 = 65. The posted message goes in at 75 and is read 100 later, at 175.
  const DWORD start = GetTickCount();
  qz::input::MouseMove({150, 160});
  qz::clock::Advance(40);
  qz::input::MouseButton(0, true, {170, 180});
  qz::clock::Advance(25);
  qz::input::MouseButton(0, false, {170, 180});
  qz::clock::Advance(10);
  PostMessageA(w, WM_USER, 0, 0);
  SetCursorPos(5, 6);  // the pointer leaves before the queue is read
  struct Expected {
    UINT msg;
    POINT pt;
    DWORD after;
  } expected[] = {{WM_MOUSEMOVE, {150, 160}, 0},
                  {WM_LBUTTONDOWN, {170, 180}, 40},
                  {WM_LBUTTONUP, {170, 180}, 65},
                  {WM_USER, {5, 6}, 175}};  // a posted message: when and where it was retrieved
  qz::clock::Advance(100);
  for (const Expected& e : expected) {
    MSG m;
    // Filtered by window, since moving the cursor to (5,6) takes it outside this one.
    ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, e.msg);
    EXPECT_EQ(m.pt.x, e.pt.x) << std::hex << e.msg;
    EXPECT_EQ(m.pt.y, e.pt.y) << std::hex << e.msg;
    EXPECT_EQ(m.time, start + e.after) << std::hex << e.msg;
    EXPECT_EQ(GetMessageTime(), start + e.after);
    EXPECT_EQ(GetMessagePos(), static_cast<DWORD>(MAKELONG(e.pt.x, e.pt.y)));
  }

  // Keys carry the pointer's place when pressed; messages the queue makes carry it when retrieved.
  SetForegroundWindow(w);
  SetFocus(w);
  qz::input::Key('Q', true);
  SetCursorPos(7, 8);
  MSG m;
  ASSERT_TRUE(GetMessageA(&m, w, WM_KEYDOWN, WM_KEYDOWN));
  // The key was pressed with the pointer at (5,6), so it reports 5 although the pointer has since
  // gone to (7,8).
  EXPECT_EQ(m.pt.x, 5);
  qz::input::Key('Q', false);
  Pump();
  InvalidateRect(w, nullptr, FALSE);
  SetCursorPos(9, 10);
  // A peek that removes nothing still sets what GetMessagePos returns, as the check after it
  // shows.
  ASSERT_TRUE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  EXPECT_EQ(m.pt.x, 9);
  EXPECT_EQ(GetMessagePos(), static_cast<DWORD>(MAKELONG(9, 10)));
  // Removes the reason for the paint message, which would otherwise be made again at a later read.
  ValidateRect(w, nullptr);

  // A posted message keeps what its first retrieval gave it: a peek and the get after it agree.
  PostMessageA(w, WM_USER + 1, 0, 0);
  qz::clock::Advance(5);
  SetCursorPos(11, 12);
  MSG peeked;
  ASSERT_TRUE(PeekMessageA(&peeked, w, WM_USER + 1, WM_USER + 1, PM_NOREMOVE));
  qz::clock::Advance(5);
  SetCursorPos(13, 14);
  ASSERT_TRUE(GetMessageA(&m, w, WM_USER + 1, WM_USER + 1));
  // The peek came 5 ms after the post and the get 5 ms after that, so the peek's stamp lies 5 ms
  // back.
  EXPECT_EQ(m.time, GetTickCount() - 5);
  EXPECT_EQ(m.time, peeked.time);
  EXPECT_EQ(GetMessageTime(), peeked.time);
  EXPECT_EQ(GetMessagePos(), static_cast<DWORD>(MAKELONG(11, 12)));
}

// A window that answers HTTRANSPARENT everywhere, of the class of the others.
LRESULT SeeThroughProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Other messages take the common path, so a click that did reach such a window would be recorded
  // and spoil the counts.
  if (msg == WM_NCHITTEST) return HTTRANSPARENT;
  return RecordProc(hwnd, msg, wParam, lParam);
}

bool RegisterSeeThrough() {
  // Two tests need this class, and a second registration of the name would fail, so the first
  // result is kept and returned again.
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = SeeThroughProc;
    wc.lpszClassName = "inputTestSeeThrough";
    return RegisterClassA(&wc) != 0;
  }();
  return registered;
}

TEST_F(Input, ATransparentWindowHandsThePointToTheWindowsBelowItInItsThread) {
  ASSERT_TRUE(RegisterSeeThrough());
  // A group-box-like cover on top of two buttons that lie inside it, all in one dialog.
  HWND dialog = Make(WS_POPUP, {0, 0, 300, 200});
  HWND cover = Make(WS_CHILD, {10, 10, 210, 110}, dialog, "inputTestSeeThrough");
  HWND first = Make(WS_CHILD, {20, 20, 80, 50}, dialog);
  HWND second = Make(WS_CHILD, {100, 20, 160, 50}, dialog);
  SetWindowPos(cover, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ASSERT_EQ(GetWindow(dialog, GW_CHILD), cover) << "the cover is on top, as a group box is";
  // A see-through top-level window over the dialog and over a bare spot of the screen.
  HWND veil = Make(WS_POPUP, {250, 150, 400, 300}, nullptr, "inputTestSeeThrough");
  SetWindowPos(veil, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  struct Case {
    POINT at;
    HWND expected;
  } cases[] = {
      {{30, 30}, first}, {{120, 30}, second}, {{15, 90}, dialog}, {{260, 160}, dialog}, {{350, 250}, nullptr},
  };
  // Asks WindowFromPoint and then sends a real click, so both ways of finding the window are held
  // to the same answer. The two clicks on the dialog are far apart, which keeps the second from
  // arriving as a double click.
  for (const Case& c : cases) {
    EXPECT_EQ(WindowFromPoint(c.at), c.expected) << c.at.x << "," << c.at.y;
    qz::input::MouseButton(0, true, c.at);
    qz::input::MouseButton(0, false, c.at);
    auto got = Pump();
    if (!c.expected) {
      EXPECT_TRUE(got.empty()) << c.at.x << "," << c.at.y;
      continue;
    }
    ASSERT_EQ(got.size(), 2u) << c.at.x << "," << c.at.y;
    EXPECT_EQ(got[0].hwnd, c.expected) << c.at.x << "," << c.at.y;
    EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
    POINT local = c.at;
    ScreenToClient(c.expected, &local);
    EXPECT_EQ(Client(got[0].lParam).x, local.x) << "in the taker's client coordinates";
  }
  // Geometry alone for the child search: the cover is the child there.
  EXPECT_EQ(ChildWindowFromPoint(dialog, {30, 30}), cover);
}

TEST_F(Input, AfterATransparentAnswerThePointerGoesOnlyToThatThreadsWindows) {
  ASSERT_TRUE(RegisterSeeThrough());
  HWND below = Make(WS_POPUP, {500, 500, 600, 600});
  HWND veil = nullptr;
  std::atomic<bool> made{false}, done{false};
  std::thread other([&] {
    veil = CreateWindowExA(0, "inputTestSeeThrough", "veil", WS_POPUP | WS_VISIBLE, 500, 500, 100, 100, nullptr,
                           nullptr, nullptr, nullptr);
    SetWindowPos(veil, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // Set after the window exists and is on top. The main thread spins on this flag before it
    // reads veil, which is not atomic itself.
    made = true;
    while (!done) {
      // This thread has to keep reading its queue: the question put to its window during routing
      // is answered from here. The 5 ms limit on the wait lets it notice done when no input comes.
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    // A window can be destroyed only by the thread that made it, so this cannot be left to the
    // test's main thread.
    DestroyWindow(veil);
  });
  while (!made) std::this_thread::yield();
  // This thread does not ask another thread's window, so the veil is what it finds.
  EXPECT_EQ(WindowFromPoint({550, 550}), veil);
  // The pointer is routed after asking the veil: nothing of its thread lies below, so the window of this
  // thread underneath never sees it.
  qz::input::MouseButton(0, true, {550, 550});
  qz::input::MouseButton(0, false, {550, 550});
  auto got = Pump();
  for (const MSG& m : got) EXPECT_NE(m.hwnd, below) << std::hex << m.message;
  done = true;
  // Waiting for the thread to end guarantees that the veil is gone before the last move is routed.
  other.join();
  qz::input::MouseMove({550, 550});
  got = Pump();
  ASSERT_EQ(got.size(), 1u) << "with the veil gone the window below takes it";
  EXPECT_EQ(got[0].hwnd, below);
}

}  // namespace
