// Window classes and windows: creation and destruction, relations, z-order, show state, geometry,
// focus and activation, long values, text, properties, finding and enumerating.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

#include "user/hiddenwnd.h"
#include "user/userinput.h"
#include "user/windowdefaults.h"
#include "user_support.h"

using namespace usertest;

namespace {

// Exercises the window calls through a recording window class: a test makes windows, drives them
// with Win32 calls and checks the results, the last error and the messages the class logged. The
// Journal is that log, and both Take and Of empty it as they read, so each read covers what
// happened since the one before. CurrentHook lets a test watch a message, or answer it by setting
// the result and returning true. The fixture readies the class, the log and the hook before each
// test and destroys the thread's windows after it. The hidden window test at the end runs without
// the fixture and has its own two window procedures.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class outlives a test, so finding it already registered is fine, and any other failure
    // stops the test. The test that unregisters the class relies on this call to bring it back for
    // the next one. The class has 16 extra bytes per window and 8 per class, which the index
    // checks below depend on.
    if (!RegisterRecordingClass(kClass, 16, 8)) {
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    }
    Journal::Get().Take();
    CurrentHook() = nullptr;
  }
  void TearDown() override {
    // The hook goes first: destroying windows sends messages, and a hook left in place would use
    // locals of a test body that has already returned.
    CurrentHook() = nullptr;
    DestroyThreadWindows();
  }
};

TEST_F(Windows, ClassesRegisterOnceFindCaseInsensitivelyAndUnregisterOnlyWithoutWindows) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordingProc;
  // This differs from the registered name at most in case, so the registration must collide with
  // the class from SetUp.
  wc.lpszClassName = "usertestwindow";
  SetLastError(0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

  WNDCLASSA info{};
  ASSERT_TRUE(GetClassInfoA(nullptr, "USERTESTWINDOW", &info));
  EXPECT_EQ(info.lpfnWndProc, &RecordingProc);
  EXPECT_EQ(info.cbWndExtra, 16);
  EXPECT_EQ(info.cbClsExtra, 8);

  HWND w = MakeWindow();
  ASSERT_TRUE(w);
  char name[64];
  // The count is the 14 characters without the terminator, and the name comes back as it was
  // registered, not as the lookup above spelled it.
  EXPECT_EQ(GetClassNameA(w, name, sizeof name), 14);
  EXPECT_STREQ(name, kClass);
  // Class names and registered messages draw on one atom table that ignores case, so the same word
  // gives the same number through either call.
  EXPECT_EQ(GetClassLongA(w, GCW_ATOM), RegisterWindowMessageA("userTestWindow"));

  // Class extra bytes: in bounds they keep a value, past the end they are refused.
  EXPECT_EQ(SetClassLongPtrA(w, 0, 0x1234), 0u);
  EXPECT_EQ(GetClassLongPtrA(w, 0), 0x1234u);
  SetLastError(0);
  // The class has 8 extra bytes and this read takes 8, so starting at 4 it would end at 12, past
  // the end.
  EXPECT_EQ(GetClassLongPtrA(w, 4), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));

  SetLastError(0);
  // A class with a living window can't be unregistered. Once the window is destroyed the same call
  // succeeds, and then both lookup and creation fail, each with its own error.
  EXPECT_FALSE(UnregisterClassA(kClass, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterClassA(kClass, nullptr));
  SetLastError(0);
  EXPECT_FALSE(GetClassInfoA(nullptr, kClass, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
  EXPECT_EQ(MakeWindow(), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(Windows, CreationSendsNcCreateCreateSizeAndMoveWithTheCreateStruct) {
  int param = 0;
  CREATESTRUCTA seen{};
  // The structure is copied during WM_CREATE because lParam is good for the length of that
  // message. Returning false lets the message go on to its usual handling.
  CurrentHook() = [&](HWND, UINT msg, WPARAM, LPARAM lp, LRESULT&) {
    if (msg == WM_CREATE) seen = *reinterpret_cast<CREATESTRUCTA*>(lp);
    return false;
  };
  HWND w =
      CreateWindowExA(WS_EX_TOOLWINDOW, kClass, "Title", WS_POPUP, 5, 6, 70, 80, nullptr, nullptr, nullptr, &param);
  ASSERT_TRUE(w);
  // WM_SHOWWINDOW is in the filter but not in the expected list: a window made without WS_VISIBLE
  // must not get one.
  auto order = Journal::Get().Of({WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW});
  const std::vector<std::pair<HWND, UINT>> expected{{w, WM_NCCREATE}, {w, WM_CREATE}, {w, WM_SIZE}, {w, WM_MOVE}};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(seen.lpCreateParams, &param);
  EXPECT_EQ(seen.x, 5);
  EXPECT_EQ(seen.y, 6);
  EXPECT_EQ(seen.cx, 70);
  EXPECT_EQ(seen.cy, 80);
  EXPECT_EQ(static_cast<DWORD>(seen.style), WS_POPUP);
  EXPECT_EQ(seen.dwExStyle, WS_EX_TOOLWINDOW);
  EXPECT_STREQ(seen.lpszName, "Title");
  char text[16];
  EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 5);
  EXPECT_STREQ(text, "Title");
  EXPECT_FALSE(IsWindowVisible(w));
}

TEST_F(Windows, CreationFailsCleanlyOnRefusalAndBadArguments) {
  struct Case {
    UINT refuse;
    LRESULT answer;
  };
  // The two messages refuse in different ways: WM_NCCREATE with FALSE, WM_CREATE with -1.
  for (const Case c : {Case{WM_NCCREATE, FALSE}, Case{WM_CREATE, -1}}) {
    CurrentHook() = [&](HWND, UINT msg, WPARAM, LPARAM, LRESULT& r) {
      if (msg != c.refuse) return false;
      r = c.answer;
      return true;
    };
    EXPECT_EQ(MakeWindow(), nullptr) << c.refuse;
    // Creation returned null, so the handle of the half-made window can be had from the log alone.
    // Its last message must be WM_NCDESTROY, and the handle must be dead afterwards.
    auto seen = Journal::Get().Of({WM_DESTROY, WM_NCDESTROY});
    ASSERT_FALSE(seen.empty()) << c.refuse;
    EXPECT_EQ(seen.back().second, WM_NCDESTROY);
    EXPECT_FALSE(IsWindow(seen.back().first));
  }
  // The hook refers to the loop variable, which is gone now, and the windows below must not be
  // refused by it.
  CurrentHook() = nullptr;
  // A child needs a real parent. No parent and the desktop give the same error, while a destroyed
  // parent, tried below, counts as a bad handle.
  for (HWND noParent : {static_cast<HWND>(nullptr), GetDesktopWindow()}) {
    SetLastError(0);
    EXPECT_EQ(MakeWindow(WS_CHILD, noParent), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
  }
  HWND gone = MakeWindow();
  DestroyWindow(gone);
  EXPECT_EQ(MakeWindow(WS_CHILD, gone), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Windows, DestroyGoesOwnedFirstThenDestroyParentFirstAndNcDestroyChildrenFirst) {
  HWND top = MakeWindow();
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, top);
  HWND grandchild = MakeWindow(WS_CHILD, child);
  HWND popup = MakeWindow(WS_POPUP, top);
  // Drops the creation messages, so that the log holds the destruction alone.
  Journal::Get().Take();
  ASSERT_TRUE(DestroyWindow(top));
  auto order = Journal::Get().Of({WM_DESTROY, WM_NCDESTROY});
  // The owned popup is finished completely before its owner starts. Then WM_DESTROY walks down the
  // tree from top to child to grandchild, and WM_NCDESTROY comes back up from grandchild to child
  // to top.
  const std::vector<std::pair<HWND, UINT>> expected{
      {popup, WM_DESTROY},      {popup, WM_NCDESTROY},      {top, WM_DESTROY},     {child, WM_DESTROY},
      {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY}, {child, WM_NCDESTROY}, {top, WM_NCDESTROY}};
  EXPECT_EQ(order, expected);
  for (HWND h : {top, child, grandchild, popup}) EXPECT_FALSE(IsWindow(h));
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrA(child, GWL_STYLE), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // A new window never answers to an old handle.
  HWND fresh = MakeWindow();
  // The number of the old handle must not come back for the new window, or code still holding it
  // would reach the wrong window.
  EXPECT_NE(fresh, top);
  EXPECT_FALSE(IsWindow(top));
}

TEST_F(Windows, OnlyTheCreatingThreadDestroysAWindow) {
  HWND w = MakeWindow();
  DWORD err = 0;
  // Starts as TRUE so that the check below fails if the thread never stores its result.
  BOOL ok = TRUE;
  // The last error belongs to a thread, so it is read inside the one that made the call. Join
  // waits for that thread, which makes both results ready to read here.
  Join(Start([&] {
    ok = DestroyWindow(w);
    err = GetLastError();
    return 0;
  }));
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IsWindow(w));
}

TEST_F(Windows, ParentOwnerAndSiblingRelations) {
  HWND top = MakeWindow();
  HWND a = MakeWindow(WS_CHILD, top, "a", 11);
  HWND b = MakeWindow(WS_CHILD, top, "b", 12);
  HWND inner = MakeWindow(WS_CHILD, a);
  // A popup or overlapped window made with a child as "parent" is owned by that child's top-level window.
  HWND popup = MakeWindow(WS_POPUP, inner);
  HWND owned = MakeWindow(WS_OVERLAPPED, top);

  // GetParent answers by style: the parent for a child, the owner for a popup, and null for an
  // overlapped window even when it has an owner. GW_OWNER gives the owner whatever the style, and
  // null for a child.
  EXPECT_EQ(GetParent(a), top);
  EXPECT_EQ(GetParent(inner), a);
  EXPECT_EQ(GetParent(popup), top);
  EXPECT_EQ(GetParent(owned), nullptr);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
  EXPECT_EQ(GetWindow(a, GW_OWNER), nullptr);
  EXPECT_TRUE(IsChild(top, inner));
  EXPECT_FALSE(IsChild(a, b));
  // IsChild follows parents and not owners, so an owned popup is no child of its owner.
  EXPECT_FALSE(IsChild(top, popup));
  EXPECT_EQ(GetWindowLongPtrA(a, GWLP_ID), 11);

  // New windows go on top of their siblings.
  EXPECT_EQ(GetWindow(top, GW_CHILD), b);
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDPREV), b);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), nullptr);
  // The flags hold position, size and activation still, so the call moves the window in the
  // z-order alone. The children go from b, a to a, b.
  ASSERT_TRUE(SetWindowPos(b, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDLAST), b);
  // The second argument is the window to be placed under, so a lands just below b and the order is
  // b, a again.
  ASSERT_TRUE(SetWindowPos(a, b, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), a);

  // SetParent returns the former parent. After it, inner hangs under b and b under top, so the
  // next SetParent would make a window the child of its own descendant.
  HWND moved = SetParent(inner, b);
  EXPECT_EQ(moved, a);
  EXPECT_TRUE(IsChild(b, inner));
  EXPECT_EQ(SetParent(top, inner), nullptr);  // no cycles
}

TEST_F(Windows, TopmostWindowsStayAboveTheOthers) {
  HWND plain1 = MakeWindow(WS_POPUP);
  HWND topmost =
      CreateWindowExA(WS_EX_TOPMOST, kClass, "t", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND plain2 = MakeWindow(WS_POPUP);
  // From the top the order is topmost, plain2, plain1: plain2 was made later but enters at the top
  // of the ordinary band, below the topmost one.
  EXPECT_EQ(GetTopWindow(nullptr), topmost);
  EXPECT_EQ(GetWindow(topmost, GW_HWNDNEXT), plain2);
  // Raising an ordinary window takes it to the top of its own band and no further, so it ends up
  // right under topmost.
  ASSERT_TRUE(BringWindowToTop(plain1));
  EXPECT_EQ(GetWindow(topmost, GW_HWNDNEXT), plain1);
  // Placing a window with HWND_TOPMOST also sets WS_EX_TOPMOST in its style. HWND_NOTOPMOST below
  // puts it at the head of the ordinary band, so the order becomes topmost, plain2, plain1.
  ASSERT_TRUE(SetWindowPos(plain2, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_EQ(GetTopWindow(nullptr), plain2);
  EXPECT_TRUE(GetWindowLongA(plain2, GWL_EXSTYLE) & WS_EX_TOPMOST);
  ASSERT_TRUE(SetWindowPos(plain2, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_EQ(GetTopWindow(nullptr), topmost);
  EXPECT_EQ(GetWindow(topmost, GW_HWNDNEXT), plain2);
}

TEST_F(Windows, OwnedWindowsStayAboveTheirOwnerWhenItIsRaisedOrActivated) {
  HWND owner = MakeWindow(WS_POPUP | WS_VISIBLE);
  HWND owned = CreateWindowExA(0, kClass, "o", WS_POPUP | WS_VISIBLE, 5, 5, 20, 20, owner, nullptr, nullptr, nullptr);
  HWND ownedOfOwned =
      CreateWindowExA(0, kClass, "oo", WS_POPUP | WS_VISIBLE, 8, 8, 5, 5, owned, nullptr, nullptr, nullptr);
  HWND other = MakeWindow(WS_POPUP | WS_VISIBLE);
  ASSERT_TRUE(owner && owned && ownedOfOwned && other);
  // Raised, activated or shown after its owned windows, the owner still lies below them, in their order.
  const std::function<void()> raises[] = {
      [&] { BringWindowToTop(owner); },
      [&] { SetActiveWindow(owner); },
      [&] { SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE); },
      [&] {
        // Hiding the owner first makes the following SW_SHOW a real change of state, which has to
        // put it back below its owned windows.
        ShowWindow(owner, SW_HIDE);
        ShowWindow(owner, SW_SHOW);
      },
  };
  for (size_t i = 0; i < std::size(raises); ++i) {
    SCOPED_TRACE(i);
    // Puts the unrelated window on top before each round. Otherwise the order left by the round
    // before would pass even if the raise did nothing.
    BringWindowToTop(other);
    raises[i]();
    EXPECT_EQ(GetTopWindow(nullptr), ownedOfOwned);
    EXPECT_EQ(GetWindow(ownedOfOwned, GW_HWNDNEXT), owned);
    EXPECT_EQ(GetWindow(owned, GW_HWNDNEXT), owner);
    EXPECT_EQ(GetWindow(owner, GW_HWNDNEXT), other);
  }
  // Another window may still go above all three.
  BringWindowToTop(other);
  EXPECT_EQ(GetTopWindow(nullptr), other);
  // A topmost window the owner owns stays in the topmost band when the owner is raised.
  HWND topmost = CreateWindowExA(WS_EX_TOPMOST, kClass, "t", WS_POPUP | WS_VISIBLE, 0, 0, 5, 5, owner, nullptr,
                                 nullptr, nullptr);
  HWND plainTopmost =
      CreateWindowExA(WS_EX_TOPMOST, kClass, "p", WS_POPUP | WS_VISIBLE, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  // The owner's group rises to the head of the ordinary band alone. The topmost window it owns
  // keeps its place below plainTopmost, which was made later, and ownedOfOwned follows as the
  // first ordinary window.
  BringWindowToTop(owner);
  EXPECT_EQ(GetTopWindow(nullptr), plainTopmost);
  EXPECT_EQ(GetWindow(plainTopmost, GW_HWNDNEXT), topmost);
  EXPECT_EQ(GetWindow(topmost, GW_HWNDNEXT), ownedOfOwned);
}

TEST_F(Windows, ShowStatesMinimiseMaximiseAndRestore) {
  HWND w = MakeWindow();
  // ShowWindow returns whether the window was visible before the call, not whether the call
  // worked.
  EXPECT_FALSE(ShowWindow(w, SW_SHOW));  // was hidden
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_TRUE(ShowWindow(w, SW_SHOW));
  Journal::Get().Take();

  EXPECT_TRUE(ShowWindow(w, SW_MINIMIZE));
  EXPECT_TRUE(IsIconic(w));
  EXPECT_TRUE(GetWindowLongA(w, GWL_STYLE) & WS_MINIMIZE);
  auto seen = Journal::Get().Take();
  bool minimizedSize = false;
  // The whole log is scanned here because Of gives just the window and message, and this check
  // needs wParam too.
  for (auto& s : seen) minimizedSize |= s.msg == WM_SIZE && s.wParam == SIZE_MINIMIZED;
  EXPECT_TRUE(minimizedSize);

  ShowWindow(w, SW_RESTORE);
  EXPECT_FALSE(IsIconic(w));
  RECT r;
  GetWindowRect(w, &r);
  // Minimising must not lose the normal rectangle, which MakeWindow set at 10,20 with a size of
  // 200 by 100.
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 210);
  EXPECT_EQ(r.bottom, 120);

  ShowWindow(w, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(IsZoomed(w));
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 1024);
  EXPECT_EQ(r.bottom - r.top, 768);
  // Restoring a window minimised from maximised brings it back maximised; a second restore to normal.
  ShowWindow(w, SW_MINIMIZE);
  // The first restore leads from minimised to maximised, and the second from maximised to the 200
  // pixel wide normal window.
  ShowWindow(w, SW_RESTORE);
  EXPECT_TRUE(IsZoomed(w));
  ShowWindow(w, SW_RESTORE);
  EXPECT_FALSE(IsZoomed(w));
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 200);

  EXPECT_TRUE(ShowWindow(w, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(w));
  EXPECT_FALSE(ShowWindow(w, SW_HIDE));

  // A visible child of a hidden parent is not visible.
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, w);
  // WS_VISIBLE is the child's own bit, while IsWindowVisible also needs the parents to be visible.
  // Showing the parent is therefore enough to make the child visible, with no call on the child.
  EXPECT_TRUE(GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE);
  EXPECT_FALSE(IsWindowVisible(child));
  ShowWindow(w, SW_SHOWNA);
  EXPECT_TRUE(IsWindowVisible(child));
}

// The placement of a window as a compact line, to compare against a table.
struct Placed {
  // The WPF_ bits and the SW_ state, as GetWindowPlacement reports them.
  UINT flags, showCmd;
  // Where the window stands when minimised and when maximised; -1,-1 means that no position has
  // been set.
  POINT minAt, maxAt;
  // The rectangle the window returns to, which stays the same while it is minimised or maximised.
  RECT normal;
  // Compares member by member, since the Win32 POINT and RECT have no comparison operator of their
  // own.
  bool operator==(const Placed& o) const {
    return flags == o.flags && showCmd == o.showCmd && minAt.x == o.minAt.x && minAt.y == o.minAt.y &&
           maxAt.x == o.maxAt.x && maxAt.y == o.maxAt.y && EqualRect(&normal, &o.normal);
  }
};
// GoogleTest prints a failed comparison through this operator; without it the message would show
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Placed& p) {
  return os << "flags " << p.flags << " show " << p.showCmd << " min (" << p.minAt.x << "," << p.minAt.y
            << ") max (" << p.maxAt.x << "," << p.maxAt.y << ") normal (" << p.normal.left << "," << p.normal.top
            << ")-(" << p.normal.right << "," << p.normal.bottom << ")";
}
Placed PlacementOf(HWND h) {
  WINDOWPLACEMENT wp{};
  // The length must be set before the call, since a placement with length zero is refused. The
  // check is an EXPECT because a GoogleTest ASSERT can't be used in a function that returns a
  // value.
  wp.length = sizeof wp;
  EXPECT_TRUE(GetWindowPlacement(h, &wp));
  return Placed{wp.flags, wp.showCmd, wp.ptMinPosition, wp.ptMaxPosition, wp.rcNormalPosition};
}

TEST_F(Windows, PlacementReportsTheShowStateAndRestoredRectangleAndSetsThemBack) {
  HWND w = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  const RECT made{10, 20, 210, 120};
  const POINT none{-1, -1};
  EXPECT_EQ(PlacementOf(w), (Placed{0, SW_SHOWNORMAL, none, none, made}));
  ShowWindow(w, SW_SHOWMAXIMIZED);
  EXPECT_EQ(PlacementOf(w), (Placed{0, SW_SHOWMAXIMIZED, none, none, made})) << "the normal rectangle is kept";
  ShowWindow(w, SW_MINIMIZE);
  // Minimising from maximised leaves a mark to restore maximised, and it sets the minimised
  // position, which was -1,-1 until now. After the two restores below the mark is gone but the
  // position 0,0 stays.
  EXPECT_EQ(PlacementOf(w), (Placed{WPF_RESTORETOMAXIMIZED, SW_SHOWMINIMIZED, POINT{0, 0}, none, made}));
  ShowWindow(w, SW_RESTORE);
  ShowWindow(w, SW_RESTORE);
  EXPECT_EQ(PlacementOf(w), (Placed{0, SW_SHOWNORMAL, POINT{0, 0}, none, made}));

  // Setting: each show command from each state, with the normal rectangle it gives.
  struct Case {
    int from;  // the state before (a show command)
    UINT showCmd, flags;
    bool iconic, zoomed, visible;
    bool normalNow;  // the window stands at the new normal rectangle
  };
  // The window stands at the new rectangle at once unless it ends up minimised or maximised; then
  // the rectangle is just stored. With SW_HIDE it moves there although it is out of sight.
  const Case cases[] = {
      {SW_SHOWNORMAL, SW_SHOWNORMAL, 0, false, false, true, true},
      {SW_SHOWNORMAL, SW_SHOWMAXIMIZED, 0, false, true, true, false},
      {SW_SHOWNORMAL, SW_SHOWMINIMIZED, 0, true, false, true, false},
      {SW_SHOWNORMAL, SW_HIDE, 0, false, false, false, true},
      {SW_SHOWMAXIMIZED, SW_SHOWNORMAL, 0, false, false, true, true},
      {SW_SHOWMAXIMIZED, SW_SHOWMAXIMIZED, 0, false, true, true, false},
      {SW_SHOWMINIMIZED, SW_SHOWNORMAL, 0, false, false, true, true},
      {SW_HIDE, SW_SHOWNORMAL, 0, false, false, true, true},
  };
  // Both corner and size differ from the 10,20 and 200 by 100 each round starts with, so a
  // rectangle left over from before can't pass.
  const RECT next{30, 40, 330, 240};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " to " << c.showCmd);
    ShowWindow(w, SW_SHOWNORMAL);
    // Moved while in the normal state, so that each row starts with the same normal rectangle
    // before the window goes to its own starting state.
    MoveWindow(w, 10, 20, 200, 100, TRUE);
    ShowWindow(w, c.from);
    WINDOWPLACEMENT wp{sizeof(WINDOWPLACEMENT), c.flags, c.showCmd, {5, 6}, {7, 8}, next};
    ASSERT_TRUE(SetWindowPlacement(w, &wp));
    EXPECT_EQ(IsIconic(w) != FALSE, c.iconic);
    EXPECT_EQ(IsZoomed(w) != FALSE, c.zoomed);
    EXPECT_EQ((GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE) != 0, c.visible);
    const Placed now = PlacementOf(w);
    EXPECT_TRUE(EqualRect(&now.normal, &next)) << now;
    // The maximised position is taken with no flag set. The minimised one passed here, 5,6, goes
    // unchecked because it needs WPF_SETMINPOSITION.
    EXPECT_EQ(now.maxAt.x, 7);
    RECT r;
    GetWindowRect(w, &r);
    if (c.normalNow) {
      EXPECT_TRUE(EqualRect(&r, &next));
    }
  }

  // A minimised window set to restore maximised does so once; the minimised position takes its flag.
  ShowWindow(w, SW_SHOWNORMAL);
  // The maximised position of -1,-1 also undoes the 7,8 left by the table above, so the report
  // below shows none again.
  WINDOWPLACEMENT wp{sizeof(WINDOWPLACEMENT), WPF_RESTORETOMAXIMIZED | WPF_SETMINPOSITION, SW_SHOWMINIMIZED,
                     {50, 60}, {-1, -1}, next};
  ASSERT_TRUE(SetWindowPlacement(w, &wp));
  EXPECT_EQ(PlacementOf(w), (Placed{WPF_RESTORETOMAXIMIZED, SW_SHOWMINIMIZED, POINT{50, 60}, none, next}));
  // This restore uses up the mark and maximises the window; the next one goes on to the normal
  // rectangle.
  ShowWindow(w, SW_RESTORE);
  EXPECT_TRUE(IsZoomed(w));
  ShowWindow(w, SW_RESTORE);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_TRUE(EqualRect(&r, &next));

  // A child's rectangles are its parent's client coordinates.
  HWND child = MakeWindow(WS_CHILD | WS_VISIBLE, w);
  // The parent now stands at 30,40, so a child reported at its own 10,20 shows that no screen
  // offset was added.
  EXPECT_EQ(PlacementOf(child), (Placed{0, SW_SHOWNORMAL, none, none, RECT{10, 20, 210, 120}}));

  // A wrong length, a reversed rectangle or an unknown show command changes nothing.
  WINDOWPLACEMENT bad{};
  EXPECT_FALSE(GetWindowPlacement(w, &bad));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Each entry has one fault: a length of 40 where the structure takes 44, a left edge of 9 beyond
  // a right edge of 5, and a show command of 12, one past the highest.
  for (WINDOWPLACEMENT b : {WINDOWPLACEMENT{40, 0, SW_SHOWNORMAL, {}, {}, RECT{0, 0, 5, 5}},
                            WINDOWPLACEMENT{sizeof(WINDOWPLACEMENT), 0, SW_SHOWNORMAL, {}, {}, RECT{9, 9, 5, 5}},
                            WINDOWPLACEMENT{sizeof(WINDOWPLACEMENT), 0, 12, {}, {}, RECT{0, 0, 5, 5}}}) {
    EXPECT_FALSE(SetWindowPlacement(w, &b));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  GetWindowRect(w, &r);
  EXPECT_TRUE(EqualRect(&r, &next));
  EXPECT_FALSE(GetWindowPlacement(reinterpret_cast<HWND>(0x1234), &wp));
  EXPECT_FALSE(SetWindowPlacement(w, nullptr));
}

TEST_F(Windows, ClientAreasFollowTheFrameOfTheStyle) {
  struct Case {
    DWORD style, ex;
    LONG cx, cy;
  };
  // A 200x100 window: sizing frame 4, dialog frame 3, border 1, caption 18, client edge 2.
  const Case cases[] = {
      {WS_POPUP, 0, 200, 100},
      {WS_POPUP | WS_BORDER, 0, 198, 98},
      {WS_POPUP | WS_CAPTION, 0, 194, 76},
      {WS_OVERLAPPEDWINDOW, 0, 192, 74},
      {WS_POPUP | WS_BORDER, WS_EX_CLIENTEDGE, 194, 94},
      {WS_POPUP, WS_EX_DLGMODALFRAME, 194, 94},
  };
  // Each frame counts on both sides. WS_CAPTION brings the dialog frame, so 200 - 2*3 is 194 and
  // 100 - 2*3 - 18 is 76. WS_OVERLAPPEDWINDOW has the sizing frame: 200 - 2*4 is 192 and 100 - 2*4
  // - 18 is 74. A border with a client edge takes 2*1 + 2*2, leaving 194 by 94.
  for (const Case& c : cases) {
    HWND w = CreateWindowExA(c.ex, kClass, "", c.style, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    RECT r;
    ASSERT_TRUE(GetClientRect(w, &r));
    EXPECT_EQ(r.right, c.cx) << std::hex << c.style;
    EXPECT_EQ(r.bottom, c.cy) << std::hex << c.style;
    // The reverse way: the client size must grow back to 200 by 100. Sizes are compared rather
    // than corners, because the left and top edges move below zero by the width of the frame.
    RECT adj{0, 0, c.cx, c.cy};
    AdjustWindowRectEx(&adj, c.style, FALSE, c.ex);
    EXPECT_EQ(adj.right - adj.left, 200);
    EXPECT_EQ(adj.bottom - adj.top, 100);
  }
}

TEST_F(Windows, ChildGeometryIsRelativeToTheParentsClientArea) {
  HWND top =
      CreateWindowExA(0, kClass, "", WS_POPUP | WS_BORDER, 100, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExA(0, kClass, "", WS_CHILD, 5, 6, 40, 30, top, nullptr, nullptr, nullptr);
  RECT r;
  GetWindowRect(child, &r);
  // The parent's corner, its border of 1 and the child's offset add up: 100 + 1 + 5 is 106 and 50
  // + 1 + 6 is 57. The child's size of 40 by 30 gives the other corner, 146,87.
  EXPECT_EQ(r.left, 106);
  EXPECT_EQ(r.top, 57);
  EXPECT_EQ(r.right, 146);
  EXPECT_EQ(r.bottom, 87);
  POINT p{0, 0};
  // The child has no frame, so its client origin is its window corner. Taken back through the
  // parent's client area, the same point is the offset 5,6 it was created with.
  ClientToScreen(child, &p);
  EXPECT_EQ(p.x, 106);
  EXPECT_EQ(p.y, 57);
  ScreenToClient(top, &p);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 6);

  Journal::Get().Take();
  ASSERT_TRUE(MoveWindow(child, 7, 8, 50, 60, TRUE));
  std::vector<Seen> seen = Journal::Get().Take();
  std::vector<UINT> msgs;
  for (auto& s : seen) msgs.push_back(s.msg);
  // The list is exact: the two position messages come first, then WM_MOVE and WM_SIZE. Although
  // the move asks for a repaint, no paint message joins them, as the child was made without
  // WS_VISIBLE.
  const std::vector<UINT> expected{WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_MOVE, WM_SIZE};
  EXPECT_EQ(msgs, expected);
  // WM_MOVE carries the position in the parent's client area, not on the screen. WM_SIZE carries
  // the client size, which equals the window size here because there is no frame.
  EXPECT_EQ(seen[2].lParam, MAKELONG(7, 8));
  EXPECT_EQ(seen[3].lParam, MAKELONG(50, 60));
}

TEST_F(Windows, FocusActivationAndCaptureTellBothWindows) {
  HWND main = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  // Creating a visible top-level window is enough to give it the activation, the focus and the
  // foreground.
  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_EQ(GetFocus(), main);
  EXPECT_EQ(GetForegroundWindow(), main);
  HWND edit = MakeWindow(WS_CHILD | WS_VISIBLE, main);
  Journal::Get().Take();

  // SetFocus returns the window that had the focus. Exactly two messages follow, each naming the
  // other window in wParam, and none about activation, since the focus stays within the same
  // top-level window.
  EXPECT_EQ(SetFocus(edit), main);
  auto seen = Journal::Get().Take();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].hwnd, main);
  EXPECT_EQ(seen[0].msg, WM_KILLFOCUS);
  EXPECT_EQ(seen[0].wParam, reinterpret_cast<WPARAM>(edit));
  EXPECT_EQ(seen[1].msg, WM_SETFOCUS);
  EXPECT_EQ(seen[1].wParam, reinterpret_cast<WPARAM>(main));

  // Activating an owned pop-up makes it the owner's last active pop-up.
  HWND popup = MakeWindow(WS_POPUP | WS_VISIBLE, main);
  EXPECT_EQ(GetActiveWindow(), popup);
  EXPECT_EQ(GetLastActivePopup(main), popup);
  EXPECT_EQ(GetForegroundWindow(), popup);
  // Hiding the active popup hands the activation back to its owner.
  ShowWindow(popup, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_EQ(GetLastActivePopup(main), main);  // a hidden pop-up does not count

  // Disabling the window with the focus takes the focus away; EnableWindow returns the old state.
  SetFocus(edit);
  // The result tells whether the window was disabled before: FALSE here because it was enabled,
  // TRUE on the second call because this one disabled it.
  EXPECT_FALSE(EnableWindow(edit, FALSE));
  EXPECT_FALSE(IsWindowEnabled(edit));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_TRUE(EnableWindow(edit, TRUE));

  Journal::Get().Take();
  EXPECT_EQ(SetCapture(edit), nullptr);
  EXPECT_EQ(GetCapture(), edit);
  // Each window that loses the capture is told: edit when main takes it over, main when it is
  // released.
  EXPECT_EQ(SetCapture(main), edit);
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(GetCapture(), nullptr);
  auto changed = Journal::Get().Of({WM_CAPTURECHANGED});
  const std::vector<std::pair<HWND, UINT>> expected{{edit, WM_CAPTURECHANGED}, {main, WM_CAPTURECHANGED}};
  EXPECT_EQ(changed, expected);

  // The child with the focus goes along with its parent, so focus and activation must be cleared
  // rather than keep naming dead windows.
  DestroyWindow(main);
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(GetActiveWindow(), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Windows, ActivationTellsTheFrameBeforeTheWindowAndTheThreadWhenItGainsOrLosesIt) {
  // Serves as the filter for all the sequences below, so they can be compared without the position
  // and paint messages in between.
  const std::initializer_list<UINT> kOrder{WM_NCACTIVATE, WM_ACTIVATE, WM_ACTIVATEAPP, WM_KILLFOCUS, WM_SETFOCUS};
  HWND a = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  HWND b = MakeWindow(WS_OVERLAPPEDWINDOW);
  // Shows b without activating it, so that a is still active when the switch is tested.
  ShowWindow(b, SW_SHOWNA);
  ASSERT_EQ(GetActiveWindow(), a);
  EXPECT_TRUE(qz::user::CaptionDrawnActive(a));
  EXPECT_FALSE(qz::user::CaptionDrawnActive(b));
  Journal::Get().Take();

  // From one window of the thread to another: no WM_ACTIVATEAPP; each WM_NCACTIVATE names the other window.
  EXPECT_EQ(SetActiveWindow(b), a);
  auto seen = Journal::Get().Take();
  std::vector<std::pair<HWND, UINT>> order;
  // The log is filtered by hand here because the parameters of WM_NCACTIVATE have to be checked as
  // well: TRUE for the window gaining the activation, FALSE for the one losing it.
  for (const auto& s : seen) {
    if (s.msg == WM_NCACTIVATE) {
      EXPECT_EQ(s.wParam, s.hwnd == b ? WPARAM{TRUE} : WPARAM{FALSE});
      EXPECT_EQ(s.lParam, reinterpret_cast<LPARAM>(s.hwnd == b ? a : b));
    }
    for (UINT m : kOrder) {
      if (s.msg == m) order.emplace_back(s.hwnd, s.msg);
    }
  }
  // The old window is told completely before the new one, and the focus moves after both have been
  // told.
  const std::vector<std::pair<HWND, UINT>> switched{
      {a, WM_NCACTIVATE}, {a, WM_ACTIVATE}, {b, WM_NCACTIVATE}, {b, WM_ACTIVATE}, {a, WM_KILLFOCUS}, {b, WM_SETFOCUS}};
  EXPECT_EQ(order, switched);
  EXPECT_FALSE(qz::user::CaptionDrawnActive(a));
  EXPECT_TRUE(qz::user::CaptionDrawnActive(b));

  // The thread loses the activation and gains it back: WM_ACTIVATEAPP to each of its top-level windows,
  // after the old window's messages and before the new window's.
  SetActiveWindow(nullptr);
  auto lost = Journal::Get().Of(kOrder);
  const std::vector<std::pair<HWND, UINT>> left{
      {b, WM_NCACTIVATE}, {b, WM_ACTIVATE}, {a, WM_ACTIVATEAPP}, {b, WM_ACTIVATEAPP}, {b, WM_KILLFOCUS}};
  // The two WM_ACTIVATEAPP messages may reach the windows in either order, so this pair is
  // compared as a set and the other messages by position.
  EXPECT_TRUE(std::is_permutation(lost.begin() + 2, lost.begin() + 4, left.begin() + 2)) << "the app messages";
  ASSERT_EQ(lost.size(), left.size());
  EXPECT_EQ(lost[0], left[0]);
  EXPECT_EQ(lost[1], left[1]);
  EXPECT_EQ(lost[4], left[4]);
  SetActiveWindow(a);
  auto back = Journal::Get().Of(kOrder);
  ASSERT_EQ(back.size(), 5u);
  // No window had the focus, so there is no WM_KILLFOCUS, and five messages are all: two to the
  // thread's windows, then three to the new active one.
  EXPECT_EQ(back[0].second, WM_ACTIVATEAPP);
  EXPECT_EQ(back[1].second, WM_ACTIVATEAPP);
  EXPECT_EQ(back[2], (std::pair<HWND, UINT>{a, WM_NCACTIVATE}));
  EXPECT_EQ(back[3], (std::pair<HWND, UINT>{a, WM_ACTIVATE}));
  EXPECT_EQ(back[4], (std::pair<HWND, UINT>{a, WM_SETFOCUS}));

  // FALSE to WM_NCACTIVATE (FALSE) keeps the activation where it is; TRUE is ignored. A window going out
  // of sight cannot refuse.
  CurrentHook() = [&](HWND h, UINT msg, WPARAM wParam, LPARAM, LRESULT& r) {
    // Only a's loss of the activation is answered. When wParam is TRUE the hook returns false, so
    // its FALSE does not count and the message goes on as usual.
    if (h != a || msg != WM_NCACTIVATE) return false;
    r = FALSE;
    return !wParam;
  };
  // The switch was refused, so the call returns null and a stays active, with its caption still
  // drawn as active.
  EXPECT_EQ(SetActiveWindow(b), nullptr);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_TRUE(qz::user::CaptionDrawnActive(a)) << "the default procedure did not see the FALSE";
  // Hiding a also sends it the refused message, but the activation moves to b all the same.
  ShowWindow(a, SW_HIDE);
  EXPECT_EQ(GetActiveWindow(), b);
  CurrentHook() = nullptr;

  // The default procedure answers TRUE and redraws the frame unless lParam is -1.
  Journal::Get().Take();
  // Calling the default procedure directly changes how the caption is drawn but not which window
  // is active. With -1 the state changes without a WM_NCPAINT; with 0 the second call sends
  // exactly one.
  EXPECT_EQ(DefWindowProcA(b, WM_NCACTIVATE, FALSE, -1), TRUE);
  EXPECT_FALSE(qz::user::CaptionDrawnActive(b));
  EXPECT_TRUE(Journal::Get().Of({WM_NCPAINT}).empty());
  EXPECT_EQ(DefWindowProcA(b, WM_NCACTIVATE, TRUE, 0), TRUE);
  EXPECT_TRUE(qz::user::CaptionDrawnActive(b));
  EXPECT_EQ(Journal::Get().Of({WM_NCPAINT}).size(), 1u);
}

TEST_F(Windows, AnotherThreadRestoresAWindowAndBringsItsLastPopupToTheForeground) {
  // A manual-reset event, not signalled at first. The thread stores both handles before it sets
  // the event, so they can be read here once the wait returns.
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HWND main = nullptr, popup = nullptr;
  DWORD tid = 0;
  HANDLE t = Start(
      [&] {
        main = MakeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        popup = MakeWindow(WS_POPUP | WS_VISIBLE, main);
        SetEvent(ready);
        // The loop has to run: ShowWindow on another thread's window sends it messages, and those
        // are handled while that thread is inside GetMessageA. Without it the calls below would
        // wait without end.
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
        return 0;
      },
      &tid);
  WaitForSingleObject(ready, INFINITE);
  HWND found = FindWindowA(kClass, "w");
  // Both windows carry the title MakeWindow gives by default, so the search may return either.
  ASSERT_TRUE(found == main || found == popup);
  ShowWindow(main, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(main));
  ShowWindow(main, SW_RESTORE);
  EXPECT_FALSE(IsIconic(main));
  EXPECT_EQ(GetLastActivePopup(main), popup);
  ASSERT_TRUE(SetForegroundWindow(GetLastActivePopup(main)));
  EXPECT_EQ(GetForegroundWindow(), popup);
  EXPECT_EQ(GetTopWindow(nullptr), popup);
  // WM_QUIT makes GetMessageA return 0, which ends the loop and with it the thread. Join must come
  // before the checks, since the windows go when the thread ends.
  PostThreadMessageA(tid, WM_QUIT, 0, 0);
  Join(t);
  // The thread's end took its windows with it.
  EXPECT_FALSE(IsWindow(main));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  CloseHandle(ready);
}

TEST_F(Windows, LongValuesStylesExtraBytesAndSubclassing) {
  HWND w = MakeWindow(WS_POPUP);
  Journal::Get().Take();
  // Returns the style from before the change. The casts are needed because WS_POPUP is the top
  // bit, which makes the LONG negative.
  EXPECT_EQ(static_cast<DWORD>(SetWindowLongA(w, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_BORDER))), WS_POPUP);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)), WS_POPUP | WS_BORDER);
  auto styleMsgs = Journal::Get().Of({WM_STYLECHANGING, WM_STYLECHANGED});
  EXPECT_EQ(styleMsgs.size(), 2u);
  SetWindowLongPtrA(w, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_EXSTYLE)), WS_EX_TOOLWINDOW);

  // The value needs more than 32 bits, so it would come back cut short if the slot were narrower
  // than a pointer.
  EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 0x123456789), 0);
  EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 0x123456789);
  EXPECT_EQ(SetWindowLongPtrA(w, 8, -5), 0);
  EXPECT_EQ(GetWindowLongPtrA(w, 8), -5);
  EXPECT_EQ(GetWindowLongA(w, 12), -1);  // the high half of -5
  struct Bad {
    int index;
    bool wide;
  };
  // With 16 extra bytes, 8 bytes read at 9 end at 17, as do 4 bytes read at 13, and 16 is already
  // past the end. -1 is no known index, and the window procedure is refused by the 32-bit call
  // because it is a pointer.
  for (const Bad b : {Bad{9, true}, Bad{16, true}, Bad{13, false}, Bad{-1, true}, Bad{GWLP_WNDPROC, false}}) {
    SetLastError(0);
    if (b.wide) {
      EXPECT_EQ(GetWindowLongPtrA(w, b.index), 0) << b.index;
    } else {
      EXPECT_EQ(GetWindowLongA(w, b.index), 0) << b.index;
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX)) << b.index;
  }

  // Both are static because the procedure below must be a lambda without captures to convert to a
  // WNDPROC.
  static WNDPROC previous = nullptr;
  static int subclassed = 0;
  WNDPROC sub = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    // Answered here without being counted or passed on, so 77 proves that the new procedure runs
    // and the count covers the forwarded messages alone.
    if (m == WM_USER) return 77;
    ++subclassed;
    return CallWindowProcA(previous, h, m, wp, lp);
  };
  previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(sub)));
  EXPECT_EQ(previous, &RecordingProc);
  EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 77);
  Journal::Get().Take();
  SetWindowTextA(w, "sub");
  // Setting the text sends the window a single message, and it goes through the new procedure
  // once.
  EXPECT_EQ(subclassed, 1);
  EXPECT_EQ(Journal::Get().Of({WM_SETTEXT}).size(), 1u);  // reached the original through the chain
  // Subclassing one window leaves the class and the other windows alone.
  HWND other = MakeWindow(WS_POPUP);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(other, GWLP_WNDPROC)), &RecordingProc);
}

TEST_F(Windows, TextAndPropertiesCompareNamesWithoutCase) {
  HWND w = MakeWindow(WS_POPUP, nullptr, "Velor Ombrel");
  EXPECT_EQ(GetWindowTextLengthA(w), 12);
  char small[6];
  // The buffer of 6 holds five characters and the terminator, so the text is cut to fit and the
  // count leaves the terminator out.
  EXPECT_EQ(GetWindowTextA(w, small, sizeof small), 5);
  EXPECT_STREQ(small, "Velor");
  ASSERT_TRUE(SetWindowTextA(w, nullptr));
  EXPECT_EQ(GetWindowTextLengthA(w), 0);

  HANDLE one = reinterpret_cast<HANDLE>(1);
  HANDLE two = reinterpret_cast<HANDLE>(2);
  ASSERT_TRUE(SetPropA(w, "VelorOmbrelApplication", one));
  EXPECT_EQ(GetPropA(w, "velorombrelapplication"), one);
  // The same name in another case replaces the value rather than adding a second property.
  ASSERT_TRUE(SetPropA(w, "VELOROMBRELAPPLICATION", two));
  EXPECT_EQ(GetPropA(w, "VelorOmbrelApplication"), two);
  // An atom names the same property as its text.
  ATOM atom = GlobalAddAtomA("BusyFlag");
  ASSERT_TRUE(SetPropA(w, MAKEINTATOM(atom), one));
  EXPECT_EQ(GetPropA(w, "busyflag"), one);
  // Set through the atom and removed through the text, the property is then gone under both.
  EXPECT_EQ(RemovePropA(w, "BusyFlag"), one);
  EXPECT_EQ(GetPropA(w, MAKEINTATOM(atom)), nullptr);
  EXPECT_EQ(GetPropA(w, "missing"), nullptr);
  DestroyWindow(w);
  // Properties go with their window: reading through the dead handle gives null and setting fails.
  EXPECT_EQ(GetPropA(w, "VelorOmbrelApplication"), nullptr);
  EXPECT_FALSE(SetPropA(w, "x", one));
}

TEST_F(Windows, FindAndEnumerateSeeTopLevelWindowsInZOrder) {
  HWND a = MakeWindow(WS_POPUP, nullptr, "Alpha");
  HWND b = MakeWindow(WS_POPUP, nullptr, "Beta");
  HWND child = MakeWindow(WS_CHILD, b, "Gamma");
  HWND grandchild = MakeWindow(WS_CHILD, child, "Delta");
  HWND sibling = MakeWindow(WS_CHILD, b, "Epsilon");
  EXPECT_EQ(FindWindowA(kClass, "alpha"), a);
  EXPECT_EQ(FindWindowA(nullptr, "BETA"), b);
  EXPECT_EQ(FindWindowA(MAKEINTATOM(GetClassLongA(a, GCW_ATOM)), "Beta"), b);
  EXPECT_EQ(FindWindowA(nullptr, "Gamma"), nullptr);  // children are not top-level
  // FindWindowExA searches the children of the given parent, which is how a window FindWindowA
  // does not see can be found.
  EXPECT_EQ(FindWindowExA(b, nullptr, nullptr, "gamma"), child);
  EXPECT_EQ(FindWindowA("NoSuchClass", nullptr), nullptr);

  std::vector<HWND> seen;
  auto collect = [](HWND h, LPARAM lp) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
    return TRUE;
  };
  EnumWindows(collect, reinterpret_cast<LPARAM>(&seen));
  // From the top down: b was made after a and so lies above it, and b's children are left out.
  EXPECT_EQ(seen, (std::vector<HWND>{b, a}));
  seen.clear();
  EnumChildWindows(b, collect, reinterpret_cast<LPARAM>(&seen));
  // Children also come from the top down, each followed by its own descendants: sibling was made
  // last and leads, then child, then the grandchild inside it.
  EXPECT_EQ(seen, (std::vector<HWND>{sibling, child, grandchild}));
  seen.clear();
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
        // FALSE stops the enumeration, so one window is collected although two exist.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&seen));
  EXPECT_EQ(seen.size(), 1u);
}

// A module that registered the class and unloaded leaves its procedure behind: the next hidden
// window of that class gets the new procedure, and its owner until it is destroyed.
LRESULT OldProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) { return msg == WM_USER ? 1 : DefWindowProcA(hwnd, msg, w, l); }
LRESULT NewProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  // Answers with the owner's number, or -1 when the window has no owner, so that a reply shows
  // both which procedure ran and whether the owner is still known.
  if (msg == WM_USER) return HiddenWindowOwner<int>(hwnd) ? *HiddenWindowOwner<int>(hwnd) : -1;
  return DefWindowProcA(hwnd, msg, w, l);
}

TEST(HiddenWindows, TakeTheCurrentProcedureAndForgetTheirOwnerWhenDestroyed) {
  int owner = 7;
  HWND first = CreateHiddenWindow("usertesthidden", OldProc, "", WS_POPUP, 1, 1, &owner);
  ASSERT_TRUE(first);
  EXPECT_EQ(SendMessageA(first, WM_USER, 0, 0), 1);
  // While a window of it lives the class stays as it is.
  HWND second = CreateHiddenWindow("usertesthidden", NewProc, "", WS_POPUP, 1, 1, &owner);
  // This window was created with NewProc but replies 1, the answer of OldProc, since first still
  // keeps the class in use.
  EXPECT_EQ(SendMessageA(second, WM_USER, 0, 0), 1);
  DestroyHiddenWindow(second);
  DestroyHiddenWindow(first);
  EXPECT_FALSE(IsWindow(first));

  // No window of the class is left, so this creation puts NewProc in place, and the reply becomes
  // the owner's 7.
  HWND hwnd = CreateHiddenWindow("usertesthidden", NewProc, "title", WS_POPUP, 1, 1, &owner);
  ASSERT_TRUE(hwnd);
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 7);
  char title[16] = "";
  GetWindowTextA(hwnd, title, sizeof title);
  EXPECT_STREQ(title, "title");
  // The owner is kept in the window's user data. With that cleared the procedure finds none and
  // answers -1 instead of reading through an old pointer.
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), -1);
  DestroyHiddenWindow(hwnd);
  // Destroying null is allowed and does nothing.
  DestroyHiddenWindow(nullptr);
}

}  // namespace
