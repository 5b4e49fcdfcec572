// CDialog over templates of a resource module: modal and modeless, controls where the template and the
// base units put them, the keyboard through the framework's modal loop, data exchange both ways and
// its refusals, and a headless picture of the dialog's text inside its controls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "afxdlg_test_ids.h"
#include "base/codepage.h"
#include "display/png.h"
#include "display/surfaces.h"
#include "framework/afxwin.h"
#include "modules/modules.h"
#include "test_env.h"
#include "user/userinput.h"

namespace {

// Turns the build's slash path into one LoadLibraryA takes: "/a/b" becomes "Z:\a\b". This works
// where drive Z: shows the host's files from their root.
HMODULE LoadTestModule() {
  std::string path = AFXDLG_TEST_RES;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return LoadLibraryA(("Z:" + path).c_str());
}

// The application: its message boxes are recorded and answered OK.
class RecordingApp : public CWinApp {
 public:
  struct Box {
    std::string text;
    UINT type;
    UINT help;
  };
  // Takes the place of the box on screen, so a refused value or AfxMessageBox cannot block a test
  // waiting for a click. IDOK comes back whatever buttons were asked for, and a null text is kept
  // as an empty string.
  int DoMessageBox(LPCSTR text, UINT type, UINT help) override {
    boxes.push_back({text ? text : "", type, help});
    return IDOK;
  }
  std::vector<Box> boxes;
};

// A button the form draws itself.
class CDrawnButton : public CButton {
 public:
  // Counts the draws and paints nothing, so the picture test can ask whether the button's own
  // class was called.
  void DrawItem(LPDRAWITEMSTRUCT dis) override {
    ++draws;
    type = dis->CtlType;
  }
  int draws = 0;
  UINT type = 0;
};

// An edit that keeps Escape from the dialog when asked to.
class CKeyEdit : public CEdit {
 public:
  // TRUE tells the loop that the key is used up: it is neither dispatched nor offered to the
  // dialog manager, which would turn Escape into a cancel. Everything else takes CEdit's usual
  // way.
  BOOL PreTranslateMessage(MSG* msg) override {
    if (swallowEscape && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
      ++swallowed;
      return TRUE;
    }
    return CEdit::PreTranslateMessage(msg);
  }
  bool swallowEscape = false;
  int swallowed = 0;
};

// DoModal does not return until the dialog ends, so whatever a test wants to see or do meanwhile
// goes into steps beforehand. OnInitDialog posts the first WM_APP, OnStep runs one step and posts
// the next, and some step must lead to the end of the dialog.
class CFormDlg : public CDialog {
 public:
  explicit CFormDlg(CWnd* parent = nullptr) : CDialog(IDD_FORM, parent) {}

  // Steps run one after another from inside the dialog's loop, each from its own posted message, so
  // keys posted by one step are handled before the next runs.
  std::vector<std::function<void(CFormDlg&)>> steps;

  // These values are what the controls show at the start. m_radio and m_size are zero-based
  // positions, so 1 is IDC_RADIO_B and 2 is "large", while m_colour is matched by its text.
  CString m_name = "Ann";
  int m_age = 42;
  int m_remember = 1;
  int m_radio = 1;
  CString m_colour = "green";
  int m_size = 2;
  // Both objects have no window until DDX_Control attaches them during the first exchange, so
  // their m_hWnd means nothing before OnInitDialog.
  CKeyEdit m_nameEdit;
  CDrawnButton m_drawn;
  int applied = 0;

  HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
  // The key is posted, not sent, because the keyboard handling sits in the message loop and a sent
  // message would go around it. The target is whichever window has the focus at the time of the
  // call, not when the key is handled.
  void PostKey(WPARAM vk) { ::PostMessageA(::GetFocus(), WM_KEYDOWN, vk, 1); }
  void Next() { PostMessage(WM_APP); }

 protected:
  // Runs in both directions: members to controls when the dialog opens, controls to members on OK.
  // Each DDV line must come right after the DDX line of its value, since a refusal puts the focus
  // on the control exchanged last.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, IDC_NAME, m_nameEdit);
    DDX_Text(pDX, IDC_NAME, m_name);
    DDV_MaxChars(pDX, m_name, 20);
    DDX_Text(pDX, IDC_AGE, m_age);
    DDV_MinMaxInt(pDX, m_age, 0, 150);
    DDX_Check(pDX, IDC_REMEMBER, m_remember);
    DDX_Radio(pDX, IDC_RADIO_A, m_radio);
    DDX_LBString(pDX, IDC_LIST, m_colour);
    DDX_CBIndex(pDX, IDC_COMBO, m_size);
    DDX_Control(pDX, IDC_DRAWN, m_drawn);
  }
  // The strings must be in the boxes before CDialog::OnInitDialog runs the first exchange, as
  // selecting "green" or position 2 in an empty box finds nothing. TRUE leaves the first focus to
  // the dialog manager.
  BOOL OnInitDialog() override {
    for (const char* c : {"red", "green", "blue"})
      SendDlgItemMessage(IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c));
    for (const char* s : {"small", "medium", "large"})
      SendDlgItemMessage(IDC_COMBO, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    CDialog::OnInitDialog();
    if (!steps.empty()) Next();
    return TRUE;
  }
  LRESULT OnStep(WPARAM, LPARAM) {
    if (step_ < steps.size()) {
      // The index moves on before the step runs, and the next WM_APP is posted after it returns.
      // Keys posted by the step are therefore ahead of that message in the queue: a step's VK_TAB
      // has moved the focus by the time the next step looks at it.
      auto f = steps[step_++];
      f(*this);
      if (step_ < steps.size()) Next();
    }
    return 0;
  }
  void OnApply() { ++applied; }

  DECLARE_MESSAGE_MAP()

 private:
  size_t step_ = 0;
};

BEGIN_MESSAGE_MAP(CFormDlg, CDialog)
ON_MESSAGE(WM_APP, OnStep)
ON_BN_CLICKED(IDC_APPLY, OnApply)
END_MESSAGE_MAP()

std::string ClassOf(HWND h) {
  char name[64] = {};
  GetClassNameA(h, name, sizeof name);
  // Folded, so the table can name the classes in lower case however the system spells them.
  return qz::FoldCp1252(name);
}

// Puts a control's window rectangle into the dialog's client coordinates, the ones a template
// uses. GetWindowRect answers in screen coordinates, so both corners are converted.
RECT ClientRectIn(HWND dialog, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  POINT tl{r.left, r.top}, br{r.right, r.bottom};
  ScreenToClient(dialog, &tl);
  ScreenToClient(dialog, &br);
  return RECT{tl.x, tl.y, br.x, br.y};
}

class FrameworkDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadTestModule();
    ASSERT_TRUE(module_) << AFXDLG_TEST_RES;
    // From here on dialog templates and strings are looked up in the test module, so this has to
    // come before any dialog is made.
    AfxSetResourceHandle(module_);
  }
  // The order matters: the owner window goes first, then the framework forgets the module, and
  // then the module is unloaded. Otherwise the resource handle would for a while name a module
  // that is gone.
  void TearDown() override {
    if (owner_.m_hWnd) owner_.DestroyWindow();
    AfxSetResourceHandle(nullptr);
    if (module_) FreeLibrary(module_);
  }
  // A top-level framework window to own the dialogs.
  CWnd& Owner() {
    // Makes the window on every call, so a test calls Owner() once and then uses owner_ directly.
    owner_.CreateEx(0, nullptr, "owner", WS_POPUP | WS_VISIBLE, 50, 50, 600, 400, nullptr, nullptr);
    ::SetActiveWindow(owner_.m_hWnd);
    return owner_;
  }

  HMODULE module_ = nullptr;
  CWnd owner_;
};

TEST_F(FrameworkDialogs, AModalDialogFromTheModuleHasItsControlsWhereTheBaseUnitsPutThemAndEnterSavesTheMembers) {
  CFormDlg dlg(&Owner());
  struct Expect {
    int id;
    const char* cls;
    RECT rect;  // dialog units x 6/4 and y 13/8, rounded
  };
  // By these factors 50 units across are 75 pixels, and 7 units down are 11.375, rounded to 11,
  // which is the left and top of IDC_NAME.
  const Expect controls[] = {
      {IDC_LABEL, "static", {11, 15, 71, 28}},   {IDC_NAME, "edit", {75, 11, 225, 34}},
      {IDC_AGE, "edit", {75, 41, 135, 64}},      {IDC_REMEMBER, "button", {150, 44, 240, 60}},
      {IDC_RADIO_A, "button", {11, 73, 71, 89}}, {IDC_LIST, "listbox", {90, 73, 180, 138}},
      {IDOK, "button", {60, 146, 135, 169}},     {IDC_APPLY, "button", {225, 146, 300, 169}},
  };
  bool ownerDisabled = false, bound = false;
  RECT client{};
  // The owner's disabled state and the bound edit exist only while the loop runs, so they are
  // captured here and checked after DoModal.
  dlg.steps.push_back([&](CFormDlg& d) {
    ownerDisabled = !IsWindowEnabled(owner_.m_hWnd);
    // The permanent map must give back this very dialog object, and m_nameEdit must hold the
    // template's own edit, not a second window.
    bound = CWnd::FromHandlePermanent(d.m_hWnd) == &d && d.m_nameEdit.m_hWnd == d.Item(IDC_NAME);
    GetClientRect(d.m_hWnd, &client);
    for (const Expect& e : controls) {
      HWND c = d.Item(e.id);
      ASSERT_TRUE(c) << e.id;
      EXPECT_EQ(ClassOf(c), e.cls) << e.id;
      const RECT r = ClientRectIn(d.m_hWnd, c);
      EXPECT_TRUE(EqualRect(&r, &e.rect))
          << e.id << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    // What OnInitDialog loaded.
    char text[64];
    GetDlgItemTextA(d.m_hWnd, IDC_NAME, text, sizeof text);
    EXPECT_STREQ(text, "Ann");
    GetDlgItemTextA(d.m_hWnd, IDC_AGE, text, sizeof text);
    EXPECT_STREQ(text, "42");
    EXPECT_EQ(IsDlgButtonChecked(d.m_hWnd, IDC_REMEMBER), BST_CHECKED);
    // The member's 1 counts from IDC_RADIO_A, so the second button is the checked one.
    EXPECT_EQ(IsDlgButtonChecked(d.m_hWnd, IDC_RADIO_B), BST_CHECKED);
    EXPECT_EQ(SendDlgItemMessageA(d.m_hWnd, IDC_LIST, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(SendDlgItemMessageA(d.m_hWnd, IDC_COMBO, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(GetFocus(), d.Item(IDC_NAME));
    // The user's changes, then Enter on the edit: the default button.
    SetDlgItemTextA(d.m_hWnd, IDC_NAME, "Bob");
    SetDlgItemTextA(d.m_hWnd, IDC_AGE, "7");
    CheckDlgButton(d.m_hWnd, IDC_REMEMBER, BST_UNCHECKED);
    CheckRadioButton(d.m_hWnd, IDC_RADIO_A, IDC_RADIO_C, IDC_RADIO_C);
    SendDlgItemMessageA(d.m_hWnd, IDC_LIST, LB_SETCURSEL, 2, 0);
    SendDlgItemMessageA(d.m_hWnd, IDC_COMBO, CB_SETCURSEL, 0, 0);
    // The focus is still on the name edit. The loop turns Enter into a click on the default
    // button, and OK then runs the saving exchange.
    d.PostKey(VK_RETURN);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(bound);
  // The client area follows the same factors: 210 units make 315 pixels, and 110 units make
  // 178.75, rounded to 179.
  EXPECT_EQ(client.right, 315);
  EXPECT_EQ(client.bottom, 179);
  EXPECT_STREQ(dlg.m_name, "Bob");
  EXPECT_EQ(dlg.m_age, 7);
  EXPECT_EQ(dlg.m_remember, 0);
  // The way back is zero-based too: IDC_RADIO_C is stored as 2, list row 2 as its text "blue", and
  // combo row 0 as 0.
  EXPECT_EQ(dlg.m_radio, 2);
  EXPECT_STREQ(dlg.m_colour, "blue");
  EXPECT_EQ(dlg.m_size, 0);
  // The window went with the loop; the owner is enabled and active again.
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.m_nameEdit.m_hWnd, nullptr);
  EXPECT_TRUE(IsWindowEnabled(owner_.m_hWnd));
  EXPECT_EQ(GetActiveWindow(), owner_.m_hWnd);
}

TEST_F(FrameworkDialogs, TabMovesTheFocusAButtonRunsItsHandlerAndEscapeCancelsWithoutSaving) {
  CFormDlg dlg(&Owner());
  HWND afterTab = nullptr, age = nullptr;
  // Splitting at the first Tab is needed: the focus moves when the loop handles the key, so
  // GetFocus gives the new control only in the next step.
  dlg.steps = {
      [](CFormDlg& d) {
        SetDlgItemTextA(d.m_hWnd, IDC_NAME, "changed");
        d.PostKey(VK_TAB);
      },
      [&](CFormDlg& d) {
        afterTab = GetFocus();
        age = d.Item(IDC_AGE);
        d.PostKey(VK_TAB);
        d.PostKey(VK_TAB);
      },
      [](CFormDlg& d) {
        ::SendMessageA(d.Item(IDC_APPLY), BM_CLICK, 0, 0);
        d.PostKey(VK_ESCAPE);
      },
  };
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(afterTab, age);
  // Both handles start as null and would compare equal if the second step had not run.
  EXPECT_NE(age, nullptr);
  EXPECT_EQ(dlg.applied, 1);
  // The edit held "changed" by then, but cancelling runs no saving exchange, so the member keeps
  // its first value.
  EXPECT_STREQ(dlg.m_name, "Ann");
}

TEST_F(FrameworkDialogs, TheModalLoopOffersKeysToTheControlsObjectBeforeTheDialogManager) {
  CFormDlg dlg(&Owner());
  dlg.steps = {
      [](CFormDlg& d) {
        d.m_nameEdit.swallowEscape = true;
        d.PostKey(VK_ESCAPE);  // the edit has the focus: its object keeps the key
      },
      [](CFormDlg& d) { d.EndDialog(77); },
  };
  // 77 comes from the second step. Had Escape reached the dialog manager, the result would have
  // been IDCANCEL.
  EXPECT_EQ(dlg.DoModal(), 77);
  EXPECT_EQ(dlg.m_nameEdit.swallowed, 1);
}

TEST_F(FrameworkDialogs, ARefusedValueKeepsTheDialogOpenWithTheFocusOnItsControlAndSaysWhy) {
  struct Case {
    int id;
    const char* text;
    const char* says;
  };
  // One case for each kind of refusal: text that is no number, 151 as the first value above the
  // range, and 21 characters where 20 are allowed.
  const Case cases[] = {
      {IDC_AGE, "forty", "whole number"},
      {IDC_AGE, "151", "from 0 to 150"},
      {IDC_NAME, "abcdefghijklmnopqrstu", "no more than 20 characters"},
  };
  for (const Case& c : cases) {
    // A new application for each case starts with no boxes, so one recorded box means one refusal.
    // It has to exist before DoModal for the refusal's message to reach it.
    RecordingApp app;
    CFormDlg dlg;
    HWND focus = nullptr, atFault = nullptr;
    DWORD selection = 0;
    bool stillOpen = false;
    dlg.steps = {
        [&](CFormDlg& d) {
          // The text is set on the control at fault while the focus stays on the name edit, so for
          // the age cases the focus has to be moved by the refusal.
          SetDlgItemTextA(d.m_hWnd, c.id, c.text);
          d.PostKey(VK_RETURN);
        },
        [&](CFormDlg& d) {
          stillOpen = IsWindowVisible(d.m_hWnd) != FALSE;
          focus = GetFocus();
          atFault = d.Item(c.id);
          // EM_GETSEL packs the start into the low word and the end into the high word. For
          // "forty" that is 0 and 5, the whole text selected for retyping.
          selection = static_cast<DWORD>(::SendMessageA(focus, EM_GETSEL, 0, 0));
          // The refused dialog is still open, and Escape is what lets DoModal return.
          d.PostKey(VK_ESCAPE);
        },
    };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL) << c.text;
    EXPECT_TRUE(stillOpen) << c.text;
    EXPECT_EQ(focus, atFault) << c.text;
    ASSERT_EQ(app.boxes.size(), 1u) << c.text;
    EXPECT_NE(app.boxes[0].text.find(c.says), std::string::npos) << app.boxes[0].text;
    EXPECT_EQ(LOWORD(selection), 0) << c.text;
    EXPECT_EQ(HIWORD(selection), strlen(c.text)) << c.text;
    // A text that is no number leaves its member as it was.
    if (c.id == IDC_AGE && c.text[0] == 'f') {
      EXPECT_EQ(dlg.m_age, 42);
    }
  }
}

TEST_F(FrameworkDialogs, AModelessDialogIsBoundFromItsFirstMessageAndEnterHidesItForItsOwner) {
  RecordingApp app;
  CFormDlg dlg;
  // Create returns at once and no modal loop runs, so the owner stays enabled and the test has to
  // pump the messages itself.
  ASSERT_TRUE(dlg.Create(IDD_FORM, &Owner()));
  EXPECT_EQ(CWnd::FromHandlePermanent(dlg.m_hWnd), &dlg);
  EXPECT_EQ(GetWindow(dlg.m_hWnd, GW_OWNER), owner_.m_hWnd);
  EXPECT_TRUE(IsWindowEnabled(owner_.m_hWnd));
  EXPECT_TRUE(IsWindowVisible(dlg.m_hWnd));
  EXPECT_EQ(GetFocus(), dlg.Item(IDC_NAME));
  // The thread's loop pre-translates: Tab through the dialog manager.
  dlg.PostKey(VK_TAB);
  // One call handles one message, here the posted Tab. PumpMessage offers it to
  // PreTranslateMessage first, and dispatching it directly would not move the focus.
  ASSERT_TRUE(app.PumpMessage());
  EXPECT_EQ(GetFocus(), dlg.Item(IDC_AGE));
  ::SendMessageA(dlg.Item(IDC_APPLY), BM_CLICK, 0, 0);
  EXPECT_EQ(dlg.applied, 1);
  SetDlgItemTextA(dlg.m_hWnd, IDC_NAME, "Cy");
  dlg.PostKey(VK_RETURN);
  ASSERT_TRUE(app.PumpMessage());
  // For a modeless dialog OK saves and hides, but the window stays. Destroying it is left to the
  // caller, which is why DestroyWindow still succeeds below.
  EXPECT_FALSE(IsWindowVisible(dlg.m_hWnd));
  EXPECT_STREQ(dlg.m_name, "Cy");
  EXPECT_TRUE(dlg.DestroyWindow());
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST_F(FrameworkDialogs, AnExtendedTemplateByNameEndsWithACommandPostedToIt) {
  Owner();
  // The notice posts itself the command once it runs.
  class CNoticeDlg : public CDialog {
   public:
    // Here the template is found by its name, where CFormDlg uses a number.
    CNoticeDlg(CWnd* parent) : CDialog("NOTICE", parent) {}
    BOOL OnInitDialog() override {
      CDialog::OnInitDialog();
      centred = false;
      RECT r;
      GetWindowRect(&r);
      const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
      // Compares the midpoints of window and screen. One pixel of difference is allowed because
      // the halves are integer divisions: edges at 100 and 301 give 200, not 200.5.
      centred = std::abs((r.left + r.right) / 2 - cx / 2) <= 1 && std::abs((r.top + r.bottom) / 2 - cy / 2) <= 1;
      char text[64];
      // The text is copied out now, since the control is gone once DoModal has returned.
      GetDlgItemTextA(m_hWnd, IDC_NOTICE_TEXT, text, sizeof text);
      label = text;
      // Posted, so it waits until initialisation is over and the modal loop picks it up. Its IDOK
      // then becomes the result of DoModal.
      PostMessage(WM_COMMAND, IDOK, 0);
      return TRUE;
    }
    bool centred = false;
    std::string label;
  };
  CNoticeDlg notice(&owner_);
  EXPECT_EQ(notice.DoModal(), IDOK);
  EXPECT_TRUE(notice.centred);
  EXPECT_EQ(notice.label, "The line is busy.");
}

TEST_F(FrameworkDialogs, AQuitEndsTheModalLoopWithCancelTheOwnerEnabledAndTheQuitPostedAgain) {
  CFormDlg dlg(&Owner());
  dlg.steps = {[](CFormDlg&) { PostQuitMessage(5); }};
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_TRUE(IsWindowEnabled(owner_.m_hWnd));
  MSG msg;
  // The modal loop took WM_QUIT out of the queue, so an outer loop would never end unless it was
  // posted again with its exit code. Removing it here also keeps it away from later tests on this
  // thread.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 5u);
}

TEST_F(FrameworkDialogs, AMissingTemplateFailsAndTouchesNothing) {
  CDialog dlg(999, &Owner());
  // -1 marks a dialog that could not be made, which differs from the IDOK and IDCANCEL of one that
  // ran. The owner must not be left disabled by the attempt.
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_TRUE(IsWindowEnabled(owner_.m_hWnd));
  EXPECT_FALSE(dlg.Create(999, &owner_));
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST_F(FrameworkDialogs, MessageBoxesGoThroughTheApplicationsHookWithTheirHelpIds) {
  RecordingApp app;
  EXPECT_EQ(AfxMessageBox("Plain"), IDOK);
  // The box asks for Yes or No, yet IDOK comes back: the answer is the hook's, passed through
  // unchanged.
  EXPECT_EQ(AfxMessageBox(IDS_PROMPT, MB_YESNO), IDOK);
  EXPECT_EQ(AfxMessageBox(IDS_PROMPT, MB_OK, 0), IDOK);
  ASSERT_EQ(app.boxes.size(), 3u);
  EXPECT_EQ(app.boxes[0].text, "Plain");
  EXPECT_EQ(app.boxes[0].help, 0u);
  EXPECT_EQ(app.boxes[1].text, "Save the changes?");
  EXPECT_EQ(app.boxes[1].type, MB_YESNO);
  EXPECT_EQ(app.boxes[1].help, static_cast<UINT>(IDS_PROMPT));  // -1: the prompt's own id
  EXPECT_EQ(app.boxes[2].help, 0u);
}

// A main window that looks at the box on screen from inside its loop, then ends it.
class CBoxProbe : public CWnd {
 public:
  std::string caption, text;
  bool icon = false, mainDisabled = false;

 protected:
  // The message was posted to the main window before the box opened, so the box's own loop
  // delivers it and the active window at that time is the box. Ending it with IDNO lets the
  // waiting AfxMessageBox return.
  LRESULT OnProbe(WPARAM, LPARAM) {
    const HWND box = ::GetActiveWindow();
    char b[128] = {};
    ::GetWindowTextA(box, b, sizeof b);
    caption = b;
    ::GetDlgItemTextA(box, kMessageBoxTextId, b, sizeof b);
    text = b;
    // The icon counts as present when the box has a control with id 20.
    icon = ::GetDlgItem(box, 20) != nullptr;
    mainDisabled = !::IsWindowEnabled(m_hWnd);
    ::EndDialog(box, IDNO);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBoxProbe, CWnd)
ON_MESSAGE(WM_APP, OnProbe)
END_MESSAGE_MAP()

TEST(FrameworkMessageBoxes, TheDefaultBoxHasTheApplicationsNameAndTheIconItsButtonsCallFor) {
  CWinApp app("Framework Test");
  CBoxProbe main;
  ASSERT_TRUE(main.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
  // Makes this window the owner of the box, which is why it is disabled while the box is up and
  // enabled again after it.
  app.m_pMainWnd = &main;
  struct Case {
    UINT type;
    bool icon;
  };
  // With no icon in the type, the OK and Yes/No families get one and the Retry and Abort families
  // do not. The last case shows that an icon asked for outright appears even with Retry buttons.
  for (const Case c :
       {Case{MB_OK, true}, Case{MB_OKCANCEL, true}, Case{MB_YESNO, true}, Case{MB_YESNOCANCEL, true},
        Case{MB_RETRYCANCEL, false}, Case{MB_ABORTRETRYIGNORE, false}, Case{MB_RETRYCANCEL | MB_ICONHAND, true}}) {
    // Must come before AfxMessageBox, which does not return until the probe has ended the box.
    main.PostMessage(WM_APP);
    EXPECT_EQ(AfxMessageBox("Sure?", c.type), IDNO) << c.type;
    EXPECT_EQ(main.caption, "Framework Test");
    EXPECT_EQ(main.text, "Sure?");
    EXPECT_EQ(main.icon, c.icon) << c.type;
    EXPECT_TRUE(main.mainDisabled);
    EXPECT_TRUE(IsWindowEnabled(main.m_hWnd));
  }
  // The application outlives the window here, so the pointer is cleared before the window is
  // destroyed.
  app.m_pMainWnd = nullptr;
  main.DestroyWindow();
}

// Whether a colour is that of text drawn on a control (dark) rather than a face or a frame.
bool Dark(COLORREF c) { return GetRValue(c) < 0x40 && GetGValue(c) < 0x40 && GetBValue(c) < 0x40; }

TEST_F(FrameworkDialogs, AHeadlessPictureOfTheDialogShowsEachTextInsideItsControl) {
  CFormDlg dlg;
  ASSERT_TRUE(dlg.Create(IDD_FORM, nullptr));
  SetFocus(dlg.Item(IDC_RADIO_A));  // no caret blinks in the picture
  InvalidateRect(dlg.m_hWnd, nullptr, TRUE);
  // Every child is a window with its own update region, so each is invalidated as well as the
  // dialog.
  for (HWND c = GetWindow(dlg.m_hWnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) InvalidateRect(c, nullptr, TRUE);
  UpdateWindow(dlg.m_hWnd);
  // UpdateWindow covers the dialog itself. Emptying the queue delivers the paint messages of the
  // children before the picture is taken.
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  qz::display::Picture pic;
  ASSERT_TRUE(qz::display::CopySurface(dlg.m_hWnd, pic));
  const std::string png = qztest::Root() + "/form.png";
  ASSERT_TRUE(qz::display::WritePng(png, pic));
  qz::display::Picture back;
  ASSERT_TRUE(qz::display::ReadPng(png, back));
  // Reading the file back must give the same pixels, so the PNG on disk shows what the checks
  // below examine.
  EXPECT_EQ(back.pixels, pic.pixels);
  RECT win;
  GetWindowRect(dlg.m_hWnd, &win);
  // Counts dark pixels inside a control. Screen coordinates become picture coordinates by taking
  // off the window's corner, and the inset trims every side so that frames are left out: 75 to 225
  // with an inset of 3 becomes 78 to 222.
  auto darkInside = [&](int id, int inset) {
    RECT r;
    GetWindowRect(dlg.Item(id), &r);
    OffsetRect(&r, -win.left + inset, -win.top + inset);
    r.right -= 2 * inset;
    r.bottom -= 2 * inset;
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) n += Dark(pic.At(x, y)) ? 1 : 0;
    }
    return n;
  };
  for (int id : {IDC_LABEL, IDC_NAME, IDC_AGE, IDC_REMEMBER, IDOK, IDCANCEL, IDC_APPLY}) {
    // A blank or missing text leaves few dark pixels inside the trimmed area, so more than 10 is
    // taken as text having been drawn there.
    EXPECT_GT(darkInside(id, 3), 10) << id;
  }
  // The owner-drawn button's class drew it.
  EXPECT_GE(dlg.m_drawn.draws, 1);
  EXPECT_EQ(dlg.m_drawn.type, ODT_BUTTON);
  dlg.DestroyWindow();
}

}  // namespace
