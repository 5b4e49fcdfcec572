// Information and retry dialogs from the resource module, modeless and modal, with the advanced item,
// the bold title, the don't-show-again result, the conference state on cancelling the conference notice
// and their help; control fonts.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>
#include <string>

#include "framework/afxgdi.h"
#include "framework/afxwin.h"
#include "shellbase/info_dialogs.h"
#include "modules/modules.h"
#include "shellbase/property_store.h"
#include "shellbase/registry_key.h"
#include "resource_ids.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_store.h"
#include "user/menus.h"
#include "user/userinput.h"

namespace {

// Exercises the information and retry dialogs on real windows, first with a test resource module
// and then with the program's own. The fixture loads the module, makes it the resource source and
// sets up an application with a main window before a dialog is created, and undoes this in
// TearDown. Modeless dialogs are driven by sent messages, whose effect can be checked on the next
// line. Modal ones block in DoModal, so their steps are posted from OnInitDialog and run inside
// the dialog's loop. Help requests are read back from a record that is cleared first.
constexpr int kTitle = 1100;

// LoadLibrary gets a drive path with backslashes, so a build path such as /a/b.dll becomes
// Z:\a\b.dll.
HMODULE LoadTestModule() {
  std::string path = MODAL_TEST_RES;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return LoadLibraryA(("Z:" + path).c_str());
}

// A negative height is a character height and a positive one a cell height. A control without a
// font of its own gives 0, because lf starts zeroed.
LONG HeightOf(HWND control) {
  LOGFONTA lf{};
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  return lf.lfHeight;
}
LONG WeightOf(HWND control) {
  LOGFONTA lf{};
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  return lf.lfWeight;
}

// Runs steps from inside a modal dialog's loop, one per posted message.
class CScriptedInfoDlg : public CInfoDlg {
 public:
  using CInfoDlg::CInfoDlg;
  // Has to be set before the dialog is created: OnInitDialog posts the message only if it is, and
  // OnApp calls it without a check.
  std::function<void(CScriptedInfoDlg&)> inLoop;

 protected:
  BOOL OnInitDialog() override {
    const BOOL r = CInfoDlg::OnInitDialog();
    // Posted, not called, so the step runs once the dialog is fully set up and its loop is taking
    // messages.
    if (inLoop) PostMessage(WM_APP);
    return r;
  }
  LRESULT OnApp(WPARAM, LPARAM) {
    inLoop(*this);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CScriptedInfoDlg, CInfoDlg)
ON_MESSAGE(WM_APP, OnApp)
END_MESSAGE_MAP()

class InfoDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadTestModule();
    ASSERT_TRUE(module_);
    // Dialog templates are looked up in this module, so it must be set before a test creates a
    // dialog.
    AfxSetResourceHandle(module_);
    app_.m_pszHelpFilePath = "C:\\Program Files\\Velor\\Ombrel\\OMBREL.HLP";
    ASSERT_TRUE(parent_.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 50, 50, 500, 400, nullptr, nullptr));
    app_.m_pMainWnd = &parent_;
    qz::user::ClearWinHelpRecord();
  }
  void TearDown() override {
    // A store set by a test is a local of the test body and is already gone here, so the global
    // pointer is dropped before the window is destroyed.
    SetShellStore(nullptr);
    app_.m_pMainWnd = nullptr;
    parent_.DestroyWindow();
    // The handle is reset before the module is freed, so it never names an unloaded module.
    AfxSetResourceHandle(nullptr);
    FreeLibrary(module_);
  }
  // A failed ASSERT returns from this helper only; the calling test goes on.
  void SetMode(DWORD mode) {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kShellStoreRoot);
    ASSERT_EQ(key.SetDWORD("MODE", mode), ERROR_SUCCESS);
  }

  CWinApp app_;
  CWnd parent_;
  HMODULE module_ = nullptr;
};

TEST_F(InfoDialogs, AModelessNoticeClosedWithOkDestroysItsWindowAndKeepsTheDontShowAgainResult) {
  CInfoDlg dlg(&parent_, 320);
  ASSERT_TRUE(dlg.Create(320, &parent_));
  dlg.ShowWindow(SW_SHOW);
  EXPECT_EQ(dlg.m_bDontShowAgain, 0);
  CheckDlgButton(dlg.m_hWnd, kInfoDontShowAgainItem, BST_CHECKED);
  // SendMessage returns after the command is handled, so the destroyed window shows at once. The
  // check box is gone with it, and the result has to be in the member by then.
  dlg.SendMessage(WM_COMMAND, IDOK, 0);
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.m_bDontShowAgain, 1);
  EXPECT_TRUE(dlg.m_bModeless);
}

TEST_F(InfoDialogs, TheAdvancedItemShowsOnlyWithBitOneOfMode) {
  struct Case {
    bool set;
    DWORD mode;
    bool shown;
  };
  // The first row writes nothing, so it must stay ahead of those that set MODE. Mode 1 has only
  // bit 0 and keeps the item hidden; 2 and 3 both have bit 1.
  for (const Case c : {Case{false, 0, false}, Case{true, 1, false}, Case{true, 2, true}, Case{true, 3, true}}) {
    if (c.set) SetMode(c.mode);
    CInfoDlg dlg(&parent_, 310, kTitle);
    ASSERT_TRUE(dlg.Create(310, &parent_));
    EXPECT_EQ(IsWindowVisible(GetDlgItem(dlg.m_hWnd, kInfoAdvancedItem)) != FALSE, c.shown) << c.mode;
    dlg.DestroyWindow();
  }
}

TEST_F(InfoDialogs, TheTitleIsBoldAndAThirdLargerWhileTheDialogIsUpAndItsFontGoesAtClosing) {
  CScriptedInfoDlg dlg(&parent_, 310, kTitle);
  LONG titleHeight = 0, titleWeight = 0, bodyHeight = 0;
  HFONT titleFont = nullptr, bodyFont = nullptr;
  // Fonts are measured while the dialog is up, since its controls no longer exist once DoModal
  // returns. The raw handles are kept to ask afterwards whether the font objects still exist.
  dlg.inLoop = [&](CScriptedInfoDlg& d) {
    titleHeight = HeightOf(GetDlgItem(d.m_hWnd, kTitle));
    titleWeight = WeightOf(GetDlgItem(d.m_hWnd, kTitle));
    bodyHeight = HeightOf(GetDlgItem(d.m_hWnd, 1101));
    titleFont = reinterpret_cast<HFONT>(SendDlgItemMessageA(d.m_hWnd, kTitle, WM_GETFONT, 0, 0));
    bodyFont = reinterpret_cast<HFONT>(SendDlgItemMessageA(d.m_hWnd, 1101, WM_GETFONT, 0, 0));
    CheckDlgButton(d.m_hWnd, kInfoDontShowAgainItem, BST_CHECKED);
    d.PostMessage(WM_COMMAND, IDCANCEL, 0);
  };
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_FALSE(dlg.m_bModeless);
  // Cancel stores the check box as well, not only OK.
  EXPECT_EQ(dlg.m_bDontShowAgain, 1);
  // 8 points at 96 dpi: -11; 133 % of it, truncated: -14.
  EXPECT_EQ(bodyHeight, -11);
  // -11 * 133 / 100 is -14.63, cut toward zero to -14; rounding would give -15.
  EXPECT_EQ(titleHeight, -14);
  EXPECT_EQ(titleWeight, FW_BOLD);
  EXPECT_NE(titleFont, bodyFont);
  // GetObjectType gives 0 for a handle that is no longer a GDI object.
  EXPECT_EQ(GetObjectType(titleFont), 0u) << "the title's font was deleted";
}

TEST_F(InfoDialogs, CancellingTheConferenceNoticeMovesConfStateFromTwoToFiveOnly) {
  CPropertyStore store(kShellStoreRoot);
  ASSERT_TRUE(store.CreateInt(kConfStateProperty, 2, kScopeVolatile, "ConfState", nullptr));
  SetShellStore(&store);
  struct Case {
    UINT templ;
    int before;
    int after;
  };
  // Template and state must both match: 310 moves 2 to 5 but leaves 1 alone, and 320 leaves even 2
  // as it was.
  for (const Case c : {Case{310, 2, 5}, Case{310, 1, 1}, Case{320, 2, 2}}) {
    // Set anew in every round, because the first one leaves 5 behind.
    store.SetInt(nullptr, kConfStateProperty, c.before);
    CInfoDlg dlg(&parent_, c.templ);
    ASSERT_TRUE(dlg.Create(c.templ, &parent_));
    dlg.SendMessage(WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(store.GetInt(kConfStateProperty), c.after) << c.templ << " from " << c.before;
  }
}

TEST_F(InfoDialogs, HelpOpensTheTemplatesContextOnlyWithAVisibleHelpButtonAndTheRetryDialogsAlways) {
  CInfoDlg withButton(&parent_, 310), hiddenButton(&parent_, 320);
  ASSERT_TRUE(withButton.Create(310, &parent_));
  ASSERT_TRUE(hiddenButton.Create(320, &parent_));
  withButton.SendMessage(WM_COMMAND, IDC_HELP_BUTTON, 0);
  // The command reaches the dialog although its button is hidden, so the refusal has to come from
  // the handler.
  hiddenButton.SendMessage(WM_COMMAND, IDC_HELP_BUTTON, 0);
  withButton.DestroyWindow();
  hiddenButton.DestroyWindow();
  class CScriptedRetry : public CRetryDlg {
   public:
    using CRetryDlg::CRetryDlg;
    BOOL OnInitDialog() override {
      CRetryDlg::OnInitDialog();
      // Posted messages are taken in order, so help is asked for before the cancel closes the
      // dialog.
      PostMessage(WM_COMMAND, IDC_HELP_BUTTON, 0);
      PostMessage(WM_COMMAND, IDCANCEL, 0);
      return TRUE;
    }
  } retry(&parent_);
  EXPECT_EQ(retry.DoModal(), IDCANCEL);
  const auto calls = qz::user::WinHelpRecord();
  // One call from template 310 and one from the retry dialog; template 320 must add none.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].command, HELP_CONTEXT);
  EXPECT_EQ(calls[0].data, 0x40000u + 310);
  EXPECT_EQ(calls[0].file, "C:\\Program Files\\Velor\\Ombrel\\OMBREL.HLP");
  // 262492 is 0x40000 + 348, the same base as above with another number added.
  EXPECT_EQ(calls[1].data, 262492u);
}

TEST_F(InfoDialogs, ControlFontsScaleWithTheSignKeptAndDeletingTouchesOnlyTheirOwnFont) {
  CDialog form(320, &parent_);
  ASSERT_TRUE(form.Create(320, &parent_));
  const auto formFont = reinterpret_cast<HFONT>(form.SendMessage(WM_GETFONT));
  ASSERT_TRUE(formFont);
  CWnd label;
  ASSERT_TRUE(label.CreateEx(0, "STATIC", "x", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, form.m_hWnd, nullptr));
  struct Case {
    LONG height;
    BOOL bold;
    int percent;
    LONG expectHeight;
    LONG expectWeight;
  };
  // The scaled height is cut toward zero: 11 * 1.5 = 16.5 gives 16 and 16 * 1.33 = 21.28 gives 21.
  // At 100 percent it stays the same, and the sign always carries over.
  const Case cases[] = {
      {-11, TRUE, 133, -14, FW_BOLD},
      {-11, FALSE, 150, -16, FW_NORMAL},
      {16, TRUE, 133, 21, FW_BOLD},
      {-12, FALSE, 100, -12, FW_NORMAL},
  };
  for (const Case& c : cases) {
    CFont base;
    ASSERT_TRUE(base.CreateFont(c.height, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif"));
    // The new font is derived from the one the control has now, so the base goes in first.
    label.SetFont(&base, FALSE);
    ASSERT_TRUE(SetControlFont(&label, c.bold, c.percent));
    EXPECT_EQ(HeightOf(label.m_hWnd), c.expectHeight) << c.height << " at " << c.percent;
    EXPECT_EQ(WeightOf(label.m_hWnd), c.expectWeight);
    // The handle is fetched before the deletion, as the label reports another font afterwards.
    const auto made = reinterpret_cast<HFONT>(label.SendMessage(WM_GETFONT));
    DeleteControlFont(&label);
    EXPECT_EQ(GetObjectType(made), 0u);
    EXPECT_EQ(reinterpret_cast<HFONT>(label.SendMessage(WM_GETFONT)), formFont) << "back to the dialog's font";
    // A font SetControlFont did not make is left alone: the base, and the dialog's shared one.
    label.SetFont(&base, FALSE);
    DeleteControlFont(&label);
    EXPECT_EQ(GetObjectType(base), static_cast<DWORD>(OBJ_FONT));
    label.SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(formFont), FALSE);
    DeleteControlFont(&label);
    EXPECT_EQ(GetObjectType(formFont), static_cast<DWORD>(OBJ_FONT));
    // Takes the font off the label before base is destroyed at the end of the round.
    label.SetFont(nullptr, FALSE);
  }
  // A null control is refused with FALSE, and deleting for one does nothing.
  EXPECT_FALSE(SetControlFont(nullptr, TRUE, 133));
  DeleteControlFont(nullptr);
  label.DestroyWindow();
  form.DestroyWindow();
}

}  // namespace

namespace {

// The program's own resource module, as the build made it.
TEST(ProgramModuleDialogs, TheRetryDialogOpensModallyAndModelesslyWithItsButtonsWhereTheTemplatePutsThem) {
  std::string path = QZRESEN_FILE;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  HMODULE module = LoadLibraryA(("Z:" + path).c_str());
  ASSERT_TRUE(module) << QZRESEN_FILE;
  AfxSetResourceHandle(module);
  CWinApp app;
  CWnd main;
  ASSERT_TRUE(main.CreateEx(0, nullptr, "main", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr));
  app.m_pMainWnd = &main;
  qz::user::ClearWinHelpRecord();

  // Enter retries, Escape gives up, Help opens the retry dialog's help.
  struct Case {
    std::vector<WPARAM> keys;
    bool help;
    INT_PTR result;
  };
  // The two cases live until the loop ends, so the dialog can hold a reference to its case.
  for (const Case& c : {Case{{VK_RETURN}, false, IDOK}, Case{{VK_ESCAPE}, true, IDCANCEL}}) {
    class CKeyedRetry : public CRetryDlg {
     public:
      CKeyedRetry(CWnd* parent, const Case& c) : CRetryDlg(parent), c_(c) {}
      RECT retry{}, cancel{};
      std::string caption;

     protected:
      BOOL OnInitDialog() override {
        CRetryDlg::OnInitDialog();
        // Window rectangles come in screen coordinates; both corners are converted to client ones
        // so that the result does not depend on where the dialog opened.
        for (auto [id, r] : {std::pair{IDOK, &retry}, std::pair{IDCANCEL, &cancel}}) {
          ::GetWindowRect(::GetDlgItem(m_hWnd, id), r);
          POINT tl{r->left, r->top}, br{r->right, r->bottom};
          ::ScreenToClient(m_hWnd, &tl);
          ::ScreenToClient(m_hWnd, &br);
          *r = RECT{tl.x, tl.y, br.x, br.y};
        }
        CString text;
        GetWindowText(text);
        caption = text;
        // Posted ahead of the keys, so help is recorded before Escape ends the dialog.
        if (c_.help) PostMessage(WM_COMMAND, IDC_HELP_BUTTON, 0);
        PostMessage(WM_APP);  // the keys go once the focus is in place
        return TRUE;
      }
      LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_APP) return CRetryDlg::WindowProc(message, wParam, lParam);
        // Posted to the focused control, the keys pass through the modal loop, which turns Enter
        // into IDOK and Escape into IDCANCEL.
        for (WPARAM k : c_.keys) ::PostMessageA(::GetFocus(), WM_KEYDOWN, k, 1);
        return 0;
      }

     private:
      const Case& c_;
    } dlg(&main, c);
    EXPECT_EQ(dlg.DoModal(), c.result);
    EXPECT_EQ(dlg.caption, "Ombrel");
    // 50, 52, 54, 16 and 108, 52, 54, 16 dialog units at 6 x 13 base units.
    const RECT retry{75, 85, 156, 111}, cancel{162, 85, 243, 111};
    // Across, units count 6/4 pixels and down 13/8: 50 gives 75, 52 gives 84.5, rounded to 85, and
    // the size 54 by 16 gives 81 by 26, hence 156 and 111.
    EXPECT_TRUE(EqualRect(&dlg.retry, &retry));
    EXPECT_TRUE(EqualRect(&dlg.cancel, &cancel));
  }
  const auto calls = qz::user::WinHelpRecord();
  // Only the Escape case asks for help, so the Enter case must leave no call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].data, 262492u);

  CDialog modeless;
  // A plain CDialog on the same template, so the button comes from the resource and not from
  // CRetryDlg.
  ASSERT_TRUE(modeless.Create(IDD_RETRY, &main));
  EXPECT_TRUE(modeless.GetDlgItem(IDC_HELP_BUTTON));
  EXPECT_TRUE(modeless.DestroyWindow());
  app.m_pMainWnd = nullptr;
  main.DestroyWindow();
  AfxSetResourceHandle(nullptr);
  FreeLibrary(module);
}

}  // namespace
