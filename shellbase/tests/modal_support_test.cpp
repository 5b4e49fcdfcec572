// Modal support: boxes shown through ShowMessageBox(Id) and dialogs registered with CModalSupport are
// ended by the dismiss call with their own results, newest first, by text when one is given; nothing
// else is touched, neither an unregistered window of this process nor any window of another process;
// and the application's message-box routine (caption, icon, help context, supported requests).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/afxwin.h"
#include "shellbase/modal_support.h"
#include "modules/modules.h"
#include "resource_ids.h"
#include "test_env.h"

namespace {

// Opens real message boxes and dialogs and ends them from inside their own loops. A box blocks its
// caller, so CStepWnd runs the test's steps one per posted message: Next is called before a box
// opens, and that box's loop then delivers the following step. Steps call the dismiss functions
// and look at the windows, while the blocked calls return the results under test. PhoneApp sends
// boxes through the application's routine and records what it tells the host. The last test starts
// a second process and keeps in step with it through marker files.
HMODULE LoadTestModule() {
  std::string path = MODAL_TEST_RES;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return LoadLibraryA(("Z:" + path).c_str());
}

// What the routine told the main dialog.
class RecordingHost : public IMessageBoxHost {
 public:
  void BringToFront() override { ++fronts; }
  void SetHelpContext(DWORD c) override {
    current = c;
    contexts.push_back(c);
  }
  void FocusMainDialog() override { ++focused; }
  int fronts = 0, focused = 0;
  // The latest context alone would hide one that was set and cleared again, so contexts keeps the
  // whole sequence.
  DWORD current = 0;
  std::vector<DWORD> contexts;
};

class PhoneApp : public CWinApp {
 public:
  // AfxMessageBox goes through this virtual too, so plain framework boxes take the same routine as
  // ShowMessageBox.
  int DoMessageBox(LPCSTR text, UINT type, UINT prompt) override {
    return RunPhoneMessageBox(this, text, type, prompt, &host);
  }
  RecordingHost host;
};

// The main window: runs the test's steps one per posted message, so a step that opens a box has the
// next one run inside that box's loop.
class CStepWnd : public CWnd {
 public:
  std::vector<std::function<void()>> steps;
  std::function<void()> onHelp;  // the framework's help command
  void Next() { PostMessage(WM_APP); }
  // Rewinds the position as well, which a test needs when it runs a new list for each case.
  // Assigning steps directly works only while no step has run.
  void Reset(std::vector<std::function<void()>> s) {
    steps = std::move(s);
    at_ = 0;
  }

 protected:
  void OnHelp() {
    if (onHelp) onHelp();
  }
  LRESULT OnStep(WPARAM, LPARAM) {
    // A message beyond the last step is ignored.
    if (at_ < steps.size()) {
      // The step is copied and the position moved on before the call, because the step may open a
      // box whose loop enters OnStep again; the nested call must find the next step, not this one.
      auto f = steps[at_++];
      f();
    }
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 private:
  size_t at_ = 0;
};
BEGIN_MESSAGE_MAP(CStepWnd, CWnd)
ON_MESSAGE(WM_APP, OnStep)
ON_COMMAND(qz::afx::kIdHelp, OnHelp)
END_MESSAGE_MAP()

// A dialog of this process that nobody registered; it counts the commands it gets.
class CCountingDlg : public CDialog {
 public:
  CCountingDlg() : CDialog(320) {}
  int commands = 0;
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    // Counted before the base class acts, so even a command that closes the dialog is seen.
    ++commands;
    return CDialog::OnCommand(w, l);
  }
};

// Longer texts are cut to 255 characters, which leaves room for the ending zero.
std::string Text(HWND h) {
  char b[256] = {};
  GetWindowTextA(h, b, sizeof b);
  return b;
}

class ModalSupport : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadTestModule();
    ASSERT_TRUE(module_) << MODAL_TEST_RES;
    AfxSetResourceHandle(module_);
    ASSERT_TRUE(main_.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr));
    app_.m_pMainWnd = &main_;
    // Makes the main window active first, so that tests can check that activation comes back to it
    // after a box.
    SetActiveWindow(main_.m_hWnd);
  }
  void TearDown() override {
    app_.m_pMainWnd = nullptr;
    if (main_.m_hWnd) main_.DestroyWindow();
    AfxSetResourceHandle(nullptr);
    if (module_) FreeLibrary(module_);
    // Checked after every test: an entry still registered here means that some box or dialog was
    // not taken off the list.
    EXPECT_EQ(qz::shell::ModalEntryCount(), 0);
  }
  // The box on screen: the active window while its loop runs.
  static HWND Box() { return GetActiveWindow(); }

  PhoneApp app_;
  CStepWnd main_;
  HMODULE module_ = nullptr;
};

TEST_F(ModalSupport, TwoNestedBoxesAreBothEndedEachWithItsOwnResult) {
  int inner = 0, entries = 0;
  HWND innerBox = nullptr, outerBox = nullptr;
  bool bothHidden = false;
  main_.steps = {
      [&] {
        outerBox = Box();
        // Posted before the second box opens, since ShowMessageBox does not return until that box
        // has ended; its loop runs the next step.
        main_.Next();
        inner = ShowMessageBox(IDCANCEL, "Second", MB_OKCANCEL, 0);
      },
      [&] {
        innerBox = Box();
        entries = static_cast<int>(qz::shell::ModalEntryCount());
        EXPECT_TRUE(DismissAllModals());
        // Both must be hidden as soon as the call returns, though neither ShowMessageBox has
        // returned yet.
        bothHidden = !IsWindowVisible(innerBox) && !IsWindowVisible(outerBox);
      },
  };
  main_.Next();
  // The first argument is the result the box returns when it is dismissed, here IDNO for the outer
  // and IDCANCEL for the inner.
  EXPECT_EQ(ShowMessageBox(IDNO, "First", MB_YESNO, 0), IDNO);
  EXPECT_EQ(inner, IDCANCEL);
  EXPECT_EQ(entries, 2);
  EXPECT_TRUE(bothHidden);
  EXPECT_NE(innerBox, outerBox);
  EXPECT_FALSE(IsWindow(innerBox));
  EXPECT_FALSE(IsWindow(outerBox));
  EXPECT_TRUE(IsWindowEnabled(main_.m_hWnd));
  EXPECT_EQ(GetActiveWindow(), main_.m_hWnd);
}

TEST_F(ModalSupport, ATextEndsOnlyTheFirstBoxWhoseStaticTextOrCaptionIsIt) {
  int inner = 0;
  bool innerStillUp = false, outerEnded = false;
  HWND outerBox = nullptr;
  main_.steps = {
      [&] {
        outerBox = Box();
        main_.Next();
        inner = ShowMessageBox(IDCANCEL, "Beta", MB_OKCANCEL, 0);
      },
      [&] {
        HWND innerBox = Box();
        // The outer box disappears while the inner one stays up. Its ShowMessageBox still cannot
        // return until the inner call, which runs inside its loop, has finished.
        DismissModal("Alpha");  // the second-newest box's text
        innerStillUp = IsWindowVisible(innerBox) != FALSE;
        outerEnded = !IsWindowVisible(outerBox);
        DismissModal("no such text");
        EXPECT_TRUE(IsWindowVisible(innerBox));
        DismissModal("Ombrel Test");  // both captions: only the newest goes
      },
  };
  main_.Next();
  EXPECT_EQ(ShowMessageBox(IDNO, "Alpha", MB_YESNO, 0), IDNO);
  EXPECT_TRUE(innerStillUp);
  EXPECT_TRUE(outerEnded);
  EXPECT_EQ(inner, IDCANCEL);
}

TEST_F(ModalSupport, ARegisteredDialogGetsItsResultAndAnUnregisteredDialogAboveItIsLeftAlone) {
  CCountingDlg bystander;
  ASSERT_TRUE(bystander.Create(320, &main_));
  bystander.ShowWindow(SW_SHOWNORMAL);
  CModalSupport support;
  // BeginDialog hands back a hidden window owned by the main one, to be used as the dialog's
  // parent, and disables the main window until End.
  CWnd* parent = support.BeginDialog(IDCANCEL, &main_);
  ASSERT_NE(parent, &main_);
  EXPECT_EQ(Text(parent->m_hWnd), "DialogSupport");
  EXPECT_FALSE(IsWindowVisible(parent->m_hWnd));
  EXPECT_EQ(GetWindow(parent->m_hWnd, GW_OWNER), main_.m_hWnd);
  EXPECT_FALSE(IsWindowEnabled(main_.m_hWnd));
  class CNoticeDlg : public CDialog {
   public:
    explicit CNoticeDlg(CWnd* p) : CDialog(310, p) {}
  } notice(parent);
  bool bystanderUp = false;
  main_.steps = {[&] {
    // The bystander lies directly above the support window in the window order, under the dialog.
    bystander.SetWindowPos(CWnd::FromHandle(notice.m_hWnd), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Confirms the window order that the case depends on: GW_HWNDPREV gives the window directly
    // above.
    EXPECT_EQ(GetWindow(parent->m_hWnd, GW_HWNDPREV), bystander.m_hWnd);
    EXPECT_TRUE(DismissAllModals());
    bystanderUp = bystander.IsWindowVisible() != FALSE;
  }};
  main_.Next();
  EXPECT_EQ(notice.DoModal(), IDCANCEL);
  EXPECT_TRUE(bystanderUp);
  // Being still visible is not enough: the dialog must not have received a command at all.
  EXPECT_EQ(bystander.commands, 0);
  EXPECT_TRUE(support.End());
  EXPECT_EQ(support.m_pSupportWnd, nullptr);
  EXPECT_TRUE(IsWindowEnabled(main_.m_hWnd));
  EXPECT_EQ(GetActiveWindow(), main_.m_hWnd);
  // The support window went with the first End, so a second one has nothing to undo and returns
  // false.
  EXPECT_FALSE(support.End()) << "once";
  bystander.DestroyWindow();
}

TEST_F(ModalSupport, WithoutAMainWindowNothingIsDismissed) {
  bool first = true, second = false;
  HWND box = nullptr;
  main_.steps = {[&] {
    box = Box();
    // Without a main window the call fails and leaves the box up. The same box goes once the
    // pointer is back, so the failed call did not lose its entry.
    app_.m_pMainWnd = nullptr;
    first = DismissAllModals();
    EXPECT_TRUE(IsWindowVisible(box));
    app_.m_pMainWnd = &main_;
    second = DismissAllModals();
  }};
  main_.Next();
  EXPECT_EQ(ShowMessageBox(IDRETRY, "Busy", MB_RETRYCANCEL, 0), IDRETRY);
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
}

TEST_F(ModalSupport, TheApplicationsBoxHasTheProgramsTitleTheIconItsButtonsCallForAndItsHelpContext) {
  struct Case {
    const char* what;
    std::function<int()> show;
    // Tells whether the dismiss call may end the box; the rows with false must survive it.
    bool supported;
    const char* text;
    bool icon;
    DWORD context;
  };
  // The context is 0x30000 plus the help id: 61124 is 0xEEC4, giving 0x3EEC4. A help id of -1
  // takes the string id instead, here 300, and 0 means no context and no Help button.
  const Case cases[] = {
      {"yes/no without icon", [] { return ShowMessageBox(IDNO, "Hang up?", MB_YESNO, 0); }, true, "Hang up?", true, 0},
      {"retry/cancel without icon", [] { return ShowMessageBox(IDCANCEL, "Again?", MB_RETRYCANCEL, 0); }, true,
       "Again?", false, 0},
      {"help id", [] { return ShowMessageBox(IDOK, "Help me", MB_OK, 61124); }, true, "Help me", true, 0x3EEC4},
      {"string id, help -1",
       [] { return ShowMessageBoxId(IDOK, 300, MB_OK | MB_ICONINFORMATION, static_cast<UINT>(-1)); }, true,
       "Is the line free?", true, 0x30000 + 300},
      {"plain framework box", [] { return AfxMessageBox("Plain", MB_OKCANCEL); }, false, "Plain", true, 0},
      {"a flag with no request behind it", [this] { return app_.DoMessageBox("Stray", 0x1234, kSupportedBoxFlag); },
       false, "Stray", true, 0},
  };
  for (const Case& c : cases) {
    app_.host = RecordingHost{};
    std::string caption, text;
    bool icon = false, dismissed = false, helpButton = false, upAfterHelp = false;
    DWORD context = 0, contextAtHelp = 0;
    // Reads the context at the moment the help command arrives, which shows that it is in place
    // while the box is up.
    main_.onHelp = [&] { contextAtHelp = app_.host.current; };
    main_.Reset({[&] {
      HWND box = Box();
      caption = Text(box);
      text = Text(GetDlgItem(box, kMessageBoxTextId));
      icon = GetDlgItem(box, 20) != nullptr;
      context = app_.host.current;
      // The Help button asks the main window's help command, with the box's context in place.
      if (HWND help = GetDlgItem(box, IDHELP)) {
        helpButton = true;
        // Sent, so the help command has been handled before the box is dismissed below.
        SendMessageA(help, BM_CLICK, 0, 0);
        upAfterHelp = IsWindowVisible(box) != FALSE;
      }
      DismissAllModals();
      dismissed = !IsWindowVisible(box);
      // A box the dismiss call left alone is ended here, or show() would never return. IDABORT
      // then proves that this line ended it.
      if (!dismissed) EndDialog(box, IDABORT);
    }});
    main_.Next();
    const int result = c.show();
    EXPECT_EQ(caption, "Ombrel Test") << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(icon, c.icon) << c.what;
    EXPECT_EQ(context, c.context) << c.what;
    EXPECT_EQ(helpButton, c.context != 0) << c.what;
    EXPECT_EQ(upAfterHelp, c.context != 0) << c.what;
    EXPECT_EQ(contextAtHelp, c.context) << c.what;
    EXPECT_EQ(dismissed, c.supported) << c.what;
    if (!c.supported) {
      EXPECT_EQ(result, IDABORT) << c.what;
    }
    EXPECT_EQ(app_.host.current, 0u) << c.what << ": cleared after the box";
    EXPECT_EQ(app_.host.fronts, 1) << c.what;
    EXPECT_EQ(app_.host.focused, 1) << c.what;
    // Without a help id even a passing non-zero context counts as a failure.
    if (!c.context) {
      for (DWORD v : app_.host.contexts) {
        EXPECT_EQ(v, 0u) << c.what;
      }
    }
  }
}

TEST_F(ModalSupport, AStringBoxOfIdZeroShowsNothingAndASupportWindowThatCannotBeMadeLeavesTheOwner) {
  ShowStringBox(0);  // would block if it showed a box
  CModalSupport support;
  // An owner that is no window: nothing can be owned by it, so nothing is made or registered.
  const HWND stale = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x3FFF0001));
  // When no support window can be made, the owner passed in comes back unchanged and nothing is
  // registered.
  EXPECT_EQ(support.BeginMessageBox(IDCANCEL, stale, TRUE), stale);
  EXPECT_EQ(support.m_pSupportWnd, nullptr);
  EXPECT_EQ(qz::shell::ModalEntryCount(), 0);
  EXPECT_FALSE(support.End());
  EXPECT_EQ(support.BeginDialog(IDCANCEL, nullptr), nullptr);
}

// Two processes: a window of another process with the same caption and static text as our box, kept
// above everything, is never touched by the dismiss call.

std::string Marker(const std::string& what) { return qztest::Root() + "/" + what; }
// Written under another name and then renamed, so the marker appears in one step with its content
// complete.
void WriteMarker(const std::string& what) {
  const std::string tmp = Marker(what) + ".tmp";
  std::ofstream(tmp) << "1";
  rename(tmp.c_str(), Marker(what).c_str());
}
bool HasMarker(const std::string& what) { return access(Marker(what).c_str(), F_OK) == 0; }

int g_foreignCommands = 0;
// Swallows commands and close requests, so the window outlives them and the count tells how many
// came.
LRESULT ForeignProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND || m == WM_CLOSE) {
    ++g_foreignCommands;
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

QZTEST_CHILD_ROLE(foreign_box_lookalike) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &ForeignProc;
  wc.lpszClassName = "ForeignLookalike";
  RegisterClassA(&wc);
  // Topmost and with the same caption as the box, so a search by window order or title would meet
  // it first.
  HWND w = CreateWindowExA(WS_EX_TOPMOST, "ForeignLookalike", "Ombrel Test", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100,
                           nullptr, nullptr, nullptr, nullptr);
  CreateWindowExA(0, "STATIC", "Is the line free?", WS_CHILD | WS_VISIBLE, 5, 5, 200, 20, w, nullptr, nullptr, nullptr);
  if (!w) return 10;
  WriteMarker("foreign-ready");
  // Waits about a millisecond a round and gives up after 20000 rounds, so the child does not stay
  // behind if the test stops early.
  for (int i = 0; i < 20000 && !HasMarker("foreign-done"); ++i) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
  // Takes in messages that were posted before the marker appeared but not yet handled.
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  if (!IsWindow(w) || !IsWindowVisible(w)) return 20;
  const int got = g_foreignCommands;
  DestroyWindow(w);
  // The count becomes the exit code: 0 means untouched, 10 that no window could be made, 20 that
  // it was gone or hidden.
  return got;
}

TEST_F(ModalSupport, AWindowOfAnotherProcessIsNeverEndedEvenWhenItLooksLikeTheBox) {
  // Markers left from an earlier run would let either process go ahead too soon.
  unlink(Marker("foreign-ready").c_str());
  unlink(Marker("foreign-done").c_str());
  const int pid = qztest::SpawnSelf("foreign_box_lookalike");
  for (int i = 0; i < 20000 && !HasMarker("foreign-ready"); ++i) usleep(1000);
  ASSERT_TRUE(HasMarker("foreign-ready"));
  const HWND foreign = FindWindowA("ForeignLookalike", nullptr);
  ASSERT_TRUE(foreign);
  bool foreignUp = false;
  main_.steps = {[&] {
    // Tries both ways of dismissing, since the other window matches by text as well as by caption.
    DismissModal("Is the line free?");
    DismissAllModals();
    foreignUp = IsWindowVisible(foreign) != FALSE;
  }};
  main_.Next();
  EXPECT_EQ(ShowMessageBoxId(IDNO, 300, MB_YESNO, 0), IDNO);
  EXPECT_TRUE(foreignUp);
  // Must come before the wait, as the child keeps running until it sees this marker or its rounds
  // run out.
  WriteMarker("foreign-done");
  const int status = qztest::WaitChild(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "commands the other process's window got (20: it went)";
}

}  // namespace
