// The main dialog's options sheet, the connection-diagnosis hook it keeps for the program's side, the
// hidden window that starts a due update check, and what it hands the data conference: the peer's
// address once the remote video plays, whether the conference may listen, the files dropped on the
// remote video and the local picture's throttle.
#include <memory>

#include "auto_update.h"
#include "connection/connection.h"
#include "data_conference.h"
#include "lkw_monitor.h"
#include "local_video_wnd.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "options.h"
#include "phone_app.h"
#include "phone_app_helpers.h"
#include "shellbase/busy_lock.h"
#include "shellbase/modal_support.h"
#include "shellbase/property_store.h"
#include "shellbase/shell_ids.h"
#include "win32.h"

namespace {

using maindlg::SetShellInt;
using maindlg::ShellInt;

// DataConfListen: no conference possible, listening on the Internet side, on the telephone side.
constexpr int kListenOff = 1;
constexpr int kListenInternet = 2;
constexpr int kListenTelephone = 4;
constexpr char kTelephoneDataPort[] = "COM8";

}  // namespace

bool CMainDlgOptionsHost::HasInternetConnection() const { return m_dlg.HasInternetConnection(); }
bool CMainDlgOptionsHost::HasActiveConnection() const { return m_dlg.HasActiveConnection(); }
void CMainDlgOptionsHost::RelogonDirectory() { m_dlg.RelogonDirectory(); }
CNetConfig* CMainDlgOptionsHost::GetNetConfig() {
  CPhoneApp* app = GetPhoneApp();
  return app ? app->GetNetConfig() : nullptr;
}

void CMainDlg::OnOptions() {
  if (m_pOptions) return;
  CBusyLock busy(this, FALSE);
  CModalSupport support;
  CWnd* owner = support.BeginDialog(IDCANCEL, this);
  m_pOptions = std::make_unique<COptions>(kOptionsCaptionString, owner, 0, &m_optionsHost);
  m_pOptions->DoModal();
  support.End();
  if (CPropertyStore* store = GetShellStore()) store->SaveAll();
  m_pOptions.reset();
}

void CMainDlg::CreateDiagnosisHook() {
  m_pLkwMonitor = std::make_unique<CLkwMonitor>();
  m_pLkwMonitor->Start(IsInternetOnly());
}

void CMainDlg::ReplaceDiagnosisHook() {
  m_pLkwMonitor.reset();
  CreateDiagnosisHook();
}

void CMainDlg::CreateAutoUpdateWnd() {
  m_pAutoUpdate = std::make_unique<CAutoUpdateWnd>();
  // Without it no check starts by itself; the options page can still run one.
  if (!m_pAutoUpdate->Create(this)) m_pAutoUpdate.reset();
}

void CMainDlg::DestroyOptionsAndHook() {
  // A sheet still open is ended here; OnOptions, below it on the stack, deletes it when its loop returns.
  if (m_pOptions && m_pOptions->m_hWnd) m_pOptions->EndDialog(IDCANCEL);
  m_pLkwMonitor.reset();
  // Its store observer goes with it, before the store can.
  m_pAutoUpdate.reset();
}

void CMainDlg::OnDropFiles(LPCSTR files) {
  if (!files || ShellInt(shellid::kDataConfEnabled) == 0) return;
  BringToFront();
  if (CMenuFrameWnd* frame = GetMenuFrame()) frame->SendFile(files);
}

BOOL CMainDlg::OnDataConfPropertyChanged(int id) {
  switch (id) {
    case shellid::kRemoteVideoPlaying:
      UpdateControls();
      if (ShellInt(shellid::kRemoteVideoPlaying) != 0) {
        if (CMenuFrameWnd* frame = GetMenuFrame()) {
          LPCSTR address = IsActiveInternet() ? m_pActiveConnection->GetRemoteAddress() : kTelephoneDataPort;
          frame->SetDataConfAddress(address ? address : "");
        }
        if (IsDataConfPossible())
          SetShellInt(nullptr, shellid::kDataConfListen, IsActiveInternet() ? kListenInternet : kListenTelephone);
        // A capped Internet call offers the high-bandwidth choice once its picture plays.
        if (ShellInt(shellid::kHighBandwidth) != 0 && ShellInt(shellid::kDisplayHighBandwidthDlg) != 0 &&
            InternetCanAdjustBandwidth() && m_bBandwidthCapped) {
          m_bBandwidthCapped = FALSE;
          PostMessage(BandwidthCtrlMessage());
        }
      }
      return TRUE;
    case shellid::kDataConfEnabled:
      if (!IsDataConfPossible())
        SetShellInt(nullptr, shellid::kDataConfListen, kListenOff);
      else if (HasActiveConnection())
        SetShellInt(nullptr, shellid::kDataConfListen, IsActiveInternet() ? kListenInternet : kListenTelephone);
      return TRUE;
    case shellid::kILSLogonState:
      if (m_pLkwMonitor) m_pLkwMonitor->SetIlsLogonState(ShellInt(shellid::kILSLogonState));
      return TRUE;
    default:
      return FALSE;
  }
}

void CMainDlg::ConnectVideoThrottle() {
  CMenuFrameWnd* frame = GetMenuFrame();
  if (!frame || !frame->GetDataConference()) return;
  frame->GetDataConference()->GetBridge().SetVideoThrottle([this](int phase) {
    if (m_pLocalVideo) m_pLocalVideo->ThrottleForDataConference(phase);
  });
}
