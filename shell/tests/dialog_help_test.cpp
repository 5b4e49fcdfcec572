// F1 in the call, telephone, bit-rate and speed-dial dialogs, pressed on the keyboard while the program's
// main dialog is the main window: the request goes up to the main dialog's help command, which hands it
// to the dialog in front, and that dialog opens its own help context (or none).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bandwidth_dlg.h"
#include "call_dialogs_test_support.h"
#include "call_dlg.h"
#include "main_dlg.h"
#include "main_dlg_speed_dial.h"
#include "main_dlg_test_support.h"
#include "resource_ids.h"
#include "shellbase/modal_support.h"
#include "shellbase/shell_ids.h"
#include "speed_dial_dlgs.h"
#include "speed_dial_list.h"
#include "telephone_call_dlgs.h"
#include "user/userinput.h"
#include "win32.h"

namespace {

using calltest::Click;
using calltest::Item;
using calltest::TakeHelpContexts;
using namespace shellid;

constexpr ULONG_PTR kBase = 0x40000;

// The program's message boxes, shown as its application shows them with the main dialog as their host.
class BoxingApp : public CWinApp {
 public:
  BoxingApp() : CWinApp("help") {}
  IMessageBoxHost* host = nullptr;
  int DoMessageBox(LPCSTR prompt, UINT type, UINT id) override {
    return RunPhoneMessageBox(this, prompt, type, id, host);
  }
};

// A full call dialog whose octet fields cannot be attached: it shows box 61169 and ends as cancelled.
class RefusingCallDlg : public CCallDlg {
 public:
  using CCallDlg::CCallDlg;

 protected:
  BOOL AttachOctet(CIpOctetEdit&, UINT) override { return FALSE; }
};
class RefusingController : public CDialController {
 public:
  using CDialController::CDialController;

 protected:
  std::unique_ptr<CCallDlg> MakeLongDialog() override { return std::make_unique<RefusingCallDlg>(nullptr, this); }
};

class DialogHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExA(maindlgtest::ProgramModulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module_);
    AfxSetResourceHandle(module_);
    maindlgtest::CreateFaceProperties(store_);
    store_.CreateInt(kAllowVideoCallFirst, 0, 2, nullptr, nullptr);
    store_.CreateInt(kModemCapability, 3, 2, nullptr, nullptr);
    store_.CreateString(kPrimaryServerName, "ds.example", 2, nullptr, nullptr);
    store_.CreateString(kLastStringDialedProperty, "10.0.0.7", 0, nullptr, nullptr);
    store_.CreateString(kLastSecondaryDSProperty, "", 0, nullptr, nullptr);
    store_.CreateInt(kLastModeDialedProperty, 3, 0, nullptr, nullptr);
    store_.CreateInt(kEnableILSProperty, 1, 0, nullptr, nullptr);
    store_.CreateString(kLastPhoneNumberDialed, "555-0100", 0, nullptr, nullptr);
    store_.CreateInt(kCurrentBitRate, 0, 2, nullptr, nullptr);
    store_.CreateInt(kMaxBitRate, 384000, 2, nullptr, nullptr);
    store_.CreateInt(kRequestedBitRate, 0, 2, nullptr, nullptr);
    store_.CreateInt(kDisplayHighBandwidthDlg, 1, 2, nullptr, nullptr);
    SetShellStore(&store_);
    CMainDlg::ForgetFirstShow();
    ASSERT_TRUE(dlg_.Create(IDD_MAIN, nullptr));
    ::KillTimer(dlg_.m_hWnd, kStartupTimer);
    dlg_.ShowMainWindow(0, 1);
    app_.m_pMainWnd = &dlg_;
    app_.host = &dlg_;
    ASSERT_TRUE(steps_.CreateEx(0, nullptr, "steps", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    maindlgtest::Pump();
    qz::user::ClearWinHelpRecord();
  }
  void TearDown() override {
    app_.m_pMainWnd = nullptr;
    app_.host = nullptr;
    steps_.DestroyWindow();
    if (dlg_.m_hWnd) dlg_.DestroyWindow();
    maindlgtest::Pump();
    SetShellStore(nullptr);
    AfxSetResourceHandle(nullptr);
    FreeLibrary(module_);
  }
  // F1 on the keyboard, and the help contexts it opened once its messages went through; help asked in
  // any other way (the contents, as for the main dialog itself) fails the test.
  static std::vector<ULONG_PTR> PressF1() {
    qz::user::ClearWinHelpRecord();
    qz::input::Key(VK_F1, true);
    qz::input::Key(VK_F1, false);
    maindlgtest::Pump();
    for (const auto& call : qz::user::WinHelpRecord()) EXPECT_EQ(call.command, HELP_CONTEXT);
    return TakeHelpContexts();
  }
  static CWnd* Front() { return CWnd::FromHandle(::GetForegroundWindow()); }

  BoxingApp app_;
  HMODULE module_ = nullptr;
  CPropertyStore store_{kShellStoreRoot};
  CMainDlg dlg_;
  calltest::StepWindow steps_;
};

TEST_F(DialogHelp, TheCallDialogsOpenTheContextOfTheFormShown) {
  CDialController controller(&dlg_);
  std::vector<ULONG_PTR> full, shortForm;
  steps_.Then([&] {
    full = PressF1();
    Click(controller.GetLongDialog(), 1400);
    shortForm = PressF1();
    Click(controller.GetShortDialog(), IDCANCEL);
  });
  EXPECT_EQ(controller.Run(), 2);
  EXPECT_EQ(full, std::vector<ULONG_PTR>{kBase + 351});
  EXPECT_EQ(shortForm, std::vector<ULONG_PTR>{kBase + 436});
}

// F1 and the Help button of a box the call dialog shows open the box's context, not the dialog's.
TEST_F(DialogHelp, ABoxOverTheCallDialogOpensItsOwnContext) {
  RefusingController controller(&dlg_);
  std::vector<ULONG_PTR> pressed, clicked;
  steps_.Then([&] {
    const HWND box = ::GetActiveWindow();
    pressed = PressF1();
    Click(box, IDHELP);
    clicked = TakeHelpContexts();
    Click(box, IDOK);
  });
  EXPECT_EQ(controller.Run(), 2);
  const ULONG_PTR box = kBoxHelpContextBase + kOctetsUnavailableString;
  EXPECT_EQ(pressed, std::vector<ULONG_PTR>{box});
  EXPECT_EQ(clicked, std::vector<ULONG_PTR>{box});
  EXPECT_EQ(dlg_.GetBoxHelpContext(), 0u) << "the box's context goes with it";
}

TEST_F(DialogHelp, TheNumberDialogHasHelpAndTheVideoFirstQuestionAndTheBitRateDialogHaveNone) {
  const struct {
    const char* name;
    std::function<INT_PTR()> run;
    std::vector<ULONG_PTR> contexts;
  } rows[] = {
      {"number", [&] { return CAddressDlg(&dlg_).DoModal(); }, {kBase + 370}},
      {"video first", [&] { return CVideoCallFirstDlg(&dlg_).DoModal(); }, {}},
      {"bit rate",
       [&] {
         CBandwidthDlg bitRate(&dlg_, nullptr, nullptr);
         return bitRate.SetRate(64000) ? bitRate.DoModal() : -1;
       },
       {}},
  };
  for (const auto& row : rows) {
    std::vector<ULONG_PTR> contexts{1};
    steps_.Then([&] {
      contexts = PressF1();
      Click(Front(), IDCANCEL);
    });
    EXPECT_EQ(row.run(), IDCANCEL) << row.name;
    EXPECT_EQ(contexts, row.contexts) << row.name;
  }
}

TEST_F(DialogHelp, TheSpeedDialManagerAndEntryDialogsOpenTheirContextsWhileTheMainDialogIsBusy) {
  std::vector<std::vector<ULONG_PTR>> seen;
  auto f1 = [&] { seen.push_back(PressF1()); };
  steps_.Then([&] {
    CWnd* manager = Front();
    f1();
    // A telephone entry: the kind question, then the entry dialog and its Help button.
    steps_.Then([&] {
      f1();
      Click(Front(), 1227);
      steps_.Then([&] {
        f1();
        Click(Front(), static_cast<int>(calldlg::kHelpCommand));
        seen.push_back(TakeHelpContexts());
        Click(Front(), IDCANCEL);
      });
      Click(Front(), IDOK);
    });
    Click(manager, 1383);
    // An Internet entry: its directory form, then the full form.
    steps_.Then([&] {
      steps_.Then([&] {
        f1();
        Click(Front(), 1397);
        f1();
        Click(Front(), IDCANCEL);
      });
      Click(Front(), IDOK);
    });
    Click(manager, 1383);
    Click(manager, IDOK);
  });
  dlg_.SendMessage(WM_COMMAND, kSpeedDialManagerCommand, 0);
  EXPECT_EQ(seen, (std::vector<std::vector<ULONG_PTR>>{
                      {kBase + 108}, {}, {kBase + 104}, {kBase + 104}, {kBase + 363}, {kBase + 357}}));
  EXPECT_EQ(store_.GetInt(kBusyState0), 0);
}

}  // namespace
