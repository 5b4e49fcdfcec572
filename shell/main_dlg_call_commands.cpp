// The main dialog's call commands: Call, Hang up, Answer, Decline, Video, the privacy commands, the
// side buttons, the guided first call, the pages, the set-up wizard, the bit rate and help.
#include "bandwidth_dlg.h"
#include "call_dlg.h"
#include "connection.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "phone_app_helpers.h"
#include "resource_ids.h"
#include "shellbase/busy_lock.h"
#include "shellbase/dib_button.h"
#include "shellbase/info_dialogs.h"
#include "shellbase/modal_support.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "telephone_call_dlgs.h"
#include "win32.h"

using maindlg::SetShellInt;
using maindlg::ShellInt;
namespace box = maindlg::box;

namespace {

// Held for the whole of OnInternetSide, so that a second command arriving while the switch is
// still running returns at once. A new return path added after the flag is set must clear it, or
// the button stays dead until the program ends. The telephone flag below works the same way for
// OnTelephoneSide.
bool s_bInInternetSide = false;
bool s_bInTelephoneSide = false;

// A missing store and a missing string both give an empty string, so callers can use the result
// without a null test.
CString ShellText(WORD id) {
  CPropertyStore* store = GetShellStore();
  const LPCSTR s = store ? store->GetString(id) : nullptr;
  return s ? s : "";
}

void SaveShellStore() {
  if (CPropertyStore* store = GetShellStore()) store->SaveAll();
}

// The Internet connection as the bit-rate dialog drives it.
class CBitRateTarget : public IBandwidthTarget, public IMainWindowRect {
 public:
  // Borrows its three arguments and owns none of them. OnBitRate keeps it on its own stack, so
  // nothing may hold on to it after that method returns.
  CBitRateTarget(maindlg::ICallEnvironment& env, CConnection* c, ITvcfWizardCallback* rect)
      : m_env(env), m_pConnection(c), m_pRect(rect) {}
  long SetBandwidth(int rate) override { return m_env.SetBandwidth(m_pConnection, static_cast<DWORD>(rate)); }
  // One long carries both outcomes: a non-zero result code is passed on as it is, and only a
  // result of 0 yields the rate. With the default environment, a connection that is not a
  // C323Connection gives 90, which is a failure code and not a rate.
  long GetMaxBandwidth() override {
    DWORD rate = 0;
    const int r = m_env.GetMaxBandwidth(m_pConnection, &rate);
    return r != 0 ? r : static_cast<long>(rate);
  }
  HRESULT GetMainWindowRect(RECT* rect) override { return m_pRect->GetMainWindowRect(rect); }

 private:
  maindlg::ICallEnvironment& m_env;
  CConnection* m_pConnection;
  ITvcfWizardCallback* m_pRect;
};

}  // namespace

// An Internet connection takes precedence over the telephone line, and an active call makes the
// command do nothing. Each side reads the chosen address back from the shell store or its dialog,
// records it in m_lastDialed and hands it to StartCall; a talk-first modem goes to its wizard
// instead.
void CMainDlg::OnCall() {
  if (m_pActiveConnection) return;
  LeaveSnapshotView();
  maindlg::ICallEnvironment& env = CallEnv();
  bool firstCall = false;
  // With an Internet connection this setting opens the try-a-call page in place of the dialling
  // dialog. Without one it sets firstCall, which later skips the address dialog and takes the
  // guided number.
  if (ShellInt(shellid::kDMMakeCall) == 1) {
    if (m_pInternetConnection) {
      OnTryInternetCall();
      return;
    }
    firstCall = true;
  }
  if (m_pInternetConnection) {
    CDialController controller(this);
    // The member points at a local object, so it is cleared as soon as Run returns; otherwise it
    // would dangle once this block ends.
    m_pDialController = &controller;
    const int result = env.RunDialController(&controller);
    m_pDialController = nullptr;
    // Only a confirmed dialog places a call: a cancel or a dialog that could not be made places none.
    if (result == IDOK) {
      SaveShellStore();
      maindlg::DialledMode mode;
      const CString address = ShellText(shellid::kLastH323StringDialed);
      // An unknown mode makes ModeToCall return false: no call is placed and m_lastDialed keeps
      // its earlier entry.
      if (maindlg::ModeToCall(ShellInt(shellid::kLastH323ModeDialed), ShellText(shellid::kLastH323SecondaryDS),
                              ShellText(shellid::kSecondaryServerName), mode)) {
        // Starting from a fresh entry keeps fields of the previous call, such as a secondary
        // server, out of the new record.
        m_lastDialed = CSpeedDialEntry();
        m_lastDialed.m_strAddress = address;
        m_lastDialed.m_nType = mode.recordType;
        m_lastDialed.m_strSecondaryDS = mode.server;
        StartCall(address, 1, mode.addressKind, 1, mode.server);
      }
    }
    UpdateControls();
    return;
  }
  if (!m_pPotsConnection) return;
  // m_pPotsConnection is tested again after EnablePotsStack instead of trusting the test above,
  // and the order of the conditions keeps IsLineFree from being called through a null pointer.
  if (EnablePotsStack(TRUE, FALSE) != 0 || !m_pPotsConnection || !m_pPotsConnection->IsLineFree()) {
    env.Box(IDOK, box::kLineInUse, MB_OK, 0);
    return;
  }
  if (IsTvcfModem()) {
    // The talk-first modem's wizard leads the call; it dials only when asked to at its end.
    RunTvcfWizard(ShellInt(shellid::kAllowVideoCallFirst) == 1 ? 0 : 3, ShellText(shellid::kLastPhoneNumberDialed));
  } else if (IsSwitchModem()) {
    CAddressDlg address(this);
    m_pAddressDlg = &address;
    // A guided first call counts as accepted without showing the dialog. Its address field was
    // then never filled in, which is why the number below comes from the store.
    const bool accepted = firstCall || env.RunModal(maindlg::Modal::kAddressDlg, &address) == IDOK;
    m_pAddressDlg = nullptr;
    if (accepted) {
      SaveShellStore();
      // Read after the dialog has closed, since the line's state can change while the dialog is
      // open.
      if (ShellInt(shellid::kH324State) == 2) {
        env.Box(IDOK, box::kLineInUse, MB_OK, 0);
      } else {
        const CString number =
            firstCall ? ShellText(shellid::kGuidedFirstCallPhoneNumber) : CString(address.GetAddress());
        m_lastDialed = CSpeedDialEntry();
        m_lastDialed.m_strAddress = number;
        m_lastDialed.m_nType = 1;
        if (ShellInt(shellid::kAllowVideoCallFirst) == 1) {
          CModalSupport support;
          // BeginDialog may give no owner. The dialog then hangs on this window, and End is called
          // only when BeginDialog gave one, so the two stay paired.
          CWnd* owner = support.BeginDialog(IDCANCEL, this);
          CVideoCallFirstDlg question(owner ? owner : this);
          const INT_PTR answer = env.RunModal(maindlg::Modal::kVideoFirst, &question);
          if (owner) support.End();
          if (answer == IDOK) StartCall(number, 2, 2, question.GetVideoFirst() ? 2 : 1, "");
        } else {
          StartCall(number, 2, 2, 1, "");
        }
      }
    }
  }
  UpdateControls();
}

void CMainDlg::OnHangUp() {
  if (!m_pActiveConnection) return;
  const int state = ShellInt(shellid::kCallState);
  // This test must come before the general state 10 handling, or a talk-first call would be hung
  // up instead of going through the wizard. In the branches below, states 5 and 10 may ask first,
  // while any other state hangs up at once.
  if (state == 10 && IsTvcfModem() && IsActivePots() && m_bVoiceCall && m_pActiveConnection->CanRemoveVideo()) {
    // A talk-first modem's video goes back to the handsets through its wizard.
    RunTvcfWizard(1, nullptr);
  } else if (state != 5 && state != 10) {
    HangUp();
  } else if (ShellInt(shellid::kPromptStopVideo) == 1) {
    int dontShow = 0;
    const INT_PTR answer = CallEnv().RunNotice(maindlg::Modal::kStopVideoNotice, 455, -1, IDCANCEL, &dontShow);
    // The tick is stored whatever the answer, so cancelling with it set also turns off later
    // prompts.
    SetShellInt(nullptr, shellid::kPromptStopVideo, dontShow ? 0 : 1);
    // The call can end while the notice is open, so the connection is tested again before it is
    // hung up.
    if (answer == IDOK && m_pActiveConnection) HangUp();
  } else {
    HangUp();
  }
  UpdateControls();
}

// The second argument of AnswerCall is TRUE for a talk-first modem with no voice call yet, or when
// the user picks video first. The question is put only for a switch modem, without an Internet
// connection and with kAllowVideoCallFirst at 1; the other cases answer with FALSE.
void CMainDlg::OnAnswer() {
  CBusyLock busy(this, FALSE);
  if (!m_pInternetConnection && IsTvcfModem() && !m_bVoiceCall) {
    AnswerCall(TRUE, TRUE);
  } else if (m_pInternetConnection || !IsSwitchModem() || ShellInt(shellid::kAllowVideoCallFirst) != 1) {
    AnswerCall(TRUE, FALSE);
  } else {
    CModalSupport support;
    CWnd* owner = support.BeginDialog(IDCANCEL, this);
    CVideoCallFirstDlg question(owner ? owner : this);
    const INT_PTR answer = CallEnv().RunModal(maindlg::Modal::kVideoFirst, &question);
    if (owner) support.End();
    // Cancelling the question neither answers nor declines the call. The button is set flashing so
    // that the call can still be answered.
    if (answer != IDOK) {
      if (CDIBButton* b = GetButton(IDC_MAIN_ANSWER)) {
        b->SetCheck(1);
        b->StartFlashing(250);
      }
    } else {
      AnswerCall(TRUE, question.GetVideoFirst() ? TRUE : FALSE);
    }
  }
}

void CMainDlg::OnDecline() {
  m_bVoiceCall = FALSE;
  AnswerCall(FALSE, FALSE);
}

// The action depends on the call state, and the talk-first tests must stay ahead of the plain
// state 10 branch. States 7 and 9 end the video without asking, state 10 may ask first, and state
// 5 requests video. States not handled here leave without touching the controls.
void CMainDlg::OnVideo() {
  const int state = ShellInt(shellid::kCallState);
  const bool tvcf = IsTvcfModem() && !m_pInternetConnection;
  if (state == 7 || state == 9) {
    CBusyLock busy(this, FALSE);
    EndVideo();
  } else if (state == 10 && tvcf) {
    OnHangUp();
  } else if (state == 1 && tvcf) {
    OnSwitchToVideo();
    return;
  } else if (state == 10) {
    if (ShellInt(shellid::kPromptStopVideo) == 1 &&
        CallEnv().Box(IDNO, box::kStopVideo, MB_YESNO | MB_ICONQUESTION, 0) == IDNO)
      return;
    // Taken after the question, so the busy state covers ending the video and not the wait for an
    // answer.
    CBusyLock busy(this, FALSE);
    EndVideo();
  } else if (state == 5) {
    CBusyLock busy(this, FALSE);
    RequestVideo();
  } else {
    return;
  }
  UpdateControls();
}

// The guided number is copied to the last-dialled setting because the talk-first branch of OnCall
// reads it from there; the switch-modem branch reads the guided setting itself.
void CMainDlg::OnGuidedFirstCall() {
  CBusyLock busy(this, FALSE);
  if (CPropertyStore* store = GetShellStore())
    store->SetString(nullptr, shellid::kLastPhoneNumberDialed, ShellText(shellid::kGuidedFirstCallPhoneNumber));
  OnCall();
}

void CMainDlg::OnTryInternetCall() {
  CBusyLock busy(this, FALSE);
  OpenUrl(ShellText(shellid::kTryInternetCallAddress));
}

void CMainDlg::OnWhosOnline() { OpenUrl(ShellText(shellid::kWhosOnlineURL)); }

void CMainDlg::OnAvWizard() {
  if (ShellInt(shellid::kCallState) != 1) {
    CallEnv().PlainBox(61147, MB_OK);
  } else {
    CBusyLock busy(this, FALSE);
    // The old pause value is kept before video is paused for the wizard, so that it can be put
    // back at the end.
    const int pause = ShellInt(shellid::kVideoPause);
    SetShellInt(this, shellid::kVideoPause, 1);
    const bool potsWasUp = m_pPotsConnection != nullptr;
    if (potsWasUp) EnablePotsStack(FALSE, FALSE);
    // The store is saved before the wizard and loaded after it. Without the save, LoadAll would
    // replace unsaved settings with older ones; without the load, changes the wizard saved would
    // go unseen.
    SaveShellStore();
    const CString driver = ShellText(shellid::kCaptureDriverName);
    m_bInSetupWizard = TRUE;
    RunSetupWizard(m_hWnd, 0);
    m_bInSetupWizard = FALSE;
    UpdateWindow();
    if (CPropertyStore* store = GetShellStore()) store->LoadAll();
    // The telephone side comes back if it was up before, or if there is no Internet connection to
    // use instead. Availability is checked after the wizard, whose changes may affect it.
    if ((potsWasUp || !m_pInternetConnection) && IsPotsVideoAvailable()) EnablePotsStack(TRUE, FALSE);
    const CString now = ShellText(shellid::kCaptureDriverName);
    // The earlier pause survives only if the same, non-empty capture driver is still set. With
    // pause at 1 and the driver unchanged the video stays paused; with a different driver or none
    // the value becomes 0.
    SetShellInt(nullptr, shellid::kVideoPause, !now.IsEmpty() && now == driver ? pause : 0);
  }
  UpdateControls();
  if (CWnd* frame = GetMenuFrame(); frame && frame->m_hWnd) frame->SetFocus();
  SetFocus();
}

// The privacy commands: MicMute written as sender 1, VideoPause as the dialog.
void CMainDlg::OnMuteAudio() {
  if (ShellInt(shellid::kReceiveOnly) == 1) {
    SetShellInt(reinterpret_cast<void*>(1), shellid::kMicMute, ShellInt(shellid::kMicMute) ? 0 : 1);
  } else {
    SetShellInt(reinterpret_cast<void*>(1), shellid::kMicMute, 1);
    SetShellInt(this, shellid::kVideoPause, 0);
  }
  UpdateControls();
}

void CMainDlg::OnPauseVideo() {
  // While the pause comes from minimizing, the command is ignored so that it does not overwrite
  // that state.
  if (m_bPausedByMinimize) return;
  SetShellInt(reinterpret_cast<void*>(1), shellid::kMicMute, 0);
  SetShellInt(this, shellid::kVideoPause, 1);
  UpdateControls();
}

void CMainDlg::OnPrivacyOn() {
  SetShellInt(reinterpret_cast<void*>(1), shellid::kMicMute, 1);
  SetShellInt(this, shellid::kVideoPause, 1);
  UpdateControls();
}

void CMainDlg::OnPrivacyOff() {
  SetShellInt(reinterpret_cast<void*>(1), shellid::kMicMute, 0);
  SetShellInt(this, shellid::kVideoPause, 0);
  UpdateControls();
}

// Either setting alone counts as privacy being on. With the microphone muted and the video
// running, the first press clears both and the next press sets both.
void CMainDlg::OnPrivacyButton() {
  if (ShellInt(shellid::kReceiveOnly) == 1) {
    SetShellInt(reinterpret_cast<void*>(1), shellid::kMicMute, ShellInt(shellid::kMicMute) ? 0 : 1);
    UpdateControls();
  } else if (ShellInt(shellid::kVideoPause) || ShellInt(shellid::kMicMute)) {
    OnPrivacyOff();
  } else {
    OnPrivacyOn();
  }
}

// Works only while neither a call nor an Internet connection exists. The telephone stack goes down
// before the Internet side starts, and comes back if that start fails and the stack had been up.
void CMainDlg::OnInternetSide() {
  if (s_bInInternetSide) return;
  s_bInInternetSide = true;
  if (!m_pActiveConnection && !m_pInternetConnection) {
    CBusyLock busy(this, FALSE);
    if (CDIBButton* b = GetButton(IDC_MAIN_INTERNET_SIDE)) b->SetCheck(0);
    const bool potsWasUp = m_pPotsConnection != nullptr;
    if (potsWasUp) EnablePotsStack(FALSE, FALSE);
    if (!StartInternetSide(FALSE) && potsWasUp) EnablePotsStack(TRUE, FALSE);
  }
  UpdateControls();
  s_bInInternetSide = false;
}

void CMainDlg::OnTelephoneSide() {
  if (s_bInTelephoneSide) return;
  s_bInTelephoneSide = true;
  if (!m_pActiveConnection) {
    CBusyLock busy(this, FALSE);
    if (CDIBButton* b = GetButton(IDC_MAIN_PHONE_SIDE)) b->SetCheck(0);
    // With no Internet connection the stop is skipped. Otherwise the telephone stack comes up only
    // after StopInternetSide reports a non-zero result, so a refused stop leaves the Internet side
    // in place.
    if (!m_pInternetConnection || StopInternetSide(FALSE) != 0) EnablePotsStack(TRUE, FALSE);
  }
  UpdateControls();
  s_bInTelephoneSide = false;
}

// An open box's own help context wins. Failing that, the main window in front gets the help
// finder, and another window of this process is sent the help command.
void CMainDlg::OnHelp() {
  CWinApp* app = AfxGetApp();
  if (!app) return;
  if (m_nBoxHelpContext != 0) {
    app->WinHelp(m_nBoxHelpContext, HELP_CONTEXT);
    return;
  }
  const HWND front = ::GetForegroundWindow();
  if (front == m_hWnd) {
    // Any help window already open is closed first, so that the finder does not appear on top of
    // an old topic.
    app->WinHelp(0, HELP_QUIT);
    app->WinHelp(0, HELP_FINDER);
    return;
  }
  // Only a window of this program is asked for its help; another program's is left alone.
  DWORD process = 0;
  if (front && ::GetWindowThreadProcessId(front, &process) && process == GetCurrentProcessId())
    ::PostMessageA(front, WM_COMMAND, qz::afx::kIdHelp, 0);
}

void CMainDlg::OnBitRate() {
  // The pointer test keeps a second dialog from opening over the first, which matters because
  // OnBandwidthCtrl can also lead here.
  if (m_pBitRateDlg || !m_pInternetConnection || ShellInt(shellid::kCallState) != 10) return;
  CBusyLock busy(this, FALSE);
  CBitRateTarget target(CallEnv(), m_pInternetConnection, this);
  CModalSupport support;
  CWnd* owner = support.BeginDialog(IDCANCEL, this);
  // The same object is passed twice because it serves both as the bandwidth target and as the
  // source of the main window's rectangle.
  CBandwidthDlg dialog(owner ? owner : this, &target, &target);
  m_pBitRateDlg = &dialog;
  // The dialog is shown only if it accepts the requested rate. The pointer and the modal support
  // are cleaned up either way.
  if (dialog.SetRate(ShellInt(shellid::kRequestedBitRate))) CallEnv().RunModal(maindlg::Modal::kBitRate, &dialog);
  m_pBitRateDlg = nullptr;
  if (owner) support.End();
}

LRESULT CMainDlg::OnBandwidthCtrl(WPARAM, LPARAM) {
  // The limit itself does not count: at 33600 nothing opens, at 33601 the dialog is tried.
  if (InternetMaxBandwidth() > 33600) OnBitRate();
  return 0;
}
