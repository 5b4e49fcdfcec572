// What the main dialog does when a shell property changes: the rows that change what is drawn here;
// the rows of the call side, the video windows, the snapshot panel and the data conference live in
// their own files and are asked first.
#include "connection.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "mixer_wnd.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "win32.h"

namespace {

constexpr int kSpeakerMixer = 0;
constexpr int kWaveOutMixer = 2;

using maindlg::ShellInt;

}  // namespace

int CMainDlg::OnCallStateChanged() {
  LeaveSnapshotView();
  UpdateControls();
  NotifyAutomation();
  const int state = ShellInt(shellid::kCallState);
  const int animation = state == 10 ? 102 : ShellInt(shellid::kDemoMode) != 0 ? 101 : 100;
  if (ShellInt(shellid::kVideoAnimation) != animation) {
    if (CPropertyStore* store = GetShellStore()) store->SetInt(nullptr, shellid::kVideoAnimation, animation);
  }
  // The video windows first (the pause on connect, the camera dialog's veto, full screen left, the
  // remote quality), then the call side (main_dlg_call_rows.cpp).
  if (const int decided = OnVideoCallState(state); decided >= 0) return decided;
  return OnCallStateCalls(state);
}

int CMainDlg::OnPropertyChanged(void* sender, int id) {
  if (!m_hWnd) return 1;
  // --- The rows of the video windows, the snapshot panel and the data conference, each in its own file.
  if (id != shellid::kCallState &&
      (OnVideoPropertyChanged(id) || OnSnapshotPropertyChanged(id) || OnDataConfPropertyChanged(id)))
    return 1;
  // The call side's rows (main_dlg_call_rows.cpp).
  if (int callResult = 1; OnCallPropertyChanged(sender, id, &callResult)) return callResult;
  switch (id) {
    case shellid::kViewMode:
      if (ShellInt(shellid::kViewMode) == 1)
        ShowSnapshotView();
      else
        ShowNormalView();
      break;
    case shellid::kReceiveOnly:
    case shellid::kVideoReady:
    case shellid::kSendingSnap:
    case shellid::kRemoteOmbrelVersion:
      UpdateControls();
      break;
    case shellid::kVolume: {
      const DWORD level = static_cast<DWORD>(ShellInt(shellid::kVolume)) * 256;
      m_mixers[kSpeakerMixer].SetValue(level);
      const int state = ShellInt(shellid::kCallState);
      const bool connected = (state == 5 || state == 10) && HasActiveConnection();
      if (connected)
        m_pActiveConnection->SetVolume(ShellInt(shellid::kVolume));
      else if (ShellInt(shellid::kUseWaveAudio) == 1)
        m_mixers[kWaveOutMixer].SetValue(level);
      break;
    }
    case shellid::kBusyState0:
      if (!sender || sender == this) {
        EnableWindow(ShellInt(shellid::kBusyState0) == 1 ? FALSE : TRUE);
        OnSetCursor(this, HTCLIENT, 0);
      }
      break;
    case shellid::kCallState: {
      const int result = OnCallStateChanged();
      if (!result) return 0;
      const int state = ShellInt(shellid::kCallState);
      if (state == 1) {
        if (CPropertyStore* store = GetShellStore()) store->SetInt(nullptr, shellid::kRemoteRinging, 0);
      }
      if (state == 1 || state == 5) StopLocalVideoIfPaused();
      AfterCallStateAccepted(state);
      UpdateControls();
      return result;
    }
    case shellid::kSnapThumbState: {
      CPropertyStore* store = GetShellStore();
      const int v = ShellInt(shellid::kSnapThumbState);
      if (store && (v == 0 || v == 1)) {
        // The panel asks for the view it has just shown (0 the grid, 1 the single picture): the main
        // dialog follows it there, never to the other one.
        store->SetInt(this, shellid::kSnapMode, 1);
        store->SetInt(this, shellid::kSnapView, v);
      } else if (store && v == 2) {
        store->SetInt(this, shellid::kSnapMode, 0);
      }
      UpdateControls();
      break;
    }
    default:
      break;
  }
  return 1;
}
