// The main dialog's two telephone-line wizards as its commands run them, over the recording call
// environment: which wizard runs in which start mode with which number, what the dialog does with the
// wizard's end (a requested call dialled or refused), the take-over's result, the rectangle the
// wizards place themselves against, and the side change when another modem is configured.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "lkw_monitor.h"
#include "main_dlg_calls_support.h"
#include "phone_app.h"
#include "phone_app_helpers.h"
#include "shellbase/dib_button.h"
#include "shellbase/registry_key.h"
#include "switch_wizard.h"
#include "tvcf_wizard.h"
#include "video_frame_wnd.h"

namespace {

using namespace callstest;
using namespace shellid;
using maindlg::Modal;
using maindlgtest::CActionWnd;

constexpr INT_PTR kFinished = 12325;

// What a command showed of the wizards while they ran.
struct Seen {
  int tvcfMode = -1;  // -1: no guided wizard ran
  std::string number;
  bool switchWizard = false;
};

class WizardCommands : public CallsTest {
 protected:
  // A talk-first modem's telephone side up.
  CFakeConnection* TalkFirst() {
    Set(kModemCapability, 2);
    EXPECT_EQ(dlg_->EnablePotsStack(TRUE, TRUE), 0);
    return env_->pots;
  }
  // Runs `command` and ends whichever wizard it opens with `end`, asking for a call to `requested`
  // first when one is given.
  Seen Run(const std::function<void()>& command, INT_PTR end = IDCANCEL, const char* requested = nullptr) {
    Seen seen;
    CActionWnd action;
    action.Post([&] {
      if (CTvcfWizard* w = dlg_->GetTvcfWizard()) {
        seen.tvcfMode = w->GetStartMode();
        seen.number = static_cast<LPCSTR>(w->GetPhoneNumber());
        if (requested) w->SetRequestedCall(requested);
        w->EndDialog(end);
      } else if (CSwitchWizard* s = dlg_->GetSwitchWizard()) {
        seen.switchWizard = true;
        s->EndDialog(end);
      }
    });
    command();
    maindlgtest::Pump();
    EXPECT_EQ(dlg_->GetTvcfWizard(), nullptr) << "deleted after its run";
    EXPECT_EQ(dlg_->GetSwitchWizard(), nullptr);
    return seen;
  }
  void Command(UINT id) { dlg_->SendMessage(WM_COMMAND, id, 0); }
  // A voice call on the telephone line with video added to it.
  void VideoOnAVoiceCall(CFakeConnection* pots) {
    ASSERT_EQ(dlg_->StartCall("5550101", 2, 2, 1, ""), 0);
    dlg_->OnConnected(pots, kMediaVoice);
    pots->Force(CONN_VOICE_VIDEO_CONNECTED);
    Set(kCallState, 10);
  }
};

TEST_F(WizardCommands, OnATalkFirstModemTheCallCommandRunsTheWizardWhichDialsOnlyWhenAsked) {
  CFakeConnection* pots = TalkFirst();
  SetText(kLastPhoneNumberDialed, "5550100");
  const struct {
    int allowVideoFirst;
    int mode;
  } rows[] = {{0, 3}, {1, 0}};
  for (const auto& r : rows) {
    Set(kAllowVideoCallFirst, r.allowVideoFirst);
    const Seen seen = Run([&] { Command(IDC_MAIN_CALL); });
    EXPECT_EQ(seen.tvcfMode, r.mode);
    EXPECT_EQ(seen.number, "5550100");
    EXPECT_EQ(State(), 1) << "cancelled: no call";
  }
  // Finished without asking for a call: nothing dialled.
  EXPECT_EQ(Run([&] { Command(IDC_MAIN_CALL); }, kFinished).tvcfMode, 0);
  EXPECT_EQ(State(), 1);
  // With the line in use the requested call is refused with 61168.
  Set(kH324State, 2);
  env_->boxes.clear();
  Run([&] { Command(IDC_MAIN_CALL); }, kFinished, "5550102");
  EXPECT_EQ(env_->boxes, std::vector<UINT>{61168});
  EXPECT_EQ(State(), 1);
  EXPECT_EQ(Text(kLastPhoneNumberDialed), "5550102") << "the number is kept either way";
  Set(kH324State, 1);
  Run([&] { Command(IDC_MAIN_CALL); }, kFinished, "5550103");
  EXPECT_STREQ(pots->GetDialledAddress(), "5550103");
  EXPECT_EQ(Text(kLastPhoneNumberDialed), "5550103");
  EXPECT_NE(State(), 1);
}

TEST_F(WizardCommands, BackToVoiceOnATalkFirstModemRunsTheWizardInsteadOfHangingUp) {
  CFakeConnection* pots = TalkFirst();
  VideoOnAVoiceCall(pots);
  for (UINT command : {IDC_MAIN_HANG_UP, IDC_MAIN_VIDEO}) {
    env_->log.clear();
    EXPECT_EQ(Run([&] { Command(command); }).tvcfMode, 1) << command;
    EXPECT_TRUE(env_->With("pots to").empty()) << "the wizard, not the dialog, moves the call";
    EXPECT_EQ(State(), 10);
  }
  // Video that cannot be removed is ended with the call.
  pots->canRemoveVideo = 0;
  EXPECT_EQ(Run([&] { Command(IDC_MAIN_HANG_UP); }).tvcfMode, -1);
  EXPECT_EQ(State(), 1);
  // On a switch-to-video modem Hang up ends the call.
  CFakeConnection* other = nullptr;
  dlg_->EnablePotsStack(FALSE, FALSE);
  other = Pots();
  VideoOnAVoiceCall(other);
  EXPECT_EQ(Run([&] { Command(IDC_MAIN_HANG_UP); }).tvcfMode, -1);
  EXPECT_EQ(State(), 1);
}

// The line reports the way back to voice once more after a page asked for it (430's Next, a stopped
// progress page): that report leaves the wizard on its page; one the line makes by itself ends it.
TEST_F(WizardCommands, TheLinesReportOfTheWayBackToVoiceAPageAskedForLeavesTheWizardUp) {
  CFakeConnection* pots = TalkFirst();
  VideoOnAVoiceCall(pots);
  bool upAfterItsOwn = false, upAfterTheLines = true;
  CActionWnd action;
  action.Post([&] {
    ASSERT_NE(dlg_->GetTvcfWizard(), nullptr);
    EXPECT_EQ(dlg_->ReturnToVoice(), 0);
    dlg_->OnLineStatus(pots, kLineBackToVoice);
    action.Post([&] {
      upAfterItsOwn = dlg_->GetTvcfWizard() != nullptr;
      if (!upAfterItsOwn) return;
      dlg_->OnLineStatus(pots, kLineBackToVoice);
      action.Post([&] {
        upAfterTheLines = dlg_->GetTvcfWizard() != nullptr;
        if (upAfterTheLines) dlg_->GetTvcfWizard()->EndDialog(IDCANCEL);
      });
    });
  });
  Command(IDC_MAIN_HANG_UP);
  maindlgtest::Pump();
  EXPECT_TRUE(upAfterItsOwn);
  EXPECT_FALSE(upAfterTheLines);
  EXPECT_EQ(dlg_->GetTvcfWizard(), nullptr);
}

TEST_F(WizardCommands, TheOtherProgramsVideoDisconnectRunsTheWizardOnlyOnATalkFirstVoiceCall) {
  const UINT message = TvcfVideoDisconnectMessage();
  auto post = [&] { dlg_->SendMessage(message, 0, 0); };
  EXPECT_EQ(Run(post).tvcfMode, -1) << "no call";
  TalkFirst();
  EXPECT_EQ(Run(post).tvcfMode, -1) << "a line but no call on it";
  ASSERT_EQ(dlg_->StartCall("5550101", 2, 2, 1, ""), 0);
  EXPECT_EQ(Run(post).tvcfMode, 2);
  EXPECT_EQ(State(), 2) << "cancelled in mode 2 by the dialog: the wizard ends no call of itself";
  // A call that was a video call from the start is not a voice call to go back to.
  dlg_->HangUp();
  ASSERT_EQ(dlg_->StartCall("5550101", 2, 2, 2, ""), 0);
  EXPECT_EQ(Run(post).tvcfMode, -1);
}

TEST_F(WizardCommands, TheSwitchCommandRunsTheModemsWizardTheGuidedOneNotWhileTheLineIsInUse) {
  // Without a modem the side cannot start: nothing runs.
  Seen seen = Run([&] { Command(ID_CALL_SWITCH_TO_VIDEO); });
  EXPECT_EQ(seen.tvcfMode, -1);
  EXPECT_FALSE(seen.switchWizard);

  TalkFirst();
  seen = Run([&] { Command(ID_CALL_SWITCH_TO_VIDEO); });
  EXPECT_EQ(seen.tvcfMode, 3);
  EXPECT_EQ(seen.number, "") << "no number";
  // The Video button while idle on a talk-first modem, and a forwarded telephone call, take the same way.
  EXPECT_EQ(Run([&] { Command(IDC_MAIN_VIDEO); }).tvcfMode, 3);
  EXPECT_EQ(Run([&] { dlg_->PlaceForwardedCall("5550104", 3); }).tvcfMode, 3);
  EXPECT_STREQ(env_->pots->GetDialledAddress(), "") << "no dial";
  Set(kH324State, 2);
  env_->boxes.clear();
  EXPECT_EQ(Run([&] { Command(ID_CALL_SWITCH_TO_VIDEO); }).tvcfMode, -1);
  EXPECT_EQ(env_->boxes, std::vector<UINT>{61168});

  Set(kH324State, 1);
  dlg_->EnablePotsStack(FALSE, FALSE);
  Pots();
  seen = Run([&] { Command(ID_CALL_SWITCH_TO_VIDEO); });
  EXPECT_TRUE(seen.switchWizard);
  EXPECT_EQ(seen.tvcfMode, -1);
  // The handsets' call on the line makes it busy: that call is the one the switch wizard takes over.
  Set(kH324State, 2);
  env_->boxes.clear();
  EXPECT_TRUE(Run([&] { Command(ID_CALL_SWITCH_TO_VIDEO); }).switchWizard);
  EXPECT_TRUE(env_->boxes.empty());
}

TEST_F(WizardCommands, TheGuidedFirstCallOnATalkFirstModemRunsTheWizardInModeFive) {
  Set(kModemCapability, 2);
  env_->country = "1";
  const struct {
    const char* what;
    INT_PTR end;
    int again;  // the answer to 61138
    DWORD stored;
  } rows[] = {
      {"cancelled, and asked again", IDCANCEL, IDYES, 1},
      {"cancelled for good", IDCANCEL, IDNO, 0},
      {"finished", kFinished, IDYES, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    {
      CRegistryKey key(HKEY_CURRENT_USER, kShellStoreRoot);
      RegDeleteValueA(key.GetHandle(), "ShowGuidedFirstCall");
    }
    env_->boxAnswers[61138] = r.again;
    env_->boxes.clear();
    int result = -1;
    EXPECT_EQ(Run([&] { result = dlg_->RunGuidedFirstCall(); }, r.end).tvcfMode, 5);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(env_->boxes.size(), r.end == IDCANCEL ? 1u : 0u);
    DWORD stored = 1;
    CRegistryKey key(HKEY_CURRENT_USER, kShellStoreRoot);
    key.GetDWORD("ShowGuidedFirstCall", &stored);
    EXPECT_EQ(stored, r.stored);
  }
}

TEST_F(WizardCommands, TheTakeOverReportsWhetherItStartedAndTheWizardsPlaceAgainstTheRemoteFrame) {
  EXPECT_EQ(dlg_->AttachToVoiceCall(), E_FAIL) << "no telephone side";
  CFakeConnection* pots = TalkFirst();
  EXPECT_EQ(dlg_->AttachToVoiceCall(), S_OK);
  EXPECT_EQ(dlg_->GetActiveConnection(), pots);

  RECT r{};
  EXPECT_EQ(dlg_->GetMainWindowRect(nullptr), E_FAIL);
  CRemoteVideoFrameWnd* frame = dlg_->GetRemoteVideoFrame();
  ASSERT_TRUE(frame && frame->m_hWnd);
  ASSERT_EQ(dlg_->GetMainWindowRect(&r), S_OK);
  CRect expected;
  frame->GetWindowRect(&expected);
  EXPECT_EQ(CRect(r), expected);
}

// A talk-first modem's connection attached itself to the handsets' call as it connected, and refuses
// to place one: the take-over makes that call the dialog's voice call, so Video can be asked for next.
TEST_F(WizardCommands, TheTakeOverOfACallTheTalkFirstConnectionHoldsAlreadyMakesItTheDialogsCall) {
  CFakeConnection* pots = TalkFirst();
  pots->Force(CONN_VOICE_CONNECTED);
  EXPECT_EQ(dlg_->AttachToVoiceCall(), S_OK);
  EXPECT_EQ(dlg_->GetActiveConnection(), pots);
  EXPECT_EQ(Get(kCallState), 5) << "connected";
  EXPECT_EQ(Get(kCallType), 2) << "a telephone call";
  EXPECT_EQ(dlg_->OriginateVideoCall(), S_OK);
  EXPECT_EQ(Get(kCallState), 7) << "the video asked for on that call";
}

TEST_F(WizardCommands, AnotherModemGivesTheSideCaptionsAndANewDiagnosisHookAndTheLineStartsAgain) {
  auto caption = [&](UINT id) { return std::string(static_cast<LPCSTR>(dlg_->GetButton(id)->GetCaption())); };
  auto text = [](UINT id) {
    char s[256] = {};
    LoadStringA(AfxGetResourceHandle(), id, s, sizeof s);
    return std::string(s);
  };
  // The tip shown is its text id's variant for the button's state (plain, disabled, checked, both).
  auto tipOf = [&](UINT base) {
    CDIBButton* phone = dlg_->GetButton(IDC_MAIN_PHONE_SIDE);
    phone->UpdateWindow();
    const std::string shown = static_cast<LPCSTR>(phone->GetTipText());
    for (UINT k = 0; k < 4; ++k)
      if (shown == text(base + k)) return true;
    return false;
  };
  auto hookHelp = [&] {
    const std::string help = static_cast<LPCSTR>(dlg_->GetDiagnosisHook()->GetHelpFile());
    return help.substr(help.find_last_of('\\') + 1);
  };
  ASSERT_NE(dlg_->GetButton(IDC_MAIN_PHONE_SIDE), nullptr);
  ASSERT_NE(dlg_->GetDiagnosisHook(), nullptr);
  EXPECT_EQ(hookHelp(), "lkwh323.hlp") << "no modem: the Internet side's hook";
  ResetModemCapabilityMemory();
  Set(kModemCapability, 3);
  EXPECT_EQ(caption(IDC_MAIN_PHONE_SIDE), text(IDS_SIDE_BUTTON_PHONE));
  EXPECT_EQ(caption(IDC_MAIN_INTERNET_SIDE), text(IDS_SIDE_BUTTON_INTERNET));
  EXPECT_TRUE(tipOf(IDS_TIP_SIDE_PHONE));
  EXPECT_EQ(hookHelp(), "lkw2.hlp");
  EXPECT_TRUE(env_->With("connect line").empty()) << "no telephone side to start again";

  ASSERT_EQ(dlg_->EnablePotsStack(TRUE, TRUE), 0);
  const CLkwMonitor* hook = dlg_->GetDiagnosisHook();
  env_->log.clear();
  SetText(kTapiLineName, "Line 2");
  EXPECT_EQ(dlg_->GetDiagnosisHook(), hook) << "the same modem keeps its hook";
  EXPECT_EQ(env_->With("connect line"), Log{"connect line Line 2"});
  ASSERT_NE(dlg_->GetPotsConnection(), nullptr);

  // To a talk-first modem: the same captions, a new hook, the line on its new connection.
  env_->log.clear();
  Set(kModemCapability, 2);
  EXPECT_EQ(env_->With("new pots"), Log{"new pots voice-first"});
  EXPECT_EQ(hookHelp(), "lkw2.hlp");
  // No modem: the Internet-only captions, and the telephone side stays down.
  Set(kModemCapability, 0);
  EXPECT_EQ(caption(IDC_MAIN_PHONE_SIDE), text(IDS_SIDE_BUTTON_PHONE_ONLY));
  EXPECT_EQ(caption(IDC_MAIN_INTERNET_SIDE), text(IDS_SIDE_BUTTON_INTERNET_ONLY));
  EXPECT_TRUE(tipOf(IDS_TIP_SIDE_PHONE_NO_MODEM));
  EXPECT_EQ(hookHelp(), "lkwh323.hlp");
  EXPECT_EQ(dlg_->GetPotsConnection(), nullptr);
}

TEST_F(WizardCommands, TheConferenceStateOpensAndClosesTheTelephoneDataChannel) {
  Set(kConfState, 2);
  EXPECT_TRUE(env_->With("t120").empty()) << "no telephone connection";
  Set(kConfState, 0);
  Pots();
  for (int v : {2, 1, 3, 0, 2}) Set(kConfState, v);
  EXPECT_EQ(env_->With("t120"), (Log{"t120 1", "t120 0", "t120 1"}));
}

}  // namespace
