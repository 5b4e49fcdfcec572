// The main dialog's timers (the second start-up stage, the auto-answer follow-up and the call-length
// limits), closing with its question, the session's end, the capture device coming and going, the
// automation report, forwarded calls, the guided first call and the telephone volume.
#include <cstdio>
#include <cstring>

#include "connection.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "netmeeting_settings.h"
#include "phone_app.h"
#include "phone_app_forward.h"
#include "phone_app_helpers.h"
#include "resource_ids.h"
#include "shellbase/busy_lock.h"
#include "shellbase/info_dialogs.h"
#include "shellbase/registration.h"
#include "shellbase/registry_key.h"
#include "shellbase/shell_catalogue.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "win32.h"

using maindlg::SetShellInt;
using maindlg::ShellInt;
namespace box = maindlg::box;

namespace {

constexpr UINT_PTR kAutoAnswerVideoTimer = 2;
constexpr UINT_PTR kAudioLengthTimer = 3;
constexpr UINT_PTR kVideoLengthTimer = 4;

constexpr WPARAM kDeviceArrival = 0x8000;
constexpr WPARAM kDeviceRemoveComplete = 0x8004;
constexpr DWORD kDeviceTypeDevNode = 1;
// The device notice's header: size, device type, reserved, then the node number.
struct DeviceNodeNotice {
  DWORD size;
  DWORD deviceType;
  DWORD reserved;
  DWORD devNode;
};

// The automation report.
constexpr DWORD kReportBytes = 520;
constexpr size_t kReportTextBytes = 512;
constexpr UINT kReportTimeoutMs = 2000;
// A window class name longer than this is no class the report is sent to.
constexpr size_t kMaxClassName = 255;

CString ShellText(WORD id) {
  CPropertyStore* store = GetShellStore();
  const LPCSTR s = store ? store->GetString(id) : nullptr;
  return s ? s : "";
}

bool IsVideoCallState(int s) { return s == 7 || s == 9 || s == 10; }

struct ReportFind {
  CString className;
  HWND found = nullptr;
};

// The first top-level window of the class among this program's own windows.
BOOL FindReportWindow(HWND hwnd, LPARAM lParam) {
  auto* find = reinterpret_cast<ReportFind*>(lParam);
  char name[kMaxClassName + 1] = {};
  if (GetClassNameA(hwnd, name, sizeof name) <= 0 || find->className != name) return TRUE;
  find->found = hwnd;
  return FALSE;
}

}  // namespace

void CMainDlg::OnTimer(UINT_PTR nIDEvent) {
  switch (nIDEvent) {
    case kStartupTimer:
      OnStartupTimer();
      return;
    case kPromptTimer:
      // The snapshot panel's picture offer: its question times out.
      OnPromptTimer();
      return;
    case kAutoAnswerVideoTimer:
      KillTimer(nIDEvent);
      if (m_pActiveConnection) m_pActiveConnection->RequestVideo();
      return;
    case kAudioLengthTimer:
      KillTimer(nIDEvent);
      if (m_pActiveConnection) HangUp();
      return;
    case kVideoLengthTimer:
      KillTimer(nIDEvent);
      if (m_pActiveConnection) {
        if (m_pActiveConnection->CanRemoveVideo())
          EndVideo();
        else
          HangUp();
      }
      return;
    default:
      CDialog::OnTimer(nIDEvent);
  }
}

void CMainDlg::OnStartupTimer() {
  KillTimer(kStartupTimer);
  maindlg::ICallEnvironment& env = CallEnv();
  {
    CBusyLock busy(this, FALSE);
    if (CWnd* frame = GetMenuFrame(); frame && frame->m_hWnd) {
      PositionMenuFrame();
      frame->ShowWindow(SW_SHOW);
      frame->SendMessage(WM_NCACTIVATE, TRUE, 0);
    }
    StartLocalVideo(TRUE);
    const maindlg::ConferencingCheck check = maindlg::CheckConferencingVersion(GetNetMeetingVersion());
    if (check.toolsOff) {
      SetShellInt(nullptr, shellid::kShowTools, 0);
      SetShellInt(nullptr, shellid::kDataConfAvailable, 0);
    }
    if (check.directoryOff) {
      SetShellInt(nullptr, shellid::kEnableILS, 0);
      env.Box(IDOK, box::kNoConferencing, MB_ICONEXCLAMATION, 0);
    }
    if (!registration::IsH323FileTypeRegistered() && ShellInt(shellid::kDefaultInternetPhone) == 0) {
      int dontShow = 0;
      if (env.RunNotice(maindlg::Modal::kFileTypeNotice, 362, -1, IDCANCEL, &dontShow) == IDOK) registration::RegisterH323FileType();
      SetShellInt(nullptr, shellid::kDefaultInternetPhone, dontShow);
    }
  }
  const int guided = RunGuidedFirstCall();
  {
    CBusyLock busy(this, FALSE);
    CPhoneApp* app = GetPhoneApp();
    const CString pending = app ? app->GetPendingCallAddress() : CString();
    const int type = app ? app->GetPendingCallType() : 0;
    maindlg::StartupFacts facts;
    facts.pendingAddress = !pending.IsEmpty();
    facts.pendingType = type;
    facts.guidedCallStarted = guided != 0;
    facts.haveInternet = m_pInternetConnection != nullptr;
    facts.internetOnly = IsInternetOnly() != FALSE;
    facts.autoStartPots = ShellInt(shellid::kAutoStartPots);
    facts.callType = ShellInt(shellid::kCallType);
    facts.telephoneVideo = IsPotsVideoAvailable() != FALSE;
    const maindlg::StartupPlan plan = maindlg::PlanStartup(facts);
    if (plan.pendingSide != 0) {
      app->ClearPendingCall();
      // A side counts as started only with its own success result.
      const bool started = plan.pendingSide == 1 ? StartInternetSide(TRUE) != 0 : EnablePotsStack(TRUE, TRUE) == 0;
      if (started) PlaceForwardedCall(pending, type);
    } else {
      if (plan.internet) StartInternetSide(FALSE);
      if (plan.telephoneWithoutInternet && !m_pInternetConnection) EnablePotsStack(TRUE, TRUE);
    }
    UpdateControls();
  }
  m_bStartupDone = TRUE;
  if (m_bShowGuidedHelp) {
    if (CWinApp* app = AfxGetApp()) app->WinHelp(1, HELP_CONTEXT);
  }
}

void CMainDlg::OnCloseCommand() { OnClose(); }

BOOL CMainDlg::ConfirmExit() {
  SetFocus();
  const UINT id = m_pActiveConnection ? box::kExitDuringCall : box::kExitIdle;
  return CallEnv().Box(IDNO, id, MB_YESNO | MB_ICONQUESTION, 0) == IDYES;
}

void CMainDlg::TakeStartupMutex() {
  if (CPhoneApp* app = GetPhoneApp()) app->TakeStartupMutexForShutdown();
}

void CMainDlg::OnClose() {
  {
    CBusyLock busy(this, FALSE);
    if (m_pActiveConnection && m_pActiveConnection->IsChangingState()) return;
    if (!ConfirmExit()) return;
    LeaveSnapshotView();
    ShutDown();
  }
  TakeStartupMutex();
  PostQuitMessage(0);
}

void CMainDlg::ShutDown() {
  if (m_pActiveConnection) HangUp();
  m_bShuttingDown = TRUE;
  StopInternetSide(TRUE);
  EnablePotsStack(FALSE, FALSE);
}

BOOL CMainDlg::OnQueryEndSession() {
  // The session's end waits for this answer: the hang-up below must not stop to offer speed dial.
  m_bShuttingDown = TRUE;
  ShutDown();
  return TRUE;
}

void CMainDlg::OnEndSession(BOOL ending) {
  // Another program refused: the session goes on, and so does this program (its sides stay off until
  // started again), no longer on its way out.
  if (!ending) {
    m_bShuttingDown = FALSE;
    return;
  }
  StopLocalVideo();
  TakeStartupMutex();
}

LRESULT CMainDlg::OnDeviceChangeMessage(WPARAM event, LPARAM data) { return OnDeviceChange(event, data); }

LRESULT CMainDlg::OnDeviceChange(WPARAM event, LPARAM data) {
  if (m_bInSetupWizard) return Default();
  const auto* notice = reinterpret_cast<const DeviceNodeNotice*>(data);
  if ((event != kDeviceArrival && event != kDeviceRemoveComplete) || !notice ||
      ShellInt(shellid::kReceiveOnly) == 1)
    return Default();
  // The record is read only within its own stated size.
  if (notice->size < sizeof(DeviceNodeNotice) || notice->deviceType != kDeviceTypeDevNode) return Default();
  CString description;
  if (!CallEnv().DeviceDescription(notice->devNode, description) || description.IsEmpty() ||
      description != ShellText(shellid::kCaptureDriverName))
    return Default();
  CBusyLock busy(this, FALSE);
  const int state = ShellInt(shellid::kCallState);
  if (event == kDeviceRemoveComplete) {
    if (IsVideoCallState(state)) {
      if (!m_bVoiceCall)
        HangUp();
      else
        EndVideo();
    }
    // Without a local video window there is no camera dialog to wait for.
    SetShellInt(nullptr, shellid::kVideoPause, 1);
  } else if (!IsVideoCallState(state)) {
    SetShellInt(nullptr, shellid::kVideoPause, 0);
  }
  UpdateControls();
  return TRUE;
}

void CMainDlg::NotifyAutomation() {
  const CString className = ShellText(shellid::kAutomationWindowClass);
  if (className.IsEmpty() || static_cast<size_t>(className.GetLength()) > kMaxClassName || !m_hWnd) return;
  ReportFind find;
  find.className = className;
  EnumWindows(FindReportWindow, reinterpret_cast<LPARAM>(&find));
  if (!find.found) return;
  BYTE report[kReportBytes] = {};
  const DWORD size = kReportBytes;
  const DWORD state = static_cast<DWORD>(ShellInt(shellid::kCallState));
  memcpy(report, &size, 4);
  memcpy(report + 4, &state, 4);
  const std::string text = maindlg::AutomationText(ShellText(shellid::kCallerIDName), ShellText(shellid::kCallerIDNumber),
                                                   ShellText(shellid::kCallerIDMisc), kReportTextBytes);
  memcpy(report + 8, text.data(), text.size());
  COPYDATASTRUCT data{};
  data.dwData = TestProbeMessage();
  data.cbData = kReportBytes;
  data.lpData = report;
  DWORD_PTR result = 0;
  SendMessageTimeoutA(find.found, WM_COPYDATA, reinterpret_cast<WPARAM>(m_hWnd), reinterpret_cast<LPARAM>(&data),
                      SMTO_ABORTIFHUNG, kReportTimeoutMs, &result);
}

BOOL CMainDlg::OnCopyData(CWnd*, COPYDATASTRUCT* pCopyDataStruct) {
  ForwardedCall call;
  if (!AcceptForwardedCall(pCopyDataStruct, call)) return FALSE;
  // Before the start-up stage the call waits for it, as one from the command line does.
  if (!m_bStartupDone) {
    if (CPhoneApp* app = GetPhoneApp()) app->SetPendingCall(call);
    return TRUE;
  }
  // A call up, a busy dialog or a program on its way out takes no forwarded call.
  if (m_pActiveConnection || !IsWindowEnabled() || m_bShuttingDown) return FALSE;
  CBusyLock busy(this, FALSE);
  bool started = false;
  if (call.type == 1 || call.type == 2) {
    if (EnablePotsStack(FALSE, TRUE) >= 0) started = StartInternetSide(TRUE) != 0;
  } else if (call.type == 3) {
    if (StopInternetSide(TRUE)) started = EnablePotsStack(TRUE, TRUE) == 0;
  }
  if (started) PlaceForwardedCall(call.address, call.type);
  return FALSE;
}

void CMainDlg::PlaceForwardedCall(LPCSTR address, int type) {
  if (type == 1) {
    StartCall(address, 1, 3, 1, "");
  } else if (type == 2) {
    StartCall(address, 1, 1, 1, "");
  } else if (type == 3) {
    // A talk-first modem's call starts on the handset, so its wizard leads it instead of a dial.
    if (IsTvcfModem())
      OnSwitchToVideo();
    else if (IsSwitchModem())
      StartCall(address, 2, 2, 1, "");
  }
}

int CMainDlg::RunGuidedFirstCall() {
  if (!IsPotsVideoAvailable()) return 0;
  DWORD show = 1;
  {
    CRegistryKey key(HKEY_CURRENT_USER, kShellStoreRoot);
    if (key.GetDWORD("ShowGuidedFirstCall", &show) != ERROR_SUCCESS) show = 1;
  }
  if (show == 0) return 0;
  bool clear = true;
  int result = 0;
  if (CallEnv().LocationCountryCode() == "1") {
    int started = 0;
    {
      CBusyLock busy(this, FALSE);
      started = EnablePotsStack(TRUE, TRUE);
    }
    if (started != 0) {
      // A side that could not start now may start next time: the offer stays.
      clear = false;
    } else {
      result = 1;
      INT_PTR answer = IDOK;
      if (IsTvcfModem()) {
        answer = RunTvcfWizard(5, nullptr);
      } else if (IsSwitchModem()) {
        CInfoDlg notice(nullptr, 447, 1421);
        notice.m_bModeless = FALSE;
        m_pGuidedCallDlg = &notice;
        answer = CallEnv().RunModal(maindlg::Modal::kGuidedCallNotice, &notice);
        m_pGuidedCallDlg = nullptr;
        if (answer == IDOK) {
          if (CPropertyStore* store = GetShellStore())
            store->SetString(this, shellid::kLastPhoneNumberDialed, ShellText(shellid::kGuidedFirstCallPhoneNumber));
          OnCall();
        } else if (answer == 4) {
          clear = false;
        }
      }
      if (answer == IDCANCEL &&
          CallEnv().Box(IDYES, box::kGuidedCallAgain, MB_YESNO | MB_ICONQUESTION, 0) == IDYES)
        clear = false;
    }
  }
  if (clear) {
    CRegistryKey key(HKEY_CURRENT_USER, kShellStoreRoot);
    key.SetDWORD("ShowGuidedFirstCall", 0);
  }
  return result;
}

void CMainDlg::UseTapiVolume() {
  m_nSavedVolume = ShellInt(shellid::kVolume);
  SetShellInt(this, shellid::kVolume, ShellInt(shellid::kTapiVolume));
}

void CMainDlg::RestoreVolume() {
  // Only a saved volume is given back; without one the loudspeaker would be muted.
  if (m_nSavedVolume == 0) return;
  const int now = ShellInt(shellid::kVolume);
  SetShellInt(this, shellid::kVolume, m_nSavedVolume);
  SetShellInt(this, shellid::kTapiVolume, now);
  m_nSavedVolume = 0;
}
