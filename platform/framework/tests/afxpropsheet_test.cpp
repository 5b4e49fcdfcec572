// Property sheets over pages of a resource module. Wizard mode: the notifications each press sends and
// where it goes, pages that refuse, the wizard buttons, and the pages laid out inside the sheet. Tabbed
// mode: the tabs, Apply following the pages' changes, OK and Apply through every page, help reaching
// the active page, and the sheet's callback.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/afxpropsheet.h"
#include "framework/afxwin.h"
#include "framework/wndmsg.h"
#include "modules/modules.h"
#include "user/commctrl.h"
#include "user/userinput.h"

namespace {

// Turns the build's resource path into one on drive Z: and loads it. A failed load answers null,
// which SetUp catches with an assertion.
HMODULE LoadTestModule() {
  std::string path = AFXPROPSHEET_TEST_RES;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return LoadLibraryA(("Z:" + path).c_str());
}

// One log shared by the pages of a test, in the order things happen. Each entry is the page's
// name, a colon, the event and a space, so the expected strings end in a space too. Tests put in
// "|" to mark a point or to drop what came before.
std::string g_trace;

// A page that records its notifications and answers as told.
class CTracePage : public CPropertyPage {
 public:
  CTracePage(UINT id, const char* name) : CPropertyPage(id), name_(name) {}
  // The comma logs first and then gives the answer, so a refusal is in the trace as well as a
  // consent. The handlers below work alike.
  BOOL OnSetActive() override { return Say("set"), setActive; }
  BOOL OnKillActive() override { return Say("kill"), killActive; }
  LRESULT OnWizardNext() override { return Say("next"), next; }
  LRESULT OnWizardBack() override { return Say("back"), back; }
  BOOL OnWizardFinish() override { return Say("finish"), finish; }
  BOOL OnQueryCancel() override { return Say("cancel?"), cancel; }
  void OnReset() override { Say("reset"); }
  BOOL OnApply() override { return Say("apply"), apply; }

  // Back to agreeing to everything. The table test runs the same three pages through every row,
  // and a refusal set for one row would otherwise leak into the next.
  void Reset() {
    setActive = killActive = finish = cancel = apply = TRUE;
    next = back = 0;
  }

  BOOL setActive = TRUE, killActive = TRUE, finish = TRUE, cancel = TRUE, apply = TRUE;
  // 0 goes to the neighbouring page, -1 stays, and another value names the page to go to by its
  // identifier, as 102 does for C.
  LRESULT next = 0, back = 0;

 protected:
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override {
    // Help has no handler of its own here, so it is picked out of the raw notification. The base
    // class still gets to handle it.
    if (reinterpret_cast<const NMHDR*>(lParam)->code == PSN_HELP) Say("help");
    return CPropertyPage::OnNotify(wParam, lParam, pResult);
  }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    if (LOWORD(wParam) == qz::afx::kIdHelp) Say("ID_HELP");
    return CPropertyPage::OnCommand(wParam, lParam);
  }

 private:
  void Say(const char* what) { g_trace += name_ + ":" + what + " "; }
  std::string name_;
};

// A wizard that runs its steps one by one once it is shown, each after the one before has been
// handled, with the buttons of every page set to Back, Next and Finish.
class CScriptedSheet : public CPropertySheet {
 public:
  using CPropertySheet::CPropertySheet;
  // Filled before DoModal. Each step gets the sheet itself, whose window exists by then.
  std::vector<std::function<void(CScriptedSheet&)>> steps;
  HWND Button(int id) const { return ::GetDlgItem(m_hWnd, id); }
  // Sent, not posted, so the press has been handled when this returns. It counts as a click: a
  // disabled button ignores it, whereas PressButton acts all the same.
  void Press(int id) { ::SendMessageA(m_hWnd, WM_COMMAND, static_cast<WPARAM>(id), 0); }

 protected:
  BOOL OnInitDialog() override {
    const BOOL r = CPropertySheet::OnInitDialog();
    // Posted, so the first step waits until the dialog has finished setting up and its message
    // loop is running.
    PostMessage(WM_APP, 0, 0);
    return r;
  }
  // Runs one step and posts the message for the next, which queues behind whatever the step itself
  // posted. With two steps the third WM_APP finds none left and ends the sheet with 99, so 99 as a
  // result means that no button closed it.
  LRESULT OnStep(WPARAM, LPARAM) {
    if (step_ < steps.size()) {
      auto f = steps[step_++];
      f(*this);
      PostMessage(WM_APP, 0, 0);
    } else {
      EndDialog(99);  // the script ran out
    }
    return 0;
  }
  DECLARE_MESSAGE_MAP()

 private:
  size_t step_ = 0;
};

BEGIN_MESSAGE_MAP(CScriptedSheet, CPropertySheet)
ON_MESSAGE(WM_APP, OnStep)
END_MESSAGE_MAP()

class PropertySheets : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadTestModule();
    ASSERT_TRUE(module_) << AFXPROPSHEET_TEST_RES;
    AfxSetResourceHandle(module_);
    g_trace.clear();
    sheet_.SetWizardMode();
    // The sheet is given pointers to the fixture's own pages, so the pages must outlive it.
    for (CTracePage* p : {&a_, &b_, &c_}) sheet_.AddPage(p);
  }
  void TearDown() override {
    // The framework must stop looking in the module before it is unloaded.
    AfxSetResourceHandle(nullptr);
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;

 public:
  // Public because the table's callbacks reach the pages through a PropertySheets reference, which
  // a derived test may not do with protected members. The pages stand before the sheet so that the
  // sheet is destroyed first.
  CTracePage a_{100, "A"}, b_{101, "B"}, c_{102, "C"};
  CScriptedSheet sheet_{""};
};

TEST_F(PropertySheets, EachPressAsksThePagesAndGoesWhereTheyAnswer) {
  // One run of the wizard: how the pages are told to answer, the buttons pressed, and the trace
  // and DoModal result expected. A null setUp leaves every page agreeing, and 99 means the script
  // ran out with the sheet still open.
  struct Row {
    const char* name;
    std::function<void(PropertySheets&)> setUp;
    std::vector<int> presses;
    const char* trace;
    INT_PTR result;
  };
  // Moving on asks the page first, then kills it, then sets the new one: "A:next A:kill B:set". In
  // the second row A answers 102, so B is skipped on the way forward, yet Back from C goes to B,
  // the page before it in order and not the one visited last.
  const std::vector<Row> rows = {
      {"forward, back and finish", nullptr, {ID_WIZNEXT, ID_WIZNEXT, ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH},
       "A:set A:next A:kill B:set B:next B:kill C:set C:back C:kill B:set B:next B:kill C:set C:finish ", ID_WIZFINISH},
      {"next names a page", [](PropertySheets& t) { t.a_.next = 102; }, {ID_WIZNEXT, ID_WIZBACK},
       "A:set A:next A:kill C:set C:back C:kill B:set ", 99},
      {"next stays", [](PropertySheets& t) { t.a_.next = -1; }, {ID_WIZNEXT}, "A:set A:next ", 99},
      {"a page that will not be left", [](PropertySheets& t) { t.a_.killActive = FALSE; }, {ID_WIZNEXT},
       "A:set A:next A:kill ", 99},
      {"a page that will not be shown is passed", [](PropertySheets& t) { t.b_.setActive = FALSE; }, {ID_WIZNEXT},
       "A:set A:next A:kill B:set C:set ", 99},
      {"back from the first page goes nowhere", nullptr, {ID_WIZBACK}, "A:set A:back ", 99},
      {"finish refused, then cancel", [](PropertySheets& t) { t.a_.finish = FALSE; }, {ID_WIZFINISH, IDCANCEL},
       "A:set A:finish A:cancel? A:reset B:reset C:reset ", IDCANCEL},
      {"cancel refused", [](PropertySheets& t) { t.a_.cancel = FALSE; }, {IDCANCEL}, "A:set A:cancel? ", 99},
  };
  for (const Row& r : rows) {
    for (CTracePage* p : {&a_, &b_, &c_}) p->Reset();
    g_trace.clear();
    if (r.setUp) r.setUp(*this);
    // A new sheet for each row, since a script runs only once.
    CScriptedSheet sheet("");
    sheet.SetWizardMode();
    for (CTracePage* p : {&a_, &b_, &c_}) sheet.AddPage(p);
    // Back is enabled even on the first page, so that the row pressing it there reaches A and
    // shows that the page is asked but nothing moves.
    sheet.steps.push_back([](CScriptedSheet& s) { s.SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT); });
    for (int id : r.presses) {
      sheet.steps.push_back([id](CScriptedSheet& s) {
        // Finish takes Next's place, as a page on the last step sets it.
        if (id == ID_WIZFINISH) s.SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        s.Press(id);
        // Brings Next back after a refused Finish, ready for the presses that follow.
        s.SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
      });
    }
    EXPECT_EQ(sheet.DoModal(), r.result) << r.name;
    EXPECT_EQ(g_trace, r.trace) << r.name;
  }
}

TEST_F(PropertySheets, TheWizardButtonsShowAndEnableAsSetAndADisabledOneDoesNothing) {
  struct Seen {
    bool backOn, nextShown, nextOn, finishShown, finishOn;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  auto look = [&](CScriptedSheet& s) {
    seen.push_back({IsWindowEnabled(s.Button(ID_WIZBACK)) != 0, IsWindowVisible(s.Button(ID_WIZNEXT)) != 0,
                    IsWindowEnabled(s.Button(ID_WIZNEXT)) != 0, IsWindowVisible(s.Button(ID_WIZFINISH)) != 0,
                    IsWindowEnabled(s.Button(ID_WIZFINISH)) != 0});
  };
  // The masks run in the order of the rows expected below. Finish takes Next's place on screen,
  // and the disabled form shows it without enabling it. With 0 it is Next that stays visible, but
  // disabled.
  for (DWORD flags : {DWORD{PSWIZB_NEXT}, PSWIZB_BACK | PSWIZB_NEXT, DWORD{PSWIZB_FINISH}, DWORD{PSWIZB_DISABLEDFINISH},
                      DWORD{0}}) {
    sheet_.steps.push_back([flags, look](CScriptedSheet& s) {
      s.SetWizardButtons(flags);
      look(s);
    });
  }
  // With no wizard button set, Next and Enter do nothing, and Escape still cancels.
  sheet_.steps.push_back([](CScriptedSheet& s) {
    s.Press(ID_WIZNEXT);
    s.Press(IDOK);
  });
  sheet_.steps.push_back([](CScriptedSheet& s) { s.PressButton(PSBTN_CANCEL); });
  EXPECT_EQ(sheet_.DoModal(), IDCANCEL);
  EXPECT_EQ(seen, (std::vector<Seen>{{false, true, true, false, false},
                                     {true, true, true, false, false},
                                     {false, false, false, true, true},
                                     {false, false, false, true, false},
                                     {false, true, false, false, false}}));
  // No "next" or "finish" between "set" and "cancel?" is the proof that the two presses did
  // nothing.
  EXPECT_EQ(g_trace, "A:set A:cancel? A:reset B:reset C:reset ");
}

// A page may move its wizard on by itself (a call arriving, a video connecting) while it shows no button.
TEST_F(PropertySheets, APressByTheProgramActsWhileTheButtonIsDisabledOrHidden) {
  sheet_.steps.push_back([](CScriptedSheet& s) {
    s.SetWizardButtons(0);
    s.Press(ID_WIZNEXT);  // a click on the disabled button: nothing
    s.PressButton(PSBTN_NEXT);
  });
  sheet_.steps.push_back([](CScriptedSheet& s) {
    s.SetWizardButtons(PSWIZB_NEXT);  // Finish hidden
    s.PressButton(PSBTN_FINISH);
  });
  // The trace has "A:next" only once, from PressButton and not from the click. Finishing by
  // program gives the same result as pressing the button.
  EXPECT_EQ(sheet_.DoModal(), ID_WIZFINISH);
  EXPECT_EQ(g_trace, "A:set A:next A:kill B:set B:finish ");
}

TEST_F(PropertySheets, PagesShowInsideTheSheetOneAtATimeWithoutTheirCaptions) {
  struct Look {
    bool child, captioned, enabled;
    bool visible[3];
    std::string title;
    RECT first, third, units;
  };
  // Filled by the steps and checked after DoModal, when the windows no longer exist.
  Look look{};
  sheet_.steps.push_back([&](CScriptedSheet& s) {
    const LONG_PTR style = GetWindowLongPtrA(a_.m_hWnd, GWL_STYLE);
    look.child = GetParent(a_.m_hWnd) == s.m_hWnd;
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so a plain border would pass a test
    // for non-zero.
    look.captioned = (style & WS_CAPTION) == WS_CAPTION;
    look.enabled = IsWindowEnabled(a_.m_hWnd) != 0;
    int i = 0;
    for (CPropertyPage* p : {static_cast<CPropertyPage*>(&a_), static_cast<CPropertyPage*>(&b_),
                             static_cast<CPropertyPage*>(&c_)}) {
      look.visible[i++] = IsWindowVisible(p->m_hWnd) != 0;
    }
    char title[64] = "";
    GetWindowTextA(s.m_hWnd, title, sizeof title);
    look.title = title;
    GetWindowRect(a_.m_hWnd, &look.first);
    // C has not been active yet, so its window must already exist, at its final size, while still
    // hidden.
    GetWindowRect(c_.m_hWnd, &look.third);
    look.units = {0, 0, 200, 90};
    // Turns dialog units into pixels by the sheet's own font. Left and top are 0, so right and
    // bottom come out as width and height.
    MapDialogRect(s.m_hWnd, &look.units);
    s.SetWizardButtons(PSWIZB_NEXT);
    s.PressButton(PSBTN_NEXT);
  });
  // An empty step gives the message loop one more turn before the title is read again.
  sheet_.steps.push_back([](CScriptedSheet&) {});
  sheet_.steps.push_back([&](CScriptedSheet& s) {
    char title[64] = "";
    GetWindowTextA(s.m_hWnd, title, sizeof title);
    look.title += std::string("|") + title;
    s.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(sheet_.DoModal(), IDCANCEL);
  EXPECT_TRUE(look.child);
  EXPECT_FALSE(look.captioned);
  EXPECT_TRUE(look.enabled);
  EXPECT_TRUE(look.visible[0]);
  EXPECT_FALSE(look.visible[1]);
  EXPECT_FALSE(look.visible[2]);
  EXPECT_EQ(look.title, "First|Second");
  // Every page takes the largest width and height of all: 200 x 90 base units.
  EXPECT_EQ(look.first.right - look.first.left, look.units.right);
  EXPECT_EQ(look.first.bottom - look.first.top, look.units.bottom);
  EXPECT_EQ(look.third.left, look.first.left);
  EXPECT_EQ(look.third.bottom - look.third.top, look.units.bottom);
}

// Tabbed mode.

class TabbedSheets : public PropertySheets {
 protected:
  // Puts the same pages into a second sheet that is never switched to wizard mode. The base class
  // fills its wizard too, but these tests don't run it.
  void SetUp() override {
    PropertySheets::SetUp();
    for (CTracePage* p : {&a_, &b_, &c_}) tabbed_.AddPage(p);
  }
  // A click on tab `index`, as the mouse gives it.
  static void ClickTab(CScriptedSheet& s, int index) {
    // Asks the control where the tab is and clicks its middle, so the test doesn't depend on font
    // or label width.
    RECT r{};
    SendMessageA(s.GetTabControl(), TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    SendMessageA(s.GetTabControl(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageA(s.GetTabControl(), WM_LBUTTONUP, 0, at);
  }
  static bool On(CScriptedSheet& s, int id) { return IsWindowEnabled(s.Button(id)) != 0; }

 public:
  CScriptedSheet tabbed_{"Settings"};
};

TEST_F(TabbedSheets, TabsSwitchPagesAndAPageThatWillNotBeLeftKeepsItsTab) {
  std::vector<std::string> labels;
  std::vector<int> selected;
  bool pageInsideTab = false;
  tabbed_.steps.push_back([&](CScriptedSheet& s) {
    const HWND tab = s.GetTabControl();
    for (int i = 0; i < static_cast<int>(SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0)); ++i) {
      char text[64] = "";
      TCITEMA item{};
      item.mask = TCIF_TEXT;
      item.pszText = text;
      item.cchTextMax = sizeof text;
      SendMessageA(tab, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      labels.emplace_back(text);
    }
    RECT t, p;
    GetWindowRect(tab, &t);
    GetWindowRect(a_.m_hWnd, &p);
    pageInsideTab = p.left > t.left && p.top > t.top && p.right < t.right && p.bottom < t.bottom;
    ClickTab(s, 2);
    selected.push_back(static_cast<int>(SendMessageA(tab, TCM_GETCURSEL, 0, 0)));
    c_.killActive = FALSE;
    ClickTab(s, 0);
    selected.push_back(static_cast<int>(SendMessageA(tab, TCM_GETCURSEL, 0, 0)));
    c_.killActive = TRUE;
    b_.setActive = FALSE;  // a page that will not be shown passes its turn to the next
    ClickTab(s, 1);
    selected.push_back(static_cast<int>(SendMessageA(tab, TCM_GETCURSEL, 0, 0)));
    s.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(tabbed_.DoModal(), IDCANCEL);
  EXPECT_EQ(labels, (std::vector<std::string>{"First", "Second", "Third"}));
  EXPECT_TRUE(pageInsideTab);
  // Three times 2 for three reasons: C was clicked, C refused to be left, and B refused to be
  // shown so the turn passed on to C. In the last case C is killed and set again, as the end of
  // the trace shows.
  EXPECT_EQ(selected, (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(g_trace, "A:set A:kill C:set C:kill C:kill B:set C:set ");
}

TEST_F(TabbedSheets, ApplyFollowsThePagesChangesAndOkAndApplyRunEveryPage) {
  std::vector<bool> applyOn;
  tabbed_.steps.push_back([&](CScriptedSheet& s) {
    applyOn.push_back(On(s, ID_APPLY_NOW));
    a_.SetModified();
    b_.SetModified();
    applyOn.push_back(On(s, ID_APPLY_NOW));
    a_.SetModified(FALSE);
    applyOn.push_back(On(s, ID_APPLY_NOW));
    b_.SetModified(FALSE);
    applyOn.push_back(On(s, ID_APPLY_NOW));
    s.Press(ID_APPLY_NOW);  // disabled: nothing
    b_.SetModified();
    // Drops the "A:set" from opening, so the trace starts with Apply.
    g_trace = "|";
    s.Press(ID_APPLY_NOW);
    applyOn.push_back(On(s, ID_APPLY_NOW));
    // A page that refuses keeps the sheet open; OK then ends nothing.
    c_.apply = FALSE;
    // C refuses, but only after A and B have applied. The sheet stays open, Apply stays enabled,
    // and the next step gets to run, where C agrees and OK closes the sheet.
    c_.SetModified();
    g_trace += "|";
    s.Press(IDOK);
    applyOn.push_back(On(s, ID_APPLY_NOW));
    c_.apply = TRUE;
  });
  tabbed_.steps.push_back([&](CScriptedSheet& s) {
    g_trace += "|";
    s.Press(IDOK);
  });
  EXPECT_EQ(tabbed_.DoModal(), IDOK);
  // In order: nothing changed, A and B changed, only B left, none left, just applied, and refused
  // by C. One changed page is enough to keep Apply enabled.
  EXPECT_EQ(applyOn, (std::vector<bool>{false, true, true, false, false, true}));
  // Only the active page, A, is asked whether it may be left, while every page applies, changed or
  // not.
  EXPECT_EQ(g_trace, "|A:kill A:apply B:apply C:apply |A:kill A:apply B:apply C:apply |A:kill A:apply B:apply C:apply ");

  g_trace.clear();
  CScriptedSheet cancelled("Settings");
  for (CTracePage* p : {&a_, &b_, &c_}) cancelled.AddPage(p);
  cancelled.steps.push_back([&](CScriptedSheet& s) {
    // A has a change waiting, so an apply on Cancel would have something to do and would show in
    // the trace.
    a_.SetModified();
    s.Press(IDCANCEL);
  });
  EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
  EXPECT_EQ(g_trace, "A:set A:cancel? A:reset B:reset C:reset ") << "Cancel applies nothing";
}

// Return in a page's field presses the sheet's default button (OK), and Escape its Cancel, as they do
// in any dialog: the keys reach the dialog manager through the sheet, whose buttons are its own.
TEST_F(TabbedSheets, ReturnInAPagesFieldPressesOkAndEscapePressesCancel) {
  struct Case {
    WPARAM key;
    INT_PTR result;
    const char* trace;
  } cases[] = {{VK_RETURN, IDOK, "|A:kill A:apply B:apply C:apply "}, {VK_ESCAPE, IDCANCEL, "|A:cancel? A:reset B:reset C:reset "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    g_trace.clear();
    CScriptedSheet sheet("Settings");
    for (CTracePage* p : {&a_, &b_, &c_}) sheet.AddPage(p);
    bool focused = false;
    sheet.steps.push_back([&](CScriptedSheet&) {
      const HWND field = GetDlgItem(a_.m_hWnd, 1001);
      SetFocus(field);
      focused = GetFocus() == field;
      g_trace = "|";
      // Posted, so the key passes through the dialog's message loop, where Return and Escape are
      // turned into button presses; sent straight to the field it would bypass that. The script's
      // next message queues behind it, so a key that did nothing would end the sheet with 99.
      PostMessageA(field, WM_KEYDOWN, c.key, 1);
    });
    EXPECT_EQ(sheet.DoModal(), c.result);
    EXPECT_TRUE(focused);
    EXPECT_EQ(g_trace, c.trace);
  }
}

// The callback is a plain function and can't capture anything, so it leaves what it saw in these
// globals.
int g_callbacks = 0;
HWND g_callbackSheet = nullptr;
LONG_PTR g_helpStyleSeen = 0;

// Counts only PSCB_INITIALIZED and passes over the other messages. The style is read here to show
// that the Help button already exists at that moment; with no button it would be 0 and fail the
// check for WS_GROUP.
int RecordInitialized(HWND sheet, UINT message, LPARAM) {
  if (message != PSCB_INITIALIZED) return 0;
  ++g_callbacks;
  g_callbackSheet = sheet;
  g_helpStyleSeen = GetWindowLongPtrA(GetDlgItem(sheet, IDHELP), GWL_STYLE);
  return 0;
}

TEST_F(TabbedSheets, HelpReachesTheActivePageAndTheCallbackSeesTheFinishedSheet) {
  // The sheet looks at pfnCallback only when this flag is set, and both must be in place before
  // DoModal.
  tabbed_.m_psh.dwFlags |= PSH_USECALLBACK;
  tabbed_.m_psh.pfnCallback = RecordInitialized;
  tabbed_.steps.push_back([](CScriptedSheet& s) {
    ClickTab(s, 1);
    g_trace = "|";
    // The two helps arrive differently. IDHELP notifies page B before Press returns, so "B:help"
    // precedes "posted". The framework's help command reaches B only after the step is done, so
    // "B:ID_HELP" follows it.
    s.Press(IDHELP);
    s.Press(static_cast<int>(qz::afx::kIdHelp));
    g_trace += "posted ";
  });
  // Ends the sheet in a step of its own, so that the help command still waiting in the queue
  // reaches the page first.
  tabbed_.steps.push_back([](CScriptedSheet& s) { s.EndDialog(IDCANCEL); });
  EXPECT_EQ(tabbed_.DoModal(), IDCANCEL);
  EXPECT_EQ(g_trace, "|B:help posted B:ID_HELP ");
  EXPECT_EQ(g_callbacks, 1);
  EXPECT_NE(g_callbackSheet, nullptr);
  EXPECT_NE(g_helpStyleSeen & WS_GROUP, 0) << "the Help button exists, in a group of its own";
}

}  // namespace
