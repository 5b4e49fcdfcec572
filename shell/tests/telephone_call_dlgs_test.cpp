// The telephone call dialogs from the program's templates, headless, driven by keys and clicks.
#include "telephone_call_dlgs.h"

#include "call_dialogs_test_support.h"

namespace {

using namespace calltest;

class TelephoneDialogs : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The property starts empty for each test, so a number found in it later was put there by that
    // test.
    store.CreateString(shellid::kLastPhoneNumberDialed, "", 0, nullptr, nullptr);
  }
};

TEST_F(TelephoneDialogs, TheNumberEnablesOkOnlyWhenItIsADiallableNumber) {
  // One dialog takes all the cases in turn, so OK has to switch off again as well as on. The last
  // two differ only in length: 80 digits pass, 81 do not.
  struct Case {
    std::string typed;
    bool ok;
  } cases[] = {
      {"", false},         {"555-0100", true}, {"(0)30 555 0100", true},     {"*#$@!,wWpPtT", true},
      {"555x0100", false}, {"555-A", false},   {std::string(80, '5'), true}, {std::string(81, '5'), false},
  };
  CAddressDlg dlg(&main);
  main.Then([&] {
    // The dialog's window exists only while DoModal runs, so it is looked up inside the step.
    CWnd* shown = CWnd::FromHandle(::GetActiveWindow());
    for (const auto& c : cases) {
      Retype(shown, 1234, c.typed);
      EXPECT_EQ(Enabled(shown, IDOK), c.ok) << c.typed;
    }
    Click(shown, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_STREQ(store.GetString(shellid::kLastPhoneNumberDialed), "") << "cancel keeps no number";
}

TEST_F(TelephoneDialogs, OkKeepsTheNumberAndTheNextOpeningShowsItSelected) {
  {
    // The block destroys this dialog before the second one is made, which leaves the store as the
    // way for the number to reach `again`.
    CAddressDlg dlg(&main);
    main.Then([&] {
      CWnd* shown = CWnd::FromHandle(::GetActiveWindow());
      ExpectTemplateRectangles(shown, kAddressDlgTemplate);
      SavePicture(shown, "telephone_370");
      EXPECT_EQ(Text(shown, 1234), "");
      EXPECT_FALSE(Enabled(shown, IDOK)) << "an empty number";
      Type(shown, 1234, "555-0199");
      Click(shown, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Read after DoModal has returned, so the dialog must have copied the text out of its edit
    // control by then.
    EXPECT_STREQ(dlg.GetAddress(), "555-0199");
    EXPECT_STREQ(store.GetString(shellid::kLastPhoneNumberDialed), "555-0199");
  }
  CAddressDlg again(&main);
  bool selected = false, focused = false, ok = false;
  main.Then([&] {
    CWnd* shown = CWnd::FromHandle(::GetActiveWindow());
    focused = ::GetFocus() == Item(shown, 1234);
    selected = AllSelected(shown, 1234) && Text(shown, 1234) == "555-0199";
    ok = Enabled(shown, IDOK);
    shown->SendMessage(WM_COMMAND, calldlg::kHelpCommand);
    Click(shown, IDCANCEL);
  });
  EXPECT_EQ(again.DoModal(), IDCANCEL);
  EXPECT_TRUE(focused && selected && ok);
  // The list has a single element, so the one help command must have raised exactly one context:
  // 262144 + 370 = 262514.
  EXPECT_EQ(TakeHelpContexts(), std::vector<ULONG_PTR>{0x40000 + 370});
}

TEST_F(TelephoneDialogs, AStoredNumberThatIsNoLongerValidKeepsOkDisabledAndIsNotReturned) {
  store.SetString(nullptr, shellid::kLastPhoneNumberDialed, "call me");
  CAddressDlg dlg(&main);
  // Starts as true so that the check fails if the step never runs.
  bool ok = true;
  main.Then([&] {
    CWnd* shown = CWnd::FromHandle(::GetActiveWindow());
    ok = Enabled(shown, IDOK);
    Click(shown, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_FALSE(ok);
  // The stored text is refused as a result too: the caller gets an empty string, not `call me`.
  EXPECT_TRUE(dlg.GetAddress().IsEmpty());
}

TEST_F(TelephoneDialogs, VideoFirstIsChosenOnlyByItsRadio) {
  struct Case {
    std::vector<int> clicks;
    int button;
    INT_PTR result;
    // The last case shows that Cancel does not reset the choice: GetVideoFirst still gives 1, so
    // the result of DoModal has to be looked at first.
    int videoFirst;
  } cases[] = {
      {{}, IDOK, IDOK, 0},
      {{1277}, IDOK, IDOK, 1},
      {{1277, 1410}, IDOK, IDOK, 0},
      {{1277}, IDCANCEL, IDCANCEL, 1},
  };
  for (const auto& c : cases) {
    CVideoCallFirstDlg dlg(&main);
    main.Then([&] {
      CWnd* shown = CWnd::FromHandle(::GetActiveWindow());
      // Checked at every opening, also right after a run that ended with 1277 and OK, so the
      // choice does not carry over to the next dialog.
      EXPECT_EQ(shown->IsDlgButtonChecked(1410), BST_CHECKED);
      if (c.clicks.empty()) {
        ExpectTemplateRectangles(shown, kVideoCallFirstDlgTemplate);
        SavePicture(shown, "video_first_439");
      }
      for (int id : c.clicks) Click(shown, id);
      Click(shown, c.button);
    });
    EXPECT_EQ(dlg.DoModal(), c.result);
    EXPECT_EQ(dlg.GetVideoFirst(), c.videoFirst) << c.clicks.size();
  }
}

}  // namespace
