/*
 * Runs connections over a telephone line, where voice belongs to a modem line and video to the
 * telephony call control on top of it. C324Connection holds the call control, the line checks and
 * a hang-up that runs on a worker thread while messages are pumped; C324TapiConnection adds an
 * owner line, a monitor line and its own action table. Line messages arrive at
 * C324TapiConnectionWnd, which turns them into events for the connection window, and state changes
 * pass through DoTransition to RunAction. Connect has to come first, since a change of state needs
 * both call control and owner line.
 */
#include "c324connection.h"

#include "action_cells.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "base/handles.h"
#include "base/winerror.h"
#include "c323connection.h"
#include "callcontrol/callcontrol.h"
#include "callcontrol/capregistry.h"
#include "callcontrol/cfxcodes.h"
#include "callcontrol/modemline.h"
#include "callcontrol/telephonycallcontrol.h"
#include "framework/winthread.h"
#include "kernel/clock.h"
#include "kernel/sync.h"
#include "shellbase/property_store.h"
#include "tapi/tapiconst.h"
#include "user/clipboard.h"
#include "user/user.h"

IMPLEMENT_DYNAMIC(C324Connection, CConnection)
IMPLEMENT_DYNAMIC(C324TapiConnection, C324Connection)

namespace {

constexpr UINT_PTR kVideoTimer = 2;
// Measured from the latest RestartVideoTimer. An offer at 0 ms that is declined at 3000 ms leaves
// 7000 ms in which CanAcceptVideoOffer turns a further offer down.
constexpr UINT kVideoTimerMs = 10000;
constexpr int k324ConnectDefault = 60;
constexpr int k324RequestDefault = 30;
// IsLineSuitable asks a line for these same four media bits, so the two have to change together.
constexpr DWORD kOwnerMedia = LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_INTERACTIVEVOICE |
                              LINEMEDIAMODE_AUTOMATEDVOICE | LINEMEDIAMODE_G3FAX;  // 0x2E
constexpr DWORD kMonitorMedia = 0x7FFE;
// Arguments for the call control's SetCallType, passed by VoiceCall; the 2 that actions write to
// kCallType is a separate value.
constexpr DWORD kVoiceCallFlag = 2;
constexpr DWORD kNoVoiceCallFlag = 1;

// One hang-up runs at a time in the whole program.
std::atomic_flag g_hangupBusy = ATOMIC_FLAG_INIT;
HangupThreadStarter g_threadStarter = nullptr;
std::atomic<DWORD> g_pumpLimitMs{20000};

// Lives on the heap because the worker can outlast the HangupOnThread call that started it; the
// worker deletes it.
struct HangupJob {
  CTelephonyCallControl* callControl;
};

// Clears the busy flag that HangupOnThread set on the UI thread, so the flag passes from one
// thread to the other. The clear comes last, once the call control is no longer in use here,
// because it lets the next hang-up begin.
DWORD HangupWorker(LPVOID parameter) {
  auto* job = static_cast<HangupJob*>(parameter);
  job->callControl->HangupCall();
  delete job;
  g_hangupBusy.clear();
  return 0;
}

HANDLE StartThread(LPTHREAD_START_ROUTINE start, LPVOID parameter) {
  if (g_threadStarter) return g_threadStarter(start, parameter);
  return CreateThread(nullptr, 4096, start, parameter, 0, nullptr);
}

// One message through the framework's pump, or a short wait for one or for the thread.
void PumpOnce(HANDLE thread, bool* quit, int* quitCode) {
  MSG msg{};
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Kept for the thread's own loop once the hang-up is over.
      *quit = true;
      *quitCode = static_cast<int>(msg.wParam);
      return;
    }
    CWinThread* t = AfxGetThread();
    if (t && t->PreTranslateMessage(&msg)) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return;
  }
  // The 20 ms bound lets the caller look at its time limit again. Without a thread handle it is
  // also the polling interval, since clearing the busy flag wakes nobody.
  MsgWaitForMultipleObjects(thread ? 1 : 0, thread ? &thread : nullptr, FALSE, 20, QS_ALLINPUT);
}

UINT PotsMessage() {
  static const UINT id = RegisterWindowMessageA(kPotsCallControlMessage);
  return id;
}

}  // namespace

void SetHangupThreadStarter(HangupThreadStarter starter) { g_threadStarter = starter; }
void SetHangupPumpLimitMs(DWORD ms) { g_pumpLimitMs = ms; }

// SendMessageA returns after the connection window has handled the event, so the state may have
// changed by the time the caller goes on. With no connection or window the event is dropped.
void SendPotsEvent(CConnection* connection, int code, LPARAM datum) {
  CConnectionWnd* wnd = connection ? connection->GetConnectionWnd() : nullptr;
  if (wnd && wnd->GetSafeHwnd()) SendMessageA(wnd->GetSafeHwnd(), PotsMessage(), static_cast<WPARAM>(code), datum);
}

// --- C324Connection ---

C324Connection::C324Connection(IConnectionListener* listener) : CConnection(listener) {
  ReadTimeOuts(connprop::k324ConnectTimeOut, k324ConnectDefault, connprop::k324RequestTimeOut, k324RequestDefault, 0,
               0);
}

C324Connection::~C324Connection() {
  if (m_hHangupThread) {
    // The worker still uses the call control.
    WaitForSingleObject(m_hHangupThread, INFINITE);
    CloseHandle(m_hHangupThread);
    m_hHangupThread = nullptr;
  }
  if (m_pTelephony) {
    m_pTelephony->Release();
    delete m_pTelephony;
  }
  m_pTelephony = nullptr;
  m_pCallControl = nullptr;
}

// Creates the call control for a named line. The probe line serves to find the device id and is
// gone before the call control is made; if no probe can be made, 0xFFFFFFFF is passed on. The
// members are set after Create succeeds, so a failure leaves them as they were.
int C324Connection::Connect(LPCSTR lineName, BOOL highBandwidth) {
  if (!lineName || !*lineName) return E_FAIL;
  DWORD deviceId = 0xFFFFFFFF;
  if (std::unique_ptr<IConnectionLine> probe = CreateConnectionLine(lineName)) deviceId = probe->SelectDeviceId();
  CTelephonyCallControl* cc = CreateTelephonyCallControl();
  if (!cc) return -1;
  HWND window = GetConnectionWnd()->GetSafeHwnd();
  cc->SetWindow(window);
  if (cc->Create(window, highBandwidth ? 5 : 1, deviceId, "Ombrel\\3.3.0.X", "Velor") != 0) {
    delete cc;
    return -1;
  }
  m_pTelephony = cc;
  m_pCallControl = cc;
  return 0;
}

int C324Connection::EnableT120(BOOL enable) {
  if (!m_pTelephony) return -1;
  const auto token = static_cast<uint32_t>(ReadInt(connprop::kLocalWindowHandle));
  return m_pTelephony->EnableT120(enable, qz::HandleOf<HWND>(token));
}

HRESULT C324Connection::ApplySettings(BOOL force) {
  AppliedAudioSettings& a = LastAppliedAudio();
  if (force || a.telephoneLipSync != m_bLipSync) {
    a.telephoneLipSync = m_bLipSync;
    if (m_pTelephony) {
      const auto token = static_cast<uint32_t>(ReadInt(connprop::kLocalWindowHandle));
      m_pTelephony->EnableLipSync(m_bLipSync, qz::HandleOf<HWND>(token));
    }
  }
  return CConnection::ApplySettings(force);
}

// Keeps the earlier remote name when there is no owner line or no caller identification. Number
// 5550100 with name Home gives "Home (5550100)"; with an empty name it gives just the number.
void C324Connection::UpdateRemoteInfo() {
  if (!m_pOwnerLine) return;
  CString number, name;
  if (!m_pOwnerLine->GetCallerId(&number, &name)) return;
  // Each text within the caller-identification block's field.
  const int n = std::min(number.GetLength(), static_cast<int>(kCallerIdTextMax));
  const int m = std::min(name.GetLength(), static_cast<int>(kCallerIdTextMax));
  // Two full fields, then a space, two brackets and the terminating zero, which take 4 of the 8
  // extra bytes.
  char text[2 * kCallerIdTextMax + 8];
  if (m == 0)
    std::snprintf(text, sizeof text, "%.*s", n, static_cast<LPCSTR>(number));
  else
    std::snprintf(text, sizeof text, "%.*s (%.*s)", m, static_cast<LPCSTR>(name), n, static_cast<LPCSTR>(number));
  m_strRemoteName = text;
}

int C324Connection::IsLineFree() {
  if (!m_pOwnerLine) return 0;
  LINEADDRESSSTATUS status{};
  if (m_pOwnerLine->GetAddressStatus(&status) != 0) return 0;
  return status.dwNumActiveCalls == 0 ? 1 : 0;
}

int C324Connection::IsOwnerLineBusy() {
  if (!m_pOwnerLine) return 0;
  return m_pOwnerLine->HasCurrentCall() || m_pOwnerLine->GetCallState() != 0 ? 1 : 0;
}

int C324Connection::IsMonitorLine(LPARAM line) const {
  return m_pMonitorLine && line != 0 && m_pMonitorLine->Identity() == line ? 1 : 0;
}

// The checks run in a fixed order and the first that fails names the reason, so a line lacking
// both passthrough and fax reports kLineNoPassthroughBearer. When names repeat, the first line
// device with that name is judged.
int C324Connection::IsLineSuitable(LPCSTR name) {
  std::unique_ptr<IConnectionTelephony> tapi = CreateConnectionTelephony();
  if (!tapi || !name) return kLineNoLineDevice;
  TelephonyLineDevice line;
  bool found = false;
  for (DWORD i = 0, n = tapi->NumLineDevices(); i < n && !found; ++i) {
    TelephonyLineDevice d;
    if (tapi->LineDevice(i, &d) && d.name.Compare(name) == 0) {
      line = d;
      found = true;
    }
  }
  if (!found) return kLineNoLineDevice;
  if (!(line.bearerModes & LINEBEARERMODE_VOICE)) return kLineNoVoiceBearer;
  if (!(line.bearerModes & LINEBEARERMODE_PASSTHROUGH)) return kLineNoPassthroughBearer;
  if (!(line.mediaModes & LINEMEDIAMODE_UNKNOWN)) return kLineNoUnknownMedia;
  if (!(line.mediaModes & LINEMEDIAMODE_INTERACTIVEVOICE)) return kLineNoInteractiveVoice;
  if (!(line.mediaModes & LINEMEDIAMODE_AUTOMATEDVOICE)) return kLineNoAutomatedVoice;
  if (!(line.mediaModes & LINEMEDIAMODE_G3FAX)) return kLineNoFax;
  // The phone device that goes with the line is found by an equal name.
  for (DWORD i = 0, n = tapi->NumPhoneDevices(); i < n; ++i) {
    TelephonyPhoneDevice p;
    if (tapi->PhoneDevice(i, &p) && p.name.Compare(name) == 0)
      return (p.hookSwitchDevs & PHONEHOOKSWITCHDEV_SPEAKER) ? kLineSuitable : kLineNoSpeakerphone;
  }
  return kLineNoPhoneDevice;
}

// The name is emptied first, so a search that finds nothing leaves an empty string, which
// C324Connection::Connect then refuses. IsLineSuitable looks each name up again from the start of
// the device list.
int C324Connection::FindSuitableLine(CString* name) {
  if (name) name->Empty();
  std::unique_ptr<IConnectionTelephony> tapi = CreateConnectionTelephony();
  if (!tapi || !name) return 0;
  for (DWORD i = 0, n = tapi->NumLineDevices(); i < n; ++i) {
    TelephonyLineDevice d;
    if (!tapi->LineDevice(i, &d) || d.name.IsEmpty()) continue;
    if (IsLineSuitable(d.name) == kLineSuitable) {
      *name = d.name;
      return 1;
    }
  }
  return 0;
}

// Hangs up the video through a worker so the UI thread keeps handling messages. The steps are:
// take the busy flag, settle an earlier worker, start the new one, then pump until it ends or the
// limit is reached. Message handlers run inside this call, so the actions write the ending call
// state beforehand.
HRESULT C324Connection::HangupOnThread() {
  if (!m_pTelephony) return E_FAIL;
  const DWORD limit = g_pumpLimitMs.load();
  bool quit = false;
  int quitCode = 0;
  // A hang-up of another connection runs: wait for it, pumping, within the bound.
  const ULONGLONG waitStart = GetTickCount64();
  while (g_hangupBusy.test_and_set()) {
    if (GetTickCount64() - waitStart >= limit) break;
    PumpOnce(nullptr, &quit, &quitCode);
  }
  if (m_hHangupThread) {
    // An earlier worker of ours outlived its pump; it is done with by now or waited for here.
    WaitForSingleObject(m_hHangupThread, INFINITE);
    CloseHandle(m_hHangupThread);
    m_hHangupThread = nullptr;
  }
  auto* job = new HangupJob{m_pTelephony};
  HANDLE thread = StartThread(&HangupWorker, job);
  if (!thread) {
    // Without a worker the call still goes down, on this thread.
    delete job;
    m_pTelephony->HangupCall();
    // No worker exists to clear the flag, so it is cleared here. E_FAIL is returned although the
    // hang-up has been carried out.
    g_hangupBusy.clear();
    if (quit) PostQuitMessage(quitCode);
    return E_FAIL;
  }
  const ULONGLONG start = GetTickCount64();
  while (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
    if (GetTickCount64() - start >= limit) break;
    PumpOnce(thread, &quit, &quitCode);
  }
  if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0)
    CloseHandle(thread);
  else
    m_hHangupThread = thread;  // finishes on its own; its result is dropped
  if (quit) PostQuitMessage(quitCode);
  return 0;
}

void C324Connection::ClearCallProperties() {
  Write(connprop::kCallState, 1);
  ClearVideoHandles();
}

void C324Connection::VoiceCall(bool on) {
  if (m_pTelephony) m_pTelephony->SetCallType(on ? kVoiceCallFlag : kNoVoiceCallFlag);
}

void C324Connection::BackInVoiceCall() {
  Write(connprop::kVideoEnding, 0);
  Write(connprop::kCallState, 5);
  // Call state 5 has to be written before this, because the TAPI override picks the handset branch
  // by it.
  ApplySettings(TRUE);
  QueueLineStatus(kLineBackToVoice);
}

// The 0 is the refusal RunAction returns, so a failing action can end with a single return
// statement.
int C324Connection::RestoreCallState(int old) {
  Write(connprop::kCallState, old);
  return 0;
}

void C324Connection::VideoCallConnected() {
  Cancel();
  UpdateRemoteInfo();
  Write(connprop::kRemoteEndpointLXQ, static_cast<int>(CRegistry::RemoteHasLXQ()));
  Write(connprop::kRemoteEndpointVersion, VersionClassNow());
  Write(connprop::kCallState, 10);
  ApplySettings(TRUE);
  QueueConnected(kMediaVideo);
}

// Relies on DoTransition having checked m_pTelephony. If no connection follows, the countdown's
// move to idle is action 30.
int C324Connection::AnswerVideoCall() {
  Cancel();
  int old = 0;
  if (!GuardedCallState(9, &old)) return 0;
  ApplySettings(TRUE);
  if (m_pTelephony->AnswerCall(TRUE) != 0) return RestoreCallState(old);
  Countdown(m_nConnectTimeOut, CONN_IDLE);
  Write(connprop::kCallType, 2);
  return 1;
}

// Owner and monitor line share one window, so a caller identification may come from either. The
// block is freed before the identity check, otherwise a message from the monitor line would leak
// it; the texts come from the owner line through UpdateRemoteInfo.
void C324Connection::TakeCallerId(WPARAM block, LPARAM line, int media) {
  // The block is ours to free; it is never read as a call state.
  if (block) GlobalFree(reinterpret_cast<HGLOBAL>(block));
  if (!m_pOwnerLine || m_pOwnerLine->Identity() != line) return;
  UpdateRemoteInfo();
  QueueOffer(kOfferCallerInfo, media);
}

// --- C324TapiConnection ---

namespace {

// Action 3 has no cell; a video call rings as a voice call and is answered as video (33).
constexpr ActionCell kTapiCells[] = {
    {CONN_IDLE, CONN_VOICE_PLACING, 1},
    {CONN_IDLE, CONN_VOICE_OFFERED, 2},
    {CONN_IDLE, CONN_VIDEO_PLACING, 4},
    {CONN_IDLE, CONN_VIDEO_OFFERED, 5},
    {CONN_VOICE_PLACING, CONN_IDLE, 6},
    {CONN_VOICE_PLACING, CONN_VOICE_CONNECTED, 7},
    {CONN_VOICE_OFFERED, CONN_IDLE, 8},
    {CONN_VOICE_OFFERED, CONN_VOICE_ANSWERING, 9},
    {CONN_VOICE_OFFERED, CONN_VIDEO_ANSWERING, 33},
    {CONN_VOICE_ANSWERING, CONN_IDLE, 10},
    {CONN_VOICE_ANSWERING, CONN_VOICE_CONNECTED, 11},
    {CONN_VOICE_CONNECTED, CONN_IDLE, 12},
    {CONN_VOICE_CONNECTED, CONN_VIDEO_REQUESTING, 13},
    {CONN_VOICE_CONNECTED, CONN_VIDEO_OFFERED_IN_CALL, 14},
    {CONN_VIDEO_REQUESTING, CONN_IDLE, 15},
    {CONN_VIDEO_REQUESTING, CONN_VOICE_CONNECTED, 16},
    {CONN_VIDEO_REQUESTING, CONN_VOICE_VIDEO_CONNECTED, 17},
    {CONN_VIDEO_OFFERED_IN_CALL, CONN_IDLE, 18},
    {CONN_VIDEO_OFFERED_IN_CALL, CONN_VOICE_CONNECTED, 19},
    {CONN_VIDEO_OFFERED_IN_CALL, CONN_VIDEO_ACCEPTING, 20},
    {CONN_VIDEO_ACCEPTING, CONN_IDLE, 21},
    {CONN_VIDEO_ACCEPTING, CONN_VOICE_CONNECTED, 22},
    {CONN_VIDEO_ACCEPTING, CONN_VOICE_VIDEO_CONNECTED, 23},
    {CONN_VOICE_VIDEO_CONNECTED, CONN_IDLE, 24},
    {CONN_VOICE_VIDEO_CONNECTED, CONN_VOICE_CONNECTED, 25},
    {CONN_VIDEO_PLACING, CONN_IDLE, 26},
    {CONN_VIDEO_PLACING, CONN_VIDEO_CONNECTED, 27},
    {CONN_VIDEO_OFFERED, CONN_IDLE, 28},
    {CONN_VIDEO_OFFERED, CONN_VIDEO_ANSWERING, 29},
    {CONN_VIDEO_ANSWERING, CONN_IDLE, 30},
    {CONN_VIDEO_ANSWERING, CONN_VIDEO_CONNECTED, 31},
    {CONN_VIDEO_CONNECTED, CONN_IDLE, 32},
};

}  // namespace

// Differs from the H.323 table by one cell, 33, through which a ringing voice call is answered as
// video.
int C324TapiConnection::ActionFor(ConnectionState from, ConnectionState to) {
  return FindAction(kTapiCells, from, to);
}

C324TapiConnection::C324TapiConnection(IConnectionListener* listener) : C324Connection(listener) {}

// The lines are hung up and closed before the window goes, because they were opened with its
// handle. The base destructor releases the call control afterwards.
C324TapiConnection::~C324TapiConnection() {
  const bool inCall = m_state != CONN_IDLE;
  for (std::unique_ptr<IConnectionLine>* line : {&m_pOwnerLine, &m_pMonitorLine}) {
    if (!*line) continue;
    if (!(*line)->IsInRestState()) (*line)->Hangup();
    (*line)->CloseModem();
    line->reset();
  }
  if (inCall) ClearCallProperties();
  m_pLineWnd.reset();
}

int C324TapiConnection::Connect(LPCSTR lineName, BOOL highBandwidth) {
  // The search runs first: the shared connect needs the name for the device id.
  CString name = lineName ? lineName : "";
  if (name.IsEmpty()) FindSuitableLine(&name);
  if (C324Connection::Connect(name, highBandwidth) < 0) return E_FAIL;
  m_pTelephony->SetModemType(0);
  // The window has to exist before the lines are opened, since both post their messages to its
  // handle.
  m_pLineWnd = std::make_unique<C324TapiConnectionWnd>(this);
  HWND window = m_pLineWnd->GetSafeHwnd();
  std::unique_ptr<IConnectionLine> owner = CreateConnectionLine(name);
  if (!owner || !owner->OpenModem(window, LINECALLPRIVILEGE_OWNER, kOwnerMedia)) return E_FAIL;
  m_pOwnerLine = std::move(owner);
  m_strLineName = name;
  std::unique_ptr<IConnectionLine> monitor = CreateConnectionLine(name);
  if (!monitor || !monitor->OpenModem(window, LINECALLPRIVILEGE_MONITOR, kMonitorMedia)) return E_FAIL;
  m_pMonitorLine = std::move(monitor);
  LINEADDRESSSTATUS status{};
  const bool inUse = m_pMonitorLine->GetAddressStatus(&status) == 0 && status.dwNumActiveCalls != 0;
  SendPotsEvent(this, inUse ? CFX_CB_TAPI_INUSE : CFX_CB_TAPI_FREE, 0);
  return 0;
}

int C324TapiConnection::EnableT120(BOOL enable) { return C324Connection::EnableT120(enable); }

HRESULT C324TapiConnection::SendDigit(char digit) {
  if (ReadInt(connprop::kCallState) != 5 || !m_pOwnerLine) return E_FAIL;
  m_pOwnerLine->GenerateDigit(digit);
  return 0;
}

HRESULT C324TapiConnection::ApplySettings(BOOL force) {
  const int callState = ReadInt(connprop::kCallState);
  if (callState != 2 && callState != 4 && callState != 5) return C324Connection::ApplySettings(force);
  // A voice call on the telephone: the handset takes the settings.
  AppliedAudioSettings& a = LastAppliedAudio();
  IConnectionLine* line = m_pOwnerLine.get();
  if (force || a.handsetVolume != m_nVolume) {
    a.handsetVolume = m_nVolume;
    if (line) line->SetGainVolume(2, m_nVolume * 256u);
  }
  // Out-of-range values are pulled in before scaling: 300 becomes 255 and is sent as 255 * 256 =
  // 65280, and -5 becomes 0.
  const int gain = std::clamp(ReadInt(connprop::kTapiMicGain), 0, 255);
  if (force || a.handsetGain != gain) {
    a.handsetGain = gain;
    if (line) line->SetGainVolume(1, static_cast<DWORD>(gain) * 256u);
  }
  // While connected, m_nMicMute is turned round: 0 gives route 3, 1 gives 2 and 3 gives 0. A value
  // outside 0 to 3, or a call still being set up, gives 3.
  const int route = callState == 5 && m_nMicMute >= 0 && m_nMicMute <= 3 ? 3 - m_nMicMute : 3;
  if (force || a.handsetRoute != route) {
    a.handsetRoute = route;
    if (line) line->SetAudioRoute(static_cast<DWORD>(route));
  }
  return 0;
}

// Returns non-zero when the offer may go on. The flag is 1 once the timer has fired or been
// stopped; action 19 clears it while the timer runs on, so an offer soon after a decline reads 0
// and is refused. The timer is restarted here as well, so a refused offer opens a fresh 10000 ms
// window.
int C324TapiConnection::CanAcceptVideoOffer() {
  const int wasStopped = m_bVideoTimerStopped;
  RestartVideoTimer();
  m_bVideoTimerStopped = 0;
  if (m_state == CONN_VOICE_CONNECTED && wasStopped == 0 && m_pOwnerLine) {
    // The offer arrived inside the drop window: the bearer toggle tells the peer's modem no.
    m_pOwnerLine->SetBearerMode(LINEBEARERMODE_PASSTHROUGH);
    // Voice comes last so the line ends in the bearer mode of the voice call that is still
    // running.
    m_pOwnerLine->SetBearerMode(LINEBEARERMODE_VOICE);
  }
  return wasStopped;
}

int C324TapiConnection::CanChangeState(ConnectionState newState) { return ActionFor(m_state, newState) != 0; }

int C324TapiConnection::DoTransition(BOOL byUser, ConnectionState newState) {
  if (newState == m_state) return 1;
  // RunAction uses both pointers unchecked, so this test has to stay ahead of it.
  if (!m_pTelephony || !m_pOwnerLine) return 0;
  const int action = ActionFor(m_state, newState);
  if (action == 0) return 0;
  return RunAction(action, byUser);
}

// Sets the flag even without a window, so the next offer counts as outside the drop window.
void C324TapiConnection::StopVideoTimer() {
  if (m_pLineWnd) m_pLineWnd->KillVideoTimer();
  m_bVideoTimerStopped = 1;
}

void C324TapiConnection::RestartVideoTimer() {
  if (!m_pLineWnd) return;
  m_pLineWnd->KillVideoTimer();
  m_pLineWnd->StartVideoTimer();
}

void C324TapiConnection::OnVideoTimer() {
  StopVideoTimer();
  // Only a pending offer is cancelled: video the user asked for since the decline stays up.
  if (m_state == CONN_VIDEO_OFFERED_IN_CALL) SendPotsEvent(this, CFX_CB_VIDEO_CALL_CANCELLED, 0);
}

// Call state 6 stands while the line is being hung up, and 1 follows once the end has been
// reported. The owner line is used unchecked, so this may run only behind the test in
// DoTransition.
void C324TapiConnection::EndVoiceCall(BOOL byUser) {
  Write(connprop::kCallState, 6);
  VoiceCall(false);
  m_pOwnerLine->Hangup();
  ReportDisconnected(kMediaVoice, Reason(byUser));
  Write(connprop::kCallState, 1);
}

// Carries out one table action: 1 means done, 0 refused. Actions that place or answer a call
// follow one pattern: GuardedCallState takes the new call state and hands back the old, the line
// or call control is asked, and a failure restores the old value before a countdown starts.
int C324TapiConnection::RunAction(int action, BOOL byUser) {
  CTelephonyCallControl* cc = m_pTelephony;
  IConnectionLine* line = m_pOwnerLine.get();
  const LPCSTR address = m_strAddress;
  int old = 0;
  switch (action) {
    case 1: {
      if (!GuardedCallState(2, &old)) return 0;
      ApplySettings(TRUE);
      // An empty address just takes the line off hook; a video call (action 4) is refused without
      // an address.
      const int r = *address == 0 ? line->OffHook(0) : line->MakeCall(address, address, address, 0);
      if (r != 0) return RestoreCallState(old);
      VoiceCall(true);
      Countdown(m_nConnectTimeOut, CONN_IDLE);
      Write(connprop::kCallType, 2);
      return 1;
    }
    case 2:
      if (m_bRejectIncoming) {
        if (IsOwnerLineBusy()) ReportLineStatus(kLineInUse);
        return 0;
      }
      UpdateRemoteInfo();
      // No countdown here: the offer ends when the owner line goes idle and OwnerCallState sends
      // CFX_CB_AUDIO_CALL_CANCELLED.
      QueueOffer(kOfferCall, kMediaVoice);
      return 1;
    case 4:
      if (!GuardedCallState(7, &old)) return 0;
      if (*address == 0) return RestoreCallState(old);
      if (line->MakeCall(address, address, address, 4) != 0) return RestoreCallState(old);
      ApplySettings(TRUE);
      // The line call is dialled already, so the call control starts video on it with an empty
      // address.
      if (cc->InitiateCall("") != 0) {
        // The dialled line call would be left up.
        line->Hangup();
        return RestoreCallState(old);
      }
      Countdown(m_nConnectTimeOut, CONN_IDLE);
      Write(connprop::kCallType, 2);
      return 1;
    case 6:
    case 10:
      Cancel();
      EndVoiceCall(byUser);
      return 1;
    case 7:
    case 11:
      Cancel();
      UpdateRemoteInfo();
      Write(connprop::kRemoteEndpointVersion, 3);
      Write(connprop::kCallState, 5);
      QueueConnected(kMediaVoice);
      return 1;
    case 8:
      Cancel();
      QueueOffer(kOfferWithdrawn, kMediaVoice);
      if (IsOwnerLineBusy()) ReportLineStatus(kLineInUse);
      Write(connprop::kCallState, 1);
      return 1;
    case 9:
      // Sets the stopped flag too, so a video offer made soon after answering is not taken for one
      // inside the drop window.
      StopVideoTimer();
      if (!GuardedCallState(4, &old)) return 0;
      ApplySettings(TRUE);
      if (line->OffHook(0) != 0) return RestoreCallState(old);
      VoiceCall(true);
      Countdown(m_nConnectTimeOut, CONN_IDLE);
      Write(connprop::kCallType, 2);
      return 1;
    case 12:
      EndVoiceCall(byUser);
      return 1;
    case 13:
      if (!GuardedCallState(7, &old)) return 0;
      ApplySettings(TRUE);
      if (cc->InitiateCall("") != 0) return RestoreCallState(old);
      Countdown(m_nConnectTimeOut, CONN_VOICE_CONNECTED);
      Write(connprop::kCallType, 2);
      return 1;
    case 14:
      QueueLineStatus(kLineVideoOffered);
      // Two clocks run on an offer: the 10000 ms window timer, whose end sends
      // CFX_CB_VIDEO_CALL_CANCELLED, and the request countdown, whose end goes back to voice
      // through action 19.
      RestartVideoTimer();
      Countdown(m_nRequestTimeOut, CONN_VOICE_CONNECTED);
      return 1;
    case 15:
    case 21:
      Cancel();
      Write(connprop::kRemoteEndpointVersion, 0);
      Write(connprop::kCallState, 11);
      // The video goes down first and the line under it last. Call state 11 is already written
      // when this pumps messages.
      HangupOnThread();
      VoiceCall(false);
      line->Hangup();
      ReportDisconnected(kMediaVoice, Reason(byUser));
      FinishCallEnd();
      return 1;
    case 16:
    case 22:
      Cancel();
      Write(connprop::kCallState, 11);
      HangupOnThread();
      ReportLineStatus(kLineVideoEnded);
      // HangupOnThread ended the video alone; the line call is still up, so the call control is
      // switched back to voice and the line is not hung up.
      VoiceCall(true);
      BackInVoiceCall();
      return 1;
    case 17:
    case 23:
      Cancel();
      Write(connprop::kRemoteEndpointLXQ, static_cast<int>(CRegistry::RemoteHasLXQ()));
      Write(connprop::kRemoteEndpointVersion, VersionClassNow());
      Write(connprop::kCallType, 2);
      Write(connprop::kCallState, 10);
      ApplySettings(TRUE);
      ReportLineStatus(kLineVideoConnected);
      return 1;
    case 18:
      Cancel();
      Write(connprop::kRemoteEndpointVersion, 0);
      Write(connprop::kCallState, 11);
      QueueOffer(kOfferWithdrawn, kMediaVoice);
      HangupOnThread();
      VoiceCall(false);
      line->Hangup();
      FinishCallEnd();
      return 1;
    case 19:
      Cancel();
      m_bVideoTimerStopped = 0;  // the timer runs on: the drop window
      line->SetBearerMode(LINEBEARERMODE_PASSTHROUGH);
      line->SetBearerMode(LINEBEARERMODE_VOICE);
      ReportLineStatus(kLineVideoDeclined);
      Write(connprop::kCallState, 5);
      ApplySettings(TRUE);
      return 1;
    case 20:
      Cancel();
      StopVideoTimer();
      if (!GuardedCallState(9, &old)) return 0;
      ApplySettings(TRUE);
      if (cc->AnswerCall(TRUE) != 0) return RestoreCallState(old);
      // Running out leads to action 22, which ends the video and keeps the voice call.
      Countdown(m_nConnectTimeOut, CONN_VOICE_CONNECTED);
      return 1;
    case 24:
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteEndpointVersion, 0);
      ClearVideoHandles();
      HangupOnThread();
      VoiceCall(false);
      line->Hangup();
      ReportLineStatus(kLineVideoEnded);
      ReportDisconnected(kMediaVoice, Reason(byUser));
      FinishCallEnd();
      return 1;
    case 25:
      Write(connprop::kCallState, 11);
      ClearVideoHandles();
      HangupOnThread();
      ReportLineStatus(kLineVideoEnded);
      VoiceCall(true);
      BackInVoiceCall();
      return 1;
    case 26:
    case 30:
      Cancel();
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteEndpointVersion, 0);
      HangupOnThread();
      // VoiceCall is not touched: the ways into a video-only call, actions 4 and 33, did not
      // switch it on.
      line->Hangup();
      ReportDisconnected(kMediaVideo, Reason(byUser));
      FinishCallEnd();
      return 1;
    case 27:
    case 31:
      VideoCallConnected();
      return 1;
    case 32:
      Cancel();
      Write(connprop::kCallState, 11);
      Write(connprop::kRemoteEndpointVersion, 0);
      ClearVideoHandles();
      HangupOnThread();
      line->Hangup();
      ReportLineStatus(kLineVideoEnded);
      ReportDisconnected(kMediaVideo, Reason(byUser));
      FinishCallEnd();
      return 1;
    case 33:
      return AnswerVideoCall();
    default:  // 3, 5, 28, 29
      return 0;
  }
}

// --- the line window ---

C324LineWnd::C324LineWnd(LPCSTR title) {
  CreateEx(0, AfxRegisterWndClass(0), title, WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr);
}

// By now the derived part is gone, so messages sent during destruction no longer reach
// OnLineMessage.
C324LineWnd::~C324LineWnd() {
  if (m_hWnd) DestroyWindow();
}

C324TapiConnectionWnd::C324TapiConnectionWnd(C324TapiConnection* owner)
    : C324LineWnd("C324TapiConnectionWnd"), m_pConnection(owner) {}

// Has to happen here, while the window still exists; the base destructor destroys it.
C324TapiConnectionWnd::~C324TapiConnectionWnd() { KillVideoTimer(); }

BOOL C324TapiConnectionWnd::StartVideoTimer() {
  if (!m_hWnd) return FALSE;
  m_nVideoTimer = SetTimer(kVideoTimer, kVideoTimerMs);
  return m_nVideoTimer != 0;
}

void C324TapiConnectionWnd::KillVideoTimer() {
  if (m_nVideoTimer && m_hWnd) KillTimer(kVideoTimer);
  m_nVideoTimer = 0;
}

void C324TapiConnectionWnd::Send(int code, LPARAM datum) { SendPotsEvent(m_pConnection, code, datum); }

LRESULT C324TapiConnectionWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kVideoTimer) {
    OnVideoTimer();
    return 0;
  }
  if (OnLineMessage(message, wParam, lParam)) return 0;
  return CWnd::WindowProc(message, wParam, lParam);
}

// Returns TRUE for the three line messages even when they lead to nothing, which keeps them from
// CWnd. For caller identification and call states, lParam is the identity of the line that posted
// the message.
BOOL C324TapiConnectionWnd::OnLineMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  C324TapiConnection& c = *m_pConnection;
  switch (message) {
    case kModemMsgRing:
      if (wParam == 1) Send(CFX_CB_AUDIO_INCOMING);
      return TRUE;
    case kModemMsgCallerId:
      c.TakeCallerId(wParam, lParam, kMediaVoice);
      return TRUE;
    case kModemMsgCallState:
      if (c.IsMonitorLine(lParam)) {
        // The monitor line also sees our own calls. An active state while the owner line is busy
        // is therefore not reported as use by someone else and sends CFX_CB_TAPI_FREE.
        if (wParam == LINECALLSTATE_IDLE || c.IsOwnerLineBusy())
          Send(CFX_CB_TAPI_FREE);
        else
          Send(CFX_CB_TAPI_INUSE);
      } else if (c.m_pOwnerLine && c.m_pOwnerLine->Identity() == lParam) {
        OwnerCallState(static_cast<DWORD>(wParam));
      }
      return TRUE;
    default:
      return FALSE;
  }
}

void C324TapiConnectionWnd::OwnerCallState(DWORD state) {
  C324TapiConnection& c = *m_pConnection;
  IConnectionLine& line = *c.m_pOwnerLine;
  const ConnectionState s = c.GetState();
  // The line posts every call's states; only its own call as it now holds it counts.
  switch (state) {
    case LINECALLSTATE_IDLE:
      // An idle message for an earlier call can arrive while a newer call is held, and must not
      // end that one.
      if (line.HasCurrentCall()) return;
      if (s == CONN_VOICE_PLACING || s == CONN_VOICE_ANSWERING)
        Send(CFX_CB_AUDIO_CONNECTED);
      else if (s == CONN_VOICE_OFFERED)
        Send(CFX_CB_AUDIO_CALL_CANCELLED);
      else if (s == CONN_IDLE)
        c.ReportLineStatus(kLineFree);
      return;
    case LINECALLSTATE_BUSY:
      // The line's own state has to be 4 as well, so a busy message left over from another call is
      // dropped.
      if (line.GetCallState() == 4 && s == CONN_VOICE_PLACING) Send(CFX_CB_AUDIO_CALL_FAILED, 1);
      return;
    case LINECALLSTATE_CONNECTED:
      // The same check with 6. Once the connection has reached voice connected, further messages
      // of this kind do nothing.
      if (line.GetCallState() == 6 && (s == CONN_VOICE_PLACING || s == CONN_VOICE_ANSWERING))
        Send(CFX_CB_AUDIO_CONNECTED);
      return;
    default:
      return;
  }
}
