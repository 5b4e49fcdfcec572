// The main dialog's call operations: placing a call (by address, telephone number, directory name or
// host name, with a resolve or a name lookup in between), answering, adding and dropping video,
// hanging up, the wave-device wait and the screen saver kept off during a call.
#include <thread>

#include "connection.h"
#include "main_dlg.h"
#include "main_dlg_store.h"
#include "phone_app_helpers.h"
#include "resource_ids.h"
#include "shellbase/busy_lock.h"
#include "shellbase/shell_ids.h"
#include "shellbase/shell_store.h"
#include "win32.h"

using maindlg::SetShellInt;
using maindlg::ShellInt;
namespace box = maindlg::box;

namespace {

// Set while HangUp runs: a nested hang-up (from inside the connection's own) returns at once.
bool s_bHangingUp = false;

// Bounds the loops over the saved saver settings; the index is also the `which` of
// GetSaverActivity, which takes 0 to 2.
constexpr int kSaverActions = 3;

}  // namespace

// Takes ownership and destroys the previous environment. No lookup worker may be running then,
// since each holds a plain pointer to the environment it started with.
void CMainDlg::SetCallEnvironment(std::unique_ptr<maindlg::ICallEnvironment> env) { m_pCallEnv = std::move(env); }

maindlg::ICallEnvironment& CMainDlg::CallEnv() {
  // Made on first use with the watcher and dial-up helper as they are at that moment; one created
  // later is not passed on.
  if (!m_pCallEnv) m_pCallEnv = maindlg::MakeDefaultCallEnvironment(m_pIpWatch.get(), m_pRasHelper.get());
  return *m_pCallEnv;
}

void CMainDlg::SetCallState(int state) { SetShellInt(nullptr, shellid::kCallState, state); }

bool CMainDlg::ActiveCanRemoveVideo() const { return m_pActiveConnection && m_pActiveConnection->CanRemoveVideo(); }

bool CMainDlg::InternetCanAdjustBandwidth() const {
  return m_pInternetConnection && const_cast<CMainDlg*>(this)->CallEnv().CanAdjustBandwidth(m_pInternetConnection);
}

DWORD CMainDlg::InternetMaxBandwidth() const {
  DWORD rate = 0;
  // 0 stands both for no Internet connection and for a rate that could not be read.
  if (!m_pInternetConnection ||
      const_cast<CMainDlg*>(this)->CallEnv().GetMaxBandwidth(m_pInternetConnection, &rate) != 0)
    return 0;
  return rate;
}

CString CMainDlg::GetLocalAddress() {
  if (!m_pInternetConnection) return "";
  const LPCSTR a = m_pInternetConnection->GetLocalAddress();
  return a ? a : "";
}

CString CMainDlg::GetRemoteAddress() {
  if (!IsActiveInternet()) return "";
  const LPCSTR a = m_pActiveConnection->GetRemoteAddress();
  return a ? a : "";
}

int CMainDlg::StartCall(LPCSTR address, int side, int kind, int mode, LPCSTR server) {
  if (mode == 2 && RefuseVideoForCameraDialog()) return E_FAIL;
  const int result = BeginCall(address, side, kind, mode, server);
  // Only the telephone side gets this general box, and it comes on top of a more specific one
  // BeginCall may have shown.
  if (result != 0 && side == 2) CallEnv().Box(IDOK, box::kCallFailed, MB_ICONEXCLAMATION, 0);
  return result;
}

// Chooses the connection, then either places the call at once or starts a directory resolve or
// host lookup whose answer places it later. A return of 0 therefore means placed or still
// resolving. The active connection is set early, so the failure exits after that point must clear
// it again.
int CMainDlg::BeginCall(LPCSTR address, int transport, int addressKind, int callKind, LPCSTR secondary) {
  m_bCallConnected = FALSE;
  if (addressKind == 0 || callKind == 0) return -1;
  if (m_hWnd) {
    Invalidate();
    UpdateWindow();
  }
  if (transport == 2 && m_pPotsConnection) {
    m_pActiveConnection = m_pPotsConnection;
  } else if (transport == 1 && m_pInternetConnection) {
    m_pActiveConnection = m_pInternetConnection;
  } else {
    return -1;
  }
  // With an Internet connection present even a telephone voice call waits for the wave devices;
  // without one, only call kind 2 does.
  if (m_pInternetConnection || callKind == 2) {
    if (!WaitForWaveDevices()) {
      CallEnv().Box(IDOK, box::kWaveBusy, MB_ICONEXCLAMATION, 0);
      // Without this the call command would do nothing from now on.
      m_pActiveConnection = nullptr;
      return E_FAIL;
    }
  }
  if (callKind == 2) StartLocalVideo(TRUE);
  // Kept in a member because PlaceCall may run much later, from OnDnsLookupDone, which has no call
  // kind to hand over.
  m_nCallKind = callKind;
  m_strCalledAddress = address ? address : "";
  const bool internet = m_pActiveConnection == m_pInternetConnection;
  if (internet && addressKind == 3) {
    if (ShellInt(shellid::kEnableILS) == 0) {
      CallEnv().Box(IDOK, box::kNoDirectory, MB_ICONEXCLAMATION, 0);
      m_pActiveConnection = nullptr;
      // The call did not start.
      return -1;
    }
    const int result = CallEnv().DirectoryResolve(address, secondary ? secondary : "");
    if (result != 0) {
      CallEnv().Box(IDOK, box::kResolveFailed, MB_ICONINFORMATION, 0);
      m_pActiveConnection = nullptr;
      return result;
    }
  } else if (internet && addressKind == 4) {
    if (StartDnsLookup(address) != 0) {
      m_pActiveConnection = nullptr;
      return E_FAIL;
    }
  } else {
    return PlaceCall(address);
  }
  // These states mark a call still waiting for its address. Kind 1 goes to 12 and PlaceCall later
  // moves it to 2; kind 2 goes to 13 and then to 7.
  SetCallState(callKind == 1 ? 12 : 13);
  UpdateControls();
  return 0;
}

void CMainDlg::ApplyAudioSettings(CConnection* c) {
  const int wave = ShellInt(shellid::kUseWaveAudio);
  c->SetAudioDevice(wave == 1 ? 2 : 1);
  c->SetVolume(ShellInt(shellid::kVolume));
  c->SetMicGain(ShellInt(shellid::kMicGain));
  c->SetMicMute(ShellInt(shellid::kMicMute) != 0 ? 1 : 0);
  // Any non-zero setting gets these two, while only 1 selects device 2: a setting of 2 uses device
  // 1 and still sends both.
  if (wave != 0) {
    c->SetHalfDuplex(ShellInt(shellid::kAudioHalfDuplex));
    c->SetVoxSensitivity(ShellInt(shellid::kAudioVOX));
  }
  c->SetLipSync(ShellInt(shellid::kEnableLipSynch));
  c->SetNoEchoCancel(ShellInt(shellid::kNoAudioEchoCancel));
}

// The common last step of a direct call and of a looked-up one. On failure it clears the active
// connection, and it returns the state to 1 if the call had been waiting in 12 or 13.
int CMainDlg::PlaceCall(LPCSTR address) {
  const CString text = address ? address : "";
  // A result that arrives after the call was given up places nothing.
  if (!m_pActiveConnection) return -1;
  // Read before HangUp below can change the state, so the own-address exit still knows that a
  // resolve led here.
  const int state = ShellInt(shellid::kCallState);
  const bool resolving = state == 12 || state == 13;
  if (m_pInternetConnection) {
    const LPCSTR own = m_pActiveConnection->GetLocalAddress();
    if (own && text == own) {
      HangUp();
      CallEnv().Box(IDOK, box::kOwnAddress, MB_ICONEXCLAMATION, 0);
      // Nothing was placed: an idle connection's hang-up may fail and must not keep it active.
      m_pActiveConnection = nullptr;
      if (resolving) SetCallState(1);
      return E_FAIL;
    }
  }
  UpdateControls();
  // An empty address is refused on the Internet side only; AttachToVoiceCall places a telephone
  // call with an empty one on purpose.
  if (m_pActiveConnection == m_pInternetConnection && text.IsEmpty()) {
    m_pActiveConnection = nullptr;
    if (resolving) SetCallState(1);
    return -1;
  }
  ApplyAudioSettings(m_pActiveConnection);
  if (m_pActiveConnection->MakeCall(text, m_nCallKind) != 0) {
    if (m_pInternetConnection) CallEnv().Box(IDOK, box::kMakeCallFailed, MB_ICONEXCLAMATION, 0);
    m_pActiveConnection = nullptr;
    // A resolve or lookup left the state at 12 or 13, where hang-up would find nothing to end.
    if (resolving) {
      RestoreScreenSaver();
      SetCallState(1);
    }
    return -1;
  }
  SetShellInt(nullptr, shellid::kCallType, m_pActiveConnection == m_pInternetConnection ? 1 : 2);
  SetCallState(m_nCallKind == 1 ? 2 : 7);
  m_bVoiceCall = m_nCallKind == 1;
  SuspendScreenSaver();
  return 0;
}

int CMainDlg::AnswerCall(BOOL accept, BOOL asVideo) {
  CallEnv().Ring(FALSE);
  if (!m_pActiveConnection) return -1;
  if (accept) {
    // Giving up here leaves the active connection and the state as they were, so another answer
    // can be tried, though the ring has already stopped.
    if ((m_nOfferMedia == 2 || asVideo) && !WaitForWaveDevices()) {
      CallEnv().Box(IDOK, box::kWaveBusy, MB_ICONEXCLAMATION, 0);
      return E_FAIL;
    }
    StartLocalVideo(TRUE);
    ApplyAudioSettings(m_pActiveConnection);
  }
  m_strCalledAddress.Empty();
  // The call type below is worked out from this copy, so it stays right even if the member changes
  // during AnswerCall.
  CConnection* connection = m_pActiveConnection;
  const int result = connection->AnswerCall(accept, asVideo);
  if (result == 0) {
    SuspendScreenSaver();
    SetShellInt(nullptr, shellid::kCallType, connection == m_pInternetConnection ? 1 : 2);
    if (!accept) {
      SetCallState(1);
    } else if (asVideo) {
      m_bVoiceCall = FALSE;
      SetCallState(9);
    } else {
      SetCallState(m_nOfferMedia == 1 ? 4 : 9);
    }
  }
  // A declined offer or a failed answer releases the connection, unless the state is 5, where a
  // connected call still needs it.
  if (ShellInt(shellid::kCallState) != 5 && (result != 0 || !accept)) m_pActiveConnection = nullptr;
  return result;
}

int CMainDlg::AnswerVideo(BOOL accept) {
  if (accept && RefuseVideoForCameraDialog()) return E_FAIL;
  if (!m_pActiveConnection || IsVideoStage() || IsNotVoiceCall()) return -1;
  // Only the telephone side waits for the wave devices here, and a refusal of video skips the
  // wait.
  if (accept && IsActivePots() && !WaitForWaveDevices()) {
    CallEnv().Box(IDOK, box::kWaveBusy, MB_ICONEXCLAMATION, 0);
    return E_FAIL;
  }
  StartLocalVideo(TRUE);
  PrepareRemoteSize();
  const int result = m_pActiveConnection->AnswerVideo(accept);
  if (result == 0 && accept) SetCallState(9);
  return result;
}

int CMainDlg::RequestVideo() {
  if (RefuseVideoForCameraDialog()) return E_FAIL;
  if (!m_pActiveConnection || IsVideoStage() || IsNotVoiceCall()) return -1;
  if (IsActivePots() && !WaitForWaveDevices()) {
    CallEnv().Box(IDOK, box::kWaveBusy, MB_ICONEXCLAMATION, 0);
    return E_FAIL;
  }
  StartLocalVideo(TRUE);
  PrepareRemoteSize();
  const int result = m_pActiveConnection->RequestVideo();
  if (result == 0) SetCallState(7);
  return result;
}

void CMainDlg::PrepareRemoteSize() {
  if (ShellInt(shellid::kRemoteSize) != 2 || !IsActiveInternet()) return;
  // The remote size commands come with the video windows; the notice is asked all the same.
  if (ShellInt(shellid::kSwitchGuestToMedium) != 0) {
    int dontShow = 0;
    CallEnv().RunNotice(maindlg::Modal::kMediumSizeNotice, 446, -1, IDCANCEL, &dontShow);
    // Ticking the check stores 0, so the test above skips the notice from the next video request
    // or answer on.
    SetShellInt(nullptr, shellid::kSwitchGuestToMedium, dontShow ? 0 : 1);
  }
}

int CMainDlg::EndVideo() {
  if (!IsVideoStage() || IsNotVoiceCall() || !m_pActiveConnection) return -1;
  m_pActiveConnection->BeginEndVideo();
  LeaveSnapshotView();
  const int old = ShellInt(shellid::kCallState);
  SetCallState(11);
  // Tested again because the steps since the first test may have cleared the pointer.
  const int result = m_pActiveConnection ? m_pActiveConnection->EndVideo() : E_FAIL;
  // Only E_FAIL puts the earlier state back; other results, non-zero ones included, leave a
  // connected call in state 5.
  SetCallState(result == E_FAIL ? old : 5);
  return result;
}

// Ends whatever is under way: a resolve or lookup is abandoned, a live connection is hung up, and
// a bare state 12 or 13 is just reset. It returns 0 even when the connection refuses, so a caller
// that needs the outcome must look at the call state.
int CMainDlg::HangUp() {
  if (s_bHangingUp) return 0;
  const int before = ShellInt(shellid::kCallState);
  const bool videoStage = IsVideoStage() != FALSE;
  if (videoStage && m_pActiveConnection) m_pActiveConnection->BeginEndVideo();
  LeaveSnapshotView();
  s_bHangingUp = true;
  // An idle dialog stays in state 1; otherwise 11 announces the end of a call with video and 6 the
  // end of any other.
  if (before != 1) SetCallState(videoStage ? 11 : 6);
  {
    CBusyLock busy(this, FALSE);
    bool pending = false;
    if (IsActiveInternet()) {
      if (CallEnv().DirectoryIsResolving()) {
        CallEnv().DirectoryCancelResolve();
        pending = true;
      } else if (m_nLookup != 0) {
        // Abandoned, not waited for: its result is dropped when it comes.
        m_nLookup = 0;
        pending = true;
      }
    }
    if (pending) {
      m_pActiveConnection = nullptr;
      m_bVoiceCall = FALSE;
      m_strCalledAddress.Empty();
      SetCallState(1);
      RestoreScreenSaver();
    } else if (m_pActiveConnection) {
      SetShellInt(this, shellid::kDataConfListen, 1);
      m_bOwnHangUp = TRUE;
      const int result = m_pActiveConnection->Hangup();
      m_bQualityWarned = FALSE;
      m_bOwnHangUp = FALSE;
      if (result == 0) {
        // Cleared before state 1 is set, because that state can start a pending Internet restart
        // in AfterCallStateAccepted, which should find no active call.
        m_pActiveConnection = nullptr;
        m_bVoiceCall = FALSE;
        RestoreScreenSaver();
        SetCallState(1);
      } else if (ShellInt(shellid::kCallState) != 1) {
        // The call goes on: back to the state it was in, with its buttons usable again.
        SetCallState(before);
        UpdateControls();
      }
    } else if (before == 12 || before == 13) {
      SetCallState(1);
    }
  }
  // Must be reached on every path: a return added above would leave the flag set and turn each
  // later hang-up into a no-op.
  s_bHangingUp = false;
  return 0;
}

HRESULT CMainDlg::EndCall() {
  HangUp();
  return 0;
}

HRESULT CMainDlg::AttachToVoiceCall() {
  // A talk-first modem's connection attaches to the handsets' call by itself as that call connects, and
  // then refuses a second take-over: the call it holds becomes this dialog's voice call.
  if (!m_pActiveConnection && m_pPotsConnection && m_pPotsConnection->GetState() == CONN_VOICE_CONNECTED) {
    m_pActiveConnection = m_pPotsConnection;
    // This path bypasses PlaceCall, so the kind, call type, audio settings and state it would have
    // set are set here, with the state going straight to 5.
    m_nCallKind = 1;
    m_bVoiceCall = TRUE;
    m_strCalledAddress.Empty();
    ApplyAudioSettings(m_pActiveConnection);
    SetShellInt(nullptr, shellid::kCallType, 2);
    SetCallState(5);
    SuspendScreenSaver();
    UpdateControls();
    return S_OK;
  }
  // A take-over that did not start is a failure, so the wizard's page can say so and stay.
  return BeginCall("", 2, 2, 1, "") == 0 ? S_OK : E_FAIL;
}

HRESULT CMainDlg::GetMainWindowRect(RECT* rect) {
  // The wizards and the bit-rate dialog place themselves against the remote picture's frame.
  if (!rect || !m_pRemoteFrame || !m_pRemoteFrame->m_hWnd) return E_FAIL;
  m_pRemoteFrame->GetWindowRect(rect);
  return S_OK;
}

int CMainDlg::StartDnsLookup(LPCSTR host) {
  auto job = std::make_unique<maindlg::LookupJob>();
  job->number = ++m_nLookupCounter;
  // Numbers start again at 1, never 0, since 0 in m_nLookup means no lookup: after INT_MAX the
  // counter becomes 0 and the next increment gives 1.
  if (m_nLookupCounter == INT_MAX) m_nLookupCounter = 0;
  job->host = host ? host : "";
  const HWND window = m_hWnd;
  const int number = job->number;
  // Moving the unique_ptr into the list does not move the job itself, so this pointer stays good
  // until ReapLookups joins the worker and erases the job.
  maindlg::LookupJob* raw = job.get();
  maindlg::ICallEnvironment* env = &CallEnv();
  try {
    job->worker = std::thread([raw, env, window, number] {
      raw->result = env->LookUpHost(raw->host);
      ::PostMessageA(window, DnsLookupMessage(), static_cast<WPARAM>(number), 0);
    });
  } catch (const std::system_error&) {
    return E_FAIL;
  }
  // Setting this after the thread has started is early enough: the posted message is handled on
  // this same UI thread, after this function has returned.
  m_nLookup = number;
  m_lookups.push_back(std::move(job));
  return 0;
}

// A negative number reaps every lookup. The join blocks until LookUpHost returns, and it cannot be
// left out, because destroying a joinable std::thread ends the program.
void CMainDlg::ReapLookups(int number) {
  for (auto it = m_lookups.begin(); it != m_lookups.end();) {
    if (number < 0 || (*it)->number == number) {
      if ((*it)->worker.joinable()) (*it)->worker.join();
      it = m_lookups.erase(it);
    } else {
      ++it;
    }
  }
}

LRESULT CMainDlg::OnDnsLookupDone(WPARAM wParam, LPARAM) {
  const int number = static_cast<int>(wParam);
  std::string result;
  bool found = false;
  for (auto& job : m_lookups) {
    if (job->number != number) continue;
    // The worker posts its message just before it ends, so this wait is short, and the result may
    // be read only after it.
    if (job->worker.joinable()) job->worker.join();
    result = job->result;
    found = true;
  }
  ReapLookups(number);
  // A late answer is reaped but not used: if lookup 3 was abandoned and 4 is now awaited, message
  // 3 stops here.
  if (!found || number != m_nLookup) return 0;
  // Cleared before PlaceCall, whose own-address check may call HangUp; a number left here would
  // make that look like a lookup still pending.
  m_nLookup = 0;
  if (!result.empty()) {
    PlaceCall(result.c_str());
    return 0;
  }
  m_pActiveConnection = nullptr;
  m_bVoiceCall = FALSE;
  m_strCalledAddress.Empty();
  // The call is fully reset before the box below, which waits for the user.
  SetCallState(1);
  RestoreScreenSaver();
  CallEnv().Box(IDOK, box::kHostNotFound, MB_ICONEXCLAMATION, 0);
  return 0;
}

// Blocks the UI thread while it tries every 250 ms, at least once, for about five seconds. A try
// that fails at 4900 ms is followed by one last try near 5150.
BOOL CMainDlg::WaitForWaveDevices() {
  if (ShellInt(shellid::kUseWaveAudio) == 0) return TRUE;
  maindlg::ICallEnvironment& env = CallEnv();
  const DWORD first = env.Now();
  for (;;) {
    if (env.TryWaveDevices()) return TRUE;
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFF00 to 0x00000100 it
    // gives 512 ms.
    if (env.Now() - first >= 5000) return FALSE;
    env.Sleep(250);
  }
}

void CMainDlg::SuspendScreenSaver() {
  maindlg::ICallEnvironment& env = CallEnv();
  // A second suspend would save "off" and the restore would leave the saver off for good.
  if (!m_bScreenSaverSuspended) {
    for (int i = 0; i < kSaverActions; ++i) m_bSaverSaved[i] = env.GetSaverActivity(i, &m_nSavedSaver[i]);
    m_bScreenSaverSuspended = TRUE;
  }
  // Runs on a repeated suspend too, so a setting switched on in the meantime goes off again. One
  // that could not be read is left alone, as there would be no value to restore.
  for (int i = 0; i < kSaverActions; ++i) {
    if (m_bSaverSaved[i]) env.SetSaverActivity(i, 0);
  }
}

void CMainDlg::RestoreScreenSaver() {
  // Makes a second restore harmless, so hang-up and failure paths can call this without knowing
  // whether a suspend took place.
  if (!m_bScreenSaverSuspended) return;
  for (int i = 0; i < kSaverActions; ++i) {
    if (m_bSaverSaved[i]) CallEnv().SetSaverActivity(i, m_nSavedSaver[i]);
    m_bSaverSaved[i] = FALSE;
  }
  m_bScreenSaverSuspended = FALSE;
}
