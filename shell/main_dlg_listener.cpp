// What the connections report to the main dialog, turned into the shell's view of the call: the call
// state, the caller's identification, the ring, the call-length timers, the failure boxes and the
// offer to keep a dialled address in speed dial.
#include <cstdio>

#include "call_dlg.h"
#include "call_state_wnd.h"
#include "connection.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "phone_app.h"
#include "phone_app_helpers.h"
#include "resource_ids.h"
#include "shellbase/dib_button.h"
#include "shellbase/info_dialogs.h"
#include "shellbase/modal_support.h"
#include "shellbase/registry_key.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "speed_dial_list.h"
#include "bandwidth_dlg.h"
#include "telephone_call_dlgs.h"
#include "tvcf_wizard.h"
#include "switch_wizard.h"
#include "win32.h"

using maindlg::SetShellInt;
using maindlg::ShellInt;
namespace box = maindlg::box;

namespace {

// The state a video offer came in; a declined offer goes back to it.
int s_nStateBeforeVideoOffer = 0;

// Timer ids on the dialog's window. Setting an id that is already running restarts that timer and
// does not add a second one.
constexpr UINT_PTR kAutoAnswerVideoTimer = 2;
constexpr UINT_PTR kAudioLengthTimer = 3;
constexpr UINT_PTR kVideoLengthTimer = 4;

// A null text is stored as an empty string, so callers may pass on whatever the connection gave
// them. Without a store nothing happens.
void SetShellString(WORD id, LPCSTR text) {
  if (CPropertyStore* store = GetShellStore()) store->SetString(nullptr, id, text ? text : "");
}

}  // namespace

// Caller information can arrive apart from the call itself, so it has its own kind and does not
// touch the call state. An unknown kind is ignored.
void CMainDlg::OnCallOffered(CConnection* connection, int kind, LPCSTR name, LPCSTR number, LPCSTR extra, int media) {
  if (kind == kOfferCall) {
    OnCallArrived(connection, name, number, extra, media);
  } else if (kind == kOfferCallerInfo) {
    OnCallerInfo(name, number, extra);
  } else if (kind == kOfferWithdrawn) {
    OnCallWithdrawn();
  }
}

void CMainDlg::EndOpenDialogs() {
  // This dialog ends with 4 where the others get IDCANCEL, so the code that ran it can tell an
  // incoming call from a cancel.
  if (m_pGuidedCallDlg && m_pGuidedCallDlg->m_hWnd) m_pGuidedCallDlg->EndDialog(4);
  if (m_pAddressDlg && m_pAddressDlg->m_hWnd) m_pAddressDlg->EndDialog(IDCANCEL);
  if (m_pDialController) m_pDialController->End(IDCANCEL);
  if (m_pSwitchWizard && m_pSwitchWizard->m_hWnd) m_pSwitchWizard->EndDialog(IDCANCEL);
  DismissAllModals();
}

// The refusals come first and leave the active connection, the caller's name and the call state
// unchanged. Past them, open dialogs are closed before the offer is shown, and the call is either
// answered or rung.
void CMainDlg::OnCallArrived(CConnection* connection, LPCSTR name, LPCSTR number, LPCSTR extra, int media) {
  if (!connection) return;
  // The camera's settings hold the capture device an answered call would need.
  if (CameraDialogOpen()) {
    CallEnv().PlainBox(HasInternetConnection() ? IDS_CALL_REFUSED_CAMERA_OPEN_IP : IDS_CALL_REFUSED_CAMERA_OPEN_POTS,
                       MB_OK);
    connection->Hangup();
    return;
  }
  const bool internet = connection == m_pInternetConnection;
  if (!internet && IsTvcfModem()) {
    // On such a modem a phone-line call is hung up unless it opens with video and the setting
    // allowing that is exactly 1.
    if (!(media == kMediaVideo && ShellInt(shellid::kAllowVideoCallFirst) == 1)) {
      connection->Hangup();
      return;
    }
  }
  // While an internet connection exists, a phone call that got this far is ignored, not hung up.
  if (m_pInternetConnection && !internet) return;
  m_pActiveConnection = connection;
  m_bVoiceCall = media == kMediaVoice;
  m_strCallerName = name ? name : "";
  m_nOfferMedia = media;
  EndOpenDialogs();
  BringToFront();
  // The call states come in pairs, the non-voice one five above the voice one: 3 and 8 for an
  // offer, 5 and 10 when connected, 6 and 11 when ended.
  SetCallState(media == kMediaVoice ? 3 : 8);
  if (CDIBButton* answer = GetButton(IDC_MAIN_ANSWER); answer && answer->m_hWnd) answer->SetFocus();
  OnCallerInfo(name, number, extra);
  if (IsAutoAnswerCapable() && ShellInt(shellid::kAutoAnswer) != 0) {
    AnswerCall(TRUE, FALSE);
  } else {
    CallEnv().Ring(TRUE);
  }
}

// Also serves to clear the identification: three empty strings wipe the stored values and leave
// the remote state window as it is.
void CMainDlg::OnCallerInfo(LPCSTR name, LPCSTR number, LPCSTR extra) {
  SetShellString(shellid::kCallerIDName, name);
  SetShellString(shellid::kCallerIDNumber, number);
  SetShellString(shellid::kCallerIDMisc, extra);
  const auto known = [](LPCSTR text) { return text && *text; };
  if (m_pRemoteStateWnd && (known(name) || known(number) || known(extra))) m_pRemoteStateWnd->SetState(19);
}

void CMainDlg::OnCallWithdrawn() {
  DismissAllModals();
  OnCallerInfo("", "", "");
  if (m_pRemoteStateWnd) m_pRemoteStateWnd->SetState(3);
  // Stops the ring that OnCallArrived may have started.
  CallEnv().Ring(FALSE);
  SetCallState(1);
  m_pActiveConnection = nullptr;
}

void CMainDlg::OnConnected(CConnection*, int media) {
  // A connection report without an active call is dropped, so no timers start and the screen saver
  // is left alone.
  if (!m_pActiveConnection) return;
  SetCallState(media == kMediaVoice ? 5 : 10);
  // Only mode 1 arms this 2.5-second timer, and only for voice calls. A video offer cancels it in
  // OnLineStatus.
  if (IsAutoAnswerCapable() && ShellInt(shellid::kAutoAnswer) == 1 && media == kMediaVoice)
    SetTimer(kAutoAnswerVideoTimer, 2500);
  // A length of 0 means no limit, and the timer is not started.
  if (const UINT ms = maindlg::CallLengthMs(ShellInt(shellid::kAudioCallLength))) SetTimer(kAudioLengthTimer, ms);
  SuspendScreenSaver();
  m_bCallConnected = TRUE;
}

// The order matters: the boxes and OfferSpeedDial read the flags, the dialled address and the
// active connection, so these are cleared only afterwards. State 1 is set last.
void CMainDlg::OnDisconnected(CConnection*, int media, int reason) {
  if (ShellInt(shellid::kAudioCallLength) != 0) KillTimer(kAudioLengthTimer);
  if (ShellInt(shellid::kVideoCallLength) != 0) KillTimer(kVideoLengthTimer);
  if (ShellInt(shellid::kCallState) != 1) SetCallState(media == kMediaVoice ? 6 : 11);
  SetShellInt(this, shellid::kCurrentBitRate, 0);
  SetShellInt(this, shellid::kRequestedBitRate, 0);
  RestoreScreenSaver();
  DismissAllModals();
  if (m_hWnd) {
    Invalidate();
    UpdateWindow();
  }
  maindlg::ICallEnvironment& env = CallEnv();
  // With auto-answer on, none of these boxes appear. Otherwise a network failure comes before the
  // user's own hang-up, which is silent, then a normal end, and last a call that never connected.
  if (ShellInt(shellid::kAutoAnswer) == 0) {
    if (m_bAddressLost && !m_bDialUpWasUp) env.Box(IDOK, box::kAddressLostDialUp, MB_OK, 0);
    if (reason == kReasonNetwork) {
      env.Box(IDOK, box::kNetworkDown, MB_OK, 0);
    } else if (m_bOwnHangUp) {
    } else if (m_bCallConnected) {
      // Without a local video window there is no camera dialog to keep the box away.
      if (!CameraDialogOpen()) env.Box(IDOK, box::kCallEnded, MB_OK, 0);
    } else {
      char text[16];
      // Always eight hexadecimal digits: 5 becomes 00000005 and -1 becomes ffffffff, which fits
      // the buffer.
      snprintf(text, sizeof text, "%08x", static_cast<unsigned>(reason));
      CRegistryKey key(HKEY_CURRENT_USER, kShellStoreRoot);
      key.SetString("CallControlError", text);
      env.Box(IDOK,
              maindlg::DisconnectReasonBox(reason, m_pInternetConnection != nullptr,
                                           ShellInt(shellid::kRemoteRinging) != 0),
              MB_OK, 0);
    }
  }
  // Must stay ahead of the resets below; with the address emptied or the connected flag cleared it
  // would return at once.
  OfferSpeedDial();
  OnCallerInfo("", "", "");
  if (m_hWnd) Invalidate();
  m_strCalledAddress.Empty();
  m_bQualityWarned = FALSE;
  m_pActiveConnection = nullptr;
  m_bVoiceCall = FALSE;
  m_bCallConnected = FALSE;
  m_bAddressLost = FALSE;
  m_lastDialed = CSpeedDialEntry();
  SetCallState(1);
}

// Offers only an address that was dialled and really connected, and that the list does not hold
// yet. An open camera dialog or a shutdown suppresses the question.
void CMainDlg::OfferSpeedDial() {
  if (ShellInt(shellid::kSpeedDialAutoQuery) == 0 || ShellInt(shellid::kAutoAnswer) != 0 ||
      m_strCalledAddress.IsEmpty() || !m_bCallConnected || m_bShuttingDown || CameraDialogOpen())
    return;
  if (IsTvcfModem() && !m_pInternetConnection) return;
  CSpeedDialList list;
  if (list.FindByAddress(m_strCalledAddress)) return;
  maindlg::ICallEnvironment& env = CallEnv();
  int dontShow = 0;
  const INT_PTR answer = env.RunNotice(maindlg::Modal::kSpeedDialOffer, 434, -1, IDCANCEL, &dontShow);
  // The choice is saved before the answer is looked at, so ticking the box counts even when the
  // offer is declined.
  SetShellInt(nullptr, shellid::kSpeedDialAutoQuery, dontShow ? 0 : 1);
  if (answer != IDOK) return;
  // The editor works on a copy, so m_lastDialed keeps the entry as dialled.
  CSpeedDialEntry entry = m_lastDialed;
  if (env.RunSpeedDialEditor(this, entry, IsActiveInternet()) == IDCANCEL) return;
  if (list.Add(entry) == E_FAIL) env.Box(IDOK, box::kSpeedDialFull, MB_OK, 0);
}

void CMainDlg::OnAudioLevel(CConnection*, int transmit, int active, BYTE level) {
  // An active channel never shows 0: level 0 gives 1, 99 gives 100 and 255 is capped at 100.
  // Anything inactive gives 0. The cast gives std::min two arguments of the same type.
  const int value = active == 1 ? std::min(static_cast<int>(level) + 1, 100) : 0;
  SetShellInt(nullptr, transmit == 1 ? shellid::kMicEnergy : shellid::kVolumeEnergy, value);
}

void CMainDlg::OnLineStatus(CConnection* connection, int status) {
  maindlg::ICallEnvironment& env = CallEnv();
  const bool pots = connection && connection == m_pPotsConnection;
  switch (status) {
    case kLineInUse:
      if (pots && IsSwitchModem()) SetShellInt(nullptr, shellid::kH324State, 2);
      break;
    case kLineFree:
      if (pots) SetShellInt(nullptr, shellid::kH324State, 1);
      break;
    case kLineVideoOffered: {
      // Saved before state 8 overwrites it; kLineVideoDeclined restores it.
      s_nStateBeforeVideoOffer = ShellInt(shellid::kCallState);
      SetCallState(8);
      StartLocalVideo(TRUE);
      // A guided wizard waiting for the offer takes it; otherwise the person is asked as usual.
      if (WizardTakesOfferedVideo()) break;
      int answer = IDNO;
      if (ShellInt(shellid::kAutoAnswer) != 0) {
        answer = IDYES;
        // Only mode 1 has this timer running, set by OnConnected.
        if (ShellInt(shellid::kAutoAnswer) == 1) KillTimer(kAutoAnswerVideoTimer);
      } else {
        answer = env.Box(IDNO, box::kVideoOffered, MB_YESNO | MB_ICONQUESTION, 0);
      }
      if (answer == IDYES) {
        SetShellInt(this, shellid::kViewMode, 0);
        AnswerVideo(TRUE);
      } else {
        AnswerVideo(FALSE);
      }
      break;
    }
    case kLineVideoDeclined:
      SetCallState(s_nStateBeforeVideoOffer);
      DismissAllModals();
      break;
    case kLineVideoConnected: {
      SetCallState(10);
      WizardVideoConnected();
      if (ShellInt(shellid::kAudioCallLength) != 0) KillTimer(kAudioLengthTimer);
      if (const UINT ms = maindlg::CallLengthMs(ShellInt(shellid::kVideoCallLength))) SetTimer(kVideoLengthTimer, ms);
      if (ShellInt(shellid::kHighBandwidth) != 0 && m_pInternetConnection &&
          env.CanAdjustBandwidth(m_pInternetConnection)) {
        // Applied only when kHighBandwidth is set and the internet connection can be adjusted; the
        // flag records whether it was done.
        env.SetBandwidth(m_pInternetConnection, 28800);
        m_bBandwidthCapped = TRUE;
      } else {
        m_bBandwidthCapped = FALSE;
      }
      break;
    }
    case kLineVideoEnded:
      // State 11 is set first and then left at once: for 5 when a voice call can go on without
      // video, otherwise for 1.
      SetCallState(11);
      if (IsNotVoiceCall())
        SetCallState(1);
      else if (m_pActiveConnection && m_pActiveConnection->CanRemoveVideo())
        SetCallState(5);
      else
        SetCallState(1);
      if (ShellInt(shellid::kVideoCallLength) != 0) KillTimer(kVideoLengthTimer);
      break;
    case kLineBackToVoice:
      // The way back to voice that a wizard page asked for goes on in that page (the handsets, or the
      // stopped set-up with its Finish); only one the line took by itself ends the wizard.
      if (m_bWizardBackToVoice)
        m_bWizardBackToVoice = FALSE;
      else
        EndWizardAsCancelled();
      if (m_pBitRateDlg && m_pBitRateDlg->m_hWnd) m_pBitRateDlg->EndDialog(IDCANCEL);
      SetShellInt(this, shellid::kCurrentBitRate, 0);
      SetShellInt(this, shellid::kRequestedBitRate, 0);
      // The call does not carry on as voice when auto-answer is in force or when the connection
      // cannot drop video by itself.
      if (m_pActiveConnection &&
          ((IsAutoAnswerCapable() && ShellInt(shellid::kAutoAnswer) != 0) || !m_pActiveConnection->CanRemoveVideo()))
        HangUp();
      break;
    case kLineRemoteRinging:
      // OnDisconnected reads this value when it chooses the box for a call that never connected.
      if (connection && connection == m_pInternetConnection) SetShellInt(nullptr, shellid::kRemoteRinging, 1);
      break;
    default:
      break;
  }
}

void CMainDlg::OnRetrain(LPARAM rate) { SetShellInt(this, shellid::kMaxBitRate, static_cast<int>(rate)); }

void CMainDlg::OnNewBitRate(LPARAM rate) { SetShellInt(this, shellid::kCurrentBitRate, static_cast<int>(rate)); }

void CMainDlg::OnChannelOpened(CConnection*) {
  if (IsDataConfPossible()) SetShellInt(this, shellid::kDataConfListen, 3);
}

void CMainDlg::OnChannelClosed(CConnection*) {
  // Set to 1 in every case, then moved to 4 when data conferencing is possible and the active call
  // is on the phone line.
  SetShellInt(this, shellid::kDataConfListen, 1);
  if (IsDataConfPossible() && IsActivePots()) SetShellInt(this, shellid::kDataConfListen, 4);
}

void CMainDlg::OnLineQuality(LPARAM high, LPARAM) {
  if (m_bQualityWarned || high != 1 || ShellInt(shellid::kAutoAnswer) != 0) return;
  // Set before the box opens, so further reports arriving while it is up are ignored.
  // OnDisconnected clears it, which allows one warning per call.
  m_bQualityWarned = TRUE;
  CallEnv().Box(IDOK, box::kLineQuality, MB_ICONEXCLAMATION, box::kLineQuality);
}
