// The standard controls on their own: what each does with the pointer, the keyboard and its messages,
// the notifications it sends its parent, and the colours it asks its parent for.
#include <gtest/gtest.h>

#include "dialog_support.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "kernel/clock.h"
#include "test_env.h"
#include "user/clipboard.h"

using dlgtest::Pump;

namespace {

// One WM_COMMAND taken apart: the control's id from the low word of wParam and the notification
// code from the high word.
struct Note {
  int id;
  WORD code;
};

// A parent that records WM_COMMAND, WM_DRAWITEM, scrolling and colour requests, and may answer colours.
struct ParentLog {
  std::vector<Note> commands;
  // Copies of the structures, which outlive the message. A device context handle inside one is
  // good only while the message is being handled.
  std::vector<DRAWITEMSTRUCT> draws;
  std::vector<std::pair<UINT, WORD>> scrolls;  // message, code
  std::vector<UINT> colourRequests;
  // While this is null the parent falls back to the default colours. A test that sets it leaves
  // the brush to TearDown, which deletes it.
  HBRUSH answerBrush = nullptr;
};
// The window procedure is a free function and reaches the running test's log through this pointer.
// It is null outside SetUp and TearDown, and then nothing is recorded.
ParentLog* g_log = nullptr;

LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint mark the area as painted; without them WM_PAINT would keep coming
    // and a pump that runs until the queue is empty would not finish. BeginPaint also has the
    // background erased with the class brush.
    if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
    return 0;
  }
  if (g_log) {
    switch (msg) {
      case WM_COMMAND:
        g_log->commands.push_back({LOWORD(wParam), HIWORD(wParam)});
        return 0;
      case WM_DRAWITEM:
        g_log->draws.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        return TRUE;
      case WM_HSCROLL:
      case WM_VSCROLL:
        // Keeps the code in the low word. The position that thumb messages carry in the high word
        // is dropped, so tests read positions from the bar itself.
        g_log->scrolls.emplace_back(msg, LOWORD(wParam));
        return 0;
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORLISTBOX:
      case WM_CTLCOLORSCROLLBAR:
        // The request is recorded whether or not a brush is given. Without one the message goes on
        // to DefWindowProc, which supplies the default brush.
        g_log->colourRequests.push_back(msg);
        if (g_log->answerBrush) return reinterpret_cast<LRESULT>(g_log->answerBrush);
        break;
      default:
        break;
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "dlgtest_parent";
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    // The result is not checked, because registering a name that is still registered fails and the
    // existing class then serves just as well.
    RegisterClassA(&wc);
    // Set before the parent is created, so the log is in place for the first message the window
    // gets.
    g_log = &log_;
    parent_ = CreateWindowExA(0, "dlgtest_parent", "parent", WS_POPUP | WS_VISIBLE, 50, 50, 400, 300, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_TRUE(parent_);
    SetActiveWindow(parent_);
  }
  // The order matters. The windows go first, while the log can still take their last messages, and
  // the brush goes last, because a control may paint with it as long as it exists.
  void TearDown() override {
    DestroyWindow(parent_);
    Pump();
    g_log = nullptr;
    if (log_.answerBrush) DeleteObject(log_.answerBrush);
  }
  // Takes the edges of the rectangle in the parent's client coordinates and makes a visible child.
  // For a child window the menu argument carries the id, which is what comes back in WM_COMMAND.
  HWND Make(const char* cls, DWORD style, const char* text, int id, RECT r = {10, 10, 110, 30}) {
    HWND c =
        CreateWindowExA(0, cls, text, style | WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top,
                        parent_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    EXPECT_TRUE(c) << cls;
    // Siblings stack in the order made, as a dialog's controls do.
    SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return c;
  }
  // Picks out one control's notifications in the order they came, so several controls can share a
  // parent and a log.
  std::vector<WORD> CodesOf(int id) const {
    std::vector<WORD> out;
    for (const Note& n : log_.commands) {
      if (n.id == id) out.push_back(n.code);
    }
    return out;
  }
  // Reads at most 255 characters; a longer text comes back cut, so this suits short texts only.
  static std::string Text(HWND h) {
    char buf[256];
    GetWindowTextA(h, buf, sizeof buf);
    return buf;
  }
  static LPARAM At(int x, int y) { return MAKELPARAM(x, y); }
  // Paints the parent at once and then pumps so that the children's pending paints are done before
  // the copy. Points in the picture count from the parent window's corner, so tests subtract the
  // window's origin from screen positions.
  qz::display::Picture Picture() {
    UpdateWindow(parent_);
    Pump();
    qz::display::Picture pic;
    EXPECT_TRUE(qz::display::CopySurface(parent_, pic));
    return pic;
  }

  ParentLog log_;
  HWND parent_ = nullptr;
};

// ---- buttons ----

TEST_F(Controls, ButtonsCheckAsTheirKindSaysOnEveryWayOfClicking) {
  // The expected check state after each of three clicks in a row on the same button, so the
  // columns build on each other. BS_AUTO3STATE, for example, goes checked, indeterminate,
  // unchecked.
  struct Case {
    DWORD style;
    UINT afterOne, afterTwo, afterThree;
  } cases[] = {
      {BS_PUSHBUTTON, BST_UNCHECKED, BST_UNCHECKED, BST_UNCHECKED},
      {BS_CHECKBOX, BST_UNCHECKED, BST_UNCHECKED, BST_UNCHECKED},  // the parent decides
      {BS_AUTOCHECKBOX, BST_CHECKED, BST_UNCHECKED, BST_CHECKED},
      {BS_AUTO3STATE, BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED},
      {BS_AUTORADIOBUTTON, BST_CHECKED, BST_CHECKED, BST_CHECKED},
  };
  // A new id for each kind keeps the notifications of earlier buttons out of CodesOf.
  int id = 1;
  for (const Case& c : cases) {
    HWND b = Make("BUTTON", c.style, "Choice", id);
    // By BM_CLICK, by the pointer (down and up inside), and by the space bar.
    SendMessageA(b, BM_CLICK, 0, 0);
    EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), static_cast<LRESULT>(c.afterOne)) << c.style;
    SendMessageA(b, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
    // The pushed state lasts from the press to the release; the check state changes with the
    // click.
    EXPECT_TRUE(SendMessageA(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
    SendMessageA(b, WM_LBUTTONUP, 0, At(5, 5));
    EXPECT_FALSE(SendMessageA(b, BM_GETSTATE, 0, 0) & BST_PUSHED);
    EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), static_cast<LRESULT>(c.afterTwo)) << c.style;
    SendMessageA(b, WM_KEYDOWN, VK_SPACE, 0);
    SendMessageA(b, WM_KEYUP, VK_SPACE, 0);
    EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), static_cast<LRESULT>(c.afterThree)) << c.style;
    // Every kind reports its click, also BS_CHECKBOX, whose check does not move, and a radio
    // button that was already checked.
    EXPECT_EQ(CodesOf(id), (std::vector<WORD>{BN_CLICKED, BN_CLICKED, BN_CLICKED})) << c.style;
    DestroyWindow(b);
    ++id;
  }
}

TEST_F(Controls, APressReleasedOutsideOrLostToAnotherWindowIsNoClick) {
  HWND b = Make("BUTTON", BS_PUSHBUTTON, "Go", 7);
  SendMessageA(b, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 5));
  // The button is 100 pixels wide, so x = 500 is outside it while the press is still being held.
  SendMessageA(b, WM_MOUSEMOVE, MK_LBUTTON, At(500, 5));
  EXPECT_FALSE(SendMessageA(b, BM_GETSTATE, 0, 0) & BST_PUSHED) << "pushed only while the pointer is over it";
  SendMessageA(b, WM_LBUTTONUP, 0, At(500, 5));
  SendMessageA(b, WM_KEYDOWN, VK_SPACE, 0);
  SetFocus(parent_);  // focus leaves before the space bar comes up
  SendMessageA(b, WM_KEYUP, VK_SPACE, 0);
  // Covers both broken-off presses: the one released outside and the space bar that came up after
  // the focus had left.
  EXPECT_TRUE(CodesOf(7).empty());
  EnableWindow(b, FALSE);
  SendMessageA(b, BM_CLICK, 0, 0);
  EXPECT_TRUE(CodesOf(7).empty()) << "a disabled button does not click";
}

TEST_F(Controls, SetCheckKeepsTheThirdStateToThreeStateBoxesAndAutoRadiosClearTheirGroup) {
  HWND two = Make("BUTTON", BS_AUTOCHECKBOX, "two", 1);
  HWND three = Make("BUTTON", BS_3STATE, "three", 2);
  SendMessageA(two, BM_SETCHECK, BST_INDETERMINATE, 0);
  SendMessageA(three, BM_SETCHECK, BST_INDETERMINATE, 0);
  // A box with two states takes any nonzero check as checked, so BST_INDETERMINATE becomes
  // BST_CHECKED.
  EXPECT_EQ(SendMessageA(two, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageA(three, BM_GETCHECK, 0, 0), BST_INDETERMINATE);
  // WS_GROUP starts a group that runs to the next sibling with WS_GROUP, so a and b belong
  // together and the third button stands apart. This rests on the sibling order, which Make keeps
  // equal to the order of creation.
  HWND a = Make("BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, "a", 10);
  HWND b = Make("BUTTON", BS_AUTORADIOBUTTON, "b", 11);
  HWND other = Make("BUTTON", BS_AUTORADIOBUTTON | WS_GROUP, "other group", 12);
  SendMessageA(a, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageA(other, BM_SETCHECK, BST_CHECKED, 0);
  // A click is used here, not BM_SETCHECK, because clearing the rest of the group is part of an
  // automatic radio button's click.
  SendMessageA(b, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageA(a, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageA(other, BM_GETCHECK, 0, 0), BST_CHECKED) << "another group is left alone";
}

TEST_F(Controls, AnOwnerDrawnButtonAsksItsParentToDrawEachStateAndClicksLikeAPushButton) {
  HWND b = Make("BUTTON", BS_OWNERDRAW, "", 9);
  Pump();
  ASSERT_FALSE(log_.draws.empty());
  // Copied before the log is cleared, as a reference to the last entry would not survive that.
  const DRAWITEMSTRUCT first = log_.draws.back();
  EXPECT_EQ(first.CtlType, ODT_BUTTON);
  EXPECT_EQ(first.CtlID, 9u);
  EXPECT_EQ(first.hwndItem, b);
  EXPECT_EQ(first.itemAction, ODA_DRAWENTIRE);
  EXPECT_FALSE(first.itemState & ODS_SELECTED);
  // The item rectangle is the button's own client area: 110 - 10 by 30 - 10, starting at zero.
  EXPECT_EQ(first.rcItem, (RECT{0, 0, 100, 20}));
  log_.draws.clear();
  // BM_SETSTATE changes the look without a click. The button must ask for a new drawing, and the
  // single BN_CLICKED at the end shows that neither of these calls counted as one.
  SendMessageA(b, BM_SETSTATE, TRUE, 0);
  Pump();
  ASSERT_FALSE(log_.draws.empty());
  EXPECT_TRUE(log_.draws.back().itemState & ODS_SELECTED);
  SendMessageA(b, BM_SETSTATE, FALSE, 0);
  EXPECT_EQ(SendMessageA(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON);
  SendMessageA(b, BM_CLICK, 0, 0);
  EXPECT_EQ(CodesOf(9), (std::vector<WORD>{BN_CLICKED}));
}

TEST_F(Controls, ControlsPaintWithTheBrushTheirParentGives) {
  // Set before the controls are made, so the brush is there from their first paint on.
  log_.answerBrush = CreateSolidBrush(RGB(255, 0, 0));
  HWND label = Make("STATIC", SS_LEFT, "Label", 1, RECT{10, 10, 110, 30});
  HWND box = Make("BUTTON", BS_AUTOCHECKBOX, "Check", 2, RECT{10, 40, 110, 60});
  HWND edit = Make("EDIT", 0, "", 3, RECT{10, 70, 110, 90});
  const auto pic = Picture();
  POINT o{0, 0};
  ClientToScreen(parent_, &o);
  RECT win;
  GetWindowRect(parent_, &win);
  // The offset of the parent's client area inside the picture. The controls are placed in client
  // coordinates, while the picture starts at the window's corner.
  const int dx = o.x - win.left, dy = o.y - win.top;
  // The sample points lie 5 pixels from the right edge and 2 below the top, clear of the short
  // texts, so what shows there is background.
  EXPECT_EQ(pic.At(dx + 105, dy + 12), RGB(255, 0, 0)) << "static";
  EXPECT_EQ(pic.At(dx + 105, dy + 42), RGB(255, 0, 0)) << "check box";
  EXPECT_EQ(pic.At(dx + 105, dy + 72), RGB(255, 0, 0)) << "edit";
  auto asked = [&](UINT m) { return std::count(log_.colourRequests.begin(), log_.colourRequests.end(), m); };
  // Two is one request each from the static and the check box; painting more than once may add to
  // it.
  EXPECT_GE(asked(WM_CTLCOLORSTATIC), 2) << "statics and check boxes ask with WM_CTLCOLORSTATIC";
  EXPECT_GE(asked(WM_CTLCOLOREDIT), 1);
  (void)label, (void)box, (void)edit;
}

// ---- statics ----

TEST_F(Controls, AStaticNotifiesClicksOnlyWithSsNotifyAndOtherwiseLetsThePointerThrough) {
  HWND quiet = Make("STATIC", SS_LEFT, "quiet", 1);
  HWND loud = Make("STATIC", SS_LEFT | SS_NOTIFY, "loud", 2, RECT{10, 40, 110, 60});
  EXPECT_EQ(SendMessageA(quiet, WM_NCHITTEST, 0, 0), HTTRANSPARENT);
  EXPECT_EQ(SendMessageA(loud, WM_NCHITTEST, 0, 0), HTCLIENT);
  // Sent straight to the window, past the hit test, so it shows that the quiet static sends no
  // notification even when a click does reach it.
  SendMessageA(quiet, WM_LBUTTONDOWN, 0, At(1, 1));
  SendMessageA(loud, WM_LBUTTONDOWN, 0, At(1, 1));
  SendMessageA(loud, WM_LBUTTONDBLCLK, 0, At(1, 1));
  EXPECT_TRUE(CodesOf(1).empty());
  EXPECT_EQ(CodesOf(2), (std::vector<WORD>{STN_CLICKED, STN_DBLCLK}));
}

TEST_F(Controls, StaticRectanglesFramesAndBitmapsDrawTheirColoursAndPixels) {
  HWND black = Make("STATIC", SS_BLACKRECT, "", 1, RECT{10, 10, 30, 30});
  HWND frame = Make("STATIC", SS_GRAYFRAME, "", 2, RECT{40, 10, 60, 30});
  HWND picture = Make("STATIC", SS_BITMAP, "", 3, RECT{70, 10, 90, 30});
  // Four pixels of 32 bits with the middle colour byte set, which is pure green.
  const DWORD bits[4] = {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00};
  HBITMAP bmp = CreateBitmap(2, 2, 1, 32, bits);
  ASSERT_TRUE(bmp);
  // The answer is the image the control held before, and here there was none.
  EXPECT_EQ(SendMessageA(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bmp)), 0);
  EXPECT_EQ(SendMessageA(picture, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(bmp));
  const auto pic = Picture();
  POINT o{0, 0};
  ClientToScreen(parent_, &o);
  RECT win;
  GetWindowRect(parent_, &win);
  const int dx = o.x - win.left, dy = o.y - win.top;
  EXPECT_EQ(pic.At(dx + 20, dy + 20), GetSysColor(COLOR_3DDKSHADOW));
  EXPECT_EQ(pic.At(dx + 40, dy + 20), GetSysColor(COLOR_BTNSHADOW)) << "frame edge";
  EXPECT_EQ(pic.At(dx + 50, dy + 20), GetSysColor(COLOR_BTNFACE)) << "inside the frame, the parent shows";
  // The bitmap is 2 by 2 and lies unstretched at the control's corner: (71, 11) is its last pixel,
  // and (80, 20) is already background.
  EXPECT_EQ(pic.At(dx + 71, dy + 11), RGB(0, 255, 0)) << "the bitmap at the corner";
  EXPECT_EQ(pic.At(dx + 80, dy + 20), GetSysColor(COLOR_BTNFACE)) << "beyond the bitmap";
  // The control goes before the bitmap, since it still holds the handle it was given.
  DestroyWindow(picture);
  DeleteObject(bmp);
  (void)black, (void)frame;
}

// ---- edits ----

void Type(HWND edit, const std::string& chars) {
  // Read as unsigned char because a plain char may be signed, and a letter such as 0xE9 would then
  // reach wParam as a huge value. Control characters such as \b and \r travel the same way, as the
  // real keys send them.
  for (unsigned char c : chars) SendMessageA(edit, WM_CHAR, c, 1);
}

TEST_F(Controls, TypingEditsAtTheCaretReplacingTheSelectionAndReportsEachChange) {
  HWND e = Make("EDIT", ES_AUTOHSCROLL, "", 5);
  Type(e, "Helo");
  // Puts the caret between "Hel" and "o", so the next character makes "Hello" in the middle of the
  // text and not at its end.
  SendMessageA(e, WM_KEYDOWN, VK_LEFT, 0);
  Type(e, "l");
  SendMessageA(e, WM_KEYDOWN, VK_END, 0);
  // Six characters and two backspaces leave " wor" of what was typed.
  Type(e, " world\b\b");
  EXPECT_EQ(Text(e), "Hello wor");
  SendMessageA(e, EM_SETSEL, 0, 5);
  Type(e, "J");
  EXPECT_EQ(Text(e), "J wor");
  SendMessageA(e, WM_KEYDOWN, VK_HOME, 0);
  // Home has also dropped any selection, so Delete takes the one character after the caret, the J.
  SendMessageA(e, WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(Text(e), " wor");
  const auto codes = CodesOf(5);
  // Four for "Helo", one for the inserted l, eight for the six characters and two backspaces, one
  // for J over a selection, one for Delete. Replacing a selection is a single change, not a
  // deletion and an insertion.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), EN_CHANGE), 4 + 1 + 8 + 1 + 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), EN_UPDATE), 15);
  EXPECT_TRUE(SendMessageA(e, EM_GETMODIFY, 0, 0));
}

TEST_F(Controls, SelectionMessagesClampAndOrderTheirEnds) {
  HWND e = Make("EDIT", ES_AUTOHSCROLL, "abcdef", 1);
  // Ends given backwards are swapped and an end past the text stops at 6. An end of -1 means the
  // end of the text, so 0, -1 selects everything. A start of -1 selects nothing and leaves both
  // ends at 6.
  struct Case {
    int start, end;
    DWORD wantStart, wantEnd;
  } cases[] = {{1, 3, 1, 3}, {4, 2, 2, 4}, {0, -1, 0, 6}, {2, 99, 2, 6}, {-1, 0, 6, 6}};
  for (const Case& c : cases) {
    SendMessageA(e, EM_SETSEL, static_cast<WPARAM>(c.start), c.end);
    // 99 lies outside the text, so a result that was not written cannot pass for a right one.
    DWORD s = 99, en = 99;
    const LRESULT packed = SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&en));
    EXPECT_EQ(s, c.wantStart) << c.start << "," << c.end;
    EXPECT_EQ(en, c.wantEnd) << c.start << "," << c.end;
    EXPECT_EQ(packed, MAKELONG(c.wantStart, c.wantEnd));
  }
  SendMessageA(e, EM_SETSEL, 1, 3);
  // Replaces "bc" at 1 to 3. The TRUE in wParam makes the replacement undoable, which the lines
  // below rely on.
  SendMessageA(e, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("XYZ"));
  EXPECT_EQ(Text(e), "aXYZdef");
  EXPECT_TRUE(SendMessageA(e, EM_CANUNDO, 0, 0));
  SendMessageA(e, EM_UNDO, 0, 0);
  EXPECT_EQ(Text(e), "abcdef");
}

TEST_F(Controls, TheLimitReadOnlyNumberAndCaseStylesFilterWhatIsTyped) {
  HWND limited = Make("EDIT", ES_AUTOHSCROLL, "", 1);
  SendMessageA(limited, EM_LIMITTEXT, 4, 0);
  Type(limited, "abcdef");
  EXPECT_EQ(Text(limited), "abcd");
  const auto codes = CodesOf(1);
  // The letters e and f were each refused, with one notification apiece.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), EN_MAXTEXT), 2);
  SendMessageA(limited, EM_SETSEL, 0, -1);
  // With everything selected the old four characters make room, so four of the six new ones fit.
  SendMessageA(limited, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("123456"));
  EXPECT_EQ(Text(limited), "1234") << "a replacement is cut to the limit";
  SetWindowTextA(limited, "longer than four");
  EXPECT_EQ(Text(limited), "longer than four") << "the program's own text is not limited";

  HWND number = Make("EDIT", ES_NUMBER | ES_AUTOHSCROLL, "", 2);
  Type(number, "1a2-3.");
  EXPECT_EQ(Text(number), "123");
  HWND upper = Make("EDIT", ES_UPPERCASE | ES_AUTOHSCROLL, "", 3);
  // 0xE9 and 0xC9 are the small and capital form of one accented letter, so the conversion has to
  // know the code page and not just a to z.
  Type(upper, "Mix\xe9");
  EXPECT_EQ(Text(upper), "MIX\xc9");
  HWND readOnly = Make("EDIT", ES_READONLY | ES_AUTOHSCROLL, "fixed", 4);
  Type(readOnly, "x\b");
  SendMessageA(readOnly, WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(Text(readOnly), "fixed");
  // Read-only can be lifted while the control lives, and typing then works at once.
  SendMessageA(readOnly, EM_SETREADONLY, FALSE, 0);
  SendMessageA(readOnly, WM_KEYDOWN, VK_END, 0);
  Type(readOnly, "!");
  EXPECT_EQ(Text(readOnly), "fixed!");
  // Without ES_AUTOHSCROLL a line takes what fits in its width.
  HWND narrow = Make("EDIT", 0, "", 6, RECT{10, 10, 40, 30});
  Type(narrow, std::string(40, 'W'));
  const int kept = GetWindowTextLengthA(narrow);
  // How many letters fit depends on the font, so the test asks for some but not all of the 40 in a
  // field 30 pixels wide.
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 40);
}

// The edit's own procedure, which the subclasses in this file call on to. There is one slot, so
// only one edit can be subclassed at a time.
WNDPROC g_editProc = nullptr;
LRESULT NoVowels(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Returning 0 without calling on swallows the character. strchr also finds the terminating zero
  // of its string, so a zero wParam needs its own test to get past the filter.
  if (msg == WM_CHAR && strchr("aeiou", static_cast<int>(wParam)) && wParam) return 0;
  return CallWindowProcA(g_editProc, hwnd, msg, wParam, lParam);
}

TEST_F(Controls, ASubclassFilteringWmCharSeesEveryTypedCharacterBeforeTheText) {
  HWND e = Make("EDIT", ES_AUTOHSCROLL, "", 1);
  g_editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NoVowels)));
  // Keys go through the queue: the key-down makes the WM_CHAR the subclass sees.
  SetFocus(e);
  // Without Shift the letter keys give small letters, so the filter sees b, a, n, a, n, a and lets
  // "bnn" through.
  for (BYTE vk : {'B', 'A', 'N', 'A', 'N', 'A'}) {
    PostMessageA(e, WM_KEYDOWN, vk, 1);
    PostMessageA(e, WM_KEYUP, vk, 1);
  }
  Pump();
  EXPECT_EQ(Text(e), "bnn");
  // Puts the edit's own procedure back, so that the messages of its destruction no longer pass
  // through the filter.
  SetWindowLongPtrA(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_editProc));
}

TEST_F(Controls, AMultiLineEditBreaksLinesMovesBetweenThemAndDeletesABreakWhole) {
  HWND e = Make("EDIT", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, "", 1, RECT{10, 10, 210, 110});
  Type(e, "first\rsecond line\rx");
  EXPECT_EQ(Text(e), "first\r\nsecond line\r\nx");
  EXPECT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, 1, 0), 7);
  EXPECT_EQ(SendMessageA(e, EM_LINELENGTH, 7, 0), 11);
  EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, 20, 0), 2);
  // Up from the end of "x" lands in column 1 of line 2; Home; Backspace joins it to the first line.
  SendMessageA(e, WM_KEYDOWN, VK_UP, 0);
  DWORD s = 0;
  SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&s), 0);
  EXPECT_EQ(s, 8u);
  SendMessageA(e, WM_KEYDOWN, VK_HOME, 0);
  // One Backspace at the start of a line takes away \r and \n together; half a break must never be
  // left in the text.
  Type(e, "\b");
  EXPECT_EQ(Text(e), "firstsecond line\r\nx");
  // EM_GETLINE reads the room in the buffer from its first two bytes, so the size is written there
  // before the call. It adds no terminating zero, and the zeroed buffer covers for that.
  char line[32] = {};
  *reinterpret_cast<WORD*>(line) = sizeof line;
  EXPECT_EQ(SendMessageA(e, EM_GETLINE, 1, reinterpret_cast<LPARAM>(line)), 1);
  EXPECT_EQ(line[0], 'x');
  // In a dialog, Enter goes to the edit only with ES_WANTRETURN.
  MSG enter = dlgtest::Key(e, VK_RETURN);
  EXPECT_TRUE(SendMessageA(e, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)) & DLGC_WANTALLKEYS);
  HWND plain = Make("EDIT", ES_MULTILINE, "", 2, RECT{10, 120, 210, 160});
  // This edit is multi-line too, so it is ES_WANTRETURN and not the line style that decides who
  // gets Enter.
  EXPECT_FALSE(SendMessageA(plain, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)) & DLGC_WANTALLKEYS);
  // A single line refuses breaks however they come.
  HWND single = Make("EDIT", ES_AUTOHSCROLL, "one\r\ntwo", 3, RECT{10, 170, 210, 190});
  // A single line keeps the text up to the first break and drops the rest.
  EXPECT_EQ(Text(single), "one");
}

TEST_F(Controls, APasswordEditShowsStarsAndKeepsItsText) {
  HWND e = Make("EDIT", ES_PASSWORD | ES_AUTOHSCROLL, "", 1, RECT{10, 10, 210, 30});
  HWND shown = Make("EDIT", ES_AUTOHSCROLL, "", 2, RECT{10, 40, 210, 60});
  // Two letters here against two typed stars in the other edit, so both fields should draw the
  // same thing.
  Type(e, "il");
  Type(shown, "**");
  EXPECT_EQ(Text(e), "il");
  EXPECT_EQ(SendMessageA(e, EM_GETPASSWORDCHAR, 0, 0), '*');
  const auto pic = Picture();
  // The two rows are drawn alike: what shows is the stars.
  RECT a, b, win;
  GetWindowRect(e, &a);
  GetWindowRect(shown, &b);
  GetWindowRect(parent_, &win);
  int dark = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 60; ++x) {
      const COLORREF pa = pic.At(a.left - win.left + x, a.top - win.top + y);
      const COLORREF pb = pic.At(b.left - win.left + x, b.top - win.top + y);
      EXPECT_EQ(pa, pb) << x << "," << y;
      // Counts text-coloured pixels, because two blank fields would also match each other.
      dark += pa == GetSysColor(COLOR_WINDOWTEXT);
    }
  }
  EXPECT_GT(dark, 0);
}

// The lines a multi-line edit reports, through its line messages.
std::vector<std::string> LinesOf(HWND e) {
  // Asks for each line by index and checks the other line messages against it: its length must
  // agree, and its first character must map back to the same line. Breaks are not part of a line.
  std::vector<std::string> out;
  const auto count = SendMessageA(e, EM_GETLINECOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    char buf[512] = {};
    *reinterpret_cast<WORD*>(buf) = sizeof buf;
    const auto n = SendMessageA(e, EM_GETLINE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    // Built with the length returned, because EM_GETLINE does not end the text with a zero.
    out.emplace_back(buf, static_cast<size_t>(n));
    const auto index = SendMessageA(e, EM_LINEINDEX, static_cast<WPARAM>(i), 0);
    EXPECT_EQ(SendMessageA(e, EM_LINELENGTH, static_cast<WPARAM>(index), 0), n) << "line " << i;
    EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, static_cast<WPARAM>(index), 0), i) << "line " << i;
  }
  return out;
}

// Measures with the font the edit draws with; `height` gives the line height instead of the width.
int TextWidth(HWND e, const std::string& t, bool height = false) {
  HDC dc = GetDC(e);
  // WM_GETFONT answers null for a control that was never given a font, and the stock font is then
  // what to measure with.
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(e, WM_GETFONT, 0, 0));
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  SIZE sz{0, 0};
  GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(t.size()), &sz);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  // The old font goes back before the context is released, so that no font stays selected in it.
  SelectObject(dc, old);
  ReleaseDC(e, dc);
  return height ? tm.tmHeight : sz.cx;
}

TEST_F(Controls, AMultiLineEditWithoutAutoHScrollWrapsAtWordsToItsWidth) {
  // The text has one hard break, several ordinary words to wrap between, and one word wider than
  // the control, so each way of ending a line occurs.
  const std::string text =
      "Please hold the line while we connect your call to the office\r\n"
      "Unbreakablewordthatistoolongforoneline end";
  HWND e = Make("EDIT", ES_MULTILINE, text.c_str(), 1, RECT{10, 10, 130, 200});
  RECT client;
  GetClientRect(e, &client);
  const int width = client.right - 2;  // inside the one-pixel margins
  const auto lines = LinesOf(e);
  ASSERT_GE(lines.size(), 5u);
  // The lines are the text, in order, with only the hard break left out.
  std::string joined;
  // Wrapping neither adds nor removes characters: the space at a wrap stays at the end of its
  // line. Putting the lines end to end, with \r\n before the one that follows the hard break, must
  // give the text back.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("Unbreakable", 0) == 0) joined += "\r\n";
    joined += lines[i];
  }
  EXPECT_EQ(joined, text);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Spaces at the end of a line may hang over the edge, so they are taken off before the width
    // is measured.
    std::string shown = lines[i];
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    EXPECT_LE(TextWidth(e, shown), width) << "line " << i << ": " << lines[i];
    // The last line and the one before the hard break did not end for lack of room, so the checks
    // on wrapping do not apply to them.
    if (i + 1 == lines.size() || lines[i + 1].rfind("Unbreakable", 0) == 0) continue;
    const bool wordBreak = !lines[i].empty() && lines[i].back() == ' ';
    // If the next line has no space, find gives npos and substr takes the whole line as the word.
    const std::string nextWord = lines[i + 1].substr(0, lines[i + 1].find(' '));
    if (wordBreak) {
      // Shows that the line was filled as far as it could be: with the next word added it would be
      // too wide.
      EXPECT_GT(TextWidth(e, lines[i] + nextWord), width) << "the next word would have fitted after line " << i;
    } else {
      // Only a word wider than the line is broken inside.
      EXPECT_EQ(lines[i].find(' '), std::string::npos) << "line " << i << ": " << lines[i];
      // A word broken inside must fill its line, so even one more character would not have fitted.
      EXPECT_GT(TextWidth(e, lines[i] + lines[i + 1].substr(0, 1)), width);
    }
  }
  EXPECT_EQ(lines.back(), "end");

  // The picture holds the text inside the control, over several rows, with nothing past its right edge.
  const auto pic = Picture();
  RECT r, win;
  GetWindowRect(e, &r);
  GetWindowRect(parent_, &win);
  // Turns the edit's screen rectangle into picture coordinates.
  OffsetRect(&r, -win.left, -win.top);
  int rowsWithText = 0;
  // An empty text is enough, since the height comes from the font and not from the characters.
  const int lineHeight = TextWidth(e, "", true);
  ASSERT_GT(lineHeight, 0);
  for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
    bool dark = false;
    for (int y = r.top + row * lineHeight; y < r.top + (row + 1) * lineHeight && y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) dark = dark || pic.At(x, y) == GetSysColor(COLOR_WINDOWTEXT);
    rowsWithText += dark;
  }
  // The search stops at the control's bottom edge, so one row is allowed to show no text.
  EXPECT_GE(rowsWithText, static_cast<int>(lines.size()) - 1);
  qz::display::WritePng(qztest::Root() + "/wrapped-edit.png", pic);

  // With ES_AUTOHSCROLL only the hard breaks make lines; a resize wraps again.
  HWND scrolling = Make("EDIT", ES_MULTILINE | ES_AUTOHSCROLL, text.c_str(), 2, RECT{140, 10, 260, 200});
  // The same text at the same width gives just the two lines its hard break makes.
  EXPECT_EQ(SendMessageA(scrolling, EM_GETLINECOUNT, 0, 0), 2);
  MoveWindow(e, 10, 10, 380, 190, TRUE);
  EXPECT_LT(SendMessageA(e, EM_GETLINECOUNT, 0, 0), static_cast<LRESULT>(lines.size()));
}

TEST_F(Controls, AMultiLineEditScrollsToKeepTheCaretInViewAndFollowsItsScrollBar) {
  HWND e = Make("EDIT", ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, "", 7, RECT{10, 10, 200, 60});
  std::string text;
  // Ten lines need nine breaks. A break after the last would make an empty eleventh line.
  for (int i = 0; i < 10; ++i) text += "line " + std::to_string(i) + (i < 9 ? "\r" : "");
  Type(e, text);
  const auto lines = SendMessageA(e, EM_GETLINECOUNT, 0, 0);
  ASSERT_EQ(lines, 10);
  const auto first = SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0);
  EXPECT_GT(first, 0) << "scrolled down with the caret";
  // The caret is on the last line and the edit has scrolled just far enough to show it, so the
  // lines from the first visible one to the end fill the view.
  const LRESULT visible = 10 - first;
  EXPECT_GE(visible, 2);
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &info));
  EXPECT_EQ(info.nMin, 0);
  EXPECT_EQ(info.nMax, 9);
  EXPECT_EQ(info.nPage, static_cast<UINT>(visible));
  EXPECT_EQ(info.nPos, first);
  // A click on the top row lands on the first visible line.
  SendMessageA(e, WM_LBUTTONDOWN, MK_LBUTTON, At(1, 2));
  SendMessageA(e, WM_LBUTTONUP, 0, At(1, 2));
  DWORD sel = 0;
  SendMessageA(e, EM_GETSEL, reinterpret_cast<WPARAM>(&sel), 0);
  EXPECT_EQ(static_cast<LRESULT>(sel), SendMessageA(e, EM_LINEINDEX, static_cast<WPARAM>(first), 0));
  // Up to the first line brings it into view.
  for (int i = 0; i < 12; ++i) SendMessageA(e, WM_KEYDOWN, VK_UP, 0);
  // Twelve steps up are more than the nine needed from the last line; the rest do nothing.
  EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);

  log_.commands.clear();
  // The cases run as one chain, each from where the last one stopped. With three rows visible the
  // first line goes 1, 4, 7, 7, 2, 1, 0, 7, 0.
  struct Case {
    WORD code, pos;
    LRESULT first;
  } cases[] = {
      {SB_LINEDOWN, 0, 1},
      {SB_PAGEDOWN, 0, 1 + visible},
      {SB_BOTTOM, 0, 10 - visible},
      {SB_LINEDOWN, 0, 10 - visible},
      {SB_THUMBPOSITION, 2, 2},
      {SB_LINEUP, 0, 1},
      {SB_PAGEUP, 0, 0},
      {SB_THUMBTRACK, 50, 10 - visible},
      {SB_TOP, 0, 0},
  };
  for (const Case& c : cases) {
    SendMessageA(e, WM_VSCROLL, MAKEWPARAM(c.code, c.pos), 0);
    // The last possible first line is 10 - visible, and the smaller value allows for a page that
    // would go past it.
    EXPECT_EQ(SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0), std::min<LRESULT>(c.first, 10 - visible))
        << "code " << c.code;
    ASSERT_TRUE(GetScrollInfo(e, SB_VERT, &info));
    EXPECT_EQ(info.nPos, SendMessageA(e, EM_GETFIRSTVISIBLELINE, 0, 0));
  }
  const auto codes = CodesOf(7);
  // Nine requests, of which the SB_LINEDOWN after SB_BOTTOM cannot move. The count needs at most
  // four visible rows: with five, the page down would already reach the end and SB_BOTTOM would
  // not move either.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), EN_VSCROLL), 8) << "one for each move that scrolled";
}

std::string ClipboardText() {
  // The two bracketed answers tell an empty clipboard from one that could not be opened, so a
  // failed comparison shows which it was.
  std::string text = "<none>";
  if (!OpenClipboard(nullptr)) return "<busy>";
  // The text is copied while the memory is locked and unlocked afterwards. The handle still
  // belongs to the clipboard, so it is not freed here.
  if (HANDLE h = GetClipboardData(CF_TEXT)) text = static_cast<const char*>(GlobalLock(h)), GlobalUnlock(h);
  CloseClipboard();
  return text;
}

void SetClipboardText(const std::string& t) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  // One byte more than the text, for the terminating zero that CF_TEXT needs. The block must be
  // movable for the clipboard to accept it.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, t.size() + 1);
  memcpy(GlobalLock(h), t.c_str(), t.size() + 1);
  GlobalUnlock(h);
  // Once this succeeds the clipboard owns the block, so this function must not free it.
  EXPECT_EQ(SetClipboardData(CF_TEXT, h), h);
  CloseClipboard();
}

TEST_F(Controls, EditsCutCopyPasteClearAndUndoThroughTheClipboard) {
  HWND e = Make("EDIT", ES_AUTOHSCROLL, "call 555 0100", 1, RECT{10, 10, 300, 30});
  // Characters 5 to 8 of "call 555 0100" are the digits "555".
  SendMessageA(e, EM_SETSEL, 5, 8);
  SendMessageA(e, WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(), "555");
  EXPECT_EQ(Text(e), "call 555 0100");
  SendMessageA(e, EM_SETSEL, 0, 5);
  SendMessageA(e, WM_CUT, 0, 0);
  EXPECT_EQ(ClipboardText(), "call ");
  EXPECT_EQ(Text(e), "555 0100");
  // The remaining text is 8 characters long, so an empty selection at 8 puts the caret at the end
  // and the paste is added there.
  SendMessageA(e, EM_SETSEL, 8, 8);
  SendMessageA(e, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(e), "555 0100call ");
  SendMessageA(e, EM_UNDO, 0, 0);
  EXPECT_EQ(Text(e), "555 0100") << "the paste undone";
  SendMessageA(e, EM_SETSEL, 0, 4);
  SendMessageA(e, WM_CLEAR, 0, 0);
  EXPECT_EQ(Text(e), "0100");
  EXPECT_EQ(ClipboardText(), "call ") << "clearing leaves the clipboard alone";
  SendMessageA(e, EM_SETSEL, 2, 2);
  // With an empty selection there is nothing to copy, and the clipboard must not be emptied in the
  // attempt.
  SendMessageA(e, WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(), "call ") << "copying nothing leaves it";

  // What comes in is held to the control's rules.
  struct Case {
    // Each row gives a style, a limit (0 leaves the default), the text before, what is pasted and
    // the result. ES_NUMBER filters typing but not pasting, so "2a-3" goes in whole. With a limit
    // of 6, "ab" has room for four more characters and takes "cdef".
    DWORD style;
    int limit;
    const char* before;
    const char* pasted;
    const char* after;
  } cases[] = {
      {ES_READONLY, 0, "fixed", "more", "fixed"}, {ES_NUMBER, 0, "1", "2a-3", "12a-3"},
      {0, 6, "ab", "cdefgh", "abcdef"},           {0, 0, "", "first\r\nsecond", "first"},
      {ES_UPPERCASE, 0, "", "mixed", "MIXED"},    {ES_MULTILINE, 0, "", "first\r\nsecond", "first\r\nsecond"},
  };
  int id = 10;
  for (const Case& c : cases) {
    HWND t = Make("EDIT", c.style | ES_AUTOHSCROLL, c.before, id++, RECT{10, 40, 300, 80});
    if (c.limit) SendMessageA(t, EM_LIMITTEXT, static_cast<WPARAM>(c.limit), 0);
    // 99 is past the end of each text, so the caret stands at the end.
    SendMessageA(t, EM_SETSEL, 99, 99);
    SetClipboardText(c.pasted);
    SendMessageA(t, WM_PASTE, 0, 0);
    EXPECT_EQ(Text(t), c.after) << c.pasted;
    DestroyWindow(t);
  }
  // A password edit keeps its text off the clipboard.
  HWND secret = Make("EDIT", ES_PASSWORD | ES_AUTOHSCROLL, "hidden", 30);
  SendMessageA(secret, EM_SETSEL, 0, -1);
  SendMessageA(secret, WM_COPY, 0, 0);
  SendMessageA(secret, WM_CUT, 0, 0);
  // This is still what the last case above put on the clipboard, so neither the copy nor the cut
  // wrote to it. The cut must also leave the text in place, or it would be lost.
  EXPECT_EQ(ClipboardText(), "first\r\nsecond");
  EXPECT_EQ(Text(secret), "hidden");
  // Text past the clipboard's bound is not copied; the clipboard keeps what it had.
  const std::string huge(kClipboardMaxBytes, 'x');
  HWND big = Make("EDIT", ES_MULTILINE | ES_AUTOHSCROLL, "", 31);
  // A limit of 0 asks for the largest one the control allows, so that the ordinary limit plays no
  // part.
  SendMessageA(big, EM_LIMITTEXT, 0, 0);
  SetWindowTextA(big, huge.c_str());
  SendMessageA(big, EM_SETSEL, 0, -1);
  SendMessageA(big, WM_COPY, 0, 0);
  EXPECT_EQ(ClipboardText(), "first\r\nsecond");
}

// A subclass that lets only digits in, whichever way they come.
LRESULT DigitsOnly(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The filter does the paste itself: it reads the clipboard, keeps the digits and inserts them
  // with EM_REPLACESEL, which does not come back here as WM_PASTE. Returning 0 keeps the edit from
  // pasting the raw text as well.
  if (msg == WM_PASTE) {
    std::string t = ClipboardText(), kept;
    for (char c : t)
      if (c >= '0' && c <= '9') kept += c;
    SendMessageA(hwnd, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(kept.c_str()));
    return 0;
  }
  // Characters below 0x20 pass, since Backspace and the characters the Ctrl keys make are commands
  // and not text.
  if (msg == WM_CHAR && wParam >= 0x20 && (wParam < '0' || wParam > '9')) return 0;
  return CallWindowProcA(g_editProc, hwnd, msg, wParam, lParam);
}

TEST_F(Controls, TheClipboardKeysGoThroughMessagesASubclassSeesFirst) {
  HWND e = Make("EDIT", ES_AUTOHSCROLL, "", 1, RECT{10, 10, 300, 30});
  g_editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DigitsOnly)));
  SetFocus(e);
  SetClipboardText("+1 (555) 0100");
  // Ctrl must be down while the message is handled and not just when it is posted, so the queue is
  // pumped before the key is released. The second pump takes in what the release produced.
  auto press = [&](BYTE vk, bool control) {
    if (control) qz::input::Key(VK_CONTROL, true);
    PostMessageA(e, WM_KEYDOWN, vk, 1);
    Pump();
    if (control) qz::input::Key(VK_CONTROL, false);
    Pump();
  };
  press('V', true);
  // The digits of "+1 (555) 0100" are 1, 555 and 0100; the plus, the spaces and the brackets are
  // dropped.
  EXPECT_EQ(Text(e), "15550100") << "Ctrl+V is a WM_PASTE the filter sees";
  press('A', false);
  EXPECT_EQ(Text(e), "15550100");
  // Selects "1555", which the cut moves to the clipboard and leaves "0100".
  SendMessageA(e, EM_SETSEL, 0, 4);
  press('X', true);
  EXPECT_EQ(Text(e), "0100");
  EXPECT_EQ(ClipboardText(), "1555");
  press('Z', true);
  EXPECT_EQ(Text(e), "15550100") << "Ctrl+Z undoes the cut";
  SendMessageA(e, EM_SETSEL, 4, 8);
  press('C', true);
  EXPECT_EQ(ClipboardText(), "0100");
  // The older keys: Shift+Insert pastes, Ctrl+Insert copies, Shift+Delete cuts.
  SetClipboardText("9x9");
  SendMessageA(e, EM_SETSEL, 0, 0);
  // `press` handles just Ctrl, so Shift is held from outside around the whole call.
  qz::input::Key(VK_SHIFT, true);
  press(VK_INSERT, false);
  qz::input::Key(VK_SHIFT, false);
  // The filter makes "99" of "9x9", inserted at the front where the caret was placed.
  EXPECT_EQ(Text(e), "9915550100");
  SendMessageA(e, EM_SETSEL, 0, 2);
  press(VK_INSERT, true);
  EXPECT_EQ(ClipboardText(), "99");
  qz::input::Key(VK_SHIFT, true);
  // The copy left the first two characters selected, so Shift+Delete cuts that "99" and the number
  // before it is back.
  press(VK_DELETE, false);
  qz::input::Key(VK_SHIFT, false);
  EXPECT_EQ(Text(e), "15550100");
  SetWindowLongPtrA(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_editProc));
}

TEST_F(Controls, TheCaretBlinksOnThePlatformClock) {
  // Must come before the focus is set: the blink timer starts with the focus and has to run on the
  // clock the test moves.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  HWND e = Make("EDIT", ES_AUTOHSCROLL, "", 1, RECT{10, 10, 210, 30});
  SetFocus(e);
  RECT win, r;
  GetWindowRect(parent_, &win);
  GetWindowRect(e, &r);
  // The caret stands at the left margin of the empty edit.
  auto caretShown = [&] {
    const auto pic = Picture();
    // One pixel inside the left margin and five below the top. The edit is empty, so text colour
    // there can only be the caret.
    return pic.At(r.left - win.left + 1, r.top - win.top + 5) == GetSysColor(COLOR_WINDOWTEXT);
  };
  EXPECT_TRUE(caretShown());
  // Each 530 milliseconds turns the caret over: shown, hidden, shown.
  qz::clock::Advance(530);
  EXPECT_FALSE(caretShown());
  qz::clock::Advance(530);
  EXPECT_TRUE(caretShown());
  SetFocus(parent_);
  qz::clock::Advance(530);
  EXPECT_FALSE(caretShown());
}

// ---- list boxes ----

TEST_F(Controls, AListBoxKeepsItsItemsSortedOrInOrderWithDataAndFindsThemByPrefixOrWhole) {
  HWND sorted = Make("LISTBOX", LBS_SORT | LBS_NOTIFY, "", 1, RECT{10, 10, 110, 110});
  // The accented word is written as two literals because a hex escape takes in every hex digit
  // that follows, and the c of "clair" is one.
  for (const char* s : {"pear", "Apple", "banana", "apple pie",
                        "\xc9"
                        "clair"}) {
    EXPECT_GE(SendMessageA(sorted, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)), 0);
  }
  // Case does not count in the order, a word comes before a longer one that starts with it, and
  // the accented capital sorts after "pear".
  const char* order[] = {"Apple", "apple pie", "banana", "pear",
                         "\xc9"
                         "clair"};
  ASSERT_EQ(SendMessageA(sorted, LB_GETCOUNT, 0, 0), 5);
  for (int i = 0; i < 5; ++i) {
    char buf[32];
    EXPECT_EQ(SendMessageA(sorted, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf)),
              static_cast<LRESULT>(strlen(order[i])));
    EXPECT_STREQ(buf, order[i]);
    EXPECT_EQ(SendMessageA(sorted, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0), static_cast<LRESULT>(strlen(order[i])));
  }
  // A search starts after the given item and wraps round. From 1, "app" passes the end and finds
  // item 0; from 99, beyond the list, it starts at the top. LB_FINDSTRING matches a beginning and
  // the exact form a whole item, both without regard to case, accented letters included.
  struct Find {
    UINT msg;
    int after;
    const char* text;
    LRESULT want;
  } finds[] = {
      {LB_FINDSTRING, -1, "APP", 0},
      {LB_FINDSTRING, 0, "app", 1},
      {LB_FINDSTRING, 1, "app", 0},
      {LB_FINDSTRINGEXACT, -1, "APPLE", 0},
      {LB_FINDSTRINGEXACT, -1, "app", LB_ERR},
      {LB_FINDSTRING, -1, "\xe9", 4},
      {LB_FINDSTRING, -1, "kiwi", LB_ERR},
      {LB_FINDSTRING, 99, "pe", 3},
  };
  for (const Find& f : finds) {
    EXPECT_EQ(SendMessageA(sorted, f.msg, static_cast<WPARAM>(f.after), reinterpret_cast<LPARAM>(f.text)), f.want)
        << f.text << " after " << f.after;
  }
  HWND plain = Make("LISTBOX", 0, "", 2, RECT{120, 10, 220, 110});
  SendMessageA(plain, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("b"));
  SendMessageA(plain, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a"));
  // Inserting at 1 gives b, mid, a. An index of -1 appends at 3, and 9 is refused because the list
  // has just four items.
  EXPECT_EQ(SendMessageA(plain, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>("mid")), 1);
  EXPECT_EQ(SendMessageA(plain, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("end")), 3);
  EXPECT_EQ(SendMessageA(plain, LB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("far")), LB_ERR);
  EXPECT_EQ(SendMessageA(plain, LB_SETITEMDATA, 2, 0x1234), LB_OKAY);
  EXPECT_EQ(SendMessageA(plain, LB_GETITEMDATA, 2, 0), 0x1234);
  EXPECT_EQ(SendMessageA(plain, LB_GETITEMDATA, 9, 0), LB_ERR);
  // Selects "end", the last item. Deleting item 0 moves it to index 2, and deleting index 2 then
  // removes the selected item itself.
  EXPECT_EQ(SendMessageA(plain, LB_SETCURSEL, 3, 0), 3);
  EXPECT_EQ(SendMessageA(plain, LB_DELETESTRING, 0, 0), 3) << "the count left";
  EXPECT_EQ(SendMessageA(plain, LB_GETCURSEL, 0, 0), 2) << "the selection follows its item";
  EXPECT_EQ(SendMessageA(plain, LB_DELETESTRING, 2, 0), 2);
  EXPECT_EQ(SendMessageA(plain, LB_GETCURSEL, 0, 0), LB_ERR) << "its item went";
  EXPECT_EQ(SendMessageA(plain, LB_DELETESTRING, 7, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(plain, LB_GETTEXT, 7, 0), LB_ERR);
  SendMessageA(plain, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageA(plain, LB_GETCOUNT, 0, 0), 0);
}

TEST_F(Controls, AListBoxReportsTheUsersSelectionChangesOnlyWithLbsNotify) {
  HWND quiet = Make("LISTBOX", 0, "", 1, RECT{10, 10, 110, 110});
  HWND loud = Make("LISTBOX", LBS_NOTIFY, "", 2, RECT{120, 10, 220, 110});
  for (HWND l : {quiet, loud}) {
    for (const char* s : {"one", "two", "three"}) SendMessageA(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendMessageA(l, LB_SETCURSEL, 0, 0);  // the program's change: never reported
    SendMessageA(l, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageA(l, WM_KEYDOWN, VK_END, 0);
    SendMessageA(l, WM_KEYDOWN, VK_END, 0);  // no change, no report
    // Half a row down is the middle of the first row, so the click does not depend on the font's
    // height.
    const LRESULT h = SendMessageA(l, LB_GETITEMHEIGHT, 0, 0);
    SendMessageA(l, WM_LBUTTONDOWN, MK_LBUTTON, At(5, static_cast<int>(h) / 2));
    SendMessageA(l, WM_LBUTTONDBLCLK, MK_LBUTTON, At(5, static_cast<int>(h) / 2));
    SendMessageA(l, WM_CHAR, 't', 0);
    EXPECT_EQ(SendMessageA(l, LB_GETCURSEL, 0, 0), 1) << "'t' goes to the first item with t after the current";
  }
  EXPECT_TRUE(CodesOf(1).empty());
  const auto codes = CodesOf(2);
  // Down, the first End, the click on the top row and the letter t each change the selection. The
  // second End and the program's own LB_SETCURSEL do not.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), LBN_SELCHANGE), 4);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), LBN_DBLCLK), 1);
}

// ---- combo boxes ----

TEST_F(Controls, ADropDownListMirrorsTheListBoxMessagesAndShowsItsSelectionAsItsText) {
  HWND c = Make("COMBOBOX", CBS_DROPDOWNLIST | CBS_SORT, "", 4, RECT{10, 10, 160, 34});
  for (const char* s : {"Modem", "Cable", "LAN"}) SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  EXPECT_EQ(SendMessageA(c, CB_GETCOUNT, 0, 0), 3);
  // Sorted, the items are Cable 0, LAN 1 and Modem 2, and the exact search ignores case.
  EXPECT_EQ(SendMessageA(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("lan")), 1);
  EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(Text(c), "Modem");
  char buf[16];
  EXPECT_EQ(SendMessageA(c, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(buf)), 5);
  EXPECT_STREQ(buf, "Cable");
  EXPECT_EQ(SendMessageA(c, CB_SETITEMDATA, 1, 77), CB_OKAY);
  EXPECT_EQ(SendMessageA(c, CB_GETITEMDATA, 1, 0), 77);
  // Finds by beginning and selects in one step, which also changes the text shown.
  EXPECT_EQ(SendMessageA(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("ca")), 0);
  EXPECT_EQ(Text(c), "Cable");
  EXPECT_TRUE(CodesOf(4).empty()) << "the program's changes are not reported";
  // Closed, the arrow keys move the selection and report it.
  SendMessageA(c, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageA(c, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageA(c, WM_KEYDOWN, VK_DOWN, 0);  // already last
  EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(Text(c), "Modem");
  // From Cable, two steps reach Modem. The third has nowhere to go and is not reported.
  EXPECT_EQ(CodesOf(4), (std::vector<WORD>{CBN_SELCHANGE, CBN_SELCHANGE}));
  EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 0, 0), 2);
  SendMessageA(c, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageA(c, CB_GETCOUNT, 0, 0), 0);
  // With the items gone there is no selection left to show, so the text empties too.
  EXPECT_EQ(Text(c), "");
}

TEST_F(Controls, TheDroppedListPicksWhatIsClickedAndCancelsOnEscape) {
  HWND c = Make("COMBOBOX", CBS_DROPDOWNLIST, "", 4, RECT{10, 10, 160, 34});
  for (const char* s : {"one", "two", "three"}) SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendMessageA(c, CB_SETCURSEL, 0, 0);
  SendMessageA(c, CB_SHOWDROPDOWN, TRUE, 0);
  EXPECT_TRUE(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0));
  RECT comboRect, listRect;
  GetWindowRect(c, &comboRect);
  // The dropped list is a top-level window and not a child of the combo, so it is looked for among
  // all top-level windows by class, owner and visibility.
  HWND list = nullptr;
  for (HWND top = GetTopWindow(nullptr); top; top = GetWindow(top, GW_HWNDNEXT)) {
    char cls[16];
    GetClassNameA(top, cls, sizeof cls);
    if (!strcmp(cls, "LISTBOX") && GetWindow(top, GW_OWNER) == parent_ && IsWindowVisible(top)) list = top;
  }
  ASSERT_TRUE(list) << "the list drops as a visible pop-up";
  GetWindowRect(list, &listRect);
  EXPECT_EQ(listRect.top, comboRect.bottom);
  const LRESULT h = SendMessageA(c, CB_GETITEMHEIGHT, 0, 0);
  // The middle of the third row: with rows 16 high, 2 * 16 + 8 = 40.
  const LPARAM third = At(5, static_cast<int>(h * 2 + h / 2));
  SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, third);
  SendMessageA(list, WM_LBUTTONUP, 0, third);
  EXPECT_FALSE(SendMessageA(c, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(Text(c), "three");
  // The list has closed before the choice is reported, so a parent that handles CBN_SELCHANGE
  // finds the combo already shut.
  EXPECT_EQ(CodesOf(4), (std::vector<WORD>{CBN_DROPDOWN, CBN_CLOSEUP, CBN_SELENDOK, CBN_SELCHANGE}));
  log_.commands.clear();
  // Dropped, Down moves within the list; Escape puts the selection back.
  SendMessageA(c, CB_SHOWDROPDOWN, TRUE, 0);
  // Home moves the highlight to the first item while the list is open. Escape then goes back to
  // item 2, and no CBN_SELCHANGE is sent for the visit.
  SendMessageA(c, WM_KEYDOWN, VK_HOME, 0);
  SendMessageA(c, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(CodesOf(4), (std::vector<WORD>{CBN_DROPDOWN, CBN_CLOSEUP, CBN_SELENDCANCEL}));
}

// A combo given its dropped height (as templates give it) is only its field, whatever height it is
// given now or later, so it never covers the controls laid out below it.
TEST_F(Controls, AComboIsOnlyItsFieldWhateverHeightItIsGiven) {
  for (DWORD type : {DWORD{CBS_DROPDOWNLIST}, DWORD{CBS_DROPDOWN}}) {
    HWND c = Make("COMBOBOX", type, "", 4, RECT{10, 10, 160, 160});
    RECT r;
    GetWindowRect(c, &r);
    // The combo was asked to be 150 high, so the bounds below show that the request was not
    // followed. The measured height is what the later resize must keep.
    const int field = r.bottom - r.top;
    EXPECT_GE(field, 16) << type;
    EXPECT_LE(field, 30) << type;
    SetWindowPos(c, nullptr, 0, 0, 150, 300, SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(c, &r);
    EXPECT_EQ(r.bottom - r.top, field) << type;
    // Width, unlike height, follows the request.
    EXPECT_EQ(r.right - r.left, 150) << type;
    DestroyWindow(c);
  }
}

TEST_F(Controls, ADropDownComboEditsItsTextInAChildEdit) {
  HWND c = Make("COMBOBOX", CBS_DROPDOWN, "", 4, RECT{10, 10, 160, 34});
  // 1001 is the id a combo box gives its inner edit.
  HWND edit = GetDlgItem(c, 1001);
  ASSERT_TRUE(edit);
  SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("first"));
  SendMessageA(c, CB_SETCURSEL, 0, 0);
  EXPECT_EQ(Text(edit), "first");
  log_.commands.clear();
  // Selects "first", so the first letter typed replaces it and three letters make three changes.
  SendMessageA(edit, EM_SETSEL, 0, -1);
  Type(edit, "own");
  EXPECT_EQ(Text(c), "own");
  const auto codes = CodesOf(4);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), CBN_EDITCHANGE), 3);
  // The combo passes the limit on to its edit: "own" has room for one more letter, and the rest of
  // "ership" is refused.
  SendMessageA(c, CB_LIMITTEXT, 4, 0);
  Type(edit, "ership");
  EXPECT_EQ(Text(c), "owne");
}

// ---- scroll bars ----

TEST_F(Controls, ScrollInfoKeepsPageAndPositionInsideTheRange) {
  HWND bar = Make("SCROLLBAR", SBS_VERT, "", 1, RECT{10, 10, 26, 210});
  // The highest position is max - page + 1 when there is a page: 100 - 10 + 1 = 91, so 95 comes
  // down to 91. A page of 500 shrinks to the whole range, 101, and leaves 0 as the sole position.
  // With no page the position can reach the maximum.
  struct Case {
    int min, max;
    UINT page;
    int pos;
    UINT wantPage;
    int wantPos;
  } cases[] = {
      {0, 100, 10, 50, 10, 50}, {0, 100, 10, 95, 10, 91}, {0, 100, 0, 200, 0, 100},
      {0, 100, 500, 5, 101, 0}, {10, 20, 0, -5, 0, 10},   {5, 1, 0, 3, 0, 5},  // max below min becomes min
  };
  for (const Case& c : cases) {
    SCROLLINFO in{sizeof(SCROLLINFO), SIF_ALL, c.min, c.max, c.page, c.pos, 0};
    // The answer is the position after it was brought into range, not the one asked for.
    EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &in, TRUE), c.wantPos);
    SCROLLINFO out{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &out));
    EXPECT_EQ(out.nPage, c.wantPage) << c.min << ".." << c.max;
    EXPECT_EQ(out.nPos, c.wantPos) << c.min << ".." << c.max;
  }
  SetScrollRange(bar, SB_CTL, 0, 9, FALSE);
  // The new range 0..9 still holds the 5 left by the last case, so the range change did not move
  // it.
  EXPECT_EQ(SetScrollPos(bar, SB_CTL, 4, FALSE), 5) << "the old position, from the last case";
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 4);
  int lo = -1, hi = -1;
  EXPECT_TRUE(GetScrollRange(bar, SB_CTL, &lo, &hi));
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 9);
  // A window's own bars are kept per window and bar; SB_CTL needs a scroll-bar control.
  SetScrollRange(parent_, SB_VERT, 0, 50, FALSE);
  SetScrollPos(parent_, SB_VERT, 30, FALSE);
  SetScrollPos(parent_, SB_HORZ, 7, FALSE);
  EXPECT_EQ(GetScrollPos(parent_, SB_VERT), 30);
  EXPECT_EQ(GetScrollPos(parent_, SB_HORZ), 7);
  SCROLLINFO none{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  // The parent has bars of its own but is not a scroll bar control, so SB_CTL has nothing to
  // answer for. The 7 below names no bar at all.
  EXPECT_FALSE(GetScrollInfo(parent_, SB_CTL, &none));
  EXPECT_FALSE(GetScrollInfo(parent_, 7, &none));
}

TEST_F(Controls, AScrollBarTellsItsParentWhatThePointerAndKeysAskWithoutMovingItself) {
  HWND bar = Make("SCROLLBAR", SBS_VERT, "", 1, RECT{10, 10, 26, 210});
  SCROLLINFO in{sizeof(SCROLLINFO), SIF_ALL, 0, 100, 20, 0, 0};
  SetScrollInfo(bar, SB_CTL, &in, FALSE);
  // Arrows are 16 pixels at either end; the thumb (at the top) takes a fifth of the track.
  const struct {
    int y;
    WORD code;
  } clicks[] = {{5, SB_LINEUP}, {195, SB_LINEDOWN}, {150, SB_PAGEDOWN}};
  for (const auto& c : clicks) {
    log_.scrolls.clear();
    SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(8, c.y));
    SendMessageA(bar, WM_LBUTTONUP, 0, At(8, c.y));
    EXPECT_EQ(log_.scrolls, (std::vector<std::pair<UINT, WORD>>{{WM_VSCROLL, c.code}, {WM_VSCROLL, SB_ENDSCROLL}}))
        << c.y;
  }
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 0) << "the parent moves the bar";
  log_.scrolls.clear();
  // y = 20 is on the thumb, just below the arrow.
  SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(8, 20));
  SendMessageA(bar, WM_MOUSEMOVE, MK_LBUTTON, At(8, 100));
  SendMessageA(bar, WM_LBUTTONUP, 0, At(8, 100));
  // The press on the thumb reports nothing; the move, the final position and the end make three.
  ASSERT_EQ(log_.scrolls.size(), 3u);
  EXPECT_EQ(log_.scrolls[0].second, SB_THUMBTRACK);
  EXPECT_EQ(log_.scrolls[1].second, SB_THUMBPOSITION);
  EXPECT_EQ(log_.scrolls[2].second, SB_ENDSCROLL);
  SCROLLINFO track{sizeof(SCROLLINFO), SIF_TRACKPOS, 0, 0, 0, 0, 0};
  GetScrollInfo(bar, SB_CTL, &track);
  // The thumb moved 80 pixels of about 135 it can travel, over positions 0 to 81, so the tracked
  // position is near 48. The wide bounds leave room for rounding.
  EXPECT_GT(track.nTrackPos, 30);
  EXPECT_LT(track.nTrackPos, 70);
  log_.scrolls.clear();
  SendMessageA(bar, WM_KEYDOWN, VK_NEXT, 0);
  // `at` throws if nothing was logged, where an index would read past the end.
  EXPECT_EQ(log_.scrolls.at(0), (std::pair<UINT, WORD>{WM_VSCROLL, SB_PAGEDOWN}));
}

TEST_F(Controls, HeldDownAScrollArrowRepeatsOnTheClock) {
  // In force before the press, so that no repeat can come from real time passing during the test.
  qz::Clock::Scope manual(qz::ClockMode::Manual);
  HWND bar = Make("SCROLLBAR", SBS_HORZ, "", 1, RECT{10, 10, 210, 26});
  SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, At(5, 8));
  Pump();
  EXPECT_EQ(log_.scrolls.size(), 1u);
  // The first repeat comes after this longer wait and the next one 50 milliseconds later. The pump
  // after each step delivers the timer message.
  qz::clock::Advance(400);
  Pump();
  qz::clock::Advance(50);
  Pump();
  SendMessageA(bar, WM_LBUTTONUP, 0, At(5, 8));
  Pump();
  // One step from the press, one from each of the two repeats, and the end.
  ASSERT_EQ(log_.scrolls.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(log_.scrolls[i], (std::pair<UINT, WORD>{WM_HSCROLL, SB_LINELEFT}));
  EXPECT_EQ(log_.scrolls[3].second, SB_ENDSCROLL);
}

}  // namespace
