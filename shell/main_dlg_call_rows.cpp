// The shell properties the call side follows (the call-state handler's call steps, the audio
// settings during a connected call, the side change, the data-conference listen state, the caller's
// identification), and the connection store's properties mirrored into the shell store.
#include "connection.h"
#include "connection_observer.h"
#include "connection_store.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "phone_app.h"
#include "menu_frame.h"
#include "phone_app_helpers.h"
#include "resource_ids.h"
#include "shellbase/modal_support.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "win32.h"

using maindlg::SetShellInt;
using maindlg::ShellInt;
namespace box = maindlg::box;

namespace {

// Carries changes of the call state and of stored settings to the connections. OnCallStateCalls
// adjusts the volume and the refusal of offers for a new state, and AfterCallStateAccepted does
// the follow-up work of states 1 and 11. Other properties go through OnCallPropertyChanged, which
// passes audio settings on only in states 5 and 10 and restarts or re-enables a side when its own
// settings change.
bool Connected(int state) { return state == 5 || state == 10; }

}  // namespace

int CMainDlg::OnCallStateCalls(int state) {
  if (state == 5 && m_pPotsConnection) {
    // A repeated state 5 does not call this again while a non-zero saved volume is held.
    if (m_nSavedVolume == 0) UseTapiVolume();
  } else {
    RestoreVolume();
  }
  // State 10 has already been through RestoreVolume above, so the stored volume is read after that
  // step.
  if (state == 10 && m_pPotsConnection && m_pActiveConnection)
    m_pActiveConnection->SetVolume(ShellInt(shellid::kVolume));
  // Offers are refused only while an address is looked up, and taken again afterwards.
  if (m_pActiveConnection) m_pActiveConnection->SetRejectIncoming(state == 12 || state == 13);
  return 1;
}

void CMainDlg::AfterCallStateAccepted(int state) {
  // A restart left pending waits for state 1, which HangUp sets once it has released the active
  // connection.
  if (state == 1 && m_bInternetRestartPending && !m_bShuttingDown) RestartInternetSide();
  if (state == 11) SetShellInt(this, shellid::kDataConfListen, 1);
}

BOOL CMainDlg::OnCallPropertyChanged(void* sender, int id, int* result) {
  *result = 1;
  const int state = ShellInt(shellid::kCallState);
  CConnection* active = m_pActiveConnection;
  switch (id) {
    case shellid::kMicMute:
      // A change outside a connected call is not lost: ApplyAudioSettings reads the same property
      // when a call is placed or accepted.
      if (Connected(state) && active) active->SetMicMute(ShellInt(shellid::kMicMute) != 0 ? 1 : 0);
      return TRUE;
    case shellid::kUserFirstName:
    case shellid::kUserLastName:
    case shellid::kEmailAddress:
    case shellid::kHighBandwidth:
      if (m_pInternetConnection) RestartInternetSide();
      return TRUE;
    case shellid::kAudioHalfDuplex:
      if (Connected(state) && active) active->SetHalfDuplex(ShellInt(shellid::kAudioHalfDuplex));
      return TRUE;
    case shellid::kAudioVOX:
      if (Connected(state) && active) active->SetVoxSensitivity(ShellInt(shellid::kAudioVOX));
      return TRUE;
    case shellid::kTapiLineName:
    case shellid::kModemCapability:
      if (HasModemCapabilityChanged(id)) OnModemChanged();
      if (m_pPotsConnection) {
        // The stack goes off first and comes back only for capability 2 or 3; with 1 it stays off.
        EnablePotsStack(FALSE, FALSE);
        const int capability = ShellInt(shellid::kModemCapability);
        if (capability == 2 || capability == 3) EnablePotsStack(TRUE, FALSE);
      }
      UpdateControls();
      return TRUE;
    case shellid::kConfState:
      if (m_pPotsConnection) {
        const int v = ShellInt(shellid::kConfState);
        // 2 turns T.120 on, 1 turns it off, and other values leave it as it is.
        if (v == 1 || v == 2) CallEnv().EnableT120(m_pPotsConnection, v == 2);
      }
      return TRUE;
    case shellid::kCallerIDName:
    case shellid::kCallerIDNumber:
    case shellid::kCallerIDMisc:
      NotifyAutomation();
      return TRUE;
    default:
      (void)sender;
      return FALSE;
  }
}
