// The dialog manager: dialogs from templates modeless and modal, the controls' classes, ids and pixel
// rectangles from the base units, focus, default and cancel buttons, the keyboard interface, the item
// helpers, and a headless picture of a dialog's text inside its controls.
#include <gtest/gtest.h>

#include <map>

#include "dialog_support.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "kernel/clock.h"
#include "modules/modules.h"
#include "modules/tests/module_files.h"
#include "resources/container.h"
#include "resources/resourceapi.h"
#include "test_env.h"

using dlgtest::AlignedTemplate;
using dlgtest::Control;
using dlgtest::Key;
using dlgtest::Pump;
using dlgtest::TemplateWriter;

namespace {

// The radio ids run without a gap because CheckRadioButton is given kRadioA to kRadioC as a range
// and clears the other buttons in it.
constexpr int kName = 100, kAge = 101, kRadioA = 110, kRadioB = 111, kRadioC = 112, kApply = 120, kLabel = 130;

// What the dialog procedure saw.
struct Seen {
  LPARAM initParam = 0;
  HWND initFocus = nullptr;
  std::vector<int> commands;
  bool ownerDisabledInLoop = false;
  int endWith = 0;  // EndDialog on IDOK/IDCANCEL with the command id
  // The virtual key that the procedure posts to the focused control once messages are being
  // dispatched. Zero means no key, and quitInLoop wins when both are set.
  UINT keyAfterInit = 0;
  bool quitInLoop = false;
  HWND owner = nullptr;
  bool answerHelp = false;
  int helpAnswered = 0;
};
// The dialog procedure is a plain function with no pointer to the fixture, so it finds its record
// here. It dereferences this unchecked, so a dialog using it must live between SetUp and TearDown.
Seen* g_seen = nullptr;

// Records what arrives and plays the user's part in modal tests, where the test body is blocked
// inside the dialog call. FALSE leaves a message to the dialog manager's default handling.
INT_PTR RecordingDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      g_seen->initParam = lParam;
      g_seen->initFocus = reinterpret_cast<HWND>(wParam);
      // Posted rather than done at once: the focus is not settled during WM_INITDIALOG, and a
      // modal loop must already be running when the key or the quit arrives. Returning TRUE then
      // lets the dialog manager focus the control named in wParam.
      if (g_seen->keyAfterInit || g_seen->quitInLoop) PostMessageA(hwnd, WM_APP, 0, 0);
      return TRUE;
    case WM_APP:
      // Sampled here because the owner is enabled again by the time a modal call returns. Without
      // an owner it stays false.
      g_seen->ownerDisabledInLoop = g_seen->owner && !IsWindowEnabled(g_seen->owner);
      if (g_seen->quitInLoop)
        PostQuitMessage(3);
      else
        PostMessageA(GetFocus(), WM_KEYDOWN, g_seen->keyAfterInit, 1);
      return TRUE;
    case WM_HELP:
      // FALSE leaves the request to the default handling, which passes it on to the owner. TRUE
      // ends it at the dialog.
      if (!g_seen->answerHelp) return FALSE;
      ++g_seen->helpAnswered;
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;  // the controls' other notifications
      g_seen->commands.push_back(LOWORD(wParam));
      // endWith works as a switch, and its value is not used. The result is ten times the command
      // id, so IDOK ends with 10 and IDCANCEL with 20, which a test can tell from a bare id and
      // from the failure values 0 and -1.
      if (g_seen->endWith && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(hwnd, LOWORD(wParam) * 10);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

// The order is part of the tests: Tab and arrow keys follow it, the label's mnemonic goes to the
// edit right after it, and tests change items by index (2 is kAge, 6 is IDOK).
std::vector<TemplateWriter::Item> FormItems() {
  // WS_GROUP starts a group that runs up to the next control with that style. Marking kRadioA and
  // IDOK makes two groups, the three radio buttons and the three push buttons.
  auto group = [](TemplateWriter::Item it) {
    it.style |= WS_GROUP;
    return it;
  };
  return {
      Control(dlgtest::kStatic, kLabel, SS_LEFT, 7, 9, 40, 8, "&Name:"),
      Control(dlgtest::kEdit, kName, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER, 50, 7, 100, 14, "Ann"),
      Control(dlgtest::kEdit, kAge, ES_NUMBER | WS_TABSTOP | WS_BORDER, 50, 25, 40, 14, ""),
      group(Control(dlgtest::kButton, kRadioA, BS_AUTORADIOBUTTON | WS_TABSTOP, 7, 45, 50, 10, "A")),
      Control(dlgtest::kButton, kRadioB, BS_AUTORADIOBUTTON, 7, 57, 50, 10, "B"),
      Control(dlgtest::kButton, kRadioC, BS_AUTORADIOBUTTON, 7, 69, 50, 10, "C"),
      group(Control(dlgtest::kButton, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 40, 90, 50, 14, "OK")),
      Control(dlgtest::kButton, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 95, 90, 50, 14, "Cancel"),
      Control(dlgtest::kButton, kApply, BS_PUSHBUTTON | WS_TABSTOP, 150, 90, 50, 14, "Apply"),
  };
}

// Gives each test a fresh template and record. Tests may replace bytes_ or set owner_ before Open,
// which reads both. Modal tests pass bytes_ to the dialog call themselves and leave dlg_ null.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = &seen_;
    bytes_ = TemplateWriter(false).Build(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, 20, 10, 210,
                                         110, "Details", FormItems(), "MS Sans Serif", 8);
  }
  // The dialog goes before its owner, since destroying an owner also destroys the windows it owns.
  // IsWindow covers tests that have already destroyed theirs, and g_seen is cleared last because
  // messages handled until then may still reach the procedure.
  void TearDown() override {
    if (dlg_ && IsWindow(dlg_)) DestroyWindow(dlg_);
    if (owner_ && IsWindow(owner_)) DestroyWindow(owner_);
    Pump();
    g_seen = nullptr;
  }
  // With no extra style the current bytes_ are used, so a template a test has put there survives.
  // With one, bytes_ is rebuilt from FormItems and such a change is lost. The 77 is the value
  // expected back in WM_INITDIALOG.
  HWND Open(DWORD extraStyle = 0) {
    if (extraStyle) {
      bytes_ = TemplateWriter(false).Build(WS_POPUP | WS_CAPTION | DS_MODALFRAME | WS_VISIBLE | extraStyle, 20, 10, 210,
                                           110, "Details", FormItems(), "MS Sans Serif", 8);
    }
    // Win32 dialog calls expect the template on a DWORD boundary, so the bytes go through this
    // holder, which must outlive the call.
    AlignedTemplate t(bytes_);
    dlg_ = CreateDialogIndirectParamA(nullptr, t.get(), owner_, RecordingDlgProc, 77);
    Pump();
    return dlg_;
  }
  // The owner has the dialog class too, so searches for a leftover dialog must also match the
  // title "Details". It is made active so that a test can see the activation come back.
  HWND Owner() {
    owner_ = CreateWindowExA(0, "#32770", "owner", WS_POPUP | WS_VISIBLE, 100, 100, 500, 400, nullptr, nullptr, nullptr,
                             nullptr);
    SetActiveWindow(owner_);
    return owner_;
  }
  HWND Item(int id) const { return GetDlgItem(dlg_, id); }
  // Sends a key through the dialog manager as the message loop would.
  void Press(WPARAM vk) {
    // The message is addressed to whatever has the focus now, so successive presses follow the
    // focus as it moves. Each one must be consumed by the dialog manager.
    MSG m = Key(GetFocus(), vk);
    EXPECT_TRUE(IsDialogMessageA(dlg_, &m));
  }

  Seen seen_;
  std::vector<BYTE> bytes_;
  HWND dlg_ = nullptr;
  HWND owner_ = nullptr;
};

TEST_F(Dialogs, ControlsGetTheTemplatesClassesIdsAndPixelRectanglesFromSixByThirteenBaseUnits) {
  ASSERT_TRUE(Open());
  // Origin and size are rounded separately. For kAge, y 25 gives 40.625, so 41, and height 14
  // gives 22.75, so 23, which puts the bottom at 64. Mapping the bottom edge 39 directly would
  // give 63.
  struct Expect {
    int id;
    const char* cls;
    RECT rect;  // client coordinates: x*6/4, y*13/8, rounded
  } expected[] = {
      {kLabel, "STATIC", {11, 15, 71, 28}},  {kName, "EDIT", {75, 11, 225, 34}},
      {kAge, "EDIT", {75, 41, 135, 64}},     {kRadioA, "BUTTON", {11, 73, 86, 89}},
      {IDOK, "BUTTON", {60, 146, 135, 169}}, {kApply, "BUTTON", {225, 146, 300, 169}},
  };
  for (const Expect& e : expected) {
    HWND c = Item(e.id);
    ASSERT_TRUE(c) << e.id;
    char cls[32];
    GetClassNameA(c, cls, sizeof cls);
    EXPECT_STREQ(cls, e.cls) << e.id;
    EXPECT_EQ(GetDlgCtrlID(c), e.id);
    RECT r;
    GetWindowRect(c, &r);
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ScreenToClient(dlg_, &tl);
    ScreenToClient(dlg_, &br);
    EXPECT_EQ((RECT{tl.x, tl.y, br.x, br.y}), e.rect) << "control " << e.id;
  }
  RECT client;
  GetClientRect(dlg_, &client);
  // The template's size is that of the client area, not of the whole window: 210*6/4 is 315, and
  // 110*13/8 is 178.75, rounded to 179.
  EXPECT_EQ(client.right, 315);
  EXPECT_EQ(client.bottom, 179);
  char cls[32];
  GetClassNameA(dlg_, cls, sizeof cls);
  EXPECT_STREQ(cls, "#32770");
  EXPECT_TRUE(IsWindowVisible(dlg_));
  EXPECT_EQ(GetDialogBaseUnits(), MAKELONG(6, 13));
  // Four horizontal units make one base width and eight vertical units one base height, so this
  // rectangle maps to exact multiples of 6 and 13.
  RECT units{4, 8, 8, 16};
  ASSERT_TRUE(MapDialogRect(dlg_, &units));
  EXPECT_EQ(units, (RECT{6, 13, 12, 26}));
  // Text, font and extended frame come from the template.
  {
    char t[16];
    GetWindowTextA(Item(kName), t, sizeof t);
    EXPECT_STREQ(t, "Ann");
  }
  auto font = reinterpret_cast<HFONT>(SendMessageA(dlg_, WM_GETFONT, 0, 0));
  ASSERT_TRUE(font);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(Item(kName), WM_GETFONT, 0, 0)), font);
  LOGFONTA lf{};
  ASSERT_TRUE(GetObjectA(font, sizeof lf, &lf));
  EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif");
  // 8*96/72 is 10.67, rounded to 11. The minus sign asks for character height rather than cell
  // height.
  EXPECT_EQ(lf.lfHeight, -11) << "8 points at 96 dots per inch";
  // The template asks for DS_MODALFRAME and names no extended style here, so this bit has to be
  // derived from it.
  EXPECT_TRUE(GetWindowLongA(dlg_, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
}

TEST_F(Dialogs, InitDialogGetsTheParameterAndTheFirstTabStopWhichTakesTheFocusWithItsTextSelected) {
  ASSERT_TRUE(Open());
  EXPECT_EQ(seen_.initParam, 77);
  EXPECT_EQ(seen_.initFocus, Item(kName));
  EXPECT_EQ(GetFocus(), Item(kName));
  // Starting at 9 makes a call that writes nothing fail. "Ann" fully selected reads as 0 to 3.
  DWORD start = 9, end = 9;
  SendMessageA(Item(kName), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 3u);
}

TEST_F(Dialogs, TabAndShiftTabWalkTheTabStopsSkippingDisabledAndHiddenOnesAndWrap) {
  ASSERT_TRUE(Open());
  EnableWindow(Item(kAge), FALSE);
  ShowWindow(Item(IDCANCEL), SW_HIDE);
  // From kName the walk passes the disabled kAge, enters the radio group at its one tab stop,
  // passes the hidden Cancel button and wraps from kApply to kName.
  const int forward[] = {kRadioA, IDOK, kApply, kName, kRadioA};
  for (int id : forward) {
    Press(VK_TAB);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), id);
  }
  // A Tab message does not carry the Shift state, so the key is held down in the input state
  // instead. It must be released below, or later Tabs would also run backwards.
  qz::input::Key(VK_SHIFT, true);
  Press(VK_TAB);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), kName);
  Press(VK_TAB);
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), kApply);
  qz::input::Key(VK_SHIFT, false);
  // With no starting control the search begins at the ends: the first tab stop going forward, the
  // last going back.
  EXPECT_EQ(GetNextDlgTabItem(dlg_, nullptr, FALSE), Item(kName));
  EXPECT_EQ(GetNextDlgTabItem(dlg_, nullptr, TRUE), Item(kApply));
}

// The help requests a window got: the control and handle each names.
std::vector<std::pair<int, HWND>> g_helpAsked;
// Notes just the requests that are well formed and name a window, so a badly filled HELPINFO shows
// up as a missing entry. TRUE stops the request here.
LRESULT HelpOwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_HELP) {
    const auto* help = reinterpret_cast<const HELPINFO*>(lParam);
    if (help && help->cbSize == sizeof(HELPINFO) && help->iContextType == HELPINFO_WINDOW) {
      g_helpAsked.emplace_back(help->iCtrlId, static_cast<HWND>(help->hItemHandle));
    }
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Dialogs, F1AsksForHelpAboutTheFocusedControlAndHelpTheDialogLeavesGoesToItsOwner) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HelpOwnerProc;
  wc.lpszClassName = "HelpOwner";
  ASSERT_TRUE(RegisterClassA(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
  // Owner() is not used because this owner needs the class whose procedure records help requests.
  // Setting owner_ still makes Open attach to it and TearDown clean it up.
  owner_ = CreateWindowExA(0, "HelpOwner", "owner", WS_POPUP | WS_VISIBLE, 100, 100, 500, 400, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_TRUE(owner_);
  ASSERT_TRUE(Open());
  g_helpAsked.clear();
  SendMessageA(dlg_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(kAge)), TRUE);
  Press(VK_F1);
  Pump();
  EXPECT_EQ(g_helpAsked, (std::vector<std::pair<int, HWND>>{{kAge, Item(kAge)}}));

  // Alt+F1 is no request for help, and a dialog that answers help keeps it.
  g_helpAsked.clear();
  // Bit 29 of lParam says that Alt is down, and the low 1 is the repeat count. answerHelp is still
  // off at this point, so a wrongly sent request would reach the owner and show in g_helpAsked.
  MSG alt{GetFocus(), WM_SYSKEYDOWN, VK_F1, 1 | (1 << 29), 0, {0, 0}};
  IsDialogMessageA(dlg_, &alt);
  Pump();
  seen_.answerHelp = true;
  Press(VK_F1);
  Pump();
  EXPECT_TRUE(g_helpAsked.empty());
  EXPECT_EQ(seen_.helpAnswered, 1);

  // The keyboard's own F1 goes the same way as the dialog manager's.
  seen_.answerHelp = false;
  SetForegroundWindow(dlg_);
  // This goes in as keyboard input rather than through IsDialogMessageA, hence the foreground call
  // before it. Press and release together must give exactly one request.
  qz::input::Key(VK_F1, true);
  qz::input::Key(VK_F1, false);
  Pump();
  EXPECT_EQ(g_helpAsked, (std::vector<std::pair<int, HWND>>{{kAge, Item(kAge)}}));
  // Both windows go before the class, because a class with a live window cannot be unregistered.
  DestroyWindow(dlg_);
  DestroyWindow(owner_);
  UnregisterClassA("HelpOwner", nullptr);
}

TEST_F(Dialogs, ArrowsMoveWithinARadioGroupCheckingAsTheyGoAndWrapInsideIt) {
  ASSERT_TRUE(Open());
  SendMessageA(dlg_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(kRadioA)), TRUE);
  // The third Down wraps from C to A instead of going on to OK, whose WS_GROUP ends the radio
  // group. Up from A wraps to C, and Left steps back just as Up does.
  const struct {
    WPARAM key;
    int focus;
  } steps[] = {{VK_DOWN, kRadioB}, {VK_DOWN, kRadioC}, {VK_DOWN, kRadioA}, {VK_UP, kRadioC}, {VK_LEFT, kRadioB}};
  for (const auto& s : steps) {
    Press(s.key);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), s.focus);
    for (int id : {kRadioA, kRadioB, kRadioC}) {
      EXPECT_EQ(IsDlgButtonChecked(dlg_, id), id == s.focus ? BST_CHECKED : BST_UNCHECKED) << id;
    }
  }
  // The second group has no closing WS_GROUP and runs to the last control, so going back from its
  // first button wraps to kApply.
  EXPECT_EQ(GetNextDlgGroupItem(dlg_, Item(IDOK), FALSE), Item(IDCANCEL));
  EXPECT_EQ(GetNextDlgGroupItem(dlg_, Item(IDOK), TRUE), Item(kApply));
}

TEST_F(Dialogs, EnterPressesTheFocusedPushButtonElseTheDefaultOneAndEscapeCancels) {
  ASSERT_TRUE(Open());
  Press(VK_RETURN);  // focus in the edit: the default button
  SendMessageA(dlg_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(kApply)), TRUE);
  Press(VK_RETURN);  // a push button with the focus presses itself
  Press(VK_ESCAPE);
  // After this the default id is kApply, so Enter in the edit adds a second kApply at the end of
  // the command list. The button styles must follow: kApply becomes the default type and IDOK a
  // plain push button.
  SendMessageA(dlg_, DM_SETDEFID, kApply, 0);
  SendMessageA(dlg_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(kName)), TRUE);
  Press(VK_RETURN);
  EXPECT_EQ(seen_.commands, (std::vector<int>{IDOK, kApply, IDCANCEL, kApply}));
  EXPECT_EQ(SendMessageA(dlg_, DM_GETDEFID, 0, 0), MAKELONG(kApply, DC_HASDEFID));
  EXPECT_EQ(GetWindowLongA(Item(kApply), GWL_STYLE) & BS_TYPEMASK, static_cast<LONG>(BS_DEFPUSHBUTTON));
  EXPECT_EQ(GetWindowLongA(Item(IDOK), GWL_STYLE) & BS_TYPEMASK, static_cast<LONG>(BS_PUSHBUTTON));
  // A disabled cancel button stops Escape and WM_CLOSE; an enabled one gets WM_CLOSE as IDCANCEL.
  seen_.commands.clear();
  EnableWindow(Item(IDCANCEL), FALSE);
  Press(VK_ESCAPE);
  SendMessageA(dlg_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(seen_.commands.empty());
  EnableWindow(Item(IDCANCEL), TRUE);
  SendMessageA(dlg_, WM_CLOSE, 0, 0);
  EXPECT_EQ(seen_.commands, (std::vector<int>{IDCANCEL}));
  EXPECT_TRUE(IsWindow(dlg_)) << "WM_CLOSE of a dialog does not destroy it";
}

TEST_F(Dialogs, WithoutADefaultButtonEnterMeansIdOk) {
  auto items = FormItems();
  // Item 6 is IDOK. Swapping its type bits leaves the template with no default button, and Open()
  // without an extra style keeps these bytes.
  items[6].style = (items[6].style & ~BS_TYPEMASK) | BS_PUSHBUTTON;
  bytes_ = TemplateWriter(true).Build(WS_POPUP | WS_VISIBLE, 0, 0, 210, 110, "", items, "Tahoma", 8);
  ASSERT_TRUE(Open());
  // Zero means that the high word lacks DC_HASDEFID. Enter must still send IDOK.
  EXPECT_EQ(SendMessageA(dlg_, DM_GETDEFID, 0, 0), 0);
  Press(VK_RETURN);
  EXPECT_EQ(seen_.commands, (std::vector<int>{IDOK}));
}

TEST_F(Dialogs, AModalDialogDisablesItsOwnerEndsWithItsResultAndGivesTheOwnerBackTheActivation) {
  Owner();
  for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
    // Assigning in place keeps g_seen valid, as it points to this object, and clears what the
    // previous round recorded.
    seen_ = Seen{};
    seen_.owner = owner_;
    seen_.endWith = 1;
    seen_.keyAfterInit = static_cast<UINT>(key);
    AlignedTemplate t(bytes_);
    // This blocks until the procedure calls EndDialog. WM_INITDIALOG posts WM_APP, WM_APP posts
    // the key, and the key becomes a command: Escape returns 20, Enter 10.
    const INT_PTR r = DialogBoxIndirectParamA(nullptr, t.get(), owner_, RecordingDlgProc, 5);
    EXPECT_EQ(r, key == VK_ESCAPE ? IDCANCEL * 10 : IDOK * 10);
    EXPECT_TRUE(seen_.ownerDisabledInLoop);
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_EQ(GetActiveWindow(), owner_);
    EXPECT_FALSE(FindWindowA("#32770", "Details")) << "the dialog is gone";
  }
}

TEST_F(Dialogs, AQuitMessageEndsAModalLoopAndIsPostedAgainForTheOuterLoop) {
  Owner();
  seen_.owner = owner_;
  seen_.quitInLoop = true;
  AlignedTemplate t(bytes_);
  // EndDialog is never called on this path, so the result is 0.
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, t.get(), owner_, RecordingDlgProc, 0), 0);
  EXPECT_TRUE(seen_.ownerDisabledInLoop);
  EXPECT_TRUE(IsWindowEnabled(owner_));
  MSG m;
  // Taking the message out also matters for what follows, since a WM_QUIT left in the queue would
  // end a later message loop.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(FindWindowA("#32770", "Details"));
}

TEST_F(Dialogs, DsCenterCentresOnTheScreenAndPositionsAreRelativeToTheOwner) {
  Owner();
  ASSERT_TRUE(Open());
  RECT r;
  GetWindowRect(dlg_, &r);
  POINT origin{0, 0};
  ClientToScreen(owner_, &origin);
  RECT frame{0, 0, 0, 0};
  // Growing an empty rectangle gives the frame's margins, with left and top negative. The
  // template's 20,10 maps to 30,16 for the client area, so the window's corner lies outside that
  // point by the frame.
  AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_DLGMODALFRAME);
  EXPECT_EQ(r.left, origin.x + 30 + frame.left);
  EXPECT_EQ(r.top, origin.y + 16 + frame.top);
  DestroyWindow(dlg_);
  ASSERT_TRUE(Open(DS_CENTER));
  GetWindowRect(dlg_, &r);
  // Left plus right is twice the centre, which equals the width of a 1024 by 768 screen. An odd
  // size cannot be centred exactly, hence the one pixel allowed.
  EXPECT_LE(std::abs((r.left + r.right) - 1024), 1);
  EXPECT_LE(std::abs((r.top + r.bottom) - 768), 1);
}

TEST_F(Dialogs, ItemHelpersSetAndReadTextNumbersAndChecks) {
  ASSERT_TRUE(Open());
  // The cases sit on both sides of each limit: 4294967295 fits unsigned and one more fails,
  // 2147483648 fails as signed while -2147483648 passes. A failure gives value 0 and ok FALSE,
  // which tells it from a real zero.
  struct IntCase {
    const char* text;
    BOOL isSigned;
    UINT value;
    BOOL ok;
  } ints[] = {
      {"42", FALSE, 42, TRUE},
      {" 17 ", FALSE, 17, TRUE},
      {"-5", TRUE, static_cast<UINT>(-5), TRUE},
      {"-5", FALSE, 0, FALSE},
      {"4294967295", FALSE, 4294967295u, TRUE},
      {"4294967296", FALSE, 0, FALSE},
      {"2147483648", TRUE, 0, FALSE},
      {"-2147483648", TRUE, 0x80000000u, TRUE},
      {"12a", FALSE, 0, FALSE},
      {"", FALSE, 0, FALSE},
      {"+7", TRUE, 7, TRUE},
  };
  for (const IntCase& c : ints) {
    // kAge has ES_NUMBER, but that style restricts typing and not text set by a program, so signs,
    // blanks and letters get through to the parser.
    SetDlgItemTextA(dlg_, kAge, c.text);
    // 99 is neither TRUE nor FALSE, so the check fails if the call leaves ok untouched.
    BOOL ok = 99;
    EXPECT_EQ(GetDlgItemInt(dlg_, kAge, &ok, c.isSigned), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  SetDlgItemInt(dlg_, kAge, static_cast<UINT>(-12), TRUE);
  char buf[16];
  EXPECT_EQ(GetDlgItemTextA(dlg_, kAge, buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "-12");
  SetDlgItemInt(dlg_, kAge, 3000000000u, FALSE);
  GetDlgItemTextA(dlg_, kAge, buf, sizeof buf);
  EXPECT_STREQ(buf, "3000000000");
  // Four bytes hold three characters and the terminating null, and the count returned leaves out
  // the null.
  EXPECT_EQ(GetDlgItemTextA(dlg_, kAge, buf, 4), 3u) << "cut to the buffer";
  EXPECT_STREQ(buf, "300");

  EXPECT_TRUE(CheckRadioButton(dlg_, kRadioA, kRadioC, kRadioB));
  EXPECT_EQ(IsDlgButtonChecked(dlg_, kRadioA), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg_, kRadioB), BST_CHECKED);
  CheckRadioButton(dlg_, kRadioA, kRadioC, kRadioC);
  EXPECT_EQ(IsDlgButtonChecked(dlg_, kRadioB), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg_, kRadioC), BST_CHECKED);
  EXPECT_EQ(SendDlgItemMessageA(dlg_, kRadioC, BM_GETCHECK, 0, 0), BST_CHECKED);

  SetLastError(0);
  EXPECT_EQ(GetDlgItem(dlg_, 999), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
  EXPECT_FALSE(SetDlgItemTextA(dlg_, 999, "x"));
  EXPECT_EQ(SendDlgItemMessageA(dlg_, 999, WM_GETTEXTLENGTH, 0, 0), 0);
}

TEST_F(Dialogs, BadTemplatesAndMissingResourcesFailCleanly) {
  SetLastError(0);
  EXPECT_EQ(CreateDialogParamA(nullptr, MAKEINTRESOURCEA(4242), nullptr, RecordingDlgProc, 0), nullptr);
  EXPECT_NE(GetLastError(), 0u);
  // The modal call reports failure as -1, while the modeless one returns a null handle.
  EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(4242), nullptr, RecordingDlgProc, 0), -1);
  // A control of an unknown class fails the dialog and leaves no window behind.
  auto items = FormItems();
  // Item 2 is kAge. Its ordinal is cleared so that the class is looked up by text. Two good
  // controls come before it, so the failure strikes a partly built dialog that must be taken down
  // again.
  items[2].classOrdinal = 0;
  items[2].classText = "NoSuchClass";
  AlignedTemplate t(TemplateWriter(false).Build(WS_POPUP, 0, 0, 100, 100, "Broken", items));
  SetLastError(0);
  EXPECT_EQ(CreateDialogIndirectParamA(nullptr, t.get(), nullptr, RecordingDlgProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  EXPECT_FALSE(FindWindowA(nullptr, "Broken"));
}

TEST_F(Dialogs, MnemonicsMoveFromALabelToTheNextControlAndPressButtons) {
  ASSERT_TRUE(Open());
  // The template's text "Apply" has no ampersand, so the button gets its mnemonic here.
  SetWindowTextA(Item(kApply), "&Apply");
  SendMessageA(dlg_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(kRadioA)), TRUE);
  MSG alt{Item(kRadioA), WM_SYSCHAR, 'n', 0, 0, {0, 0}};
  EXPECT_TRUE(IsDialogMessageA(dlg_, &alt));
  EXPECT_EQ(GetFocus(), Item(kName)) << "&Name: hands the focus to the edit after it";
  MSG typed{Item(kName), WM_CHAR, 'a', 0, 0, {0, 0}};
  EXPECT_TRUE(IsDialogMessageA(dlg_, &typed));
  EXPECT_TRUE(seen_.commands.empty()) << "an edit takes its letters";
  SendMessageA(dlg_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(kRadioA)), TRUE);
  // A radio button does not ask for characters as an edit does, so a letter without Alt works as a
  // mnemonic. The radio button labelled "A" has no ampersand and does not compete for it.
  MSG bare{Item(kRadioA), WM_CHAR, 'A', 0, 0, {0, 0}};
  EXPECT_TRUE(IsDialogMessageA(dlg_, &bare));
  EXPECT_EQ(GetFocus(), Item(kApply));
  EXPECT_EQ(seen_.commands, (std::vector<int>{kApply}));
}

TEST_F(Dialogs, TemplatesOfAModuleOpenByIdAndByNameAndACutOneIsRefusedWithinItsResource) {
  using qz::res::ResourceId;
  qz::res::ResourceContainerBuilder b;
  b.Add(ResourceId::Id(kRtDialog), ResourceId::Id(200), 0x0409, bytes_);
  // Six bytes are missing from the end, so the last control runs past its resource. The loader
  // must stop at the resource's own size and not read on into what follows.
  b.Add(ResourceId::Id(kRtDialog), ResourceId::Name("SHORT"), 0x0409,
        std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(bytes_.size() - 6)));
  modtest::WriteHostFile(qztest::Root() + "/drive_c/res/dialogs.lrc", b.Build());
  HMODULE module = LoadLibraryA("C:\\res\\dialogs.lrc");
  ASSERT_TRUE(module) << GetLastError();
  dlg_ = CreateDialogParamA(module, MAKEINTRESOURCEA(200), nullptr, RecordingDlgProc, 3);
  ASSERT_TRUE(dlg_);
  EXPECT_EQ(seen_.initParam, 3);
  EXPECT_TRUE(GetDlgItem(dlg_, kApply));
  DestroyWindow(dlg_);
  // This dialog is finished, and the modal call below does not store its handle here.
  dlg_ = nullptr;
  seen_ = Seen{};
  seen_.endWith = 1;
  seen_.keyAfterInit = VK_RETURN;
  // "#200" is the text form of integer id 200, so it must find the same template.
  EXPECT_EQ(DialogBoxParamA(module, "#200", nullptr, RecordingDlgProc, 0), IDOK * 10);
  SetLastError(0);
  // The resource was stored as "SHORT", so the lookup ignores case. Failure must then come from
  // the cut data and not from a missing name.
  EXPECT_EQ(CreateDialogParamA(module, "short", nullptr, RecordingDlgProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(DialogBoxParamA(module, "short", nullptr, RecordingDlgProc, 0), -1);
  FreeLibrary(module);
}

// Whether a colour is that of text drawn on a control (dark) rather than a face or a frame.
bool Dark(COLORREF c) { return GetRValue(c) < 0x40 && GetGValue(c) < 0x40 && GetBValue(c) < 0x40; }

TEST_F(Dialogs, AHeadlessPictureShowsEachControlsTextInsideItAndTheFacesInTheirColours) {
  ASSERT_TRUE(Open());
  SetFocus(Item(kRadioA));  // nothing blinks in the picture
  InvalidateRect(dlg_, nullptr, TRUE);
  // The child windows are invalidated one by one as well, so that each control is redrawn and not
  // just the dialog's own area.
  for (HWND c = GetWindow(dlg_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) InvalidateRect(c, nullptr, TRUE);
  UpdateWindow(dlg_);
  Pump();
  qz::display::Picture pic;
  ASSERT_TRUE(qz::display::CopySurface(dlg_, pic));
  // The picture a person can look at, and what it holds is the surface.
  const std::string png = qztest::Root() + "/dialog.png";
  ASSERT_TRUE(qz::display::WritePng(png, pic));
  qz::display::Picture back;
  ASSERT_TRUE(qz::display::ReadPng(png, back));
  EXPECT_EQ(back.pixels, pic.pixels);
  RECT win;
  GetWindowRect(dlg_, &win);
  auto inPicture = [&](HWND c) {
    RECT r;
    GetWindowRect(c, &r);
    // The picture starts at the dialog window's top left corner, frame included, so screen
    // coordinates are shifted by that corner.
    OffsetRect(&r, -win.left, -win.top);
    return r;
  };
  // Dark pixels inside a control's rectangle, shrunk by its edges.
  auto darkInside = [&](HWND c, int inset) {
    RECT r = inPicture(c);
    InflateRect(&r, -inset, -inset);
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) n += Dark(pic.At(x, y));
    }
    return n;
  };
  for (int id : {kLabel, kName, kRadioA, kRadioB, IDCANCEL, kApply}) {
    EXPECT_GT(darkInside(Item(id), 3), 5) << "text of control " << id;
  }
  EXPECT_EQ(darkInside(Item(kAge), 3), 0) << "an empty edit shows no text";
  // Faces: the dialog and buttons in the button face, edits in the window colour.
  const RECT age = inPicture(Item(kAge));
  EXPECT_EQ(pic.At((age.left + age.right) / 2, (age.top + age.bottom) / 2), GetSysColor(COLOR_WINDOW));
  const RECT cancel = inPicture(Item(IDCANCEL));
  // Three pixels in is past the raised edge and still short of the centred caption, so the plain
  // face shows.
  EXPECT_EQ(pic.At(cancel.left + 3, cancel.top + 3), GetSysColor(COLOR_BTNFACE));
  EXPECT_EQ(pic.At(cancel.left, cancel.top), GetSysColor(COLOR_BTNHIGHLIGHT)) << "a raised edge";
  // Right and bottom are exclusive, so the last pixel is one less on both axes.
  EXPECT_EQ(pic.At(cancel.right - 1, cancel.bottom - 1), GetSysColor(COLOR_3DDKSHADOW));
  const RECT ok = inPicture(Item(IDOK));
  EXPECT_EQ(pic.At(ok.left, ok.top), GetSysColor(COLOR_WINDOWFRAME)) << "the default button's frame";
  POINT gap{0, 0};
  ClientToScreen(dlg_, &gap);
  // Client point 2,2 is bare dialog, because the nearest controls start 11 pixels in.
  EXPECT_EQ(pic.At(gap.x - win.left + 2, gap.y - win.top + 2), GetSysColor(COLOR_BTNFACE));
  // Text stays inside the controls: between the label and the edit nothing dark.
  const RECT label = inPicture(Item(kLabel));
  const RECT name = inPicture(Item(kName));
  // The strip is narrow: the label ends at client x 71 and the edit starts at 75. Text running
  // over the label's right edge would land in it.
  for (int x = label.right; x < name.left; ++x) {
    for (int y = label.top; y < label.bottom; ++y) EXPECT_FALSE(Dark(pic.At(x, y))) << x << "," << y;
  }
}

}  // namespace
