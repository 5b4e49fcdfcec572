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

bool Connected(int state) { return state == 5 || state == 10; }

// Mirrors the connection store's picture and peer properties into the shell store, where the user
// interface follows them, and shows the picture-transfer messages.
class CMainDlgConnectionObserver : public CConnectionPropertyObserver {
 public:
  explicit CMainDlgConnectionObserver(CWnd* mainWindow) : m_pMain(mainWindow) {}

  void OnSnapQueryBeginSession() override {
    if (m_pMain && m_pMain->m_hWnd) m_pMain->PostMessage(InternalMessage(), 1, 0);
  }
  int OnPhotoSendInProgress(int v) override { return Mirror(shellid::kSendingSnap, v); }
  int OnPhotoRecvInProgress(int v) override { return Mirror(shellid::kReceivingSnap, v); }
  int OnInternalChangeToSnapmode(int v) override { return Mirror(shellid::kSnapThumbState, v); }
  int OnGuestDeclinedPhoto(int v) override { return Notice(v, box::kGuestDeclinedPhoto); }
  int OnGuestRejectedPhoto(int v) override { return Notice(v, box::kGuestRejectedPhoto); }
  int OnRemoteVideoPlaying(int v) override { return Mirror(shellid::kRemoteVideoPlaying, v); }
  int OnRemoteCameraLive(int v) override { return Mirror(shellid::kRemoteCameraLive, v); }
  int OnSnapshotSendAborted(int v) override { return Notice(v, box::kSnapshotSendAborted); }
  int OnSnapshotReceiveInterrupted(int v) override { return Notice(v, box::kSnapshotReceiveInterrupted); }
  int OnQueryAlbum(int v) override { return Mirror(shellid::kQueryAlbum, v); }
  int OnRemoteEndpointVersion(int v) override { return Mirror(shellid::kRemoteOmbrelVersion, v); }
  int OnRemoteEndpointLxq(int v) override { return Mirror(shellid::kRemoteOmbrelLXQ, v); }

 private:
  static int Mirror(WORD id, int value) {
    CPropertyStore* store = GetShellStore();
    return store ? store->SetInt(nullptr, id, value) : 1;
  }
  static int Notice(int value, UINT id) {
    if (value != 0) ShowMessageBoxId(1, id, MB_OK, 0);
    return 1;
  }
  CWnd* m_pMain;
};

}  // namespace

std::unique_ptr<CConnectionPropertyObserver> maindlg::MakeConnectionObserver(CWnd* mainWindow) {
  if (!GetConnectionStore()) return nullptr;
  return std::make_unique<CMainDlgConnectionObserver>(mainWindow);
}

int CMainDlg::OnCallStateCalls(int state) {
  NotifyAutomation();
  if ((state == 7 || state == 9) && ShellInt(shellid::kPauseVideoOnConnect) == 1 &&
      ShellInt(shellid::kVideoPause) == 0)
    OnPauseVideo();
  // The camera-settings dialog and full screen that these states end come with the video windows.
  if (state == 5 && m_pPotsConnection) {
    if (m_nSavedVolume == 0) UseTapiVolume();
  } else {
    RestoreVolume();
  }
  if (state == 10 && m_pPotsConnection && m_pActiveConnection)
    m_pActiveConnection->SetVolume(ShellInt(shellid::kVolume));
  // Offers are refused only while an address is looked up, and taken again afterwards.
  if (m_pActiveConnection) m_pActiveConnection->SetRejectIncoming(state == 12 || state == 13);
  return 1;
}

void CMainDlg::AfterCallStateAccepted(int state) {
  if (state == 1 && m_bInternetRestartPending && !m_bShuttingDown) RestartInternetSide();
  if (state == 11) SetShellInt(this, shellid::kDataConfListen, 1);
}

BOOL CMainDlg::OnCallPropertyChanged(void* sender, int id, int* result) {
  *result = 1;
  const int state = ShellInt(shellid::kCallState);
  CConnection* active = m_pActiveConnection;
  switch (id) {
    case shellid::kRemoteVideoPlaying:
      UpdateControls();
      if (ShellInt(shellid::kRemoteVideoPlaying) != 0) {
        if (CMenuFrameWnd* frame = GetMenuFrame())
          frame->SetDataConfAddress(IsActiveInternet() ? static_cast<LPCSTR>(GetRemoteAddress()) : "COM8");
        if (IsDataConfPossible()) SetShellInt(nullptr, shellid::kDataConfListen, IsActiveInternet() ? 2 : 4);
        if (ShellInt(shellid::kHighBandwidth) != 0 && ShellInt(shellid::kDisplayHighBandwidthDlg) != 0 &&
            InternetCanAdjustBandwidth() && m_bBandwidthCapped) {
          m_bBandwidthCapped = FALSE;
          PostMessage(BandwidthCtrlMessage());
        }
      }
      return TRUE;
    case shellid::kMicMute:
      if (Connected(state) && active) active->SetMicMute(ShellInt(shellid::kMicMute) != 0 ? 1 : 0);
      return TRUE;
    case shellid::kUserFirstName:
    case shellid::kUserLastName:
    case shellid::kEmailAddress:
    case shellid::kHighBandwidth:
      if (m_pInternetConnection) RestartInternetSide();
      return TRUE;
    case shellid::kDataConfEnabled:
      if (!IsDataConfPossible())
        SetShellInt(nullptr, shellid::kDataConfListen, 1);
      else if (active)
        SetShellInt(nullptr, shellid::kDataConfListen, IsActiveInternet() ? 2 : 4);
      return TRUE;
    case shellid::kAudioHalfDuplex:
      if (Connected(state) && active) active->SetHalfDuplex(ShellInt(shellid::kAudioHalfDuplex));
      return TRUE;
    case shellid::kAudioVOX:
      if (Connected(state) && active) active->SetVoxSensitivity(ShellInt(shellid::kAudioVOX));
      return TRUE;
    case shellid::kTapiLineName:
    case shellid::kModemCapability:
      // The captions and the diagnosis hook of a changed modem join with the options' hook.
      if (m_pPotsConnection) {
        EnablePotsStack(FALSE, FALSE);
        const int capability = ShellInt(shellid::kModemCapability);
        if (capability == 2 || capability == 3) EnablePotsStack(TRUE, FALSE);
      }
      UpdateControls();
      return TRUE;
    case shellid::kReceivingSnap:
      UpdateControls();
      return TRUE;
    case shellid::kConfState:
      if (m_pPotsConnection) {
        const int v = ShellInt(shellid::kConfState);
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
