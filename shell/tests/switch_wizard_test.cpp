// The switch wizard over the program's templates: the radios and the buttons they leave, the take-over
// called once while busy and the wizard going on whatever it answers, Cancel, and the cursor rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_dialogs_test_support.h"
#include "wizard_test_support.h"
#include "shellbase/busy_lock.h"
#include "switch_wizard.h"

namespace {

using calltest::Click;
using calltest::Enabled;
using calltest::Visible;

class RecordingCallback final : public ISwitchWizardCallback {
 public:
  HRESULT AttachToVoiceCall() override {
    const CPropertyStore* store = GetShellStore();
    // The value is read at the moment of the call. With no store it is -1, which cannot be
    // mistaken for idle (0) or busy (1).
    busyDuringCalls.push_back(store != nullptr ? store->GetInt(CBusyLock::kFirstStateProperty) : -1);
    return answer;
  }
  HRESULT answer = S_OK;
  std::vector<int> busyDuringCalls;
};

class SwitchWizardTest : public calltest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    store.CreateInt(CBusyLock::kFirstStateProperty, 0, 2, nullptr, nullptr);
  }
  static std::string Buttons(CPropertySheet& w) { return wizardtest::Buttons(w); }
  // SendMessage returns only after the sheet has handled the command, so the next line of a step
  // already sees its effect.
  static void Press(CPropertySheet& w, int id) { ::SendMessageA(w.m_hWnd, WM_COMMAND, static_cast<WPARAM>(id), 0); }
  static int Page(CPropertySheet& w) {
    CPropertyPage* page = w.GetActivePage();
    return page != nullptr ? static_cast<int>(page->GetTemplateId()) : 0;
  }
};

TEST_F(SwitchWizardTest, TheRadiosSetTheButtonsAndNextTakesTheCallOverOnceWhileBusy) {
  // Both answers must give the same pages and buttons: a failed take-over does not hold the wizard
  // on 448.
  for (HRESULT answer : {S_OK, E_FAIL}) {
    RecordingCallback callback;
    callback.answer = answer;
    CSwitchWizard wizard(&main);
    wizard.SetCallback(&callback);
    std::vector<std::string> seen;
    // Queued before DoModal, because DoModal blocks; the step then runs from the modal loop, while
    // the sheet and its pages exist.
    main.Then([&] {
      CPropertyPage* page = wizard.GetActivePage();
      seen.push_back(std::to_string(Page(wizard)) + " " + Buttons(wizard) +
                     (IsDlgButtonChecked(page->m_hWnd, 1417) ? " talking" : "") +
                     (IsDlgButtonChecked(page->m_hWnd, 1418) ? " not" : ""));
      Click(page, 1418);
      seen.push_back("1418 " + Buttons(wizard));
      Press(wizard, ID_WIZNEXT);  // nothing: only Cancel is left
      Click(page, 1417);
      seen.push_back("1417 " + Buttons(wizard));
      Press(wizard, ID_WIZNEXT);
      seen.push_back(std::to_string(Page(wizard)) + " " + Buttons(wizard));
      Press(wizard, ID_WIZFINISH);
    });
    EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
    // The first and last entries start with the page, the others with the radio clicked. `1418 `
    // ends in a space because that radio leaves no button but Cancel.
    EXPECT_EQ(seen, (std::vector<std::string>{"448 N talking", "1418 ", "1417 N", "449 F"})) << answer;
    // One element means one call, so the Next pressed while 1418 was chosen did not reach the
    // callback. The value 1 shows the lock was held during the call.
    EXPECT_EQ(callback.busyDuringCalls, (std::vector<int>{1})) << answer;
    EXPECT_EQ(store.GetInt(CBusyLock::kFirstStateProperty), 0);
  }
}

TEST_F(SwitchWizardTest, WithoutACallbackNextGoesOnAndCancelEndsFromEitherPage) {
  for (bool onSecond : {false, true}) {
    CSwitchWizard wizard(&main);
    int page = 0;
    main.Then([&] {
      if (onSecond) Press(wizard, ID_WIZNEXT);
      page = Page(wizard);
      Press(wizard, IDCANCEL);
    });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);
    EXPECT_EQ(page, onSecond ? 449 : 448);
  }
}

TEST_F(SwitchWizardTest, EachTitleIsBoldAtAThirdLarger) {
  CSwitchWizard wizard(&main);
  std::vector<LOGFONTA> titles;
  auto title = [&](int id) {
    LOGFONTA f{};
    // Looks on whichever page is active now, so 1416 has to be read before Next and 1420 after it.
    // If no font is found, `f` stays zeroed and its weight 0 fails the check below.
    HWND item = ::GetDlgItem(wizard.GetActivePage()->m_hWnd, id);
    ::GetObjectA(reinterpret_cast<HFONT>(::SendMessageA(item, WM_GETFONT, 0, 0)), sizeof f, &f);
    titles.push_back(f);
  };
  LOGFONTA body{};
  main.Then([&] {
    ::GetObjectA(reinterpret_cast<HFONT>(::SendMessageA(wizard.m_hWnd, WM_GETFONT, 0, 0)), sizeof body, &body);
    title(1416);
    Press(wizard, ID_WIZNEXT);
    title(1420);
    Press(wizard, IDCANCEL);
  });
  wizard.DoModal();
  // Without this the loop below would pass on an empty list if the step had not run.
  ASSERT_EQ(titles.size(), 2u);
  for (const LOGFONTA& f : titles) {
    EXPECT_EQ(f.lfWeight, 700);
    // Integer division truncates toward zero: a body height of -11 gives -1463 / 100 = -14.
    EXPECT_EQ(f.lfHeight, body.lfHeight * 133 / 100);
  }
}

TEST(WizardCursor, BusyWaitsEverywhereElseTheArrowOnlyOverTheSheet) {
  EXPECT_EQ(wizard::ChooseCursor(true, true), wizard::Cursor::kWait);
  EXPECT_EQ(wizard::ChooseCursor(true, false), wizard::Cursor::kWait);
  EXPECT_EQ(wizard::ChooseCursor(false, true), wizard::Cursor::kArrow);
  EXPECT_EQ(wizard::ChooseCursor(false, false), wizard::Cursor::kLeave);
}

}  // namespace
